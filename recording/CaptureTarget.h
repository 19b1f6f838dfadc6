#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class Presentation;
class SlideIndex;

// What a streamed slide's transfer needs to know of its presentation.
struct StreamTarget
{
    QString presentationId;
    int screen = 0;
    // The presigned form the service handed out for the stream; invalid when
    // there is none and files go by signed PUT.
    QVariant presignedUrl;
    QVariantMap presignedFields;
};

// What the tasks of one capture need to know about the presentation, taken
// on the presentation's (main) thread when the capture starts, so that the
// capture thread and the pools read no main-thread state. Slides and screens
// are written to the presentation's slide index, which they share.
struct CaptureTarget
{
    std::shared_ptr<SlideIndex> slides; // null: nothing is counted
    QString directory;
    // The recording's start on the monotonic clock; -1: not known.
    qint64 clockStartMs = -1;
    bool streaming = false;
    StreamTarget stream;
    int jpegQuality = 100; // of the streamed copies
    int jpegWidth = 0;     // 0: not scaled

    // The target of a presentation (null: an empty one). On the
    // presentation's thread, or while that thread waits for the call.
    static CaptureTarget of(const Presentation* presentation);

    // Streamed picture quality 0 original, 1 high, 2 medium, 3 low.
    void setStreamingQuality(int quality);
};
