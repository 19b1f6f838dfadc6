#pragma once

#include "recording/ScreenRecorder.h"

#include <QPointer>

class WaylandScreenCast;

// The screen recorder of a Wayland session. A Wayland client sees neither
// the other windows' pictures nor the keys given to them, so the monitors
// are shared through the desktop's screen-cast portal for the length of
// each recording (WaylandScreenCast), takes read the streams' newest frames,
// and slides are found in what the monitors show (capture on screen
// changes), with keys and clicks in this program's own windows.
//
// Threads: constructed in the main thread, then moved to the capture thread
// like every screen recorder; the cast stays in the main thread and is
// reached from here by queued calls.
class ScreenRecorderWayland : public ScreenRecorder
{
    Q_OBJECT
public:
    ScreenRecorderWayland(WaylandScreenCast* cast, QObject* parent = nullptr);

    bool canObserveInput() const override { return false; }

protected:
    void recordingStarting() override;
    void recordingStopping() override;

private:
    QPointer<WaylandScreenCast> m_cast;
};
