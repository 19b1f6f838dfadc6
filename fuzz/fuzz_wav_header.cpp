// Feeds arbitrary bytes, as the whole of an "audio.wav", to the WAV header
// reader and to the repair of an interrupted recording's lengths.
//
// Checks: neither crashes nor hangs; the repair never changes the file's
// size and writes nothing but the two lengths; a repaired header reads back
// with lengths that fit the file, and repairing it again writes nothing.

#include "recording/WavFileHeader.h"

#include <QBuffer>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>

namespace {

// Counts what is written through it.
class CountingBuffer : public QBuffer
{
public:
    explicit CountingBuffer(QByteArray* bytes) : QBuffer(bytes) {}
    int writes = 0;

protected:
    qint64 writeData(const char* data, qint64 length) override
    {
        ++writes;
        return QBuffer::writeData(data, length);
    }
};

quint32 lengthAt(const QByteArray& bytes, int offset) { return qFromLittleEndian<quint32>(bytes.constData() + offset); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));

    QByteArray readCopy = input;
    QBuffer readDevice(&readCopy);
    readDevice.open(QIODevice::ReadOnly);
    WavFileHeader header;
    if (header.read(&readDevice)) {
        if (size < size_t(WavFileHeader::headerSize) || header.millis() < 0 || header.seconds() < 0)
            std::abort();
        if (header.byteRate() > 0 && header.millis() > qint64(header.length()) * 1000)
            std::abort();
    } else if (size >= size_t(WavFileHeader::headerSize)) {
        std::abort();
    }

    QByteArray file = input;
    CountingBuffer device(&file);
    device.open(QIODevice::ReadWrite);
    const bool repaired = WavFileHeader::repairLengths(&device);
    if (file.size() != input.size())
        std::abort();
    for (int i = 0; i < input.size(); ++i) {
        const bool length = (i >= 4 && i < 8) || (i >= 40 && i < 44);
        if (!length && file.at(i) != input.at(i))
            std::abort();
    }
    if (!repaired) {
        if (device.writes != 0 && file != input)
            std::abort();
        return 0;
    }
    const qint64 dataBytes = qint64(size) - WavFileHeader::headerSize;
    if (lengthAt(file, 4) != quint32(qMin<qint64>(qint64(size) - 8, 0xffffffffLL))
        || qint64(lengthAt(file, 40)) > dataBytes)
        std::abort();
    // A repaired file is complete: the next start leaves it alone.
    const QByteArray first = file;
    CountingBuffer again(&file);
    again.open(QIODevice::ReadWrite);
    if (!WavFileHeader::repairLengths(&again) || again.writes != 0 || file != first)
        std::abort();
    return 0;
}
