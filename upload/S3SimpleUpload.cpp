/*
 * Uploads one file as a single object. begin() runs once, from prepare() or start(), and goes
 * straight to signing when no hash is known, or else to an unsigned HEAD of the object's URL.
 * onHeadFinished treats a 403 or 404 as an absent object, retries passing failures of the HEAD
 * with back-off, finishes at once when the stored "x-amz-meta-vc-sha256" equals the hash, and
 * otherwise signs. Signing and the PUT belong to m_send, which calls requestSignature() and send()
 * and reports back through onStored and refuse. m_turn and m_signing decide whether the signature
 * is only fetched ahead or the PUT goes out as soon as it is signed.
 */
#include "upload/S3SimpleUpload.h"

#include "common/Log.h"
#include "common/LogCategories.h"
#include "upload/SignedSend.h"
#include "upload/WebApiCall.h"
#include "webapi/ServiceHosts.h"

#include <QIODevice>
#include <QJsonObject>
#include <QNetworkAccessManager>

S3SimpleUpload::S3SimpleUpload(QNetworkAccessManager* manager, const QByteArray& sha256, const QString& presentationId,
                               const QString& fileName, QIODevice* device, int maximumTries,
                               const UploadTimings& timings)
    : S3Upload(manager, presentationId, fileName, device, timings)
    , m_maximumTries(maximumTries)
    , m_sha256(sha256)
{
    // Every event key is set here, since this upload does not start from the multipart set.
    SignedSend::Events events;
    events.signFailed = QStringLiteral("s3upload_simple_sign");
    events.sendFailed = QStringLiteral("s3upload_simple_error");
    events.timeoutReply = QStringLiteral("s3upload_simple_timeout_reply");
    events.timeoutRequest = QStringLiteral("s3upload_simple_timeout_request");
    events.timeoutRequestType = true;
    events.abortReply = QStringLiteral("s3upload_simple_abort_reply");
    events.abortRequest = QStringLiteral("s3upload_simple_abort_request");
    m_send = new SignedSend(
        "S3SimpleUpload", m_fileName, events, [this](SignedSend& step) { return requestSignature(step); },
        [this](const QJsonObject& signResponse) { return send(signResponse); }, &m_bytesDone, timings, this);
    // The same limit bounds the signed PUT's tries, which m_send counts apart from the HEAD's
    // m_tries.
    m_send->setMaximumTries(maximumTries);
    connect(m_send, &SignedSend::warning, this, &S3Upload::warning);
    connect(m_send, &SignedSend::progressChanged, this, &S3Upload::progressChanged);
    connect(m_send, &SignedSend::answered, this, &S3SimpleUpload::onStored);
    connect(m_send, &SignedSend::refused, this, &S3SimpleUpload::refuse);
    connect(m_send, &SignedSend::triesExhausted, this, [this] { Q_EMIT error(QStringLiteral("No tries left")); });
}

S3SimpleUpload::~S3SimpleUpload() { abort(); }

void S3SimpleUpload::prepare()
{
    if (!m_begun)
        begin();
}

void S3SimpleUpload::start()
{
    // m_turn is set first so that sign(), whether it runs now or when the HEAD check ends, sends
    // instead of only signing ahead.
    m_turn = true;
    if (!m_begun)
        begin();
    else if (m_signing)
        m_send->start(); // signed ahead, or being signed: sent on its arrival
}

void S3SimpleUpload::begin()
{
    m_begun = true;
    // An empty hash gives the check nothing to compare, so it is skipped and the hash is computed
    // in requestSignature().
    if (m_sha256.isEmpty())
        sign();
    else
        head();
}

void S3SimpleUpload::head()
{
    qCDebug(logUpload) << "S3SimpleUpload::head" << m_fileName;
    // Each HEAD counts toward m_tries; the reply held in m_reply is what onTimeout and abort
    // discard.
    m_reply = m_manager->head(QNetworkRequest(objectUrl(m_presentationId, m_fileName)));
    connect(m_reply, &QNetworkReply::finished, this, &S3SimpleUpload::onHeadFinished);
    startTimeout(m_reply);
    ++m_tries;
}

void S3SimpleUpload::onHeadFinished()
{
    QNetworkReply* reply = takeFinishedReply(m_reply);
    if (!reply)
        return;
    const QNetworkReply::NetworkError error = reply->error();
    // A 403 or 404 from the HEAD is taken as no stored object: the HEAD counter is reset, as the
    // PUT counts its own tries, and the file is signed and sent.
    if (error == QNetworkReply::ContentAccessDenied || error == QNetworkReply::ContentOperationNotPermittedError
        || error == QNetworkReply::ContentNotFoundError) {
        qCDebug(logUpload) << "S3SimpleUpload::onHeadFinished: uploading (does not exist)" << m_fileName;
        m_tries = 0;
        sign();
        return;
    }
    if (error != QNetworkReply::NoError) {
        qCWarning(logUpload) << "S3SimpleUpload::onHeadFinished:" << reply;
        S3Upload::logWarning(QStringLiteral("s3upload_simple_error_head"), replyFailureDetails(reply));
        // A refused HEAD ends the transfer; its status and the error code read from up to 64 KiB
        // of body go into the message, as in "(HTTP 400, InvalidArgument)".
        if (classify(reply) == Failure::Refused) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QString code = errorCode(reply->peek(64 * 1024));
            qCWarning(logUpload) << "S3SimpleUpload: the store refused" << m_fileName << status << code;
            refuse(refusedError("S3SimpleUpload", m_fileName, status, code));
            return;
        }
        Q_EMIT warning(networkWarning("S3SimpleUpload", error));
        // Any other failure retries the HEAD itself after the next delay of m_send's back-off, so
        // the HEAD and the PUT share one doubling count.
        retry(&S3SimpleUpload::head);
        return;
    }
    m_tries = 0;
    // A successful HEAD resets that shared back-off, so the PUT starts again from the base
    // interval.
    m_send->backoff().reset();
    Q_EMIT warning(QString());
    // The header holds what send() stored from m_sha256, so equal bytes mean the object was stored
    // from a file with this hash and nothing is sent.
    if (reply->rawHeader("x-amz-meta-vc-sha256") == m_sha256) {
        qCDebug(logUpload) << "S3SimpleUpload::onHeadFinished: already uploaded" << m_fileName;
        // A missing device reports size 0.
        const qint64 size = device() ? device()->size() : 0;
        releaseDevice();
        Q_EMIT finished(size);
        deleteLater();
        return;
    }
    qCDebug(logUpload) << "S3SimpleUpload::onHeadFinished: uploading (sha256 mismatch)" << m_fileName;
    sign();
}

void S3SimpleUpload::sign()
{
    // m_signing marks the HEAD check as over, which start() reads to decide whether to start
    // m_send itself.
    m_signing = true;
    if (m_turn)
        m_send->start();
    else
        m_send->signAhead();
}

WebApiRequest* S3SimpleUpload::requestSignature(SignedSend& step)
{
    // Hashes are computed at the first signing and kept for every later attempt; the hashing
    // rewinds the device to 0 afterwards.
    if (m_sha256.isEmpty())
        m_sha256 = sha256Hex(device());
    if (m_md5.isEmpty())
        m_md5 = md5Base64(device());
    const QString id = m_presentationId, name = m_fileName, type = m_contentType;
    // The size signed here must match the Content-Length that send() sets from the same device.
    const qint64 size = device()->size();
    const QByteArray md5 = m_md5, sha = m_sha256;
    return step.ask([&](WebApi* api) { return api->s3SignSimpleUpload(id, name, type, size, md5, sha); });
}

QNetworkReply* S3SimpleUpload::send(const QJsonObject& signResponse)
{
    qCDebug(logUpload) << "S3SimpleUpload::send" << m_fileName;
    QNetworkRequest request(signedUrl(signResponse, false));
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    request.setRawHeader("Content-Length", QByteArray::number(device()->size()));
    request.setRawHeader("Content-MD5", m_md5);
    request.setRawHeader("Content-Type", m_contentType.toLocal8Bit());
    request.setRawHeader("x-amz-date", signResponse.value(QStringLiteral("date")).toString().toLocal8Bit());
    request.setRawHeader("x-amz-content-sha256", m_sha256);
    // The hash is also stored as object metadata, which is what a later HEAD compares.
    request.setRawHeader("x-amz-meta-vc-sha256", m_sha256);
    request.setRawHeader("Authorization", authorization(signResponse));
    // Rewinding makes a retried PUT send the whole file again.
    device()->seek(0);
    return m_manager->put(request, device());
}

void S3SimpleUpload::onStored()
{
    // The size is read before releaseDevice() deletes the device.
    const qint64 size = device()->size();
    releaseDevice();
    m_bytesDone = size;
    Q_EMIT progressChanged(size, size);
    Q_EMIT finished(size);
    // The upload deletes itself once finished() is out, so the owner must not use it afterwards.
    deleteLater();
}

void S3SimpleUpload::retry(void (S3SimpleUpload::*step)())
{
    // With maximumTries 2, the second failed HEAD finds m_tries == 2 and ends with "No tries
    // left"; a negative limit never stops.
    if (m_maximumTries >= 0 && m_tries >= m_maximumTries) {
        Q_EMIT error(QStringLiteral("No tries left"));
        return;
    }
    // The step is bound to this object, so a pending retry is dropped if the object is deleted
    // first.
    QTimer::singleShot(m_send->backoff().nextDelayMs(), this, step);
}

void S3SimpleUpload::refuse(const QString& text)
{
    // Stopping the inactivity timer keeps a timeout from starting a retry after the transfer has
    // ended.
    m_timeout.stop();
    releaseDevice();
    Q_EMIT error(text);
}

void S3SimpleUpload::onTimeout()
{
    // The inactivity limit of the HEAD check; the signed PUT keeps its own.
    if (m_reply) {
        S3Upload::logWarning(QStringLiteral("s3upload_simple_timeout_reply"));
        discardReply(m_reply, this, &m_timeout);
    }
    // Progress goes back to 0, and the step retried after the wait is sign(), not head(), so a
    // stalled HEAD leads on to sending the file.
    m_bytesDone = 0;
    retry(&S3SimpleUpload::sign);
}

void S3SimpleUpload::abort()
{
    S3Upload::abort();
    if (m_reply) {
        S3Upload::logWarning(QStringLiteral("s3upload_simple_abort_reply"));
        discardReply(m_reply, this, &m_timeout);
    }
    // m_send is aborted as well, ending any signing or PUT it has in flight.
    m_send->abort();
    releaseDevice();
}
