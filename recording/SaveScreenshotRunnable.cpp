#include "recording/SaveScreenshotRunnable.h"

#include "common/Log.h"
#include "common/LogCategories.h"
#include "common/SpreadWork.h"
#include "presentation/SlideIndex.h"
#include "presentation/TimestampList.h"
#include "recording/SlideFileWriter.h"

#include <QDir>

#include <vector>

SaveScreenshotRunnable::SaveScreenshotRunnable(const CaptureTarget& target, quint32 timestampMs, int slide,
                                               PictureSet pictures, QThreadPool* helpers)
    : m_target(target), m_timestampMs(timestampMs), m_slide(slide), m_pictures(std::move(pictures)), m_helpers(helpers)
{
    setAutoDelete(true);
}

QString SaveScreenshotRunnable::saveStreamCopy(const QImage& picture, const QString& baseName) const
{
    // Fast scaling: the copy is for a live audience, sent at once.
    const QImage scaled = m_target.jpegWidth > 0 ? picture.scaledToWidth(m_target.jpegWidth, Qt::FastTransformation)
                                                 : picture;
    QDir folder(m_target.directory);
    folder.mkpath(QStringLiteral("stream"));
    const QString path = folder.absoluteFilePath(QStringLiteral("stream/") + baseName + QStringLiteral("jpg"));
    // A copy that cannot be written is left out of the upload silently.
    return scaled.save(path, "JPG", m_target.jpegQuality) ? path : QString();
}

void SaveScreenshotRunnable::run()
{
    const SlideFileWriter writer(m_target.directory, m_slide, &logScreenshot);
    QStringList files;
    if (!m_pictures || m_pictures->isEmpty()) {
        if (Log* log = Log::instance())
            log->warning(QStringLiteral("saving_screenshot_empty"), m_slide);
        qCWarning(logScreenshot) << "No screenshot with id" << m_slide << "to save.";
        writer.writeMarker(QStringLiteral("NO SCREENSHOT"), 0);
        writer.appendTimestamps(m_timestampMs);
        Q_EMIT saved(files);
        return;
    }

    // A 4K screen's picture takes longer than two 1080p ones: the screens are
    // written side by side, each with its stream copy (an element per screen,
    // written only by the thread that takes that screen).
    std::vector<QString> copies(size_t(m_pictures->size()));
    spreadWork(m_pictures->size(), m_helpers, [&](int screen) {
        const QImage& picture = m_pictures->at(screen);
        if (writer.writePicture(picture, screen, m_target.slides.get()) && m_target.streaming)
            copies[size_t(screen)] = saveStreamCopy(picture, TimestampList::pictureName(screen, m_slide, QString()));
    });
    for (const QString& copy : copies) {
        if (!copy.isEmpty())
            files.append(copy);
    }
    // Listed once its pictures are on the disk.
    writer.appendTimestamps(m_timestampMs);
    Q_EMIT saved(files);
}
