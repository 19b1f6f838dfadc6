#pragma once

#include <QByteArray>
#include <QString>

// Replaces a file's content as a whole: the data goes into a temporary file
// beside it, which is renamed over the old one only when every byte was
// written. A crash or a full disk leaves the old file as it was.
//
// QSaveFile alone is not enough: it can commit after a short direct write
// or after a failed flush of its buffer (both seen with EFBIG), so the
// written count and the flush are checked here before committing. Nor does
// it make the replacement last through a power cut: it syncs the new file
// but ignores a failed sync, and never syncs the folder, so the rename can
// be lost, or (on a file system that orders nothing) land before the data.
// Here the new file is synced before the rename and the folder after it
// (FileSync): after a power cut the old or the new content is there whole.
// Both syncs wait for the disk.
// Thread-safe (no shared state).
class AtomicFile
{
public:
    static bool write(const QString& path, const QByteArray& data, QString* error = nullptr);
};
