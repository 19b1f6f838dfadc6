#include "recording/AudioRepairRunnable.h"

#include "common/LogCategories.h"
#include "common/RegularFile.h"
#include "presentation/Presentation.h"
#include "presentation/TimestampList.h"
#include "recording/WavFileHeader.h"

#include <QCoreApplication>
#include <QFile>
#include <QXmlStreamReader>

namespace {

struct RecordHead
{
    QString state;
    QDateTime start;
};

// The state and start of a presentation record, read raw: the loader turns
// the running states into "recorded", which hides the interruption.
RecordHead readHead(const QString& path)
{
    RecordHead head;
    QFile file;
    if (!RegularFile::open(file, path, QIODevice::ReadOnly, Presentation::maxRecordBytes))
        return head;
    QXmlStreamReader xml(&file);
    if (!xml.readNextStartElement())
        return head;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("state"))
            head.state = xml.readElementText().toLower();
        else if (xml.name() == QLatin1String("start"))
            head.start = QDateTime::fromString(xml.readElementText(), Qt::ISODate);
        else
            xml.skipCurrentElement();
    }
    return head;
}

} // namespace

AudioRepairRunnable::AudioRepairRunnable(const QDir& directory, const QDateTime& cutoff)
    : m_directory(directory), m_cutoff(cutoff)
{
    setAutoDelete(true);
}

namespace {

// The recorded length of an interrupted recording: the audio's duration, or
// without audio the time of its last slide.
qint64 recordedLengthMs(const QDir& folder, bool* fromAudio)
{
    *fromAudio = false;
    QFile audio;
    WavFileHeader header;
    if (RegularFile::open(audio, folder.filePath(Presentation::audioFileName()), QIODevice::ReadOnly)
        && header.read(&audio) && header.byteRate() > 0) {
        *fromAudio = true;
        return header.millis();
    }
    QFile list;
    qint64 last = 0;
    if (RegularFile::open(list, folder.filePath(TimestampList::millisecondsFileName()), QIODevice::ReadOnly)) {
        for (const TimestampList::Line& line : TimestampList::parse(list.readAll(), false))
            last = qMax<qint64>(last, line.timeMs);
    }
    return last;
}

// After a power cut, files whose names reached the disk before their data:
// another file's sync of the folder (a slide's, the audio's) kept the name of
// a picture or a list being written at that moment, and nothing of it. They
// hold nothing, and no list names such a picture: a slide is listed only
// once its pictures are synced.
void removeEmptyFiles(const QDir& folder)
{
    const QFileInfoList files = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& file : files) {
        if (file.size() == 0 && QFile::remove(file.filePath()))
            qCInfo(logAudio) << "AudioRepairRunnable: removed the empty" << file.fileName() << "of an interrupted write";
    }
}

} // namespace

bool AudioRepairRunnable::repairFolder(const QDir& folder, const QDateTime& cutoff)
{
    const RecordHead head = readHead(folder.filePath(Presentation::recordFileName()));
    if (head.state != QLatin1String("recording") && head.state != QLatin1String("streaming"))
        return false;
    // The record keeps whole seconds: a recording started in the cutoff's
    // own second may be this process's and is left alone.
    const QDateTime whole = cutoff.addMSecs(-cutoff.time().msec());
    if (!head.start.isValid() || head.start >= whole)
        return false;
    removeEmptyFiles(folder);
    const QString audio = folder.filePath(Presentation::audioFileName());
    if (QFile::exists(audio) && !WavFileHeader::repairLengths(audio))
        qCWarning(logAudio) << "AudioRepairRunnable: cannot repair" << audio;

    // Finish the record as the stop would have: it lists with its length
    // and is not taken for an interrupted one again.
    Presentation presentation;
    if (!presentation.load(folder))
        return false;
    bool fromAudio = false;
    const qint64 lengthMs = recordedLengthMs(folder, &fromAudio);
    presentation.setState(QStringLiteral("recorded"));
    presentation.setLengthMs(lengthMs);
    presentation.setRecordingEnd(presentation.recordingStart().addMSecs(lengthMs));
    if (!presentation.save())
        return false;
    qCInfo(logAudio) << "AudioRepairRunnable: finished the interrupted recording" << folder.path() << "with" << lengthMs
                     << "ms" << (fromAudio ? "of audio" : "up to its last slide");
    return true;
}

void AudioRepairRunnable::run()
{
    const QStringList folders = m_directory.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : folders)
        repairFolder(QDir(m_directory.filePath(name)), m_cutoff);
}

void AudioRepairRunnable::repairRecordings()
{
    const QString directory =
        QCoreApplication::instance() ? QCoreApplication::instance()->property("directory").toString() : QString();
    if (directory.isEmpty())
        return;
    AudioRepairRunnable repair(QDir(directory), QDateTime::currentDateTime());
    repair.setAutoDelete(false);
    repair.run();
}
