#include "Screenshot.h"

#include "LogCategories.h"
#include "Presentation.h"
#include "SaveScreenshotRunnable.h"
#include "TakeScreenshotRunnable.h"
#include "ThreadPools.h"
#include "UploadScreenshotRunnable.h"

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
                       DisplayCaptureFactory displays, QObject* parent)
    : QObject(parent),
      m_target(target),
      m_retakesLeft(retakes),
      m_slide(slide),
      m_timestampMs(timestampMs),
      m_displays(std::move(displays)),
      m_retakeTimer(new QTimer(this))
{
    qRegisterMetaType<PictureSet>();
    m_retakeTimer->setSingleShot(true);
    m_retakeTimer->setInterval(kRetakeIntervalMs);
    connect(m_retakeTimer, &QTimer::timeout, this, &Screenshot::runTakeScreenshot);
}

Screenshot::~Screenshot() = default;

void Screenshot::take() { runTakeScreenshot(); }

void Screenshot::abort() { m_aborted = true; }

void Screenshot::runTakeScreenshot()
{
    auto* task = new TakeScreenshotRunnable(m_displays);
    connect(task, &TakeScreenshotRunnable::done, this, &Screenshot::onTakeScreenshotDone, Qt::QueuedConnection);
    pool("takeScreenshotThreadPool")->start(task);
}

void Screenshot::onTakeScreenshotDone(PictureSet pictures)
{
    if (!pictures || pictures->isEmpty()) {
        qCWarning(logScreenshot) << "No screenshots taken.";
    } else if (!m_pictures || std::any_of(pictures->cbegin(), pictures->cend(), [](const QImage& picture) {
                   return !picture.isNull();
               })) {
        // A set in which every display failed does not replace a good one:
        // the slide keeps the last set that holds pictures.
        m_pictures = std::move(pictures);
    }

    const bool retake = m_retakesLeft > 0 && !m_aborted;
    --m_retakesLeft;
    if (retake)
        m_retakeTimer->start();
    else
        runSaveScreenshot();
}

void Screenshot::runSaveScreenshot()
{
    if (!m_pictures) {
        // Every take found no display: the capture ends without a slide, on
        // the next turn so that the recorder never sees taken() re-entrantly.
        QMetaObject::invokeMethod(this, "onSaveScreenshotDone", Qt::QueuedConnection, Q_ARG(QStringList, {}));
        return;
    }
    if (Presentation* presentation = m_target.presentation)
        presentation->setSlideCount(presentation->slideCount() + 1);
    auto* task = new SaveScreenshotRunnable(m_target, m_timestampMs, m_slide, m_pictures);
    connect(task, &SaveScreenshotRunnable::saved, this, &Screenshot::onSaveScreenshotDone, Qt::QueuedConnection);
    pool("saveScreenshotThreadPool")->start(task);
}

void Screenshot::onSaveScreenshotDone(QStringList files)
{
    m_pictures.reset();
    if (m_target.streaming && !files.isEmpty())
        runUploadScreenshot(files);
    else
        Q_EMIT taken();
}

void Screenshot::runUploadScreenshot(QStringList files)
{
    auto* task = new UploadScreenshotRunnable(m_target.presentation, m_timestampMs, files);
    connect(task, &UploadScreenshotRunnable::done, this, &Screenshot::onUploadScreenshotDone, Qt::QueuedConnection);
    pool("uploadScreenshotThreadPool")->start(task);
}

void Screenshot::onUploadScreenshotDone() { Q_EMIT taken(); }
