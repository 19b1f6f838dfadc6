#pragma once

#include <QObject>
#include <QRunnable>
#include <QString>

// Copies a finished recording from its temporary file on the system volume to
// "audio.wav" in the presentation folder, in 4096-byte chunks, with about a
// thousand progress signals per file, and removes the temporary file when
// the copy is complete. The destination is written past the page cache
// (posix_fadvise DONTNEED behind the writes), so a long recording does not
// push everything else out of memory.
//
// A copy that cannot open or write a file raises SignalMapper's readOnly,
// keeps the source and reports done(false); the caller then keeps the
// temporary file instead of losing the recording.
//
// Threads: created on the writer's thread, run() on a pool thread; the
// signals reach the writer through queued connections. Deletes itself after
// run().
class AudioFileCopyRunnable : public QObject, public QRunnable
{
    Q_OBJECT
public:
    static constexpr qint64 chunkBytes = 4096;

    AudioFileCopyRunnable(const QString& from, const QString& to, QObject* parent = nullptr);

    void run() override;

Q_SIGNALS:
    void progressChanged(qint64 done, qint64 total);
    void done(bool copied);

private:
    bool copy();
    void fail(const char* what, const QString& path);

    QString m_from;
    QString m_to;
};
