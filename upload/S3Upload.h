#pragma once

#include "upload/UploadTimings.h"

#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QIODevice;
class QNetworkAccessManager;
class WebApiRequest;

// The common base of every transfer to the S3 store (single PUT, multipart,
// presigned form): the object's place (presentation id and file name), the
// device it reads (owned from construction on), its content type, the
// timings its owner gave it and, from them, an inactivity limit on whatever is
// in flight. It also builds the
// signed requests from a signing reply of the service: the client never
// holds storage credentials, it sends exactly the headers the service signed.
//
// Threads: a transfer lives on its owner's thread (the upload thread, or a
// streaming task's thread) and every method runs there.
class S3Upload : public QObject
{
    Q_OBJECT
public:
    S3Upload(QNetworkAccessManager* manager, const QString& presentationId, const QString& fileName,
             QIODevice* device, const UploadTimings& timings);
    ~S3Upload() override;

    // The waits between tries of a step: the retry interval after the first
    // failure, doubled after each further one in a row, up to 16 times it.
    class Backoff
    {
    public:
        explicit Backoff(int retryIntervalMs) : m_retryIntervalMs(retryIntervalMs) {}
        int nextDelayMs();
        void reset() { m_failures = 0; }

    private:
        int m_retryIntervalMs;
        int m_failures = 0;
    };

    // What to do about a store reply that failed: network trouble, a 5xx,
    // 408, 429 or an error the store calls passing (its code says so) are
    // tried again; any other 4xx is the store refusing the request, which
    // no retry changes.
    enum class Failure { Retry, Refused };
    static Failure classify(QNetworkReply* reply);
    // The S3 error code of a reply's <Error> document, empty when none.
    static QString errorCode(const QByteArray& body);
    // Whether an S3 error code names a passing condition.
    static bool isPassingErrorCode(const QString& code);
    // The same for a signing request of the service: no answer, a 5xx, 408
    // or 429 are tried again; any other 4xx is the service refusing to sign
    // (the presentation is gone there, the login has ended), which no retry
    // changes.
    static Failure classifySign(WebApiRequest* request);
    // The user-facing text for a service that refused to sign for a file.
    static QString signRefusedError(const char* context, const QString& fileName, WebApiRequest* request);
    // The user-facing text for a store that refused a file.
    static QString refusedError(const char* context, const QString& fileName, int status, const QString& code);

    qint64 bytesDone() const { return m_bytesDone; }
    // The bytes in flight of running transfers, summed.
    static qint64 bytesDone(const QList<S3Upload*>& uploads);
    QString fileName() const { return m_fileName; }
    QString contentType() const { return m_contentType; }

    // The retry interval, inactivity limit and withdrawal time its owner
    // made it with.
    const UploadTimings& timings() const { return m_timings; }

    // The URL and the signed headers common to every signed request: the
    // store's scheme (storeUrl()), the reply's host and uri, and its query
    // string when asked for.
    static QUrl signedUrl(const QJsonObject& signResponse, bool withQuery);
    // A store address as requests go to it: by HTTPS, since slides, audio,
    // titles, Authorization headers and presigned forms would otherwise be
    // readable and replayable on the way. Plain HTTP stays only where the
    // store override itself says "http://" (a developer's store without TLS).
    static QUrl storeUrl(QUrl url);
    // The unsigned HEAD check's URL of an object on the bucket host, by
    // HTTPS: its answer decides whether a file is skipped.
    static QUrl objectUrl(const QString& presentationId, const QString& fileName);
    // Starts an inactivity limit on a reply (none: on the wait alone): any
    // progress restarts it, the reply's end stops it. Returns the
    // connections, for a watcher that lets go of the reply before it ends.
    static QList<QMetaObject::Connection> watch(QTimer* timeout, QNetworkReply* reply);
    // Lets go of a reply in flight: disconnected from its owner (and the
    // owner's inactivity timer), aborted and disposed of; the pointer is
    // cleared. Nothing happens without a reply. Only those connections go:
    // the abort reaches Qt's network thread through the reply's own, and
    // without them the request would stay on its connection, holding it and
    // sent again when the server closes it.
    static void discardReply(QPointer<QNetworkReply>& reply, const QObject* owner, const QObject* timer = nullptr);
    // The reply that just finished, taken out of its field and already
    // scheduled for disposal (usable until the event loop turns); null when
    // the field was cleared before.
    static QNetworkReply* takeFinishedReply(QPointer<QNetworkReply>& reply);
    static QByteArray authorization(const QJsonObject& signResponse);
    // The user-facing text for a failed store request or signing request.
    static QString networkWarning(const char* context, QNetworkReply::NetworkError error);
    static QString signWarning(const char* context, WebApiRequest* request);
    // The event-log details of a failed signing request.
    static QString signFailureDetails(WebApiRequest* request);
    static QString replyFailureDetails(QNetworkReply* reply);
    // Lower-case hex SHA-256 and Base64 MD5 of everything in the device,
    // read from the start; the position is back at 0 afterwards.
    static QByteArray sha256Hex(QIODevice* device);
    static QByteArray md5Base64(QIODevice* device);
    // An entry of the event log, when there is one (at exit it may be gone).
    static void logWarning(const QString& key, const QVariant& details = QVariant());

public Q_SLOTS:
    // What can be done before the transfer's turn, while the owner's other
    // transfers run, so that start() sends at once (the HEAD check and the
    // signature of a single PUT). Nothing by default.
    virtual void prepare() {}
    virtual void start() = 0;
    virtual void abort();

protected Q_SLOTS:
    virtual void onTimeout() = 0;

Q_SIGNALS:
    void progressChanged(qint64 done, qint64 total);
    void finished(qint64 total);
    void error(const QString& error);
    void warning(const QString& error);

protected:
    // The transfer's own inactivity limit on a reply.
    void startTimeout(QNetworkReply* reply) { watch(&m_timeout, reply); }
    // Closes and disposes of the device; afterwards device() is null.
    void releaseDevice();
    QIODevice* device() const { return m_device; }

    QNetworkAccessManager* m_manager;
    QString m_presentationId;
    QString m_fileName;
    QString m_contentType;
    const UploadTimings m_timings;
    QTimer m_timeout;
    qint64 m_bytesDone = 0;

private:
    QIODevice* m_device;
};
