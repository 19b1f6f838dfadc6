#pragma once

#include <QFile>
#include <QString>

// Opens a file only when it is a regular file, without ever blocking: a
// named pipe, a device or a directory put where a record or an audio file
// belongs is refused at once instead of stalling the thread in open().
// A symbolic link to a regular file is followed. Thread-safe (no shared
// state).
namespace RegularFile {

// Opens path into file (which must not be open) with mode; false when the
// path is missing, not a regular file, larger than maxSize (when maxSize is
// not negative) or cannot be opened. error, when given, says why.
bool open(QFile& file, const QString& path, QIODevice::OpenMode mode, qint64 maxSize = -1, QString* error = nullptr);

} // namespace RegularFile
