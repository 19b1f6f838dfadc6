/*
 * Builds, reads and patches the fixed 44-byte WAV header. The constructor derives the format
 * fields from a QAudioFormat. writeHeader() lays them down with both lengths 0 before the samples,
 * and writeLengths() fills the lengths in from the device's final size afterwards. repairLengths()
 * patches a file left with stale lengths, rounding the data down to whole frames. read() loads the
 * fields back so that seconds() and millis() can turn the data length into a duration.
 */
#include "recording/WavFileHeader.h"

#include "common/RegularFile.h"

#include <QFile>
#include <QIODevice>
#include <QtEndian>

#include <limits>

namespace {

// Where the RIFF chunk size and the data chunk size sit in the layout writeHeader() produces.
constexpr qint64 kRiffSizeOffset = 4;
constexpr qint64 kDataSizeOffset = 40;

void put16(char* at, quint16 value) { qToLittleEndian(value, at); }
void put32(char* at, quint32 value) { qToLittleEndian(value, at); }
quint16 get16(const char* at) { return qFromLittleEndian<quint16>(at); }
quint32 get32(const char* at) { return qFromLittleEndian<quint32>(at); }

// Lengths are 32-bit: a file past 4 GiB keeps the largest value, which
// players read as "up to the end".
quint32 clamp32(qint64 value)
{
    if (value < 0)
        return 0;
    // A size of 5 GiB gives 4294967295, and a negative difference (a device shorter than the
    // header) gives 0.
    return value > qint64(std::numeric_limits<quint32>::max()) ? std::numeric_limits<quint32>::max() : quint32(value);
}

bool writeAt(QIODevice* device, qint64 offset, quint32 value)
{
    char bytes[4];
    put32(bytes, value);
    // Fails if either the seek or the 4-byte write fails; on success the position is just past the
    // written bytes.
    return device->seek(offset) && device->write(bytes, 4) == 4;
}

} // namespace

WavFileHeader::WavFileHeader(const QAudioFormat& format)
    : m_byteOrder(format.byteOrder())
    , m_formatChunkSize(16)
    , m_audioFormat(1)
    , m_channelCount(quint16(format.channelCount()))
    , m_sampleRate(quint32(format.sampleRate()))
    , m_byteRate(quint32(format.sampleRate()) * quint32(format.channelCount()) * quint32(format.sampleSize()) / 8)
    , m_blockAlign(quint16(format.channelCount() * format.sampleSize() / 8))
    , m_bitsPerSample(quint16(format.sampleSize()))
{
}

bool WavFileHeader::writeHeader(QIODevice* device) const
{
    char bytes[headerSize];
    memcpy(bytes, m_byteOrder == QAudioFormat::BigEndian ? "RIFX" : "RIFF", 4);
    put32(bytes + 4, 0);
    memcpy(bytes + 8, "WAVE", 4);
    memcpy(bytes + 12, "fmt ", 4);
    put32(bytes + 16, m_formatChunkSize);
    put16(bytes + 20, m_audioFormat);
    put16(bytes + 22, m_channelCount);
    put32(bytes + 24, m_sampleRate);
    put32(bytes + 28, m_byteRate);
    put16(bytes + 32, m_blockAlign);
    put16(bytes + 34, m_bitsPerSample);
    memcpy(bytes + 36, "data", 4);
    put32(bytes + 40, 0);
    return device && device->write(bytes, headerSize) == headerSize;
}

bool WavFileHeader::writeLengths(QIODevice* device)
{
    // Patching seeks back to offsets 4 and 40, which a sequential device cannot do.
    if (!device || device->isSequential())
        return false;
    const qint64 size = device->size();
    // A 1044-byte file gets 1036 at offset 4 and 1000 at offset 40.
    const bool ok = writeAt(device, kRiffSizeOffset, clamp32(size - 8))
        && writeAt(device, kDataSizeOffset, clamp32(size - headerSize));
    // Returning to the end even after a failed write means later writes append rather than land
    // inside the header.
    return device->seek(size) && ok;
}

bool WavFileHeader::read(QIODevice* device)
{
    if (!device)
        return false;
    const QByteArray bytes = device->read(headerSize);
    if (bytes.size() != headerSize)
        return false;
    const char* data = bytes.constData();
    // Any first four bytes other than "RIFF" are taken to mean big-endian samples.
    m_byteOrder = bytes.startsWith("RIFF") ? QAudioFormat::LittleEndian : QAudioFormat::BigEndian;
    m_formatChunkSize = get32(data + 16);
    m_audioFormat = get16(data + 20);
    m_channelCount = get16(data + 22);
    m_sampleRate = get32(data + 24);
    m_byteRate = get32(data + 28);
    m_blockAlign = get16(data + 32);
    m_bitsPerSample = get16(data + 34);
    m_length = get32(data + 40);
    return true;
}

bool WavFileHeader::repairLengths(const QString& path)
{
    // Only a regular file: a pipe in its place would block here for ever.
    QFile file;
    if (!RegularFile::open(file, path, QIODevice::ReadWrite))
        return false;
    return repairLengths(&file);
}

bool WavFileHeader::repairLengths(QIODevice* device)
{
    if (!device || device->isSequential() || !device->seek(0))
        return false;
    const qint64 size = device->size();
    const QByteArray bytes = device->read(headerSize);
    if (size < headerSize || bytes.size() != headerSize)
        return false;
    // Only the exact layout writeHeader() writes is accepted, so offsets 4, 32 and 40 hold what
    // this code expects there.
    const bool layoutKnown = (bytes.startsWith("RIFF") || bytes.startsWith("RIFX")) && bytes.mid(8, 8) == "WAVEfmt "
        && get32(bytes.constData() + 16) == 16 && bytes.mid(36, 4) == "data";
    if (!layoutKnown)
        return false;
    const quint32 riffSize = get32(bytes.constData() + kRiffSizeOffset);
    const quint32 dataSize = get32(bytes.constData() + kDataSizeOffset);
    const quint16 blockAlign = get16(bytes.constData() + 32);
    qint64 data = size - headerSize;
    // Keeps whole frames only: 1003 data bytes with blockAlign 4 become 1000. A blockAlign of 0
    // leaves the count unchanged.
    if (blockAlign > 0)
        data -= data % blockAlign;
    // Complete as closed (every byte counted) or as repaired before (whole
    // frames only): either way there is nothing to write.
    if (riffSize == clamp32(size - 8) && (dataSize == clamp32(size - headerSize) || dataSize == clamp32(data)))
        return true;
    return writeAt(device, kRiffSizeOffset, clamp32(size - 8)) && writeAt(device, kDataSizeOffset, clamp32(data));
}

// Truncates to whole seconds: 441000 bytes at 176400 bytes per second give 2. A zero byte rate
// gives 0 instead of dividing by zero.
qint64 WavFileHeader::seconds() const { return m_byteRate ? qint64(m_length / m_byteRate) : 0; }

qint64 WavFileHeader::millis() const
{
    // The same 441000 bytes at 176400 bytes per second give 2500.
    return m_byteRate ? qint64(double(m_length) / double(m_byteRate) * 1000.0) : 0;
}
