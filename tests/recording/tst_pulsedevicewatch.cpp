// The PulseAudio news of the device scan against a server of this test's
// own, which it starts, stops and starts again, as a sound server that is
// not there yet, goes away and comes back: the harness's servers, which
// other tests use, stay untouched.

#include "recording/linux/PulseDeviceWatch.h"
#include "tests/support/PulseControl.h"
#include "tests/support/RealParts.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The watch looks for a missing server again after at most 8 s; the rest
// bounds how long a failure takes to show on a busy machine.
constexpr int kWaitMs = 30000;
} // namespace

class TestPulseDeviceWatch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void aServerThereAtTheStartIsNoNews();
    void aServerThatComesGoesAndComesBack();
    void cleanup() { stopServer(); }

private:
    bool startServer();
    void stopServer();

    QTemporaryDir m_dir;
    QProcess m_server;
};

void TestPulseDeviceWatch::initTestCase()
{
    VC_REQUIRE_PART(!QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty(), "pulseaudio");
    QVERIFY(m_dir.isValid());
    // The watch and pactl both find the server through PULSE_SERVER.
    qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("native"))));
}

bool TestPulseDeviceWatch::startServer()
{
    QFile script(m_dir.filePath(QStringLiteral("server.pa")));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n")
                     .arg(m_dir.filePath(QStringLiteral("native")))
                     .toUtf8());
    script.close();
    // Its cookie and state stay in the test's folder; --system=no with root
    // works and needs no session bus.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"})
        env.insert(QString::fromLatin1(name), m_dir.path());
    m_server.setProcessEnvironment(env);
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("--daemonize=no"), QStringLiteral("--system=no"), QStringLiteral("-n"),
                    QStringLiteral("-F"), script.fileName(), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error")});
    if (!m_server.waitForStarted(10000))
        return false;
    // Up once it answers.
    return QTest::qWaitFor([] {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
        return pactl.waitForFinished(5000) && pactl.exitCode() == 0;
    }, kWaitMs);
}

void TestPulseDeviceWatch::stopServer()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate();
    if (!m_server.waitForFinished(10000)) {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
}

void TestPulseDeviceWatch::aServerThereAtTheStartIsNoNews()
{
    QVERIFY(startServer());
    PulseDeviceWatch watch;
    QSignalSpy changed(&watch, &PulseDeviceWatch::changed);
    QSignalSpy watching(&watch, &PulseDeviceWatch::watching);
    watch.start();
    QTRY_VERIFY_WITH_TIMEOUT(watch.isConnected(), kWaitMs);
    // Whoever started the watch lists after it: being connected is no news,
    // but the owner hears when the subscription is in force, so that it can
    // look for what came before.
    QCoreApplication::processEvents();
    QCOMPARE(changed.count(), 0);
    QCOMPARE(watching.count(), 1);

    // A source that comes from then on is news.
    QVERIFY(PulseControl::loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=vc_watch")}) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, kWaitMs);
}

void TestPulseDeviceWatch::aServerThatComesGoesAndComesBack()
{
    PulseDeviceWatch watch;
    QSignalSpy changed(&watch, &PulseDeviceWatch::changed);
    watch.start();
    QVERIFY(!watch.isConnected());

    // The server appears: the watch finds it by itself and says so.
    QVERIFY(startServer());
    QTRY_VERIFY_WITH_TIMEOUT(watch.isConnected(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, kWaitMs);

    // It goes: its sources went with it.
    changed.clear();
    stopServer();
    QTRY_VERIFY_WITH_TIMEOUT(!watch.isConnected(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, kWaitMs);

    // It comes back.
    changed.clear();
    QVERIFY(startServer());
    QTRY_VERIFY_WITH_TIMEOUT(watch.isConnected(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, kWaitMs);
}

QTEST_GUILESS_MAIN(TestPulseDeviceWatch)

#include "tst_pulsedevicewatch.moc"
