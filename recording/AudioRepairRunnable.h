#pragma once

#include <QDateTime>
#include <QDir>
#include <QRunnable>
#include <QString>

// Finishes the recordings that a crash, a kill or a power loss interrupted:
// in every presentation folder whose record still says "recording" or
// "streaming" (the states a running recording has on disk), the lengths in
// the header of "audio.wav" are rewritten from the file size
// (WavFileHeader::repairLengths; a complete file is left as it is), and the
// record is finished as a stop would have done: state "recorded", the length
// from the audio's duration (or the last slide's time when there is no
// audio) and the end as the start plus that length. Empty files in such a
// folder are removed first: a power cut leaves them where a file's name was
// synced before its data (see FileSync).
//
// Only folders whose recording began before `cutoff` are touched, so a
// recording that this process starts meanwhile is never written to by it.
//
// Threads: run() on any thread; auto-deleted when run on a pool.
class AudioRepairRunnable : public QRunnable
{
public:
    AudioRepairRunnable(const QDir& directory, const QDateTime& cutoff);

    void run() override;

    // Scans the recordings directory (the application's property
    // "directory") at once on the calling thread, with now as the cutoff.
    // The recording controller runs it when it is created, before the
    // presentation list reads the folders, so that the list shows them
    // finished. It reads one small record per folder and writes only
    // interrupted ones.
    static void repairRecordings();

    // What run() does for one folder: true when it was an interrupted
    // recording and is now finished.
    static bool repairFolder(const QDir& folder, const QDateTime& cutoff);

private:
    QDir m_directory;
    QDateTime m_cutoff;
};
