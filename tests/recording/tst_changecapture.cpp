// Capture on screen changes in the capture pipeline: the first slide at the
// recording's start, a slide for each settled change stamped with its first
// differing frame, own-window input, a frame source that fails, and stopping.
// The frames come from FeedSource, a stand-in for the platform's frame
// source that the test feeds, on a thread of its own as a platform's source
// calls: what a real source delivers is tested on the X server in
// tst_x11changecapture. The pictures saved come from FakeDisplays (see there
// why); pools, files, threads and the trigger are real. The pipeline runs on
// an injected clock, which the frames' times follow.

#include "common/ThreadPools.h"
#include "presentation/Presentation.h"
#include "presentation/SignalMapper.h"
#include "presentation/TimestampList.h"
#include "recording/ScreenChangeTrigger.h"
#include "recording/ScreenRecorder.h"
#include "tests/support/FakeDisplays.h"
#include "tests/support/SyntheticScreens.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <thread>

namespace {
constexpr int kWaitMs = 20000;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the test feeds to the sources the recorder makes.
struct Feed
{
    QMutex mutex;
    ScreenFrameSource::FrameHandler handler; // guarded by mutex; set while started
    int starts = 0;                          // guarded by mutex
    int stops = 0;                           // guarded by mutex
    QString refusal;                         // guarded by mutex; non-empty: start() fails with it
    QPointer<ScreenFrameSource> source;      // the latest one

    // Hands a frame to the running source's handler from another thread;
    // false when no source runs.
    bool deliver(int monitor, const QImage& frame, qint64 frameMs)
    {
        bool delivered = false;
        std::thread thread([&] {
            QMutexLocker lock(&mutex);
            if (handler) {
                handler(monitor, frame, frameMs);
                delivered = true;
            }
        });
        thread.join();
        return delivered;
    }
};

class FeedSource : public ScreenFrameSource
{
public:
    explicit FeedSource(std::shared_ptr<Feed> feed) : m_feed(std::move(feed)) { m_feed->source = this; }

    bool start(FrameHandler handler) override
    {
        QMutexLocker lock(&m_feed->mutex);
        ++m_feed->starts;
        if (!m_feed->refusal.isEmpty()) {
            const QString message = m_feed->refusal;
            lock.unlock();
            Q_EMIT failed(message);
            return false;
        }
        m_feed->handler = std::move(handler);
        return true;
    }
    void stop() override
    {
        QMutexLocker lock(&m_feed->mutex);
        ++m_feed->stops;
        m_feed->handler = nullptr;
    }

private:
    std::shared_ptr<Feed> m_feed;
};

} // namespace

class TestChangeCapture : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        static constexpr qint64 kBaseMs = 1700000000000;
        QTemporaryDir root;
        Presentation presentation;
        FakeDisplays displays {1};
        std::shared_ptr<Feed> feed = std::make_shared<Feed>();
        ScreenRecorder* recorder = nullptr;
        std::atomic<qint64> nowMs {kBaseMs};

        explicit Fixture(bool withSource = true)
        {
            QCoreApplication::instance()->setProperty("directory", root.path());
            presentation.init(false);
            presentation.setRecordingStart(QDateTime::fromMSecsSinceEpoch(kBaseMs));
            presentation.setRecordingClockStartMs(kBaseMs);
            recorder = new ScreenRecorder(displays.factory());
            recorder->setClock([this] { return nowMs.load(); });
            if (withSource)
                recorder->setFrameSourceFactory(
                    [feed = feed] { return std::unique_ptr<ScreenFrameSource>(new FeedSource(feed)); });
            recorder->init();
        }
        ~Fixture() { recorder->deinit(); }

        // Frames of `slide` from `fromMs` to `toMs` every 100 ms, the clock
        // following them.
        bool show(const QImage& slide, int fromMs, int toMs)
        {
            for (int ms = fromMs; ms <= toMs; ms += 100) {
                nowMs = kBaseMs + ms;
                if (!feed->deliver(0, slide, kBaseMs + ms))
                    return false;
            }
            return true;
        }
        QVector<TimestampList::Line> lines() const
        {
            QVector<TimestampList::Line> list = TimestampList::parse(
                readFile(presentation.directory().filePath(TimestampList::millisecondsFileName())), false);
            std::sort(list.begin(), list.end(), [](auto a, auto b) { return a.slide < b.slide; });
            return list;
        }
        QList<int> stamps() const
        {
            QList<int> list;
            for (const TimestampList::Line& line : lines())
                list << line.timeMs;
            return list;
        }
        bool stopAndWait()
        {
            QSignalSpy stopped(recorder, &ScreenRecorder::stopped);
            recorder->stopCapture();
            return stopped.count() > 0 || stopped.wait(kWaitMs);
        }
    };

    static QImage slide(int number) { return SyntheticScreens::slide(QSize(1280, 720), number); }

private Q_SLOTS:
    void initTestCase()
    {
        ThreadPools::create(QCoreApplication::instance());
        new SignalMapper(this);
    }

    void cleanupTestCase() { ThreadPools::drainAndDestroy(QCoreApplication::instance()); }

    void slidesAtTheStartAndAtEachSettledChange()
    {
        Fixture f;
        QSignalSpy captures(f.recorder, &ScreenRecorder::captureStarted);
        QVERIFY(f.recorder->startChangeCapture(CaptureTarget::of(&f.presentation)));
        QVERIFY(f.recorder->isActive());
        QVERIFY(f.recorder->capturesOnScreenChanges());
        QVERIFY(!f.recorder->listenToEvents()); // global input does not count (tst_x11changecapture)
        // The slide shown at the start is taken at once, at 0.
        QCOMPARE(captures.count(), 1);
        QCOMPARE(captures.at(0).at(1).toUInt(), 0u);

        QVERIFY(f.show(slide(1), 0, 2900));
        // A change shown from 3000 on: nothing until it has stood still for
        // the settle time.
        QVERIFY(f.show(slide(2), 3000, 3300));
        QTest::qWait(3 * ScreenChangeTrigger::kCheckIntervalMs);
        QCOMPARE(captures.count(), 1);
        QVERIFY(f.show(slide(2), 3400, 3400));
        QTRY_COMPARE_WITH_TIMEOUT(captures.count(), 2, kWaitMs);
        QCOMPARE(captures.at(1).at(1).toUInt(), 3000u);

        // The frames stop after a change, as PipeWire's do: the trigger's
        // own checks settle it once the clock has moved on.
        QVERIFY(f.show(slide(3), 6000, 6000));
        f.nowMs = Fixture::kBaseMs + 6500;
        QTRY_COMPARE_WITH_TIMEOUT(captures.count(), 3, kWaitMs);
        QCOMPARE(captures.at(2).at(1).toUInt(), 6000u);

        QVERIFY(f.show(slide(3), 6600, 9000));
        QVERIFY(f.stopAndWait());
        QCOMPARE(f.stamps(), (QList<int> {0, 3000, 6000}));
        QCOMPARE(f.presentation.slideCount(), 3);
    }

    void ownWindowInputCaptures_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("captures");
        QTest::newRow("key press in a window") << "key" << true;
        QTest::newRow("button press in a window") << "button" << true;
        QTest::newRow("key auto-repeat") << "repeat" << false;
        QTest::newRow("key release") << "release" << false;
        QTest::newRow("key press on an object inside") << "inner" << false;
    }

    // Qt hands input to the window, then to the items in it: a press counts
    // once, at the window.
    void ownWindowInputCaptures()
    {
        QFETCH(QString, input);
        QFETCH(bool, captures);
        Fixture f;
        QWindow window;
        QObject inner;
        QSignalSpy started(f.recorder, &ScreenRecorder::captureStarted);
        QVERIFY(f.recorder->startChangeCapture(CaptureTarget::of(&f.presentation)));
        QCOMPARE(started.count(), 1);
        // The filter is installed on the application's next turn.
        QCoreApplication::processEvents();
        f.nowMs = Fixture::kBaseMs + 4321;
        if (input == QLatin1String("button")) {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &press);
        } else {
            const QEvent::Type type = input == QLatin1String("release") ? QEvent::KeyRelease : QEvent::KeyPress;
            QKeyEvent key(type, Qt::Key_PageDown, Qt::NoModifier, QString(), input == QLatin1String("repeat"));
            QCoreApplication::sendEvent(input == QLatin1String("inner") ? &inner : static_cast<QObject*>(&window), &key);
        }
        if (captures) {
            QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, kWaitMs);
            QCOMPARE(started.at(1).at(1).toUInt(), 4321u);
        } else {
            QTest::qWait(100);
            QCOMPARE(started.count(), 1);
        }
        QVERIFY(f.stopAndWait());

        // Stopped: input counts no more.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &key);
        QTest::qWait(100);
        QCOMPARE(f.lines().size(), captures ? 2 : 1);
    }

    void frameSourceProblemsAreReported_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::newRow("no frame source on this platform") << "none";
        QTest::newRow("the source refuses to start") << "refuses";
        QTest::newRow("the source fails while recording") << "fails later";
    }

    // Without frames the recording goes on: its first slide, and own-window
    // input, still capture.
    void frameSourceProblemsAreReported()
    {
        QFETCH(QString, problem);
        Fixture f(problem != QLatin1String("none"));
        if (problem == QLatin1String("refuses"))
            f.feed->refusal = QStringLiteral("The screen sharing was not allowed.");
        QSignalSpy failed(f.recorder, &ScreenRecorder::frameSourceFailed);
        QSignalSpy started(f.recorder, &ScreenRecorder::captureStarted);
        QVERIFY(f.recorder->startChangeCapture(CaptureTarget::of(&f.presentation)));
        if (problem == QLatin1String("fails later")) {
            QVERIFY(f.show(slide(1), 0, 500));
            std::thread([&f] { Q_EMIT f.feed->source->failed(QStringLiteral("The screen sharing ended.")); }).join();
        }
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kWaitMs);
        const QString message = failed.at(0).at(0).toString();
        QVERIFY2(!message.isEmpty(), qPrintable(problem));
        if (problem == QLatin1String("refuses"))
            QCOMPARE(message, QStringLiteral("The screen sharing was not allowed."));
        if (problem == QLatin1String("fails later"))
            QCOMPARE(message, QStringLiteral("The screen sharing ended."));
        QVERIFY(f.recorder->isActive());
        QCOMPARE(started.count(), 1);
        QVERIFY(f.stopAndWait());
        QCOMPARE(f.stamps(), QList<int> {0});
    }

    // Stopping stops the source before the recording ends; the next
    // recording starts from the picture shown then, not from the last one.
    void stopEndsTheFramesAndANewRecordingStartsAfresh()
    {
        Fixture f;
        QVERIFY(f.recorder->startChangeCapture(CaptureTarget::of(&f.presentation)));
        QVERIFY(f.show(slide(1), 0, 1000));
        QVERIFY(f.stopAndWait());
        {
            QMutexLocker lock(&f.feed->mutex);
            QCOMPARE(f.feed->starts, 1);
            QCOMPARE(f.feed->stops, 1);
        }
        QVERIFY(!f.feed->deliver(0, slide(2), Fixture::kBaseMs + 1100));

        QSignalSpy started(f.recorder, &ScreenRecorder::captureStarted);
        QVERIFY(f.recorder->startChangeCapture(CaptureTarget::of(&f.presentation)));
        QVERIFY(f.show(slide(2), 2000, 4000));
        QTest::qWait(3 * ScreenChangeTrigger::kCheckIntervalMs);
        QCOMPARE(started.count(), 1); // its first slide only
        QVERIFY(f.stopAndWait());
    }
};

QTEST_MAIN(TestChangeCapture)
#include "tst_changecapture.moc"
