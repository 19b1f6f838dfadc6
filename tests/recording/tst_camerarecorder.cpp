// CameraRecorder with a camera that is missing (no camera exists on test
// machines): the reopen loop, and stopping with save tasks in flight, the
// frames presented to its grabber from images.

#include "common/Log.h"
#include "common/ThreadPools.h"
#include "presentation/Presentation.h"
#include "presentation/SignalMapper.h"
#include "presentation/TimestampList.h"
#include "recording/CameraFrameGrabber.h"
#include "recording/CameraRecorder.h"

#include <QImageReader>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

namespace {

// Generous: bounds only how long a failure takes to show.
constexpr int kWaitMs = 30000;
const QString kMissingCamera = QStringLiteral("/dev/vellumcast-no-such-camera");

// Holds the save pool's only thread until released, so that save tasks stay
// in flight.
class Blocker : public QRunnable
{
public:
    explicit Blocker(QSemaphore& release) : m_release(release) {}
    void run() override { m_release.acquire(); }

private:
    QSemaphore& m_release;
};

} // namespace

class TestCameraRecorder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void missingCameraIsRetried();
    void stopDuringReopenCompletesAfterIt();
    void stopWaitsForFramesInFlight();
    void numbersAndTimesRiseTogether();

private:
    Log m_log;
    SignalMapper m_mapper;
    QTemporaryDir m_root;
};

void TestCameraRecorder::initTestCase()
{
    QCoreApplication::instance()->setProperty("directory", m_root.path());
    ThreadPools::create(QCoreApplication::instance());
}

void TestCameraRecorder::missingCameraIsRetried()
{
    Presentation presentation;
    QVERIFY(presentation.init(false));
    CameraRecorder recorder;
    QSignalSpy active(&recorder, &CameraRecorder::activeChanged);
    QVERIFY(!recorder.isActive());
    QVERIFY(recorder.startCapture(kMissingCamera, &presentation));
    QVERIFY(recorder.isActive());
    QCOMPARE(active.count(), 1);
    QCOMPARE(active.first().at(0).toBool(), true);
    QVERIFY(!recorder.startCapture(kMissingCamera, &presentation));

    // No frame comes: the watchdog starts reopening, and it keeps retrying.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.isRestarting(), kWaitMs);
    QTest::qWait(2500);
    QVERIFY(recorder.isRestarting());
    QVERIFY(recorder.isActive());
    QVERIFY(!recorder.startCapture(kMissingCamera, &presentation));

    QSignalSpy stopped(&recorder, &CameraRecorder::stopped);
    recorder.stopCapture();
    QVERIFY(stopped.count() == 1 || stopped.wait(kWaitMs));
    QVERIFY(!recorder.isActive());
    QCOMPARE(active.last().at(0).toBool(), false);
    QVERIFY(!presentation.directory().exists(TimestampList::pictureName(0, 0)));
}

void TestCameraRecorder::stopDuringReopenCompletesAfterIt()
{
    Presentation presentation;
    QVERIFY(presentation.init(false));
    CameraRecorder recorder;
    QVERIFY(recorder.startCapture(kMissingCamera, &presentation));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.isRestarting(), kWaitMs);

    QSignalSpy stopped(&recorder, &CameraRecorder::stopped);
    QSignalSpy pending(&recorder, &CameraRecorder::pendingFramesSaved);
    recorder.stopCapture();
    // The reopen step has not run yet: the stop waits for it.
    QCOMPARE(stopped.count(), 0);
    QCOMPARE(pending.count(), 0);
    QVERIFY(recorder.isStopping());
    QVERIFY(recorder.isActive());
    QVERIFY(stopped.wait(kWaitMs));
    QCOMPARE(stopped.count(), 1);
    // No frame was in flight: nothing of 0 to save, reported once.
    QCOMPARE(pending.count(), 1);
    QCOMPARE(pending.first(), QList<QVariant>({0, 0}));
    QVERIFY(!recorder.isRestarting());
    QVERIFY(!recorder.isActive());
    // Idle again: a new capture may start.
    QVERIFY(recorder.startCapture(kMissingCamera, &presentation));
    QSignalSpy stoppedAgain(&recorder, &CameraRecorder::stopped);
    recorder.stopCapture();
    QVERIFY(stoppedAgain.count() == 1 || stoppedAgain.wait(kWaitMs));
}

void TestCameraRecorder::stopWaitsForFramesInFlight()
{
    QThreadPool* pool = ThreadPools::named("saveScreenshotThreadPool");
    QVERIFY(pool);
    pool->setMaxThreadCount(1);
    QSemaphore release;
    pool->start(new Blocker(release));

    Presentation presentation;
    QVERIFY(presentation.init(false));
    presentation.setRecordingStart(QDateTime::currentDateTime());
    CameraRecorder recorder;
    QVERIFY(recorder.startCapture(kMissingCamera, &presentation));
    qint64 now = 0;
    recorder.grabber()->setClock([&now] { return now; });
    for (int i = 0; i < 4; ++i, now += 600) {
        QImage image(20, 10, QImage::Format_RGB32);
        image.fill(qRgb(i * 50, 100, 100));
        QVERIFY(recorder.grabber()->present(QVideoFrame(image)));
    }
    QCOMPARE(recorder.framesInFlight(), 4);

    QList<QString> events;
    connect(&recorder, &CameraRecorder::pendingFramesSaved, this,
            [&](int saved, int total) { events << QStringLiteral("%1/%2").arg(saved).arg(total); });
    connect(&recorder, &CameraRecorder::stopped, this, [&] { events << QStringLiteral("stopped"); });
    recorder.stopCapture();
    // Straight away, or after a reopen step that was under way.
    QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), kWaitMs);
    QCOMPARE(events, QList<QString>({QStringLiteral("0/4")}));
    QVERIFY(recorder.isActive());

    release.release();
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("stopped")), kWaitMs);
    QCOMPARE(events, QList<QString>({QStringLiteral("0/4"), QStringLiteral("1/4"), QStringLiteral("2/4"),
                                     QStringLiteral("3/4"), QStringLiteral("4/4"), QStringLiteral("stopped")}));
    QVERIFY(!recorder.isActive());
    QCOMPARE(presentation.slideCount(), 4);
    for (int n = 0; n < 4; ++n)
        QVERIFY(presentation.directory().exists(TimestampList::pictureName(0, n)));
    pool->setMaxThreadCount(5);
}

// Frames are saved by five threads that overtake one another; each frame's
// slide number and time are given as it arrives, so in the folder slide n is
// the n-th frame, and a later number never has an earlier time.
void TestCameraRecorder::numbersAndTimesRiseTogether()
{
    QThreadPool* pool = ThreadPools::named("saveScreenshotThreadPool");
    QCOMPARE(pool->maxThreadCount(), 5);
    Presentation presentation;
    QVERIFY(presentation.init(false));
    presentation.setRecordingStart(QDateTime::currentDateTime());
    CameraRecorder recorder;
    QVERIFY(recorder.startCapture(kMissingCamera, &presentation));
    qint64 now = 0;
    recorder.grabber()->setClock([&now] { return now; });
    constexpr int kFrames = 24;
    for (int i = 0; i < kFrames; ++i, now += 600) {
        // Every frame of its own width, and every other one costly to
        // encode, so that the save tasks finish out of order.
        const int width = 40 + i + (i % 2 ? 0 : 1200);
        QImage image(width, 600, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] = qRgb((x * 7 + y * 13 + i) & 0xff, (x * y) & 0xff, (x ^ y) & 0xff);
        }
        QVERIFY(recorder.grabber()->present(QVideoFrame(image)));
        QTest::qWait(4); // distinct times
    }
    QSignalSpy stopped(&recorder, &CameraRecorder::stopped);
    recorder.stopCapture();
    QVERIFY(stopped.count() || stopped.wait(kWaitMs));

    const QDir folder = presentation.directory();
    QFile file(folder.filePath(TimestampList::millisecondsFileName()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVector<TimestampList::Line> lines = TimestampList::parse(file.readAll(), false);
    std::sort(lines.begin(), lines.end(), [](auto a, auto b) { return a.slide < b.slide; });
    QCOMPARE(lines.size(), kFrames);
    for (int n = 0; n < kFrames; ++n) {
        QCOMPARE(lines.at(n).slide, n);
        if (n > 0)
            QVERIFY2(lines.at(n).timeMs >= lines.at(n - 1).timeMs,
                     qPrintable(QStringLiteral("slide %1 at %2 ms, slide %3 at %4 ms").arg(n - 1).arg(lines.at(n - 1).timeMs).arg(n).arg(lines.at(n).timeMs)));
        QCOMPARE(QImageReader(folder.filePath(TimestampList::pictureName(0, n))).size().width(), 40 + n + (n % 2 ? 0 : 1200));
    }
    QVERIFY(lines.last().timeMs - lines.first().timeMs >= 4 * (kFrames - 1));
}

// A GUI application: the presentation reads its folder through qApp.
QTEST_MAIN(TestCameraRecorder)
#include "tst_camerarecorder.moc"
