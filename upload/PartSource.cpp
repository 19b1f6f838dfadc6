/*
 * Builds a source from a device in one of three ways and serves reads at any offset from it: pread
 * on a descriptor of its own for files, and a memcpy from held bytes otherwise. A file source
 * keeps the fstat stamp taken at creation; isUnchanged() compares it with a fresh stamp and checks
 * that the path still names the same inode.
 */
#include "upload/PartSource.h"

#include <QBuffer>
#include <QFile>
#include <QFileDevice>

#include <cstring>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::shared_ptr<PartSource> PartSource::create(QIODevice* device)
{
    std::shared_ptr<PartSource> source(new PartSource);
    auto* file = qobject_cast<QFileDevice*>(device);
    if (file && file->handle() >= 0) {
        // A duplicate with its own lifetime, closed in the destructor and not inherited across
        // exec; pread does not move the shared file position, so the device's own reads are
        // unaffected.
        source->m_descriptor = fcntl(file->handle(), F_DUPFD_CLOEXEC, 0);
        if (source->m_descriptor < 0 || !stampOf(source->m_descriptor, &source->m_stamp))
            return nullptr;
        source->m_path = file->fileName();
        // The size is fixed at creation: reads never go past it, even if the file grows.
        source->m_size = source->m_stamp.size;
        return source;
    }
    if (auto* buffer = qobject_cast<QBuffer*>(device)) {
        source->m_bytes = buffer->data();
    } else {
        // Not a file nor a buffer: read once, from the start.
        if (!device->seek(0))
            return nullptr;
        source->m_bytes = device->readAll();
        // Puts the device back at its start after readAll.
        device->seek(0);
    }
    source->m_size = source->m_bytes.size();
    return source;
}

PartSource::~PartSource()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool PartSource::stampOf(int descriptor, Stamp* stamp)
{
    struct stat status;
    if (::fstat(descriptor, &status) != 0)
        return false;
    stamp->device = qint64(status.st_dev);
    stamp->inode = qint64(status.st_ino);
    stamp->size = qint64(status.st_size);
    stamp->modified = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    stamp->changed = qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    return true;
}

qint64 PartSource::read(qint64 offset, char* data, qint64 length) const
{
    if (offset < 0 || length < 0)
        return -1;
    // Example: with size 100, offset 90 and length 50, 10 bytes are read; an offset at or past the
    // end reads 0.
    length = qMin(length, m_size - offset);
    if (length <= 0)
        return 0;
    if (m_descriptor < 0) {
        memcpy(data, m_bytes.constData() + offset, size_t(length));
        return length;
    }
    qint64 done = 0;
    while (done < length) {
        const ssize_t got = ::pread(m_descriptor, data + done, size_t(length - done), off_t(offset + done));
        // A read cut short by a signal is retried.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break; // the file got shorter
        done += got;
    }
    return done;
}

bool PartSource::isUnchanged() const
{
    // Buffers and copies cannot change under the source.
    if (m_descriptor < 0)
        return true;
    Stamp now;
    if (!stampOf(m_descriptor, &now) || !(now == m_stamp))
        return false;
    // Written as a new file and renamed into place: the name now leads elsewhere.
    struct stat named;
    const QByteArray path = QFile::encodeName(m_path);
    if (::stat(path.constData(), &named) != 0)
        return true; // removed: what was opened is still whole
    // Unchanged only if the name still leads to the device and inode that were opened.
    return qint64(named.st_dev) == m_stamp.device && qint64(named.st_ino) == m_stamp.inode;
}

PartDevice::PartDevice(std::shared_ptr<PartSource> source, qint64 offset, qint64 length, QObject* parent)
    : QIODevice(parent)
    , m_source(std::move(source))
    , m_offset(offset)
    , m_length(length)
{
    // Unbuffered: the network layer reads in chunks of its own.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 PartDevice::readData(char* data, qint64 maxSize)
{
    // Uses the window's own position: reading past its length returns 0, the end of the part.
    const qint64 left = m_length - pos();
    if (left <= 0)
        return 0;
    return m_source->read(m_offset + pos(), data, qMin(maxSize, left));
}
