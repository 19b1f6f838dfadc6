#pragma once

#include "CaptureTarget.h"
#include "DisplayCapture.h"
#include "PictureSet.h"

#include <QObject>
#include <QStringList>

class QTimer;

// One capture: pictures of all displays, taken again every 600 ms so that a
// slide is caught after it has finished drawing, the last good set saved as
// one slide and, while streaming, uploaded.
//
// States: taking (one take at a time), waiting for a retake, saving,
// uploading (streaming only), finished (taken() emitted; the screen recorder
// then deletes it).
//
// Threads: created in the capture thread and used only there.
class Screenshot : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRetakeIntervalMs = 600;

    Screenshot(const CaptureTarget& target, int retakes, int slide, quint32 timestampMs,
               DisplayCaptureFactory displays, QObject* parent = nullptr);
    ~Screenshot() override;

    void take();
    // A newer capture has started: no further retakes are scheduled. A take
    // already running or a retake already scheduled still completes, and the
    // capture then saves at once.
    void abort();

    bool isAborted() const { return m_aborted; }
    int slide() const { return m_slide; }
    quint32 timestampMs() const { return m_timestampMs; }

Q_SIGNALS:
    // Completely finished: saved and, when streaming, uploaded.
    void taken();

private Q_SLOTS:
    void runTakeScreenshot();
    void runSaveScreenshot();
    void runUploadScreenshot(QStringList files);
    void onTakeScreenshotDone(PictureSet pictures);
    void onSaveScreenshotDone(QStringList files);
    void onUploadScreenshotDone();

private:
    CaptureTarget m_target;
    int m_retakesLeft;
    int m_slide;
    quint32 m_timestampMs;
    DisplayCaptureFactory m_displays;
    PictureSet m_pictures;
    QTimer* m_retakeTimer;
    bool m_aborted = false;
};
