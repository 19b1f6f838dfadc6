#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <QNetworkReply>
class QTimer;

// One request to the web service: it wraps the network reply, limits how
// long the exchange may go without progress, parses the JSON reply and
// classifies the outcome. finished() is emitted exactly once, whichever way
// the request ends (reply finished, timeout(), stop()). Whoever handles
// finished() deletes the request later.
//
// Threads: lives on the main thread with WebApi; every method runs there.
// Other threads only connect to finished() (queued) and read the request in
// their handler.
class WebApiRequest : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Type type READ type CONSTANT)
    Q_PROPERTY(Error error READ error)
public:
    enum Type : qint32 {
        Login = 0,
        CreatePresentation = 1,
        NewStreamSlide = 2,
        Slido = 3,
        SlidoNotification = 4,
        SendLog = 5,
        CheckUpdate = 6,
        CancelUpload = 7,
        FinishStreaming = 8,
        S3SignSimpleUpload = 9,
        S3SignInitiateUpload = 10,
        S3SignUploadPart = 11,
        S3SignCompleteUpload = 12,
        S3SignAbortUpload = 13,
    };
    Q_ENUM(Type)

    enum Error : qint32 {
        NoError = 0,
        LoginRequired = 1,
        NetworkError = 2,
        BadUsernameOrPassword = 3,
        Timeout = 4,
        StoppedByUser = 5,
    };
    Q_ENUM(Error)

    // The request takes ownership of the reply.
    WebApiRequest(Type type, QNetworkReply* reply, QObject* parent = nullptr);
    ~WebApiRequest() override;

    // The inactivity limit the type is given: 0 for the signing requests,
    // which wait as long as their reply takes.
    static int inactivityIntervalForType(Type type);
    // A reply body as the request reads it: a body that is not JSON gives an
    // empty document.
    static QJsonDocument parseBody(const QByteArray& body);

    QNetworkReply* reply() const { return m_reply; }
    Type type() const { return m_type; }
    Error error() const { return m_error; }
    QJsonObject jsonReply() const { return m_jsonObject; }
    QString errorString() const;
    // True once finished() has been emitted.
    bool isFinished() const { return m_finished; }
    // The inactivity interval in force; 0 without a timer.
    int inactivityIntervalMs() const;

    // Shortens the inactivity interval of a request that has a timer, before
    // start(). Only tests use it, so that a stall is seen in a fraction of
    // the real interval; requests without a timer stay without one.
    void setInactivityIntervalMs(int ms);

    // Starts the inactivity timer, if any. Called once, right after construction.
    void start();

public Q_SLOTS:
    void stop();
    void timeout();

Q_SIGNALS:
    void finished(WebApiRequest* request);

private Q_SLOTS:
    void onReplyFinished();

private:
    void _stop(Error error);
    void logFailure(const char* key);

    Type m_type;
    Error m_error = NoError;
    QPointer<QNetworkReply> m_reply;
    QJsonObject m_jsonObject;
    QTimer* m_timer = nullptr;
    bool m_finished = false;
};

QDebug operator<<(QDebug debug, const WebApiRequest* request);
QDebug operator<<(QDebug debug, const QNetworkReply* reply);

Q_DECLARE_METATYPE(WebApiRequest*)
