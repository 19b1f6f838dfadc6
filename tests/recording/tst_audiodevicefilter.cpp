// Which inputs AudioSettings lists when Qt also sees ALSA's PCM names: this
// test runs with the system's ALSA configuration (the harness hides it from
// the other tests), where most names are plugins that cannot capture.

#include "recording/AudioSettings.h"
#include "tests/support/RealParts.h"

#include <QSignalSpy>
#include <QtTest>

class TestAudioDeviceFilter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void listsOnlyInputsThatCanRecord();
};

void TestAudioDeviceFilter::listsOnlyInputsThatCanRecord()
{
    const QList<QAudioDeviceInfo> all = QAudioDeviceInfo::availableDevices(QAudio::AudioInput);
    QList<QAudioDeviceInfo> unusable;
    QList<QAudioDeviceInfo> usable;
    for (const QAudioDeviceInfo& device : all)
        (device.supportedSampleRates().isEmpty() ? unusable : usable) << device;
    VC_REQUIRE_PART(!unusable.isEmpty(), "ALSA's configuration with inputs that cannot record (libasound2-data)");

    AudioSettings settings;
    QCOMPARE(settings.availableDevices(), usable);
    for (const QAudioDeviceInfo& device : settings.availableDevices()) {
        // What is listed can be opened in the recording format or a near one.
        QVERIFY2(device.isFormatSupported(AudioSettings::recordingFormat(device)), qPrintable(device.deviceName()));
    }
    QVERIFY(settings.isAvailable());
    QVERIFY(settings.availableDevices().contains(settings.device()));

    // Polling again finds the same list and says nothing.
    QSignalSpy changed(&settings, &AudioSettings::availableDevicesChanged);
    settings.checkAvailableDevices();
    QCOMPARE(changed.count(), 0);
}

int main(int argc, char* argv[])
{
    // ALSA reads its configuration once per process, before the first device.
    qunsetenv("ALSA_CONFIG_PATH");
    QCoreApplication app(argc, argv);
    TestAudioDeviceFilter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_audiodevicefilter.moc"
