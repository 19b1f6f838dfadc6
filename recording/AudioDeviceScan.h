#pragma once

#include <QAudioDeviceInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <optional>

class AlsaCardWatch;
class PulseDeviceWatch;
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
// When to list: the program sits in the tray all day, so the inputs are not
// polled (asking ALSA for its names costs milliseconds of parsing every
// time). The list is made again when PulseAudio announces a source or a
// default that changed, or when ALSA's device nodes change. A burst of
// such news (a card brings several PCMs, a server its sources) makes one
// listing, kSettleMs after the last of it. Qt's own PulseAudio connection
// learns of a new source through its own subscription and may do so after
// this one, and connects again only 3 s after losing its server: a listing
// that finds nothing new is made once more kRecheckMs later. The PulseAudio
// subscription takes effect after the first listing, so the inputs are
// listed once more then, and announced if a source came in between.
//
// A device can also hang when opened (a PCM reading from a pipe nobody
// writes, a wireless microphone gone quiet): then only this thread waits,
// and the news that comes meanwhile makes one listing after it.
//
// Threads: recordableDevices() and waitForFirstListing() may be called from
// any thread; start(), the watches and the timer run in the thread the
// object was moved to, which emits scanned() after every listing.
class AudioDeviceScan : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSettleMs = 200;
    static constexpr int kRecheckMs = 3500;

    AudioDeviceScan();
    ~AudioDeviceScan() override;

    QList<QAudioDeviceInfo> recordableDevices();

    // The first listing of start(), once it is there; nothing when it takes
    // longer than timeoutMs.
    std::optional<QList<QAudioDeviceInfo>> waitForFirstListing(int timeoutMs);

public Q_SLOTS:
    // Lists now, then whenever the inputs may have changed.
    void start();

Q_SIGNALS:
    void scanned(const QList<QAudioDeviceInfo>& devices);

private:
    bool canRecord(const QAudioDeviceInfo& device);
    void onNews();
    void onWatching();
    void listAgain();

    QTimer* m_timer = nullptr; // the settle and recheck delay
    PulseDeviceWatch* m_pulse = nullptr;
    AlsaCardWatch* m_alsa = nullptr;
    bool m_recheck = false; // the next listing is the recheck of one that found nothing new
    QList<QAudioDeviceInfo> m_last; // what scanned() said last
    QMutex m_mutex; // one listing at a time; guards m_alsaCanRecord
    QHash<QString, bool> m_alsaCanRecord;
    QMutex m_firstMutex;
    QWaitCondition m_firstListed;
    std::optional<QList<QAudioDeviceInfo>> m_first; // guarded by m_firstMutex
};
