#pragma once

#include "recording/InputEventFilter.h"
#include "recording/ScreenRecorder.h"

#include <QMutex>

#include <memory>

class X11EventTap;

// The screen recorder of an X11 session: monitors are read through RandR and
// MIT-SHM, and every key press or click anywhere in the session requests a
// capture.
//
// The input tap is a child of the recorder and moves with it to the capture
// thread, where its connection is read: an input reaches the capture without
// waiting for the main thread, which may be busy drawing the window. The tap
// is installed as soon as the permission checks report input observation
// possible, and stays until the capture thread ends; whether events lead to
// captures is decided per event by listenToEvents(). Each tap event updates
// the release mask (the tap's thread only) and, while listening, invokes
// captureScreens(timeMs) queued with the time the tap read the event. While
// capturing on screen changes the recorder does not listen: the monitors'
// frames (X11FrameSampler) and own-window input request the captures.
//
// Threads: constructed in the main thread before the move to the capture
// thread; the slots run in the capture thread.
class ScreenRecorderX11 : public ScreenRecorder
{
    Q_OBJECT
public:
    explicit ScreenRecorderX11(DisplayCaptureFactory displays, QObject* parent = nullptr);
    ~ScreenRecorderX11() override;

    // The tap, for tests: it lives in the recorder's thread.
    X11EventTap* tap() const { return m_tap; }

public Q_SLOTS:
    void init() override;
    void deinit() override;

private Q_SLOTS:
    void onTrustedChanged(bool trusted);

private:
    // What the tap's handler shares with the recorder.
    // The lock keeps deinit() from deleting the recorder while the handler
    // posts a capture request to it.
    struct TapLink
    {
        QMutex mutex;
        ScreenRecorderX11* recorder = nullptr; // guarded by mutex
        InputEventFilter filter;            // the tap's thread only
    };
    static void onInputEvent(TapLink& link, int type, qint64 timeMs);
    void installTap();

    X11EventTap* m_tap; // a child: lives in the recorder's thread
    std::shared_ptr<TapLink> m_link;
};
