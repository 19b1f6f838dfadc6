// Slide pictures written by PngWriter read back pixel for pixel, by Qt and by
// ImageMagick (convert-im6.q16 and identify-im6.q16, two decoders besides
// ours), for the kinds of picture a recording meets: flat and text slides,
// photographs, noise, odd sizes down to one pixel wide or high, pictures
// with transparency and in other formats.

#include "recording/PngWriter.h"
#include "tests/support/PhotoPicture.h"

#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

QImage flatSlide(QSize size)
{
    // Opaque RGB32 slide with a dark band over the top eighth and one coloured block, so it has
    // large flat areas and hard edges; at 1920x1080 the band is 1920x135 and the block sits at
    // 960,360 with size 480x360.
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 250));
    QPainter painter(&image);
    painter.fillRect(0, 0, size.width(), size.height() / 8, QColor(20, 60, 120));
    painter.fillRect(size.width() / 2, size.height() / 3, size.width() / 4, size.height() / 3, QColor(200, 40, 90));
    return image;
}

QImage textSlide(QSize size)
{
    // Draws onto a flat slide, so the text and ellipse add antialiased edges with many in-between
    // colours on top of the flat areas.
    QImage image = flatSlide(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    // The pixel size never drops below 8: at 1080 high it is 54, at 200 high 10, at 1079 high 53.
    font.setPixelSize(std::max(8, size.height() / 20));
    painter.setFont(font);
    painter.setPen(Qt::black);
    // Eight lines start a quarter down and step a twelfth of the height; at 1080 high the
    // baselines run from 270 to 900.
    for (int line = 0; line < 8; ++line)
        painter.drawText(size.width() / 16, size.height() / 4 + line * size.height() / 12,
                         QStringLiteral("\u2022 Point %1: revenue grew by %2 percent").arg(line + 1).arg(line * 3 + 4));
    // A 3-pixel pen gives a thin antialiased curve near the bottom right corner.
    painter.setPen(QPen(QColor(40, 120, 200), 3));
    painter.drawEllipse(QPoint(size.width() * 3 / 4, size.height() * 3 / 4), size.width() / 10, size.height() / 10);
    return image;
}

// Soft shapes with a little sensor noise, as a photograph shows them.
QImage photo(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGB32);
    // The whole image rectangle is handed to paintPhoto, so every pixel is painted.
    paintPhoto(image, image.rect(), seed);
    return image;
}

QImage photoSlide(QSize size)
{
    QImage image = textSlide(size);
    QPainter painter(&image);
    // At 1920x1080 the frame is 1536x756 at 192,216. The photo is made at the frame's own size, so
    // drawImage copies it without scaling.
    const QRect frame(size.width() / 10, size.height() / 5, size.width() * 8 / 10, size.height() * 7 / 10);
    painter.drawImage(frame, photo(frame.size(), 7));
    return image;
}

QImage noise(QSize size, QImage::Format format, quint32 seed)
{
    // The image is not filled first, because the loop writes every pixel. Each scanline is read as
    // 32-bit QRgb values, which holds only for the two 32-bit formats the rows pass in.
    QImage image(size, format);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = format == QImage::Format_RGB32 ? (random.generate() | 0xff000000u) : random.generate();
    }
    return image;
}

// Transparency from clear to opaque, over colours that stay visible.
QImage translucent(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba(x * 7 % 256, y * 13 % 256, (x + y) % 256, (x * 255) / std::max(1, size.width() - 1)));
    return image;
}

// What a reader must see: the picture as 8-bit RGB or RGBA.
QImage expected(const QImage& picture)
{
    // Premultiplied ARGB comes back as straight ARGB32, while grayscale and RGB16 become RGB32. A
    // reader is therefore checked against unpremultiplied 8-bit values.
    return picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

QByteArray rawBytes(const QImage& picture)
{
    // The pixels are packed row by row with no padding, R G B and then A if present. This is the
    // layout ImageMagick writes for rgb: or rgba: at depth 8, so a 101x57 picture with alpha gives
    // 101*57*4 = 23028 bytes.
    const QImage pixels = expected(picture);
    const bool alpha = pixels.hasAlphaChannel();
    QByteArray bytes;
    bytes.reserve(pixels.width() * pixels.height() * (alpha ? 4 : 3));
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            bytes.append(char(qRed(line[x])));
            bytes.append(char(qGreen(line[x])));
            bytes.append(char(qBlue(line[x])));
            if (alpha)
                bytes.append(char(qAlpha(line[x])));
        }
    }
    return bytes;
}

// The first pixel that differs, for a readable failure.
QString firstDifference(const QImage& a, const QImage& b)
{
    // Sizes are checked first because the pixel loop below assumes both pictures have the same
    // dimensions.
    if (a.size() != b.size())
        return QStringLiteral("size %1x%2 against %3x%4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
    // The scan runs row by row, so the first mismatch in reading order is reported with both
    // values in hex. The empty result means equal, which roundTrip checks with isEmpty.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("pixel %1,%2: %3 against %4").arg(x).arg(y).arg(a.pixel(x, y), 8, 16).arg(b.pixel(x, y), 8, 16);
    return QString();
}

struct ToolRun
{
    // -1 stays the result for a tool that timed out, did not start or crashed, so none of these
    // can pass as exit code 0.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ToolRun runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolRun run;
    // A tool that cannot start also makes waitForFinished return false, so it lands here too. The
    // kill and the second wait stop the QProcess from being destroyed while the tool still runs,
    // and the non-empty err fails the caller's check.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        run.err = "did not finish";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace

class TestPngWriter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void failures();
};

void TestPngWriter::roundTrip_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::newRow("flat slide, 1080p") << flatSlide(QSize(1920, 1080));
    QTest::newRow("text slide, 1080p") << textSlide(QSize(1920, 1080));
    QTest::newRow("photo slide, 1080p") << photoSlide(QSize(1920, 1080));
    QTest::newRow("photo") << photo(QSize(640, 360), 3);
    QTest::newRow("noise") << noise(QSize(333, 217), QImage::Format_RGB32, 11);
    QTest::newRow("odd size, text") << textSlide(QSize(1921, 1079));
    QTest::newRow("odd size, photo") << photo(QSize(37, 29), 5);
    // The rows from here down to "three pixels wide" cover sizes whose rows are one to three
    // pixels long, or which are a single row high.
    QTest::newRow("one pixel") << noise(QSize(1, 1), QImage::Format_RGB32, 1);
    QTest::newRow("one pixel wide, photo") << photo(QSize(1, 257), 9);
    QTest::newRow("one pixel wide, noise") << noise(QSize(1, 300), QImage::Format_RGB32, 2);
    QTest::newRow("one pixel high, photo") << photo(QSize(1921, 1), 4);
    QTest::newRow("two pixels wide") << noise(QSize(2, 5), QImage::Format_RGB32, 3);
    QTest::newRow("three pixels wide, photo") << photo(QSize(3, 64), 6);
    QTest::newRow("transparency") << translucent(QSize(101, 57));
    QTest::newRow("transparent noise") << noise(QSize(64, 65), QImage::Format_ARGB32, 8);
    // expected() turns this picture back into straight alpha, so the file must hold
    // unpremultiplied values.
    QTest::newRow("premultiplied") << translucent(QSize(31, 9)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Grayscale has no alpha channel, so it is compared as RGB32 with equal red, green and blue.
    QTest::newRow("grayscale") << textSlide(QSize(320, 200)).convertToFormat(QImage::Format_Grayscale8);
    // RGB16 holds 5-6-5 colour; the reference is its expansion to 8 bits per channel.
    QTest::newRow("16-bit colour") << photo(QSize(120, 80), 12).convertToFormat(QImage::Format_RGB16);
}

void TestPngWriter::roundTrip()
{
    QFETCH(QImage, picture);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("0-0001.png"));
    QString error;
    QVERIFY2(PngWriter::write(picture, path, &error), qPrintable(error));
    const QImage want = expected(picture);

    // Qt (libpng).
    QImage read(path, "PNG");
    QVERIFY2(!read.isNull(), "Qt cannot read the file");
    // An opaque picture must not come back with an alpha channel, and a translucent one must not
    // lose its alpha channel.
    QCOMPARE(read.hasAlphaChannel(), picture.hasAlphaChannel());
    // The image Qt reads is converted to the reference's format, so the comparison looks only at
    // pixel values.
    const QImage got = read.convertToFormat(want.format());
    const QString difference = firstDifference(got, want);
    QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("Qt reads ") + difference));

    // ImageMagick: its own checks (chunk CRCs, the zlib stream) complain on
    // standard error; the raw pixels must be ours.
    const ToolRun identify = runTool(QStringLiteral("identify-im6.q16"), {QStringLiteral("-format"), QStringLiteral("%m %w %h"), path});
    QVERIFY2(identify.exitCode == 0 && identify.err.isEmpty(), identify.err.constData());
    QCOMPARE(QString::fromLatin1(identify.out),
             QStringLiteral("PNG %1 %2").arg(picture.width()).arg(picture.height()));
    const QString raw = dir.filePath(QStringLiteral("pixels.raw"));
    // The raw layout is chosen from the picture's alpha so that it matches what rawBytes builds.
    const QString rawFormat = picture.hasAlphaChannel() ? QStringLiteral("rgba:") : QStringLiteral("rgb:");
    const ToolRun convert = runTool(QStringLiteral("convert-im6.q16"), {path, QStringLiteral("-depth"), QStringLiteral("8"), rawFormat + raw});
    QVERIFY2(convert.exitCode == 0 && convert.err.isEmpty(), convert.err.constData());
    QFile rawFile(raw);
    QVERIFY(rawFile.open(QIODevice::ReadOnly));
    const QByteArray magickPixels = rawFile.readAll();
    const QByteArray wantPixels = rawBytes(picture);
    // Comparing sizes first gives a clear message for a wrong layout; the noise row, for example,
    // needs 333*217*3 = 216783 bytes.
    QCOMPARE(magickPixels.size(), wantPixels.size());
    QVERIFY2(magickPixels == wantPixels, "ImageMagick reads other pixels");
}

void TestPngWriter::failures()
{
    QTemporaryDir dir;
    QString error;
    // A folder that is gone: no file, and a reason to log.
    const QString missing = dir.filePath(QStringLiteral("gone/0-0001.png"));
    QVERIFY(!PngWriter::write(flatSlide(QSize(64, 48)), missing, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(missing));

    // A null picture writes nothing, not even an empty file.
    error.clear();
    const QString empty = dir.filePath(QStringLiteral("0-0002.png"));
    QVERIFY(!PngWriter::write(QImage(), empty, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(empty));
    // encode on a null picture gives no bytes at all.
    QVERIFY(PngWriter::encode(QImage()).isEmpty());
}

QTEST_MAIN(TestPngWriter)
#include "tst_pngwriter.moc"
