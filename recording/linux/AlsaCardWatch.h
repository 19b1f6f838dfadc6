#pragma once

#include <QFileSystemWatcher>
#include <QObject>

// Tells when ALSA's cards may have changed: the kernel's device nodes in
// /dev/snd come and go with the cards (a USB microphone plugged in or
// pulled out), and inotify reports it without anything being asked. Where
// /dev/snd does not exist yet (no card at all), /dev is watched for it to
// appear.
//
// Threads: lives in one thread and emits changed() there.
class AlsaCardWatch : public QObject
{
    Q_OBJECT
public:
    explicit AlsaCardWatch(QObject* parent = nullptr);

    void start();

Q_SIGNALS:
    void changed();

private:
    void watch();

    QFileSystemWatcher m_watcher;
};
