// The tray icon on the real X server, which has no tray: hidden while idle,
// shown and blinking while recording, its time and slide texts following the
// recorder (FakeRecorder, see its header) and the recorded presentation.

#include "app/TrayIcon.h"
#include "presentation/Presentation.h"
#include "tests/support/FakeRecorder.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QThread>
#include <QTranslator>
#include <QtTest>

// The translator is a member because an installed translator has to outlive its installation; it
// is installed once, in initTestCase, for every test.
class TestTrayIcon : public QObject
{
    Q_OBJECT
    QTranslator m_translator;

    // Checks the idle state expected both before any recording and right after one ends: icon
    // hidden, default tooltip, and time and slide labels reset to zero and hidden.
    static void checkIdle(const TrayIcon& tray)
    {
        QVERIFY(!tray.systemTrayIcon().isVisible());
        QCOMPARE(tray.systemTrayIcon().toolTip(), QStringLiteral("Vellumcast"));
        QVERIFY(!tray.showsRecordingIcon());
        QCOMPARE(tray.statusAction()->text(), QStringLiteral("Vellumcast is stopped."));
        QCOMPARE(tray.timeAction()->text(), QStringLiteral("00:00:00.000"));
        QCOMPARE(tray.slidesAction()->text(), QStringLiteral("0 slides"));
        QVERIFY(!tray.timeAction()->isVisible());
        QVERIFY(!tray.slidesAction()->isVisible());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The plural forms come from the application's English translation.
        QVERIFY(m_translator.load(qEnvironmentVariable("VC_BINARY_DIR") + QStringLiteral("/en.qm")));
        qApp->installTranslator(&m_translator);
    }

    void menuStartsIdle()
    {
        // The recorder exists but is never started, so the tray must stay idle even after show().
        FakeRecorder recorder;
        TrayIcon tray;
        tray.show();
        checkIdle(tray);
        // The menu order is fixed: three labels, then the show action. The labels are disabled and
        // serve only as text; the show action alone emits showClicked, exactly once per trigger.
        const QList<QAction*> actions = tray.systemTrayIcon().contextMenu()->actions();
        QCOMPARE(actions, (QList<QAction*>{tray.statusAction(), tray.timeAction(), tray.slidesAction(),
                                           tray.showWindowAction()}));
        for (QAction* label : {tray.statusAction(), tray.timeAction(), tray.slidesAction()})
            QVERIFY(!label->isEnabled());
        QVERIFY(tray.showWindowAction()->isEnabled());
        QVERIFY(tray.showWindowAction()->isVisible());
        QCOMPARE(tray.showWindowAction()->text(), QStringLiteral("Show Vellumcast"));
        QSignalSpy shown(&tray, &TrayIcon::showClicked);
        tray.showWindowAction()->trigger();
        QCOMPARE(shown.count(), 1);
    }

    void slideCountIsPlural_data()
    {
        QTest::addColumn<int>("slides");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "0 slides";
        QTest::newRow("1") << 1 << "1 slide";
        QTest::newRow("2") << 2 << "2 slides";
        QTest::newRow("21") << 21 << "21 slides";
    }

    void slideCountIsPlural()
    {
        QFETCH(int, slides);
        QFETCH(QString, text);
        // The slide count is set after the start, so the label has to follow later changes to the
        // recorded presentation, not just read the count at the start.
        FakeRecorder recorder;
        TrayIcon tray;
        Presentation presentation;
        recorder.start(&presentation);
        presentation.setSlideCount(slides);
        QCOMPARE(tray.slidesAction()->text(), text);
    }

    void followsARecording()
    {
        FakeRecorder recorder;
        TrayIcon tray;
        Presentation first;
        recorder.start(&first);

        QVERIFY(tray.systemTrayIcon().isVisible());
        QCOMPARE(tray.systemTrayIcon().toolTip(), QStringLiteral("Vellumcast is recording your voice and screen."));
        QCOMPARE(tray.statusAction()->text(), QStringLiteral("Vellumcast is recording..."));
        QVERIFY(tray.timeAction()->isVisible());
        QVERIFY(tray.slidesAction()->isVisible());
        QVERIFY(tray.showsRecordingIcon());

        Q_EMIT recorder.timeElapsedStringChanged(QStringLiteral("00:01:05.250"));
        QCOMPARE(tray.timeAction()->text(), QStringLiteral("00:01:05.250"));
        first.setSlideCount(1);
        QCOMPARE(tray.slidesAction()->text(), QStringLiteral("1 slide"));
        // Camera frames count slides on a pool thread.
        QThread* worker = QThread::create([&first] { first.setSlideCount(3); });
        worker->start();
        QVERIFY(worker->wait(10000));
        delete worker;
        QTRY_COMPARE(tray.slidesAction()->text(), QStringLiteral("3 slides"));

        // Blinks: the normal icon a second after the start, then the recording one.
        QTRY_VERIFY_WITH_TIMEOUT(!tray.showsRecordingIcon(), 5000);
        // Together with the line above, requires each icon state to be reached within 5 s of the
        // previous one.
        QTRY_VERIFY_WITH_TIMEOUT(tray.showsRecordingIcon(), 5000);

        // Ending the recording must reset every label right away, with no event loop turn in
        // between.
        recorder.setActive(false);
        checkIdle(tray);
        // The ended recording no longer reaches the menu.
        first.setSlideCount(9);
        QCOMPARE(tray.slidesAction()->text(), QStringLiteral("0 slides"));
        // Waits longer than the one-second blink step, so a blink timer still running would have
        // switched the icon back by now.
        QTest::qWait(1200);
        QVERIFY(!tray.showsRecordingIcon());

        Presentation second;
        recorder.start(&second);
        QCOMPARE(tray.timeAction()->text(), QStringLiteral("00:00:00.000"));
        // Changes to the first presentation must no longer reach the label; only the second
        // presentation's count may.
        first.setSlideCount(10);
        second.setSlideCount(2);
        QCOMPARE(tray.slidesAction()->text(), QStringLiteral("2 slides"));
    }

    void noRecorderLeavesTheIconHidden()
    {
        // Requires that no RecordingState instance exists at this point. The tray then stays idle
        // even after show().
        QVERIFY(!RecordingState::instance());
        TrayIcon tray;
        tray.show();
        checkIdle(tray);
    }
};

// QTEST_MAIN, unlike the other tests' GUILESS variant, supplies the widget application that the
// tray's QMenu and QAction objects need.
QTEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
