// AudioWriter without an audio input: blocks are written to it the way the
// input writes them. The level rule, the file it writes, the copy from the
// temporary file and what a failing disk does.

#include "common/Log.h"
#include "common/ThreadPools.h"
#include "presentation/SignalMapper.h"
#include "recording/AudioWriter.h"
#include "recording/WavFileHeader.h"
#include "tests/support/AudioFormats.h"
#include "tests/support/RealParts.h"

#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Every format in these tests is 22050 Hz mono. Only the sample size, the sample type and the byte
// order vary, and the byte order is little-endian unless a row asks otherwise.
QAudioFormat makeFormat(int bits, QAudioFormat::SampleType type, QAudioFormat::Endian order = QAudioFormat::LittleEndian)
{
    return pcmFormat(22050, 1, bits, type, order);
}

// At 16-bit mono, one second is 22050 × 2 = 44100 bytes, or about 44 bytes per millisecond. The
// file sizes checked below rest on this: 110250 bytes for 2.5 s, and the gap bounds in the stall
// test.
const QAudioFormat kStandard = makeFormat(16, QAudioFormat::SignedInt);

// Samples of the given values in the format's size and byte order.
QByteArray samples(const QAudioFormat& format, const QList<qint64>& values)
{
    // Each value is cut to the sample's width by the cast and laid out in the format's byte order.
    // For example, -5 as a 16-bit sample becomes 0xFFFB, written FB FF little-endian. Any other
    // size (24-bit) leaves the sample as zero bytes, which is why the 24-bit row builds its block
    // directly.
    QByteArray bytes;
    const int size = format.sampleSize() / 8;
    for (qint64 value : values) {
        QByteArray one(size, 0);
        auto* at = reinterpret_cast<uchar*>(one.data());
        const bool big = format.byteOrder() == QAudioFormat::BigEndian;
        switch (size) {
        case 1: one[0] = char(value); break;
        case 2: big ? qToBigEndian(quint16(value), at) : qToLittleEndian(quint16(value), at); break;
        case 4: big ? qToBigEndian(quint32(value), at) : qToLittleEndian(quint32(value), at); break;
        default: break;
        }
        bytes += one;
    }
    return bytes;
}

// This is the level that silence measures. It is compared exactly, because subtracting two
// infinities gives NaN and would defeat a tolerance check.
const double kMinusInf = -std::numeric_limits<double>::infinity();

} // namespace

class TestAudioWriter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void measureBlock_data();
    void measureBlock();
    void smoothingAndNotifications();
    void notificationsAtMostEvery200Ms();
    void samplesSplitAcrossBlocks();
    void writesFileAndKeepsHeaderCurrent();
    void failedWriteRaisesReadOnlyAndGoesOn();
    void gapAfterStallIsFilledWithSilence();

private:
    // The tests read logged entries through m_log (the recorded duration, the count of write
    // failures) and the read-only flag through m_mapper.
    Log m_log;
    SignalMapper m_mapper;
};

void TestAudioWriter::initTestCase()
{
    ThreadPools::create(QCoreApplication::instance());
    // The recordings directory is the system volume's root. The write-to-file tests rely on this
    // when they expect copyLater() to be false for a temporary directory.
    QCoreApplication::instance()->setProperty("directory", QStorageInfo::root().rootPath());
}

// The disk-failure test leaves read-only raised, so each test starts with it cleared.
void TestAudioWriter::init() { m_mapper.setReadOnly(false); }

void TestAudioWriter::measureBlock_data()
{
    QTest::addColumn<QAudioFormat>("format");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<double>("expected"); // NaN: not measured

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QAudioFormat s8 = makeFormat(8, QAudioFormat::SignedInt);
    const QAudioFormat u8 = makeFormat(8, QAudioFormat::UnSignedInt);
    const QAudioFormat s16be = makeFormat(16, QAudioFormat::SignedInt, QAudioFormat::BigEndian);
    const QAudioFormat u16 = makeFormat(16, QAudioFormat::UnSignedInt);
    const QAudioFormat s32 = makeFormat(32, QAudioFormat::SignedInt);
    const QAudioFormat u32 = makeFormat(32, QAudioFormat::UnSignedInt);

    // The measure is the block's peak against full scale, in dB. For example, a tone peaking at
    // 8230 gives 20·log10(8230/32767), about -12 dB. The next row shows this: {0, 32767, -5} reads
    // 0 dB from its largest magnitude.
    QTest::newRow("s16 -12 dB tone") << kStandard << toneBlock16(8230) << 20 * std::log10(8230 / 32767.0);
    QTest::newRow("s16 full scale") << kStandard << samples(kStandard, {0, 32767, -5}) << 0.0;
    // -32768 has no positive counterpart in 16 bits. It is clamped to 32767, giving 0 dB rather
    // than slightly above.
    QTest::newRow("s16 minimum clamps to M") << kStandard << samples(kStandard, {-32768}) << 0.0;
    QTest::newRow("s16 silence") << kStandard << samples(kStandard, {0, 0, 0}) << kMinusInf;
    QTest::newRow("s16 big-endian") << s16be << samples(s16be, {16384, -100}) << 20 * std::log10(16384 / 32767.0);
    QTest::newRow("s8 half") << s8 << samples(s8, {-64, 10}) << 20 * std::log10(64 / 127.0);
    QTest::newRow("u8 mid-scale is silence") << u8 << samples(u8, {127, 127}) << kMinusInf;
    // Unsigned samples are measured as their distance from 2^(n-1)-1 over the unsigned maximum. So
    // 255 in 8 bits gives 128/255, and 127 is silence. At 16 bits, 65535 gives 32768/65535, about
    // -6 dB, and 0 gives 32767/65535.
    QTest::newRow("u8 top") << u8 << samples(u8, {255}) << 20 * std::log10(128 / 255.0);
    QTest::newRow("u16 full scale about -6 dB") << u16 << samples(u16, {65535}) << 20 * std::log10(32768 / 65535.0);
    QTest::newRow("u16 zero") << u16 << samples(u16, {0}) << 20 * std::log10(32767 / 65535.0);
    QTest::newRow("s32 quarter") << s32 << samples(s32, {536870912}) << 20 * std::log10(536870912 / 2147483647.0);
    QTest::newRow("u32 mid") << u32 << samples(u32, {2147483647}) << kMinusInf;
    // Float samples, 24-bit samples and blocks shorter than one sample are not measured:
    // measureBlock returns no value, marked here by NaN.
    QTest::newRow("float not measured") << makeFormat(32, QAudioFormat::Float) << QByteArray(8, 1) << nan;
    QTest::newRow("24-bit not measured") << makeFormat(24, QAudioFormat::SignedInt) << QByteArray(6, 1) << nan;
    QTest::newRow("less than a sample") << kStandard << QByteArray(1, 1) << nan;
}

void TestAudioWriter::measureBlock()
{
    QFETCH(QAudioFormat, format);
    QFETCH(QByteArray, block);
    QFETCH(double, expected);

    const std::optional<double> level = AudioWriter::measureBlock(format, block.constData(), block.size());
    if (std::isnan(expected)) {
        QVERIFY(!level);
        return;
    }
    QVERIFY(level);
    if (std::isinf(expected))
        QCOMPARE(*level, expected);
    else
        QVERIFY2(std::fabs(*level - expected) < 0.01, qPrintable(QString::number(*level)));
}

void TestAudioWriter::smoothingAndNotifications()
{
    qint64 now = 0;
    AudioWriter writer(kStandard);
    // The writer takes its time from this lambda, so each step sets now to simulate time without
    // waiting.
    writer.setClock([&now] { return now; });
    QVERIFY(writer.open(QIODevice::WriteOnly));
    QSignalSpy spy(&writer, &AudioWriter::audioLevelChanged);
    const QByteArray tone = toneBlock16(8230);
    const QByteArray silence(400, 0);
    const double toneDb = *AudioWriter::measureBlock(kStandard, tone.constData(), tone.size());

    struct Step
    {
        qint64 atMs;
        const QByteArray* block;
        double level;
        bool emitted;
    };
    // Smoothing is 0.3 × new + 0.7 × previous, starting from -40 dB. A level is announced only
    // when it has changed and more than 200 ms have passed since open, the last announcement, or a
    // restart on an unchanged level. So 250 is announced, 300 and 320 come too soon, and 700 is
    // announced 240 ms after 460.
    const double first = 0.3 * toneDb + 0.7 * -40.0;
    const double second = 0.3 * toneDb + 0.7 * first;
    const Step steps[] = {
        {100, &tone, first, false}, // within 200 ms of open: stored, not announced
        {250, &tone, second, true},
        {300, &silence, kMinusInf, false},
        {320, &tone, toneDb, false}, // after silence: taken unsmoothed
        {460, &tone, toneDb, false}, // unchanged level: nothing to announce, timer restarts
        {600, &silence, kMinusInf, false}, // 140 ms after the restart
        {700, &silence, kMinusInf, true},
    };
    for (const Step& step : steps) {
        now = step.atMs;
        const int before = spy.count();
        // write() always reports the whole block as taken.
        QCOMPARE(writer.write(*step.block), qint64(step.block->size()));
        if (std::isinf(step.level))
            QCOMPARE(writer.audioLevel(), step.level);
        else
            QVERIFY2(std::fabs(writer.audioLevel() - step.level) < 1e-9, qPrintable(QString::number(step.atMs)));
        QCOMPARE(spy.count() - before, step.emitted ? 1 : 0);
        if (step.emitted)
            QCOMPARE(spy.last().at(0).toDouble(), writer.audioLevel());
    }
}

void TestAudioWriter::notificationsAtMostEvery200Ms()
{
    qint64 now = 0;
    AudioWriter writer(kStandard);
    writer.setClock([&now] { return now; });
    QVERIFY(writer.open(QIODevice::WriteOnly));
    QList<qint64> times;
    connect(&writer, &AudioWriter::audioLevelChanged, this, [&] { times << now; });
    // 2-byte blocks, as Qt's PulseAudio input sometimes delivers them, with
    // changing levels every 7 ms for three seconds.
    for (int i = 0; now < 3000; ++i, now += 7)
        writer.write(samples(kStandard, {qint64(1000 + (i % 10) * 2000)}));
    // There must be at least ten announcements, so the check is not met vacuously. With every gap
    // over 200 ms, at most fourteen fit into 3000 ms.
    QVERIFY(times.size() >= 10);
    for (int i = 1; i < times.size(); ++i)
        QVERIFY2(times.at(i) - times.at(i - 1) > 200, qPrintable(QString::number(times.at(i))));
}

void TestAudioWriter::samplesSplitAcrossBlocks()
{
    qint64 now = 0;
    AudioWriter writer(kStandard);
    writer.setClock([&now] { return now; });
    QVERIFY(writer.open(QIODevice::WriteOnly));
    // In little-endian the first byte written alone is the low byte of the leading 0. The rest
    // begins with that sample's high byte, so a writer that dropped or misaligned the odd byte
    // would misread 16384.
    const QByteArray block = samples(kStandard, {0, 16384, 0});
    // One byte, then the rest: the 16384 must still be read as one sample.
    writer.write(block.left(1));
    writer.write(block.mid(1));
    const double expected = 0.3 * 20 * std::log10(16384 / 32767.0) + 0.7 * -40.0;
    QVERIFY2(std::fabs(writer.audioLevel() - expected) < 1e-9, qPrintable(QString::number(writer.audioLevel())));
}

void TestAudioWriter::writesFileAndKeepsHeaderCurrent()
{
    // The recordings directory is on the system volume (initTestCase): the
    // writer writes straight into the file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("audio.wav"));
    AudioWriter writer(kStandard);
    writer.setOutputPath(path);
    QVERIFY(!writer.copyLater());
    // The writer is asked for read-only access but still opens write-only. The next line checks
    // this.
    QVERIFY(writer.open(QIODevice::ReadOnly)); // opens write-only anyway
    QVERIFY(writer.isWritable() && !writer.isReadable());
    QCOMPARE(writer.actualPath(), path);

    // 2.5 s of samples in 441-byte blocks.
    const QByteArray block = toneBlock16(8230, 220) + QByteArray(1, 0); // odd sizes split samples
    for (int i = 0; i < 250; ++i)
        QCOMPARE(writer.write(block), qint64(block.size()));

    // A crash now would leave a file whose header covers whole seconds.
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        WavFileHeader header;
        QVERIFY(header.read(&file));
        // While recording, the header length is kept at whole seconds of data. After 2.5 s it lies
        // between 88200 (2 s) and the full 110250.
        QVERIFY2(header.length() >= 88200 && header.length() <= 110250, qPrintable(QString::number(header.length())));
    }

    QSignalSpy closed(&writer, &AudioWriter::closed);
    writer.close();
    QCOMPARE(closed.count(), 1); // at once: nothing to copy
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file is the 44-byte WAV header followed by all 110250 data bytes.
    QCOMPARE(file.size(), qint64(44 + 110250));
    WavFileHeader header;
    QVERIFY(header.read(&file));
    QCOMPARE(header.length(), 110250u);
    QCOMPARE(header.millis(), qint64(2500));
    const QList<Log::Entry> entries = m_log.entries();
    QVERIFY(!entries.isEmpty());
    // On close, the last log entry is the recorded duration in milliseconds.
    QCOMPARE(entries.last().name, QStringLiteral("recorded_audio_duration_ms"));
    QCOMPARE(entries.last().value.toUInt(), 2500u);
}

void TestAudioWriter::failedWriteRaisesReadOnlyAndGoesOn()
{
    // /dev/full takes the file open but fails every write. The test needs it to exist and be
    // writable.
    VC_REQUIRE_PART(QFileInfo(QStringLiteral("/dev/full")).isWritable(), "/dev/full");
    AudioWriter writer(kStandard);
    writer.setOutputPath(QStringLiteral("/dev/full"));
    QVERIFY(!writer.copyLater());
    QVERIFY(writer.open(QIODevice::WriteOnly));
    QSignalSpy level(&writer, &AudioWriter::audioLevelChanged);
    qint64 now = 0;
    writer.setClock([&now] { return now; });
    const QByteArray blocks[] = {toneBlock16(8230), toneBlock16(2000)};
    // Every block counts as taken (a short write would stall the input) while
    // the disk refuses them.
    for (int i = 0; i < 200; ++i, now += 10)
        QCOMPARE(writer.write(blocks[i / 20 % 2]), qint64(400));
    QVERIFY(m_mapper.readOnly());
    // Bytes are counted as received even though none reached the disk.
    QCOMPARE(writer.bytesReceived(), qint64(200 * 400));
    QVERIFY(level.count() >= 5); // the meter keeps moving
    int failures = 0;
    for (const Log::Entry& entry : m_log.entries())
        failures += entry.name == QLatin1String("audio_write_failed");
    // Repeated failures log the failure only once.
    QCOMPARE(failures, 1);
    writer.close();
}

void TestAudioWriter::gapAfterStallIsFilledWithSilence()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("audio.wav"));
    AudioWriter writer(kStandard);
    writer.setOutputPath(path);
    QVERIFY(!writer.copyLater());
    QVERIFY(writer.open(QIODevice::WriteOnly));
    // 2205 samples is 4410 bytes, 100 ms of audio.
    const QByteArray block = toneBlock16(8230, 2205); // 100 ms
    writer.write(block);
    QSignalSpy level(&writer, &AudioWriter::audioLevelChanged);
    QElapsedTimer silent;
    silent.start();
    QTest::qWait(600);
    writer.markStalled();
    QCOMPARE(level.count(), 1);
    // A stall announces -80 dB at once, rather than waiting for the 200 ms rule.
    QCOMPARE(level.last().at(0).toDouble(), -80.0);
    QCOMPARE(writer.audioLevel(), -80.0);
    writer.markStalled(); // once per stall
    QCOMPARE(level.count(), 1);
    writer.write(block);
    const qint64 silentMs = silent.elapsed();
    writer.close();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The first 44 bytes are the header.
    const QByteArray data = bytes.mid(44);
    QVERIFY(data.startsWith(block));
    QVERIFY(data.endsWith(block));
    const qint64 gapBytes = data.size() - 2 * block.size();
    // The gap is the silent time less the block that ended it.
    QVERIFY2(gapBytes >= (600 - 100) * 44 && gapBytes <= silentMs * 44 + 2, qPrintable(QString::number(gapBytes)));
    // The gap must be a whole number of 2-byte samples so that later samples stay aligned.
    QCOMPARE(gapBytes % 2, qint64(0));
    QCOMPARE(data.mid(block.size(), int(gapBytes)), QByteArray(int(gapBytes), 0));
}

QTEST_GUILESS_MAIN(TestAudioWriter)
#include "tst_audiowriter.moc"
