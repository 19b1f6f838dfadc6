#include "recording/x11/ScreenRecorderX11.h"

#include "common/AccessibilityHelper.h"
#include "recording/x11/X11EventTap.h"

ScreenRecorderX11::ScreenRecorderX11(DisplayCaptureFactory displays, QObject* parent)
    : ScreenRecorder(std::move(displays), parent), m_tap(new X11EventTap(this)), m_link(std::make_shared<TapLink>())
{
    m_link->recorder = this;
    std::shared_ptr<TapLink> link = m_link;
    connect(m_tap, &X11EventTap::inputEvent, m_tap, [link](int type, qint64 timeMs) {
        onInputEvent(*link, type, timeMs);
    });
    // The tap reports drags only while the recorder listens.
    connect(this, &ScreenRecorder::activeChanged, m_tap, [tap = m_tap, link] {
        QMutexLocker lock(&link->mutex);
        const bool listening = link->recorder && link->recorder->listenToEvents();
        lock.unlock();
        tap->setListening(listening);
    });
    if (AccessibilityHelper* helper = AccessibilityHelper::instance())
        connect(helper, &AccessibilityHelper::trustedChanged, this, &ScreenRecorderX11::onTrustedChanged,
                Qt::QueuedConnection);
}

ScreenRecorderX11::~ScreenRecorderX11()
{
    {
        QMutexLocker lock(&m_link->mutex);
        m_link->recorder = nullptr;
    }
    // The tap, a child, goes with the recorder.
}

void ScreenRecorderX11::onInputEvent(TapLink& link, int type, qint64 timeMs)
{
    if (!link.filter.accept(type))
        return;
    QMutexLocker lock(&link.mutex);
    if (link.recorder && link.recorder->listenToEvents())
        QMetaObject::invokeMethod(link.recorder, [recorder = link.recorder, timeMs] { recorder->captureScreens(timeMs); },
                                  Qt::QueuedConnection);
}

void ScreenRecorderX11::init()
{
    ScreenRecorder::init();
    std::shared_ptr<TapLink> link = m_link;
    QMetaObject::invokeMethod(m_tap, [link] { link->filter.reset(); }, Qt::QueuedConnection);
    AccessibilityHelper* helper = AccessibilityHelper::instance();
    // Without permission checks there is nobody to wait for.
    if (!helper || helper->isTrusted())
        installTap();
}

void ScreenRecorderX11::onTrustedChanged(bool)
{
    installTap();
}

void ScreenRecorderX11::installTap()
{
    // install() does nothing when the tap is already installed.
    QMetaObject::invokeMethod(m_tap, [tap = m_tap] { tap->install(); }, Qt::QueuedConnection);
}

void ScreenRecorderX11::deinit()
{
    {
        QMutexLocker lock(&m_link->mutex);
        m_link->recorder = nullptr;
    }
    // The tap shares this thread: it is closed now, and deleted with the
    // recorder.
    m_tap->uninstall();
    m_tap = nullptr;
    ScreenRecorder::deinit();
}
