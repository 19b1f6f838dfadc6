#pragma once

#include <QObject>
#include <QString>

// What the application shell and the presentation list need to know about the
// recording controller: whether a recording runs, how to stop it, its elapsed
// time and the presentation it fills. The controller derives from this class
// (it is its QObject base), so the shell and the list models stay below the
// recording library; they reach the running controller through instance().
//
// Threads: main thread only, like the controller itself.
class RecordingState : public QObject
{
    Q_OBJECT
    // Declared here because their change signals are: the scenes read them
    // on the controller.
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
    Q_PROPERTY(QString timeElapsedString READ timeElapsedString NOTIFY timeElapsedStringChanged)
public:
    explicit RecordingState(QObject* parent = nullptr);
    ~RecordingState() override;

    // The most recently constructed controller, null when none exists.
    static RecordingState* instance();

    // A recording (or a stream) is running.
    virtual bool isActive() const = 0;
    // Asks the running recording to stop; stopped() follows once its slides
    // and audio are saved, which may be on a later event-loop turn.
    virtual void stop() = 0;
    // The presentation being recorded, null when none. It is handed over as
    // a QObject because this class sits below the presentation library; it
    // carries the signal slideCountChanged(int).
    virtual QObject* presentationObject() const = 0;
    // "hh:mm:ss.zzz" since the recording started.
    virtual QString timeElapsedString() const { return QStringLiteral("00:00:00.000"); }

Q_SIGNALS:
    void activeChanged(bool active);
    void stopped();
    void timeElapsedStringChanged(const QString& text);

private:
    static RecordingState* s_instance;
};
