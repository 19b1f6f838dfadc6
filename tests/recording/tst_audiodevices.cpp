// Microphones coming and going, on a PulseAudio server of its own: the
// harness's empty server (VC_PULSE_SERVER_EMPTY), where this test plugs in
// and unplugs sources with pactl without disturbing other tests. Only there
// can the last source disappear: PulseAudio moves the streams of a removed
// source to another one when there is one.

#include "common/Log.h"
#include "common/WorkerThread.h"
#include "presentation/Presentation.h"
#include "recording/AudioDeviceScan.h"
#include "recording/AudioRecorder.h"
#include "recording/AudioSettings.h"
#include "recording/AudioWriter.h"
#include "tests/support/PulseControl.h"
#include "tests/support/RealParts.h"
#include "tests/support/WavSamples.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The names of AudioSettings' signals in the order they came.
class SignalOrder : public QObject
{
public:
    explicit SignalOrder(AudioSettings* settings)
    {
        connect(settings, &AudioSettings::availableChanged, this, [this](bool v) { add(QStringLiteral("available %1").arg(v)); });
        connect(settings, &AudioSettings::availableDevicesChanged, this, [this] { add(QStringLiteral("availableDevices")); });
        connect(settings, &AudioSettings::deviceChanged, this, [this](const QAudioDeviceInfo& d) { add(QStringLiteral("device ") + d.deviceName()); });
        connect(settings, &AudioSettings::formatChanged, this, [this] { add(QStringLiteral("format")); });
        connect(settings, &AudioSettings::deviceCountChanged, this, [this](int n) { add(QStringLiteral("deviceCount %1").arg(n)); });
        connect(settings, &AudioSettings::deviceIndexChanged, this, [this](int i) { add(QStringLiteral("deviceIndex %1").arg(i)); });
    }
    QStringList names;

private:
    void add(const QString& name) { names << name; }
};

QStringList namesOf(const QList<QAudioDeviceInfo>& devices)
{
    QStringList names;
    for (const QAudioDeviceInfo& device : devices)
        names << device.deviceName();
    return names;
}

QStringList deviceNames(const AudioSettings& settings) { return namesOf(settings.availableDevices()); }

// A quiet stretch: long enough for two listings of a poll of twice a
// second, and for the news of a change to have settled.
constexpr int kQuietMs = 1500;

} // namespace

class TestAudioDevices : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void noInput();
    void plugAndUnplug();
    void listsOnNewsOnly();
    void lastSourceGoneDuringRecording();
    void cleanupTestCase();

private:
    Log m_log;
    QList<int> m_modules;
};

void TestAudioDevices::initTestCase()
{
    VC_REQUIRE_PART(!qEnvironmentVariableIsEmpty("VC_PULSE_SERVER_EMPTY"), "the empty PulseAudio server (VC_PULSE_SERVER_EMPTY)");
    // A run that was cut short may have left its sources behind.
    PulseControl::unloadModulesNamed(QStringLiteral("vc_"));
}

void TestAudioDevices::noInput()
{
    AudioSettings settings;
    QVERIFY(!settings.isAvailable());
    QVERIFY(settings.device().isNull());
    QCOMPARE(settings.deviceCount(), 0);
    QCOMPARE(settings.deviceIndex(), -1);
    QCOMPARE(settings.deviceName(0), QStringLiteral("No microphone found!"));
    QCOMPARE(settings.deviceName(-1), QStringLiteral("No microphone found!"));
    QVERIFY(settings.deviceAt(0).isNull());
    QCOMPARE(AudioSettings::instance(), &settings);

    // Starting without a device leaves the recorder idle and says so.
    AudioRecorder recorder;
    QSignalSpy active(&recorder, &AudioRecorder::activeChanged);
    QVERIFY(!recorder.start(nullptr));
    QVERIFY(recorder.isIdle());
    QCOMPARE(active.count(), 0);
    QCOMPARE(recorder.audioLevel(), -80.0);
    QCOMPARE(m_log.entries().last().name, QStringLiteral("audio_recorder_device_null"));
    QCOMPARE(m_log.entries().last().type, int(Log::Warning));
}

void TestAudioDevices::plugAndUnplug()
{
    AudioSettings settings;
    SignalOrder order(&settings);
    QVERIFY(!settings.isAvailable());

    // The first input appears: it becomes the device.
    const int one = PulseControl::loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=vc_one")});
    QVERIFY(one >= 0);
    m_modules << one;
    QTRY_VERIFY_WITH_TIMEOUT(settings.isAvailable(), 10000);
    QCOMPARE(order.names, QStringList({QStringLiteral("availableDevices"), QStringLiteral("deviceCount 1"),
                                       QStringLiteral("available 1"), QStringLiteral("device vc_one.monitor"),
                                       QStringLiteral("format"), QStringLiteral("deviceIndex 0")}));
    QCOMPARE(settings.format().sampleRate(), 22050);
    QCOMPARE(settings.format().channelCount(), 1);
    QCOMPARE(settings.format().sampleSize(), 16);
    QCOMPARE(settings.format().sampleType(), QAudioFormat::SignedInt);
    QCOMPARE(settings.format().byteOrder(), QAudioFormat::LittleEndian);

    // A second one: the choice stays.
    order.names.clear();
    const int two = PulseControl::loadModule({QStringLiteral("module-remap-source"), QStringLiteral("source_name=vc_two"),
                                              QStringLiteral("master=vc_one.monitor")});
    QVERIFY(two >= 0);
    m_modules << two;
    QTRY_COMPARE_WITH_TIMEOUT(settings.deviceCount(), 2, 10000);
    QCOMPARE(settings.device().deviceName(), QStringLiteral("vc_one.monitor"));
    QVERIFY(!order.names.contains(QStringLiteral("device vc_two")));
    QVERIFY(order.names.startsWith(QStringLiteral("availableDevices")));

    // Choosing it by index, as the settings screen does.
    const int twoIndex = deviceNames(settings).indexOf(QStringLiteral("vc_two"));
    QVERIFY(twoIndex >= 0);
    QCOMPARE(settings.deviceName(twoIndex), QStringLiteral("vc_two"));
    order.names.clear();
    settings.setDevice(settings.deviceAt(twoIndex));
    QCOMPARE(order.names, QStringList({QStringLiteral("device vc_two"), QStringLiteral("format"),
                                       QStringLiteral("deviceIndex %1").arg(twoIndex)}));
    order.names.clear();
    settings.setDevice(settings.deviceAt(twoIndex));
    QVERIFY(order.names.isEmpty());

    // Unplugging the chosen one falls back to the default input.
    QVERIFY(PulseControl::unloadModule(two));
    m_modules.removeAll(two);
    QTRY_COMPARE_WITH_TIMEOUT(settings.deviceCount(), 1, 10000);
    QCOMPARE(settings.device().deviceName(), QStringLiteral("vc_one.monitor"));
    QStringList expected{QStringLiteral("availableDevices"), QStringLiteral("deviceCount 1"),
                         QStringLiteral("device vc_one.monitor"), QStringLiteral("format")};
    // The index is announced when the marked entry moved.
    if (twoIndex != 0)
        expected << QStringLiteral("deviceIndex 0");
    QCOMPARE(order.names, expected);

    // The last input gone: no device.
    order.names.clear();
    QVERIFY(PulseControl::unloadModule(one));
    m_modules.removeAll(one);
    QTRY_VERIFY_WITH_TIMEOUT(!settings.isAvailable(), 10000);
    QCOMPARE(order.names, QStringList({QStringLiteral("availableDevices"), QStringLiteral("deviceCount 0"),
                                       QStringLiteral("available 0"), QStringLiteral("device "),
                                       QStringLiteral("format"), QStringLiteral("deviceIndex -1")}));
}

void TestAudioDevices::listsOnNewsOnly()
{
    // The listings, as they reach the main thread. The receiver goes first,
    // with the queued listings still on their way to it.
    QList<QStringList> listings;
    WorkerThread thread(QStringLiteral("AudioDeviceScan"));
    AudioDeviceScan* scan = thread.adopt(new AudioDeviceScan);
    QObject receiver;
    connect(scan, &AudioDeviceScan::scanned, &receiver,
            [&listings](const QList<QAudioDeviceInfo>& devices) { listings << namesOf(devices); });
    QMetaObject::invokeMethod(scan, &AudioDeviceScan::start, Qt::QueuedConnection);
    thread.start();
    QVERIFY(scan->waitForFirstListing(10000));
    QTRY_COMPARE(listings.size(), 1);
    const QStringList before = listings.first();
    QVERIFY(!before.contains(QStringLiteral("vc_news.monitor")));

    // Nothing changes: nothing is listed.
    QTest::qWait(kQuietMs);
    QCOMPARE(listings.size(), 1);

    // A microphone comes: the server's news brings it.
    const int module = PulseControl::loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=vc_news")});
    QVERIFY(module >= 0);
    m_modules << module;
    QTRY_VERIFY_WITH_TIMEOUT(!listings.isEmpty() && listings.last().contains(QStringLiteral("vc_news.monitor")), 10000);
    const int plugged = listings.size();
    QTest::qWait(kQuietMs);
    QCOMPARE(listings.size(), plugged);

    // It goes: listed without it, and quiet again.
    QVERIFY(PulseControl::unloadModule(module));
    m_modules.removeAll(module);
    QTRY_VERIFY_WITH_TIMEOUT(!listings.last().contains(QStringLiteral("vc_news.monitor")), 10000);
    QCOMPARE(listings.last(), before);
    const int unplugged = listings.size();
    QTest::qWait(kQuietMs);
    QCOMPARE(listings.size(), unplugged);
}

void TestAudioDevices::lastSourceGoneDuringRecording()
{
    // Generous: this only bounds how long a failure takes to show.
    constexpr int waitMs = 30000;
    AudioSettings settings;
    const int first = PulseControl::loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=vc_first")});
    QVERIFY(first >= 0);
    m_modules << first;
    QTRY_VERIFY_WITH_TIMEOUT(settings.isAvailable(), waitMs);

    QTemporaryDir folder(QDir::home().filePath(QStringLiteral(".vc-devices-XXXXXX")));
    QCoreApplication::instance()->setProperty("directory", folder.path());
    Presentation presentation;
    QVERIFY(presentation.init(false));
    AudioRecorder recorder;
    QSignalSpy level(&recorder, &AudioRecorder::audioLevelChanged);
    QVERIFY(recorder.start(&presentation));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.writer()->bytesReceived() >= 22050, waitMs);

    // The only source goes: Qt's input stays active and delivers nothing.
    // The meter shows the missing microphone; the recording goes on.
    QVERIFY(PulseControl::unloadModule(first));
    m_modules.removeAll(first);
    QTRY_VERIFY_WITH_TIMEOUT(!level.isEmpty() && level.last().at(0).toDouble() == AudioWriter::noSignalLevel, waitMs);
    QCOMPARE(recorder.audioLevel(), AudioWriter::noSignalLevel);
    QVERIFY(recorder.isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!settings.isAvailable(), waitMs);
    bool stallLogged = false;
    for (const Log::Entry& entry : m_log.entries())
        stallLogged = stallLogged || entry.name == QLatin1String("audio_input_stalled");
    QVERIFY(stallLogged);

    // A microphone comes back: the recording continues from it.
    const qint64 before = recorder.writer()->bytesReceived();
    const int second = PulseControl::loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=vc_second")});
    QVERIFY(second >= 0);
    m_modules << second;
    QTRY_VERIFY_WITH_TIMEOUT(recorder.writer()->bytesReceived() >= before + 22050, waitMs);
    QVERIFY(recorder.isActive());

    QSignalSpy stopped(&recorder, &AudioRecorder::stopped);
    const qint64 received = recorder.writer()->bytesReceived();
    recorder.stop();
    QVERIFY(stopped.count() == 1 || stopped.wait(waitMs));
    WavSamples wav;
    QVERIFY(wav.load(presentation.audioPath().toLocalFile()));
    QCOMPARE(qint64(wav.header.length()), wav.fileSize - 44);
    // The time without a microphone is in the file as silence (at least the
    // second the watchdog waits), so the audio stays in step with the slides.
    QVERIFY2(wav.fileSize - 44 >= received + 44100 / 2, qPrintable(QString::number(wav.fileSize - 44 - received)));
}

void TestAudioDevices::cleanupTestCase()
{
    for (int module : qAsConst(m_modules))
        PulseControl::unloadModule(module);
}

int main(int argc, char* argv[])
{
    // Qt's PulseAudio backend connects once per process, so the server is
    // chosen before anything asks for devices.
    if (!qEnvironmentVariableIsEmpty("VC_PULSE_SERVER_EMPTY"))
        qputenv("PULSE_SERVER", qgetenv("VC_PULSE_SERVER_EMPTY"));
    // A GUI application: the presentation reads its folder through qApp.
    QGuiApplication app(argc, argv);
    TestAudioDevices test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_audiodevices.moc"
