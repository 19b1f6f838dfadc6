#include "app/WindowExposure.h"

#include <QEvent>
#include <QTimer>
#include <QWindow>

WindowExposure::WindowExposure(QWindow* window, QObject* parent) : QObject(parent), m_window(window)
{
    if (!window)
        return;
    window->installEventFilter(this);
    connect(window, &QWindow::visibilityChanged, this, &WindowExposure::update);
    update();
}

bool WindowExposure::eventFilter(QObject* object, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Expose:
    case QEvent::Show:
    case QEvent::Hide:
        // Looked at once the window has taken the event in.
        QTimer::singleShot(0, this, &WindowExposure::update);
        break;
    default:
        break;
    }
    return QObject::eventFilter(object, event);
}

void WindowExposure::update()
{
    // A window closed (or hidden) is on its way out with the program:
    // nothing should start or stop for it then.
    if (!m_window || !m_window->isVisible())
        return;
    const bool exposed = m_window->isExposed() && m_window->visibility() != QWindow::Minimized;
    if (exposed)
        m_seenExposed = true;
    if (!m_seenExposed || exposed == m_exposed)
        return;
    m_exposed = exposed;
    Q_EMIT exposedChanged(exposed);
}
