/*
 * Wraps fdatasync() and fsync() with retries on EINTR and turns errno into a message through
 * fail(). The path-based calls open a descriptor with openForSync(), sync it and close it whatever
 * the result. syncParent() and makeFolder() build on syncFolder(), and syncSettings() adds a
 * folder sync after QSettings has written its file.
 */
#include "common/FileSync.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool fail(QString* error, const QString& what)
{
    // Reads errno as the failed call left it, so callers must call this before anything that could
    // change errno.
    if (error)
        *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
    return false;
}

// Opens without following a FIFO into a wait: O_NONBLOCK makes open() of a
// pipe return at once, and syncing one is harmless.
int openForSync(const QString& path, int extraFlags)
{
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extraFlags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

bool FileSync::syncFile(int fd, QString* error)
{
    if (fd < 0) {
        // Gives fail() a bad-descriptor reason, e.g. for a QFileDevice that is not open, whose
        // handle() is -1.
        errno = EBADF;
        return fail(error, QStringLiteral("sync"));
    }
    int result = -1;
    do {
        result = ::fdatasync(fd);
    } while (result != 0 && errno == EINTR);
    // fail() runs only on error, and its false becomes the result.
    return result == 0 || fail(error, QStringLiteral("fdatasync"));
}

bool FileSync::syncFile(QFileDevice& file, QString* error)
{
    if (!file.flush()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return syncFile(file.handle(), error);
}

bool FileSync::syncPath(const QString& path, QString* error)
{
    const int fd = openForSync(path, 0);
    if (fd < 0)
        return fail(error, path);
    const bool synced = syncFile(fd, error);
    ::close(fd);
    return synced;
}

bool FileSync::syncFolder(const QString& folder, QString* error)
{
    // An empty folder means the current directory; O_DIRECTORY makes open() fail on anything that
    // is not a folder.
    const int fd = openForSync(folder.isEmpty() ? QStringLiteral(".") : folder, O_DIRECTORY);
    if (fd < 0)
        return fail(error, folder);
    int result = -1;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    // fail() runs before close(), so errno still holds the reason fsync() failed.
    const bool synced = result == 0 || fail(error, QStringLiteral("fsync ") + folder);
    ::close(fd);
    return synced;
}

bool FileSync::syncParent(const QString& path, QString* error)
{
    return syncFolder(QFileInfo(path).absolutePath(), error);
}

bool FileSync::makeFolder(const QString& path, QString* error)
{
    // The levels that are missing, outermost first.
    QStringList missing;
    // Walks up to the first level that exists: for /a/b/c with only /a there, missing becomes
    // [/a/b, /a/b/c]. The parent == level check stops the walk at the root.
    for (QString level = QDir::cleanPath(QFileInfo(path).absoluteFilePath()); !QFileInfo::exists(level);) {
        missing.prepend(level);
        const QString parent = QFileInfo(level).absolutePath();
        if (parent == level)
            break;
        level = parent;
    }
    if (!QDir().mkpath(path)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(path);
        return false;
    }
    // Each new level is a name in its parent, which the parent's sync keeps;
    // outermost first, so that no synced folder hangs under a lost one.
    bool synced = true;
    for (const QString& level : qAsConst(missing))
        synced = syncParent(level, error) && synced;
    return synced;
}

bool FileSync::syncSettings(QSettings& settings, QString* error)
{
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        if (error)
            *error = QStringLiteral("cannot write the settings into %1").arg(settings.fileName());
        return false;
    }
    // The folder is synced only after QSettings reports no error.
    return syncParent(settings.fileName(), error);
}
