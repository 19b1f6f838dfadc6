#pragma once

// Stands in for the recording controller, which lives in the recording
// library and needs the capture thread, the input trigger and a microphone.
// It reports what the list, the quit handler and the tray icon read from a
// controller; stop() finishes on a later event-loop turn, as a real stop
// does once the pending slides and the audio are saved.

#include "common/RecordingState.h"

#include <QPointer>
#include <QTimer>

class FakeRecorder : public RecordingState
{
    Q_OBJECT
public:
    using RecordingState::RecordingState;

    bool isActive() const override { return m_active; }
    QObject* presentationObject() const override { return m_presentation; }

    void start(QObject* presentation)
    {
        m_presentation = presentation;
        setActive(true);
    }

    void stop() override
    {
        ++stopCalls;
        QTimer::singleShot(stopDelayMs, this, [this] {
            setActive(false);
            Q_EMIT stopped();
        });
    }

    void setActive(bool active)
    {
        if (active == m_active)
            return;
        m_active = active;
        Q_EMIT activeChanged(active);
    }

    int stopCalls = 0;
    int stopDelayMs = 300;

private:
    bool m_active = false;
    QPointer<QObject> m_presentation;
};
