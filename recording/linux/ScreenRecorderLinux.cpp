#include "common/linux/ScreenCastSession.h"
#include "recording/wayland/ScreenRecorderWayland.h"
#include "recording/wayland/WaylandScreenCast.h"
#include "recording/x11/ScreenRecorderX11.h"
#include "recording/x11/X11DisplayCapture.h"
#include "recording/x11/X11FrameSampler.h"

#include <QCoreApplication>

ScreenRecorder* ScreenRecorder::create(QObject* parent)
{
    // An X server reached from a Wayland session (XWayland) shows only the
    // windows of X clients and none of their input: the session type
    // decides, not DISPLAY.
    if (ScreenCastSession::isWaylandSession()) {
        // The cast lives in the main thread, with the application; the
        // recorder moves to the capture thread.
        auto* cast = new WaylandScreenCast(QCoreApplication::instance());
        auto* recorder = new ScreenRecorderWayland(cast, parent);
        recorder->setScreenLayoutSource(&WaylandScreenCast::screenLayout);
        return recorder;
    }
    auto* recorder = new ScreenRecorderX11(X11DisplayCapture::factory(), parent);
    // Presentations recorded with it list the screens this capture
    // photographs.
    recorder->setScreenLayoutSource(&X11DisplayCapture::screenLayout);
    recorder->setFrameSourceFactory([] { return std::unique_ptr<ScreenFrameSource>(new X11FrameSampler()); });
    return recorder;
}
