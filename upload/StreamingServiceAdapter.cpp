/*
 * Forwards the two stream calls to WebApi and turns each request's finished() into one of the
 * adapter's own signals, so the recording side never handles a WebApiRequest.
 */
#include "upload/StreamingServiceAdapter.h"

#include "webapi/WebApi.h"

StreamingServiceAdapter::StreamingServiceAdapter(WebApi* webApi, QObject* parent)
    : StreamingService(parent)
    , m_webApi(webApi)
{
}

void StreamingServiceAdapter::createPresentationForStreaming(const QString& video, bool resumeStream)
{
    WebApiRequest* request = m_webApi->createPresentationForStreaming(video, resumeStream);
    connect(request, &WebApiRequest::finished, this, [this](WebApiRequest* finished) {
        // deleteLater only posts the deletion, so the error and the JSON reply are still readable
        // in the emit below.
        finished->deleteLater();
        Q_EMIT presentationForStreamingCreated(int(finished->error()), finished->jsonReply());
    });
}

void StreamingServiceAdapter::finishStreaming(Presentation* presentation)
{
    // WebApi disposes of this request itself.
    WebApiRequest* request = m_webApi->finishStreaming(presentation);
    connect(request, &WebApiRequest::finished, this, [this](WebApiRequest*) { Q_EMIT streamingFinished(); });
}
