#pragma once

#include "DisplayCapture.h"
#include "PipeWireScreens.h"
#include "Presentation.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <memory>

class ScreenCastSession;

// The screens of a Wayland session while a recording runs: portal sessions
// until every monitor is shared, and their PipeWire streams.
//
// A desktop that shares several monitors in one session (GNOME, KDE) needs
// one; one that shares one output per session (wlroots desktops) gets one
// session per monitor, each with its own restore token, so that every
// monitor is asked for once and then never again. Monitors are numbered in
// the order the sessions shared them, which is the order their pictures are
// written.
//
// A stream that ends takes its monitor's pictures with it (a null picture
// keeps its place); when the last one ends, lastStreamEnded() tells the
// recording to stop.
//
// Threads: the object lives in the main thread, where start() and stop()
// run; displayCapture(), screenLayout() and waitForFrames() may be called
// from any thread.
class WaylandScreenCast : public QObject
{
    Q_OBJECT
public:
    explicit WaylandScreenCast(QObject* parent = nullptr);
    ~WaylandScreenCast() override;

    static WaylandScreenCast* instance();

    // Shares `monitors` monitors (at least one session is asked for).
    // Frames go to the handler as they come (PipeWire's thread).
    void start(int monitors, PipeWireScreens::FrameHandler frames);
    void stop();
    bool isRunning() const { return m_running; }

    // Pictures of the shared monitors for the take tasks.
    DisplayCaptureFactory displayCapture();
    // The shared monitors' sizes; the first is the primary one.
    static Presentation::ScreenLayout screenLayout();

    // Waits until every stream has a frame, the start failed or ended, or
    // the time ran out; true when frames are there.
    bool waitForFrames(int timeoutMs);

Q_SIGNALS:
    // Every session asked for has answered and its streams run.
    void started(int monitors);
    // Nothing can be captured: the person declined, there is no portal, or
    // PipeWire cannot be reached.
    void failed(const QString& message);
    // A monitor's stream ended while others go on.
    void monitorLost(int monitor, const QString& message);
    void lastStreamEnded(const QString& message);

private:
    void startSession();
    void onSessionStarted();
    void onSessionFailed(const QString& message, bool cancelled);
    void finishStarting();
    void onStreamEnded(int monitor, const QString& reason);
    std::shared_ptr<PipeWireScreens> currentScreens() const;

    static WaylandScreenCast* s_instance;

    bool m_running = false;
    int m_wanted = 0;
    int m_shared = 0;
    int m_ended = 0;
    QList<ScreenCastSession*> m_sessions;
    PipeWireScreens::FrameHandler m_frames;

    // Guards the screens the take tasks read and the start's outcome they
    // wait for.
    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    std::shared_ptr<PipeWireScreens> m_screens;
    bool m_starting = false;
};
