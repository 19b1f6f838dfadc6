#pragma once

#include "recording/CaptureTarget.h"
#include "recording/DisplayCapture.h"
#include "recording/PictureSet.h"
#include "recording/SlideUpload.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <limits>

class QTimer;

// One capture: pictures of all displays, taken again every 600 ms so that a
// slide is caught after it has finished drawing, the last good set saved as
// one slide and, while streaming, uploaded.
//
// A newer input ends the capture early (abort()): what the monitors show
// after that input belongs to the next slide, so the scheduled retake is
// stopped and the capture saves at once the last set whose take began before
// that input. A take that is running then is waited for and used only when it
// began before the input. The two latest good sets are kept for this: the
// newer one may have begun after the input, which reaches this object a
// moment after it happened.
//
// States: taking (one take at a time), waiting for a retake, saving,
// uploading (streaming only), finished (taken() emitted; the screen recorder
// then deletes it).
//
// Threads: created in the capture thread and used only there. The first take
// runs in the capture thread itself (take()), the retakes on the take pool.
class Screenshot : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRetakeIntervalMs = 600;
    static constexpr qint64 kNoCutoff = std::numeric_limits<qint64>::max();
    // Milliseconds on the screen recorder's clock; read also by the take
    // tasks on the pool, so callable from any thread.
    using Clock = std::function<qint64()>;

    // uploads: what sends the slide while streaming (none: it is not sent).
    Screenshot(const CaptureTarget& target, int retakes, int slide, quint32 timestampMs,
               DisplayCaptureFactory displays, StreamUploadFactory uploads, Clock clock, QObject* parent = nullptr);
    ~Screenshot() override;

    void take();
    // A newer capture's input came at `inputMs` (on the recorder's clock):
    // no further retakes; the slide keeps the last set whose take began
    // before it, and is saved as soon as no take is running. Without a time
    // (stop), every set taken so far counts. A second abort can only move
    // the time earlier.
    void abort(qint64 inputMs = kNoCutoff);

    int slide() const { return m_slide; }
    quint32 timestampMs() const { return m_timestampMs; }

Q_SIGNALS:
    // Completely finished: saved and, when streaming, uploaded.
    void taken();

private Q_SLOTS:
    void runTakeScreenshot();
    void runSaveScreenshot();
    void runUploadScreenshot(QStringList files);
    void onTakeScreenshotDone(PictureSet pictures, qint64 startedMs);
    void onSaveScreenshotDone(QStringList files);
    void onUploadScreenshotDone();

private:
    struct TakenSet
    {
        PictureSet pictures;
        qint64 startedMs = 0;
    };
    PictureSet setToSave() const;

    CaptureTarget m_target;
    int m_retakesLeft;
    int m_slide;
    quint32 m_timestampMs;
    DisplayCaptureFactory m_displays;
    StreamUploadFactory m_uploads;
    Clock m_clock;
    TakenSet m_latest;   // the last good set
    TakenSet m_previous; // the good set before it
    QTimer* m_retakeTimer;
    bool m_aborted = false;
    qint64 m_cutoffMs = kNoCutoff;
    bool m_taking = false;
    bool m_saving = false;
};
