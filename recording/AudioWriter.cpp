#include "recording/AudioWriter.h"

#include "common/FileSync.h"
#include "common/Log.h"
#include "common/LogCategories.h"
#include "common/ThreadPools.h"
#include "presentation/SignalMapper.h"
#include "recording/AudioFileCopyRunnable.h"
#include "recording/MonotonicClock.h"
#include "recording/WavFileHeader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QtEndian>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

template<typename T>
T sampleAt(const uchar* at, bool bigEndian)
{
    return bigEndian ? qFromBigEndian<T>(at) : qFromLittleEndian<T>(at);
}

// Largest |sample - offset| over the block, as in the table of formats: the
// offset of unsigned samples is M / 2 in integer division and the scale
// stays M.
template<typename T>
double peakOf(const uchar* data, qint64 samples, bool bigEndian, double fullScale, double offset)
{
    double peak = 0.0;
    for (qint64 i = 0; i < samples; ++i) {
        const double value = std::fabs(double(sampleAt<T>(data + i * qint64(sizeof(T)), bigEndian)) - offset);
        if (value > peak)
            peak = value;
    }
    return std::min(peak, fullScale);
}

} // namespace

AudioWriter::AudioWriter(const QAudioFormat& format, QObject* parent)
    : QIODevice(parent)
    , m_format(format)
    , m_clock(&MonotonicClock::nowMs)
{
    m_syncPool.setMaxThreadCount(1);
    // One thread for the writer's life rather than one started per sync.
    m_syncPool.setExpiryTimeout(-1);
}

AudioWriter::~AudioWriter()
{
    m_syncPool.waitForDone();
    if (isOpen())
        QIODevice::close();
    delete m_file;
}

void AudioWriter::setOutputPath(const QString& path)
{
    m_outputPath = path;
    // Always written in place, whatever volume holds the recordings: a
    // recording kept in a temporary file on another volume until the stop is
    // lost whole to a crash, while one written in place keeps all but its
    // last second (the header is brought up to date every second, and the
    // start-up repair finishes it). Writing to the final volume costs the
    // same as writing to the system one.
    m_copyLater = false;
}

QString AudioWriter::actualPath() const { return m_file ? m_file->fileName() : QString(); }

bool AudioWriter::open(OpenMode mode)
{
    Q_UNUSED(mode)
    if (!m_outputPath.isEmpty()) {
        if (m_copyLater) {
            auto* temporary = new QTemporaryFile(this);
            if (!temporary->open()) {
                delete temporary;
                return false;
            }
            m_file = temporary;
        } else {
            m_file = new QFile(m_outputPath, this);
            // Unbuffered, so that a failing disk shows at the write that
            // failed, not at some later flush.
            if (!m_file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
                delete m_file;
                m_file = nullptr;
                return false;
            }
        }
        WavFileHeader(m_format).writeHeader(m_file);
        qCDebug(logAudio) << "Actual audio path: " << m_file->fileName();
    }
    m_levelTimerStartMs = m_clock();
    m_lastData.start();
    m_bytesReceived = 0;
    m_bytesSinceLengths = 0;
    m_bytesSinceSync = 0;
    m_folderSynced = false;
    // The header and the name at once: a power cut before the first
    // interval then leaves an empty recording, not a missing or empty file.
    if (m_file)
        requestSync(true);
    return QIODevice::open(QIODevice::WriteOnly);
}

void AudioWriter::close()
{
    bool copying = false;
    if (m_file) {
        WavFileHeader::writeLengths(m_file);
        m_file->flush();
        requestSync(true);
        logDuration();
        if (!m_copyLater) {
            m_file->close();
            m_file->deleteLater();
            m_file = nullptr;
        } else {
            auto* copy = new AudioFileCopyRunnable(m_file->fileName(), m_outputPath);
            connect(copy, &AudioFileCopyRunnable::done, this, &AudioWriter::onCopyDone);
            connect(copy, &AudioFileCopyRunnable::progressChanged, this, &AudioWriter::progressChanged);
            QThreadPool* pool = ThreadPools::named("saveScreenshotThreadPool");
            (pool ? pool : QThreadPool::globalInstance())->start(copy, 0);
            copying = true;
        }
    }
    QIODevice::close();
    if (!copying)
        Q_EMIT closed();
}

void AudioWriter::onCopyDone(bool copied)
{
    qCDebug(logAudio) << "AudioWriter::onCopyDone: copied" << copied;
    if (auto* temporary = qobject_cast<QTemporaryFile*>(m_file)) {
        // A failed copy keeps the recording where it is rather than losing it;
        // the event log names the file so that it can be recovered.
        if (!copied) {
            temporary->setAutoRemove(false);
            if (Log* log = Log::instance())
                log->warning(QStringLiteral("audio_copy_failed"), temporary->fileName());
        }
        temporary->close();
        temporary->deleteLater();
    }
    m_file = nullptr;
    Q_EMIT closed();
}

void AudioWriter::logDuration()
{
    const double bytesPerSecond = double(m_format.sampleRate()) * m_format.channelCount() * m_format.sampleSize() / 8;
    if (bytesPerSecond <= 0)
        return;
    const double seconds = double(m_file->size() - WavFileHeader::headerSize) / bytesPerSecond;
    if (Log* log = Log::instance())
        log->info(QStringLiteral("recorded_audio_duration_ms"), quint32(seconds * 1000));
}

qint64 AudioWriter::msSinceLastData() const { return m_lastData.isValid() ? m_lastData.elapsed() : 0; }

void AudioWriter::markStalled()
{
    if (m_stalled)
        return;
    m_stalled = true;
    m_partialFrame.clear();
    m_audioLevel = noSignalLevel;
    m_levelTimerStartMs = m_clock();
    Q_EMIT audioLevelChanged(m_audioLevel);
}

void AudioWriter::setClock(Clock clock)
{
    m_clock = std::move(clock);
    m_levelTimerStartMs = m_clock();
}

qint64 AudioWriter::readData(char*, qint64) { return 0; }

qint64 AudioWriter::writeData(const char* data, qint64 length)
{
    if (length <= 0)
        return 0;
    if (m_file) {
        if (m_stalled) {
            // The block that ends the silence was captured just now; the
            // time before it is the gap.
            const qint64 gapBytes = m_format.bytesForDuration(m_lastData.elapsed() * 1000) - length;
            if (gapBytes > 0) {
                qCWarning(logAudio) << "AudioWriter::writeData: filling a gap of" << m_format.durationForBytes(gapBytes) / 1000 << "ms";
                writeSilence(gapBytes);
            }
        }
        writeToFile(data, length);
    }
    m_stalled = false;
    m_lastData.restart();
    m_bytesReceived += length;
    updateLevel(data, length);
    // Never less than asked: a short write stalls Qt's PulseAudio input.
    return length;
}

void AudioWriter::writeToFile(const char* data, qint64 length)
{
    noteWriteResult(m_file->write(data, length) == length);
    m_bytesSinceLengths += length;
    m_bytesSinceSync += length;
    const qint64 oneSecond = m_format.bytesForDuration(1000000);
    const qint64 syncBytes = m_format.bytesForDuration(qint64(syncIntervalMs) * 1000);
    const bool syncDue = syncBytes > 0 && m_bytesSinceSync >= syncBytes;
    // The lengths go with every sync, so that the synced file plays whole.
    if ((oneSecond > 0 && m_bytesSinceLengths >= oneSecond) || (syncDue && m_bytesSinceLengths > 0)) {
        m_bytesSinceLengths = 0;
        WavFileHeader::writeLengths(m_file);
    }
    if (syncDue && requestSync(false))
        m_bytesSinceSync = 0;
}

bool AudioWriter::requestSync(bool always)
{
    if (m_syncBusy.exchange(true) && !always)
        return false;
    // A descriptor of its own: the file may be closed here while the sync
    // thread still works on it.
    const int fd = ::dup(m_file->handle());
    if (fd < 0) {
        m_syncBusy = false;
        noteSyncResult(false, QStringLiteral("dup: ") + QString::fromLocal8Bit(strerror(errno)));
        return true;
    }
    // The folder once, for the file's name; data synced without its name is
    // lost all the same.
    const QString folder = m_folderSynced ? QString() : QFileInfo(m_file->fileName()).absolutePath();
    m_folderSynced = true;
    m_syncPool.start([this, fd, folder] {
        QString error;
        const bool ok = FileSync::syncFile(fd, &error) && (folder.isEmpty() || FileSync::syncFolder(folder, &error));
        ::close(fd);
        m_syncBusy = false;
        QMetaObject::invokeMethod(this, [this, ok, error] { noteSyncResult(ok, error); }, Qt::QueuedConnection);
    });
    return true;
}

void AudioWriter::noteSyncResult(bool ok, const QString& error)
{
    if (ok == !m_syncFailed)
        return;
    m_syncFailed = !ok;
    if (!ok) {
        qCWarning(logAudio) << "AudioWriter: cannot sync the audio file:" << error;
        if (Log* log = Log::instance())
            log->warning(QStringLiteral("audio_sync_failed"), error);
    }
}

void AudioWriter::writeSilence(qint64 bytes)
{
    const int frameBytes = m_format.bytesPerFrame();
    if (frameBytes <= 0)
        return;
    QByteArray frame(frameBytes, 0);
    // Unsigned samples are silent at mid-scale.
    if (m_format.sampleType() == QAudioFormat::UnSignedInt) {
        const int sampleBytes = m_format.sampleSize() / 8;
        for (int i = 0; i < frameBytes; i += sampleBytes) {
            const int high = m_format.byteOrder() == QAudioFormat::BigEndian ? i : i + sampleBytes - 1;
            frame[high] = char(0x80);
        }
    }
    bytes -= bytes % frameBytes;
    const QByteArray chunk = frame.repeated(int(qMin<qint64>(bytes / frameBytes, 4096)));
    while (bytes > 0) {
        const qint64 piece = qMin<qint64>(bytes, chunk.size());
        writeToFile(chunk.constData(), piece);
        bytes -= piece;
    }
}

void AudioWriter::noteWriteResult(bool ok)
{
    if (ok == !m_writeFailed)
        return;
    m_writeFailed = !ok;
    if (!ok) {
        qCWarning(logAudio) << "AudioWriter::writeData: cannot write" << m_file->fileName() << m_file->errorString();
        if (Log* log = Log::instance())
            log->warning(QStringLiteral("audio_write_failed"), m_file->errorString());
    }
    SignalMapper::reportReadOnly(!ok);
}

std::optional<double> AudioWriter::measureBlock(const QAudioFormat& format, const char* data, qint64 length)
{
    const int sampleBytes = format.sampleSize() / 8;
    const bool bigEndian = format.byteOrder() == QAudioFormat::BigEndian;
    const bool isSigned = format.sampleType() == QAudioFormat::SignedInt;
    if ((!isSigned && format.sampleType() != QAudioFormat::UnSignedInt) || sampleBytes <= 0
        || format.sampleSize() % 8 != 0)
        return std::nullopt;
    const qint64 samples = length / sampleBytes;
    if (samples <= 0)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const uchar*>(data);
    double fullScale = 0.0;
    double peak = 0.0;
    switch (format.sampleSize()) {
    case 8:
        fullScale = isSigned ? 127.0 : 255.0;
        peak = isSigned ? peakOf<qint8>(bytes, samples, bigEndian, fullScale, 0.0)
                        : peakOf<quint8>(bytes, samples, bigEndian, fullScale, 127.0);
        break;
    case 16:
        fullScale = isSigned ? 32767.0 : 65535.0;
        peak = isSigned ? peakOf<qint16>(bytes, samples, bigEndian, fullScale, 0.0)
                        : peakOf<quint16>(bytes, samples, bigEndian, fullScale, 32767.0);
        break;
    case 32:
        fullScale = isSigned ? 2147483647.0 : 4294967295.0;
        peak = isSigned ? peakOf<qint32>(bytes, samples, bigEndian, fullScale, 0.0)
                        : peakOf<quint32>(bytes, samples, bigEndian, fullScale, 2147483647.0);
        break;
    default:
        return std::nullopt;
    }
    return 20.0 * std::log10(peak / fullScale);
}

void AudioWriter::updateLevel(const char* data, qint64 length)
{
    // Blocks can end inside a sample; measure whole samples only and carry
    // the rest over to the next block.
    const int sampleBytes = qMax(1, m_format.sampleSize() / 8);
    std::optional<double> measured;
    if (m_partialFrame.isEmpty() && length % sampleBytes == 0) {
        measured = measureBlock(m_format, data, length);
    } else {
        m_partialFrame.append(data, int(length));
        const int whole = m_partialFrame.size() - m_partialFrame.size() % sampleBytes;
        measured = measureBlock(m_format, m_partialFrame.constData(), whole);
        m_partialFrame.remove(0, whole);
    }
    if (!measured)
        return;
    double level = *measured;
    if (std::isfinite(m_audioLevel))
        level = (1.0 - smoothing) * level + smoothing * m_audioLevel;
    const qint64 now = m_clock();
    if (now - m_levelTimerStartMs <= levelNotifyIntervalMs) {
        m_audioLevel = level;
        return;
    }
    const bool same = std::isfinite(m_audioLevel) && std::isfinite(level)
        && std::fabs(m_audioLevel - level) <= std::numeric_limits<double>::epsilon();
    if (!same) {
        m_audioLevel = level;
        Q_EMIT audioLevelChanged(level);
    }
    m_levelTimerStartMs = now;
}
