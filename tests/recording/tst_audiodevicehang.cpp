// A microphone that hangs when it is opened stalls neither the start, nor
// the window, nor quitting. The hanging device is a real ALSA PCM of this
// test's own configuration: it reads from a named pipe, and opening it waits
// until somebody opens the pipe for writing, which the test does to let it
// go. Beside it, the harness's PulseAudio offers its source, and takes the
// sources this test plugs in while a listing hangs.

#include "recording/AudioSettings.h"
#include "tests/support/PulseControl.h"
#include "tests/support/RealParts.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kWaitMs = 20000;
QString g_pipe; // set in main(), before ALSA reads its configuration

// Opening the pipe for writing lets the device's open, and so the listing
// waiting in it, go on.
int releaseHangingDevice() { return ::open(QFile::encodeName(g_pipe).constData(), O_WRONLY); }

// The threads of this process that have the name, by their ids, as the
// kernel lists them. A thread that has ended may stay listed for a moment.
QSet<QString> threadsNamed(const QString& name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    QSet<QString> ids;
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == name)
            ids.insert(task);
    }
    return ids;
}

QStringList deviceNames(const AudioSettings& settings)
{
    QStringList names;
    for (const QAudioDeviceInfo& device : settings.availableDevices())
        names << device.deviceName();
    return names;
}
} // namespace

class TestAudioDeviceHang : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        VC_REQUIRE_PART(!qEnvironmentVariableIsEmpty("PULSE_SERVER"), "a PulseAudio server (PULSE_SERVER)");
        // A run that was cut short may have left its source behind.
        PulseControl::unloadModulesNamed(QStringLiteral("vc_hang"));
    }

    void hangingDeviceStallsNeitherStartNorWindow()
    {
        AudioSettings settings; // returns although the first listing hangs
        QCOMPARE(settings.deviceCount(), 0);
        bool ran = false;
        QTimer::singleShot(0, this, [&ran] { ran = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ran, kWaitMs);

        const int writer = releaseHangingDevice();
        QVERIFY(writer >= 0);
        // The listing ends and brings the devices that can record.
        QTRY_VERIFY_WITH_TIMEOUT(settings.isAvailable(), kWaitMs);
        QVERIFY(settings.deviceCount() >= 1);
        ::close(writer);
    }

    // Nothing polls the inputs: the server's news of a microphone that came
    // while the listing hung must still make a listing once it ends, and the
    // news of it going must make another.
    void newsDuringAHangingListingIsNotLost()
    {
        const QString name = QStringLiteral("vc_hang_news");
        AudioSettings settings; // its first listing hangs
        QCOMPARE(settings.deviceCount(), 0);
        const int module = PulseControl::loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name});
        QVERIFY(module >= 0);
        const int writer = releaseHangingDevice();
        QVERIFY(writer >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(deviceNames(settings).contains(name + QStringLiteral(".monitor")), kWaitMs);
        ::close(writer);
        QVERIFY(PulseControl::unloadModule(module));
        QTRY_VERIFY_WITH_TIMEOUT(!deviceNames(settings).contains(name + QStringLiteral(".monitor")), kWaitMs);
        QVERIFY(settings.deviceCount() >= 1);
    }

    void quittingDoesNotWaitForAHangingListing()
    {
        const QString scanThread = QStringLiteral("AudioDeviceScan");
        const QSet<QString> before = threadsNamed(scanThread);
        // ALSA's answer for the name is not kept across settings objects,
        // so the new one opens the device again.
        auto* settings = new AudioSettings;
        QTest::ignoreMessage(QtWarningMsg, "WorkerThread: AudioDeviceScan did not end; not waiting for it");
        delete settings; // returns although the listing still hangs
        const QSet<QString> leftBehind = threadsNamed(scanThread) - before;
        QCOMPARE(leftBehind.size(), 1);
        // Once the device lets go, the listing left behind ends with its thread.
        const int writer = releaseHangingDevice();
        QVERIFY(writer >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(!threadsNamed(scanThread).contains(*leftBehind.begin()), kWaitMs);
        ::close(writer);
    }
};

int main(int argc, char* argv[])
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    g_pipe = dir.filePath(QStringLiteral("microphone"));
    if (::mkfifo(QFile::encodeName(g_pipe).constData(), 0600) != 0)
        return 1;
    QFile config(dir.filePath(QStringLiteral("alsa.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return 1;
    config.write(QStringLiteral("pcm.null { type null }\n"
                                "pcm.vc_hanging {\n"
                                "    type file\n"
                                "    slave.pcm \"null\"\n"
                                "    file \"/dev/null\"\n"
                                "    infile \"%1\"\n"
                                "    hint { show on description \"A microphone that hangs when opened\" }\n"
                                "}\n")
                     .arg(g_pipe)
                     .toUtf8());
    config.close();
    // ALSA reads its configuration once per process, before the first device.
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(config.fileName()));
    QCoreApplication app(argc, argv);
    TestAudioDeviceHang test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_audiodevicehang.moc"
