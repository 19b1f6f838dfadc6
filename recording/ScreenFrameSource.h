#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// What a platform implements to deliver the monitors' pictures while a
// recording captures on screen changes: an X11 sampler that reads the
// monitors at a steady rate, a PipeWire stream of a screen-cast session that
// delivers a frame whenever the picture changes.
//
// Frames are QImage::Format_RGB32 or ARGB32 (BGRX/BGRA in memory), of any
// size; monitors are numbered 0..n-1 in the order the platform lists them
// (the order of the slide pictures), and may differ in size. A frame's time
// is on MonotonicClock, when it was read. A frame passed to the handler may
// point into the source's own memory: the handler reads it during the call
// and keeps no reference (or a copy).
//
// Threads: created, started and stopped in one thread (the capture thread).
// The handler runs on a thread of the source's choosing, never the GUI
// thread, possibly on several threads for different monitors; after stop()
// returns it is not called any more. failed() may be emitted from any thread:
// connect to it queued.
class ScreenFrameSource : public QObject
{
    Q_OBJECT
public:
    using FrameHandler = std::function<void(int monitor, const QImage& frame, qint64 frameMs)>;

    using QObject::QObject;
    ~ScreenFrameSource() override = default;

    // Begins delivering frames. False when none can come; failed() has then
    // told why.
    virtual bool start(FrameHandler handler) = 0;
    virtual void stop() = 0;
    // Whether a take reads what the monitors show already. A source whose
    // pictures come only once its streams run (a screen-cast session that
    // may wait for the person's answer) says ready() when they do.
    virtual bool isReady() const { return true; }

Q_SIGNALS:
    // Every monitor has delivered a picture. May be emitted from any thread:
    // connect to it queued.
    void ready();
    // No more frames will come (the X server went away, the screen-cast
    // session was ended). The message is for the user.
    void failed(const QString& message);
};

using ScreenFrameSourceFactory = std::function<std::unique_ptr<ScreenFrameSource>()>;
