#include "recording/SlideFileWriter.h"

#include "common/FileSync.h"
#include "common/Log.h"
#include "presentation/SignalMapper.h"
#include "presentation/SlideIndex.h"
#include "presentation/TimestampList.h"
#include "recording/PngWriter.h"

#include <QDir>
#include <QFile>

SlideFileWriter::SlideFileWriter(const QString& directory, int slide, Category category)
    : m_directory(directory), m_slide(slide), m_category(category)
{
}

void SlideFileWriter::appendTimestamps(quint32 timestampMs) const
{
    // The pictures' names first: a line must never reach the disk before
    // the files it names (their data was synced as they were written).
    QString error;
    if (!FileSync::syncFolder(m_directory, &error))
        qCWarning(m_category) << "Slide" << m_slide << ":" << error;
    const struct
    {
        QString name;
        QByteArray line;
    } lists[] = {
        {TimestampList::secondsFileName(), TimestampList::secondsLine(m_slide, timestampMs)},
        {TimestampList::millisecondsFileName(), TimestampList::millisecondsLine(m_slide, timestampMs)},
    };
    bool created = false;
    for (const auto& list : lists) {
        QFile file(QDir(m_directory).filePath(list.name));
        // Raises readOnly but never clears it: the lines come after the
        // pictures, and a picture that could not be written still stands.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            SignalMapper::reportReadOnly(true);
            continue;
        }
        // Opened in append mode, the size is that of the list before this
        // line: 0 for a list this call made, whose name the folder must keep.
        created = created || file.size() == 0;
        if (file.write(list.line) != list.line.size() || !FileSync::syncFile(file, &error))
            qCWarning(m_category) << "Slide" << m_slide << "in" << list.name << ":" << error << file.errorString();
    }
    if (created && !FileSync::syncFolder(m_directory, &error))
        qCWarning(m_category) << "Slide" << m_slide << ":" << error;
}

bool SlideFileWriter::writePicture(const QImage& picture, int screen, SlideIndex* index) const
{
    if (picture.isNull()) {
        if (Log* log = Log::instance())
            log->warning(QStringLiteral("saving_screenshot_null"), screen);
        qCWarning(m_category) << "Slide" << m_slide << "on screen" << screen << "has no picture.";
        writeMarker(QStringLiteral("NULL SCREENSHOT"), screen);
        return false;
    }
    const QString path = QDir(m_directory).filePath(TimestampList::pictureName(screen, m_slide));
    QString error;
    if (!PngWriter::write(picture, path, &error)) {
        if (Log* log = Log::instance())
            log->warning(QStringLiteral("saving_screenshot_save_failed"), screen);
        qCWarning(m_category) << "Saving slide" << m_slide << "on screen" << screen << "failed." << error;
        writeMarker(QStringLiteral("SAVE FAILED"), screen);
        SignalMapper::reportReadOnly(true);
        return false;
    }
    if (index)
        index->updateScreen(screen, picture.size());
    SignalMapper::reportReadOnly(false);
    return true;
}

void SlideFileWriter::writeMarker(const QString& message, int screen) const
{
    const QString path =
        QDir(m_directory).filePath(TimestampList::pictureName(screen, m_slide, QStringLiteral("log")));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (Log* log = Log::instance())
            log->warning(QStringLiteral("saving_screenshot_open_failed"), path);
        qCWarning(m_category) << "Unable to open file" << path << "to save" << message << "message.";
        return;
    }
    // It stands for the picture in a listed slide, synced like one.
    QString error;
    if (file.write(message.toUtf8()) < 0 || !FileSync::syncFile(file, &error))
        qCWarning(m_category) << "Unable to write" << path << error << file.errorString();
}
