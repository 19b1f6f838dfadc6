#include "common/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool RegularFile::open(QFile& file, const QString& path, QIODevice::OpenMode mode, qint64 maxSize, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const bool write = mode & QIODevice::WriteOnly;
    // O_NONBLOCK makes open() of a FIFO return at once; O_NOCTTY keeps a
    // terminal device from becoming ours. The flag is cleared again below
    // for the regular file that remains.
    const int flags = (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(native.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(strerror(errno)));
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("not a regular file"));
    }
    if (maxSize >= 0 && info.st_size > maxSize) {
        ::close(fd);
        return fail(QStringLiteral("larger than %1 bytes").arg(maxSize));
    }
    const int current = fcntl(fd, F_GETFL);
    if (current < 0 || fcntl(fd, F_SETFL, current & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return fail(QString::fromLocal8Bit(strerror(errno)));
    }
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(file.errorString());
    }
    return true;
}
