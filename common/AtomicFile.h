#pragma once

#include <QByteArray>
#include <QString>

// Replaces a file's content as a whole: the data goes into a temporary file
// beside it, which is renamed over the old one only when every byte was
// written. A crash or a full disk leaves the old file as it was.
//
// QSaveFile alone is not enough: it can commit after a short direct write
// or after a failed flush of its buffer (both seen with EFBIG), so the
// written count and the flush are checked here before committing.
// Thread-safe (no shared state).
class AtomicFile
{
public:
    static bool write(const QString& path, const QByteArray& data, QString* error = nullptr);
};
