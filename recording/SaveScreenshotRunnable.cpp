#include "SaveScreenshotRunnable.h"

#include "Log.h"
#include "LogCategories.h"
#include "PngWriter.h"
#include "Presentation.h"
#include "SignalMapper.h"
#include "TimestampList.h"

#include <QDir>
#include <QFile>

SaveScreenshotRunnable::SaveScreenshotRunnable(const CaptureTarget& target, quint32 timestampMs, int slide,
                                               PictureSet pictures)
    : m_target(target), m_timestampMs(timestampMs), m_slide(slide), m_pictures(std::move(pictures))
{
    setAutoDelete(true);
}

void SaveScreenshotRunnable::setReadOnly(bool readOnly)
{
    // The bridge belongs to the main thread: the flag is written there, in
    // the order the save tasks posted it. The call is posted to the bridge
    // itself, so it is dropped if the bridge is gone by then.
    SignalMapper* mapper = SignalMapper::instance();
    if (!mapper)
        return;
    QMetaObject::invokeMethod(
        mapper, [mapper, readOnly] { mapper->setProperty("readOnly", readOnly); }, Qt::QueuedConnection);
}

void SaveScreenshotRunnable::appendLine(const QString& fileName, const QByteArray& line)
{
    QFile file(QDir(m_target.directory).filePath(fileName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        setReadOnly(true);
        return;
    }
    setReadOnly(false);
    file.write(line);
    file.close();
}

void SaveScreenshotRunnable::saveDummyFile(const QString& message, int screen)
{
    const QString path = QDir(m_target.directory).filePath(TimestampList::pictureName(screen, m_slide, QStringLiteral("log")));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (Log* log = Log::instance())
            log->warning(QStringLiteral("saving_screenshot_open_failed"), path);
        qCWarning(logScreenshot) << "Unable to open file" << path << "to save" << message << "message.";
        return;
    }
    file.write(message.toLocal8Bit());
}

void SaveScreenshotRunnable::saveStreamCopy(const QImage& picture, const QString& baseName, QStringList* files)
{
    // Fast scaling: the copy is for a live audience, sent at once.
    const QImage scaled = m_target.jpegWidth > 0 ? picture.scaledToWidth(m_target.jpegWidth, Qt::FastTransformation)
                                                 : picture;
    QDir folder(m_target.directory);
    folder.mkpath(QStringLiteral("stream"));
    const QString path = folder.absoluteFilePath(QStringLiteral("stream/") + baseName + QStringLiteral("jpg"));
    // A copy that cannot be written is left out of the upload silently.
    if (scaled.save(path, "JPG", m_target.jpegQuality))
        files->append(path);
}

void SaveScreenshotRunnable::run()
{
    appendLine(TimestampList::secondsFileName(), TimestampList::secondsLine(m_slide, m_timestampMs));
    appendLine(TimestampList::millisecondsFileName(), TimestampList::millisecondsLine(m_slide, m_timestampMs));

    QStringList files;
    if (!m_pictures || m_pictures->isEmpty()) {
        if (Log* log = Log::instance())
            log->warning(QStringLiteral("saving_screenshot_empty"), m_slide);
        qCWarning(logScreenshot) << "No screenshot with id" << m_slide << "to save.";
        saveDummyFile(QStringLiteral("NO SCREENSHOT"), 0);
        Q_EMIT saved(files);
        return;
    }

    for (int screen = 0; screen < m_pictures->size(); ++screen) {
        const QImage& picture = m_pictures->at(screen);
        const QString baseName = TimestampList::pictureName(screen, m_slide, QString());
        if (picture.isNull()) {
            if (Log* log = Log::instance())
                log->warning(QStringLiteral("saving_screenshot_null"), screen);
            qCWarning(logScreenshot) << "Screenshot with id" << m_slide << "on screen" << screen << "is null.";
            saveDummyFile(QStringLiteral("NULL SCREENSHOT"), screen);
            continue;
        }
        const QString path = QDir(m_target.directory).filePath(baseName + QStringLiteral("png"));
        QString error;
        if (!PngWriter::write(picture, path, &error)) {
            if (Log* log = Log::instance())
                log->warning(QStringLiteral("saving_screenshot_save_failed"), screen);
            qCWarning(logScreenshot) << "Saving screenshot with id" << m_slide << "on screen" << screen << "failed." << error;
            saveDummyFile(QStringLiteral("SAVE FAILED"), screen);
            setReadOnly(true);
            continue;
        }
        if (m_target.presentation)
            m_target.presentation->updateScreen(screen, picture.size());
        setReadOnly(false);
        if (m_target.streaming)
            saveStreamCopy(picture, baseName, &files);
    }
    Q_EMIT saved(files);
}
