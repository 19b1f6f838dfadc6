#pragma once

#include <QAudioDeviceInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <optional>

class QTimer;

// Lists the inputs that can record, on a thread of its own: with ALSA's PCM
// names beside PulseAudio's sources, one listing costs tens of milliseconds
// (Qt opens each new PCM for capture), which must never stall the window.
//
// Which devices are listed: Qt lists PulseAudio's sources and, beside them,
// every ALSA PCM name, most of which are plugins that cannot capture here
// (rate converters, "jack", "oss", "upmix"...). An input is listed when it
// can record, which Qt's device info tells by its supported sample rates:
// its ALSA backend fills them by opening the PCM for capture and leaves them
// empty when that fails; PulseAudio sources always have them. Opening an ALSA
// PCM costs milliseconds, so the answer is kept per ALSA name while the name
// stays in the platform's list.
//
// A device can also hang when opened (a PCM reading from a pipe nobody
// writes, a wireless microphone gone quiet): then only this thread waits.
//
// Threads: recordableDevices() and waitForFirstListing() may be called from
// any thread; start() and the timer run in the thread the object was moved
// to, which emits scanned() after every listing.
class AudioDeviceScan : public QObject
{
    Q_OBJECT
public:
    explicit AudioDeviceScan(int intervalMs);

    QList<QAudioDeviceInfo> recordableDevices();

    // The first listing of start(), once it is there; nothing when it takes
    // longer than timeoutMs.
    std::optional<QList<QAudioDeviceInfo>> waitForFirstListing(int timeoutMs);

public Q_SLOTS:
    // Lists now, then every intervalMs.
    void start();

Q_SIGNALS:
    void scanned(const QList<QAudioDeviceInfo>& devices);

private:
    bool canRecord(const QAudioDeviceInfo& device);

    const int m_intervalMs;
    QTimer* m_timer = nullptr;
    QMutex m_mutex; // one listing at a time; guards m_alsaCanRecord
    QHash<QString, bool> m_alsaCanRecord;
    QMutex m_firstMutex;
    QWaitCondition m_firstListed;
    std::optional<QList<QAudioDeviceInfo>> m_first; // guarded by m_firstMutex
};
