#pragma once

#include "presentation/Presentation.h"
#include "recording/DisplayCapture.h"
#include "recording/wayland/PipeWireScreens.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <atomic>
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
    void start(int monitors);
    void stop();
    bool isRunning() const { return m_running; }

    // Where frames go as they come (on PipeWire's thread); none: nowhere.
    // After it returns, the handler given before is not called any more.
    // Any thread.
    void setFrameHandler(PipeWireScreens::FrameHandler frames);
    // Every stream of the running cast has delivered a frame. Any thread.
    bool isReady() const { return m_ready; }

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
    // isReady() became true; emitted on PipeWire's thread or the main one.
    void ready();
    // Something the person should know about sharing, after started().
    void notice(const QString& text);

private:
    void readPortalVersion();
    void startSession();
    void onSessionStarted();
    void onSessionFailed(const QString& message, bool cancelled);
    void finishStarting();
    void onStreamEnded(int monitor, const QString& reason);
    std::shared_ptr<PipeWireScreens> currentScreens() const;
    void onFrame(int monitor, const QImage& frame, qint64 frameMs);
    void announceIfReady();

    static WaylandScreenCast* s_instance;

    bool m_running = false;
    // The portal's version, read when a cast starts; 0 while unknown.
    uint m_portalVersion = 0;
    int m_wanted = 0;
    int m_shared = 0;
    int m_ended = 0;
    QList<ScreenCastSession*> m_sessions;

    // Held while a frame is handed on, so that a handler taken back is
    // never called again.
    QMutex m_framesMutex;
    PipeWireScreens::FrameHandler m_frames; // guarded by m_framesMutex
    std::atomic<bool> m_ready {false};

    // Guards the screens the take tasks read and the start's outcome they
    // wait for. Never held while PipeWire's loop lock is taken: PipeWire's
    // thread takes it with that lock held.
    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    std::shared_ptr<PipeWireScreens> m_screens;
    bool m_starting = false;
    // The sizes of the last cast, for presentations made after it ended.
    QVector<QSize> m_lastSizes;
};
