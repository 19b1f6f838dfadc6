#pragma once

#include <QDateTime>
#include <QDir>
#include <QRunnable>
#include <QString>

// Makes the audio of recordings that a crash or power loss interrupted
// playable again: in every presentation folder whose record still says
// "recording" or "streaming" (the states a running recording has on disk,
// which the loader later shows as "recorded"), the lengths in the header of
// "audio.wav" are rewritten from the file size (WavFileHeader::repairLengths).
// A complete file is left as it is.
//
// The recording controller starts it once, at its initialisation, rather
// than the presentation loader: the loader's library does not know the WAV
// layout, and the controller is the one object that knows which folder is
// being recorded into. Only folders whose recording began before `cutoff`
// (the controller's initialisation) are touched, so a recording that this
// process starts while the scan runs is never written to by it.
//
// Threads: created on any thread, run() on a pool thread; auto-deleted.
class AudioRepairRunnable : public QRunnable
{
public:
    AudioRepairRunnable(const QDir& directory, const QDateTime& cutoff);

    void run() override;

    // Scans the recordings directory (the application's property
    // "directory") on Qt's global pool, with now as the cutoff.
    static void startForRecordings();

    // What run() does for one folder: true when it is an interrupted
    // recording whose audio is now playable (repaired, or already whole).
    static bool repairFolder(const QDir& folder, const QDateTime& cutoff);

private:
    QDir m_directory;
    QDateTime m_cutoff;
};
