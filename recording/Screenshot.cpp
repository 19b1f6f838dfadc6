#include "recording/Screenshot.h"

#include "common/LogCategories.h"
#include "common/ThreadPools.h"
#include "presentation/SlideIndex.h"
#include "recording/SaveScreenshotRunnable.h"
#include "recording/TakeScreenshotRunnable.h"
#include "recording/UploadScreenshotRunnable.h"

#include <QThreadPool>
#include <QTimer>

#include <algorithm>

namespace {
QThreadPool* pool(const char* name)
{
    if (QThreadPool* named = ThreadPools::named(name))
        return named;
    // Start-up creates the pools before any recording can start; this only
    // keeps a misordered caller from crashing.
    qCWarning(logScreenshot) << "Screenshot: no pool" << name << "- using the global pool";
    return QThreadPool::globalInstance();
}
} // namespace

Screenshot::Screenshot(const CaptureTarget& target, int retakes, int slide, quint32 timestampMs,
                       DisplayCaptureFactory displays, StreamUploadFactory uploads, Clock clock, QObject* parent)
    : QObject(parent),
      m_target(target),
      m_retakesLeft(retakes),
      m_slide(slide),
      m_timestampMs(timestampMs),
      m_displays(std::move(displays)),
      m_uploads(std::move(uploads)),
      m_clock(std::move(clock)),
      m_retakeTimer(new QTimer(this))
{
    qRegisterMetaType<PictureSet>();
    m_retakeTimer->setSingleShot(true);
    // A coarse timer may fire up to 5% early, which after six retakes puts a
    // take up to 180 ms before its time, into the next slide's input.
    m_retakeTimer->setTimerType(Qt::PreciseTimer);
    m_retakeTimer->setInterval(kRetakeIntervalMs);
    connect(m_retakeTimer, &QTimer::timeout, this, &Screenshot::runTakeScreenshot);
}

Screenshot::~Screenshot() = default;

void Screenshot::take()
{
    // The first take shows the slide the input asked for, and every
    // millisecond before it lets the slide change further: it runs here at
    // once instead of waiting for a pool thread to wake. One take of every
    // monitor costs a few milliseconds. Its pictures arrive on the next turn
    // of the loop, as every take's do.
    m_taking = true;
    qint64 startedMs = 0;
    PictureSet pictures = TakeScreenshotRunnable::takePictures(m_displays, m_clock, &startedMs);
    QMetaObject::invokeMethod(
        this, [this, pictures = std::move(pictures), startedMs] { onTakeScreenshotDone(pictures, startedMs); },
        Qt::QueuedConnection);
}

void Screenshot::abort(qint64 inputMs)
{
    m_aborted = true;
    m_cutoffMs = std::min(m_cutoffMs, inputMs);
    if (m_saving)
        return;
    m_retakeTimer->stop();
    // A running take reports first; it decides then whether it counts.
    if (m_taking)
        return;
    // Otherwise the save starts on the next turn of the loop: the next
    // slide's first take, which follows this call at once in this thread,
    // must not share the cores and the memory bandwidth with the encoders.
    // The set it will write is known now; the other one's memory goes at
    // once, for that take to reuse.
    const PictureSet kept = setToSave();
    if (m_latest.pictures != kept)
        m_latest = {};
    if (m_previous.pictures != kept)
        m_previous = {};
    QMetaObject::invokeMethod(this, &Screenshot::runSaveScreenshot, Qt::QueuedConnection);
}

void Screenshot::runTakeScreenshot()
{
    m_taking = true;
    auto* task = new TakeScreenshotRunnable(m_displays, m_clock);
    connect(task, &TakeScreenshotRunnable::done, this, &Screenshot::onTakeScreenshotDone, Qt::QueuedConnection);
    pool("takeScreenshotThreadPool")->start(task);
}

void Screenshot::onTakeScreenshotDone(PictureSet pictures, qint64 startedMs)
{
    m_taking = false;
    if (m_saving)
        return;
    if (!pictures || pictures->isEmpty()) {
        qCWarning(logScreenshot) << "No screenshots taken.";
    } else if (m_aborted && startedMs >= m_cutoffMs) {
        // It shows what came after the newer input: the next slide's picture.
        qCDebug(logScreenshot) << "Screenshot: slide" << m_slide << "leaves out a take that began"
                               << startedMs - m_cutoffMs << "ms after the next input";
    } else if (!m_latest.pictures || std::any_of(pictures->cbegin(), pictures->cend(), [](const QImage& picture) {
                   return !picture.isNull();
               })) {
        // A set in which every display failed does not replace a good one:
        // the slide keeps the last set that holds pictures.
        m_previous = std::move(m_latest);
        m_latest = TakenSet {std::move(pictures), startedMs};
    }

    const bool retake = m_retakesLeft > 0 && !m_aborted;
    --m_retakesLeft;
    if (retake)
        m_retakeTimer->start();
    else
        runSaveScreenshot();
}

PictureSet Screenshot::setToSave() const
{
    if (m_latest.pictures && m_latest.startedMs < m_cutoffMs)
        return m_latest.pictures;
    if (m_previous.pictures && m_previous.startedMs < m_cutoffMs)
        return m_previous.pictures;
    return {};
}

void Screenshot::runSaveScreenshot()
{
    if (m_saving)
        return;
    m_saving = true;
    const PictureSet pictures = setToSave();
    m_latest = {};
    m_previous = {};
    if (!pictures) {
        if (m_aborted && m_cutoffMs != kNoCutoff)
            qCWarning(logScreenshot) << "Screenshot: slide" << m_slide << "has no take from before the next input";
        // Every take found no display: the capture ends without a slide, on
        // the next turn so that the recorder never sees taken() re-entrantly.
        QMetaObject::invokeMethod(this, [this] { onSaveScreenshotDone({}); }, Qt::QueuedConnection);
        return;
    }
    if (m_target.slides)
        m_target.slides->addSlide();
    QThreadPool* savePool = pool("saveScreenshotThreadPool");
    auto* task = new SaveScreenshotRunnable(m_target, m_timestampMs, m_slide, pictures, savePool);
    connect(task, &SaveScreenshotRunnable::saved, this, &Screenshot::onSaveScreenshotDone, Qt::QueuedConnection);
    savePool->start(task);
}

void Screenshot::onSaveScreenshotDone(QStringList files)
{
    if (m_target.streaming && !files.isEmpty())
        runUploadScreenshot(files);
    else
        Q_EMIT taken();
}

void Screenshot::runUploadScreenshot(QStringList files)
{
    auto* task = new UploadScreenshotRunnable(m_target.stream, m_timestampMs, files, m_uploads);
    connect(task, &UploadScreenshotRunnable::done, this, &Screenshot::onUploadScreenshotDone, Qt::QueuedConnection);
    pool("uploadScreenshotThreadPool")->start(task);
}

void Screenshot::onUploadScreenshotDone() { Q_EMIT taken(); }
