#pragma once

#include <QJsonObject>
#include <QObject>

class Presentation;

// What the recording controller needs of the web service for a live stream:
// the service creates the streamed presentation first and is told when the
// stream is over. The service client provides it.
//
// Threads: main thread.
class StreamingService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Answers with presentationForStreamingCreated().
    virtual void createPresentationForStreaming(const QString& video, bool resumeStream) = 0;
    // Answers with streamingFinished(), whatever the outcome.
    virtual void finishStreaming(Presentation* presentation) = 0;

Q_SIGNALS:
    // error 0 means the request went through; `reply` is its JSON reply.
    void presentationForStreamingCreated(int error, const QJsonObject& reply);
    void streamingFinished();
};
