/*
 * Keeps the list of input devices, the chosen device and its recording format, in the single
 * object that instance() returns. The constructor starts an AudioDeviceScan on its own thread,
 * waits up to kFirstListingWaitMs for the first listing, then picks the default device and its
 * format. Later listings arrive through scanned() in applyAvailableDevices(), which replaces the
 * list and applies the device again. applyDevice() is the one place that changes m_device and
 * emits availableChanged, deviceChanged, formatChanged (through updateFormat) and
 * deviceIndexChanged.
 */
#include "recording/AudioSettings.h"

#include "common/LogCategories.h"
#include "recording/AudioDeviceScan.h"

AudioSettings* AudioSettings::s_instance = nullptr;

AudioSettings::AudioSettings(QObject* parent)
    : QObject(parent),
      m_scanThread(QStringLiteral("AudioDeviceScan")),
      m_scan(m_scanThread.adopt(new AudioDeviceScan))
{
    // These types travel in signals from the scan thread, which requires queued connections and
    // registered types.
    qRegisterMetaType<QAudioDeviceInfo>("QAudioDeviceInfo");
    qRegisterMetaType<QList<QAudioDeviceInfo>>("QList<QAudioDeviceInfo>");
    qRegisterMetaType<QAudioFormat>("QAudioFormat");
    connect(m_scan, &AudioDeviceScan::scanned, this, &AudioSettings::applyAvailableDevices);
    // Queued, so start() runs through the event loop of the scan object's thread rather than here.
    QMetaObject::invokeMethod(m_scan, &AudioDeviceScan::start, Qt::QueuedConnection);
    m_scanThread.start();
    // Without a listing in time, the list stays empty, defaultDevice() yields a null device, and
    // scanned() fills the list later.
    if (const auto first = m_scan->waitForFirstListing(kFirstListingWaitMs))
        m_availableDevices = *first;
    else
        qCWarning(logAudio) << "AudioSettings: listing the audio inputs takes long; they show when it ends";
    m_device = defaultDevice();
    m_format = recordingFormat(m_device);
    // Set last, so instance() returns null while the constructor runs.
    s_instance = this;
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
    // With the fallback, the format may differ from 22050 Hz mono 16-bit.
    if (!device.isFormatSupported(format))
        format = device.nearestFormat(format);
    return format;
}

QAudioDeviceInfo AudioSettings::defaultDevice()
{
    const QAudioDeviceInfo platformDefault = QAudioDeviceInfo::defaultInputDevice();
    // The platform default is taken only if it is listed; otherwise the first listed device is
    // used, and an empty list gives a null device.
    if (!platformDefault.isNull() && m_availableDevices.contains(platformDefault))
        return platformDefault;
    return m_availableDevices.isEmpty() ? QAudioDeviceInfo() : m_availableDevices.first();
}

void AudioSettings::setDevice(const QAudioDeviceInfo& device) { applyDevice(device, deviceIndex()); }

void AudioSettings::applyDevice(const QAudioDeviceInfo& device, int oldIndex)
{
    const bool wasNull = m_device.isNull();
    // Compared before m_device is overwritten.
    const bool differs = !(device == m_device);
    const int newIndex = m_availableDevices.indexOf(device);
    m_device = device;
    // Emitted only when the device changes between null and non-null.
    if (wasNull != device.isNull())
        Q_EMIT availableChanged(!device.isNull());
    // The format follows the device; it is updated after deviceChanged has
    // reached every listener, so they all see the device before the format.
    if (differs) {
        Q_EMIT deviceChanged(m_device);
        updateFormat();
    }
    // Take a list [A, B] with B chosen at index 1. Unplugging A gives [B], and applyDevice(B, 1)
    // finds index 0 and emits deviceIndexChanged(0) without deviceChanged.
    if (oldIndex != newIndex)
        Q_EMIT deviceIndexChanged(newIndex);
}

void AudioSettings::checkAvailableDevices() { applyAvailableDevices(m_scan->recordableDevices()); }

void AudioSettings::applyAvailableDevices(const QList<QAudioDeviceInfo>& devices)
{
    // An identical listing emits nothing.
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
    // An index out of range gives the translated notice instead of a name.
    if (index < 0 || index >= m_availableDevices.size())
        return tr("No microphone found!");
    return m_availableDevices.at(index).deviceName();
}

QAudioDeviceInfo AudioSettings::deviceAt(int index) const
{
    // An index out of range gives a null device.
    return index >= 0 && index < m_availableDevices.size() ? m_availableDevices.at(index) : QAudioDeviceInfo();
}
