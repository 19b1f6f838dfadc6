#pragma once

#include <QObject>

class Presentation;

// What the recording controller needs of the microphone recorder: level
// metering before and during a recording, the recording into the
// presentation's audio file, and the copy of that file into the folder when
// the recording stops. The microphone recorder implements it.
//
// Threads: main thread.
class AudioCapture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double audioLevel READ audioLevel NOTIFY audioLevelChanged)
public:
    using QObject::QObject;

    // A null presentation means level metering only, no file. False when
    // not idle (stop first and wait for stopped()) or without a microphone.
    virtual bool start(Presentation* presentation) = 0;
    virtual void stop() = 0;
    // Recording into a presentation, or still copying its audio into the
    // folder; metering alone is not active.
    virtual bool isActive() const = 0;
    virtual qreal audioLevel() const = 0;

Q_SIGNALS:
    void audioLevelChanged(qreal level);
    // Idle again: after stop(), once the file is complete in the folder.
    // Stopping metering emits it at once, inside stop().
    void stopped();
    // Copying the audio into the presentation folder.
    void progressChanged(qint64 done, qint64 total);
};
