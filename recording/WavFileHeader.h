#pragma once

#include <QAudioFormat>
#include <QString>
#include <QtGlobal>

class QIODevice;

// The 44-byte RIFF/WAVE header in front of "audio.wav": a 16-byte PCM format
// chunk followed directly by the data chunk. Every header integer is
// little-endian whatever the sample byte order; only the first four bytes
// ("RIFF" or "RIFX") say how the samples are ordered.
//
// A plain value; any thread.
class WavFileHeader
{
public:
    static constexpr qint64 headerSize = 44;

    WavFileHeader() = default;
    explicit WavFileHeader(const QAudioFormat& format);

    // The 44 bytes at the device's current position, both lengths 0.
    bool writeHeader(QIODevice* device) const;
    // Size minus 8 at offset 4 and size minus 44 at offset 40, then back to
    // the end of the device.
    static bool writeLengths(QIODevice* device);
    // Reads the fixed layout from the device's current position; the RIFF
    // size and the chunk identifiers are read past without checking.
    bool read(QIODevice* device);

    // Makes an interrupted recording playable: when the lengths in the header
    // of the file at path do not match its size (a crash or power loss before
    // the recording was closed), they are rewritten from the size, the data
    // length rounded down to whole sample frames. A file whose lengths already
    // match (all its data, or its whole frames as an earlier repair wrote
    // them) is not touched. Returns false when the file is no WAV file of this
    // layout or cannot be written.
    static bool repairLengths(const QString& path);
    // The same on an open, seekable device holding the whole file; nothing
    // but the two lengths is written, and the device keeps its size.
    static bool repairLengths(QIODevice* device);

    QAudioFormat::Endian byteOrder() const { return m_byteOrder; }
    quint32 formatChunkSize() const { return m_formatChunkSize; }
    quint16 audioFormat() const { return m_audioFormat; }
    quint16 channelCount() const { return m_channelCount; }
    quint32 sampleRate() const { return m_sampleRate; }
    quint32 byteRate() const { return m_byteRate; }
    quint16 blockAlign() const { return m_blockAlign; }
    quint16 sampleSize() const { return m_bitsPerSample; }
    // Data length in bytes.
    quint32 length() const { return m_length; }
    qint64 seconds() const;
    qint64 millis() const;

private:
    QAudioFormat::Endian m_byteOrder = QAudioFormat::LittleEndian;
    quint32 m_formatChunkSize = 0;
    quint16 m_audioFormat = 0;
    quint16 m_channelCount = 0;
    quint32 m_sampleRate = 0;
    quint32 m_byteRate = 0;
    quint16 m_blockAlign = 0;
    quint16 m_bitsPerSample = 0;
    quint32 m_length = 0;
};
