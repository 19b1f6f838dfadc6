// CameraRecorder with a camera that is missing (no camera exists on test
// machines): the reopen loop, and stopping with save tasks in flight, the
// frames presented to its grabber from images.

#include "CameraFrameGrabber.h"
#include "CameraRecorder.h"
#include "Log.h"
#include "Presentation.h"
#include "SignalMapper.h"
#include "ThreadPools.h"
#include "TimestampList.h"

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

// A GUI application: the presentation reads its folder through qApp.
QTEST_MAIN(TestCameraRecorder)
#include "tst_camerarecorder.moc"
