#pragma once

#include "recording/ScreenFrameSource.h"

#include <QByteArray>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// The frame source of an X11 session: every RandR monitor is read through
// X11DisplayCapture (MIT-SHM where offered) kRatePerSecond times a second.
//
// An X server tells no client when the picture changes, so the monitors are
// sampled. Ten times a second stamps a change within 100 ms and costs about
// 1.5 ms of reading per round for two 1080p monitors on this thread, plus the
// detector's share; faster sampling would only sharpen stamps that the slide
// times (whole milliseconds, shown in seconds) do not need.
//
// The pictures point into the capture's shared memory and go back to it when
// the handler returns. A round that lasts longer than the interval delays the
// next one instead of queueing rounds. When the X server cannot be reached,
// or goes away and does not come back within a few rounds, failed() is
// emitted once and sampling ends.
//
// Threads: start() and stop() in one thread; the sampling runs on a thread
// of its own, which calls the handler.
class X11FrameSampler : public ScreenFrameSource
{
    Q_OBJECT
public:
    static constexpr int kRatePerSecond = 10;
    // Rounds in a row that may find no monitor before sampling gives up.
    static constexpr int kFailedRoundsAllowed = 20;

    // Reads the X server named by DISPLAY, or `displayName`.
    explicit X11FrameSampler(const QByteArray& displayName = QByteArray(), QObject* parent = nullptr);
    ~X11FrameSampler() override;

    bool start(FrameHandler handler) override;
    void stop() override;

private:
    struct Control
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool end = false; // guarded by mutex
    };
    void run(FrameHandler handler, Control& control);

    QByteArray m_displayName;
    std::unique_ptr<Control> m_control;
    std::thread m_thread;
};
