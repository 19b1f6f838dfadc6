#include "AudioSettings.h"

#include <QSet>

AudioSettings* AudioSettings::s_instance = nullptr;

namespace {
const QString kAlsaRealm = QStringLiteral("alsa");
}

AudioSettings::AudioSettings(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<QAudioDeviceInfo>("QAudioDeviceInfo");
    qRegisterMetaType<QList<QAudioDeviceInfo>>("QList<QAudioDeviceInfo>");
    qRegisterMetaType<QAudioFormat>("QAudioFormat");
    m_availableDevices = recordableDevices();
    m_device = defaultDevice();
    m_format = recordingFormat(m_device);
    connect(&m_pollTimer, &QTimer::timeout, this, &AudioSettings::checkAvailableDevices);
    s_instance = this;
    m_pollTimer.setInterval(pollIntervalMs);
    m_pollTimer.start();
}

AudioSettings::~AudioSettings()
{
    if (s_instance == this)
        s_instance = nullptr;
}

AudioSettings* AudioSettings::instance() { return s_instance; }

QAudioFormat AudioSettings::recordingFormat(const QAudioDeviceInfo& device)
{
    QAudioFormat format = device.preferredFormat();
    format.setSampleRate(22050);
    format.setChannelCount(1);
    format.setSampleSize(16);
    format.setSampleType(QAudioFormat::SignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    if (!device.isFormatSupported(format))
        format = device.nearestFormat(format);
    return format;
}

bool AudioSettings::canRecord(const QAudioDeviceInfo& device)
{
    if (device.realm() != kAlsaRealm)
        return !device.supportedSampleRates().isEmpty();
    auto known = m_alsaCanRecord.constFind(device.deviceName());
    if (known != m_alsaCanRecord.constEnd())
        return *known;
    const bool can = !device.supportedSampleRates().isEmpty();
    m_alsaCanRecord.insert(device.deviceName(), can);
    return can;
}

QList<QAudioDeviceInfo> AudioSettings::recordableDevices()
{
    const QList<QAudioDeviceInfo> all = QAudioDeviceInfo::availableDevices(QAudio::AudioInput);
    QSet<QString> alsaNames;
    QList<QAudioDeviceInfo> usable;
    for (const QAudioDeviceInfo& device : all) {
        if (device.realm() == kAlsaRealm)
            alsaNames.insert(device.deviceName());
        if (canRecord(device))
            usable.append(device);
    }
    // Forget the answers for names that left the list: a card plugged in again
    // is probed afresh.
    for (auto it = m_alsaCanRecord.begin(); it != m_alsaCanRecord.end();)
        it = alsaNames.contains(it.key()) ? std::next(it) : m_alsaCanRecord.erase(it);
    return usable;
}

QAudioDeviceInfo AudioSettings::defaultDevice()
{
    const QAudioDeviceInfo platformDefault = QAudioDeviceInfo::defaultInputDevice();
    if (!platformDefault.isNull() && m_availableDevices.contains(platformDefault))
        return platformDefault;
    return m_availableDevices.isEmpty() ? QAudioDeviceInfo() : m_availableDevices.first();
}

void AudioSettings::setDevice(const QAudioDeviceInfo& device) { applyDevice(device, deviceIndex()); }

void AudioSettings::applyDevice(const QAudioDeviceInfo& device, int oldIndex)
{
    const bool wasNull = m_device.isNull();
    const bool differs = !(device == m_device);
    const int newIndex = m_availableDevices.indexOf(device);
    m_device = device;
    if (wasNull != device.isNull())
        Q_EMIT availableChanged(!device.isNull());
    // The format follows the device; it is updated after deviceChanged has
    // reached every listener, so they all see the device before the format.
    if (differs) {
        Q_EMIT deviceChanged(m_device);
        updateFormat();
    }
    if (oldIndex != newIndex)
        Q_EMIT deviceIndexChanged(newIndex);
}

void AudioSettings::checkAvailableDevices()
{
    const QList<QAudioDeviceInfo> devices = recordableDevices();
    if (devices == m_availableDevices)
        return;
    const int indexBefore = m_availableDevices.indexOf(m_device);
    m_availableDevices = devices;
    Q_EMIT availableDevicesChanged(m_availableDevices);
    Q_EMIT deviceCountChanged(m_availableDevices.size());
    // The index is compared with the one in the old list: the same device
    // can move when another one comes or goes, and the settings screen marks
    // the entry at deviceIndex.
    if (!m_device.isNull() && m_availableDevices.contains(m_device))
        applyDevice(m_device, indexBefore);
    else
        applyDevice(defaultDevice(), indexBefore);
}

void AudioSettings::updateFormat()
{
    m_format = recordingFormat(m_device);
    Q_EMIT formatChanged(m_format);
}

QString AudioSettings::deviceName(int index) const
{
    if (index < 0 || index >= m_availableDevices.size())
        return tr("No microphone found!");
    return m_availableDevices.at(index).deviceName();
}

QAudioDeviceInfo AudioSettings::deviceAt(int index) const
{
    return index >= 0 && index < m_availableDevices.size() ? m_availableDevices.at(index) : QAudioDeviceInfo();
}
