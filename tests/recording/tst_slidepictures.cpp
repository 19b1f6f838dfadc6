// Which picture each slide gets, with real input and real monitor changes:
// the X11 screen recorder with its input tap and display capture on the
// harness's Xvfb (two monitors). A presenter thread, on its own X
// connection, shows a new picture on both monitors and presses a key
// (XTEST) at set times, the picture changing just before each press or just
// after it (as a slide program reacts to the key). Every slide must hold its
// own picture on both monitors and the time its key was pressed.
//
// Which picture is right also depends on when the takes ran: a retake that a
// busy machine delays past the next key, or one that falls between a picture
// change and its key, leaves no take that could show the slide's own picture.
// The takes are timed (TimedCapture), and a talk in which the machine gave a
// slide no such take is played again, a few times at most.
//
// The test runs under libfaketime (see CMakeLists.txt) so that one case can
// step the wall clock forwards and backwards during a recording; the
// monotonic clock is left alone, as a real step leaves it.

#include "common/ThreadPools.h"
#include "presentation/Presentation.h"
#include "presentation/SignalMapper.h"
#include "presentation/TimestampList.h"
#include "recording/MonotonicClock.h"
#include "recording/x11/ScreenRecorderX11.h"
#include "recording/x11/X11DisplayCapture.h"
#include "recording/x11/X11EventTap.h"
#include "tests/support/XTestTools.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <functional>
#include <limits>
#include <mutex>

namespace {
constexpr int kWaitMs = 30000;
constexpr int kSlides = 3;
constexpr int kWidth = 3840;
constexpr int kHeight = 1080;
// How far a picture change lies before or after its key press.
constexpr int kChangeBeforeMs = 40;
constexpr int kChangeAfterMs = 60;
// Stamps are taken when the tap reads the event: well within this of the
// press, on a loaded machine too.
constexpr int kStampToleranceMs = 20;

// The presenter's own X connection: pictures uploaded once as pixmaps, so
// that changing the monitors is one request, and key presses through XTEST.
class Presenter
{
public:
    bool open(const QVector<QImage>& pictures)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return false;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_root = screen->root;
        for (const QImage& picture : pictures) {
            const QImage image = picture.convertToFormat(QImage::Format_RGB32);
            const xcb_pixmap_t pixmap = xcb_generate_id(m_connection);
            xcb_create_pixmap(m_connection, screen->root_depth, pixmap, m_root, kWidth, kHeight);
            const xcb_gcontext_t gc = xcb_generate_id(m_connection);
            xcb_create_gc(m_connection, gc, pixmap, 0, nullptr);
            constexpr int kRows = 64; // well under the request size limit
            for (int y = 0; y < kHeight; y += kRows) {
                const int rows = qMin(kRows, kHeight - y);
                xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, kWidth, rows, 0, y, 0,
                              screen->root_depth, uint32_t(rows * image.bytesPerLine()), image.constScanLine(y));
            }
            xcb_free_gc(m_connection, gc);
            m_pixmaps.append(pixmap);
        }
        return sync();
    }

    ~Presenter()
    {
        if (!m_connection)
            return;
        for (xcb_pixmap_t pixmap : qAsConst(m_pixmaps))
            xcb_free_pixmap(m_connection, pixmap);
        xcb_disconnect(m_connection);
    }

    void show(int picture)
    {
        const uint32_t value = m_pixmaps.at(picture);
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_BACK_PIXMAP, &value);
        xcb_clear_area(m_connection, 0, m_root, 0, 0, 0, 0);
        sync();
    }

    // The monotonic time at which the server had taken the press.
    qint64 pressKey()
    {
        constexpr uint8_t kSpace = 65;
        xcb_test_fake_input(m_connection, XCB_KEY_PRESS, kSpace, XCB_CURRENT_TIME, m_root, 0, 0, 0);
        sync();
        const qint64 at = MonotonicClock::nowMs();
        xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, kSpace, XCB_CURRENT_TIME, m_root, 0, 0, 0);
        sync();
        return at;
    }

private:
    bool sync()
    {
        xcb_get_input_focus_reply_t* reply =
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
        const bool ok = reply != nullptr;
        free(reply);
        return ok;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    QVector<xcb_pixmap_t> m_pixmaps;
};

// The real display layer, noting when each take read the monitors.
struct TakeTimes
{
    std::mutex mutex;
    QVector<QPair<qint64, qint64>> takes; // first read begun, last read done
};

class TimedCapture : public DisplayCapture
{
public:
    explicit TimedCapture(TakeTimes* times) : m_times(times) {}
    QVector<quint32> activeDisplays(int maxCount) override
    {
        m_displays = m_capture.activeDisplays(maxCount);
        return m_displays;
    }
    QImage grab(quint32 display) override
    {
        if (m_startMs < 0)
            m_startMs = MonotonicClock::nowMs();
        QImage picture = m_capture.grab(display);
        if (display == m_displays.last()) {
            std::lock_guard<std::mutex> lock(m_times->mutex);
            m_times->takes.append({m_startMs, MonotonicClock::nowMs()});
        }
        return picture;
    }

private:
    TakeTimes* m_times;
    X11DisplayCapture m_capture;
    QVector<quint32> m_displays;
    qint64 m_startMs = -1;
};

// One step of a talk: at `atMs` after the start, show a picture, press the
// key, or run something else.
struct Step
{
    qint64 atMs;
    std::function<void()> action;
};

// Runs the steps at their times on its own thread, so that the test's main
// thread (where the tap reads its events) stays free.
class Talk : public QThread
{
public:
    explicit Talk(QVector<Step> steps) : m_steps(std::move(steps))
    {
        std::sort(m_steps.begin(), m_steps.end(), [](const Step& a, const Step& b) { return a.atMs < b.atMs; });
    }

protected:
    void run() override
    {
        const qint64 start = MonotonicClock::nowMs();
        for (const Step& step : qAsConst(m_steps)) {
            while (MonotonicClock::nowMs() < start + step.atMs)
                QThread::usleep(500);
            step.action();
        }
    }

private:
    QVector<Step> m_steps;
};

// Writes libfaketime's offset file: "+3600" puts the wall clock an hour
// ahead of the real one.
bool setWallClockOffset(const QString& offset)
{
    QSaveFile file(qEnvironmentVariable("FAKETIME_TIMESTAMP_FILE"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(offset.toLatin1() + '\n');
    return file.commit();
}

QVector<TimestampList::Line> sortedLines(const QDir& folder)
{
    QFile file(folder.filePath(TimestampList::millisecondsFileName()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QVector<TimestampList::Line> lines = TimestampList::parse(file.readAll(), false);
    std::sort(lines.begin(), lines.end(), [](auto a, auto b) { return a.slide < b.slide; });
    return lines;
}
} // namespace

class TestSlidePictures : public QObject
{
    Q_OBJECT

private:
    QVector<QImage> m_pictures; // 0: before the talk; k: slide k
    Presenter m_presenter;

    // A recording with its own screen recorder on a capture thread, as the
    // recording controller runs it.
    struct Recording
    {
        QTemporaryDir root;
        Presentation presentation;
        QThread thread;
        ScreenRecorderX11* recorder = nullptr;
        TakeTimes times;

        bool start()
        {
            QCoreApplication::instance()->setProperty("directory", root.path());
            if (!presentation.init(false))
                return false;
            presentation.setRecordingStart(QDateTime::currentDateTime());
            presentation.setRecordingClockStartMs(MonotonicClock::nowMs());
            TakeTimes* log = &times;
            recorder = new ScreenRecorderX11([log] { return std::unique_ptr<DisplayCapture>(new TimedCapture(log)); });
            QObject::connect(&thread, &QThread::started, recorder, &ScreenRecorder::init);
            QObject::connect(&thread, &QThread::finished, recorder, &ScreenRecorder::deinit);
            X11EventTap* tap = recorder->tap();
            recorder->moveToThread(&thread);
            thread.start();
            if (!QTest::qWaitFor([tap] { return tap->isInstalled(); }, kWaitMs))
                return false;
            bool started = false;
            const CaptureTarget target = CaptureTarget::of(&presentation);
            QMetaObject::invokeMethod(recorder, [this, &started, target] { started = recorder->startCapture(target); },
                                      Qt::BlockingQueuedConnection);
            return started;
        }

        bool stop()
        {
            bool stopped = false;
            QObject::connect(recorder, &ScreenRecorder::stopped, &thread, [&stopped] { stopped = true; },
                             Qt::DirectConnection);
            QMetaObject::invokeMethod(recorder, &ScreenRecorder::stopCapture, Qt::QueuedConnection);
            const bool done = QTest::qWaitFor([&stopped] { return stopped; }, kWaitMs);
            thread.quit();
            thread.wait();
            return done;
        }
    };

    bool slideShows(const QDir& folder, int slide, int picture) const
    {
        for (int monitor = 0; monitor < 2; ++monitor) {
            const QImage saved(folder.filePath(TimestampList::pictureName(monitor, slide)));
            if (saved.convertToFormat(QImage::Format_RGB32) != m_pictures.at(picture).copy(QRect(monitor * 1920, 0, 1920, kHeight)))
                return false;
        }
        return true;
    }

    // Which picture a saved slide shows, -1 for none of them.
    int pictureOf(const QDir& folder, int slide) const
    {
        for (int picture = 0; picture < m_pictures.size(); ++picture) {
            if (slideShows(folder, slide, picture))
                return picture;
        }
        return -1;
    }

    // Plays one talk and checks it. False (with the reason) when the takes
    // ran too late for some slide to be told right from wrong.
    bool playTalk(int spacingMs, bool changeBefore, QString* why)
    {
        m_presenter.show(0);
        Recording recording;
        if (!recording.start()) {
            QTest::qFail("the recording did not start", __FILE__, __LINE__);
            return false;
        }
        // Past the debounce after the start, so every key is taken at once.
        constexpr qint64 kFirstKeyMs = 1000;
        QVector<qint64> pressedAt(kSlides + 2, -1);
        QVector<QPair<qint64, qint64>> changedAt(kSlides + 2, {-1, -1});
        QVector<Step> steps;
        for (int slide = 1; slide <= kSlides; ++slide) {
            const qint64 keyMs = kFirstKeyMs + (slide - 1) * spacingMs;
            steps.append({keyMs + (changeBefore ? -kChangeBeforeMs : kChangeAfterMs), [this, slide, &changedAt] {
                              const qint64 from = MonotonicClock::nowMs();
                              m_presenter.show(slide);
                              changedAt[slide] = {from, MonotonicClock::nowMs()};
                          }});
            steps.append({keyMs, [this, slide, &pressedAt] { pressedAt[slide] = m_presenter.pressKey(); }});
        }
        Talk talk(steps);
        talk.start();
        if (!QTest::qWaitFor([&talk] { return talk.isFinished(); }, kWaitMs + kSlides * spacingMs)) {
            QTest::qFail("the talk did not end", __FILE__, __LINE__);
            return false;
        }
        const QDir folder = recording.presentation.directory();
        // The last slide retakes for 3.6 s undisturbed, then saves.
        const bool saved = QTest::qWaitFor([&] {
            return sortedLines(folder).size() == kSlides && folder.exists(TimestampList::pictureName(1, kSlides));
        }, kWaitMs);
        const bool stopped = recording.stop();
        if (!saved || !stopped) {
            QTest::qFail(qPrintable(QStringLiteral("%1 slides saved").arg(sortedLines(folder).size())), __FILE__, __LINE__);
            return false;
        }

        const QVector<TimestampList::Line> lines = sortedLines(folder);
        const qint64 clockStart = recording.presentation.recordingClockStartMs();
        for (int slide = 1; slide <= kSlides; ++slide) {
            if (lines.at(slide - 1).slide != slide) {
                QTest::qFail("slides out of order", __FILE__, __LINE__);
                return false;
            }
            const qint64 late = lines.at(slide - 1).timeMs - (pressedAt.at(slide) - clockStart);
            if (qAbs(late) > kStampToleranceMs) {
                QTest::qFail(qPrintable(QStringLiteral("slide %1 stamped %2 ms after its key").arg(slide).arg(late)), __FILE__,
                             __LINE__);
                return false;
            }
        }

        // The take each slide keeps: the last one that began before the next
        // key was read (its stamp) and after this slide's own key.
        QVector<QPair<qint64, qint64>> takes;
        {
            std::lock_guard<std::mutex> lock(recording.times.mutex);
            takes = recording.times.takes;
        }
        QString wrong;
        for (int slide = 1; slide <= kSlides; ++slide) {
            const qint64 from = clockStart + lines.at(slide - 1).timeMs;
            const qint64 until = slide < kSlides ? clockStart + lines.at(slide).timeMs : std::numeric_limits<qint64>::max();
            QPair<qint64, qint64> kept {-1, -1};
            for (const auto& take : qAsConst(takes)) {
                if (take.first >= from && take.first < until && take.first > kept.first)
                    kept = take;
            }
            const bool afterOwnChange = kept.first > changedAt.at(slide).second;
            const bool beforeNextChange = slide == kSlides || kept.second < changedAt.at(slide + 1).first;
            if (kept.first < 0 || !afterOwnChange || !beforeNextChange) {
                *why += QStringLiteral(" slide %1's last take (%2 to %3 ms after its key) meets a picture change")
                            .arg(slide)
                            .arg(kept.first - pressedAt.at(slide))
                            .arg(kept.second - pressedAt.at(slide));
                continue;
            }
            const int shown = pictureOf(folder, slide);
            if (shown != slide)
                wrong += QStringLiteral(" slide %1 shows picture %2;").arg(slide).arg(shown);
        }
        if (!wrong.isEmpty()) {
            QTest::qFail(qPrintable(wrong), __FILE__, __LINE__);
            return false;
        }
        return why->isEmpty();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run under tests/support/harness.sh");
        QVERIFY2(qEnvironmentVariableIsSet("FAKETIME_TIMESTAMP_FILE"), "run under libfaketime (see CMakeLists.txt)");
        QVERIFY(setWallClockOffset(QStringLiteral("+0")));
        ThreadPools::create(QCoreApplication::instance());
        new SignalMapper(this);
        for (int picture = 0; picture <= kSlides; ++picture)
            m_pictures.append(XTestTools::pattern(QSize(kWidth, kHeight), 700 + quint32(picture)));
        QVERIFY(m_presenter.open(m_pictures));
    }

    void cleanupTestCase()
    {
        setWallClockOffset(QStringLiteral("+0"));
        ThreadPools::drainAndDestroy(QCoreApplication::instance());
    }

    void eachSlideShowsItsOwnPicture_data()
    {
        QTest::addColumn<int>("spacingMs");
        QTest::addColumn<bool>("changeBefore");
        for (int spacing : {800, 1700, 3000, 5000}) {
            QTest::addRow("%d ms apart, picture changes before the key", spacing) << spacing << true;
            QTest::addRow("%d ms apart, picture changes after the key", spacing) << spacing << false;
        }
    }

    void eachSlideShowsItsOwnPicture()
    {
        QFETCH(int, spacingMs);
        QFETCH(bool, changeBefore);
        constexpr int kAttempts = 4;
        QStringList inconclusive;
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            QString why;
            const bool conclusive = playTalk(spacingMs, changeBefore, &why);
            if (QTest::currentTestFailed())
                return;
            if (conclusive)
                return;
            inconclusive << why;
            qInfo("attempt %d left no clean take:%s", attempt, qPrintable(why));
        }
        QFAIL(qPrintable(QStringLiteral("the machine was too busy for every attempt:") + inconclusive.join(QLatin1Char('|'))));
    }

    // The wall clock stepped an hour forwards between two slides and two
    // hours back before the next: every key is still captured, and the
    // times follow the keys as if nothing had happened.
    void wallClockStepsMoveNoSlide()
    {
        constexpr int kSpacingMs = 1700;
        m_presenter.show(0);
        Recording recording;
        QVERIFY(recording.start());
        QVector<qint64> pressedAt(kSlides + 1, -1);
        QVector<qint64> wallJumpMs;
        auto stepWallClock = [&wallJumpMs](const QString& offset) {
            const qint64 before = QDateTime::currentMSecsSinceEpoch();
            setWallClockOffset(offset);
            wallJumpMs.append(QDateTime::currentMSecsSinceEpoch() - before);
        };
        QVector<Step> steps;
        for (int slide = 1; slide <= kSlides; ++slide) {
            const qint64 keyMs = 1000 + (slide - 1) * kSpacingMs;
            steps.append({keyMs + kChangeAfterMs, [this, slide] { m_presenter.show(slide); }});
            steps.append({keyMs, [this, slide, &pressedAt] { pressedAt[slide] = m_presenter.pressKey(); }});
        }
        steps.append({1000 + kSpacingMs / 2, [&] { stepWallClock(QStringLiteral("+3600")); }});
        steps.append({1000 + kSpacingMs * 3 / 2, [&] { stepWallClock(QStringLiteral("-3600")); }});
        Talk talk(steps);
        talk.start();
        QVERIFY(QTest::qWaitFor([&talk] { return talk.isFinished(); }, kWaitMs));
        const QDir folder = recording.presentation.directory();
        QTRY_VERIFY_WITH_TIMEOUT(sortedLines(folder).size() == kSlides
                                     && folder.exists(TimestampList::pictureName(1, kSlides)),
                                 kWaitMs);
        QVERIFY(recording.stop());
        setWallClockOffset(QStringLiteral("+0"));

        // The steps really happened.
        QCOMPARE(wallJumpMs.size(), 2);
        QVERIFY2(qAbs(wallJumpMs.at(0) - 3600000) < 1000, qPrintable(QString::number(wallJumpMs.at(0))));
        QVERIFY2(qAbs(wallJumpMs.at(1) + 7200000) < 1000, qPrintable(QString::number(wallJumpMs.at(1))));

        const QVector<TimestampList::Line> lines = sortedLines(folder);
        QCOMPARE(lines.size(), kSlides);
        for (int slide = 1; slide <= kSlides; ++slide) {
            QCOMPARE(lines.at(slide - 1).slide, slide);
            if (slide > 1)
                QVERIFY(lines.at(slide - 1).timeMs > lines.at(slide - 2).timeMs);
            const qint64 pressedMs = pressedAt.at(slide) - recording.presentation.recordingClockStartMs();
            const qint64 late = lines.at(slide - 1).timeMs - pressedMs;
            QVERIFY2(qAbs(late) <= kStampToleranceMs,
                     qPrintable(QStringLiteral("slide %1 stamped %2 ms after its key").arg(slide).arg(late)));
            QCOMPARE(pictureOf(folder, slide), slide);
        }
    }
};

QTEST_MAIN(TestSlidePictures)
#include "tst_slidepictures.moc"
