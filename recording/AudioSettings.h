#pragma once

#include "common/WorkerThread.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QList>
#include <QObject>

class AudioDeviceScan;

// The microphone choice: the input devices (listed by an AudioDeviceScan on
// a thread of its own, again whenever the sound server or the kernel says
// that an input came or went, so a plugged or unplugged microphone shows
// within a moment, nothing is polled while idle, and the listing never stalls
// the window; the start waits a little for the first listing), the chosen
// device (not stored: every start begins with the default input) and the
// recording format for it (22050 Hz, mono, 16-bit signed little-endian, or
// the device's nearest format). When the platform's default input is not a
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
    // How long the start waits for the first listing; a slower one (a
    // device hanging when opened) fills the list when it ends.
    static constexpr int kFirstListingWaitMs = 2000;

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
    // Lists the devices now, on the calling thread.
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
    void applyAvailableDevices(const QList<QAudioDeviceInfo>& devices);
    QAudioDeviceInfo defaultDevice();

    static AudioSettings* s_instance;
    WorkerThread m_scanThread;
    AudioDeviceScan* m_scan; // lives in m_scanThread
    QList<QAudioDeviceInfo> m_availableDevices;
    QAudioDeviceInfo m_device;
    QAudioFormat m_format;
};
