/*
 * Uploads one numbered part of a multipart upload through a SignedSend that owns signing, sending,
 * retries and timeouts, while this class supplies the two steps it calls back. sign() asks the
 * service to sign the part's PUT from its size and hashes, and send() turns the sign response into
 * a PUT whose body is a fresh window on the shared source. SignedSend's answered and refused
 * signals come back to onAnswered, which keeps the entity tag and reports finished or retries a
 * reply without one, and to onRefused, which turns a refusal into error(). prepare() may sign
 * ahead before start() sends.
 */
#include "upload/S3MultipartUploadPart.h"

#include "common/LogCategories.h"
#include "upload/PartSource.h"
#include "upload/S3MultipartUpload.h"
#include "upload/S3Upload.h"
#include "upload/SignedSend.h"
#include "upload/WebApiCall.h"

#include <QBuffer>
#include <QJsonObject>
#include <QNetworkAccessManager>

namespace {
// Wraps the in-memory bytes in a read-only buffer and hands it to PartSource::create, so a part
// built from memory goes the same source path as one read from a file.
std::shared_ptr<PartSource> sourceOf(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return PartSource::create(&buffer);
}
} // namespace

// Delegates with offset 0 and size data.size(), so the part covers the whole array; 5 MiB of data
// becomes the range [0, 5242880).
S3MultipartUploadPart::S3MultipartUploadPart(QNetworkAccessManager* manager, const QString& presentationId,
                                             const QString& fileName, const QString& uploadId, int partNumber,
                                             const QByteArray& data, const QByteArray& md5, const QByteArray& sha256,
                                             const UploadTimings& timings)
    : S3MultipartUploadPart(manager, presentationId, fileName, uploadId, partNumber, sourceOf(data), 0, data.size(),
                            md5, sha256, timings)
{
}

S3MultipartUploadPart::S3MultipartUploadPart(QNetworkAccessManager* manager, const QString& presentationId,
                                             const QString& fileName, const QString& uploadId, int partNumber,
                                             std::shared_ptr<PartSource> source, qint64 offset, qint64 size,
                                             const QByteArray& md5, const QByteArray& sha256,
                                             const UploadTimings& timings)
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
    // Starts from the event keys the multipart upload shares and replaces only the send-failure
    // key, so a failed PUT of a part is logged under its own key.
    SignedSend::Events events = S3MultipartUpload::signedEvents();
    events.sendFailed = QStringLiteral("s3upload_multipart_upload_part");
    // m_send is a child of this object and is deleted with it; m_bytesDone is passed by pointer,
    // so SignedSend and bytesDone() read the same counter.
    m_send = new SignedSend(
        "S3MultipartUploadPart", m_fileName, events, [this](SignedSend& step) { return sign(step); },
        [this](const QJsonObject& signResponse) { return send(signResponse); }, &m_bytesDone, timings, this);
    connect(m_send, &SignedSend::warning, this, &S3MultipartUploadPart::warning);
    connect(m_send, &SignedSend::progressChanged, this, &S3MultipartUploadPart::progressChanged);
    connect(m_send, &SignedSend::answered, this, &S3MultipartUploadPart::onAnswered);
    connect(m_send, &SignedSend::refused, this, &S3MultipartUploadPart::onRefused);
}

// Aborting first ends any signing or PUT in flight before the members its callbacks read are
// destroyed.
S3MultipartUploadPart::~S3MultipartUploadPart() { abort(); }

void S3MultipartUploadPart::prepare() { m_send->signAhead(); }

void S3MultipartUploadPart::start() { m_send->start(); }

void S3MultipartUploadPart::abort() { m_send->abort(); }

WebApiRequest* S3MultipartUploadPart::sign(SignedSend& step)
{
    // The members are copied into locals here, so the lambda below, which captures by reference,
    // reads only these copies.
    const QString id = m_presentationId, name = m_fileName, uploadId = m_uploadId;
    const int number = m_partNumber;
    const qint64 size = m_size;
    const QByteArray md5 = m_md5, sha = m_sha256;
    return step.ask([&](WebApi* api) { return api->s3SignUploadPart(id, name, number, uploadId, size, md5, sha); });
}

QNetworkReply* S3MultipartUploadPart::send(const QJsonObject& signResponse)
{
    // true keeps the sign response's query string in the URL, unlike the simple upload's object
    // PUT.
    QNetworkRequest request(S3Upload::signedUrl(signResponse, true));
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    request.setRawHeader("Content-Length", QByteArray::number(m_size));
    request.setRawHeader("Content-Md5", m_md5);
    request.setRawHeader("x-amz-date", signResponse.value(QStringLiteral("date")).toString().toLocal8Bit());
    request.setRawHeader("x-amz-content-sha256", m_sha256);
    request.setRawHeader("Authorization", S3Upload::authorization(signResponse));
    // A window of its own for every attempt, read from its start and gone
    // with the reply; the source's bytes are not copied.
    auto* body = new PartDevice(m_source, m_offset, m_size);
    QNetworkReply* reply = m_manager->put(request, body);
    // Parenting the window to the reply deletes it with that reply, so each attempt's body lives
    // exactly as long as its request.
    body->setParent(reply);
    // The part number and size travel on the reply as properties, so whoever holds the reply can
    // tell which part and how many bytes it carried.
    reply->setProperty("partNumber", m_partNumber);
    reply->setProperty("partSize", m_size);
    return reply;
}

void S3MultipartUploadPart::onAnswered(QNetworkReply* reply)
{
    const QString eTag = QString::fromUtf8(reply->rawHeader("ETag"));
    // The entity tag is what partETag() hands on; without one the part is signed and sent again
    // instead of finishing.
    if (eTag.isEmpty()) {
        Q_EMIT warning(tr("We have problems with uploading your files. Try again later."));
        m_send->retry();
        return;
    }
    m_eTag = eTag;
    // bytesDone() now reports the whole part, whatever count SignedSend left during the transfer.
    m_bytesDone = m_size;
    Q_EMIT finished(m_size);
}

void S3MultipartUploadPart::onRefused(const QString& text, QNetworkReply* reply)
{
    // The bytes sent no longer match the hashes taken when the part was
    // read: the file was changed on disk meanwhile.
    if (reply && !m_source->isUnchanged()) {
        Q_EMIT error(S3MultipartUpload::changedError(m_fileName));
        return;
    }
    // Any other refusal, including one that came without a reply, passes SignedSend's text on
    // unchanged.
    Q_EMIT error(text);
}
