// The WAV header as written, read back and repaired after an interruption.

#include "recording/WavFileHeader.h"
#include "tests/support/AudioFormats.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

// Reads four bytes at offset `at` as an unsigned integer, least significant byte first; the
// header's integers are checked this way even in RIFX files.
quint32 le32(const QByteArray& bytes, int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); }
quint16 le16(const QByteArray& bytes, int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); }

// A header and `dataBytes` bytes of samples, lengths written as at close.
QByteArray closedFile(const QAudioFormat& format, int dataBytes)
{
    // QBuffer keeps its bytes in memory, so the finished file can be taken whole with data() once
    // the lengths are written.
    QBuffer buffer;
    // Opened for reading and writing because writeLengths goes back into the header after the
    // samples have been appended.
    buffer.open(QIODevice::ReadWrite);
    WavFileHeader(format).writeHeader(&buffer);
    buffer.write(QByteArray(dataBytes, '\x11'));
    WavFileHeader::writeLengths(&buffer);
    return buffer.data();
}

// Counts the writes that reach it.
class WriteCountingBuffer : public QBuffer
{
public:
    using QBuffer::QBuffer;
    int writes = 0;

protected:
    // Each QIODevice::write on this buffer reaches writeData, so a count of 0 shows that nothing
    // was written through it.
    qint64 writeData(const char* data, qint64 length) override
    {
        ++writes;
        return QBuffer::writeData(data, length);
    }
};

} // namespace

class TestWavFileHeader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void layout_data();
    void layout();
    void writeLengthsSeeksToEnd();
    void readRoundTrips_data();
    void readRoundTrips();
    void durations();
    void repairLengths_data();
    void repairLengths();
    void repairLeavesCompleteFileAlone();
    void repairRefusesOtherFiles();
};

void TestWavFileHeader::layout_data()
{
    QTest::addColumn<QAudioFormat>("format");
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<quint32>("byteRate");
    QTest::addColumn<quint16>("blockAlign");
    // Byte rate is sample rate × channels × bytes per sample, and block align is channels × bytes
    // per sample: 22050 × 1 × 2 = 44100, and 44100 × 6 × 4 = 1058400 with align 24. Big-endian
    // samples change the tag to RIFX.
    QTest::newRow("standard") << pcmFormat(22050, 1, 16, QAudioFormat::SignedInt, QAudioFormat::LittleEndian)
                              << QByteArray("RIFF") << 44100u << quint16(2);
    QTest::newRow("big-endian stereo")
        << pcmFormat(48000, 2, 16, QAudioFormat::SignedInt, QAudioFormat::BigEndian) << QByteArray("RIFX")
        << 192000u << quint16(4);
    QTest::newRow("8-bit unsigned") << pcmFormat(8000, 1, 8, QAudioFormat::UnSignedInt, QAudioFormat::LittleEndian)
                                    << QByteArray("RIFF") << 8000u << quint16(1);
    QTest::newRow("32-bit big-endian 6 channels")
        << pcmFormat(44100, 6, 32, QAudioFormat::SignedInt, QAudioFormat::BigEndian) << QByteArray("RIFX")
        << 1058400u << quint16(24);
}

void TestWavFileHeader::layout()
{
    QFETCH(QAudioFormat, format);
    QFETCH(QByteArray, tag);
    QFETCH(quint32, byteRate);
    QFETCH(quint16, blockAlign);

    const QByteArray bytes = closedFile(format, 1000);
    // A 44-byte header plus 1000 sample bytes; the RIFF length below counts everything after its
    // first 8 bytes, 1044 − 8 = 1036.
    QCOMPARE(bytes.size(), 1044);
    QCOMPARE(bytes.left(4), tag);
    // Header integers stay little-endian whatever the sample order.
    QCOMPARE(le32(bytes, 4), 1036u);
    QCOMPARE(bytes.mid(8, 8), QByteArray("WAVEfmt "));
    // A format chunk of 16 bytes with format code 1, the plain PCM layout.
    QCOMPARE(le32(bytes, 16), 16u);
    QCOMPARE(le16(bytes, 20), quint16(1));
    QCOMPARE(le16(bytes, 22), quint16(format.channelCount()));
    QCOMPARE(le32(bytes, 24), quint32(format.sampleRate()));
    QCOMPARE(le32(bytes, 28), byteRate);
    QCOMPARE(le16(bytes, 32), blockAlign);
    QCOMPARE(le16(bytes, 34), quint16(format.sampleSize()));
    QCOMPARE(bytes.mid(36, 4), QByteArray("data"));
    QCOMPARE(le32(bytes, 40), 1000u);

    // While recording both lengths are 0.
    QBuffer fresh;
    fresh.open(QIODevice::WriteOnly);
    // The header alone needs only write access, since no lengths are filled in.
    QVERIFY(WavFileHeader(format).writeHeader(&fresh));
    QCOMPARE(fresh.data().size(), 44);
    QCOMPARE(le32(fresh.data(), 4), 0u);
    QCOMPARE(le32(fresh.data(), 40), 0u);
}

void TestWavFileHeader::writeLengthsSeeksToEnd()
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    WavFileHeader(pcmFormat(22050, 1, 16, QAudioFormat::SignedInt, QAudioFormat::LittleEndian)).writeHeader(&buffer);
    buffer.write(QByteArray(10, 'a'));
    QVERIFY(WavFileHeader::writeLengths(&buffer));
    // writeLengths leaves the position at the end, 44 + 10 = 54, so the next write appends; the
    // second call then counts 12 data bytes.
    QCOMPARE(buffer.pos(), qint64(54));
    buffer.write("bb");
    QVERIFY(WavFileHeader::writeLengths(&buffer));
    QCOMPARE(le32(buffer.data(), 40), 12u);
    QCOMPARE(buffer.data().right(12), QByteArray("aaaaaaaaaabb"));
}

// Reuses the layout rows; the tag column is not fetched here.
void TestWavFileHeader::readRoundTrips_data() { layout_data(); }

void TestWavFileHeader::readRoundTrips()
{
    QFETCH(QAudioFormat, format);
    QFETCH(quint32, byteRate);
    QFETCH(quint16, blockAlign);

    QByteArray bytes = closedFile(format, 3000);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    WavFileHeader header;
    QVERIFY(header.read(&buffer));
    QCOMPARE(header.byteOrder(), format.byteOrder());
    QCOMPARE(header.formatChunkSize(), 16u);
    QCOMPARE(header.audioFormat(), quint16(1));
    QCOMPARE(header.channelCount(), quint16(format.channelCount()));
    QCOMPARE(header.sampleRate(), quint32(format.sampleRate()));
    QCOMPARE(header.byteRate(), byteRate);
    QCOMPARE(header.blockAlign(), blockAlign);
    QCOMPARE(header.sampleSize(), quint16(format.sampleSize()));
    QCOMPARE(header.length(), 3000u);

    // One byte short of a full header, so read must fail.
    QByteArray shortBytes = bytes.left(43);
    QBuffer truncated(&shortBytes);
    truncated.open(QIODevice::ReadOnly);
    QVERIFY(!WavFileHeader().read(&truncated));
}

void TestWavFileHeader::durations()
{
    const QAudioFormat standard = pcmFormat(22050, 1, 16, QAudioFormat::SignedInt, QAudioFormat::LittleEndian);
    // 441000 + 13230 + 2 bytes at 44100 bytes per second is 10 s, plus 0.3 s, plus 2 bytes worth
    // under a millisecond, so seconds gives 10 and millis gives 10300.
    QByteArray bytes = closedFile(standard, 441000 + 4410 * 3 + 2);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    WavFileHeader header;
    QVERIFY(header.read(&buffer));
    QCOMPARE(header.seconds(), qint64(10));
    QCOMPARE(header.millis(), qint64(10300));
    // A header that has read nothing reports 0 ms.
    QCOMPARE(WavFileHeader().millis(), qint64(0));
}

void TestWavFileHeader::repairLengths_data()
{
    QTest::addColumn<int>("dataBytes");
    QTest::addColumn<int>("blockAlign");
    QTest::addColumn<quint32>("expectedData");
    // The data length is cut back to whole frames: 8821 bytes at align 2 gives 8820, and 8822 at
    // align 4 gives 2205 frames, or 8820 bytes.
    QTest::newRow("whole frames") << 8820 << 2 << 8820u;
    QTest::newRow("cut inside a frame") << 8821 << 2 << 8820u;
    QTest::newRow("stereo cut") << 8822 << 4 << 8820u;
    QTest::newRow("header only") << 0 << 2 << 0u;
}

void TestWavFileHeader::repairLengths()
{
    QFETCH(int, dataBytes);
    QFETCH(int, blockAlign);
    QFETCH(quint32, expectedData);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("audio.wav"));
    {
        // What a crash leaves: the header with lengths 0, then the samples.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 16-bit samples, so the channel count is blockAlign / 2; align 4 gives stereo.
        const QAudioFormat format = pcmFormat(22050, blockAlign / 2, 16, QAudioFormat::SignedInt, QAudioFormat::LittleEndian);
        WavFileHeader(format).writeHeader(&file);
        file.write(QByteArray(dataBytes, '\x22'));
    }
    // The inner scope has closed the file, so every written byte is on disk when the repair reads
    // it.
    QVERIFY(WavFileHeader::repairLengths(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes.size(), 44 + dataBytes);
    // The RIFF length still counts every byte after the first 8, including a cut frame's: 8821
    // sample bytes give 36 + 8821.
    QCOMPARE(le32(bytes, 4), quint32(36 + dataBytes));
    QCOMPARE(le32(bytes, 40), expectedData);
    QCOMPARE(bytes.mid(44), QByteArray(dataBytes, '\x22'));

    // Once repaired the file is complete: the next start writes nothing,
    // also when a frame was cut.
    QByteArray repaired = bytes;
    WriteCountingBuffer again(&repaired);
    QVERIFY(again.open(QIODevice::ReadWrite));
    // Here the data length may be smaller than the bytes after the header, and the file must still
    // count as complete.
    QVERIFY(WavFileHeader::repairLengths(&again));
    QCOMPARE(again.writes, 0);
    QCOMPARE(repaired, bytes);
}

void TestWavFileHeader::repairLeavesCompleteFileAlone()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("audio.wav"));
    // An odd data size in a complete file stays as it was written.
    const QByteArray complete = closedFile(pcmFormat(22050, 1, 16, QAudioFormat::SignedInt, QAudioFormat::LittleEndian), 101);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(complete);
    }
    const QDateTime before = QFileInfo(path).lastModified();
    QVERIFY(WavFileHeader::repairLengths(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), complete);
    // An unchanged modification time shows that the file was not opened for writing.
    QCOMPARE(QFileInfo(path).lastModified(), before);
}

void TestWavFileHeader::repairRefusesOtherFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("not.wav"));
    // It is longer than a header, so the refusal rests on its content, not on its size.
    const QByteArray text = QByteArray("This is not a WAV file, but it is longer than forty-four bytes.");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QVERIFY(!WavFileHeader::repairLengths(path));
    // A file that does not exist is refused too.
    QVERIFY(!WavFileHeader::repairLengths(dir.filePath(QStringLiteral("missing.wav"))));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A refused file keeps its bytes.
    QCOMPARE(file.readAll(), text);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestWavFileHeader)
#include "tst_wavfileheader.moc"
