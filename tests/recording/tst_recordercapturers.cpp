// The recording controller with the microphone and camera recorders it makes
// itself, against the harness's PulseAudio (its default source "mic" hears a
// 440 Hz sine at -12 dBFS): metering between recordings and after a device
// change, the recording into the presentation's "audio.wav" with the save
// progress reaching its total (written in place, on the system volume and on
// another one), the microphone closed between recordings while the meter is
// not shown, and a camera that is missing as the slide source.
// The screen recorder captures from FakeDisplays: this test is not about X
// (tst_recording records through the X server with the microphone attached).
// No camera exists on test machines; the missing one is a real QCamera.

#include "common/Log.h"
#include "common/ThreadPools.h"
#include "presentation/Presentation.h"
#include "presentation/SignalMapper.h"
#include "recording/AudioRecorder.h"
#include "recording/AudioSettings.h"
#include "recording/AudioWriter.h"
#include "recording/CameraRecorder.h"
#include "recording/RecordingSettings.h"
#include "recording/ScreenRecorder.h"
#include "tests/support/PulseControl.h"
#include "tests/support/RealParts.h"
#include "tests/support/RecorderFixture.h"
#include "tests/support/WavSamples.h"

#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Real capture on a busy machine: the waits only bound how long a failure
// takes to show.
constexpr int kWaitMs = 30000;
const QString kMissingCamera = QStringLiteral("/dev/vellumcast-no-such-camera");

bool hearsTone(const Recorder* recorder) { return recorder->audioLevel() > -13.0 && recorder->audioLevel() < -11.0; }

} // namespace

class TestRecorderCapturers : public QObject
{
    Q_OBJECT

    // The recorder follows the device chosen in these settings.
    struct Devices
    {
        AudioSettings audioSettings;
    };

    struct Fixture : Devices, RecorderFixture
    {
        explicit Fixture(const QString& directory) : RecorderFixture(directory, kWaitMs) {}

        AudioRecorder* audio() const { return qobject_cast<AudioRecorder*>(recorder->audioCapture()); }
    };

private Q_SLOTS:
    void initTestCase()
    {
        VC_REQUIRE_PART(!qEnvironmentVariableIsEmpty("PULSE_SERVER"), "a PulseAudio server (PULSE_SERVER)");
        qRegisterMetaType<Presentation*>();
        ThreadPools::create(QCoreApplication::instance());
        QVERIFY(m_systemDir.isValid());
        QVERIFY(QStorageInfo(m_systemDir.path()) == QStorageInfo::root());
    }

    void cleanupTestCase()
    {
        if (m_quietModule >= 0)
            PulseControl::unloadModule(m_quietModule);
        ThreadPools::drainAndDestroy(QCoreApplication::instance());
    }

    // Before any recording the meter follows the microphone, and a device
    // chosen in the settings is metered at once.
    void meteringFollowsTheDevice()
    {
        Fixture f(m_systemDir.path());
        QSignalSpy levels(f.recorder, &Recorder::audioLevelChanged);
        QVERIFY(f.ready());
        QVERIFY(f.audio());
        QVERIFY(f.audio()->isRunning());
        QVERIFY(!f.audio()->isActive()); // metering is no recording
        QTRY_VERIFY_WITH_TIMEOUT(hearsTone(f.recorder), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(levels.count() >= 5, kWaitMs);
        QVERIFY(!f.recorder->isActive());

        // A silent source (a sink's monitor with nothing playing) plugged in
        // and chosen: the meter falls silent; back on "mic" it hears the tone.
        const QString quiet = QStringLiteral("vc_quiet_%1").arg(QCoreApplication::applicationPid());
        m_quietModule = PulseControl::loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + quiet});
        QVERIFY(m_quietModule >= 0);
        const auto indexOf = [&f](const QString& name) {
            for (int i = 0; i < f.audioSettings.deviceCount(); ++i) {
                if (f.audioSettings.deviceAt(i).deviceName() == name)
                    return i;
            }
            return -1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(indexOf(quiet + QStringLiteral(".monitor")) >= 0, kWaitMs);
        f.audioSettings.setDevice(f.audioSettings.deviceAt(indexOf(quiet + QStringLiteral(".monitor"))));
        QTRY_VERIFY_WITH_TIMEOUT(f.recorder->audioLevel() < -60.0, kWaitMs);
        QVERIFY(f.audio()->isRunning());
        f.audioSettings.setDevice(f.audioSettings.deviceAt(indexOf(QStringLiteral("mic"))));
        QTRY_VERIFY_WITH_TIMEOUT(hearsTone(f.recorder), kWaitMs);
        PulseControl::unloadModule(m_quietModule);
        m_quietModule = -1;
    }

    // The meter unseen (the window minimised): the microphone is closed, and
    // opened again once the meter shows. A recording opens it regardless,
    // and leaves it closed when it ends.
    void meteringOnlyWhileTheMeterIsShown()
    {
        Fixture f(m_systemDir.path());
        QVERIFY(f.ready());
        QVERIFY(f.audio());
        QTRY_VERIFY_WITH_TIMEOUT(hearsTone(f.recorder), kWaitMs);

        f.recorder->setMeterShown(false);
        QVERIFY(!f.audio()->isRunning());
        QCOMPARE(f.recorder->audioLevel(), AudioWriter::noSignalLevel);
        f.recorder->setMeterShown(true);
        QVERIFY(f.audio()->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(hearsTone(f.recorder), kWaitMs);

        f.recorder->setMeterShown(false);
        f.recorder->start();
        QVERIFY(f.recorder->presentation());
        QVERIFY(f.audio()->isActive());
        QVERIFY(QTest::qWaitFor([&] { return f.audio()->writer() && f.audio()->writer()->bytesReceived() >= 3 * 44100; },
                                3 * kWaitMs));
        QVERIFY(f.stopAndWait());
        QVERIFY(!f.recorder->isActive());
        QVERIFY(!f.audio()->isRunning());
    }

    void recordingWritesAudio_data()
    {
        QTest::addColumn<bool>("otherVolume");
        QTest::newRow("system volume") << false;
        QTest::newRow("another volume (tmpfs)") << true;
    }

    // The microphone goes into the presentation's "audio.wav" for the
    // recording's length, and the save progress ends at 1 once both the
    // slides and the audio are in the folder.
    void recordingWritesAudio()
    {
        QFETCH(bool, otherVolume);
        QTemporaryDir shm(QStringLiteral("/dev/shm/vc-capturers-XXXXXX"));
        if (otherVolume)
            QVERIFY2(shm.isValid() && QStorageInfo(shm.path()) != QStorageInfo::root(), "/dev/shm is a tmpfs on Linux");
        Fixture f(otherVolume ? shm.path() : m_systemDir.path());
        QVERIFY(f.ready());
        QVERIFY(f.audio());
        QTRY_VERIFY_WITH_TIMEOUT(f.audio()->isRunning(), kWaitMs);

        f.recorder->start();
        Presentation* presentation = f.recorder->presentation();
        QVERIFY(presentation);
        QVERIFY(f.audio()->isActive());
        AudioWriter* writer = f.audio()->writer();
        // In place on either volume, so that a crash keeps the audio.
        QVERIFY(!writer->copyLater());
        QCOMPARE(writer->actualPath(), presentation->audioPath().toLocalFile());
        // Three seconds of samples (22050 Hz, 16-bit mono) at least.
        QVERIFY(QTest::qWaitFor([&] { return f.audio()->writer() && f.audio()->writer()->bytesReceived() >= 3 * 44100; },
                                3 * kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(hearsTone(f.recorder), kWaitMs); // the meter goes on while recording

        QSignalSpy progress(f.recorder, &Recorder::saveProgressChanged);
        QVERIFY(f.stopAndWait());
        QVERIFY(!progress.isEmpty());
        for (int i = 1; i < progress.size(); ++i)
            QVERIFY(progress.at(i).at(0).toDouble() >= progress.at(i - 1).at(0).toDouble());
        QCOMPARE(progress.last().at(0).toDouble(), 1.0);

        WavSamples wav;
        QVERIFY(wav.load(presentation->audioPath().toLocalFile()));
        QCOMPARE(wav.header.sampleRate(), 22050u);
        QCOMPARE(wav.header.channelCount(), quint16(1));
        QCOMPARE(wav.header.sampleSize(), quint16(16));
        QCOMPARE(qint64(wav.header.length()), wav.fileSize - WavFileHeader::headerSize);
        // The audio spans the recording: it starts a moment after the
        // recording start and ends at its end.
        const qint64 audioMs = wav.header.millis();
        QVERIFY2(audioMs >= 3000 && qAbs(audioMs - presentation->lengthMs()) < 2000,
                 qPrintable(QStringLiteral("%1 ms of audio, %2 ms recorded").arg(audioMs).arg(presentation->lengthMs())));
        const int from = 11025; // past the stream's start-up
        QVERIFY2(std::fabs(wav.medianFrequency(from) - 440.0) < 5.0, qPrintable(QString::number(wav.medianFrequency(from))));
        QVERIFY2(std::fabs(wav.peakDb(from, wav.samples.size()) + 12.0) < 1.0,
                 qPrintable(QString::number(wav.peakDb(from, wav.samples.size()))));

        // Back to metering only.
        QVERIFY(!f.audio()->isActive());
        QVERIFY(f.audio()->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(hearsTone(f.recorder), kWaitMs);
        QCOMPARE(presentation->state(), QStringLiteral("recorded"));
    }

    // A camera chosen as the slide source that does not exist: the recording
    // starts it instead of the screen capture, and stops while it is being
    // reopened, with the audio recorded all the same.
    void missingCameraStartsAndStops()
    {
        Fixture f(m_systemDir.path());
        f.settings.setSelectedCamera(kMissingCamera);
        QVERIFY(f.ready());
        auto* camera = qobject_cast<CameraRecorder*>(f.recorder->cameraCapture());
        QVERIFY(camera);
        f.recorder->start();
        Presentation* presentation = f.recorder->presentation();
        QVERIFY(presentation);
        QVERIFY(camera->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(camera->isRestarting(), kWaitMs);
        QTest::qWait(1500); // a retry or two of the reopen loop
        QVERIFY(!f.recorder->screenRecorder()->isActive());
        QVERIFY(f.audio()->isActive());

        QSignalSpy progress(f.recorder, &Recorder::saveProgressChanged);
        QVERIFY(f.stopAndWait());
        QVERIFY(!camera->isActive());
        QVERIFY(!f.recorder->isActive());
        QCOMPARE(progress.last().at(0).toDouble(), 1.0);
        QCOMPARE(presentation->state(), QStringLiteral("recorded"));
        QCOMPARE(presentation->slideCount(), 0);
        WavSamples wav;
        QVERIFY(wav.load(presentation->audioPath().toLocalFile()));
        QVERIFY(wav.header.millis() >= 1000);

        // A second recording starts the camera again.
        f.recorder->start();
        QVERIFY(camera->isActive());
        QVERIFY(f.stopAndWait());
        QVERIFY(!camera->isActive());
    }

private:
    Log m_log;
    SignalMapper m_bridge;
    QTemporaryDir m_systemDir {QDir::home().filePath(QStringLiteral(".vc-capturers-XXXXXX"))};
    int m_quietModule = -1;
};

QTEST_MAIN(TestRecorderCapturers)
#include "tst_recordercapturers.moc"
