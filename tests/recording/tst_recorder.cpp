// The recording controller: toggle, the camera source, streaming start and
// end, stopping with a capturer still busy, the elapsed-time text, the save
// progress and the recording settings. The screen recorder captures from
// FakeDisplays (no input tap: this test is not about X); the microphone and
// camera recorders and the service client belong to other subsystems and
// are stood in for by the small fakes below, through the interfaces the
// recorder uses.

#include "common/ThreadPools.h"
#include "presentation/Presentation.h"
#include "presentation/SignalMapper.h"
#include "presentation/TimestampList.h"
#include "recording/AudioCapture.h"
#include "recording/CameraCapture.h"
#include "recording/RecordingSettings.h"
#include "recording/ScreenRecorder.h"
#include "recording/StreamingService.h"
#include "tests/support/RecorderFixture.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// This bounds every wait on a signal or condition in these tests.
constexpr int kWaitMs = 20000;

class FakeAudio : public AudioCapture
{
public:
    bool start(Presentation* presentation) override
    {
        m_active = true;
        starts << presentation;
        return true;
    }
    void stop() override
    {
        ++stops;
        // A recording's file is copied after stop; metering stops at once.
        if (!holdStop)
            m_active = false;
    }
    bool isActive() const override { return m_active; }
    // A fixed level lets a test check that the recorder passes the value through unchanged.
    qreal audioLevel() const override { return -12.5; }
    // This ends a stop held by holdStop: the fake goes inactive and sends the stopped signal the
    // recorder waits for.
    void finishCopy()
    {
        m_active = false;
        Q_EMIT stopped();
    }

    QList<Presentation*> starts;
    int stops = 0;
    // While this is true, stop() leaves the fake active, so the recorder stays in its stopping
    // state until finishCopy.
    bool holdStop = false;

private:
    bool m_active = false;
};

class FakeCamera : public CameraCapture
{
public:
    bool startCapture(const QString& cameraId, Presentation* presentation) override
    {
        m_active = true;
        started << cameraId;
        target = presentation;
        return true;
    }
    void stopCapture() override
    {
        m_active = false;
        // The signal is queued, so the recorder hears that the camera stopped on a later
        // event-loop turn and not inside its own stop call.
        QMetaObject::invokeMethod(this, [this] { Q_EMIT stopped(); }, Qt::QueuedConnection);
    }
    bool isActive() const override { return m_active; }
    QStringList started;
    Presentation* target = nullptr;

private:
    bool m_active = false;
};

class FakeService : public StreamingService
{
public:
    void createPresentationForStreaming(const QString& video, bool resumeStream) override
    {
        // A bool argument prints as a number here, so a resumed stream of "youtube" is recorded as
        // "youtube:1".
        requests << QStringLiteral("%1:%2").arg(video).arg(resumeStream);
        // The queued reply sends whatever error and reply hold at the time it runs. A test sets
        // them before it calls startStreaming.
        QMetaObject::invokeMethod(this, [this] { Q_EMIT presentationForStreamingCreated(error, reply); },
                                  Qt::QueuedConnection);
    }
    void finishStreaming(Presentation* presentation) override
    {
        finished << presentation;
        QMetaObject::invokeMethod(this, [this] { Q_EMIT streamingFinished(); }, Qt::QueuedConnection);
    }
    QStringList requests;
    QList<Presentation*> finished;
    // 0 means no network error; the failure rows use 99 for a network error.
    int error = 0;
    QJsonObject reply;
};
} // namespace

class TestRecorder : public QObject
{
    Q_OBJECT

    // The stand-ins, made before the recorder and destroyed after it.
    struct StandIns
    {
        // Bases are built in the order they are listed, so this folder exists before
        // RecorderFixture receives its path and is removed only after that fixture is gone.
        QTemporaryDir root;
        FakeAudio* audio = new FakeAudio; // taken over by the recorder
        FakeCamera camera;
        FakeService service;
        SignalMapper bridge; // its dialog and streaming signals are what the scenes see
    };

    struct Fixture : StandIns, RecorderFixture
    {
        Fixture() : RecorderFixture(root.path(), kWaitMs)
        {
            recorder->setAudioCapture(audio);
            recorder->setCameraCapture(&camera);
            recorder->setStreamingService(&service);
        }
    };

private Q_SLOTS:
    void initTestCase()
    {
        // This is needed so that QSignalSpy can hold Presentation* arguments, as the
        // progress-dialog check reads them.
        qRegisterMetaType<Presentation*>();
        // The pools exist for the whole run; cleanupTestCase drains and destroys them after the
        // last fixture.
        ThreadPools::create(QCoreApplication::instance());
        QCoreApplication::setOrganizationName(QStringLiteral("VellumcastTests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_recorder"));
        // Every QSettings in the run, the recorder's included, reads and writes an INI file in
        // m_settingsDir.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
    }

    void cleanupTestCase() { ThreadPools::drainAndDestroy(QCoreApplication::instance()); }

    void toggleStopsOnlyAfterThreeSeconds()
    {
        Fixture f;
        QVERIFY(f.ready());
        QCOMPARE(f.audio->starts, QList<Presentation*> {nullptr}); // metering before any recording
        QCOMPARE(f.recorder->audioLevel(), -12.5);

        QSignalSpy created(f.recorder, &Recorder::newPresentation);
        QSignalSpy started(f.recorder, &Recorder::started);
        f.recorder->toggle();
        QVERIFY(f.recorder->isActive());
        QCOMPARE(created.count(), 1);
        QCOMPARE(started.count(), 1);
        Presentation* presentation = f.recorder->presentation();
        QCOMPARE(presentation->state(), QStringLiteral("recording"));
        // The recording's file exists as soon as toggle returns.
        QVERIFY(presentation->directory().exists(Presentation::recordFileName()));
        QCOMPARE(f.audio->starts.last(), presentation); // the microphone goes into its file

        f.recorder->toggle(); // within 3 s: nothing
        QVERIFY(f.recorder->isActive());
        QVERIFY(!f.recorder->isStopping());

        // Waiting 50 ms past the minimum length makes the next toggle start stopping.
        QTest::qWait(Recorder::kMinRecordingMs + 50);
        QSignalSpy stopped(f.recorder, &Recorder::stopped);
        QSignalSpy dialog(&f.bridge, &SignalMapper::showProgressDialog);
        QSignalSpy hidden(&f.bridge, &SignalMapper::hideProgressDialog);
        f.recorder->toggle();
        QVERIFY(f.recorder->isStopping());
        QCOMPARE(dialog.count(), 1);
        // The progress dialog's second argument is the presentation that is being saved.
        QCOMPARE(dialog.at(0).at(1).value<Presentation*>(), presentation);
        QVERIFY(stopped.wait(kWaitMs));
        QCOMPARE(hidden.count(), 1);
        QVERIFY(!f.recorder->isActive());
        QCOMPARE(f.recorder->presentation(), nullptr);
        QCOMPARE(presentation->state(), QStringLiteral("recorded"));
        // The stored length counts the whole recording, which is longer than the minimum wait
        // above.
        QVERIFY(presentation->lengthMs() > Recorder::kMinRecordingMs);
        QCOMPARE(f.audio->starts.last(), nullptr); // back to metering
    }

    // The record button pressed before the recorder's first event-loop
    // turn still records and stops.
    void startBeforeFirstTurn()
    {
        Fixture f;
        // Without f.ready(), start() runs before the recorder's event loop has turned even once.
        f.recorder->start();
        QVERIFY(f.recorder->isActive());
        QVERIFY(f.recorder->screenRecorder());
        QVERIFY(f.stopAndWait());
        QVERIFY(!f.recorder->isActive());
    }

    void recordingWithoutSlidesCompletes()
    {
        Fixture f;
        QVERIFY(f.ready());
        f.recorder->start();
        Presentation* presentation = f.recorder->presentation();
        QSignalSpy progress(f.recorder, &Recorder::saveProgressChanged);
        QVERIFY(f.stopAndWait());
        // Progress restarts from 0 when saving begins.
        QCOMPARE(progress.first().at(0).toDouble(), 0.0);
        QCOMPARE(progress.last().at(0).toDouble(), 0.5); // 0 of 0 screens saved
        QCOMPARE(presentation->slideCount(), 0);
        // Loading from the folder shows that the recorded state was written to disk and not only
        // kept in memory.
        Presentation reloaded;
        QVERIFY(reloaded.load(presentation->directory()));
        QCOMPARE(reloaded.state(), QStringLiteral("recorded"));
    }

    void intervalRecordingCapturesWithoutInput()
    {
        Fixture f;
        f.settings.setUseIntervalRecoding(true);
        QVERIFY(f.ready());
        f.recorder->start();
        Presentation* presentation = f.recorder->presentation();
        // The screen recorder starts asynchronously, so its mode is read only once it is active.
        QVERIFY(QTest::qWaitFor([&] { return f.recorder->screenRecorder()->isActive(); }, kWaitMs));
        QVERIFY(!f.recorder->screenRecorder()->listenToEvents());
        QVERIFY(QTest::qWaitFor([&] { return presentation->slideCount() >= 2; }, kWaitMs));
        QVERIFY(f.stopAndWait());
        QVERIFY(presentation->slideCount() >= 2);
        // The folder holds the file of a later capture, which shows that captures are written
        // there during the recording.
        QVERIFY(presentation->directory().exists(QStringLiteral("1-0002.png")));
    }

    // Screen changes win over the other two choices; a stream captures on
    // input whatever the settings say.
    void captureModeFollowsTheSettings_data()
    {
        QTest::addColumn<bool>("globalEvents");
        QTest::addColumn<bool>("screenChanges");
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<QString>("mode");
        QTest::newRow("global events") << true << false << false << "events";
        QTest::newRow("interval") << false << false << false << "interval";
        QTest::newRow("screen changes over global events") << true << true << false << "changes";
        QTest::newRow("screen changes over interval") << false << true << false << "changes";
        // Screen changes are chosen, but a stream overrides the choice and listens to input.
        QTest::newRow("a stream, screen changes chosen") << false << true << true << "events";
    }

    void captureModeFollowsTheSettings()
    {
        QFETCH(bool, globalEvents);
        QFETCH(bool, screenChanges);
        QFETCH(bool, streaming);
        QFETCH(QString, mode);
        Fixture f;
        f.settings.setUseGlobalEvents(globalEvents);
        f.settings.setCaptureOnScreenChanges(screenChanges);
        QVERIFY(f.ready());
        if (streaming) {
            f.service.reply = QJsonObject {{"success", true}, {"presentation_id", "42"}};
            f.recorder->startStreaming(QStringLiteral("talk"), false);
        } else {
            f.recorder->start();
        }
        ScreenRecorder* screens = f.recorder->screenRecorder();
        QVERIFY(QTest::qWaitFor([&] { return screens->isActive(); }, kWaitMs));
        // Screen changes are checked first, then input events, and interval capture is the
        // remaining case.
        const QString running = screens->capturesOnScreenChanges() ? QStringLiteral("changes")
            : screens->listenToEvents()                           ? QStringLiteral("events")
                                                                  : QStringLiteral("interval");
        QCOMPARE(running, mode);
        QVERIFY(f.stopAndWait());
    }

    void whileStoppingNothingStarts()
    {
        Fixture f;
        QVERIFY(f.ready());
        f.recorder->start();
        Presentation* presentation = f.recorder->presentation();
        f.audio->holdStop = true; // the audio copy keeps the recorder stopping
        QSignalSpy stopped(f.recorder, &Recorder::stopped);
        QSignalSpy created(f.recorder, &Recorder::newPresentation);
        f.recorder->stop();
        // The screen recorder ends first while the held audio copy keeps the recorder stopping.
        QVERIFY(QTest::qWaitFor([&] { return !f.recorder->screenRecorder()->isActive(); }, kWaitMs));
        // A short wait lets any queued work from stop() run before the state is checked.
        QTest::qWait(100);
        QVERIFY(f.recorder->isStopping());
        // Every way to start or stop is tried while stopping; none of them may create a
        // presentation, ask the service or finish the stop early.
        f.recorder->toggle();
        f.recorder->start();
        f.recorder->stop();
        f.recorder->startStreaming(QString(), false);
        // Queued signals and requests are run here, so any reaction to the calls above would show
        // in the counts below.
        QCoreApplication::processEvents();
        QCOMPARE(created.count(), 0);
        QVERIFY(f.service.requests.isEmpty());
        QCOMPARE(stopped.count(), 0);
        QCOMPARE(f.recorder->presentation(), presentation);

        QSignalSpy progress(f.recorder, &Recorder::saveProgressChanged);
        Q_EMIT f.audio->progressChanged(50, 100);
        QCOMPARE(progress.last().at(0).toDouble(), 0.75); // screens done 0.5 + audio 0.25
        // Only now may the stop complete.
        f.audio->finishCopy();
        // The folder's slides are read on a pool thread before the end.
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, kWaitMs);
        QVERIFY(!f.recorder->isActive());
    }

    void cameraIsStartedAndStoppedConsistently()
    {
        Fixture f;
        // Selecting a camera makes the camera the source and turns the screen source off, as
        // settingsSetters also checks.
        f.settings.setSelectedCamera(QStringLiteral("/dev/video7"));
        QVERIFY(f.settings.recordCamera());
        QVERIFY(f.ready());
        f.recorder->start();
        QCOMPARE(f.camera.started, QStringList {QStringLiteral("/dev/video7")});
        QCOMPARE(f.camera.target, f.recorder->presentation());
        QTest::qWait(100);
        // With the camera as source the screen recorder does not run.
        QVERIFY(!f.recorder->screenRecorder()->isActive());

        // Changing the source during the recording does not change what stop ends.
        f.settings.setRecordScreen(true);
        QVERIFY(f.stopAndWait());
        // The camera that was started is the one stopped, even though the settings now name the
        // screen.
        QVERIFY(!f.camera.isActive());
    }

    void streamingRecording()
    {
        Fixture f;
        f.settings.setUseGlobalEvents(false); // a stream still captures on input
        // The fields of the service's reply end up on the presentation: title, id and the upload
        // url and fields as properties.
        f.service.reply = QJsonObject {{"success", true},
                                       {"presentation_title", "Live"},
                                       {"presentation_id", "p-42"},
                                       {"presigned_upload_url", "https://store.example/up"},
                                       {"presigned_upload_fields", QJsonObject {{"key", "k"}}}};
        QVERIFY(f.ready());
        QSignalSpy streaming(&f.bridge, &SignalMapper::streamingStarted);
        QSignalSpy created(f.recorder, &Recorder::newPresentation);
        f.recorder->startStreaming(QStringLiteral("youtube"), true);
        QCOMPARE(f.service.requests, QStringList {QStringLiteral("youtube:1")});
        // The start is confirmed on the bridge only after the queued reply has arrived.
        QVERIFY(streaming.wait(kWaitMs));
        QCOMPARE(created.count(), 1);
        Presentation* presentation = f.recorder->presentation();
        QVERIFY(presentation->isStreamingEnabled());
        QCOMPARE(presentation->state(), QStringLiteral("streaming"));
        QCOMPARE(presentation->title(), QStringLiteral("Live"));
        QCOMPARE(presentation->id(), QStringLiteral("p-42"));
        QCOMPARE(presentation->property("presignedUploadUrl").toString(), QStringLiteral("https://store.example/up"));
        QCOMPARE(presentation->property("presignedUploadFields").toMap().value("key").toString(), QStringLiteral("k"));
        QVERIFY(QTest::qWaitFor([&] { return f.recorder->screenRecorder()->listenToEvents(); }, kWaitMs));

        QVERIFY(f.stopAndWait());
        // Stopping a stream tells the service exactly once, about this presentation.
        QCOMPARE(f.service.finished, QList<Presentation*> {presentation});
        QCOMPARE(presentation->state(), QStringLiteral("streamed"));
        // The id is cleared once the stream has ended, but the folder stays.
        QCOMPARE(presentation->id(), QString());
        QVERIFY(presentation->directory().exists());
    }

    void streamingFailures_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("message");
        // The service's own message is shown when it is a string.
        QTest::newRow("service says no") << 0 << QJsonObject {{"success", false}, {"message", "Stream limit reached"}}
                                         << "Stream limit reached";
        // Any non-zero error gives the fixed network message whatever the reply holds, and so does
        // a message that is not a string.
        QTest::newRow("network error") << 99 << QJsonObject {} << "Network error.";
        QTest::newRow("message not a string") << 0 << QJsonObject {{"success", false}, {"message", 5}} << "Network error.";
    }

    void streamingFailures()
    {
        QFETCH(int, error);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, message);
        Fixture f;
        f.service.error = error;
        f.service.reply = reply;
        QVERIFY(f.ready());
        QSignalSpy failed(&f.bridge, &SignalMapper::streamingError);
        f.recorder->startStreaming(QString(), false);
        QVERIFY(failed.wait(kWaitMs));
        QCOMPARE(failed.at(0).at(0).toString(), message);
        // A failed start leaves nothing recording and no current presentation.
        QVERIFY(!f.recorder->isActive());
        QCOMPARE(f.recorder->presentation(), nullptr);
    }

    void elapsedText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00:00.000";
        // 3723004 ms is 3600000 + 120000 + 3004, which reads as 1 h, 2 min, 3 s and 4 ms.
        QTest::newRow("1 h 2 min 3.004 s") << qint64(3723004) << "01:02:03.004";
        QTest::newRow("just under an hour") << qint64(3599999) << "00:59:59.999";
        // 360000000 ms is 100 hours; the hours field grows past two digits and never wraps.
        QTest::newRow("hours not wrapped") << qint64(360000000) << "100:00:00.000";
    }

    void elapsedText()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(Recorder::elapsedText(ms), text);
    }

    void elapsedWithoutRecording()
    {
        Fixture f;
        // With no recording the text and the seconds are zero.
        QCOMPARE(f.recorder->timeElapsedString(), QStringLiteral("00:00:00.000"));
        QCOMPARE(f.recorder->secsElapsed(), 0);
    }

    void saveProgress_data()
    {
        QTest::addColumn<int>("saved");
        QTest::addColumn<int>("total");
        QTest::addColumn<qint64>("copied");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<double>("progress");
        // The rows expect half the progress from screens saved out of total and half from audio
        // copied out of size. 0 of 0 screens counts as the screens' half done, and 1 of 4 with no
        // audio gives 0.25*0.5 = 0.125.
        QTest::newRow("0 of 0 screens") << 0 << 0 << qint64(0) << qint64(100) << 0.5;
        QTest::newRow("1 of 4 screens") << 1 << 4 << qint64(0) << qint64(100) << 0.125;
        QTest::newRow("3 of 3, half the audio") << 3 << 3 << qint64(50) << qint64(100) << 0.75;
        QTest::newRow("2 of 4, all audio") << 2 << 4 << qint64(100) << qint64(100) << 0.75;
    }

    void saveProgress()
    {
        QFETCH(int, saved);
        QFETCH(int, total);
        QFETCH(qint64, copied);
        QFETCH(qint64, size);
        QFETCH(double, progress);
        Fixture f;
        QVERIFY(f.ready());
        QSignalSpy spy(f.recorder, &Recorder::saveProgressChanged);
        // What the audio copy and the screen recorder report while saving.
        Q_EMIT f.audio->progressChanged(copied, size);
        Q_EMIT f.recorder->screenRecorder()->pendingScreenshotsSaved(saved, total);
        // Each report emits one change, and the last one carries the combined value.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.last().at(0).toDouble(), progress);
    }

    void settingsSetters()
    {
        RecordingSettings settings;
        QSignalSpy global(&settings, &RecordingSettings::useGlobalEventsChanged);
        QSignalSpy interval(&settings, &RecordingSettings::useIntervalRecordingChanged);
        settings.setUseIntervalRecoding(false); // already false: nothing
        QCOMPARE(global.count(), 0);
        settings.setUseIntervalRecoding(true);
        // Turning interval recording on turns global events off, and each change is sent with its
        // new value.
        QCOMPARE(global.takeFirst().at(0).toBool(), false);
        QCOMPARE(interval.takeFirst().at(0).toBool(), true);

        QSignalSpy camera(&settings, &RecordingSettings::selectedCameraChanged);
        QSignalSpy screen(&settings, &RecordingSettings::recordScreenChanged);
        // The first selection sends one camera change and one screen change, as the screen stops
        // being the source.
        settings.setSelectedCamera(QStringLiteral("cam"));
        settings.setSelectedCamera(QStringLiteral("cam")); // the same source again: nothing
        QCOMPARE(camera.count(), 1);
        QCOMPARE(screen.count(), 1);
        QVERIFY(settings.recordCamera());

        QSignalSpy quality(&settings, &RecordingSettings::streamingQualityChanged);
        settings.setStreamingQuality(1);
        settings.setStreamingQuality(3);
        QCOMPARE(quality.count(), 1);
    }

    void settingsLoadAndSave()
    {
        {
            RecordingSettings settings;
            settings.setUseGlobalEvents(false);
            settings.setSelectedCamera(QStringLiteral("/dev/video2"));
            settings.setStreamingQuality(2);
            // The object is destroyed at the end of the block, so only the stored file is left for
            // the checks below.
            settings.save();
        }
        QSettings stored;
        // A selected camera is stored with the screen as not recorded.
        QCOMPARE(stored.value("recording/record_screen").toBool(), false);
        QCOMPARE(stored.value("recording/use_global_events").toBool(), false);

        RecordingSettings loaded;
        QSignalSpy changes(&loaded, &RecordingSettings::recordScreenChanged);
        QSignalSpy qualityChanges(&loaded, &RecordingSettings::streamingQualityChanged);
        loaded.load();
        QVERIFY(loaded.recordScreen()); // always the screen after loading
        QVERIFY(!loaded.useGlobalEvents());
        // Interval recording follows from global events being off.
        QVERIFY(loaded.useIntervalRecording());
        QCOMPARE(loaded.selectedCamera(), QStringLiteral("/dev/video2"));
        QCOMPARE(loaded.streamingQuality(), 2);
        // load() sends no change signals, even where a value differs from the defaults.
        QCOMPARE(changes.count() + qualityChanges.count(), 0);
    }

    // A settings file from before capture on screen changes reads as it
    // did; the new key is written beside the old ones, which keep the other
    // choice for a version that does not know the new one.
    void settingsWithoutTheScreenChangesKeyReadAsBefore_data()
    {
        QTest::addColumn<QVariant>("storedGlobalEvents"); // invalid: not stored
        QTest::addColumn<bool>("globalEvents");
        QTest::newRow("global events stored") << QVariant(true) << true;
        QTest::newRow("interval stored") << QVariant(false) << false;
        // With no stored key, global events is the default.
        QTest::newRow("nothing stored") << QVariant() << true;
    }

    void settingsWithoutTheScreenChangesKeyReadAsBefore()
    {
        QFETCH(QVariant, storedGlobalEvents);
        QFETCH(bool, globalEvents);
        {
            QSettings stored;
            // The whole group is removed first because every test shares one settings file, and an
            // earlier test may have left a capture_on_screen_changes key.
            stored.remove(QStringLiteral("recording"));
            if (storedGlobalEvents.isValid())
                stored.setValue(QStringLiteral("recording/use_global_events"), storedGlobalEvents);
        }
        RecordingSettings loaded;
        QSignalSpy changes(&loaded, &RecordingSettings::captureOnScreenChangesChanged);
        loaded.load();
        QCOMPARE(loaded.useGlobalEvents(), globalEvents);
        QCOMPARE(loaded.useIntervalRecording(), !globalEvents);
        // A file without the new key reads it as off.
        QVERIFY(!loaded.captureOnScreenChanges());
        QCOMPARE(changes.count(), 0);

        loaded.setCaptureOnScreenChanges(true);
        loaded.setCaptureOnScreenChanges(true); // the same again: nothing
        QCOMPARE(changes.count(), 1);
        loaded.save();
        QSettings stored;
        QCOMPARE(stored.value(QStringLiteral("recording/capture_on_screen_changes")).toBool(), true);
        // The old key keeps the other choice next to the new one.
        QCOMPARE(stored.value(QStringLiteral("recording/use_global_events")).toBool(), globalEvents);
        RecordingSettings again;
        again.load();
        QVERIFY(again.captureOnScreenChanges());
        QCOMPARE(again.useGlobalEvents(), globalEvents);
    }

private:
    // Created with the test object, so its path is ready for initTestCase to hand to QSettings,
    // and kept for the whole run.
    QTemporaryDir m_settingsDir;
};

// A core application without a GUI is enough, because the screen recorder captures from
// FakeDisplays.
QTEST_GUILESS_MAIN(TestRecorder)
#include "tst_recorder.moc"
