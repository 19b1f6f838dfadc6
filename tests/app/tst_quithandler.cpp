// Closing the main window, a real QQuickWindow on the real X server, closed
// the way a window manager closes it (a WM_DELETE_WINDOW message). The
// recording controller is FakeRecorder (see its header); the proxy settings
// are the real NetworkSettings; the recording settings, which belong to the
// recording library, are stood in for by a saver writing their group.

#include "app/linux/UnixSignalQuit.h"
#include "app/QuitHandler.h"
#include "presentation/Presentation.h"
#include "tests/support/FakeRecorder.h"
#include "webapi/NetworkSettings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <xcb/xcb.h>

#include <csignal>

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

// What a window manager sends when the user clicks the close button.
bool sendDeleteWindow(const QWindow& window)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window.winId());
    message.type = atom(connection, "WM_PROTOCOLS");
    message.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    // A round trip before hanging up: a request still unread when the
    // connection closes may be dropped by the server.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
    return true;
}

// Counts the close events the window is sent; installed after the quit
// handler, so it sees them first.
class CloseWatcher : public QObject
{
public:
    int closes = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        closes += event->type() == QEvent::Close ? 1 : 0;
        return false;
    }
};

} // namespace

class TestQuitHandler : public QObject
{
    Q_OBJECT

    // One start of the application's shell: the main window, the quit
    // handler filtering the application's events, the settings savers.
    struct Shell
    {
        FakeRecorder recorder;
        NetworkSettings networkSettings;
        QuitHandler quitHandler;
        QQuickWindow window;
        CloseWatcher watcher;
        QStringList steps;

        Shell()
        {
            qApp->installEventFilter(&quitHandler);
            qApp->installEventFilter(&watcher);
            quitHandler.addSettingsSaver([this] {
                networkSettings.save();
                steps << QStringLiteral("proxy saved");
            });
            quitHandler.addSettingsSaver([this] {
                QSettings settings;
                settings.beginGroup(QStringLiteral("recording"));
                settings.setValue(QStringLiteral("saved"), true);
                steps << QStringLiteral("recording saved");
            });
            QObject::connect(&recorder, &RecordingState::stopped, &window, [this] { steps << QStringLiteral("stopped"); });
            quitHandler.setWindow(&window);
            window.resize(320, 240);
            window.show();
        }
        ~Shell()
        {
            qApp->removeEventFilter(&watcher);
            qApp->removeEventFilter(&quitHandler);
        }

        // A close that the handler swallows comes back not accepted.
        bool closeIsSwallowed()
        {
            QCloseEvent close;
            QCoreApplication::sendEvent(&window, &close);
            return !close.isAccepted();
        }

        bool closeByWindowManager()
        {
            const int before = watcher.closes;
            return sendDeleteWindow(window) && QTest::qWaitFor([&] { return watcher.closes > before; }, 10000);
        }
    };

    static QStringList settingsGroups()
    {
        QSettings settings;
        settings.sync();
        return settings.childGroups();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("VellumcastTest"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_quithandler"));
        // Each case opens its own main window; the test outlives them.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init() { QSettings().clear(); }

    void closingWhileIdleSavesBothGroupsAndCloses()
    {
        Shell shell;
        QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
        QSignalSpy asked(&shell.quitHandler, &QuitHandler::requestQuitConfirmation);
        QVERIFY(shell.closeByWindowManager());
        QTRY_VERIFY(!shell.window.isVisible());
        QCOMPARE(asked.count(), 0);
        QCOMPARE(shell.steps, (QStringList{"proxy saved", "recording saved"}));
        const QStringList groups = settingsGroups();
        QVERIFY2(groups.contains(QStringLiteral("proxy")) && groups.contains(QStringLiteral("recording")),
                 qPrintable(groups.join(QLatin1Char(','))));

        // Later closes are swallowed and save nothing again.
        QVERIFY(shell.closeIsSwallowed());
        shell.quitHandler.close();
        QCOMPARE(shell.steps.size(), 2);
    }

    void closingWhileRecordingAsksAndKeepsRecording()
    {
        Shell shell;
        Presentation presentation;
        shell.recorder.start(&presentation);
        QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
        QSignalSpy asked(&shell.quitHandler, &QuitHandler::requestQuitConfirmation);

        // Asked each time; the answer "no" is simply not confirming.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            QVERIFY2(shell.closeByWindowManager(), qPrintable(QString::number(attempt)));
            QCOMPARE(asked.count(), attempt);
            QVERIFY(shell.window.isVisible());
            QVERIFY(shell.recorder.isActive());
            QCOMPARE(shell.recorder.stopCalls, 0);
            QVERIFY(shell.steps.isEmpty());
        }
        // A close of another window is no quit.
        QQuickWindow other;
        QCloseEvent otherClose;
        QCoreApplication::sendEvent(&other, &otherClose);
        QVERIFY(otherClose.isAccepted());
        QCOMPARE(asked.count(), 2);
    }

    void confirmingStopsWaitsForTheSaveThenCloses()
    {
        Shell shell;
        QTemporaryDir root;
        qApp->setProperty("directory", root.path());
        Presentation presentation;
        QVERIFY(presentation.init(false));
        const QString record = presentation.directory().filePath(Presentation::recordFileName());
        // The stop ends by saving the presentation, as the recorder's does.
        QObject::connect(&shell.recorder, &RecordingState::activeChanged, &presentation, [&](bool active) {
            if (!active)
                presentation.save();
        });
        shell.recorder.start(&presentation);
        QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
        QVERIFY(shell.closeByWindowManager());
        QVERIFY(shell.window.isVisible());

        // While the close waits, the main thread keeps serving events.
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(20);
        bool recordSavedBeforeSettings = false;
        shell.quitHandler.addSettingsSaver([&] { recordSavedBeforeSettings = QFileInfo::exists(record); });

        shell.quitHandler.setQuitConfirmed(true);
        QVERIFY(shell.quitHandler.isQuitConfirmed());
        QCOMPARE(shell.recorder.stopCalls, 1);
        QVERIFY(!shell.recorder.isActive());
        QVERIFY(ticks > 0);
        QVERIFY(recordSavedBeforeSettings);
        QCOMPARE(shell.steps, (QStringList{"stopped", "proxy saved", "recording saved"}));
        QVERIFY(!shell.window.isVisible());

        // Nothing is asked, stopped or saved a second time.
        QVERIFY(shell.closeIsSwallowed());
        QCOMPARE(shell.recorder.stopCalls, 1);
        QCOMPARE(shell.steps.size(), 3);
    }

    // A termination signal during a recording is a confirmed close: no
    // question, the recording is stopped and saved, the settings written,
    // the window closed, then the application asked to quit. A second
    // signal while that runs changes nothing.
    void signalDuringRecordingIsAConfirmedClose_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void signalDuringRecordingIsAConfirmedClose()
    {
        QFETCH(int, signal);
        Shell shell;
        UnixSignalQuit signals;
        int signalled = 0;
        int quits = 0;
        signals.setQuitAction([&] {
            ++signalled;
            shell.quitHandler.quitBySignal();
        });
        // The test's own event loops must go on.
        shell.quitHandler.setQuitAction([&] { ++quits; });
        Presentation presentation;
        shell.recorder.start(&presentation);
        QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
        QSignalSpy asked(&shell.quitHandler, &QuitHandler::requestQuitConfirmation);
        // The second signal arrives while the stop is being waited for.
        connect(&shell.recorder, &RecordingState::activeChanged, this, [signal](bool) { ::raise(signal); });
        ::raise(signal);
        QTRY_COMPARE(signalled, 2);
        QTRY_VERIFY(!shell.window.isVisible());
        QCOMPARE(quits, 1);
        QCOMPARE(asked.count(), 0);
        QVERIFY(shell.quitHandler.isQuitConfirmed());
        QCOMPARE(shell.recorder.stopCalls, 1);
        QVERIFY(!shell.recorder.isActive());
        QCOMPARE(shell.steps, (QStringList{"stopped", "proxy saved", "recording saved"}));
    }

    void confirmingAfterTheRecordingEndedClosesAtOnce()
    {
        Shell shell;
        Presentation presentation;
        shell.recorder.start(&presentation);
        QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
        QVERIFY(shell.closeByWindowManager());
        shell.recorder.setActive(false);
        shell.quitHandler.setQuitConfirmed(true);
        QCOMPARE(shell.recorder.stopCalls, 0);
        QCOMPARE(shell.steps, (QStringList{"proxy saved", "recording saved"}));
        QVERIFY(!shell.window.isVisible());
    }
};

QTEST_MAIN(TestQuitHandler)
#include "tst_quithandler.moc"
