#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QElapsedTimer>
#include <QIODevice>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <optional>

class QFile;

// The device the audio input writes into. With an output path it writes a
// WAV file ("audio.wav": header, then the samples as they come); without one
// it only measures. Either way it keeps a smoothed peak level in dBFS and
// announces it at most once per 200 ms.
//
// The samples go straight into the output path, on whatever volume it is, so
// that a crash never leaves the recording in a temporary file elsewhere.
// Recording into a temporary file on the system volume and copying it to the
// output path at close (AudioFileCopyRunnable; closed() then comes after the
// copy) happens only when asked for with setCopyLater(true) after
// setOutputPath(); the recorder never asks for it.
//
// Sound behaviour beyond the plain file writer:
// - writeData() always reports the whole block as taken. Qt's PulseAudio
//   input stops reading for good after a short write, so a failing disk must
//   not end the capture: the failure raises SignalMapper's readOnly and logs
//   "audio_write_failed" once, and a later successful write lowers it again.
// - While recording, the header lengths are brought up to date after every
//   second of samples, so a crash leaves a playable file (at most a second
//   of samples outside the stated length). close() writes the exact lengths,
//   so a finished file is the same as one written with lengths 0 throughout.
// - A power cut loses what the page cache held, not only what a crash would:
//   at open, every syncIntervalMs of samples and at close the file's data
//   and header are synced to the disk (FileSync), the first time with the
//   folder that names the file. The sync waits for the disk, so it runs on
//   the writer's own sync thread, never on the thread that takes the
//   samples (the main thread): a sync still running when the next is due
//   puts that one off to the next block. Each header update follows the
//   samples it counts, so a synced header never states more than the synced
//   samples. A failing sync logs "audio_sync_failed" once.
// - After markStalled() (the recorder saw no data for a while) the level
//   drops to -80 dB, and when data come again the gap is filled with silence
//   so that the audio stays in step with the slide times.
//
// Threads: main thread (the thread of the audio input), except
// measureBlock(), which is a pure function. The syncs run on a thread of
// the writer's own; the destructor waits for the one in progress.
class AudioWriter : public QIODevice
{
    Q_OBJECT
    Q_PROPERTY(double audioLevel READ audioLevel NOTIFY audioLevelChanged)
public:
    using Clock = std::function<qint64()>;

    static constexpr int levelNotifyIntervalMs = 200;
    static constexpr double smoothing = 0.7;
    static constexpr double initialLevel = -40.0;
    static constexpr double noSignalLevel = -80.0;
    // At most this much of the recording is lost to a power cut (plus the
    // time a sync takes).
    static constexpr int syncIntervalMs = 2000;

    explicit AudioWriter(const QAudioFormat& format, QObject* parent = nullptr);
    ~AudioWriter() override;

    QAudioFormat format() const { return m_format; }
    // Stores the path of "audio.wav" and decides whether to copy it later
    // (see the class comment). An empty path means measuring only.
    void setOutputPath(const QString& path);
    QString outputPath() const { return m_outputPath; }
    bool copyLater() const { return m_copyLater; }
    // Before open(): record into a temporary file and copy it at close.
    void setCopyLater(bool copyLater) { m_copyLater = copyLater; }
    // The file being written: the output path or the temporary file.
    QString actualPath() const;

    // Opens write-only whatever mode is asked; false when the file cannot be
    // created.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }

    double audioLevel() const { return m_audioLevel; }
    qint64 bytesReceived() const { return m_bytesReceived; }
    // Milliseconds since the last block came in (or since open()).
    qint64 msSinceLastData() const;
    // No data came for a while: the level shows the missing microphone and the
    // next block is preceded by silence for the gap.
    void markStalled();

    // The peak level of one block in dBFS: minus infinity for silence; no
    // value for formats that are not measured (floating point, sizes other
    // than 8, 16 and 32 bits) and for a block without a whole sample.
    static std::optional<double> measureBlock(const QAudioFormat& format, const char* data, qint64 length);

    // Tests drive the 200 ms notification rule with their own clock
    // (milliseconds, monotonic).
    void setClock(Clock clock);

Q_SIGNALS:
    void audioLevelChanged(double audioLevel);
    void closed();
    void progressChanged(qint64 done, qint64 total);

public Q_SLOTS:
    void onCopyDone(bool copied);

protected:
    qint64 readData(char* data, qint64 maxLength) override;
    qint64 writeData(const char* data, qint64 length) override;

private:
    void writeToFile(const char* data, qint64 length);
    void writeSilence(qint64 bytes);
    void noteWriteResult(bool ok);
    // Hands a sync of the file to the sync thread; false when one is still
    // running, unless `always` (open and close): that one waits its turn.
    bool requestSync(bool always);
    void noteSyncResult(bool ok, const QString& error);
    void updateLevel(const char* data, qint64 length);
    void logDuration();

    QAudioFormat m_format;
    QString m_outputPath;
    QFile* m_file = nullptr;
    bool m_copyLater = false;
    double m_audioLevel = initialLevel;
    qint64 m_levelTimerStartMs = 0;
    Clock m_clock;

    qint64 m_bytesReceived = 0;
    QElapsedTimer m_lastData;
    bool m_stalled = false;
    bool m_writeFailed = false;
    qint64 m_bytesSinceLengths = 0;
    qint64 m_bytesSinceSync = 0;
    bool m_folderSynced = false;
    bool m_syncFailed = false;
    // Set by requestSync(), cleared by the sync thread when it is done.
    std::atomic<bool> m_syncBusy{false};
    // One thread, for the syncs of the file.
    QThreadPool m_syncPool;
    // Bytes of a sample frame split across two blocks, kept for measuring.
    QByteArray m_partialFrame;
};
