#pragma once

#include "presentation/Presentation.h"
#include "recording/CaptureTarget.h"
#include "recording/DisplayCapture.h"
#include "recording/ScreenFrameSource.h"
#include "recording/SlideUpload.h"

#include <QList>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class ScreenChangeTrigger;
class Screenshot;

// Decides when to capture: on input events reported by the platform's input
// trigger (with a debounce), or every 800 ms, or on changes of what the
// monitors show. Each capture is a Screenshot stamped with the time of the
// event that asked for it.
//
// Capture on screen changes reads the monitors through the platform's frame
// source (ScreenFrameSource) into a ScreenChangeTrigger, whose requests take
// the same way as input events (debounce, retakes, the streaming wait),
// stamped with the first frame that showed the change; keys and clicks in
// this program's own windows request captures too, other input does not.
//
// Times are read on one monotonic clock (MonotonicClock by default): the
// input trigger stamps each event when it reads it, the debounce compares
// those stamps, and a slide's time is its input's stamp minus the recording's
// start on the same clock (Presentation::recordingClockStartMs()), so a step
// of the wall clock never moves or reorders slides. An input that passes the
// debounce ends the capture before it at once (Screenshot::abort), even when
// its own capture is postponed: what the monitors show from then on belongs
// to the new slide.
//
// Threads: created in the main thread, then moved to the capture thread;
// init() runs when that thread starts and deinit() when it ends (and deletes
// the object). All slots and the start calls run in the capture thread and
// are reached by queued calls; the start calls get the presentation as a
// CaptureTarget taken on the main thread. isActive(), listenToEvents() and
// screenLayoutSource() may be called from any thread.
// setFrameSourceFactory(), setScreenLayoutSource() and setClock() are called
// before the object is moved; setStreamUploadFactory() before, or in the
// capture thread after.
class ScreenRecorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
public:
    // Monotonic milliseconds; replaceable by tests. Called from the capture
    // thread and from the take tasks on the pool.
    using Clock = std::function<qint64()>;

    static constexpr int kIntervalMs = 800;
    static constexpr int kMinGapMs = 200;
    static constexpr int kWaitMs = 700;
    static constexpr int kStreamingWaitMs = 6000;
    static constexpr int kRetakes = 6;

    // The recorder of this platform, with its input trigger and display
    // capture.
    static ScreenRecorder* create(QObject* parent);
    static ScreenRecorder* instance();

    // A recorder without input trigger: captures come from the interval
    // timer or from captureScreens() calls.
    explicit ScreenRecorder(DisplayCaptureFactory displays, QObject* parent = nullptr);
    ~ScreenRecorder() override;

    // What delivers the monitors' frames for capture on screen changes; the
    // platform's ScreenRecorder::create() sets it. Without one, only
    // own-window input requests captures in that mode.
    void setFrameSourceFactory(ScreenFrameSourceFactory sources) { m_frameSources = std::move(sources); }
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // What sends streamed slides; the captures started from now on use it.
    // Without one, streamed slides are saved but not sent.
    void setStreamUploadFactory(StreamUploadFactory uploads) { m_streamUploads = std::move(uploads); }
    // The displays this recorder photographs, as presentations recorded
    // with it list them; the platform's ScreenRecorder::create() sets it.
    // Without one (null), presentations fall back to Qt's screen list.
    void setScreenLayoutSource(Presentation::ScreenLayoutSource source) { m_screenLayoutSource = source; }
    Presentation::ScreenLayoutSource screenLayoutSource() const { return m_screenLayoutSource; }

    bool isActive() const { return m_listen || m_changes || m_intervalRunning || m_stopping; }
    // Global input (the platform's input trigger) requests captures.
    bool listenToEvents() const { return m_listen; }
    bool capturesOnScreenChanges() const { return m_changes; }
    // Whether the platform lets the input trigger see the keys and clicks
    // given to other programs; where it does not, captures follow what the
    // screens show instead. Any thread.
    virtual bool canObserveInput() const { return true; }

    // Starts capturing into the target, taken on the main thread; false when
    // already active. Capture thread.
    bool startIntervalCapture(const CaptureTarget& target);
    bool startCapture(const CaptureTarget& target);
    bool startChangeCapture(const CaptureTarget& target);

public Q_SLOTS:
    void stopCapture();
    virtual void init();
    virtual void deinit();

Q_SIGNALS:
    void activeChanged(bool active);
    void pendingScreenshotsSaved(int saved, int total);
    void stopped();
    // Every request that reached captureScreens(), before the debounce.
    void captureRequested();
    // A capture was made: its slide number and time stamp.
    void captureStarted(int slide, quint32 timestampMs);
    // Capture on screen changes gets no more frames; the message is for the
    // user. Keys and clicks in this program's windows still capture.
    void frameSourceFailed(const QString& message);

protected Q_SLOTS:
    // The entry of the input trigger, once per relevant input event, with the
    // time the event was read on the recorder's clock.
    void captureScreens(qint64 inputMs);
    // The same for an event read just now.
    void captureScreens();
    // A capture now, past the debounce (the interval and delay timers' entry).
    void _captureScreens();

protected:
    // A recording begins or ends, in every mode: a platform whose pictures
    // come from streams of its own starts and stops them here. Capture
    // thread.
    virtual void recordingStarting() {}
    virtual void recordingStopping() {}

private Q_SLOTS:
    void onScreenshotTaken();
    void onFrameSourceFailed(const QString& message);
    void captureFirstSlide();

private:
    enum class Mode { Events, Interval, Changes };
    void captureAt(qint64 nowMs);
    bool start(const CaptureTarget& target, Mode mode);
    void startFrames();
    void stopFrames();
    void finishStopping(bool nothingWasPending);

    static ScreenRecorder* s_instance;

    DisplayCaptureFactory m_displays;
    ScreenFrameSourceFactory m_frameSources;
    StreamUploadFactory m_streamUploads;
    // Set before the move to the capture thread and never after.
    Presentation::ScreenLayoutSource m_screenLayoutSource = nullptr;
    Clock m_clock;
    std::atomic<bool> m_listen {false};
    std::atomic<bool> m_changes {false};
    std::atomic<bool> m_stopping {false};
    std::atomic<bool> m_intervalRunning {false};
    QTimer* m_intervalTimer = nullptr;
    QTimer* m_delayTimer = nullptr;
    ScreenChangeTrigger* m_changeTrigger = nullptr; // a child, made on first use
    std::unique_ptr<ScreenFrameSource> m_frameSource; // while capturing on changes
    CaptureTarget m_target;
    qint64 m_recordingStartMs = 0;
    qint64 m_lastCaptureMs = 0;
    int m_pendingTotal = 0;
    QList<Screenshot*> m_inFlight;
    int m_captureCount = 0;
    // Time of the first event of a postponed capture, on the clock.
    std::optional<qint64> m_pendingInputMs;
    // Capture on screen changes still owes the recording its first slide.
    bool m_firstSlidePending = false;
};
