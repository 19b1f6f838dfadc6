#include "AudioRepairRunnable.h"

#include "LogCategories.h"
#include "Presentation.h"
#include "RegularFile.h"
#include "WavFileHeader.h"

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>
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

bool AudioRepairRunnable::repairFolder(const QDir& folder, const QDateTime& cutoff)
{
    const QString audio = folder.filePath(Presentation::audioFileName());
    if (!QFile::exists(audio))
        return false;
    const RecordHead head = readHead(folder.filePath(Presentation::recordFileName()));
    if (head.state != QLatin1String("recording") && head.state != QLatin1String("streaming"))
        return false;
    // The record keeps whole seconds: a recording started in the cutoff's
    // own second may be this process's and is left alone.
    const QDateTime whole = cutoff.addMSecs(-cutoff.time().msec());
    if (!head.start.isValid() || head.start >= whole)
        return false;
    if (!WavFileHeader::repairLengths(audio)) {
        qCWarning(logAudio) << "AudioRepairRunnable: cannot repair" << audio;
        return false;
    }
    qCInfo(logAudio) << "AudioRepairRunnable: checked the audio of the interrupted recording" << folder.path();
    return true;
}

void AudioRepairRunnable::run()
{
    const QStringList folders = m_directory.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : folders)
        repairFolder(QDir(m_directory.filePath(name)), m_cutoff);
}

void AudioRepairRunnable::startForRecordings()
{
    const QString directory =
        QCoreApplication::instance() ? QCoreApplication::instance()->property("directory").toString() : QString();
    if (!directory.isEmpty())
        QThreadPool::globalInstance()->start(new AudioRepairRunnable(QDir(directory), QDateTime::currentDateTime()));
}
