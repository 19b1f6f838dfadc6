/*
 * Adapts the running screen cast to the frame-source interface: the cast's ready and failure
 * signals are forwarded, and start() and stop() only set or clear its frame handler, leaving the
 * cast itself running.
 */
#include "recording/wayland/WaylandFrameSource.h"

#include "recording/wayland/WaylandScreenCast.h"

WaylandFrameSource::WaylandFrameSource(WaylandScreenCast* cast) : m_cast(cast)
{
    if (!cast)
        return;
    connect(cast, &WaylandScreenCast::ready, this, &ScreenFrameSource::ready);
    connect(cast, &WaylandScreenCast::failed, this, &ScreenFrameSource::failed);
    // When the last shared monitor's stream ends, this source reports it as a failure.
    connect(cast, &WaylandScreenCast::lastStreamEnded, this, &ScreenFrameSource::failed);
}

WaylandFrameSource::~WaylandFrameSource() { stop(); }

bool WaylandFrameSource::start(FrameHandler handler)
{
    if (!m_cast) {
        Q_EMIT failed(tr("The screens cannot be shared on this desktop."));
        return false;
    }
    m_cast->setFrameHandler(std::move(handler));
    return true;
}

void WaylandFrameSource::stop()
{
    // The cast swaps handlers under the lock it holds while calling one, so the old handler is not
    // called after this returns.
    if (m_cast)
        m_cast->setFrameHandler(nullptr);
}

bool WaylandFrameSource::isReady() const { return m_cast && m_cast->isReady(); }
