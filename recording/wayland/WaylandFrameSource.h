#pragma once

#include "recording/ScreenFrameSource.h"

#include <QPointer>

class WaylandScreenCast;

// The frames of the running screen cast, for capture on screen changes. The
// cast itself runs for the whole recording (the takes read it too); this
// source only hands its frames on while it is started.
//
// Threads: started and stopped in the capture thread; frames come on
// PipeWire's thread.
class WaylandFrameSource : public ScreenFrameSource
{
    Q_OBJECT
public:
    explicit WaylandFrameSource(WaylandScreenCast* cast);
    ~WaylandFrameSource() override;

    bool start(FrameHandler handler) override;
    void stop() override;
    bool isReady() const override;

private:
    QPointer<WaylandScreenCast> m_cast;
};
