#include "S3MultipartUploadPart.h"

#include "Log.h"
#include "LogCategories.h"
#include "PartSource.h"
#include "S3MultipartUpload.h"
#include "S3Upload.h"
#include "WebApiCall.h"

#include <QBuffer>
#include <QNetworkAccessManager>

namespace {
std::shared_ptr<PartSource> sourceOf(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return PartSource::create(&buffer);
}
} // namespace

S3MultipartUploadPart::S3MultipartUploadPart(QNetworkAccessManager* manager, const QString& presentationId,
                                             const QString& fileName, const QString& uploadId, int partNumber,
                                             const QByteArray& data, const QByteArray& md5, const QByteArray& sha256)
    : S3MultipartUploadPart(manager, presentationId, fileName, uploadId, partNumber, sourceOf(data), 0, data.size(),
                            md5, sha256)
{
}

S3MultipartUploadPart::S3MultipartUploadPart(QNetworkAccessManager* manager, const QString& presentationId,
                                             const QString& fileName, const QString& uploadId, int partNumber,
                                             std::shared_ptr<PartSource> source, qint64 offset, qint64 size,
                                             const QByteArray& md5, const QByteArray& sha256)
    : m_manager(manager)
    , m_presentationId(presentationId)
    , m_fileName(fileName)
    , m_uploadId(uploadId)
    , m_partNumber(partNumber)
    , m_source(std::move(source))
    , m_offset(offset)
    , m_size(size)
    , m_md5(md5)
    , m_sha256(sha256)
{
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(S3Upload::inactivityTimeoutMs());
    connect(&m_timeout, &QTimer::timeout, this, &S3MultipartUploadPart::onTimeout);
}

S3MultipartUploadPart::~S3MultipartUploadPart() { abort(); }

void S3MultipartUploadPart::watch(QNetworkReply* reply)
{
    if (reply) {
        connect(reply, &QNetworkReply::finished, &m_timeout, &QTimer::stop);
        connect(reply, &QNetworkReply::uploadProgress, &m_timeout, QOverload<>::of(&QTimer::start));
        connect(reply, &QNetworkReply::downloadProgress, &m_timeout, QOverload<>::of(&QTimer::start));
    }
    m_timeout.start();
}

void S3MultipartUploadPart::retry() { QTimer::singleShot(m_backoff.nextDelayMs(), this, &S3MultipartUploadPart::sign); }

void S3MultipartUploadPart::sign()
{
    qCDebug(logUpload) << "S3MultipartUploadPart::sign" << m_fileName << m_partNumber;
    const QString id = m_presentationId, name = m_fileName, uploadId = m_uploadId;
    const int number = m_partNumber;
    const qint64 size = m_size;
    const QByteArray md5 = m_md5, sha = m_sha256;
    m_signRequest = callWebApi(
        [&](WebApi* api) { return api->s3SignUploadPart(id, name, number, uploadId, size, md5, sha); }, this,
        &S3MultipartUploadPart::onSignFinished);
    if (!m_signRequest) {
        retry();
        return;
    }
    watch(m_signRequest->reply());
}

void S3MultipartUploadPart::onSignFinished(WebApiRequest* request)
{
    if (request != m_signRequest)
        return;
    m_signRequest = nullptr;
    m_timeout.stop();
    const DisposeWhenDone dispose(request);
    switch (request->error()) {
    case WebApiRequest::NoError:
        Q_EMIT warning(QString());
        upload(request->jsonReply());
        return;
    case WebApiRequest::StoppedByUser:
        return;
    default:
        qCWarning(logUpload) << "S3MultipartUploadPart::onSignFinished:" << request;
        S3Upload::logWarning(QStringLiteral("s3upload_multipart_sign"), S3Upload::signFailureDetails(request));
        if (S3Upload::classifySign(request) == S3Upload::Failure::Refused) {
            m_timeout.stop();
            Q_EMIT error(S3Upload::signRefusedError("S3MultipartUploadPart", m_fileName, request));
            return;
        }
        Q_EMIT warning(S3Upload::signWarning("S3MultipartUploadPart", request));
        retry();
    }
}

void S3MultipartUploadPart::upload(const QJsonObject& signResponse)
{
    QNetworkRequest request(S3Upload::signedUrl(signResponse, true));
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    request.setRawHeader("Content-Length", QByteArray::number(m_size));
    request.setRawHeader("Content-Md5", m_md5);
    request.setRawHeader("x-amz-date", signResponse.value(QStringLiteral("date")).toString().toLocal8Bit());
    request.setRawHeader("x-amz-content-sha256", m_sha256);
    request.setRawHeader("Authorization", S3Upload::authorization(signResponse));
    m_bytesDone = 0;
    // A window of its own for every attempt, read from its start and gone
    // with the reply; the source's bytes are not copied.
    auto* body = new PartDevice(m_source, m_offset, m_size);
    m_reply = m_manager->put(request, body);
    body->setParent(m_reply);
    m_reply->setProperty("partNumber", m_partNumber);
    m_reply->setProperty("partSize", m_size);
    connect(m_reply, &QNetworkReply::uploadProgress, this, &S3MultipartUploadPart::onUploadProgressChanged);
    connect(m_reply, &QNetworkReply::finished, this, &S3MultipartUploadPart::onUploadFinished);
    watch(m_reply);
}

void S3MultipartUploadPart::onUploadProgressChanged(qint64 done, qint64 total)
{
    m_bytesDone = done;
    Q_EMIT progressChanged(done, total);
}

void S3MultipartUploadPart::onUploadFinished()
{
    QNetworkReply* reply = S3Upload::takeFinishedReply(m_reply);
    if (!reply)
        return;
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(logUpload) << "S3MultipartUploadPart::onUploadFinished:" << reply;
        S3Upload::logWarning(QStringLiteral("s3upload_multipart_upload_part"),
                                 S3Upload::replyFailureDetails(reply));
        m_bytesDone = 0;
        if (S3Upload::classify(reply) == S3Upload::Failure::Refused) {
            m_timeout.stop();
            // The bytes sent no longer match the hashes taken when the part
            // was read: the file was changed on disk meanwhile.
            if (!m_source->isUnchanged()) {
                Q_EMIT error(S3MultipartUpload::changedError(m_fileName));
                return;
            }
            Q_EMIT error(S3Upload::refusedError(
                "S3MultipartUploadPart", m_fileName,
                reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                S3Upload::errorCode(reply->peek(65536))));
            return;
        }
        Q_EMIT warning(S3Upload::networkWarning("S3MultipartUploadPart", reply->error()));
        retry();
        return;
    }
    Q_EMIT warning(QString());
    const QString eTag = QString::fromUtf8(reply->rawHeader("ETag"));
    if (eTag.isEmpty()) {
        Q_EMIT warning(tr("We have problems with uploading your files. Try again later."));
        m_bytesDone = 0;
        retry();
        return;
    }
    m_eTag = eTag;
    m_bytesDone = m_size;
    Q_EMIT finished(m_size);
}

void S3MultipartUploadPart::onTimeout()
{
    if (m_reply) {
        S3Upload::logWarning(QStringLiteral("s3upload_multi_timeout_reply"));
        S3Upload::discardReply(m_reply);
    }
    if (m_signRequest) {
        S3Upload::logWarning(QStringLiteral("s3upload_multi_timeout_request"));
        disconnect(m_signRequest, nullptr, this, nullptr);
        discardWebApiRequest(m_signRequest);
        m_signRequest = nullptr;
    }
    m_bytesDone = 0;
    retry();
}

void S3MultipartUploadPart::abort()
{
    m_timeout.stop();
    if (m_reply) {
        S3Upload::logWarning(QStringLiteral("s3upload_multipart_abort_reply"));
        S3Upload::discardReply(m_reply);
    }
    if (m_signRequest) {
        S3Upload::logWarning(QStringLiteral("s3upload_multipart_abort_request"), int(m_signRequest->type()));
        disconnect(m_signRequest, nullptr, this, nullptr);
        discardWebApiRequest(m_signRequest);
        m_signRequest = nullptr;
    }
}
