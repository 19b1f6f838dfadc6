#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrlQuery>

#include <functional>

class QSslSocket;
class QTimer;

// A small HTTP/1.1 server on loopback for the service client's tests. It
// speaks TLS when the client starts a handshake and plain HTTP otherwise
// (so a fall-back to "http" reaches it on the same port), records every
// request it received, and answers per path as the test says: a reply, a
// stall (no answer at all), a reply whose body trickles in byte by byte, or a
// closed connection. One request per connection ("Connection: close").
//
// It stands in for the local Vellumcast service where a test needs to shape
// the exchange itself (stalls, trickles, broken TLS).
//
// Threads: main thread only.
class TestHttpsServer : public QTcpServer
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QString path;
        QUrlQuery query;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        bool secure = false;
    };

    struct Response
    {
        enum Behaviour { Answer, Stall, Trickle, Close };
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        Behaviour behaviour = Answer;
        int trickleIntervalMs = 100;

        static Response json(int status, const QByteArray& body) { return {status, "application/json", body, {}, Answer, 100}; }
        static Response stall() { Response r; r.behaviour = Stall; return r; }
    };
    using Handler = std::function<Response(const Request&)>;

    TestHttpsServer(const QSslCertificate& certificate, const QSslKey& key, QObject* parent = nullptr);
    ~TestHttpsServer() override;

    bool start();
    QString authority() const;

    // The certificate presented from the next connection on.
    void setCertificate(const QSslCertificate& certificate, const QSslKey& key);
    // The answer for a path (without query); unknown paths get 404.
    void setHandler(const QString& path, Handler handler);
    void setResponse(const QString& path, const Response& response);
    void clearHandlers() { m_handlers.clear(); }

    // Ends every open connection, so that exchanges a test left stalled do
    // not carry over into the next test.
    void closeAllConnections();

    QList<Request> requests() const { return m_requests; }
    QList<Request> requestsFor(const QString& path) const;
    void clearRequests() { m_requests.clear(); }

Q_SIGNALS:
    void requestReceived();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection
    {
        QByteArray buffer;
        bool answered = false;
    };
    void adopt(qintptr descriptor, bool tls);
    void onReadyRead(QSslSocket* socket);
    bool parse(QSslSocket* socket, Connection& connection);
    void answer(QSslSocket* socket, const Response& response);
    void trickle(QSslSocket* socket, const QByteArray& body, int intervalMs);

    QSslCertificate m_certificate;
    QSslKey m_key;
    QHash<QString, Handler> m_handlers;
    QList<Request> m_requests;
    QHash<QSslSocket*, Connection> m_connections;
};
Q_DECLARE_METATYPE(TestHttpsServer::Response)
