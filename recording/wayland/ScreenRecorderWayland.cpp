#include "recording/wayland/ScreenRecorderWayland.h"

#include "recording/wayland/WaylandFrameSource.h"
#include "recording/wayland/WaylandScreenCast.h"

#include <QCoreApplication>
#include <QGuiApplication>

ScreenRecorderWayland::ScreenRecorderWayland(WaylandScreenCast* cast, QObject* parent)
    : ScreenRecorder(cast->displayCapture(), parent), m_cast(cast)
{
    setFrameSourceFactory([cast = QPointer<WaylandScreenCast>(cast)] {
        return std::unique_ptr<ScreenFrameSource>(new WaylandFrameSource(cast));
    });
}

void ScreenRecorderWayland::recordingStarting()
{
    QMetaObject::invokeMethod(m_cast, [cast = m_cast] {
        if (!cast)
            return;
        // A native Wayland window lists the outputs; without one, a session
        // is asked for and the desktop decides how many monitors it shares.
        const int outputs = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
            ? QGuiApplication::screens().size() : 1;
        cast->start(outputs);
    }, Qt::QueuedConnection);
}

void ScreenRecorderWayland::recordingStopping()
{
    // Takes still in flight read null pictures from here on; the slides
    // taken so far are kept.
    QMetaObject::invokeMethod(m_cast, [cast = m_cast] {
        if (cast)
            cast->stop();
    }, Qt::QueuedConnection);
}
