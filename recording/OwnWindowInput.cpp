/*
 * Reports this program's own key and button presses with a clock reading, filtering application
 * events once install() has registered it.
 */
#include "recording/OwnWindowInput.h"

#include <QCoreApplication>
#include <QKeyEvent>

OwnWindowInput::OwnWindowInput(Clock clock, QObject* parent) : QObject(parent), m_clock(std::move(clock)) {}

void OwnWindowInput::install()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool OwnWindowInput::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::KeyPress || type == QEvent::MouseButtonPress) && watched && watched->isWindowType()) {
        if (type != QEvent::KeyPress || !static_cast<QKeyEvent*>(event)->isAutoRepeat())
            Q_EMIT pressed(m_clock());
    }
    // Returning false lets every event go on to its target unchanged; the filter only observes.
    return false;
}
