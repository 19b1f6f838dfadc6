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
public:
    using QObject::QObject;

    // A null presentation means level metering only, no file.
    virtual void start(Presentation* presentation) = 0;
    virtual void stop() = 0;
    // Still recording or still copying the audio into the folder.
    virtual bool isActive() const = 0;
    virtual qreal audioLevel() const = 0;

Q_SIGNALS:
    void audioLevelChanged(qreal level);
    void stopped();
    // Copying the audio into the presentation folder.
    void progressChanged(qint64 done, qint64 total);
};
