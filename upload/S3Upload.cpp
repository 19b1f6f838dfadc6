/*
 * Holds what every store upload shares: the manager, the ids, the device it owns and deletes in
 * releaseDevice(), and a single-shot inactivity timer that calls the subclass's onTimeout(). Its
 * static helpers serve the subclasses along one path: hash the device, build the request's URL and
 * Authorization header from a sign response, take or discard replies, and on failure classify()
 * the reply as a passing failure to retry with Backoff or a refusal that becomes refusedError().
 * The remaining helpers format warnings and redacted log details.
 */
#include "upload/S3Upload.h"

#include "common/Log.h"
#include "common/Redaction.h"
#include "upload/Hasher.h"
#include "webapi/ServiceHosts.h"
#include "webapi/WebApi.h"
#include "webapi/WebApiRequest.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QMimeDatabase>
#include <QXmlStreamReader>

S3Upload::S3Upload(QNetworkAccessManager* manager, const QString& presentationId, const QString& fileName,
                   QIODevice* device, const UploadTimings& timings)
    : m_manager(manager)
    , m_presentationId(presentationId)
    , m_fileName(fileName)
    , m_timings(timings)
    , m_device(device)
{
    // mimeTypeForData peeks, so the device keeps its position.
    m_contentType = QMimeDatabase().mimeTypeForData(device).name();
    // Single-shot, and restarted by traffic through watch(), so it fires only after a full
    // interval with no progress at all.
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(m_timings.inactivityTimeoutMs);
    connect(&m_timeout, &QTimer::timeout, this, &S3Upload::onTimeout);
}

S3Upload::~S3Upload() { releaseDevice(); }

void S3Upload::abort() { m_timeout.stop(); }

// The delay doubles per failure, up to four doublings: with a 1000 ms interval the waits are 1000,
// 2000, 4000, 8000, then 16000 ms for every later failure until the counter is reset.
int S3Upload::Backoff::nextDelayMs()
{
    const int doublings = qMin(m_failures, 4);
    ++m_failures;
    return m_retryIntervalMs << doublings;
}

QString S3Upload::errorCode(const QByteArray& body)
{
    // Read as a stream: the DOM parser recurses once per nested element, so
    // a deep document would exhaust the stack, and takes seconds over an
    // unclosed one. Only a well-formed document counts.
    QXmlStreamReader xml(body);
    xml.setNamespaceProcessing(false);
    // A body whose root element is not Error yields an empty code.
    if (!xml.readNextStartElement() || xml.qualifiedName() != QLatin1String("Error"))
        return QString();
    QString code;
    bool found = false;
    // Only direct children of Error are visited; the first Code element's text is kept and every
    // other element is skipped whole.
    while (xml.readNextStartElement()) {
        if (!found && xml.qualifiedName() == QLatin1String("Code")) {
            found = true;
            code = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else {
            xml.skipCurrentElement();
        }
    }
    // The rest is read only to find malformed XML, so a body that breaks after its Code still
    // gives an empty code.
    while (!xml.atEnd())
        xml.readNext();
    return xml.hasError() ? QString() : code;
}

bool S3Upload::isPassingErrorCode(const QString& code)
{
    // These codes stand for passing conditions, such as a skewed clock or an expired signature,
    // which signing and sending again can cure.
    static const QStringList passing = {
        QStringLiteral("InternalError"), QStringLiteral("ServiceUnavailable"), QStringLiteral("SlowDown"),
        QStringLiteral("RequestTimeout"), QStringLiteral("RequestTimeTooSkewed"), QStringLiteral("RequestExpired"),
        QStringLiteral("ExpiredToken"), QStringLiteral("OperationAborted")};
    return passing.contains(code);
}

S3Upload::Failure S3Upload::classify(QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return Failure::Retry; // no answer at all
    const int code = status.toInt();
    // Only a 4xx other than 408 and 429 can be a refusal: 503 or 429 is retried, while 403 goes on
    // to the body check.
    if (code < 400 || code >= 500 || code == 408 || code == 429)
        return Failure::Retry;
    // The body of an error reply is small; a signature that expired while
    // waiting, or a timed-out socket, is cured by signing and sending again.
    return isPassingErrorCode(errorCode(reply->peek(64 * 1024))) ? Failure::Retry : Failure::Refused;
}

namespace {
int httpStatus(WebApiRequest* request)
{
    // A missing request, a missing reply or a reply without a status all give 0.
    QNetworkReply* reply = request ? request->reply() : nullptr;
    const QVariant status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
    return status.isValid() ? status.toInt() : 0;
}
} // namespace

S3Upload::Failure S3Upload::classifySign(WebApiRequest* request)
{
    const int code = httpStatus(request);
    // 0 falls under code < 400, so a signing call that got no answer is retried.
    if (code < 400 || code >= 500 || code == 408 || code == 429)
        return Failure::Retry; // no answer, a passing failure, or the server's fault
    return Failure::Refused;
}

QString S3Upload::signRefusedError(const char* context, const QString& fileName, WebApiRequest* request)
{
    return QCoreApplication::translate(context, "The service refused to sign the upload of \"%1\" (HTTP %2). The upload has stopped.")
        .arg(fileName)
        .arg(httpStatus(request));
}

QString S3Upload::refusedError(const char* context, const QString& fileName, int status, const QString& code)
{
    // Status 403 with code "AccessDenied" reads "(HTTP 403, AccessDenied)"; an empty code leaves
    // just "(HTTP 403)".
    return QCoreApplication::translate(context, "The storage refused \"%1\" (HTTP %2%3). The upload has stopped.")
        .arg(fileName)
        .arg(status)
        .arg(code.isEmpty() ? QString() : QStringLiteral(", ") + code);
}

qint64 S3Upload::bytesDone(const QList<S3Upload*>& uploads)
{
    qint64 bytes = 0;
    for (S3Upload* upload : uploads)
        bytes += upload->bytesDone();
    return bytes;
}

QList<QMetaObject::Connection> S3Upload::watch(QTimer* timeout, QNetworkReply* reply)
{
    QList<QMetaObject::Connection> connections;
    if (reply) {
        // Upload or download progress restarts the timer and finished stops it; the connections
        // are returned so the caller can cut them.
        connections << connect(reply, &QNetworkReply::finished, timeout, &QTimer::stop)
                    << connect(reply, &QNetworkReply::uploadProgress, timeout, QOverload<>::of(&QTimer::start))
                    << connect(reply, &QNetworkReply::downloadProgress, timeout, QOverload<>::of(&QTimer::start));
    }
    timeout->start();
    return connections;
}

void S3Upload::releaseDevice()
{
    // Calling it again after the device is gone does nothing, so abort(), the finish handlers and
    // the destructor may all call it.
    if (!m_device)
        return;
    m_device->close();
    delete m_device;
    m_device = nullptr;
}

QUrl S3Upload::signedUrl(const QJsonObject& signResponse, bool withQuery)
{
    QUrl url;
    url.setScheme(ServiceHosts::s3Scheme());
    // The host may carry a port (a local store).
    url.setAuthority(signResponse.value(QStringLiteral("host")).toString());
    // StrictMode: a path holding characters not allowed in a URL makes the URL invalid instead of
    // being corrected.
    url.setPath(signResponse.value(QStringLiteral("uri")).toString(), QUrl::StrictMode);
    const QString query = signResponse.value(QStringLiteral("query_string")).toString();
    // The query is set only when asked for and present, so an empty query_string leaves the URL
    // without one.
    if (withQuery && !query.isEmpty())
        url.setQuery(query, QUrl::TolerantMode);
    return url;
}

QUrl S3Upload::storeUrl(QUrl url)
{
    // Only plain http is replaced; https or any other scheme passes through unchanged.
    if (url.scheme() == QLatin1String("http"))
        url.setScheme(ServiceHosts::s3Scheme());
    return url;
}

QUrl S3Upload::objectUrl(const QString& presentationId, const QString& fileName)
{
    QByteArray path = QStringLiteral("/upload/%1/%2").arg(presentationId, fileName).toUtf8();
    // Encoded before setPath, since StrictMode takes the path as already encoded.
    WebApi::toAwsPercentEncoding(path);
    QUrl url;
    url.setScheme(ServiceHosts::s3Scheme());
    url.setAuthority(ServiceHosts::s3Authority());
    url.setPath(QString::fromLatin1(path), QUrl::StrictMode);
    return url;
}

void S3Upload::discardReply(QPointer<QNetworkReply>& reply, const QObject* owner, const QObject* timer)
{
    // The pointer is cleared first, so a handler running during abort() sees no reply.
    QNetworkReply* gone = reply;
    reply = nullptr;
    if (!gone)
        return;
    // Cutting the owner's and the timer's connections before abort() keeps the finished signal
    // that abort() emits from reaching them.
    gone->disconnect(owner);
    if (timer)
        gone->disconnect(timer);
    gone->abort();
    // deleteLater rather than delete, as the reply may still be inside one of its own signal
    // emissions.
    gone->deleteLater();
}

QNetworkReply* S3Upload::takeFinishedReply(QPointer<QNetworkReply>& reply)
{
    // The reply is scheduled for deletion but stays readable for the rest of the current handler;
    // null comes back when it was already discarded.
    QNetworkReply* finished = reply;
    reply = nullptr;
    if (finished)
        finished->deleteLater();
    return finished;
}

QByteArray S3Upload::authorization(const QJsonObject& signResponse)
{
    // Joins the sign response's credential, signed_headers and signature in the AWS Signature
    // Version 4 header form; nothing is computed here.
    return QStringLiteral("AWS4-HMAC-SHA256 Credential=%1,SignedHeaders=%2,Signature=%3")
        .arg(signResponse.value(QStringLiteral("credential")).toString(),
             signResponse.value(QStringLiteral("signed_headers")).toString(),
             signResponse.value(QStringLiteral("signature")).toString())
        .toLocal8Bit();
}

QString S3Upload::networkWarning(const char* context, QNetworkReply::NetworkError error)
{
    // A failed TLS handshake gets its own message; any other error shows its
    // QNetworkReply::NetworkError number.
    if (error == QNetworkReply::SslHandshakeFailedError)
        return QCoreApplication::translate(context, "It looks like your computer does not support HTTPS.");
    return QCoreApplication::translate(
               context, "Are you online? We have problems with uploading your presentation (error %1).")
        .arg(int(error));
}

QString S3Upload::signWarning(const char* context, WebApiRequest* request)
{
    // A signing call that never reached the network has no reply, so no error number is shown.
    if (request->reply())
        return QCoreApplication::translate(context,
                                           "Are you online? We were not able to authorize your upload (error %1).")
            .arg(int(request->reply()->error()));
    return QCoreApplication::translate(context, "Are you online? We were not able to authorize your upload.");
}

QString S3Upload::signFailureDetails(WebApiRequest* request)
{
    // With a reply, the URL and the error string are redacted before they are logged.
    if (QNetworkReply* reply = request->reply())
        return QStringLiteral("Url: %1, Type: %2, Error: %3, Error string: %4")
            .arg(Redaction::url(reply->url()))
            .arg(int(request->type()))
            .arg(int(reply->error()))
            .arg(Redaction::text(request->errorString()));
    return QStringLiteral("Type: %1, Error string: %2").arg(int(request->type())).arg(request->errorString());
}

QString S3Upload::replyFailureDetails(QNetworkReply* reply)
{
    return QStringLiteral("Url: %1, Error: %2, Error string: %3")
        .arg(Redaction::url(reply->url()))
        .arg(int(reply->error()))
        .arg(Redaction::text(reply->errorString()));
}

namespace {
QByteArray hashDevice(QIODevice* device, Hasher::Algorithm algorithm)
{
    Hasher hash(algorithm);
    // Rewound before and after, so hashing starts at byte 0 and the later PUT also reads from the
    // start.
    device->seek(0);
    hash.addData(device);
    device->seek(0);
    return hash.result();
}
} // namespace

QByteArray S3Upload::sha256Hex(QIODevice* device) { return hashDevice(device, Hasher::Sha256).toHex(); }

QByteArray S3Upload::md5Base64(QIODevice* device) { return hashDevice(device, Hasher::Md5).toBase64(); }

void S3Upload::logWarning(const QString& key, const QVariant& details)
{
    // Nothing is logged when no Log instance exists.
    if (Log* log = Log::instance())
        log->warning(key, details);
}
