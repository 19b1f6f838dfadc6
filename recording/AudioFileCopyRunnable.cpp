/*
 * Copies one file to another on a pool thread in chunks of chunkBytes, reports progress through
 * progressChanged and the outcome through done(), and removes the source only once the destination
 * has been flushed. run() times copy(), which opens both files and loops reading and writing. On a
 * failed open, read, write or flush, copy() calls fail(), which logs and reports read-only through
 * SignalMapper, and the source stays in place. Pages of the destination are advised out of the
 * page cache behind the writes, one window of kDropWindowBytes at a time.
 */
#include "recording/AudioFileCopyRunnable.h"

#include "common/LogCategories.h"
#include "presentation/SignalMapper.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>

#include <fcntl.h>

namespace {
// Pages are dropped behind the writes in windows of this size: advice per
// 4 KiB chunk would cost a system call each for nothing.
constexpr qint64 kDropWindowBytes = 1024 * 1024;

void dropCachedPages(QFile& file, qint64 from, qint64 to)
{
    // QFile's buffered bytes are handed to the descriptor first, so the advised range covers data
    // that has reached the system.
    file.flush();
    posix_fadvise(file.handle(), from, to - from, POSIX_FADV_DONTNEED);
}
} // namespace

AudioFileCopyRunnable::AudioFileCopyRunnable(const QString& from, const QString& to, QObject* parent)
    : QObject(parent)
    , m_from(from)
    , m_to(to)
{
    setAutoDelete(true);
}

void AudioFileCopyRunnable::run()
{
    QElapsedTimer elapsed;
    elapsed.start();
    const bool copied = copy();
    if (copied)
        qCDebug(logAudio) << "AudioFileCopyRunnable::run: audio saved in" << elapsed.elapsed() << "ms";
    Q_EMIT done(copied);
}

void AudioFileCopyRunnable::fail(const char* what, const QString& path)
{
    qCDebug(logAudio) << "AudioFileCopyRunnable::run:" << what << path;
    SignalMapper::reportReadOnly(true);
}

bool AudioFileCopyRunnable::copy()
{
    QFile from(m_from);
    if (!from.open(QIODevice::ReadOnly)) {
        fail("from is null", m_from);
        return false;
    }
    QFile to(m_to);
    if (!to.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail("to is null", m_to);
        return false;
    }
    // A length of 0 advises from the offset to the end of the file.
    posix_fadvise(to.handle(), 0, 0, POSIX_FADV_DONTNEED);

    const qint64 total = from.size();
    // A 44,100,000-byte file gives a step of 44,100, so a signal follows every 11th 4096-byte
    // chunk (45,056 bytes). A file under 1000 bytes gives a step of 0, so every chunk signals.
    const qint64 step = total / 1000;
    qCDebug(logAudio) << "AudioFileCopyRunnable::run: from" << m_from << "to" << m_to;

    qint64 written = 0;
    qint64 sinceSignal = 0;
    qint64 droppedUpTo = 0;
    char buffer[chunkBytes];
    while (!from.atEnd()) {
        const qint64 got = from.read(buffer, chunkBytes);
        if (got < 0) {
            fail("cannot read", m_from);
            return false;
        }
        if (to.write(buffer, got) != got) {
            fail("cannot write", m_to);
            return false;
        }
        written += got;
        sinceSignal += got;
        if (sinceSignal >= step) {
            Q_EMIT progressChanged(written, total);
            sinceSignal = 0;
        }
        // With 4096-byte chunks the window fills after 256 chunks; then bytes 0 to 1,048,576 are
        // advised and droppedUpTo moves up to that point.
        if (written - droppedUpTo >= kDropWindowBytes) {
            dropCachedPages(to, droppedUpTo, written);
            droppedUpTo = written;
        }
    }
    // This signal reports completion even when the last chunks fell short of a step.
    Q_EMIT progressChanged(total, total);
    if (!to.flush()) {
        fail("cannot write", m_to);
        return false;
    }
    // The tail, which is shorter than one window, is dropped after the final flush.
    dropCachedPages(to, droppedUpTo, written);
    to.close();
    from.close();
    QFile::remove(m_from);
    return true;
}
