#include "app/QuitHandler.h"

#include "common/RecordingState.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QQuickWindow>
#include <QTimer>

QuitHandler::QuitHandler(QObject* parent) : QObject(parent) {}

void QuitHandler::setWindow(QQuickWindow* window)
{
    m_window = window;
    if (!window)
        qDebug() << "QuitHandler::setWindow: window is 0";
}

void QuitHandler::setQuitConfirmed(bool confirmed)
{
    const bool changed = confirmed != m_quitConfirmed;
    m_quitConfirmed = confirmed;
    if (changed)
        Q_EMIT quitConfirmedChanged(confirmed);
    if (confirmed)
        sendClose();
}

void QuitHandler::addSettingsSaver(std::function<void()> save) { m_savers.push_back(std::move(save)); }

void QuitHandler::close() { sendClose(); }

void QuitHandler::quitBySignal()
{
    if (m_closing) {
        qDebug() << "QuitHandler::quitBySignal: already closing";
        return;
    }
    const bool changed = !m_quitConfirmed;
    m_quitConfirmed = true;
    if (changed)
        Q_EMIT quitConfirmedChanged(true);
    // Stops and saves a running recording, then lets the window close.
    sendClose();
    auto quit = [this] { m_quit ? m_quit() : QCoreApplication::quit(); };
    if (m_closing) {
        saveSettings(); // no-op when the close saved them
        quit();
        return;
    }
    // No window took the close (none yet, or it is gone): quit all the same,
    // after the recording, as the close would have done.
    m_closing = true;
    RecordingState* recorder = RecordingState::instance();
    if (recorder && recorder->isActive())
        stopRecordingAndWait(recorder);
    saveSettings();
    quit();
}

bool QuitHandler::stopRecordingAndWait(RecordingState* recorder)
{
    QEventLoop loop;
    connect(recorder, &RecordingState::stopped, &loop, &QEventLoop::quit);
    QTimer::singleShot(kStopWaitMs, &loop, &QEventLoop::quit);
    recorder->stop();
    if (recorder->isActive())
        loop.exec();
    return !recorder->isActive();
}

void QuitHandler::saveSettings()
{
    if (m_settingsSaved)
        return;
    m_settingsSaved = true;
    for (const auto& save : m_savers)
        save();
}

void QuitHandler::sendClose()
{
    if (!m_window)
        return;
    // Through the application's dispatch, so that this filter sees it.
    QCloseEvent event;
    QCoreApplication::sendEvent(m_window, &event);
}

bool QuitHandler::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() != QEvent::Close)
        return false;
    if (m_closing) {
        event->ignore();
        return true;
    }
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        qDebug() << "QuitHandler::eventFilter: no window";
        return false;
    }
    if (m_window && window != m_window)
        return false;

    m_closing = true;
    m_window = window;
    RecordingState* recorder = RecordingState::instance();
    if (recorder && recorder->isActive()) {
        if (!m_quitConfirmed) {
            Q_EMIT requestQuitConfirmation();
            event->ignore();
            m_closing = false;
            return true;
        }
        // The recording is saved on later event-loop turns; the window stays
        // until it is.
        if (!stopRecordingAndWait(recorder))
            qWarning() << "QuitHandler: the recording did not finish within" << kStopWaitMs << "ms; closing anyway";
    }
    saveSettings();
    return false;
}
