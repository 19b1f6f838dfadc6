// The global input trigger on the harness's X server: real input from
// xdotool, read by the XInput2 tap, mapped to event types, filtered by the
// release mask and turned into capture requests; and the tap's recovery when
// its connection breaks. The displays of the recorder are FakeDisplays: this
// test is about requests, not pictures.

#include "common/Log.h"
#include "common/ThreadPools.h"
#include "presentation/Presentation.h"
#include "recording/x11/ScreenRecorderX11.h"
#include "recording/x11/X11EventTap.h"
#include "tests/support/FakeDisplays.h"
#include "tests/support/XTestTools.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>

#include <algorithm>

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

    // Motion wakes the main thread on every mouse move, so the tap selects
    // it only while listening with a button down: a drag. The test waits
    // until the tap has read the button before moving (xdotool blocks this
    // thread), and ends each action with a key: once its release is read,
    // every earlier event has been.
    void motionOnlyWhileListeningAndButtonDown_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<int>("button"); // held during the move; 0: none
        QTest::addColumn<QList<int>>("motion"); // the motion types read
        QTest::newRow("idle move") << false << 0 << QList<int> {};
        QTest::newRow("idle drag") << false << 1 << QList<int> {};
        QTest::newRow("listening move") << true << 0 << QList<int> {};
        QTest::newRow("listening, after a wheel step") << true << 4 << QList<int> {};
        QTest::newRow("listening drag") << true << 1 << QList<int> {6};
        QTest::newRow("listening right drag") << true << 3 << QList<int> {7};
    }

    void motionOnlyWhileListeningAndButtonDown()
    {
        QFETCH(bool, listening);
        QFETCH(int, button);
        QFETCH(QList<int>, motion);
        X11EventTap tap;
        QVERIFY(tap.install());
        tap.setListening(listening);
        QSignalSpy events(&tap, &X11EventTap::inputEvent);
        const QString name = QString::number(button);
        if (button == 4) {
            QVERIFY(XTestTools::xdotool({"click", name}));
            QTRY_VERIFY_WITH_TIMEOUT(types(events).contains(22), kWaitMs);
        } else if (button) {
            QVERIFY(XTestTools::xdotool({"mousedown", name}));
            QTRY_VERIFY_WITH_TIMEOUT(!types(events).isEmpty(), kWaitMs);
        }
        QCOMPARE(tap.isMotionSelected(), listening && (button == 1 || button == 3));
        QStringList rest {"mousemove_relative", "--", "4", "4", "sleep", "0.1"};
        if (button && button != 4)
            rest << "mouseup" << name;
        QVERIFY(XTestTools::xdotool(rest + QStringList {"key", "space"}));
        QTRY_VERIFY_WITH_TIMEOUT(types(events).contains(11), kWaitMs);
        QList<int> seen;
        for (int type : types(events))
            if (type == 5 || type == 6 || type == 7 || type == 27)
                seen << type;
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        QCOMPARE(seen, motion);
        // With every button up, motion is deselected again.
        QVERIFY(!tap.isMotionSelected());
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
        QTest::newRow("motion, then a key") << QStringList {"mousemove_relative", "--", "9", "3", "key", "c"} << 11 << 1
                                            << 1;
        // The press and every step of the drag; not the release. The button
        // goes down first, in the test below.
        QTest::newRow("drag") << QStringList {"mousemove_relative", "--", "4", "4", "sleep", "0.1", "mouseup", "1"}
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

        QVERIFY(!recorder->tap()->isListening());
        QVERIFY(recorder->startCapture(CaptureTarget::of(&presentation)));
        QVERIFY(recorder->tap()->isListening());
        events.clear();
        // A drag: the tap reads the press, and selects motion, before the
        // pointer moves.
        if (input.contains("mouseup")) {
            QVERIFY(XTestTools::xdotool({"mousedown", "1"}));
            QTRY_VERIFY_WITH_TIMEOUT(recorder->tap()->isMotionSelected(), kWaitMs);
        }
        QVERIFY(XTestTools::xdotool(input));
        QTRY_VERIFY_WITH_TIMEOUT(types(events).contains(last), kWaitMs);
        QCoreApplication::processEvents();
        QVERIFY2(requested.count() >= minRequests && requested.count() <= maxRequests,
                 qPrintable(QString::number(requested.count())));

        QSignalSpy stopped(recorder, &ScreenRecorder::stopped);
        recorder->stopCapture();
        QVERIFY(stopped.count() || stopped.wait(kWaitMs));
        QVERIFY(!recorder->tap()->isListening());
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
