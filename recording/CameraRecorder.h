#pragma once

#include "recording/CameraCapture.h"
#include "recording/CaptureTarget.h"

#include <QCamera>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>

class CameraFrameGrabber;
class Presentation;
class SaveCameraFrameRunnable;

// A camera as the slide source: every frame the grabber passes on (at most
// one per 500 ms) is saved as a slide of screen 0 on the save pool.
//
// A camera that goes silent for 500 ms is reopened: it is unloaded, opened
// again from its id and, while it is not available, retried every second.
// The watchdog runs from the start, so a camera that never delivers (one
// that is missing) goes the same way. stopCapture() during a reopen finishes
// once the reopen step has run; with save tasks in flight it reports
// pendingFramesSaved(saved, total) and stops when the last one is done;
// without any it reports (0, 0) before stopped().
//
// For the recording controller (through CameraCapture, which declares
// pendingFramesSaved and stopped): startCapture(selectedCamera, presentation)
// when the camera is the slide source, stopCapture() to finish, then wait
// for stopped(); pendingFramesSaved feeds the save progress.
//
// Threads: main thread only (no parent; the controller owns it).
class CameraRecorder : public CameraCapture
{
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
public:
    static constexpr int retryIntervalMs = 1000;

    explicit CameraRecorder(QObject* parent = nullptr);
    ~CameraRecorder() override;

    // A camera is open, or stopping, or being reopened.
    bool isActive() const override;
    bool isRestarting() const { return m_restarting; }
    bool isStopping() const { return m_stopping; }
    int framesInFlight() const { return m_inFlight.size(); }
    // The surface of the open capture, for tests that present frames.
    CameraFrameGrabber* grabber() const { return m_grabber; }

    // False while a capture is open, stopping or restarting.
    bool startCapture(const QString& camera, Presentation* presentation) override;
    void stopCapture() override;

Q_SIGNALS:
    void activeChanged(bool active);

private Q_SLOTS:
    void restart();
    void restart_();
    void onFrameAvailable(QImage previous, QImage current);
    void onFrameSaved(SaveCameraFrameRunnable* task);
    void onCameraTimeout();
    void onCameraStateChanged(QCamera::State state);
    void onCameraStatusChanged(QCamera::Status status);

private:
    QCamera* openCamera();
    void finishStop();

    bool m_stopping = false;
    bool m_restarting = false;
    QString m_cameraId;
    QCamera* m_camera = nullptr;
    CameraFrameGrabber* m_grabber = nullptr;
    QPointer<Presentation> m_presentation;
    // What the save tasks get of the presentation, taken when the capture
    // starts.
    CaptureTarget m_target;
    QList<SaveCameraFrameRunnable*> m_inFlight;
    int m_frameCounter = 0; // the next frame's slide number
    qint64 m_clockStartMs = 0; // the recording's start on MonotonicClock
    int m_pendingTotal = 0;
};
