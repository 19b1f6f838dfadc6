#include "S3SimpleUpload.h"

#include "Log.h"
#include "LogCategories.h"
#include "ServiceHosts.h"
#include "WebApiCall.h"

#include <QIODevice>
#include <QNetworkAccessManager>

S3SimpleUpload::S3SimpleUpload(QNetworkAccessManager* manager, const QByteArray& sha256, const QString& presentationId,
                               const QString& fileName, QIODevice* device, int maximumTries)
    : S3Upload(manager, presentationId, fileName, device)
    , m_maximumTries(maximumTries)
    , m_sha256(sha256)
{
}

S3SimpleUpload::~S3SimpleUpload() { abort(); }

void S3SimpleUpload::start()
{
    if (m_sha256.isEmpty())
        sign();
    else
        head();
}

void S3SimpleUpload::head()
{
    qCDebug(logUpload) << "S3SimpleUpload::head" << m_fileName;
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
        if (classify(reply) == Failure::Refused) {
            refuse(reply);
            return;
        }
        Q_EMIT warning(networkWarning("S3SimpleUpload", error));
        retry(&S3SimpleUpload::head);
        return;
    }
    m_tries = 0;
    m_backoff.reset();
    Q_EMIT warning(QString());
    if (reply->rawHeader("x-amz-meta-vc-sha256") == m_sha256) {
        qCDebug(logUpload) << "S3SimpleUpload::onHeadFinished: already uploaded" << m_fileName;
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
    qCDebug(logUpload) << "S3SimpleUpload::sign" << m_fileName;
    if (m_sha256.isEmpty())
        m_sha256 = sha256Hex(device());
    if (m_md5.isEmpty())
        m_md5 = md5Base64(device());
    const QString id = m_presentationId, name = m_fileName, type = m_contentType;
    const qint64 size = device()->size();
    const QByteArray md5 = m_md5, sha = m_sha256;
    m_signRequest = callWebApi([&](WebApi* api) { return api->s3SignSimpleUpload(id, name, type, size, md5, sha); },
                               this, &S3SimpleUpload::onSignFinished);
    ++m_tries;
    if (!m_signRequest) {
        retry(&S3SimpleUpload::sign);
        return;
    }
    startTimeout(m_signRequest->reply());
}

void S3SimpleUpload::onSignFinished(WebApiRequest* request)
{
    if (request != m_signRequest)
        return;
    m_signRequest = nullptr;
    m_timeout.stop();
    const DisposeWhenDone dispose(request);
    switch (request->error()) {
    case WebApiRequest::NoError:
        m_tries = 0;
        Q_EMIT warning(QString());
        upload(request->jsonReply());
        return;
    case WebApiRequest::StoppedByUser:
        return;
    default:
        qCWarning(logUpload) << "S3SimpleUpload::onSignFinished:" << request;
        S3Upload::logWarning(QStringLiteral("s3upload_simple_sign"), signFailureDetails(request));
        if (classifySign(request) == Failure::Refused) {
            releaseDevice();
            Q_EMIT error(signRefusedError("S3SimpleUpload", m_fileName, request));
            return;
        }
        Q_EMIT warning(signWarning("S3SimpleUpload", request));
        retry(&S3SimpleUpload::sign);
    }
}

void S3SimpleUpload::upload(const QJsonObject& signResponse)
{
    qCDebug(logUpload) << "S3SimpleUpload::upload" << m_fileName;
    QNetworkRequest request(signedUrl(signResponse, false));
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    request.setRawHeader("Content-Length", QByteArray::number(device()->size()));
    request.setRawHeader("Content-MD5", m_md5);
    request.setRawHeader("Content-Type", m_contentType.toLocal8Bit());
    request.setRawHeader("x-amz-date", signResponse.value(QStringLiteral("date")).toString().toLocal8Bit());
    request.setRawHeader("x-amz-content-sha256", m_sha256);
    request.setRawHeader("x-amz-meta-vc-sha256", m_sha256);
    request.setRawHeader("Authorization", authorization(signResponse));
    device()->seek(0);
    m_reply = m_manager->put(request, device());
    connect(m_reply, &QNetworkReply::uploadProgress, this, &S3SimpleUpload::onProgressChanged);
    connect(m_reply, &QNetworkReply::finished, this, &S3SimpleUpload::onUploadFinished);
    startTimeout(m_reply);
    ++m_tries;
}

void S3SimpleUpload::onProgressChanged(qint64 done, qint64 total)
{
    m_bytesDone = done;
    Q_EMIT progressChanged(done, total);
}

void S3SimpleUpload::onUploadFinished()
{
    QNetworkReply* reply = takeFinishedReply(m_reply);
    if (!reply)
        return;
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(logUpload) << "S3SimpleUpload::onUploadFinished:" << reply << reply->peek(4096);
        S3Upload::logWarning(QStringLiteral("s3upload_simple_error"), replyFailureDetails(reply));
        m_bytesDone = 0;
        if (classify(reply) == Failure::Refused) {
            refuse(reply);
            return;
        }
        Q_EMIT warning(networkWarning("S3SimpleUpload", reply->error()));
        retry(&S3SimpleUpload::sign);
        return;
    }
    Q_EMIT warning(QString());
    const qint64 size = device()->size();
    releaseDevice();
    m_bytesDone = size;
    Q_EMIT progressChanged(size, size);
    Q_EMIT finished(size);
    deleteLater();
}

void S3SimpleUpload::retry(void (S3SimpleUpload::*step)())
{
    if (m_maximumTries >= 0 && m_tries >= m_maximumTries) {
        Q_EMIT error(QStringLiteral("No tries left"));
        return;
    }
    QTimer::singleShot(m_backoff.nextDelayMs(), this, step);
}

void S3SimpleUpload::refuse(QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString code = errorCode(reply->peek(64 * 1024));
    qCWarning(logUpload) << "S3SimpleUpload: the store refused" << m_fileName << status << code;
    m_timeout.stop();
    releaseDevice();
    Q_EMIT error(refusedError("S3SimpleUpload", m_fileName, status, code));
}

void S3SimpleUpload::onTimeout()
{
    if (m_reply) {
        S3Upload::logWarning(QStringLiteral("s3upload_simple_timeout_reply"));
        discardReply(m_reply);
    }
    if (m_signRequest) {
        S3Upload::logWarning(QStringLiteral("s3upload_simple_timeout_request"), int(m_signRequest->type()));
        disconnect(m_signRequest, nullptr, this, nullptr);
        discardWebApiRequest(m_signRequest);
        m_signRequest = nullptr;
    }
    m_bytesDone = 0;
    retry(&S3SimpleUpload::sign);
}

void S3SimpleUpload::abort()
{
    S3Upload::abort();
    if (m_reply) {
        S3Upload::logWarning(QStringLiteral("s3upload_simple_abort_reply"));
        discardReply(m_reply);
    }
    if (m_signRequest) {
        S3Upload::logWarning(QStringLiteral("s3upload_simple_abort_request"), int(m_signRequest->type()));
        disconnect(m_signRequest, nullptr, this, nullptr);
        discardWebApiRequest(m_signRequest);
        m_signRequest = nullptr;
    }
    releaseDevice();
}
