#pragma once

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

// The microphone choice: the input devices (polled twice a second, so a
// plugged or unplugged microphone shows within half a second), the chosen
// device (not stored: every start begins with the default input) and the
// recording format for it (22050 Hz, mono, 16-bit signed little-endian, or
// the device's nearest format).
//
// Which devices are listed: Qt lists PulseAudio's sources and, beside them,
// every ALSA PCM name, most of which are plugins that cannot capture here
// (rate converters, "jack", "oss", "upmix"...). An input is listed when it
// can record, which Qt's device info tells by its supported sample rates:
// its ALSA backend fills them by opening the PCM for capture and leaves them
// empty when that fails; PulseAudio sources always have them. Opening an ALSA
// PCM costs milliseconds, so the answer is kept per ALSA name while the name
// stays in the platform's list. When the platform's default input is not a
// device that can record, the first listed device is taken instead.
//
// Threads: main thread only.
class AudioSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool available READ isAvailable NOTIFY availableChanged)
    Q_PROPERTY(QList<QAudioDeviceInfo> availableDevices READ availableDevices NOTIFY availableDevicesChanged)
    Q_PROPERTY(QAudioDeviceInfo device READ device WRITE setDevice NOTIFY deviceChanged)
    Q_PROPERTY(QAudioFormat format READ format NOTIFY formatChanged)
    Q_PROPERTY(int deviceCount READ deviceCount NOTIFY deviceCountChanged)
    Q_PROPERTY(int deviceIndex READ deviceIndex NOTIFY deviceIndexChanged)
public:
    static constexpr int pollIntervalMs = 500;

    explicit AudioSettings(QObject* parent = nullptr);
    ~AudioSettings() override;

    static AudioSettings* instance();

    bool isAvailable() const { return !m_device.isNull(); }
    QList<QAudioDeviceInfo> availableDevices() const { return m_availableDevices; }
    QAudioDeviceInfo device() const { return m_device; }
    void setDevice(const QAudioDeviceInfo& device);
    QAudioFormat format() const { return m_format; }
    int deviceCount() const { return m_availableDevices.size(); }
    int deviceIndex() const { return m_availableDevices.indexOf(m_device); }

    // The recording format for a device: 22050 Hz, 1 channel, 16-bit signed
    // little-endian on top of its preferred format, or its nearest format.
    static QAudioFormat recordingFormat(const QAudioDeviceInfo& device);

    Q_INVOKABLE QString deviceName(int index) const;
    Q_INVOKABLE QAudioDeviceInfo deviceAt(int index) const;

public Q_SLOTS:
    void checkAvailableDevices();
    void updateFormat();

Q_SIGNALS:
    void availableChanged(bool available);
    void availableDevicesChanged(QList<QAudioDeviceInfo> availableDevices);
    void deviceChanged(const QAudioDeviceInfo& device);
    void formatChanged(QAudioFormat format);
    void deviceCountChanged(int deviceCount);
    void deviceIndexChanged(int deviceIndex);

private:
    // Stores the device with the change signals; oldIndex is the position
    // the settings screen showed before.
    void applyDevice(const QAudioDeviceInfo& device, int oldIndex);
    QList<QAudioDeviceInfo> recordableDevices();
    bool canRecord(const QAudioDeviceInfo& device);
    QAudioDeviceInfo defaultDevice();

    static AudioSettings* s_instance;
    QTimer m_pollTimer;
    QList<QAudioDeviceInfo> m_availableDevices;
    QAudioDeviceInfo m_device;
    QAudioFormat m_format;
    QHash<QString, bool> m_alsaCanRecord;
};
