// Prints figures of the capture pipeline on the X server named by DISPLAY
// (the test harness's Xvfb with two 1920x1080 monitors), each beside a peer
// tool measured in the same run:
//   1. input event -> first picture of both monitors: a key press sent with
//      XTEST, through the XInput2 tap, the capture thread's debounce and a
//      take task on the pool, to the second monitor's picture;
//   2. grab cost per 1080p monitor (MIT-SHM and GetImage) against
//      ffmpeg -f x11grab, per frame;
//   3. PNG save time per slide (both monitors) against ImageMagick's
//      convert-im6.q16 on the same pictures.
// Not a test: nothing here passes or fails on a number.

#include "Presentation.h"
#include "ScreenRecorderX11.h"
#include "ThreadPools.h"
#include "X11DisplayCapture.h"
#include "X11EventTap.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2.0;
}

// A slide as a talk shows it: a title, bullet lines, a chart.
QImage slideLike(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int monitor = 0; monitor * 1920 < size.width(); ++monitor) {
        const int x0 = monitor * 1920;
        painter.fillRect(x0, 0, 1920, 140, QColor(20, 60, 120));
        QFont title = painter.font();
        title.setPixelSize(64);
        painter.setFont(title);
        painter.setPen(Qt::white);
        painter.drawText(x0 + 80, 100, QStringLiteral("Quarterly results, monitor %1").arg(monitor));
        QFont body = title;
        body.setPixelSize(40);
        painter.setFont(body);
        painter.setPen(Qt::black);
        for (int line = 0; line < 8; ++line)
            painter.drawText(x0 + 120, 240 + line * 70, QStringLiteral("\u2022 Point %1: revenue grew by %2 percent").arg(line + 1).arg(line * 3 + 4));
        QLinearGradient gradient(x0 + 1200, 300, x0 + 1800, 900);
        gradient.setColorAt(0, QColor(250, 180, 40));
        gradient.setColorAt(1, QColor(200, 40, 90));
        for (int bar = 0; bar < 6; ++bar)
            painter.fillRect(x0 + 1220 + bar * 100, 950 - bar * 110, 70, bar * 110 + 50, gradient);
    }
    return image;
}

double runSeconds(const QString& program, const QStringList& arguments)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return -1.0;
    }
    return timer.nsecsElapsed() / 1e9;
}

// Wraps the real display capture and notes when the first take after an
// input event has read the last monitor.
class TimedCapture : public DisplayCapture
{
public:
    struct Shared
    {
        std::mutex mutex;
        QElapsedTimer clock;
        qint64 sentNs = -1; // when the last key press was sent
        QVector<double> latenciesMs;
    };

    explicit TimedCapture(Shared* shared) : m_shared(shared) {}
    QVector<quint32> activeDisplays(int maxCount) override
    {
        m_displays = m_capture.activeDisplays(maxCount);
        return m_displays;
    }
    QImage grab(quint32 display) override
    {
        QImage picture = m_capture.grab(display);
        if (!m_displays.isEmpty() && display == m_displays.last()) {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            if (m_shared->sentNs >= 0) {
                m_shared->latenciesMs.append((m_shared->clock.nsecsElapsed() - m_shared->sentNs) / 1e6);
                m_shared->sentNs = -1; // retakes of the same capture do not count
            }
        }
        return picture;
    }

private:
    Shared* m_shared;
    X11DisplayCapture m_capture;
    QVector<quint32> m_displays;
};

void benchInputToPicture(int samples)
{
    TimedCapture::Shared shared;
    shared.clock.start();
    QTemporaryDir root;
    QCoreApplication::instance()->setProperty("directory", root.path());
    Presentation presentation;
    presentation.init(false);
    presentation.setRecordingStart(QDateTime::currentDateTime());

    auto* recorder = new ScreenRecorderX11([&shared] { return std::unique_ptr<DisplayCapture>(new TimedCapture(&shared)); });
    QThread thread;
    QObject::connect(&thread, &QThread::started, recorder, &ScreenRecorder::init);
    QObject::connect(&thread, &QThread::finished, recorder, &ScreenRecorder::deinit);
    X11EventTap* tap = recorder->tap();
    recorder->moveToThread(&thread);
    thread.start();
    while (!tap->isInstalled())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QMetaObject::invokeMethod(recorder, "startCapture", Qt::BlockingQueuedConnection, Q_ARG(Presentation*, &presentation));

    xcb_connection_t* input = xcb_connect(nullptr, nullptr);
    const xcb_window_t root_window = xcb_setup_roots_iterator(xcb_get_setup(input)).data->root;
    const uint8_t keycode = 65; // space on the default keymap
    for (int i = 0; i < samples; ++i) {
        // Past the 700 ms between captures, so every press is taken at once.
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 900)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.sentNs = shared.clock.nsecsElapsed();
        }
        xcb_test_fake_input(input, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, root_window, 0, 0, 0);
        xcb_test_fake_input(input, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, root_window, 0, 0, 0);
        xcb_flush(input);
    }
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    xcb_disconnect(input);
    QMetaObject::invokeMethod(recorder, "stopCapture", Qt::QueuedConnection);
    settle.restart();
    while (settle.elapsed() < 4000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    thread.quit();
    thread.wait();
    ThreadPools::named("saveScreenshotThreadPool")->waitForDone();

    std::lock_guard<std::mutex> lock(shared.mutex);
    std::printf("input event -> first picture of both monitors: median %.2f ms, min %.2f, max %.2f (%d presses)\n",
                median(shared.latenciesMs),
                shared.latenciesMs.isEmpty() ? 0.0 : *std::min_element(shared.latenciesMs.cbegin(), shared.latenciesMs.cend()),
                shared.latenciesMs.isEmpty() ? 0.0 : *std::max_element(shared.latenciesMs.cbegin(), shared.latenciesMs.cend()),
                int(shared.latenciesMs.size()));
}

void benchGrab(int frames)
{
    X11DisplayCapture capture;
    const QVector<quint32> displays = capture.activeDisplays(100);
    if (displays.isEmpty()) {
        std::printf("grab: no monitors\n");
        return;
    }
    const QRect rect = capture.geometry(displays.first());
    for (bool shm : {true, false}) {
        capture.setUseSharedMemory(shm);
        QVector<double> ms;
        for (int i = 0; i < frames; ++i) {
            QElapsedTimer timer;
            timer.start();
            const QImage picture = capture.grab(displays.at(i % displays.size()));
            ms.append(timer.nsecsElapsed() / 1e6);
            if (picture.isNull())
                std::printf("grab failed\n");
        }
        std::printf("grab %dx%d monitor, %-8s: median %.2f ms per monitor (%d grabs)\n", rect.width(), rect.height(),
                    shm ? "MIT-SHM" : "GetImage", median(ms), frames);
    }

    // ffmpeg's start-up is taken out by running two frame counts.
    const QString display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    auto ffmpeg = [&](int count) {
        return runSeconds(QStringLiteral("ffmpeg"),
                          {"-loglevel", "error", "-f", "x11grab", "-framerate", "1000", "-video_size",
                           QStringLiteral("%1x%2").arg(rect.width()).arg(rect.height()), "-i",
                           QStringLiteral("%1+%2,%3").arg(display).arg(rect.x()).arg(rect.y()), "-frames:v",
                           QString::number(count), "-f", "rawvideo", "-y", "/dev/null"});
    };
    const double few = ffmpeg(10);
    const double many = ffmpeg(10 + frames);
    if (few >= 0 && many >= 0)
        std::printf("grab %dx%d monitor, ffmpeg -f x11grab: %.2f ms per frame (%d frames, start-up excluded)\n",
                    rect.width(), rect.height(), (many - few) * 1000.0 / frames, frames);
}

void benchPng(int rounds)
{
    // The same pictures for both: what the monitors show, read back.
    const QImage screen = slideLike(QSize(3840, 1080));
    QTemporaryDir dir;
    const QString rootPicture = dir.filePath(QStringLiteral("root.png"));
    screen.save(rootPicture);
    QProcess::execute(QStringLiteral("display"), {"-window", "root", rootPicture});
    X11DisplayCapture capture;
    QVector<QImage> pictures;
    for (quint32 display : capture.activeDisplays(100))
        pictures.append(capture.grab(display));
    QStringList ppms;
    for (int i = 0; i < pictures.size(); ++i) {
        ppms << dir.filePath(QStringLiteral("%1.ppm").arg(i));
        pictures.at(i).save(ppms.last());
    }

    QVector<double> ours;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < pictures.size(); ++i)
            pictures.at(i).save(dir.filePath(QStringLiteral("%1-0001.png").arg(i)), "PNG");
        ours.append(timer.nsecsElapsed() / 1e6);
    }
    qint64 ourBytes = 0;
    for (int i = 0; i < pictures.size(); ++i)
        ourBytes += QFileInfo(dir.filePath(QStringLiteral("%1-0001.png").arg(i))).size();

    // ImageMagick: PPM to PNG, less the same run writing PPM (start-up and
    // reading), per slide of all monitors.
    QVector<double> theirs;
    for (int round = 0; round < rounds; ++round) {
        double total = 0;
        for (int i = 0; i < ppms.size(); ++i) {
            const double png = runSeconds(QStringLiteral("convert-im6.q16"), {ppms.at(i), dir.filePath(QStringLiteral("im-%1.png").arg(i))});
            const double copy = runSeconds(QStringLiteral("convert-im6.q16"), {ppms.at(i), dir.filePath(QStringLiteral("im-%1.ppm").arg(i))});
            total += (png - copy) * 1000.0;
        }
        theirs.append(total);
    }
    qint64 theirBytes = 0;
    for (int i = 0; i < ppms.size(); ++i)
        theirBytes += QFileInfo(dir.filePath(QStringLiteral("im-%1.png").arg(i))).size();

    std::printf("PNG save per slide (%d monitors of 1920x1080): Qt %.1f ms (%lld KiB), convert-im6.q16 %.1f ms "
                "(%lld KiB, start-up excluded); median of %d\n",
                int(pictures.size()), median(ours), ourBytes / 1024, median(theirs), theirBytes / 1024, rounds);
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "capture_bench needs an X server (run it through bench/run.sh)\n");
        return 1;
    }
    qRegisterMetaType<Presentation*>();
    ThreadPools::create(&app);
    std::printf("capture_bench on %s, %d cores\n", qgetenv("DISPLAY").constData(), QThread::idealThreadCount());
    benchGrab(60);
    benchPng(5);
    benchInputToPicture(15);
    ThreadPools::drainAndDestroy(&app);
    return 0;
}
