// Where the writer puts a recording (in place, on every volume), and the copy
// of a finished recording from a temporary file on the system volume to a
// recordings folder on another volume (/dev/shm here) when a writer is asked
// for it, and what happens when it cannot be made.

#include "common/Log.h"
#include "common/ThreadPools.h"
#include "presentation/SignalMapper.h"
#include "recording/AudioWriter.h"
#include "recording/WavFileHeader.h"
#include "tests/support/AudioFormats.h"
#include "tests/support/RealParts.h"

#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QAudioFormat kStandard = pcmFormat(22050, 1, 16, QAudioFormat::SignedInt);
}

class TestAudioFileCopy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void outputPlace_data();
    void outputPlace();
    void copyLater();
    void failedCopyKeepsRecording();

private:
    Log m_log;
    SignalMapper m_mapper;
};

void TestAudioFileCopy::initTestCase()
{
    ThreadPools::create(QCoreApplication::instance());
    QCoreApplication::instance()->setProperty("directory", QStorageInfo::root().rootPath());
}

void TestAudioFileCopy::outputPlace_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<bool>("copyLater");
    // In place everywhere: a temporary file elsewhere is lost to a crash.
    QTest::newRow("system volume") << QStorageInfo::root().rootPath() << false;
    QTest::newRow("other volume") << QStringLiteral("/dev/shm") << false;
    QTest::newRow("no such volume") << QString() << false;
}

void TestAudioFileCopy::outputPlace()
{
    QFETCH(QString, directory);
    QFETCH(bool, copyLater);
    const QVariant saved = QCoreApplication::instance()->property("directory");
    QCoreApplication::instance()->setProperty("directory", directory);
    AudioWriter writer(kStandard);
    writer.setOutputPath(QStringLiteral("/nowhere/audio.wav"));
    QCoreApplication::instance()->setProperty("directory", saved);
    QCOMPARE(writer.copyLater(), copyLater);
}

void TestAudioFileCopy::copyLater()
{
    QTemporaryDir dir(QStringLiteral("/dev/shm/vc-copy-XXXXXX"));
    VC_REQUIRE_PART(dir.isValid() && QStorageInfo(dir.path()) != QStorageInfo::root(), "a second volume at /dev/shm");
    QCoreApplication::instance()->setProperty("directory", dir.path());
    const QString path = dir.filePath(QStringLiteral("audio.wav"));
    AudioWriter writer(kStandard);
    writer.setOutputPath(path);
    QVERIFY(!writer.copyLater());
    writer.setCopyLater(true);
    QVERIFY(writer.open(QIODevice::WriteOnly));
    const QString temporary = writer.actualPath();
    QVERIFY(temporary.startsWith(QDir::tempPath()));
    const QByteArray block = toneBlock16(8230, 2205);
    for (int i = 0; i < 30; ++i) // 3 s: 132300 bytes, several progress steps
        writer.write(block);

    QSignalSpy closed(&writer, &AudioWriter::closed);
    QSignalSpy progress(&writer, &AudioWriter::progressChanged);
    writer.close();
    // closed() only after the copy, which runs on the pool (and may already
    // have removed the temporary file by now).
    QCOMPARE(closed.count(), 0);
    QVERIFY(closed.wait(20000));
    QCoreApplication::instance()->setProperty("directory", QStorageInfo::root().rootPath());

    QVERIFY(!QFile::exists(temporary));
    const qint64 total = 44 + 132300;
    QCOMPARE(QFileInfo(path).size(), total);
    // One signal per thousandth of the file, or per chunk when that is more.
    QVERIFY(progress.count() >= total / 4096 && progress.count() <= 1001);
    qint64 previous = 0;
    for (const QList<QVariant>& args : progress) {
        QCOMPARE(args.at(1).toLongLong(), total);
        QVERIFY(args.at(0).toLongLong() >= previous);
        previous = args.at(0).toLongLong();
    }
    QCOMPARE(previous, total);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    WavFileHeader header;
    QVERIFY(header.read(&file));
    QCOMPARE(header.length(), 132300u);
    QCOMPARE(file.readAll(), block.repeated(30));
    QVERIFY(!m_mapper.readOnly());
}

void TestAudioFileCopy::failedCopyKeepsRecording()
{
    QTemporaryDir dir(QStringLiteral("/dev/shm/vc-copy-XXXXXX"));
    VC_REQUIRE_PART(dir.isValid() && QStorageInfo(dir.path()) != QStorageInfo::root(), "a second volume at /dev/shm");
    QCoreApplication::instance()->setProperty("directory", dir.path());
    AudioWriter writer(kStandard);
    writer.setOutputPath(dir.filePath(QStringLiteral("gone/audio.wav"))); // the folder is missing
    writer.setCopyLater(true);
    QVERIFY(writer.open(QIODevice::WriteOnly));
    const QString temporary = writer.actualPath();
    writer.write(toneBlock16(8230));
    QSignalSpy closed(&writer, &AudioWriter::closed);
    writer.close();
    QVERIFY(closed.wait(20000));
    QCoreApplication::instance()->setProperty("directory", QStorageInfo::root().rootPath());
    QTRY_VERIFY(m_mapper.readOnly()); // raised through the main thread's queue

    QVERIFY(QFile::exists(temporary));
    QCOMPARE(QFileInfo(temporary).size(), qint64(44 + 400));
    const QList<Log::Entry> entries = m_log.entries();
    QCOMPARE(entries.last().name, QStringLiteral("audio_copy_failed"));
    QCOMPARE(entries.last().value.toString(), temporary);
    QFile::remove(temporary);
}

QTEST_GUILESS_MAIN(TestAudioFileCopy)
#include "tst_audiofilecopy.moc"
