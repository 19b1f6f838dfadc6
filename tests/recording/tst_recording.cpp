// A real recording: the recorder with the X11 screen recorder, the input tap
// and the permission checks of this platform, on the harness's Xvfb with two
// monitors. A key press and a click from xdotool produce slides whose PNGs
// hold what each monitor showed, with their lines in both time-stamp lists,
// and the harness's PulseAudio microphone (a 440 Hz tone at -12 dBFS) goes
// into the folder's "audio.wav" for the length of the recording. Nothing is
// mocked.

#include "common/AccessibilityHelper.h"
#include "common/Log.h"
#include "common/ThreadPools.h"
#include "presentation/Presentation.h"
#include "presentation/SignalMapper.h"
#include "presentation/TimestampList.h"
#include "recording/AudioSettings.h"
#include "recording/Recorder.h"
#include "recording/RecordingSettings.h"
#include "recording/x11/ScreenRecorderX11.h"
#include "recording/x11/X11EventTap.h"
#include "tests/support/WavSamples.h"
#include "tests/support/XTestTools.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
constexpr int kWaitMs = 30000;

bool slideShows(const QDir& folder, int slide, const QImage& screen)
{
    for (int monitor = 0; monitor < 2; ++monitor) {
        const QImage picture(folder.filePath(TimestampList::pictureName(monitor, slide)));
        if (picture.convertToFormat(QImage::Format_RGB32) != screen.copy(QRect(monitor * 1920, 0, 1920, 1080)))
            return false;
    }
    return true;
}

QVector<TimestampList::Line> sortedLines(const QDir& folder, const QString& name, bool seconds)
{
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QVector<TimestampList::Line> lines = TimestampList::parse(file.readAll(), seconds);
    std::sort(lines.begin(), lines.end(), [](auto a, auto b) { return a.slide < b.slide; });
    return lines;
}
} // namespace

class TestRecording : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keysAndClicksBecomeSlides()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run under tests/support/harness.sh");
        QTemporaryDir root;
        QCoreApplication::instance()->setProperty("directory", root.path());
        ThreadPools::create(QCoreApplication::instance());
        Log log;
        SignalMapper bridge;
        RecordingSettings settings;
        AccessibilityHelper permissions;
        AudioSettings audioSettings; // made before the recorder, as at start-up
        QVERIFY(audioSettings.isAvailable());
        auto* recorder = new Recorder();

        QTRY_VERIFY_WITH_TIMEOUT(recorder->screenRecorder(), kWaitMs);
        auto* screenRecorder = qobject_cast<ScreenRecorderX11*>(recorder->screenRecorder());
        QVERIFY(screenRecorder);
        QTRY_VERIFY_WITH_TIMEOUT(screenRecorder->tap()->isInstalled(), kWaitMs);
        QVERIFY(permissions.trusted());
        QVERIFY(!permissions.screenRecordingDisabled());

        const QImage first = XTestTools::pattern(QSize(3840, 1080), 21);
        const QImage second = XTestTools::pattern(QSize(3840, 1080), 22);
        QVERIFY(XTestTools::showOnRoot(first));

        QSignalSpy created(recorder, &Recorder::newPresentation);
        recorder->toggle();
        QCOMPARE(created.count(), 1);
        auto* presentation = created.at(0).at(0).value<Presentation*>();
        const QDir folder = presentation->directory();
        QCOMPARE(presentation->state(), QStringLiteral("recording"));
        const QDateTime start = presentation->recordingStart();

        // Past the debounce after the start, so the press is taken at once.
        QTest::qWait(800);
        const qint64 beforeKeyMs = start.msecsTo(QDateTime::currentDateTime());
        QVERIFY(XTestTools::xdotool({"key", "space"}));
        // The capture retakes for about 3.6 s and saves the last set.
        QTRY_VERIFY_WITH_TIMEOUT(slideShows(folder, 1, first), kWaitMs);

        QVERIFY(XTestTools::showOnRoot(second));
        QTest::qWait(800);
        const qint64 beforeClickMs = start.msecsTo(QDateTime::currentDateTime());
        QVERIFY(XTestTools::xdotool({"click", "1"}));
        QTRY_VERIFY_WITH_TIMEOUT(slideShows(folder, 2, second), kWaitMs);

        QSignalSpy stopped(recorder, &Recorder::stopped);
        QSignalSpy progress(recorder, &Recorder::saveProgressChanged);
        recorder->toggle(); // more than 3 s after the start: stops
        QVERIFY(stopped.count() || stopped.wait(kWaitMs));
        QCOMPARE(progress.last().at(0).toDouble(), 1.0); // every slide saved, the audio in place

        QCOMPARE(presentation->state(), QStringLiteral("recorded"));
        QCOMPARE(presentation->slideCount(), 2);
        QCOMPARE(presentation->screens().value(0), QSize(1920, 1080));
        QCOMPARE(presentation->screens().value(1), QSize(1920, 1080));
        QVERIFY(!folder.exists(QStringLiteral("0-0003.png")));

        const QVector<TimestampList::Line> ms = sortedLines(folder, TimestampList::millisecondsFileName(), false);
        const QVector<TimestampList::Line> secs = sortedLines(folder, TimestampList::secondsFileName(), true);
        QCOMPARE(ms.size(), 2);
        QCOMPARE(secs.size(), 2);
        QCOMPARE(ms.at(0).slide, 1);
        QCOMPARE(ms.at(1).slide, 2);
        // Each slide carries the time of its input event.
        QVERIFY(ms.at(0).timeMs >= beforeKeyMs);
        QVERIFY(ms.at(1).timeMs >= beforeClickMs);
        QVERIFY(ms.at(0).timeMs < beforeClickMs);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(secs.at(i).slide, ms.at(i).slide);
            QCOMPARE(secs.at(i).timeMs, (ms.at(i).timeMs + 500) / 1000 * 1000);
        }

        // The microphone for the whole recording: past the stream's start-up
        // the samples are the tone.
        WavSamples wav;
        QVERIFY(wav.load(presentation->audioPath().toLocalFile()));
        QCOMPARE(wav.header.sampleRate(), 22050u);
        QCOMPARE(qint64(wav.header.length()), wav.fileSize - WavFileHeader::headerSize);
        QVERIFY2(qAbs(wav.header.millis() - presentation->lengthMs()) < 2000,
                 qPrintable(QStringLiteral("%1 ms of audio, %2 ms recorded").arg(wav.header.millis()).arg(presentation->lengthMs())));
        QVERIFY2(std::fabs(wav.medianFrequency(11025) - 440.0) < 5.0, qPrintable(QString::number(wav.medianFrequency(11025))));

        // The record on disk says the same.
        Presentation reloaded;
        QVERIFY(reloaded.load(folder));
        QCOMPARE(reloaded.state(), QStringLiteral("recorded"));
        QCOMPARE(reloaded.slides().size(), 2);

        delete recorder;
        ThreadPools::drainAndDestroy(QCoreApplication::instance());
    }
};

QTEST_MAIN(TestRecording)
#include "tst_recording.moc"
