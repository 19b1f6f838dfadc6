#include "recording/AudioDeviceScan.h"

#include "recording/linux/AlsaCardWatch.h"
#include "recording/linux/PulseDeviceWatch.h"

#include <QSet>
#include <QTimer>

namespace {
const QString kAlsaRealm = QStringLiteral("alsa");
}

AudioDeviceScan::AudioDeviceScan() = default;

// The watches are children: they go with this object, in its thread.
AudioDeviceScan::~AudioDeviceScan() = default;

void AudioDeviceScan::start()
{
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &AudioDeviceScan::listAgain);
        // Watching begins before the first listing, so that nothing that
        // changes during it is missed.
        m_pulse = new PulseDeviceWatch(this);
        connect(m_pulse, &PulseDeviceWatch::changed, this, &AudioDeviceScan::onNews);
        connect(m_pulse, &PulseDeviceWatch::watching, this, &AudioDeviceScan::onWatching);
        m_pulse->start();
        m_alsa = new AlsaCardWatch(this);
        connect(m_alsa, &AlsaCardWatch::changed, this, &AudioDeviceScan::onNews);
        m_alsa->start();
    }
    const QList<QAudioDeviceInfo> devices = recordableDevices();
    m_last = devices;
    {
        QMutexLocker lock(&m_firstMutex);
        if (!m_first) {
            m_first = devices;
            m_firstListed.wakeAll();
        }
    }
    Q_EMIT scanned(devices);
}

void AudioDeviceScan::onNews()
{
    m_recheck = false;
    m_timer->start(kSettleMs);
}

void AudioDeviceScan::onWatching()
{
    // The subscription begins after the first listing: a source that came
    // in between was not announced. Said only when there is one.
    const QList<QAudioDeviceInfo> devices = recordableDevices();
    if (devices == m_last)
        return;
    m_last = devices;
    Q_EMIT scanned(devices);
}

void AudioDeviceScan::listAgain()
{
    const QList<QAudioDeviceInfo> devices = recordableDevices();
    if (devices == m_last && !m_recheck) {
        m_recheck = true;
        m_timer->start(kRecheckMs);
    } else {
        m_recheck = false;
    }
    m_last = devices;
    Q_EMIT scanned(devices);
}

std::optional<QList<QAudioDeviceInfo>> AudioDeviceScan::waitForFirstListing(int timeoutMs)
{
    QMutexLocker lock(&m_firstMutex);
    if (!m_first)
        m_firstListed.wait(&m_firstMutex, timeoutMs);
    return m_first;
}

bool AudioDeviceScan::canRecord(const QAudioDeviceInfo& device)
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

QList<QAudioDeviceInfo> AudioDeviceScan::recordableDevices()
{
    QMutexLocker lock(&m_mutex);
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
