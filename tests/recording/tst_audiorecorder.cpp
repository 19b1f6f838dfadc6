// AudioRecorder against the harness's PulseAudio: its default source "mic"
// hears a 440 Hz sine at -12 dBFS without pause.

#include "common/Log.h"
#include "common/ThreadPools.h"
#include "presentation/Presentation.h"
#include "presentation/SignalMapper.h"
#include "recording/AudioRecorder.h"
#include "recording/AudioSettings.h"
#include "recording/AudioWriter.h"
#include "tests/support/RealParts.h"
#include "tests/support/WavSamples.h"

#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Levels and durations are read from real capture on a busy machine: the
// timeouts are generous and only bound how long a failure takes to show.
constexpr int kWaitMs = 30000;

quint32 loggedDuration(const Log& log)
{
    const QList<Log::Entry> entries = log.entries();
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        if (it->name == QLatin1String("recorded_audio_duration_ms"))
            return it->value.toUInt();
    }
    return 0;
}

} // namespace

class TestAudioRecorder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void tenSecondRecording();
    void monitoring();
    void failedWritesKeepRecording();
    void anotherVolumeIsWrittenInPlace();

private:
    // A new presentation folder under the recordings directory.
    Presentation* newPresentation(const QString& directory);
    bool waitForBytes(AudioRecorder& recorder, qint64 bytes);

    Log m_log;
    SignalMapper m_mapper;
    AudioSettings* m_settings = nullptr;
    QTemporaryDir m_systemDir{QDir::home().filePath(QStringLiteral(".vc-recorder-XXXXXX"))};
};

void TestAudioRecorder::initTestCase()
{
    VC_REQUIRE_PART(!qEnvironmentVariableIsEmpty("PULSE_SERVER"), "a PulseAudio server (PULSE_SERVER)");
    ThreadPools::create(QCoreApplication::instance());
    m_settings = new AudioSettings(this);
    QVERIFY(m_settings->isAvailable());
    QCOMPARE(m_settings->device().deviceName(), QStringLiteral("mic"));
    QVERIFY(QStorageInfo(m_systemDir.path()) == QStorageInfo::root());
}

void TestAudioRecorder::init()
{
    m_mapper.setReadOnly(false);
    QCoreApplication::instance()->setProperty("directory", m_systemDir.path());
}

Presentation* TestAudioRecorder::newPresentation(const QString& directory)
{
    QCoreApplication::instance()->setProperty("directory", directory);
    auto* presentation = new Presentation(this);
    return presentation->init(false) ? presentation : nullptr;
}

bool TestAudioRecorder::waitForBytes(AudioRecorder& recorder, qint64 bytes)
{
    QElapsedTimer waited;
    waited.start();
    while (recorder.writer() && recorder.writer()->bytesReceived() < bytes && waited.elapsed() < 3 * kWaitMs)
        QTest::qWait(10);
    return recorder.writer() && recorder.writer()->bytesReceived() >= bytes;
}

void TestAudioRecorder::tenSecondRecording()
{
    Presentation* presentation = newPresentation(m_systemDir.path());
    QVERIFY(presentation);
    AudioRecorder recorder;
    QSignalSpy active(&recorder, &AudioRecorder::activeChanged);
    QSignalSpy level(&recorder, &AudioRecorder::audioLevelChanged);
    QSignalSpy stopped(&recorder, &AudioRecorder::stopped);

    QVERIFY(recorder.start(presentation));
    QVERIFY(recorder.isActive());
    QCOMPARE(active.count(), 1);
    QCOMPARE(active.first().at(0).toBool(), true);
    QCOMPARE(level.first().at(0).toDouble(), -40.0);
    QVERIFY(!recorder.start(presentation)); // not idle

    // The meter follows the tone.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.audioLevel() > -13.0 && recorder.audioLevel() < -11.0, kWaitMs);
    QVERIFY(waitForBytes(recorder, 441000));
    QVERIFY(level.count() >= 5);
    recorder.stop();
    QVERIFY(stopped.count() == 1 || stopped.wait(kWaitMs));
    QCOMPARE(active.last().at(0).toBool(), false);
    QCOMPARE(level.last().at(0).toDouble(), -80.0);
    QCOMPARE(recorder.audioLevel(), -80.0);
    QVERIFY(recorder.isIdle());

    WavSamples wav;
    QVERIFY(wav.load(presentation->audioPath().toLocalFile()));
    const qint64 dataSize = wav.fileSize - 44;
    // At least the 10 s waited for, and no more than the blocks that came in
    // while stopping.
    QVERIFY2(dataSize >= 441000 && dataSize <= 441000 + 44100, qPrintable(QString::number(dataSize)));
    QCOMPARE(qint64(wav.header.length()), dataSize);
    QFile file(presentation->audioPath().toLocalFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray head = file.read(44);
    QCOMPARE(head.left(4), QByteArray("RIFF"));
    QCOMPARE(qFromLittleEndian<quint32>(head.constData() + 4), quint32(wav.fileSize - 8));
    QCOMPARE(wav.header.byteRate(), 44100u);
    QCOMPARE(wav.header.blockAlign(), quint16(2));
    QCOMPARE(wav.header.sampleRate(), 22050u);
    QCOMPARE(wav.header.channelCount(), quint16(1));
    QCOMPARE(wav.header.sampleSize(), quint16(16));
    const quint32 durationMs = loggedDuration(m_log);
    QCOMPARE(qint64(durationMs), qint64(double(dataSize) / 44100 * 1000));
    QVERIFY2(durationMs >= 10000 && durationMs < 11000, qPrintable(QString::number(durationMs)));

    // The samples are the tone: skip the first half second, where the stream
    // starts up.
    const int from = 11025;
    QVERIFY2(std::fabs(wav.medianFrequency(from) - 440.0) < 5.0, qPrintable(QString::number(wav.medianFrequency(from))));
    QVERIFY2(std::fabs(wav.peakDb(from, wav.samples.size()) + 12.0) < 1.0,
             qPrintable(QString::number(wav.peakDb(from, wav.samples.size()))));
}

void TestAudioRecorder::monitoring()
{
    AudioRecorder recorder;
    QSignalSpy active(&recorder, &AudioRecorder::activeChanged);
    QSignalSpy stopped(&recorder, &AudioRecorder::stopped);
    QVERIFY(recorder.start(nullptr));
    QVERIFY(!recorder.isActive());
    QVERIFY(recorder.isRunning());
    QCOMPARE(active.first().at(0).toBool(), false);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.audioLevel() > -13.0 && recorder.audioLevel() < -11.0, kWaitMs);
    QVERIFY(recorder.writer()->actualPath().isEmpty());
    recorder.stop();
    QCOMPARE(stopped.count(), 1); // nothing to copy: at once
    QVERIFY(recorder.isIdle());
    recorder.stop(); // idle: nothing happens
    QCOMPARE(stopped.count(), 1);
}

void TestAudioRecorder::failedWritesKeepRecording()
{
    VC_REQUIRE_PART(QFileInfo(QStringLiteral("/dev/full")).isWritable(), "/dev/full");
    Presentation* presentation = newPresentation(m_systemDir.path());
    QVERIFY(presentation);
    // A disk that is full: every write fails.
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), presentation->audioPath().toLocalFile()));
    AudioRecorder recorder;
    QVERIFY(recorder.start(presentation));
    QTRY_VERIFY_WITH_TIMEOUT(m_mapper.readOnly(), kWaitMs);
    const qint64 atFailure = recorder.writer()->bytesReceived();
    // The input keeps delivering and the meter keeps moving.
    QVERIFY(waitForBytes(recorder, atFailure + 44100));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.audioLevel() > -13.0, kWaitMs);
    QVERIFY(recorder.isActive());
    QSignalSpy stopped(&recorder, &AudioRecorder::stopped);
    recorder.stop();
    QVERIFY(stopped.count() == 1 || stopped.wait(kWaitMs));
}

// Recordings on another volume than the system's (a tmpfs here, as a
// separate /home partition would be) are written in place: a crash there
// keeps the audio in the folder.
void TestAudioRecorder::anotherVolumeIsWrittenInPlace()
{
    QTemporaryDir otherVolume(QStringLiteral("/dev/shm/vc-recorder-XXXXXX"));
    QVERIFY2(otherVolume.isValid() && QStorageInfo(otherVolume.path()) != QStorageInfo::root(),
             "/dev/shm is a tmpfs on Linux");
    Presentation* presentation = newPresentation(otherVolume.path());
    QVERIFY(presentation);
    AudioRecorder recorder;
    QVERIFY(recorder.start(presentation));
    QVERIFY(!recorder.writer()->copyLater());
    const QString audio = presentation->audioPath().toLocalFile();
    QCOMPARE(recorder.writer()->actualPath(), audio);
    QVERIFY(waitForBytes(recorder, 88200));
    // Already in the folder, with a header that says how much it holds.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(audio).size() >= 88200, kWaitMs);
    WavSamples during;
    QVERIFY(during.load(audio));
    QVERIFY(during.header.length() >= 44100);

    QSignalSpy stopped(&recorder, &AudioRecorder::stopped);
    recorder.stop();
    QVERIFY(stopped.count() == 1 || stopped.wait(kWaitMs));
    WavSamples wav;
    QVERIFY(wav.load(audio));
    QVERIFY(wav.header.length() >= 88200);
    QCOMPARE(qint64(wav.header.length()), QFileInfo(audio).size() - 44);
}

// A GUI application: the presentation reads its folder through qApp.
QTEST_MAIN(TestAudioRecorder)
#include "tst_audiorecorder.moc"
