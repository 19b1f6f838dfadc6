// The endpoint operations of WebApi: which method, path, credentials and
// body each request of the service interface carries.

#include "webapi/WebApi.h"

#include "common/LogCategories.h"
#include "presentation/Presentation.h"
#include "webapi/ServiceHosts.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <QUuid>

namespace {

// Hash arguments go into the JSON byte for byte up to the first zero byte.
QString hashText(const QByteArray& bytes) { return QString::fromLatin1(bytes.constData()); }

// The lowercase hex SHA-256 of zero bytes, sent as payload_hash by the signing requests that pass
// no payload hash argument (initiate and abort).
QString emptyPayloadHash()
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256).toHex());
}

// Compact JSON, without whitespace or newlines.
QByteArray compact(const QJsonObject& body) { return QJsonDocument(body).toJson(QJsonDocument::Compact); }

} // namespace

// Every POST built here gets the common headers and goes through createWebApiRequest(), so it is
// parented to WebApi and runs its handlers there; it is not deleted here.
WebApiRequest* WebApi::post(WebApiRequest::Type type, const QUrl& url, const QJsonObject& body)
{
    QNetworkRequest request(url);
    setRequestHeaders(request);
    return createWebApiRequest(type, m_network.post(request, compact(body)));
}

WebApiRequest* WebApi::postSigning(WebApiRequest::Type type, const char* endpoint, const QJsonObject& body)
{
    // Every signing request carries the credentials on an https address; for example "upload_part"
    // gives "/api/v1/s3_sign_v4/upload_part".
    return post(type, authorizedUrl(QStringLiteral("/api/v1/s3_sign_v4/") + QLatin1String(endpoint)), body);
}

void WebApi::checkUpdate()
{
    // No credentials: this one may take the plain-http fallback.
    QNetworkRequest request(urlForPath(QStringLiteral("/api/v1/app_updates")));
    setRequestHeaders(request);
    // The returned request is dropped: the result arrives only through onCheckUpdateFinished(),
    // which deletes the request and may emit updateAvailable.
    createWebApiRequest(WebApiRequest::CheckUpdate, m_network.get(request));
}

WebApiRequest* WebApi::login(const QString& username, const QString& password)
{
    // Only the username is logged; the password goes only into the body.
    qCDebug(logWebApi) << "WebApi::login:" << username;
    // The password never leaves by plain http, whatever happened before.
    return post(WebApiRequest::Login, secureUrlForPath(QStringLiteral("/api/v1/login")),
                {{QStringLiteral("user_email"), username}, {QStringLiteral("user_password"), password}});
}

WebApiRequest* WebApi::slido(const QString& email)
{
    // The Slido host comes from ServiceHosts and always uses https.
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setAuthority(ServiceHosts::slidoHost());
    url.setPath(QStringLiteral("/api/v0/account-details/"));
    url.setQuery(QStringLiteral("mail=") + QString::fromLatin1(QUrl::toPercentEncoding(email)));
    QNetworkRequest request(url);
    setRequestHeaders(request);
    // No parent and no handler: the caller owns the request.
    auto* webApiRequest = new WebApiRequest(WebApiRequest::Slido, m_network.get(request));
    applyInactivityOverride(webApiRequest);
    webApiRequest->start();
    return webApiRequest;
}

WebApiRequest* WebApi::slidoNotification(Presentation* presentation, const QString& data)
{
    // The address comes from the presentation's dynamic property "slidoUploadEndpoint"; without
    // that property the URL is empty.
    const QUrl url(presentation->property("slidoUploadEndpoint").toString());
    qCDebug(logWebApi) << "WebApi::slidoNotification:" << url << data;
    QNetworkRequest request(url);
    setRequestHeaders(request);
    // The data goes as raw local 8-bit bytes under the JSON content type. As with slido(), the
    // caller owns the request and no WebApi handler runs.
    auto* webApiRequest =
        new WebApiRequest(WebApiRequest::SlidoNotification, m_network.post(request, data.toLocal8Bit()));
    applyInactivityOverride(webApiRequest);
    webApiRequest->start();
    return webApiRequest;
}

// An empty video sends streaming_enabled "false" and no streaming_video.
WebApiRequest* WebApi::createPresentation(Presentation* presentation) { return createPresentation(presentation, {}); }

WebApiRequest* WebApi::createPresentation(const QString& presentationId, const QString& title, const QDateTime& recordedAt,
                                          const QString& creationKey)
{
    QJsonObject body;
    // presentation_id and creation_key are left out when empty, rather than sent as empty strings.
    if (!presentationId.isEmpty())
        body.insert(QStringLiteral("presentation_id"), presentationId);
    if (!creationKey.isEmpty())
        body.insert(QStringLiteral("creation_key"), creationKey);
    body.insert(QStringLiteral("title"), title);
    // An invalid recordedAt gives an empty string here.
    body.insert(QStringLiteral("recorded_at"), recordedAt.toString(Qt::ISODate));
    // The flag is sent as the string "false", not as a JSON boolean.
    body.insert(QStringLiteral("streaming_enabled"), QStringLiteral("false"));
    return post(WebApiRequest::CreatePresentation, authorizedUrl(QStringLiteral("/api/v1/presentations")), body);
}

WebApiRequest* WebApi::createPresentation(Presentation* presentation, const QString& video)
{
    QJsonObject body;
    if (!presentation->id().isEmpty())
        body.insert(QStringLiteral("presentation_id"), presentation->id());
    body.insert(QStringLiteral("title"), presentation->title());
    body.insert(QStringLiteral("recorded_at"), presentation->recordingStart().toString(Qt::ISODate));
    if (!presentation->record().creationKey.isEmpty())
        body.insert(QStringLiteral("creation_key"), presentation->record().creationKey);
    // Any non-empty video turns streaming on and is sent alongside as streaming_video.
    body.insert(QStringLiteral("streaming_enabled"), video.isEmpty() ? QStringLiteral("false") : QStringLiteral("true"));
    if (!video.isEmpty())
        body.insert(QStringLiteral("streaming_video"), video);
    return post(WebApiRequest::CreatePresentation, authorizedUrl(QStringLiteral("/api/v1/presentations")), body);
}

WebApiRequest* WebApi::createPresentationForStreaming(const QString& video, bool resumeStream)
{
    const QDateTime now = QDateTime::currentDateTime();
    // The title is "Stream " followed by the local time in "yyyy-MM-dd hh:mm:ss" form, while
    // recorded_at holds the same moment in ISO form and resume_stream goes as a JSON boolean.
    const QJsonObject body{
        {QStringLiteral("title"), QStringLiteral("Stream %1").arg(now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))},
        {QStringLiteral("recorded_at"), now.toString(Qt::ISODate)},
        {QStringLiteral("streaming_enabled"), QStringLiteral("true")},
        {QStringLiteral("streaming_video"), video},
        {QStringLiteral("resume_stream"), resumeStream},
        // One key for this request: the network stack may send it again when
        // the connection closes before the answer.
        {QStringLiteral("creation_key"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
    };
    return post(WebApiRequest::CreatePresentation, authorizedUrl(QStringLiteral("/api/v1/presentations")), body);
}

WebApiRequest* WebApi::newStreamSlide(Presentation* presentation, qint64 timestamp, const QString& slideName)
{
    return newStreamSlide(presentation->id(), presentation->screen(), timestamp, slideName);
}

WebApiRequest* WebApi::newStreamSlide(const QString& presentationId, int screen, qint64 timestamp,
                                      const QString& slideName)
{
    // The screen is clamped at zero, so -1 is sent as 0.
    const QJsonObject body{
        {QStringLiteral("presentation_id"), presentationId},
        {QStringLiteral("slide_timestamp"), timestamp},
        {QStringLiteral("slide_name"), slideName},
        {QStringLiteral("selected_screen"), qMax(0, screen)},
    };
    return post(WebApiRequest::NewStreamSlide, authorizedUrl(QStringLiteral("/api/v1/presentation_stream_slides")),
                body);
}

WebApiRequest* WebApi::sendLog(const QJsonDocument& log)
{
    // Carries no credentials, so it follows the http fallback like the update check.
    QNetworkRequest request(urlForPath(QStringLiteral("/api/v1/log")));
    setRequestHeaders(request);
    WebApiRequest* webApiRequest =
        createWebApiRequest(WebApiRequest::SendLog, m_network.post(request, log.toJson(QJsonDocument::Compact)));
    // Connected after createWebApiRequest()'s handlers, so those run first and the deletion comes
    // afterwards. The returned pointer is valid only until the request finishes.
    connect(webApiRequest, &WebApiRequest::finished, webApiRequest, &QObject::deleteLater);
    return webApiRequest;
}

WebApiRequest* WebApi::cancelUpload(Presentation* presentation) { return cancelUpload(presentation->id()); }

WebApiRequest* WebApi::cancelUpload(const QString& presentationId)
{
    // The id is inserted as it stands; an empty id addresses "/api/v1/presentations/". The DELETE
    // deletes itself when finished.
    QNetworkRequest request(authorizedUrl(QStringLiteral("/api/v1/presentations/%1").arg(presentationId)));
    setRequestHeaders(request);
    WebApiRequest* webApiRequest = createWebApiRequest(WebApiRequest::CancelUpload, m_network.deleteResource(request));
    connect(webApiRequest, &WebApiRequest::finished, webApiRequest, &QObject::deleteLater);
    return webApiRequest;
}

WebApiRequest* WebApi::finishStreaming(Presentation* presentation)
{
    QNetworkRequest request(
        authorizedUrl(QStringLiteral("/api/v1/presentation_streams/%1/finish").arg(presentation->id())));
    setRequestHeaders(request);
    WebApiRequest* webApiRequest =
        createWebApiRequest(WebApiRequest::FinishStreaming, m_network.post(request, QByteArray()));
    connect(webApiRequest, &WebApiRequest::finished, webApiRequest, &QObject::deleteLater);
    return webApiRequest;
}

WebApiRequest* WebApi::s3SignSimpleUpload(const QString& presentationId, const QString& fileName,
                                          const QString& mimeType, qint64 contentLength, const QByteArray& contentMd5,
                                          const QByteArray& payloadHash)
{
    // content_md5 goes as given, while payload_hash is lowercased, so "AB12..." is sent as
    // "ab12...". Both stop at their first zero byte.
    return postSigning(WebApiRequest::S3SignSimpleUpload, "simple_upload",
                       {{QStringLiteral("presentation_id"), presentationId},
                        {QStringLiteral("file_name"), fileName},
                        {QStringLiteral("content_type"), mimeType},
                        {QStringLiteral("content_length"), contentLength},
                        {QStringLiteral("content_md5"), hashText(contentMd5)},
                        {QStringLiteral("payload_hash"), hashText(payloadHash).toLower()},
                        {QStringLiteral("add_x_amz_meta_vc_sha256"), true}});
}

WebApiRequest* WebApi::s3SignInitiaiteUpload(const QString& presentationId, const QString& fileName,
                                             const QString& mimeType, const QByteArray& completeSha256)
{
    // Signed with the empty-payload hash, while the whole file's SHA-256 goes as the
    // x_amz_meta_vc_sha256 metadata value.
    return postSigning(WebApiRequest::S3SignInitiateUpload, "initiate_upload",
                       {{QStringLiteral("presentation_id"), presentationId},
                        {QStringLiteral("file_name"), fileName},
                        {QStringLiteral("content_type"), mimeType},
                        {QStringLiteral("payload_hash"), emptyPayloadHash()},
                        {QStringLiteral("x_amz_meta_vc_sha256"), hashText(completeSha256)},
                        {QStringLiteral("add_x_amz_meta_vc_sha256"), true}});
}

WebApiRequest* WebApi::s3SignUploadPart(const QString& presentationId, const QString& fileName, int partNumber,
                                        const QString& uploadId, qint64 contentLength, const QByteArray& contentMd5,
                                        const QByteArray& payloadHash)
{
    // Unlike the simple and initiate requests, this one sends no add_x_amz_meta_vc_sha256 flag;
    // the part number and upload id identify the part.
    return postSigning(WebApiRequest::S3SignUploadPart, "upload_part",
                       {{QStringLiteral("presentation_id"), presentationId},
                        {QStringLiteral("file_name"), fileName},
                        {QStringLiteral("part_number"), partNumber},
                        {QStringLiteral("upload_id"), uploadId},
                        {QStringLiteral("content_length"), contentLength},
                        {QStringLiteral("content_md5"), hashText(contentMd5)},
                        {QStringLiteral("payload_hash"), hashText(payloadHash).toLower()}});
}

WebApiRequest* WebApi::s3SignCompleteUpload(const QString& presentationId, const QString& fileName,
                                            const QString& uploadId, qint64 contentLength,
                                            const QByteArray& payloadHash)
{
    // The payload hash is lowercased like the part hashes; contentLength is the size of the
    // completion body.
    return postSigning(WebApiRequest::S3SignCompleteUpload, "complete_upload",
                       {{QStringLiteral("presentation_id"), presentationId},
                        {QStringLiteral("file_name"), fileName},
                        {QStringLiteral("upload_id"), uploadId},
                        {QStringLiteral("content_length"), contentLength},
                        // A header that is sent should be signed: a service that
                        // knows this field signs it, one that does not ignores it.
                        {QStringLiteral("content_type"), QString::fromLatin1(completionContentType())},
                        {QStringLiteral("payload_hash"), hashText(payloadHash).toLower()}});
}

WebApiRequest* WebApi::s3SignAbortUpload(const QString& presentationId, const QString& fileName,
                                         const QString& uploadId)
{
    // Like initiation, the abort is signed with the empty-payload hash.
    return postSigning(WebApiRequest::S3SignAbortUpload, "abort_upload",
                       {{QStringLiteral("presentation_id"), presentationId},
                        {QStringLiteral("file_name"), fileName},
                        {QStringLiteral("upload_id"), uploadId},
                        {QStringLiteral("payload_hash"), emptyPayloadHash()}});
}
