#pragma once

#include <QString>

class QFileDevice;
class QSettings;

// Makes what was written survive a power cut or a kernel crash, not only a
// crash of the program: the page cache holds written data for up to half a
// minute, and a new name in a folder lasts only once the folder itself is
// synced. What the recording needs durable, and in which order:
// - the audio file: its data and header every two seconds (AudioWriter);
// - a slide: its pictures, then its line in the time-stamp lists, so that a
//   listed slide always has them (SlideFileWriter, SaveScreenshotRunnable);
// - a record replaced as a whole: the new file before the rename, the folder
//   after it (AtomicFile);
// - a new file or folder: its parent folder;
// - the settings file, which QSettings replaces like AtomicFile but without
//   the folder's sync (syncSettings).
//
// Every call waits for the disk, milliseconds on a local disk but seconds on
// a busy or network volume, so they run on the threads that write: the save
// pool, the audio writer's sync thread. The main thread calls them only for
// the few small records of a recording's start and stop (AtomicFile from
// Presentation::save, makeFolder from Presentation::init) and for the
// settings a person changes (syncSettings).
//
// Threads: any; no shared state. Each function returns false (with the
// reason in *error when given) when the system refuses the sync; what was
// written is then as safe as the page cache keeps it, and callers log it.
namespace FileSync {

// fdatasync(): the file's data and what is needed to read it back (its size).
bool syncFile(int fd, QString* error = nullptr);
// Flushes the device's buffer, then syncFile() on its handle.
bool syncFile(QFileDevice& file, QString* error = nullptr);
// Opens the file read-only and syncs it.
bool syncPath(const QString& path, QString* error = nullptr);
// fsync() of a folder: the names it holds (files created, renamed or
// removed in it).
bool syncFolder(const QString& folder, QString* error = nullptr);
// syncFolder() of the folder holding `path`.
bool syncParent(const QString& path, QString* error = nullptr);
// Creates the folder and any missing parents, syncing the parent of each
// one it created, so that the whole path is there after a power cut. True
// when the folder exists (it may have existed before).
bool makeFolder(const QString& path, QString* error = nullptr);
// Writes the settings' changes now (QSettings::sync(), which replaces the
// file by a synced new one and a rename) and syncs the folder that holds the
// file, so that the rename is kept. False when either fails.
bool syncSettings(QSettings& settings, QString* error = nullptr);

} // namespace FileSync
