#pragma once

#include "recording/StreamingService.h"

class WebApi;
class WebApiRequest;

// The recording controller's view of the web service for a live stream,
// carried out by WebApi: the stream's presentation is created by
// createPresentationForStreaming and ended by finishStreaming.
//
// Threads: main thread, like WebApi.
class StreamingServiceAdapter : public StreamingService
{
    Q_OBJECT
public:
    explicit StreamingServiceAdapter(WebApi* webApi, QObject* parent = nullptr);

    void createPresentationForStreaming(const QString& video, bool resumeStream) override;
    void finishStreaming(Presentation* presentation) override;

private:
    WebApi* m_webApi;
};
