/*
 * Keeps a single watch on /dev/snd when it exists, and on /dev otherwise. start() sets the first
 * watch. Each relevant change re-runs watch() and emits changed().
 */
#include "recording/linux/AlsaCardWatch.h"

#include <QFileInfo>

namespace {
const QString kDevices = QStringLiteral("/dev");
const QString kSoundDevices = QStringLiteral("/dev/snd");
} // namespace

AlsaCardWatch::AlsaCardWatch(QObject* parent) : QObject(parent), m_watcher(this)
{
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString& path) {
        // /dev changes for every kind of device: only /dev/snd coming or
        // going is news here.
        const bool soundWatched = m_watcher.directories().contains(kSoundDevices);
        // With /dev watched and /dev/snd still absent, a new unrelated node in /dev leaves both
        // sides false, so nothing is emitted.
        if (path == kDevices && soundWatched == QFileInfo::exists(kSoundDevices))
            return;
        watch();
        Q_EMIT changed();
    });
}

void AlsaCardWatch::start() { watch(); }

void AlsaCardWatch::watch()
{
    const QString wanted = QFileInfo::exists(kSoundDevices) ? kSoundDevices : kDevices;
    const QStringList watched = m_watcher.directories();
    // Already watching exactly the wanted directory: re-adding it is skipped.
    if (watched == QStringList{wanted})
        return;
    if (!watched.isEmpty())
        m_watcher.removePaths(watched);
    m_watcher.addPath(wanted);
}
