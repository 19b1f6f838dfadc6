// Capture on screen changes on the harness's X server (two monitors): the
// X11 sampler reading what the monitors show, and the X11 screen recorder
// capturing a slide when the picture changes, stamped close to the change,
// and when a key or button is pressed in this program's window, while
// global input elsewhere captures nothing in this mode.

#include "common/ThreadPools.h"
#include "presentation/Presentation.h"
#include "presentation/SignalMapper.h"
#include "presentation/TimestampList.h"
#include "recording/MonotonicClock.h"
#include "recording/ScreenRecorder.h"
#include "recording/x11/X11FrameSampler.h"
#include "tests/support/XTestTools.h"

#include <QMutex>
#include <QPainter>
#include <QRasterWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <xcb/xcb.h>

#include <memory>

namespace {
constexpr int kWaitMs = 30000;
// How late a change may be stamped: the sampler reads the monitors every
// 100 ms, and a busy machine can delay a round.
constexpr int kStampLateMs = 600;

// Paints a rectangle on the root window with one request and waits until
// the server has done it: the change's time is known to a millisecond.
bool fillOnRoot(const QRect& rect, QRgb colour)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    const uint32_t values[] = {colour & 0xffffffu, 0};
    xcb_create_gc(connection, gc, screen->root, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
    const xcb_rectangle_t area = {int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height())};
    xcb_poly_fill_rectangle(connection, screen->root, gc, 1, &area);
    xcb_free_gc(connection, gc);
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    const bool ok = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return ok;
}

// A window of this program: a plain white surface that a click does not
// change.
class PlainWindow : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), Qt::white);
        painter.drawText(QPoint(20, 40), QStringLiteral("Vellumcast"));
    }
};
} // namespace

class TestX11ChangeCapture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run under tests/support/harness.sh");
        ThreadPools::create(QCoreApplication::instance());
        new SignalMapper(this);
    }

    void cleanupTestCase() { ThreadPools::drainAndDestroy(QCoreApplication::instance()); }

    // Both monitors, each as its part of the root window, on the sampler's
    // thread; after stop() nothing more.
    void samplerReadsEveryMonitor()
    {
        const QImage screen = XTestTools::pattern(QSize(3840, 1080), 31);
        QVERIFY(XTestTools::showOnRoot(screen));
        struct Seen
        {
            QMutex mutex;
            QList<int> monitors;
            QList<qint64> timesMs;
            int wrong = 0;
            Qt::HANDLE thread = nullptr;
        } seen;
        X11FrameSampler sampler;
        const qint64 startMs = MonotonicClock::nowMs();
        QVERIFY(sampler.start([&seen, &screen](int monitor, const QImage& frame, qint64 frameMs) {
            const bool right = frame.format() == QImage::Format_RGB32
                && frame == screen.copy(QRect(monitor * 1920, 0, 1920, 1080));
            QMutexLocker lock(&seen.mutex);
            seen.monitors << monitor;
            seen.timesMs << frameMs;
            seen.wrong += right ? 0 : 1;
            seen.thread = QThread::currentThreadId();
        }));
        QTRY_VERIFY_WITH_TIMEOUT([&] { QMutexLocker lock(&seen.mutex); return seen.monitors.count(1) >= 3; }(), kWaitMs);
        sampler.stop();
        QMutexLocker lock(&seen.mutex);
        const int count = seen.monitors.size();
        QVERIFY(seen.monitors.count(0) >= 3);
        QCOMPARE(seen.wrong, 0);
        QVERIFY(seen.thread != QThread::currentThreadId());
        QVERIFY(seen.timesMs.first() >= startMs);
        for (int i = 1; i < seen.timesMs.size(); ++i)
            QVERIFY(seen.timesMs.at(i) >= seen.timesMs.at(i - 1));
        lock.unlock();
        QTest::qWait(300);
        lock.relock();
        QCOMPARE(seen.monitors.size(), count);
    }

    void samplerWithoutServerFails()
    {
        X11FrameSampler sampler("127.0.0.1:4242");
        QSignalSpy failed(&sampler, &ScreenFrameSource::failed);
        QVERIFY(!sampler.start([](int, const QImage&, qint64) {}));
        QCOMPARE(failed.count(), 1);
        QVERIFY(failed.at(0).at(0).toString().contains(QLatin1String("X server")));
    }

    void slidesOnScreenChangesAndOwnWindowInput()
    {
        const QImage screen = XTestTools::pattern(QSize(3840, 1080), 32);
        QVERIFY(XTestTools::showOnRoot(screen));
        QVERIFY(XTestTools::xdotool({"mousemove", "3000", "900"}));
        QTemporaryDir root;
        QCoreApplication::instance()->setProperty("directory", root.path());
        Presentation presentation;
        QVERIFY(presentation.init(false));
        presentation.setRecordingStart(QDateTime::currentDateTime());
        const qint64 clockStartMs = MonotonicClock::nowMs();
        presentation.setRecordingClockStartMs(clockStartMs);

        std::unique_ptr<ScreenRecorder> recorder(ScreenRecorder::create(nullptr));
        recorder->init();
        QSignalSpy captures(recorder.get(), &ScreenRecorder::captureStarted);
        QSignalSpy failed(recorder.get(), &ScreenRecorder::frameSourceFailed);
        QVERIFY(recorder->startChangeCapture(CaptureTarget::of(&presentation)));
        QCOMPARE(captures.count(), 1);
        QCOMPARE(captures.at(0).at(1).toUInt(), 0u);

        // Keys and clicks elsewhere change nothing on screen: no slide.
        QTest::qWait(1000);
        QVERIFY(XTestTools::xdotool({"key", "space", "click", "1", "key", "Next"}));
        QTest::qWait(1500);
        QCOMPARE(captures.count(), 1);

        // A block of the left monitor changes, as a slide does.
        const QRect changed(300, 250, 900, 500);
        const qint64 beforeMs = MonotonicClock::nowMs();
        QVERIFY(fillOnRoot(changed, 0x2050a0));
        const qint64 afterMs = MonotonicClock::nowMs();
        QTRY_COMPARE_WITH_TIMEOUT(captures.count(), 2, kWaitMs);
        const qint64 stampMs = clockStartMs + captures.at(1).at(1).toUInt();
        qInfo("change drawn %lld..%lld ms after the start, stamped at %lld ms", beforeMs - clockStartMs,
              afterMs - clockStartMs, stampMs - clockStartMs);
        // Stamped when a frame was read, which may begin just before the
        // change lands and read it.
        QVERIFY(stampMs >= beforeMs - 50);
        QVERIFY(stampMs <= afterMs + kStampLateMs);

        // A window of this program appears (a change of its own), then is
        // clicked: the click is a slide, stamped when it came.
        PlainWindow window;
        window.setGeometry(2300, 200, 500, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE_WITH_TIMEOUT(captures.count(), 3, kWaitMs);
        QTest::qWait(1000);
        QCOMPARE(captures.count(), 3);
        const QPoint centre = window.geometry().center();
        QVERIFY(XTestTools::xdotool({"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y())}));
        const qint64 clickMs = MonotonicClock::nowMs();
        QVERIFY(XTestTools::xdotool({"click", "1"}));
        QTRY_COMPARE_WITH_TIMEOUT(captures.count(), 4, kWaitMs);
        const qint64 clickStampMs = clockStartMs + captures.at(3).at(1).toUInt();
        QVERIFY(clickStampMs >= clickMs);
        QVERIFY(clickStampMs <= MonotonicClock::nowMs());

        QSignalSpy stopped(recorder.get(), &ScreenRecorder::stopped);
        recorder->stopCapture();
        QVERIFY(stopped.count() || stopped.wait(kWaitMs));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(presentation.slideCount(), 4);
        // The changed slide's picture shows the change, and the rest of the
        // monitor as it was.
        const QImage slide2 = QImage(presentation.directory().filePath(TimestampList::pictureName(0, 2)))
                                  .convertToFormat(QImage::Format_RGB32);
        QCOMPARE(slide2.size(), QSize(1920, 1080));
        QCOMPARE(slide2.pixel(changed.center()), 0xff2050a0u);
        QCOMPARE(slide2.pixel(100, 100), screen.pixel(100, 100));
        recorder.release()->deinit(); // deletes it
    }
};

QTEST_MAIN(TestX11ChangeCapture)
#include "tst_x11changecapture.moc"
