/*
 * Accepts loopback connections, peeks at each one's first byte to choose TLS or plain HTTP, then
 * buffers its bytes until one whole request has arrived. parse records the request, looks up the
 * handler by decoded path (a JSON 404 when there is none) and passes the response to answer.
 * answer stalls, closes, trickles the body or writes it at once and disconnects. m_connections
 * maps each live socket to its buffer and answered flag; a socket leaves it on disconnect, and
 * only the first request on a connection is answered.
 */
#include "tests/support/TestHttpsServer.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

TestHttpsServer::TestHttpsServer(const QSslCertificate& certificate, const QSslKey& key, QObject* parent)
    : QTcpServer(parent), m_certificate(certificate), m_key(key)
{
}

TestHttpsServer::~TestHttpsServer()
{
    for (QSslSocket* socket : m_connections.keys()) {
        // Detached first, so that the disconnected signal raised by abort does not reach the
        // handler that edits m_connections while the server is being destroyed.
        socket->disconnect(this);
        socket->abort();
    }
}

void TestHttpsServer::closeAllConnections()
{
    // keys() returns a copy, so disconnected handlers that remove entries during abort do not
    // disturb this loop.
    for (QSslSocket* socket : m_connections.keys())
        socket->abort();
}

// Port 0 lets the system choose a free port; authority() reads it back.
bool TestHttpsServer::start() { return listen(QHostAddress::LocalHost, 0); }

QString TestHttpsServer::authority() const { return QStringLiteral("127.0.0.1:%1").arg(serverPort()); }

void TestHttpsServer::setCertificate(const QSslCertificate& certificate, const QSslKey& key)
{
    m_certificate = certificate;
    m_key = key;
}

void TestHttpsServer::setHandler(const QString& path, Handler handler) { m_handlers.insert(path, std::move(handler)); }

void TestHttpsServer::setResponse(const QString& path, const Response& response)
{
    // The response is captured by value, so later changes to the caller's object do not change the
    // answers.
    setHandler(path, [response](const Request&) { return response; });
}

QList<TestHttpsServer::Request> TestHttpsServer::requestsFor(const QString& path) const
{
    QList<Request> out;
    for (const Request& request : m_requests)
        if (request.path == path)
            out.append(request);
    return out;
}

void TestHttpsServer::incomingConnection(qintptr descriptor)
{
    // The first byte decides between TLS and plain HTTP. It is peeked on the
    // bare descriptor, before any socket object buffers it, so that a TLS
    // handshake still sees its whole first record.
    auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, notifier, descriptor] {
        // Disabled at once so that it fires only once for this descriptor; deletion is deferred
        // because this runs inside its own signal.
        notifier->setEnabled(false);
        notifier->deleteLater();
        char first = 0;
        const ssize_t peeked = ::recv(int(descriptor), &first, 1, MSG_PEEK);
        // 0 means the peer closed before sending anything and -1 an error; either way the
        // descriptor is closed without a socket.
        if (peeked != 1) {
            ::close(int(descriptor));
            return;
        }
        // 0x16 is the TLS handshake record type; any other byte, such as the 'G' of "GET", is
        // served as plain HTTP.
        adopt(descriptor, first == 0x16);
    });
}

void TestHttpsServer::adopt(qintptr descriptor, bool tls)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    m_connections.insert(socket, Connection());
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        m_connections.remove(socket);
        socket->deleteLater();
    });
    // Handshake failures (the client refusing the certificate) just end the
    // connection.
    connect(socket, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), socket, [] {});
    if (tls) {
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        // The client is never asked for a certificate.
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->startServerEncryption();
    }
    // Data may already wait on the descriptor.
    QTimer::singleShot(0, socket, [this, socket] { onReadyRead(socket); });
}

void TestHttpsServer::onReadyRead(QSslSocket* socket)
{
    auto it = m_connections.find(socket);
    // Data arriving after the socket left m_connections is ignored.
    if (it == m_connections.end())
        return;
    Connection& connection = it.value();
    connection.buffer += socket->readAll();
    // Once answered, later bytes still go into the buffer, but no second request is parsed.
    if (!connection.answered && parse(socket, connection))
        connection.answered = true;
}

bool TestHttpsServer::parse(QSslSocket* socket, Connection& connection)
{
    const int headerEnd = connection.buffer.indexOf("\r\n\r\n");
    // false means wait for more bytes; the next readyRead calls again with the grown buffer.
    if (headerEnd < 0)
        return false;
    // Splitting on '\n' leaves a '\r' at the end of each line, which trimmed() removes.
    const QList<QByteArray> lines = connection.buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    Request request;
    request.method = requestLine.value(0);
    // For "GET /v1/x?a=b HTTP/1.1" the method is GET, the path "/v1/x" and the query a=b.
    const QUrl target(QString::fromLatin1(requestLine.value(1)));
    request.path = target.path(QUrl::FullyDecoded);
    request.query = QUrlQuery(target.query(QUrl::FullyEncoded));
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A missing or non-numeric Content-Length counts as 0. With the header end at 100 and a length
    // of 20, at least 124 bytes must be buffered.
    const int length = request.headers.value("content-length", "0").toInt();
    if (connection.buffer.size() < headerEnd + 4 + length)
        return false;
    request.body = connection.buffer.mid(headerEnd + 4, length);
    request.secure = socket->isEncrypted();
    // Every complete request is recorded, including those that are then stalled or closed.
    m_requests.append(request);

    const Handler handler = m_handlers.value(request.path);
    const Response response =
        handler ? handler(request) : Response::json(404, QByteArrayLiteral("{\"message\":\"Not found.\"}"));
    // Emitted before the answer is written, so a test woken here already finds the request in
    // requests().
    Q_EMIT requestReceived();
    answer(socket, response);
    return true;
}

void TestHttpsServer::answer(QSslSocket* socket, const Response& response)
{
    // Nothing is written and the connection stays open until the client gives up or
    // closeAllConnections aborts it.
    if (response.behaviour == Response::Stall)
        return;
    if (response.behaviour == Response::Close) {
        socket->disconnectFromHost();
        return;
    }
    // The reason phrase is always "Status"; only the number varies.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
    head += "Content-Type: " + response.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto& header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (response.behaviour == Response::Trickle) {
        // Content-Length already announces the full size while the body follows byte by byte.
        socket->write(head);
        trickle(socket, response.body, response.trickleIntervalMs);
        return;
    }
    socket->write(head + response.body);
    socket->disconnectFromHost();
}

void TestHttpsServer::trickle(QSslSocket* socket, const QByteArray& body, int intervalMs)
{
    auto* timer = new QTimer(socket);
    // A shared counter, because the slot captures by value and is not mutable, so its increments
    // persist across ticks.
    auto sent = std::make_shared<int>(0);
    // The timer is a child of the socket and the slot uses the socket as its context, so both end
    // with it; the guard also checks the socket before each use.
    QPointer<QSslSocket> guard(socket);
    connect(timer, &QTimer::timeout, socket, [guard, timer, body, sent] {
        if (!guard)
            return;
        // A body of n bytes takes n+1 ticks: 5 bytes at 100 ms disconnect after about 600 ms.
        if (*sent >= body.size()) {
            timer->stop();
            guard->disconnectFromHost();
            return;
        }
        // One byte per tick, flushed so that it leaves at once.
        guard->write(body.mid(*sent, 1));
        guard->flush();
        ++*sent;
    });
    timer->start(intervalMs);
}
