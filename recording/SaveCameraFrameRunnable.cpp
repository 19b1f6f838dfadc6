/*
 * Writes one grabbed camera frame on a pool thread as screen 0's picture for the slide number
 * fixed at construction. The slide number comes through SlideFileWriter. It then appends the
 * frame's time to the time-stamp lists and emits done().
 */
#include "recording/SaveCameraFrameRunnable.h"

#include "common/LogCategories.h"
#include "presentation/SlideIndex.h"
#include "recording/SlideFileWriter.h"

#include <QElapsedTimer>

namespace {
// Camera frames are stored as the slides of screen 0.
constexpr int kScreen = 0;
} // namespace

SaveCameraFrameRunnable::SaveCameraFrameRunnable(const CaptureTarget& target, quint32 timestampMs, int slide,
                                                 const QImage& previous, const QImage& current)
    : m_target(target)
    , m_timestampMs(timestampMs)
    , m_slide(slide)
    , m_previous(previous)
    , m_current(current)
{
    // The pool deletes the task once run() returns.
    setAutoDelete(true);
}

void SaveCameraFrameRunnable::run()
{
    // Without a slide index in the target, the picture is still written, with a null index passed
    // on.
    if (m_target.slides)
        m_target.slides->addSlide();
    QElapsedTimer stopwatch;
    stopwatch.start();
    const SlideFileWriter writer(m_target.directory, m_slide, &logCamera);
    writer.writePicture(m_current, kScreen, m_target.slides.get());
    // Listed once the picture (or its marker) is on the disk.
    writer.appendTimestamps(m_timestampMs);
    // The time logged covers writing and listing, not the index update.
    qCDebug(logCamera) << "SaveCameraFrameRunnable::run:" << m_slide << "saved in" << stopwatch.elapsed() << "ms";
    Q_EMIT done(this);
}
