/*
 * Sends one file as a multipart/form-data POST to a presigned URL. start() rebuilds the whole form
 * and rereads the device from its start on every attempt, and the reply's finished signal leads to
 * onUploadFinished. A failed POST or an inactivity timeout goes to retryOrGiveUp, which waits the
 * fixed retry interval and calls start() again until m_tries reaches maximumTries, a negative
 * limit meaning none. On success the device is released and the object deletes itself after
 * finished().
 */
#include "upload/S3PresignedUpload.h"

#include "common/LogCategories.h"

#include <QHttpMultiPart>
#include <QRandomGenerator>
#include <QIODevice>
#include <QNetworkAccessManager>

S3PresignedUpload::S3PresignedUpload(QNetworkAccessManager* manager, const QString& presentationId,
                                     const QString& fileName, QIODevice* device, const QString& url,
                                     const QMap<QString, QVariant>& fields, int maximumTries,
                                     const UploadTimings& timings)
    : S3Upload(manager, presentationId, fileName, device, timings)
    , m_url(url)
    , m_fields(fields)
    , m_maximumTries(maximumTries)
{
}

S3PresignedUpload::~S3PresignedUpload() { abort(); }

QByteArray S3PresignedUpload::formBoundary()
{
    // sizeof counts the terminating NUL, so sizeof(kAlphabet) - 1 is 62 and bounded(62) picks an
    // index from 0 to 61, never the NUL.
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray boundary("vellumcast");
    // Drawn from the system generator, 32 random characters make it unlikely that the file's own
    // bytes contain the boundary.
    QRandomGenerator* random = QRandomGenerator::system();
    for (int i = 0; i < 32; ++i)
        boundary.append(kAlphabet[random->bounded(int(sizeof(kAlphabet) - 1))]);
    return boundary;
}

void S3PresignedUpload::start()
{
    // Each attempt, retries included, streams the file from its first byte.
    device()->seek(0);
    auto* body = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    body->setBoundary(formBoundary());
    // QMap iterates in ascending key order, the order the form is signed in.
    for (auto it = m_fields.constBegin(); it != m_fields.constEnd(); ++it) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(it.key()));
        part.setBody(it.value().toString().toLocal8Bit());
        body->append(part);
    }
    QHttpPart type;
    type.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"Content-Type\""));
    // Both the form field and the file part below declare image/jpeg, whatever type the base class
    // detected for the file.
    type.setBody("image/jpeg");
    body->append(type);
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("image/jpeg"));
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(m_fileName));
    // The device stays ours: the form only reads it.
    file.setBodyDevice(device());
    body->append(file);

    // A service that still hands out an http:// form gets its form sent by
    // HTTPS all the same: the form is a write credential valid for hours.
    QNetworkRequest request(storeUrl(QUrl(m_url, QUrl::TolerantMode)));
    // Unquoted, as form parsers expect it: the boundary is letters and
    // digits only.
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + body->boundary());
    m_reply = m_manager->post(request, body);
    // The form is freed together with the reply it was posted on.
    body->setParent(m_reply);
    connect(m_reply, &QNetworkReply::uploadProgress, this, &S3PresignedUpload::onProgressChanged);
    connect(m_reply, &QNetworkReply::finished, this, &S3PresignedUpload::onUploadFinished);
    startTimeout(m_reply);
    // Counted once the POST is made: with maximumTries 3 the third failure finds m_tries == 3 and
    // gives up; with 0 the first attempt is still made but its failure ends the upload.
    ++m_tries;
}

void S3PresignedUpload::onProgressChanged(qint64 done, qint64 total)
{
    // bytesDone() stays 0: a streamed file counts once it is stored.
    Q_EMIT progressChanged(done, total);
}

void S3PresignedUpload::onUploadFinished()
{
    // A null reply means m_reply was already cleared, so this finished signal is stale and
    // ignored.
    QNetworkReply* reply = takeFinishedReply(m_reply);
    if (!reply)
        return;
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(logUpload) << "S3PresignedUpload::onUploadFinished:" << reply << reply->readAll();
        Q_EMIT warning(networkWarning("S3PresignedUpload", reply->error()));
        logWarning(QStringLiteral("s3upload_presigned_error"), replyFailureDetails(reply));
        retryOrGiveUp();
        return;
    }
    // An empty warning follows success, so a warning left by an earlier failed attempt can be
    // cleared.
    Q_EMIT warning(QString());
    // The size is read before releaseDevice() deletes the device.
    const qint64 size = device()->size();
    releaseDevice();
    Q_EMIT progressChanged(size, size);
    Q_EMIT finished(size);
    // The upload deletes itself once finished() is out, so the owner must not use it after that
    // signal.
    deleteLater();
}

void S3PresignedUpload::retryOrGiveUp()
{
    if (m_maximumTries >= 0 && m_tries >= m_maximumTries) {
        Q_EMIT error(QStringLiteral("No tries left"));
        return;
    }
    // Unlike the simple upload, the wait is always the plain retry interval, with no doubling; the
    // singleShot is bound to this object and is dropped if it is deleted first.
    QTimer::singleShot(m_timings.retryIntervalMs, this, &S3PresignedUpload::start);
}

void S3PresignedUpload::onTimeout()
{
    // Only a reply still pending is discarded; its signals are cut first, so its abort does not
    // reach onUploadFinished.
    if (m_reply) {
        logWarning(QStringLiteral("s3upload_presigned_timeout_reply"));
        discardReply(m_reply, this, &m_timeout);
    }
    retryOrGiveUp();
}

void S3PresignedUpload::abort()
{
    // The base stops the inactivity timer before the reply and the device are dropped.
    S3Upload::abort();
    if (m_reply) {
        logWarning(QStringLiteral("s3upload_presigned_abort_reply"));
        discardReply(m_reply, this, &m_timeout);
    }
    // releaseDevice does nothing once the device is gone, so the destructor's abort after a
    // finished upload changes nothing.
    releaseDevice();
}
