// The camera's frame path without a camera (none exists on test machines):
// frames made from images go through the grabber, and the save tasks write
// them as slides of screen 0.

#include "common/Log.h"
#include "presentation/Presentation.h"
#include "presentation/SignalMapper.h"
#include "presentation/TimestampList.h"
#include "recording/CameraFrameGrabber.h"
#include "recording/SaveCameraFrameRunnable.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QVideoSurfaceFormat>
#include <QtTest>

namespace {

// Each image has one red pixel at (1,1) on a flat colour. Checks can then tell the fill at (5,5)
// from a pixel that proves the whole image came through.
QImage testImage(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    image.setPixel(1, 1, qRgb(255, 0, 0));
    return image;
}

// This returns an empty array if the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestCameraFrameGrabber : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void pixelFormats();
    void onlyOneFramePer500Ms();
    void framesAreCopies();
    void invalidFrameRefused();
    void yuvFrameBecomesImage();
    void watchdogFiresWhenFramesStop();
    void saveTasksWriteSlides();
    void saveTaskMarkers_data();
    void saveTaskMarkers();

private:
    Log m_log;
    SignalMapper m_mapper;
    // m_root is the recordings directory for every Presentation made in these tests.
    QTemporaryDir m_root;
};

void TestCameraFrameGrabber::initTestCase() { QCoreApplication::instance()->setProperty("directory", m_root.path()); }

// The failing-save row raises read-only, so each test starts with it cleared.
void TestCameraFrameGrabber::init() { m_mapper.setReadOnly(false); }

void TestCameraFrameGrabber::pixelFormats()
{
    CameraFrameGrabber grabber;
    for (auto handle : {QAbstractVideoBuffer::NoHandle, QAbstractVideoBuffer::GLTextureHandle}) {
        const QList<QVideoFrame::PixelFormat> formats = grabber.supportedPixelFormats(handle);
        // The grabber offers the same 31 formats, numbered 1 to 31 in order, for both handle
        // types.
        QCOMPARE(formats.size(), 31);
        for (int i = 0; i < formats.size(); ++i)
            QCOMPARE(int(formats.at(i)), i + 1);
    }
    // The camera asks with start(): the formats a camera delivers are taken.
    QVERIFY(grabber.start(QVideoSurfaceFormat(QSize(64, 48), QVideoFrame::Format_RGB32)));
    grabber.stop();
    QVERIFY(grabber.start(QVideoSurfaceFormat(QSize(64, 48), QVideoFrame::Format_YUV420P)));
    grabber.stop();
    QVERIFY(!grabber.start(QVideoSurfaceFormat(QSize(64, 48), QVideoFrame::Format_ABGR32)));
}

void TestCameraFrameGrabber::onlyOneFramePer500Ms()
{
    qint64 now = 0;
    CameraFrameGrabber grabber;
    grabber.setClock([&now] { return now; });
    QList<qint64> passed;
    QList<QPair<QImage, QImage>> pairs;
    connect(&grabber, &CameraFrameGrabber::frameAvailable, this, [&](const QImage& previous, const QImage& current) {
        passed << now;
        pairs << qMakePair(previous, current);
    });
    // 30 frames per second for three seconds, each a different colour.
    for (int i = 0; now <= 3000; ++i, now = i * 1000 / 30)
        QVERIFY(grabber.present(QVideoFrame(testImage(32, 24, qRgb(i, i, i)))));
    // The first frame, then the first one more than 500 ms after the last
    // one passed on: about two per second.
    QCOMPARE(passed, QList<qint64>({0, 533, 1066, 1600, 2133, 2666}));
    // Each signal carries the previously passed frame and the current one. The first has no
    // predecessor, so its previous image is null.
    QVERIFY(pairs.first().first.isNull());
    for (int i = 1; i < pairs.size(); ++i)
        QCOMPARE(pairs.at(i).first, pairs.at(i - 1).second);
    // The second frame passed on is frame 16, so its fill is grey 16.
    QCOMPARE(pairs.at(1).second.pixel(5, 5), qRgb(16, 16, 16));
}

void TestCameraFrameGrabber::framesAreCopies()
{
    CameraFrameGrabber grabber;
    QImage current;
    connect(&grabber, &CameraFrameGrabber::frameAvailable, this, [&](const QImage&, const QImage& image) { current = image; });
    QImage source = testImage(16, 16, qRgb(10, 20, 30));
    QVERIFY(grabber.present(QVideoFrame(source)));
    // Changing the source after present() must not change the image already passed on.
    source.fill(qRgb(0, 0, 0));
    QCOMPARE(current.size(), QSize(16, 16));
    QCOMPARE(current.pixel(5, 5), qRgb(10, 20, 30));
    QCOMPARE(current.pixel(1, 1), qRgb(255, 0, 0));
}

void TestCameraFrameGrabber::invalidFrameRefused()
{
    CameraFrameGrabber grabber;
    QSignalSpy frames(&grabber, &CameraFrameGrabber::frameAvailable);
    // A default-constructed frame is invalid and is refused without a signal.
    QVERIFY(!grabber.present(QVideoFrame()));
    QCOMPARE(frames.count(), 0);
}

void TestCameraFrameGrabber::yuvFrameBecomesImage()
{
    // A planar YUV frame, as cameras deliver them: mid-grey (Y 126, U = V = 128).
    const QSize size(32, 16);
    const int ySize = size.width() * size.height();
    // YUV420P holds a full Y plane of width × height bytes followed by U and V planes of a quarter
    // of that size each: 1.5 times the Y plane in total.
    QVideoFrame frame(ySize * 3 / 2, size, size.width(), QVideoFrame::Format_YUV420P);
    QVERIFY(frame.map(QAbstractVideoBuffer::WriteOnly));
    memset(frame.bits(), 126, ySize);
    // One memset fills both chroma planes with 128 (no colour), since they lie back to back.
    memset(frame.bits() + ySize, 128, ySize / 2);
    frame.unmap();

    CameraFrameGrabber grabber;
    QImage current;
    connect(&grabber, &CameraFrameGrabber::frameAvailable, this, [&](const QImage&, const QImage& image) { current = image; });
    QVERIFY(grabber.present(frame));
    QVERIFY(!current.isNull());
    QCOMPARE(current.size(), size);
    const QColor pixel = current.pixelColor(10, 10);
    // Grey converts to roughly equal red and blue, with green near the middle of the range.
    QVERIFY2(qAbs(pixel.red() - pixel.blue()) < 8 && pixel.green() > 100 && pixel.green() < 150,
             qPrintable(pixel.name()));
}

void TestCameraFrameGrabber::watchdogFiresWhenFramesStop()
{
    CameraFrameGrabber grabber;
    QSignalSpy timeout(&grabber, &CameraFrameGrabber::timeout);
    QVERIFY(grabber.present(QVideoFrame(testImage(8, 8, qRgb(1, 2, 3)))));
    // The watchdog fires once after frames stop coming. The wait allows up to 10 s for that.
    QVERIFY(timeout.wait(10000));
    QCOMPARE(timeout.count(), 1); // single shot
    // Armed without any frame, as for a camera that never delivers.
    grabber.armWatchdog();
    QVERIFY(timeout.wait(10000));
}

void TestCameraFrameGrabber::saveTasksWriteSlides()
{
    Presentation presentation;
    QVERIFY(presentation.init(false));
    QThreadPool pool;
    pool.setMaxThreadCount(5);
    QList<SaveCameraFrameRunnable*> done;
    const int frames = 8;
    // Frame i is saved as slide i, with time 1000 × i + 499 ms. Five threads let the eight tasks
    // finish in any order.
    for (int i = 0; i < frames; ++i) {
        auto* task = new SaveCameraFrameRunnable(CaptureTarget::of(&presentation), quint32(1000 * i + 499), i,
                                                 QImage(), testImage(40, 30, qRgb(i * 20, 0, 0)));
        // The connection is queued, so done arrives on the test thread, and QTRY_COMPARE polls the
        // event loop until all eight have arrived.
        connect(task, &SaveCameraFrameRunnable::done, this, [&](SaveCameraFrameRunnable* self) { done << self; },
                Qt::QueuedConnection);
        QVERIFY(!task->imagesSame());
        pool.start(task);
    }
    QVERIFY(pool.waitForDone(60000));
    QTRY_COMPARE(done.size(), frames);

    QCOMPARE(presentation.slideCount(), frames);
    QCOMPARE(presentation.screens().value(0), QSize(40, 30));
    const QDir folder = presentation.directory();
    for (int n = 0; n < frames; ++n) {
        const QImage saved(folder.filePath(TimestampList::pictureName(0, n)));
        QCOMPARE(saved.size(), QSize(40, 30));
    }
    QVERIFY(!folder.exists(TimestampList::pictureName(0, frames)));
    // No picture exists beyond the eighth slide, and none for a screen 1.
    QVERIFY(!folder.exists(TimestampList::pictureName(1, 0)));
    // One line per slide in each list; tasks finish in any order, but each
    // line carries the number and time its frame was given.
    const QVector<TimestampList::Line> ms = TimestampList::parse(readAll(folder.filePath(TimestampList::millisecondsFileName())), false);
    const QVector<TimestampList::Line> secs = TimestampList::parse(readAll(folder.filePath(TimestampList::secondsFileName())), true);
    QCOMPARE(ms.size(), frames);
    QCOMPARE(secs.size(), frames);
    QSet<int> slides;
    for (const TimestampList::Line& line : ms) {
        slides.insert(line.slide);
        QCOMPARE(line.timeMs, 1000 * line.slide + 499);
    }
    QCOMPARE(slides.size(), frames);
    QVERIFY(!m_mapper.readOnly());
    // Slide numbers are written padded, so the first line begins with zeros.
    QVERIFY(readAll(folder.filePath(TimestampList::secondsFileName())).startsWith("000"));
}

void TestCameraFrameGrabber::saveTaskMarkers_data()
{
    QTest::addColumn<bool>("nullImage");
    QTest::addColumn<QByteArray>("marker");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("null image") << true << QByteArray("NULL SCREENSHOT") << QStringLiteral("saving_screenshot_null") << false;
    QTest::newRow("save fails") << false << QByteArray("SAVE FAILED") << QStringLiteral("saving_screenshot_save_failed") << true;
}

void TestCameraFrameGrabber::saveTaskMarkers()
{
    QFETCH(bool, nullImage);
    QFETCH(QByteArray, marker);
    QFETCH(QString, warning);
    QFETCH(bool, readOnly);

    Presentation presentation;
    QVERIFY(presentation.init(false));
    const QDir folder = presentation.directory();
    // A folder where the picture should go makes the PNG unwritable.
    if (!nullImage)
        QVERIFY(folder.mkdir(TimestampList::pictureName(0, 0)));
    auto* task = new SaveCameraFrameRunnable(CaptureTarget::of(&presentation), 1500, 0, QImage(),
                                             nullImage ? QImage() : testImage(8, 8, qRgb(9, 9, 9)));
    QThreadPool pool;
    pool.start(task);
    QVERIFY(pool.waitForDone(60000));
    // Either failure writes its marker into the slide's .log file. The slide is still counted and
    // both timestamp lists still get its line, but no screen size is recorded.
    QCOMPARE(readAll(folder.filePath(QStringLiteral("0-0000.log"))), marker);
    QCOMPARE(presentation.slideCount(), 1);
    QCOMPARE(readAll(folder.filePath(TimestampList::millisecondsFileName())), QByteArray("0000-1500\n"));
    QCOMPARE(readAll(folder.filePath(TimestampList::secondsFileName())), QByteArray("0000-2\n"));
    QVERIFY(presentation.screens().isEmpty());
    const Log::Entry last = m_log.entries().last();
    QCOMPARE(last.name, warning);
    // The warning's value is the slide number, 0.
    QCOMPARE(last.value.toInt(), 0);
    // Read-only may be raised after the task finishes, so it is polled rather than read once.
    QTRY_COMPARE(m_mapper.readOnly(), readOnly);
}

// A GUI application: the presentation reads its folder through qApp.
QTEST_MAIN(TestCameraFrameGrabber)
#include "tst_cameraframegrabber.moc"
