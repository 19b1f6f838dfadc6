/*
 * Turns capture requests into Screenshot objects and tracks them until they are saved. start()
 * sets the mode flags (m_listen, m_changes, or the running interval timer) and the recording's
 * start time; input and screen-change requests enter captureScreens(inputMs), which applies the
 * debounce, cuts short the capture in flight, and then either captures at once or arms the
 * single-shot delay timer. captureAt() stamps each Screenshot with the pending input's time minus
 * the start and keeps it in m_inFlight until it emits taken(). stopCapture() aborts everything in
 * flight, and onScreenshotTaken() calls finishStopping() once the last one has finished.
 */
#include "recording/ScreenRecorder.h"

#include "common/LogCategories.h"
#include "recording/MonotonicClock.h"
#include "recording/RecordingSettings.h"
#include "recording/ScreenChangeTrigger.h"
#include "recording/Screenshot.h"

#include <QTimer>

#include <limits>

// Holds the last recorder constructed; the destructor clears it only while it still points at
// itself.
ScreenRecorder* ScreenRecorder::s_instance = nullptr;

ScreenRecorder::ScreenRecorder(DisplayCaptureFactory displays, QObject* parent)
    : QObject(parent), m_displays(std::move(displays)), m_clock(&MonotonicClock::nowMs)
{
    s_instance = this;
}

ScreenRecorder::~ScreenRecorder()
{
    if (s_instance == this)
        s_instance = nullptr;
}

ScreenRecorder* ScreenRecorder::instance() { return s_instance; }

void ScreenRecorder::init()
{
    // The timers are made in init() rather than the constructor, so they are created in the
    // capture thread where their slot runs.
    m_intervalTimer = new QTimer(this);
    m_intervalTimer->setInterval(kIntervalMs);
    connect(m_intervalTimer, &QTimer::timeout, this, &ScreenRecorder::_captureScreens);
    m_delayTimer = new QTimer(this);
    m_delayTimer->setSingleShot(true);
    // With a coarse timer the delay could end early, and the postponed capture would come before
    // the wait after the last capture has passed.
    m_delayTimer->setTimerType(Qt::PreciseTimer);
    connect(m_delayTimer, &QTimer::timeout, this, &ScreenRecorder::_captureScreens);
}

void ScreenRecorder::deinit()
{
    // The frame source is stopped here before anything else is torn down, so no frame can reach
    // the change trigger afterwards.
    stopFrames();
    m_changes = false;
    delete m_intervalTimer;
    m_intervalTimer = nullptr;
    m_intervalRunning = false;
    delete m_delayTimer;
    m_delayTimer = nullptr;
    // Captures still in flight at quit are dropped; a save task that is
    // running keeps its own share of the pictures.
    for (Screenshot* screenshot : qAsConst(m_inFlight))
        delete screenshot;
    m_inFlight.clear();
    // The object deletes itself, so nothing may use it after deinit() returns.
    delete this;
}

bool ScreenRecorder::start(const CaptureTarget& target, Mode mode)
{
    if (isActive())
        return false;
    m_target = target;
    // The recorder set the start on the clock the audio follows; a
    // presentation without one starts now.
    m_recordingStartMs = target.clockStartMs >= 0 ? target.clockStartMs : m_clock();
    m_pendingTotal = 0;
    m_inFlight.clear();
    // Counting the start as the last capture applies the debounce from the start. An input 150 ms
    // in is ignored; with kWaitMs, one 400 ms in is captured 700 ms in.
    m_lastCaptureMs = m_clock();
    m_captureCount = 0;
    // A postponed event of an earlier recording must not stamp this one.
    m_pendingInputMs.reset();
    m_listen = mode == Mode::Events;
    m_changes = mode == Mode::Changes;
    if (mode == Mode::Interval && m_intervalTimer) {
        m_intervalTimer->start();
        m_intervalRunning = true;
    }
    recordingStarting();
    Q_EMIT activeChanged(isActive());
    if (mode == Mode::Changes) {
        startFrames();
        // The slide the speaker starts on: no change and no input would
        // capture it in this mode, so it is taken as soon as the monitors'
        // pictures can be read, stamped with the recording's start (time 0).
        m_firstSlidePending = true;
        // A null source means the factory was missing or start() failed; there is then nothing to
        // wait for, so the first slide is taken from own-window state at once.
        if (!m_frameSource || m_frameSource->isReady())
            captureFirstSlide();
        else
            connect(m_frameSource.get(), &ScreenFrameSource::ready, this, &ScreenRecorder::captureFirstSlide,
                    Qt::QueuedConnection);
    }
    return true;
}

void ScreenRecorder::captureFirstSlide()
{
    // The queued ready() signal can arrive after stopCapture() or after the first slide was
    // already taken; these guards drop it then.
    if (!m_firstSlidePending || !m_changes || m_stopping)
        return;
    m_firstSlidePending = false;
    // Using the start as the input time makes captureAt() compute a timestamp of exactly 0.
    m_pendingInputMs = m_recordingStartMs;
    captureAt(m_clock());
}

bool ScreenRecorder::startCapture(const CaptureTarget& target) { return start(target, Mode::Events); }

bool ScreenRecorder::startIntervalCapture(const CaptureTarget& target) { return start(target, Mode::Interval); }

bool ScreenRecorder::startChangeCapture(const CaptureTarget& target) { return start(target, Mode::Changes); }

void ScreenRecorder::startFrames()
{
    if (!m_changeTrigger) {
        m_changeTrigger = new ScreenChangeTrigger(SlideChangeSettings(), this);
        m_changeTrigger->setClock(m_clock);
        connect(m_changeTrigger, &ScreenChangeTrigger::slideChanged, this,
                qOverload<qint64>(&ScreenRecorder::captureScreens));
    }
    m_changeTrigger->start();
    // A new frame source is made for each recording. The trigger, by contrast, is kept and
    // restarted.
    m_frameSource = m_frameSources ? m_frameSources() : nullptr;
    if (!m_frameSource) {
        onFrameSourceFailed(tr("The screens cannot be watched for changes on this desktop."));
        return;
    }
    connect(m_frameSource.get(), &ScreenFrameSource::failed, this, &ScreenRecorder::onFrameSourceFailed,
            Qt::QueuedConnection);
    ScreenChangeTrigger* trigger = m_changeTrigger;
    // The source is stopped before the trigger goes: no frame reaches it
    // after that.
    if (!m_frameSource->start([trigger](int monitor, const QImage& frame, qint64 frameMs) {
            trigger->addFrame(monitor, frame, frameMs);
        }))
        m_frameSource.reset();
}

void ScreenRecorder::stopFrames()
{
    if (m_frameSource) {
        m_frameSource->stop();
        m_frameSource.reset();
    }
    if (m_changeTrigger)
        m_changeTrigger->stop();
}

void ScreenRecorder::onFrameSourceFailed(const QString& message)
{
    // A failure that arrives queued after the mode ended (stop, or a later Events recording) is
    // ignored.
    if (!m_changes)
        return;
    qCWarning(logScreenshot) << "ScreenRecorder: no frames for capture on screen changes:" << message;
    Q_EMIT frameSourceFailed(message);
}

void ScreenRecorder::captureScreens() { captureScreens(m_clock()); }

void ScreenRecorder::captureScreens(qint64 inputMs)
{
    Q_EMIT captureRequested();
    if ((!m_listen && !m_changes) || m_stopping || !m_delayTimer)
        return;
    const qint64 sinceLast = inputMs - m_lastCaptureMs;
    // Example: last capture at 1000 and input at 1150 gives 150 < 200, so the input is ignored. An
    // input is also ignored while the delay timer runs, so the first input keeps the stamp.
    if (sinceLast < kMinGapMs || m_delayTimer->isActive())
        return;
    const int waitMs = m_target.streaming ? kStreamingWaitMs : kWaitMs;
    // The first event of a postponed capture gives the slide its time.
    if (!m_pendingInputMs) {
        m_pendingInputMs = inputMs;
        qCDebug(logScreenshot) << "ScreenRecorder::captureScreens: set timestamp" << inputMs - m_recordingStartMs;
    }
    // From this input on the monitors show the next slide, also while its
    // own capture waits.
    if (!m_inFlight.isEmpty())
        m_inFlight.last()->abort(*m_pendingInputMs);
    if (sinceLast >= waitMs) {
        captureAt(inputMs);
    } else {
        // Example: last capture at 1000, input and clock at 1500, wait 700 gives a 200 ms delay.
        // The timer's captureAt() then stamps the slide 1500.
        const qint64 delayMs = qMax<qint64>(0, m_lastCaptureMs + waitMs - m_clock());
        qCDebug(logScreenshot) << "ScreenRecorder::captureScreens: not ready yet, wait" << delayMs << "ms";
        m_delayTimer->start(int(delayMs));
    }
}

void ScreenRecorder::_captureScreens() { captureAt(m_clock()); }

void ScreenRecorder::captureAt(qint64 nowMs)
{
    // Interval captures rely on the timer's own state, since m_listen and m_changes are both false
    // in that mode.
    const bool intervalRunning = m_intervalTimer && m_intervalTimer->isActive();
    const bool requested = m_listen || m_changes;
    if ((!requested && !intervalRunning) || m_stopping)
        return;
    m_lastCaptureMs = nowMs;
    // Interval captures have no pending input and are stamped with the time they run.
    const qint64 inputMs = m_pendingInputMs.value_or(nowMs);
    if (!m_inFlight.isEmpty())
        m_inFlight.last()->abort(inputMs);

    const qint64 timestampMs = inputMs - m_recordingStartMs;
    if (m_pendingInputMs)
        qCDebug(logScreenshot) << "ScreenRecorder::_captureScreens: timestamp found" << timestampMs;
    else
        qCDebug(logScreenshot) << "ScreenRecorder::_captureScreens: missing timestamp, set" << timestampMs;
    m_pendingInputMs.reset();
    // An input read just before the start counts as at the start.
    const quint32 stamp = quint32(qBound<qint64>(0, timestampMs, std::numeric_limits<quint32>::max()));

    ++m_captureCount;
    CaptureTarget target = m_target;
    target.setStreamingQuality(RecordingSettings::instance() ? RecordingSettings::instance()->streamingQuality() : 1);
    // Only requested captures retake; an interval capture is a single take.
    auto* screenshot = new Screenshot(target, requested ? kRetakes : 0, m_captureCount, stamp, m_displays,
                                      m_streamUploads, m_clock);
    connect(screenshot, &Screenshot::taken, this, &ScreenRecorder::onScreenshotTaken);
    m_inFlight.append(screenshot);
    Q_EMIT captureStarted(m_captureCount, stamp);
    screenshot->take();
}

void ScreenRecorder::onScreenshotTaken()
{
    auto* screenshot = qobject_cast<Screenshot*>(sender());
    // The Screenshot is removed before the stopping check, so the progress count below already
    // excludes it.
    m_inFlight.removeOne(screenshot);
    if (screenshot)
        screenshot->deleteLater();
    if (!m_stopping)
        return;
    // For instance, with three pending at stop, the second completion reports saved 2 of 3.
    Q_EMIT pendingScreenshotsSaved(m_pendingTotal - m_inFlight.size(), m_pendingTotal);
    if (m_inFlight.isEmpty())
        finishStopping(false);
}

void ScreenRecorder::stopCapture()
{
    m_listen = false;
    m_stopping = true;
    m_changes = false;
    m_firstSlidePending = false;
    stopFrames();
    recordingStopping();
    if (m_intervalTimer)
        m_intervalTimer->stop();
    m_intervalRunning = false;
    if (m_delayTimer)
        m_delayTimer->stop();
    m_pendingInputMs.reset();
    // An abort without a time lets every set taken so far count, so each capture saves what it has
    // instead of being dropped.
    for (Screenshot* screenshot : qAsConst(m_inFlight))
        screenshot->abort();
    if (!m_inFlight.isEmpty()) {
        // The stop is completed in onScreenshotTaken() when the last pending capture reports.
        m_pendingTotal = m_inFlight.size();
        Q_EMIT pendingScreenshotsSaved(0, m_pendingTotal);
        return;
    }
    finishStopping(true);
}

void ScreenRecorder::finishStopping(bool nothingWasPending)
{
    m_target = CaptureTarget();
    m_stopping = false;
    // When nothing was pending, a final (0, 0) is sent, because no progress signal came from
    // stopCapture().
    if (nothingWasPending)
        Q_EMIT pendingScreenshotsSaved(0, 0);
    Q_EMIT activeChanged(isActive());
    Q_EMIT stopped();
}
