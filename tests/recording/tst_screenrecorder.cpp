// The capture pipeline's logic: debounce, retakes, abort, interval capture,
// stopping with captures in flight, captures without displays, and what the
// save task writes. The displays are FakeDisplays (see there why); the pools,
// files and threads are real. The debounce cases run on an injected clock so
// that no case depends on how fast this machine is.

#include "common/ThreadPools.h"
#include "presentation/Presentation.h"
#include "presentation/SignalMapper.h"
#include "presentation/TimestampList.h"
#include "recording/SaveScreenshotRunnable.h"
#include "recording/ScreenRecorder.h"
#include "recording/SlideUpload.h"
#include "tests/support/FakeDisplays.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

namespace {
constexpr int kWaitMs = 20000; // generous: a loaded two-core machine

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A stand-in for the stream upload of the upload subsystem, which the
// capture reaches only through the factory its screen recorder is given.
class FakeStreamUpload : public SlideUpload
{
    Q_OBJECT
public:
    static std::atomic<int> s_started;
    static QStringList s_files; // written before success() is emitted
    static QMutex s_mutex;

    explicit FakeStreamUpload(const QStringList& files) : m_files(files) {}

public Q_SLOTS:
    void start() override
    {
        {
            QMutexLocker lock(&s_mutex);
            s_files += m_files;
        }
        ++s_started;
        QTimer::singleShot(10, this, &FakeStreamUpload::success);
    }

private:
    QStringList m_files;
};
std::atomic<int> FakeStreamUpload::s_started {0};
QStringList FakeStreamUpload::s_files;
QMutex FakeStreamUpload::s_mutex;

// A screen recorder whose input trigger is the test: where a platform's
// recorder calls captureScreens() for each input event it reads, the test
// calls it.
class TriggeredRecorder : public ScreenRecorder
{
public:
    using ScreenRecorder::ScreenRecorder;
    using ScreenRecorder::captureScreens;
};
} // namespace

class TestScreenRecorder : public QObject
{
    Q_OBJECT

private:
    // One recording target per test: a folder, a presentation, fake displays
    // and a recorder in this thread.
    struct Fixture
    {
        QTemporaryDir root;
        Presentation presentation;
        FakeDisplays displays;
        TriggeredRecorder* recorder = nullptr;
        std::atomic<qint64> fakeNowMs {-1}; // -1: the real clock; read by take tasks too
        static constexpr qint64 kBaseMs = 1700000000000;

        explicit Fixture(bool fakeClock = false, bool streaming = false, int displayCount = 1)
            : displays(displayCount)
        {
            QCoreApplication::instance()->setProperty("directory", root.path());
            presentation.init(false);
            presentation.setStreamingEnabled(streaming);
            recorder = new TriggeredRecorder(displays.factory());
            if (fakeClock) {
                fakeNowMs = kBaseMs;
                recorder->setClock([this] { return fakeNowMs.load(); });
                presentation.setRecordingStart(QDateTime::fromMSecsSinceEpoch(kBaseMs));
                presentation.setRecordingClockStartMs(kBaseMs);
            } else {
                presentation.setRecordingStart(QDateTime::currentDateTime());
            }
            recorder->init();
        }
        ~Fixture() { recorder->deinit(); }

        QString file(const QString& name) const { return presentation.directory().filePath(name); }
        QVector<TimestampList::Line> lines(bool seconds = false) const
        {
            return TimestampList::parse(
                readFile(file(seconds ? TimestampList::secondsFileName() : TimestampList::millisecondsFileName())),
                seconds);
        }
        // An input at `atMs`; a take it starts runs before the clock moves
        // on, as a take on a free pool thread does.
        void event(qint64 atMs)
        {
            fakeNowMs = kBaseMs + atMs;
            recorder->captureScreens();
            ThreadPools::named("takeScreenshotThreadPool")->waitForDone(kWaitMs);
        }
        // Starts a capture by an input, then waits past its first take and
        // first retake into a pause well inside the wait for the next retake:
        // no take is running when it returns true.
        bool captureUntilBetweenRetakes()
        {
            if (!recorder->startCapture(CaptureTarget::of(&presentation)))
                return false;
            QTest::qWait(ScreenRecorder::kWaitMs + 10);
            recorder->captureScreens();
            if (!QTest::qWaitFor([this] { return displays.grabCount() == 2; }, kWaitMs))
                return false;
            QTest::qWait(150);
            return displays.grabCount() == 2;
        }
        bool stopAndWait()
        {
            QSignalSpy stopped(recorder, &ScreenRecorder::stopped);
            recorder->stopCapture();
            return stopped.count() > 0 || stopped.wait(kWaitMs);
        }
        int pictureCount(int screen = 0) const
        {
            return presentation.directory()
                .entryList({QStringLiteral("%1-*.png").arg(screen)}, QDir::Files)
                .size();
        }
        QColor pictureColour(int screen, int slide) const
        {
            return QImage(file(TimestampList::pictureName(screen, slide))).pixelColor(0, 0);
        }
    };

private Q_SLOTS:
    void initTestCase()
    {
        ThreadPools::create(QCoreApplication::instance());
        new SignalMapper(this);
    }

    void cleanupTestCase() { ThreadPools::drainAndDestroy(QCoreApplication::instance()); }

    void debounce_data()
    {
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<QList<int>>("eventsMs");
        QTest::addColumn<QList<int>>("capturedAtOnce");
        QTest::addColumn<QList<int>>("stamps");

        QTest::newRow("presses 100 ms apart: one capture") << false << QList<int> {1000, 1100} << QList<int> {1000}
                                                            << QList<int> {1000};
        QTest::newRow("presses 400 ms apart: second postponed, keeps its time")
            << false << QList<int> {1000, 1400} << QList<int> {1000} << QList<int> {1000, 1400};
        QTest::newRow("events during a postponed capture are dropped")
            << false << QList<int> {1000, 1400, 1500, 1650} << QList<int> {1000} << QList<int> {1000, 1400};
        QTest::newRow("700 ms apart: both at once")
            << false << QList<int> {1000, 1700} << QList<int> {1000, 1700} << QList<int> {1000, 1700};
        QTest::newRow("within 200 ms of the start: dropped") << false << QList<int> {150} << QList<int> {}
                                                              << QList<int> {};
        QTest::newRow("early after the start: postponed") << false << QList<int> {300} << QList<int> {}
                                                           << QList<int> {300};
        QTest::newRow("streaming merges changes within 6000 ms")
            << true << QList<int> {7000, 9000, 12500, 12800} << QList<int> {7000} << QList<int> {7000, 9000};
        QTest::newRow("streaming: 6000 ms apart, both at once")
            << true << QList<int> {7000, 13000} << QList<int> {7000, 13000} << QList<int> {7000, 13000};
    }

    void debounce()
    {
        QFETCH(bool, streaming);
        QFETCH(QList<int>, eventsMs);
        QFETCH(QList<int>, capturedAtOnce);
        QFETCH(QList<int>, stamps);

        Fixture f(true, streaming);
        QSignalSpy captures(f.recorder, &ScreenRecorder::captureStarted);
        QVERIFY(f.recorder->startCapture(CaptureTarget::of(&f.presentation)));
        for (int at : eventsMs)
            f.event(at);
        QList<int> atOnce;
        for (const QList<QVariant>& capture : qAsConst(captures))
            atOnce << int(capture.at(1).toUInt());
        QCOMPARE(atOnce, capturedAtOnce);

        // A postponed capture fires on the real delay timer; the fake clock
        // stands still meanwhile, so the delay is what the rule left of the
        // wait (at most 5500 ms in these rows).
        if (stamps.size() > capturedAtOnce.size())
            QTRY_COMPARE_WITH_TIMEOUT(captures.count(), stamps.size(), kWaitMs);
        else
            QTest::qWait(50);
        QCOMPARE(captures.count(), stamps.size());
        for (int i = 0; i < stamps.size(); ++i) {
            QCOMPARE(captures.at(i).at(0).toInt(), i + 1);
            QCOMPARE(int(captures.at(i).at(1).toUInt()), stamps.at(i));
        }
        QVERIFY(f.stopAndWait());
        // Every capture became a slide with its own time.
        QVector<TimestampList::Line> lines = f.lines();
        std::sort(lines.begin(), lines.end(), [](auto a, auto b) { return a.slide < b.slide; });
        QCOMPARE(lines.size(), stamps.size());
        for (int i = 0; i < stamps.size(); ++i)
            QCOMPARE(lines.at(i).timeMs, stamps.at(i));
    }

    void postponedEventDoesNotStampTheNextRecording()
    {
        Fixture f(true);
        QSignalSpy captures(f.recorder, &ScreenRecorder::captureStarted);
        QVERIFY(f.recorder->startCapture(CaptureTarget::of(&f.presentation)));
        f.event(300); // postponed
        QVERIFY(f.stopAndWait());
        QCOMPARE(captures.count(), 0);

        QVERIFY(f.recorder->startCapture(CaptureTarget::of(&f.presentation)));
        f.event(5000);
        QCOMPARE(captures.count(), 1);
        QCOMPARE(captures.at(0).at(1).toUInt(), 5000u);
        QVERIFY(f.stopAndWait());
    }

    void undisturbedCaptureRetakesAndSavesTheLastSet()
    {
        Fixture f(false, false, 2);
        QVERIFY(f.recorder->startCapture(CaptureTarget::of(&f.presentation)));
        QTest::qWait(ScreenRecorder::kWaitMs + 10);
        f.recorder->captureScreens();
        QTRY_VERIFY_WITH_TIMEOUT(f.lines().size() == 1 && f.pictureCount(1) == 1, kWaitMs);
        QVERIFY(f.stopAndWait());

        // Seven sets of two displays; the last set is the one on disk.
        QCOMPARE(f.displays.grabCount(), 14);
        QTRY_COMPARE(f.pictureColour(0, 1), FakeDisplays::colourOf(13));
        QTRY_COMPARE(f.pictureColour(1, 1), FakeDisplays::colourOf(14));
        QCOMPARE(f.presentation.slideCount(), 1);
        QCOMPARE(f.presentation.screens().keys(), (QList<int> {0, 1}));
    }

    // A newer input stops the older capture's scheduled retake and saves at
    // once the set taken before the input; the newer capture makes all
    // seven takes.
    void newerInputEndsTheOlderCaptureAtOnce()
    {
        Fixture f;
        QVERIFY(f.captureUntilBetweenRetakes());
        f.recorder->captureScreens();
        QTRY_VERIFY_WITH_TIMEOUT(f.lines().size() == 2 && f.pictureCount() == 2, kWaitMs);
        QVERIFY(f.stopAndWait());
        QCOMPARE(f.displays.grabCount(), 2 + 7);
        QTRY_COMPARE(f.pictureColour(0, 1), FakeDisplays::colourOf(2));
        QTRY_COMPARE(f.pictureColour(0, 2), FakeDisplays::colourOf(9));
    }

    // The older capture's save waits for the next slide's first take, which
    // runs in the capture thread as the input comes: they would otherwise
    // share the cores and the memory bandwidth.
    void theNextSlidesFirstTakeGoesBeforeTheOlderSave()
    {
        Fixture f;
        QVERIFY(f.captureUntilBetweenRetakes());
        QThreadPool* savePool = ThreadPools::named("saveScreenshotThreadPool");
        QCOMPARE(savePool->activeThreadCount(), 0);
        f.recorder->captureScreens();
        // The new capture's first take is done; the older slide's save has
        // neither started nor written anything.
        QCOMPARE(f.displays.grabCount(), 3);
        QCOMPARE(savePool->activeThreadCount(), 0);
        QCOMPARE(f.pictureCount(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(f.pictureCount() == 1 && f.lines().size() == 1, kWaitMs);
        QVERIFY(f.stopAndWait());
        QCOMPARE(f.pictureColour(0, 1), FakeDisplays::colourOf(2));
    }

    // The input reaches the capture thread a moment after it was read; a take
    // that began in between shows the next slide and is left out.
    void takeThatBeganAfterTheInputIsNotUsed()
    {
        Fixture f(true);
        QVERIFY(f.recorder->startCapture(CaptureTarget::of(&f.presentation)));
        f.event(1000); // capture 1: the first take at 1000
        QTRY_VERIFY_WITH_TIMEOUT(f.displays.grabCount() == 1, kWaitMs);
        f.fakeNowMs = Fixture::kBaseMs + 1800;
        QTRY_VERIFY_WITH_TIMEOUT(f.displays.grabCount() == 2, kWaitMs); // the retake, at 1800
        QSignalSpy captures(f.recorder, &ScreenRecorder::captureStarted);
        f.recorder->captureScreens(Fixture::kBaseMs + 1750);
        QCOMPARE(captures.count(), 1);
        QCOMPARE(captures.at(0).at(1).toUInt(), 1750u);
        QTRY_VERIFY_WITH_TIMEOUT(f.pictureCount() == 2, kWaitMs);
        QVERIFY(f.stopAndWait());
        QTRY_COMPARE(f.pictureColour(0, 1), FakeDisplays::colourOf(1));
    }

    // A postponed input ends the older capture when it comes, not when its
    // own capture is made: retakes in the wait would show the next slide.
    void postponedInputEndsTheOlderCaptureAtOnce()
    {
        Fixture f(true, true); // streaming: captures 6000 ms apart
        QVERIFY(f.recorder->startCapture(CaptureTarget::of(&f.presentation)));
        f.event(7000);
        QTRY_VERIFY_WITH_TIMEOUT(f.displays.grabCount() == 1, kWaitMs);
        QSignalSpy captures(f.recorder, &ScreenRecorder::captureStarted);
        f.event(7900); // postponed until 13000
        QCOMPARE(captures.count(), 0);
        // The slide is listed once its pictures are on the disk.
        QTRY_VERIFY_WITH_TIMEOUT(f.lines().size() == 1 && f.pictureCount() == 1, kWaitMs);
        QCOMPARE(f.displays.grabCount(), 1);
        QCOMPARE(f.lines().at(0).timeMs, 7000);
        QVERIFY(f.stopAndWait());
        QCOMPARE(f.pictureColour(0, 1), FakeDisplays::colourOf(1));
    }

    void intervalCaptureTakesOneSetPerSlide()
    {
        Fixture f;
        QVERIFY(f.recorder->startIntervalCapture(CaptureTarget::of(&f.presentation)));
        QVERIFY(f.recorder->isActive());
        QVERIFY(!f.recorder->listenToEvents());
        // Input requests are ignored while capturing at intervals.
        f.recorder->captureScreens();
        QTRY_VERIFY_WITH_TIMEOUT(f.lines().size() >= 3, kWaitMs);
        QVERIFY(f.stopAndWait());
        QVERIFY(!f.recorder->isActive());

        const int slides = f.lines().size();
        QCOMPARE(f.pictureCount(), slides);
        QCOMPARE(f.displays.grabCount(), slides);
        QVector<TimestampList::Line> lines = f.lines();
        std::sort(lines.begin(), lines.end(), [](auto a, auto b) { return a.slide < b.slide; });
        // Spaced by the timer: one load-delayed tick can shorten a single
        // gap, not the mean.
        for (int i = 1; i < lines.size(); ++i)
            QVERIFY(lines.at(i).timeMs > lines.at(i - 1).timeMs);
        const double meanGapMs = double(lines.last().timeMs - lines.first().timeMs) / (lines.size() - 1);
        QVERIFY2(meanGapMs >= ScreenRecorder::kIntervalMs / 2, qPrintable(QString::number(meanGapMs)));
    }

    void stoppingWithCapturesInFlight()
    {
        Fixture f(true);
        QVERIFY(f.recorder->startCapture(CaptureTarget::of(&f.presentation)));
        f.event(1000);
        f.event(2000);
        f.event(3000);
        QStringList order;
        connect(f.recorder, &ScreenRecorder::pendingScreenshotsSaved, this,
                [&order](int saved, int total) { order << QStringLiteral("%1/%2").arg(saved).arg(total); });
        connect(f.recorder, &ScreenRecorder::stopped, this, [&order] { order << QStringLiteral("stopped"); });
        QVERIFY(f.stopAndWait());
        QCOMPARE(order, (QStringList {"0/3", "1/3", "2/3", "3/3", "stopped"}));
        QCOMPARE(f.lines().size(), 3);
        QCOMPARE(f.lines(true).size(), 3);
        QCOMPARE(f.pictureCount(), 3);
        // Stopped: no more captures.
        f.event(9000);
        QTest::qWait(50);
        QCOMPARE(f.lines().size(), 3);
    }

    void stoppingIdleReportsNothingPending()
    {
        Fixture f;
        QVERIFY(f.recorder->startCapture(CaptureTarget::of(&f.presentation)));
        QVERIFY(!f.recorder->startIntervalCapture(CaptureTarget::of(&f.presentation))); // already active
        QSignalSpy pending(f.recorder, &ScreenRecorder::pendingScreenshotsSaved);
        QVERIFY(f.stopAndWait());
        QCOMPARE(pending.count(), 1);
        QCOMPARE(pending.at(0), (QList<QVariant> {0, 0}));
    }

    void captureWithoutDisplaysFinishesWithoutSlide()
    {
        Fixture f(true);
        f.displays.setDisplayCount(0);
        QVERIFY(f.recorder->startCapture(CaptureTarget::of(&f.presentation)));
        f.event(1000);
        QStringList order;
        connect(f.recorder, &ScreenRecorder::pendingScreenshotsSaved, this,
                [&order](int saved, int total) { order << QStringLiteral("%1/%2").arg(saved).arg(total); });
        QVERIFY(f.stopAndWait());
        QCOMPARE(order, (QStringList {"0/1", "1/1"}));
        QCOMPARE(f.presentation.slideCount(), 0);
        QVERIFY(!QFile::exists(f.file(TimestampList::millisecondsFileName())));
        QCOMPARE(f.pictureCount(), 0);
    }

    void failingDisplayLeavesAMarker()
    {
        Fixture f(true, false, 2);
        f.displays.setFailingDisplay(1);
        QVERIFY(f.recorder->startCapture(CaptureTarget::of(&f.presentation)));
        f.event(1000);
        QVERIFY(f.stopAndWait());
        QVERIFY(QFile::exists(f.file(QStringLiteral("0-0001.png"))));
        QVERIFY(!QFile::exists(f.file(QStringLiteral("1-0001.png"))));
        QCOMPARE(readFile(f.file(QStringLiteral("1-0001.log"))), QByteArray("NULL SCREENSHOT"));
        QCOMPARE(f.presentation.screens().keys(), QList<int> {0});
    }

    void saveTaskWritesNamesAndLines_data()
    {
        QTest::addColumn<quint32>("stampMs");
        QTest::addColumn<QByteArray>("secondsLine");
        QTest::addColumn<QByteArray>("msLine");
        QTest::newRow("12345 ms") << 12345u << QByteArray("0003-12\n") << QByteArray("0003-12345\n");
        QTest::newRow("12499 ms rounds down") << 12499u << QByteArray("0003-12\n") << QByteArray("0003-12499\n");
        QTest::newRow("12500 ms rounds up") << 12500u << QByteArray("0003-13\n") << QByteArray("0003-12500\n");
    }

    void saveTaskWritesNamesAndLines()
    {
        QFETCH(quint32, stampMs);
        QFETCH(QByteArray, secondsLine);
        QFETCH(QByteArray, msLine);
        Fixture f;
        CaptureTarget target;
        target.slides = f.presentation.slideIndex();
        target.directory = f.presentation.directory().absolutePath();
        QImage left(40, 30, QImage::Format_RGB32);
        left.fill(Qt::red);
        QImage right(50, 20, QImage::Format_RGB32);
        right.fill(Qt::blue);
        // The second screen is written by a helper or by the task itself,
        // whichever comes first.
        QThreadPool helpers;
        auto* task = new SaveScreenshotRunnable(target, stampMs, 3,
                                                std::make_shared<QVector<QImage>>(QVector<QImage> {left, right}), &helpers);
        task->setAutoDelete(false);
        QSignalSpy saved(task, &SaveScreenshotRunnable::saved);
        task->run();
        QCOMPARE(saved.count(), 1);
        QVERIFY(saved.at(0).at(0).toStringList().isEmpty()); // not streaming
        delete task;

        QCOMPARE(QImage(f.file(QStringLiteral("0-0003.png"))).convertToFormat(QImage::Format_RGB32), left);
        QCOMPARE(QImage(f.file(QStringLiteral("1-0003.png"))).convertToFormat(QImage::Format_RGB32), right);
        QCOMPARE(readFile(f.file(QStringLiteral("timestamps.txt"))), secondsLine);
        QCOMPARE(readFile(f.file(QStringLiteral("timestamps_ms.txt"))), msLine);
        QCOMPARE(f.presentation.screens().value(1), QSize(50, 20));
    }

    void streamingCopies_data()
    {
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("width");
        QTest::newRow("original") << 0 << 2400;
        QTest::newRow("high") << 1 << 1920;
        QTest::newRow("medium") << 2 << 1280;
        QTest::newRow("low") << 3 << 1024;
        QTest::newRow("unknown: not scaled") << 9 << 2400;
    }

    void streamingCopies()
    {
        QFETCH(int, quality);
        QFETCH(int, width);
        Fixture f;
        CaptureTarget target;
        target.directory = f.presentation.directory().absolutePath();
        target.streaming = true;
        target.setStreamingQuality(quality);
        QImage picture(2400, 90, QImage::Format_RGB32);
        picture.fill(Qt::green);
        SaveScreenshotRunnable task(target, 1000, 1, std::make_shared<QVector<QImage>>(QVector<QImage> {picture}));
        task.setAutoDelete(false);
        QSignalSpy saved(&task, &SaveScreenshotRunnable::saved);
        task.run();
        const QStringList files = saved.at(0).at(0).toStringList();
        QCOMPARE(files, QStringList {f.presentation.directory().absoluteFilePath(QStringLiteral("stream/0-0001.jpg"))});
        const QImage copy(files.at(0));
        QCOMPARE(copy.width(), width);
        QCOMPARE(copy.height(), 90 * width / 2400);
    }

    void failedWriteLeavesMarkerAndRaisesReadOnly()
    {
        Fixture f;
        SignalMapper* mapper = SignalMapper::instance();
        CaptureTarget target;
        target.directory = f.presentation.directory().absolutePath();
        // A folder in the place of the picture makes the write fail, even
        // for root.
        QVERIFY(QDir(target.directory).mkdir(QStringLiteral("0-0001.png")));
        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(Qt::white);
        auto pictures = std::make_shared<QVector<QImage>>(QVector<QImage> {picture});
        SaveScreenshotRunnable failing(target, 1000, 1, pictures);
        failing.setAutoDelete(false);
        failing.run();
        QTRY_VERIFY(mapper->readOnly());
        QCOMPARE(readFile(f.file(QStringLiteral("0-0001.log"))), QByteArray("SAVE FAILED"));
        QCOMPARE(f.lines().size(), 1); // the time is still written

        SaveScreenshotRunnable next(target, 2000, 2, pictures);
        next.setAutoDelete(false);
        next.run();
        QTRY_VERIFY(!mapper->readOnly());
        QVERIFY(QFile::exists(f.file(QStringLiteral("0-0002.png"))));
    }

    void emptySetWritesNoScreenshotMarker()
    {
        Fixture f;
        CaptureTarget target;
        target.directory = f.presentation.directory().absolutePath();
        SaveScreenshotRunnable task(target, 1000, 4, std::make_shared<QVector<QImage>>());
        task.setAutoDelete(false);
        task.run();
        QCOMPARE(readFile(f.file(QStringLiteral("0-0004.log"))), QByteArray("NO SCREENSHOT"));
        QCOMPARE(f.lines().size(), 1);
    }

    // Save tasks of many slides run at once on the save pool and all report
    // screens and slides to the same presentation.
    void concurrentSavesKeepThePresentationConsistent()
    {
        Fixture f;
        CaptureTarget target;
        target.slides = f.presentation.slideIndex();
        target.directory = f.presentation.directory().absolutePath();
        QVector<QImage> set;
        for (int screen = 0; screen < 3; ++screen) {
            QImage picture(32 + screen, 24, QImage::Format_RGB32);
            picture.fill(Qt::yellow);
            set.append(picture);
        }
        auto pictures = std::make_shared<QVector<QImage>>(set);
        constexpr int kSlides = 24;
        QThreadPool* pool = ThreadPools::named("saveScreenshotThreadPool");
        for (int slide = 1; slide <= kSlides; ++slide) {
            f.presentation.setSlideCount(f.presentation.slideCount() + 1);
            // As the program does: the tasks' helpers queue on the same pool.
            pool->start(new SaveScreenshotRunnable(target, quint32(slide * 100), slide, pictures, pool));
        }
        pool->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(f.presentation.slideCount(), kSlides);
        QCOMPARE(f.presentation.screens().size(), 3);
        QCOMPARE(f.presentation.screens().value(2), QSize(34, 24));
        QVector<TimestampList::Line> lines = f.lines();
        QCOMPARE(lines.size(), kSlides);
        QCOMPARE(f.lines(true).size(), kSlides);
        QSet<int> slides;
        for (const TimestampList::Line& line : lines) {
            QCOMPARE(line.timeMs, line.slide * 100);
            slides.insert(line.slide);
        }
        QCOMPARE(slides.size(), kSlides);
    }

    void streamingSlideIsUploadedBeforeTheCaptureFinishes()
    {
        FakeStreamUpload::s_started = 0;
        FakeStreamUpload::s_files.clear();
        {
            Fixture f(false, true, 2);
            f.recorder->setStreamUploadFactory(
                [](const StreamTarget&, quint32, const QStringList& files) { return new FakeStreamUpload(files); });
            QVERIFY(f.recorder->startIntervalCapture(CaptureTarget::of(&f.presentation)));
            QTRY_VERIFY_WITH_TIMEOUT(FakeStreamUpload::s_started >= 1, kWaitMs);
            QVERIFY(f.stopAndWait());
            // Every slide saved before the stop was also sent.
            QCOMPARE(FakeStreamUpload::s_started.load(), f.lines().size());
            QMutexLocker lock(&FakeStreamUpload::s_mutex);
            QVERIFY(FakeStreamUpload::s_files.contains(
                f.presentation.directory().absoluteFilePath(QStringLiteral("stream/1-0001.jpg"))));
        }
    }
};

QTEST_GUILESS_MAIN(TestScreenRecorder)
#include "tst_screenrecorder.moc"
