// The global input trigger on the harness's X server: real input from
// xdotool, read by the XInput2 tap, mapped to event types, filtered by the
// release mask and turned into capture requests; and the tap's recovery when
// its connection breaks. The displays of the recorder are FakeDisplays: this
// test is about requests, not pictures.

#include "FakeDisplays.h"
#include "Log.h"
#include "Presentation.h"
#include "ScreenRecorderX11.h"
#include "ThreadPools.h"
#include "X11EventTap.h"
#include "XTestTools.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>

namespace {
constexpr int kWaitMs = 20000;

QList<int> types(const QSignalSpy& spy)
{
    QList<int> list;
    for (const QList<QVariant>& call : spy)
        list << call.at(0).toInt();
    return list;
}
} // namespace

class TestX11Input : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "run under tests/support/harness.sh");
        ThreadPools::create(QCoreApplication::instance());
        new Log(this);
    }

    void cleanupTestCase() { ThreadPools::drainAndDestroy(QCoreApplication::instance()); }

    void eventsAreMapped_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QList<int>>("expected");
        QTest::addColumn<int>("last"); // the event that ends the action
        QTest::newRow("left click") << QStringList {"click", "1"} << QList<int> {1, 2} << 2;
        QTest::newRow("right click") << QStringList {"click", "3"} << QList<int> {3, 4} << 4;
        QTest::newRow("middle click") << QStringList {"click", "2"} << QList<int> {25, 26} << 26;
        QTest::newRow("key") << QStringList {"key", "space"} << QList<int> {10, 11} << 11;
        QTest::newRow("key held, then released") << QStringList {"keydown", "b", "sleep", "0.3", "keyup", "b"}
                                                 << QList<int> {10, 11} << 11;
        QTest::newRow("wheel step") << QStringList {"click", "4", "key", "space"} << QList<int> {22, 10, 11} << 11;
    }

    void eventsAreMapped()
    {
        QFETCH(QStringList, input);
        QFETCH(QList<int>, expected);
        QFETCH(int, last);
        X11EventTap tap;
        QVERIFY(tap.install());
        QSignalSpy events(&tap, &X11EventTap::inputEvent);
        QVERIFY(XTestTools::xdotool(input));
        QTRY_VERIFY_WITH_TIMEOUT(types(events).contains(last), kWaitMs);
        QList<int> seen = types(events);
        seen.removeAll(5); // the pointer may move with the buttons
        QCOMPARE(seen, expected);
    }

    void relativeMotionIsReported()
    {
        X11EventTap tap;
        QVERIFY(tap.install());
        QSignalSpy events(&tap, &X11EventTap::inputEvent);
        QVERIFY(XTestTools::xdotool({"mousemove_relative", "--", "7", "5"}));
        QTRY_VERIFY_WITH_TIMEOUT(types(events).contains(5), kWaitMs);
    }

    // A click requests one capture, its release none; motion never. The
    // request count is read after the tap has seen the action's last event
    // and the queued requests have been delivered.
    void releaseMaskAndMotion_data()
    {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("minRequests");
        QTest::addColumn<int>("maxRequests");
        QTest::newRow("click") << QStringList {"click", "1"} << 2 << 1 << 1;
        QTest::newRow("two keys") << QStringList {"key", "a", "key", "b"} << 11 << 2 << 2;
        QTest::newRow("motion") << QStringList {"mousemove_relative", "--", "9", "3"} << 5 << 0 << 0;
        // The press and every step of the drag; not the release.
        QTest::newRow("drag") << QStringList {"mousedown", "1", "mousemove_relative", "--", "4", "4", "mouseup", "1"}
                              << 2 << 2 << 1000;
    }

    void releaseMaskAndMotion()
    {
        QFETCH(QStringList, input);
        QFETCH(int, last);
        QFETCH(int, minRequests);
        QFETCH(int, maxRequests);

        QTemporaryDir dir;
        QCoreApplication::instance()->setProperty("directory", dir.path());
        Presentation presentation;
        presentation.init(false);
        presentation.setRecordingStart(QDateTime::currentDateTime());
        FakeDisplays displays(0);
        auto* recorder = new ScreenRecorderX11(displays.factory());
        recorder->init();
        QTRY_VERIFY_WITH_TIMEOUT(recorder->tap()->isInstalled(), kWaitMs);
        QSignalSpy events(recorder->tap(), &X11EventTap::inputEvent);
        QSignalSpy requested(recorder, &ScreenRecorder::captureRequested);

        // Outside a recording nothing is requested.
        QVERIFY(XTestTools::xdotool({"key", "x"}));
        QTRY_VERIFY_WITH_TIMEOUT(types(events).contains(11), kWaitMs);
        QCoreApplication::processEvents();
        QCOMPARE(requested.count(), 0);

        QVERIFY(recorder->startCapture(&presentation));
        events.clear();
        QVERIFY(XTestTools::xdotool(input));
        QTRY_VERIFY_WITH_TIMEOUT(types(events).contains(last), kWaitMs);
        QCoreApplication::processEvents();
        QVERIFY2(requested.count() >= minRequests && requested.count() <= maxRequests,
                 qPrintable(QString::number(requested.count())));

        QSignalSpy stopped(recorder, &ScreenRecorder::stopped);
        recorder->stopCapture();
        QVERIFY(stopped.count() || stopped.wait(kWaitMs));
        recorder->deinit();
    }

    void brokenConnectionIsRecreated()
    {
        X11EventTap tap;
        QVERIFY(tap.install());
        QSignalSpy installed(&tap, &X11EventTap::installedChanged);
        // What a server restart or an I/O error looks like to the client.
        QCOMPARE(::shutdown(tap.socketDescriptor(), SHUT_RDWR), 0);
        QTRY_VERIFY_WITH_TIMEOUT(installed.count() >= 2, kWaitMs);
        QCOMPARE(installed.at(0).at(0).toBool(), false);
        QCOMPARE(installed.at(1).at(0).toBool(), true);
        QVERIFY(tap.isInstalled());

        bool warned = false;
        for (const Log::Entry& entry : Log::instance()->entries())
            warned |= entry.type == Log::Warning && entry.name == QLatin1String("error_screen_recorder_x11_callback_timeout")
                && entry.value.toString() == QLatin1String("connection_broken");
        QVERIFY(warned);

        // The new connection delivers events again.
        QSignalSpy events(&tap, &X11EventTap::inputEvent);
        QVERIFY(XTestTools::xdotool({"click", "3"}));
        QTRY_VERIFY_WITH_TIMEOUT(types(events).contains(4), kWaitMs);
    }
};

QTEST_GUILESS_MAIN(TestX11Input)
#include "tst_x11input.moc"
