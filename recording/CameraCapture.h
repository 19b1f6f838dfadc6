#pragma once

#include <QObject>

class Presentation;

// What the recording controller needs of the camera recorder when a camera
// is the slide source. The camera recorder implements it.
//
// Threads: main thread.
class CameraCapture : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // False while a capture is open, stopping or being reopened.
    virtual bool startCapture(const QString& cameraId, Presentation* presentation) = 0;
    virtual void stopCapture() = 0;
    // Capturing, or frames still being saved.
    virtual bool isActive() const = 0;

Q_SIGNALS:
    void pendingFramesSaved(int saved, int total);
    void stopped();
};
