// The start-up repair of "audio.wav" in recordings that a crash interrupted:
// which folders it touches (by the state their record still has and when
// they began) and what it writes, on files made here with the lengths a
// crash leaves (zero) or a finished recording has.

#include "presentation/Presentation.h"
#include "recording/AudioRepairRunnable.h"
#include "recording/WavFileHeader.h"
#include "tests/support/AudioFormats.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {
const QAudioFormat kStandard = pcmFormat(22050, 1, 16, QAudioFormat::SignedInt);
constexpr int kSamples = 4410;

// A presentation folder whose record says `state` and began at `start`, with
// an audio.wav of kSamples samples whose header lengths are 0 or exact.
QDir makeRecording(const QString& root, const QString& name, const QString& state, const QDateTime& start, bool finished)
{
    QCoreApplication::instance()->setProperty("directory", root);
    Presentation presentation;
    presentation.init(false);
    presentation.setState(state);
    presentation.setRecordingStart(start);
    presentation.save();
    QDir folder = presentation.directory();
    const QString renamed = QDir(root).filePath(name);
    QDir().rename(folder.path(), renamed);
    QFile file(QDir(renamed).filePath(Presentation::audioFileName()));
    file.open(QIODevice::WriteOnly);
    WavFileHeader(kStandard).writeHeader(&file);
    file.write(toneBlock16(8230, kSamples));
    if (finished)
        WavFileHeader::writeLengths(&file);
    return QDir(renamed);
}

quint32 dataLength(const QDir& folder)
{
    QFile file(folder.filePath(Presentation::audioFileName()));
    WavFileHeader header;
    return file.open(QIODevice::ReadOnly) && header.read(&file) ? header.length() : quint32(-1);
}
} // namespace

class TestAudioRepair : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void repairFolder_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("startSecs"); // relative to the cutoff
        QTest::addColumn<bool>("finished");
        QTest::addColumn<bool>("repaired");
        QTest::newRow("interrupted recording") << "recording" << -60 << false << true;
        QTest::newRow("interrupted stream") << "streaming" << -60 << false << true;
        QTest::newRow("recorded, complete") << "recorded" << -60 << true << false;
        QTest::newRow("recorded with lengths 0, left alone") << "recorded" << -60 << false << false;
        QTest::newRow("recording of this process") << "recording" << 1 << false << false;
        QTest::newRow("begun in the cutoff's second") << "recording" << 0 << false << false;
        QTest::newRow("interrupted but complete") << "recording" << -60 << true << true;
    }

    void repairFolder()
    {
        QFETCH(QString, state);
        QFETCH(int, startSecs);
        QFETCH(bool, finished);
        QFETCH(bool, repaired);
        QTemporaryDir root;
        const QDateTime cutoff = QDateTime::currentDateTime();
        const QDateTime wholeCutoff = cutoff.addMSecs(-cutoff.time().msec());
        const QDir folder = makeRecording(root.path(), QStringLiteral("p"), state, wholeCutoff.addSecs(startSecs), finished);
        QCOMPARE(dataLength(folder), finished ? quint32(2 * kSamples) : 0u);
        QCOMPARE(AudioRepairRunnable::repairFolder(folder, cutoff), repaired);
        const bool playable = finished || repaired;
        QCOMPARE(dataLength(folder), playable ? quint32(2 * kSamples) : 0u);
    }

    // The record of an interrupted recording is finished as a stop would
    // have: "recorded" on disk, its length from the audio (or, without
    // audio, the last slide) and its end as start plus length; the next scan
    // then leaves it alone.
    void finishesTheRecord_data()
    {
        QTest::addColumn<bool>("withAudio");
        QTest::addColumn<qint64>("lengthMs");
        QTest::newRow("length of the audio") << true << qint64(kSamples * 1000 / 22050);
        QTest::newRow("no audio: the last slide") << false << qint64(4200);
    }

    void finishesTheRecord()
    {
        QFETCH(bool, withAudio);
        QFETCH(qint64, lengthMs);
        QTemporaryDir root;
        const QDateTime start = QDateTime::currentDateTime().addSecs(-60);
        const QDateTime wholeStart = start.addMSecs(-start.time().msec());
        QDir folder = makeRecording(root.path(), QStringLiteral("p"), QStringLiteral("recording"), wholeStart, false);
        if (!withAudio)
            QVERIFY(folder.remove(Presentation::audioFileName()));
        QFile list(folder.filePath(QStringLiteral("timestamps_ms.txt")));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write("0002-4200\n0001-1500\n");
        list.close();

        QVERIFY(AudioRepairRunnable::repairFolder(folder, QDateTime::currentDateTime()));
        QFile record(folder.filePath(Presentation::recordFileName()));
        QVERIFY(record.open(QIODevice::ReadOnly));
        const QByteArray xml = record.readAll();
        QVERIFY2(xml.contains("<state>recorded</state>"), xml.constData());
        QVERIFY2(xml.contains("<lengthMs>" + QByteArray::number(lengthMs) + "</lengthMs>"), xml.constData());
        Presentation finished;
        QVERIFY(finished.load(folder));
        QCOMPARE(finished.lengthMs(), lengthMs);
        // The record keeps whole seconds.
        QCOMPARE(finished.recordingEnd(), wholeStart.addSecs(lengthMs / 1000));
        QCOMPARE(finished.slides(), (QList<int> {1, 2}));
        QVERIFY(!AudioRepairRunnable::repairFolder(folder, QDateTime::currentDateTime()));
    }

    // A power cut can keep the name of a file being written but none of its
    // data: such empty files go from an interrupted recording, whatever
    // they were, and everything with content stays. A finished recording is
    // not touched.
    void emptyFilesOfAnInterruptedWriteGo_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("removed");
        QTest::newRow("interrupted") << "recording" << true;
        QTest::newRow("finished") << "recorded" << false;
    }

    void emptyFilesOfAnInterruptedWriteGo()
    {
        QFETCH(QString, state);
        QFETCH(bool, removed);
        QTemporaryDir root;
        const QDateTime start = QDateTime::currentDateTime().addSecs(-60);
        QDir folder = makeRecording(root.path(), QStringLiteral("p"), state, start.addMSecs(-start.time().msec()), false);
        const QStringList empty{QStringLiteral("0-0003.png"), QStringLiteral("timestamps.txt"), QStringLiteral(".hidden")};
        for (const QString& name : empty)
            QVERIFY(QFile(folder.filePath(name)).open(QIODevice::WriteOnly));
        QFile picture(folder.filePath(QStringLiteral("0-0002.png")));
        QVERIFY(picture.open(QIODevice::WriteOnly) && picture.write("data") == 4);
        picture.close();

        AudioRepairRunnable::repairFolder(folder, QDateTime::currentDateTime());
        for (const QString& name : empty)
            QVERIFY2(folder.exists(name) != removed, qPrintable(name));
        QVERIFY(folder.exists(QStringLiteral("0-0002.png")));
        QVERIFY(folder.exists(Presentation::audioFileName()));
        QVERIFY(folder.exists(Presentation::recordFileName()));
    }

    // The scan over the recordings folder repairs only the interrupted one,
    // and a folder without audio or record is passed over.
    void runOverRecordings()
    {
        QTemporaryDir root;
        const QDateTime before = QDateTime::currentDateTime().addSecs(-60);
        const QDir interrupted = makeRecording(root.path(), QStringLiteral("a"), QStringLiteral("recording"), before, false);
        const QDir other = makeRecording(root.path(), QStringLiteral("b"), QStringLiteral("recorded"), before, false);
        QVERIFY(QDir(root.path()).mkdir(QStringLiteral("empty")));
        AudioRepairRunnable(QDir(root.path()), QDateTime::currentDateTime()).run();
        QCOMPARE(dataLength(interrupted), quint32(2 * kSamples));
        QCOMPARE(dataLength(other), 0u);
    }

    // A pipe where the record or the audio belongs is passed over at once
    // (opening it would block the scan, and quitting after it, for ever);
    // the interrupted recording beside it is still repaired. With a pipe for
    // audio the record itself is still finished, from its slides; with a
    // pipe for a record there is nothing to finish.
    void pipesArePassedOver_data()
    {
        QTest::addColumn<QString>("piped");
        QTest::addColumn<bool>("recordFinished");
        QTest::newRow("record") << Presentation::recordFileName() << false;
        QTest::newRow("audio") << Presentation::audioFileName() << true;
    }

    void pipesArePassedOver()
    {
        QFETCH(QString, piped);
        QFETCH(bool, recordFinished);
        QTemporaryDir root;
        const QDateTime before = QDateTime::currentDateTime().addSecs(-60);
        const QDir hostile = makeRecording(root.path(), QStringLiteral("a"), QStringLiteral("recording"), before, false);
        const QDir interrupted = makeRecording(root.path(), QStringLiteral("b"), QStringLiteral("recording"), before, false);
        QVERIFY(QFile::remove(hostile.filePath(piped)));
        QCOMPARE(::mkfifo(QFile::encodeName(hostile.filePath(piped)).constData(), 0600), 0);
        QCOMPARE(AudioRepairRunnable::repairFolder(hostile, QDateTime::currentDateTime()), recordFinished);
        QVERIFY(QFileInfo(hostile.filePath(piped)).exists() && !QFileInfo(hostile.filePath(piped)).isFile());
        AudioRepairRunnable(QDir(root.path()), QDateTime::currentDateTime()).run();
        QCOMPARE(dataLength(interrupted), quint32(2 * kSamples));
    }
};

QTEST_MAIN(TestAudioRepair)
#include "tst_audiorepair.moc"
