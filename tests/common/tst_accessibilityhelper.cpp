// The permission checks' polling and signals. The platform's answers are
// scripted: on X11 trust and secure input never change while a process runs,
// so the untrusted-to-trusted path and secure input can only be driven by a
// fake. The X11 answers themselves are tested in tst_x11capture.

#include "common/AccessibilityHelper.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>

namespace {
struct Script
{
    std::atomic<bool> trusted {true};
    std::atomic<bool> secureInput {false};
    std::atomic<bool> screenRecording {true};
    std::atomic<int> trustQueries {0};
    std::atomic<int> prompts {0};
    std::atomic<int> screenPrompts {0};
    std::atomic<int> screenQueries {0};
    // When set, every trust and screen probe waits for a permit: a probe
    // that hangs, as one of an X server that does not answer.
    QSemaphore* gate = nullptr;
};

class ScriptedPlatform : public PermissionPlatform
{
public:
    explicit ScriptedPlatform(Script* script) : m_script(script) {}
    bool isTrusted(bool prompt) override
    {
        ++m_script->trustQueries;
        if (m_script->gate)
            m_script->gate->acquire();
        if (prompt)
            ++m_script->prompts;
        return m_script->trusted;
    }
    bool isSecureInputEnabled() override { return m_script->secureInput; }
    bool isScreenRecordingEnabled() override
    {
        ++m_script->screenQueries;
        if (m_script->gate)
            m_script->gate->acquire();
        return m_script->screenRecording;
    }
    void promptScreenRecording() override { ++m_script->screenPrompts; }
    QString settingsPath() const override { return QStringLiteral("settings:privacy"); }

private:
    Script* m_script;
};

constexpr int kWaitMs = 10000;
} // namespace

class TestAccessibilityHelper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void trustedSystem()
    {
        Script script;
        AccessibilityHelper helper(std::make_unique<ScriptedPlatform>(&script));
        QSignalSpy trusted(&helper, &AccessibilityHelper::trustedChanged);
        QSignalSpy screen(&helper, &AccessibilityHelper::screenRecordingDisabledChanged);
        QVERIFY(screen.wait(kWaitMs)); // reported even though unchanged
        QCOMPARE(screen.at(0).at(0).toBool(), false);
        QCOMPARE(trusted.count(), 0);
        QVERIFY(helper.trusted());
        QVERIFY(helper.isPollingSecureInput());
        QVERIFY(!helper.isPollingTrust());
        QCOMPARE(helper.settingsPath(), QStringLiteral("settings:privacy"));
        QVERIFY(!helper.isOld());
    }

    void untrustedUntilGranted()
    {
        Script script;
        script.trusted = false;
        AccessibilityHelper helper(std::make_unique<ScriptedPlatform>(&script));
        QSignalSpy trusted(&helper, &AccessibilityHelper::trustedChanged);
        QVERIFY(trusted.wait(kWaitMs));
        QCOMPARE(trusted.at(0).at(0).toBool(), false);
        QTRY_VERIFY_WITH_TIMEOUT(helper.isPollingTrust(), kWaitMs);
        // Polling goes on, with the platform's prompt shown once.
        QTRY_VERIFY_WITH_TIMEOUT(script.trustQueries >= 4, kWaitMs);
        QCOMPARE(script.prompts.load(), 1);
        QCOMPARE(trusted.count(), 1);
        QVERIFY(!helper.isPollingSecureInput());

        script.trusted = true;
        QTRY_COMPARE_WITH_TIMEOUT(trusted.count(), 2, kWaitMs);
        QCOMPARE(trusted.at(1).at(0).toBool(), true);
        QVERIFY(!helper.isPollingTrust());
        QVERIFY(helper.isPollingSecureInput());
    }

    void secureInputPollsFasterWhileOn()
    {
        Script script;
        AccessibilityHelper helper(std::make_unique<ScriptedPlatform>(&script));
        QSignalSpy secure(&helper, &AccessibilityHelper::secureInputEnabledChanged);
        QTRY_VERIFY_WITH_TIMEOUT(helper.isPollingSecureInput(), kWaitMs);
        QCOMPARE(helper.secureInputPollMs(), AccessibilityHelper::kSecureInputPollMs);
        script.secureInput = true;
        QVERIFY(secure.wait(kWaitMs));
        QVERIFY(helper.secureInputEnabled());
        QCOMPARE(helper.secureInputPollMs(), AccessibilityHelper::kSecureInputOnPollMs);
        script.secureInput = false;
        QVERIFY(secure.wait(kWaitMs));
        QVERIFY(!helper.secureInputEnabled());
        QCOMPARE(helper.secureInputPollMs(), AccessibilityHelper::kSecureInputPollMs);
    }

    void screenRecordingDisabledUntilEnabled()
    {
        Script script;
        script.screenRecording = false;
        AccessibilityHelper helper(std::make_unique<ScriptedPlatform>(&script));
        QSignalSpy screen(&helper, &AccessibilityHelper::screenRecordingDisabledChanged);
        QVERIFY(screen.wait(kWaitMs));
        QVERIFY(helper.screenRecordingDisabled());
        QCOMPARE(script.screenPrompts.load(), 1);
        QVERIFY(helper.isPollingScreenRecording());

        // A recording start checks again and reports, changed or not.
        helper.startCheckScreenRecordingDisabled();
        QTRY_COMPARE_WITH_TIMEOUT(screen.count(), 2, kWaitMs);

        script.screenRecording = true;
        QTRY_COMPARE_WITH_TIMEOUT(screen.count(), 3, kWaitMs);
        QVERIFY(!helper.screenRecordingDisabled());
        QVERIFY(!helper.isPollingScreenRecording());
    }

    // The platform's probes open a connection to the X server, which may not
    // answer: the window goes on meanwhile, checks asked for meanwhile ride
    // on the probe that runs, and quitting does not wait for it.
    void hangingProbeStallsNeitherWindowNorQuit()
    {
        Script script;
        QSemaphore gate;
        script.gate = &gate;
        {
            AccessibilityHelper helper(std::make_unique<ScriptedPlatform>(&script));
            QSignalSpy screen(&helper, &AccessibilityHelper::screenRecordingDisabledChanged);
            QTRY_COMPARE_WITH_TIMEOUT(script.trustQueries.load(), 1, kWaitMs);
            bool ran = false;
            QTimer::singleShot(0, this, [&ran] { ran = true; });
            QTRY_VERIFY_WITH_TIMEOUT(ran, kWaitMs);
            helper.checkTrusted();
            gate.release(); // the trust probe answers; the screen's starts
            QTRY_COMPARE_WITH_TIMEOUT(script.screenQueries.load(), 1, kWaitMs);
            QCOMPARE(script.trustQueries.load(), 1);
            helper.checkScreenRecordingDisabled();
            QCOMPARE(screen.count(), 0);
            gate.release(); // the screen probe answers and is reported
            QTRY_COMPARE_WITH_TIMEOUT(screen.count(), 1, kWaitMs);
            QCOMPARE(script.screenQueries.load(), 1);

            helper.startCheckScreenRecordingDisabled(); // this probe hangs
            QTRY_COMPARE_WITH_TIMEOUT(script.screenQueries.load(), 2, kWaitMs);
        }
        gate.release(); // lets the thread the helper left behind end
    }

    // The input trigger asks from the capture thread at its start.
    void trustQueriedFromAnotherThread()
    {
        Script script;
        AccessibilityHelper helper(std::make_unique<ScriptedPlatform>(&script));
        QTRY_VERIFY_WITH_TIMEOUT(script.trustQueries >= 1, kWaitMs);
        script.trusted = false;
        bool answer = true;
        QThread* thread = QThread::create([&] { answer = helper.isTrusted(); });
        thread->start();
        QVERIFY(thread->wait(kWaitMs));
        delete thread;
        QVERIFY(!answer);
        // The known trust is still true, so no polling is started for it;
        // the next main-thread check notices the change.
        QSignalSpy trusted(&helper, &AccessibilityHelper::trustedChanged);
        helper.checkTrusted();
        QTRY_COMPARE_WITH_TIMEOUT(trusted.count(), 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(helper.isPollingTrust(), kWaitMs);
    }
};

QTEST_GUILESS_MAIN(TestAccessibilityHelper)
#include "tst_accessibilityhelper.moc"
