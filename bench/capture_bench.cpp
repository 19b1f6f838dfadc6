// Figures of the capture pipeline on the X server named by DISPLAY (the test
// harness's Xvfb with two 1920x1080 monitors), each beside a peer measured in
// the same run where there is one. With VC_BENCH_LAYOUT=3mon the X server is
// the harness's three-monitor layout (two 1080p monitors and a 3840x2160
// projector, HARNESS_LAYOUT=three-4k): PNG slides are made at those sizes and
// the figures carry the layout's RESULT names. One measure per run:
//
//   capture_bench grab [frames]        one MIT-SHM grab of a 1080p monitor,
//                                      against ffmpeg -f x11grab per frame
//                                      (a long run less a short one)
//   capture_bench png [rounds]         PNG save of realistic slides of two
//                                      monitors (text, diagram, photo),
//                                      PngWriter (the monitors side by side,
//                                      and one after the other) against
//                                      QImage::save
//   capture_bench latency [events]     key press (XTEST) through the input
//                                      tap, the debounce and the first take
//                                      to the picture of the last monitor
//   capture_bench sustained [seconds] [interval ms]
//                                      a capture every interval (500) on every
//                                      monitor: save backlog, memory, lost
//                                      slides
//   capture_bench long [seconds] [slides]
//                                      a recording of audio (PulseAudio) and
//                                      slides: memory and the audio file; with
//                                      VC_BENCH_KEEP_RECORDING set, the folder
//                                      is kept and its path printed
//
// Each run ends with "RESULT <name> ours=<n> peer=<n> ratio=<n> unit=<u>"
// lines (peer=- ratio=- without a peer); bench/compare.sh runs them all.
// Not a test: nothing here passes or fails on a number.

#include "bench/BenchResult.h"
#include "common/Log.h"
#include "common/SpreadWork.h"
#include "common/ThreadPools.h"
#include "presentation/Presentation.h"
#include "presentation/SignalMapper.h"
#include "recording/AudioRecorder.h"
#include "recording/AudioSettings.h"
#include "recording/AudioWriter.h"
#include "recording/PngWriter.h"
#include "recording/x11/ScreenRecorderX11.h"
#include "recording/x11/X11DisplayCapture.h"
#include "recording/x11/X11EventTap.h"
#include "tests/support/PhotoPicture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <xcb/xtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

// The three-monitor layout (VC_BENCH_LAYOUT=3mon) or the harness's usual two.
bool threeMonitors() { return qgetenv("VC_BENCH_LAYOUT") == "3mon"; }

// A figure's RESULT name in the layout measured.
const char* resultName(const char* twoMonitors, const char* threeMonitorLayout)
{
    return threeMonitors() ? threeMonitorLayout : twoMonitors;
}

// The sizes of the monitors whose slides the PNG figures save.
QVector<QSize> monitorSizes()
{
    QVector<QSize> sizes {QSize(1920, 1080), QSize(1920, 1080)};
    if (threeMonitors())
        sizes.append(QSize(3840, 2160));
    return sizes;
}

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2.0;
}

double maximum(const QVector<double>& values)
{
    return values.isEmpty() ? 0.0 : *std::max_element(values.cbegin(), values.cend());
}

double cpuMs(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double threadCpuMs() { return cpuMs(RUSAGE_THREAD); }

double processCpuS() { return cpuMs(RUSAGE_SELF) / 1e3; }

double rssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Lets the event loop run for a while without spinning the CPU.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        wait(20);
    }
    return true;
}

// Slides as talks show them, one picture per monitor, drawn for 1080p and
// scaled as a presentation program does on a bigger monitor (text and shapes
// stay sharp).
QImage textSlide(int monitor, QSize size = QSize(1920, 1080))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.scale(size.width() / 1920.0, size.height() / 1080.0);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(0, 0, 1920, 140, QColor(20, 60, 120));
    QFont font = painter.font();
    font.setPixelSize(64);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(80, 100, QStringLiteral("Quarterly results, monitor %1").arg(monitor));
    font.setPixelSize(40);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int line = 0; line < 12; ++line)
        painter.drawText(120, 240 + line * 66,
                         QStringLiteral("\u2022 Point %1: revenue grew by %2 percent in the north").arg(line + 1).arg(line * 3 + 4));
    return image;
}

QImage diagramSlide(int monitor, QSize size = QSize(1920, 1080))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(248, 246, 240));
    QPainter painter(&image);
    painter.scale(size.width() / 1920.0, size.height() / 1080.0);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(56);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 30));
    painter.drawText(80, 110, QStringLiteral("Architecture %1").arg(monitor));
    font.setPixelSize(30);
    painter.setFont(font);
    QLinearGradient gradient(0, 300, 0, 1000);
    gradient.setColorAt(0, QColor(250, 180, 40));
    gradient.setColorAt(1, QColor(200, 40, 90));
    for (int bar = 0; bar < 6; ++bar)
        painter.fillRect(1220 + bar * 100, 950 - bar * 110, 70, bar * 110 + 50, gradient);
    for (int box = 0; box < 6; ++box) {
        const QRect rect(120 + (box % 3) * 330, 260 + (box / 3) * 360, 260, 160);
        painter.setPen(QPen(QColor(40, 100, 170), 4));
        painter.setBrush(QColor(220, 232, 248));
        painter.drawRoundedRect(rect, 18, 18);
        painter.setPen(QColor(30, 30, 30));
        painter.drawText(rect, Qt::AlignCenter, QStringLiteral("Service %1").arg(box + 1));
        if (box % 3 < 2)
            painter.drawLine(rect.right(), rect.center().y(), rect.right() + 70, rect.center().y());
    }
    painter.setPen(QPen(QColor(120, 120, 120), 2, Qt::DashLine));
    painter.drawEllipse(QPoint(1500, 300), 200, 120);
    return image;
}

// A photograph: soft shapes with a little sensor noise, under a title.
QImage photoSlide(int monitor, QSize size = QSize(1920, 1080))
{
    QImage image = textSlide(monitor, size);
    const double scale = size.width() / 1920.0;
    paintPhoto(image, QRect(QPoint(160, 180) * scale, QSize(1600, 860) * scale), quint32(17 + monitor));
    return image;
}

// --- grab ------------------------------------------------------------------

double runSeconds(const QString& program, const QStringList& arguments)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return -1.0;
    }
    return timer.nsecsElapsed() / 1e9;
}

int benchGrab(int frames)
{
    // As the takes read the monitors: a connection kept from take to take.
    const DisplayCaptureFactory factory = X11DisplayCapture::factory();
    X11DisplayCapture geometry;
    const QVector<quint32> displays = geometry.activeDisplays(100);
    if (displays.isEmpty()) {
        std::printf("grab: no monitors\n");
        return 1;
    }
    const QRect rect = geometry.geometry(displays.first());
    QVector<double> ours;
    QVector<double> oursCpu;
    // A whole take (the monitor list and every monitor, as a take reads
    // them), per monitor.
    for (int i = 0; i < frames; ++i) {
        std::unique_ptr<DisplayCapture> capture = factory();
        QElapsedTimer timer;
        timer.start();
        const double cpu = threadCpuMs();
        const QVector<quint32> ids = capture->activeDisplays(100);
        for (quint32 id : ids)
            if (capture->grab(id).isNull())
                std::printf("grab failed\n");
        ours.append(timer.nsecsElapsed() / 1e6 / std::max(1, int(ids.size())));
        oursCpu.append((threadCpuMs() - cpu) / std::max(1, int(ids.size())));
    }

    // ffmpeg: a long run less a short one, so that its start-up and the
    // opening of the grab fall out; three pairs, the median.
    const QString display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    auto ffmpeg = [&](int count) {
        return runSeconds(QStringLiteral("ffmpeg"),
                          {"-nostdin", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-framerate", "1000",
                           "-video_size", QStringLiteral("%1x%2").arg(rect.width()).arg(rect.height()), "-i",
                           QStringLiteral("%1+%2,%3").arg(display).arg(rect.x()).arg(rect.y()), "-frames:v",
                           QString::number(count), "-f", "rawvideo", "-y", "/dev/null"});
    };
    QVector<double> peer;
    for (int pair = 0; pair < 3; ++pair) {
        const double few = ffmpeg(20);
        const double many = ffmpeg(20 + frames);
        if (few > 0 && many > 0)
            peer.append((many - few) * 1000.0 / frames);
    }
    std::printf("grab %dx%d monitor: ours (MIT-SHM, kept connection, whole takes per monitor) median %.2f ms (CPU %.2f ms), %d takes; "
                "ffmpeg -f x11grab %.2f ms per frame (median of %d long-less-short runs: %s)\n",
                rect.width(), rect.height(), median(ours), median(oursCpu), frames, median(peer), int(peer.size()),
                qPrintable([&] {
                    QStringList list;
                    for (double value : peer)
                        list << QString::number(value, 'f', 2);
                    return list.join(QStringLiteral(" "));
                }()));
    printResult("grab-1080p", median(ours), median(peer), "ms");
    return 0;
}

// --- PNG -------------------------------------------------------------------

int benchPng(int rounds)
{
    // Ours as the save task writes a slide: the monitors side by side, on
    // the calling thread and the helpers of a pool as large as the save pool;
    // also ours one monitor after the other, and Qt's encoder that way.
    enum Way { Ours, OursOneThread, Qt, Ways };
    struct Kind
    {
        explicit Kind(const char* name = "") : name(name) {}
        const char* name;
        QVector<QImage> monitors;
        QVector<double> ms[Ways], cpuMs[Ways];
        qint64 bytes[Ways] {};
    };
    // A photograph on the first monitor, the others showing text.
    QVector<Kind> kinds = {Kind("text"), Kind("diagram"), Kind("photo")};
    const QVector<QSize> sizes = monitorSizes();
    for (int monitor = 0; monitor < sizes.size(); ++monitor) {
        kinds[0].monitors.append(textSlide(monitor, sizes.at(monitor)));
        kinds[1].monitors.append(diagramSlide(monitor, sizes.at(monitor)));
        kinds[2].monitors.append(monitor == 0 ? photoSlide(monitor, sizes.at(monitor)) : textSlide(monitor, sizes.at(monitor)));
    }
    QThreadPool helpers;
    helpers.setMaxThreadCount(5);
    QTemporaryDir dir;
    for (int round = 0; round < rounds; ++round) {
        for (Kind& kind : kinds) {
            // Taking turns at going first spreads the machine's moods.
            for (int pass = 0; pass < Ways; ++pass) {
                const Way way = Way((round + pass) % Ways);
                const auto pathOf = [&](int monitor) {
                    return dir.filePath(QStringLiteral("%1-%2-%3.png").arg(kind.name).arg(way).arg(monitor));
                };
                QElapsedTimer timer;
                timer.start();
                // The whole process: the helpers' time counts.
                const double cpu = cpuMs(RUSAGE_SELF);
                if (way == Ours)
                    spreadWork(kind.monitors.size(), &helpers,
                               [&](int monitor) { PngWriter::write(kind.monitors.at(monitor), pathOf(monitor)); });
                for (int monitor = 0; way != Ours && monitor < kind.monitors.size(); ++monitor) {
                    if (way == OursOneThread)
                        PngWriter::write(kind.monitors.at(monitor), pathOf(monitor));
                    else
                        kind.monitors.at(monitor).save(pathOf(monitor), "PNG");
                }
                kind.ms[way].append(timer.nsecsElapsed() / 1e6);
                kind.cpuMs[way].append(cpuMs(RUSAGE_SELF) - cpu);
                kind.bytes[way] = 0;
                for (int monitor = 0; monitor < kind.monitors.size(); ++monitor)
                    kind.bytes[way] += QFileInfo(pathOf(monitor)).size();
            }
        }
    }
    QStringList layout;
    for (const QSize& size : sizes)
        layout << QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    std::printf("PNG save per slide of %d monitors (%s), median of %d; \"ours\" writes the monitors side by side\n"
                "as the save task does, \"1 thread\" one after the other, as Qt's encoder here:\n",
                int(sizes.size()), qPrintable(layout.join(QStringLiteral(", "))), rounds);
    std::printf("  %-8s %9s %9s %9s %11s %11s %9s %9s %9s %7s %7s\n", "slide", "ours ms", "ours CPU", "ours KiB",
                "1 thread ms", "1 thread CPU", "Qt ms", "Qt CPU", "Qt KiB", "time", "size");
    double oursMs = 0, qtMs = 0, oursKiB = 0, qtKiB = 0;
    for (const Kind& kind : kinds) {
        std::printf("  %-8s %9.1f %9.1f %9lld %11.1f %11.1f %9.1f %9.1f %9lld %7.2f %7.2f\n", kind.name,
                    median(kind.ms[Ours]), median(kind.cpuMs[Ours]), kind.bytes[Ours] / 1024,
                    median(kind.ms[OursOneThread]), median(kind.cpuMs[OursOneThread]), median(kind.ms[Qt]),
                    median(kind.cpuMs[Qt]), kind.bytes[Qt] / 1024, median(kind.ms[Ours]) / median(kind.ms[Qt]),
                    double(kind.bytes[Ours]) / double(kind.bytes[Qt]));
        oursMs += median(kind.ms[Ours]) / kinds.size();
        qtMs += median(kind.ms[Qt]) / kinds.size();
        oursKiB += kind.bytes[Ours] / 1024.0 / kinds.size();
        qtKiB += kind.bytes[Qt] / 1024.0 / kinds.size();
    }
    std::printf("  (RESULT lines: the mean over the three slides)\n");
    printResult(resultName("png-save", "png-save-3mon"), oursMs, qtMs, "ms");
    printResult(resultName("png-size", "png-size-3mon"), oursKiB, qtKiB, "KiB");
    return 0;
}

// --- input to picture ------------------------------------------------------

// Wraps the display capture of the takes and notes when the first take after
// a key press has read the last monitor.
class TimedCapture : public DisplayCapture
{
public:
    struct Shared
    {
        std::mutex mutex;
        QElapsedTimer clock;
        qint64 sentNs = -1; // when the last key press was sent
        QVector<double> latenciesMs;
        DisplayCaptureFactory real = X11DisplayCapture::factory();
    };

    explicit TimedCapture(Shared* shared) : m_shared(shared), m_capture(shared->real()) {}
    QVector<quint32> activeDisplays(int maxCount) override
    {
        m_displays = m_capture->activeDisplays(maxCount);
        return m_displays;
    }
    QImage grab(quint32 display) override
    {
        QImage picture = m_capture->grab(display);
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
    std::unique_ptr<DisplayCapture> m_capture;
    QVector<quint32> m_displays;
};

// A screen recorder in a capture thread of its own, as Recorder runs it.
struct CaptureThread
{
    QThread thread;
    ScreenRecorder* recorder = nullptr;

    void start(ScreenRecorder* screenRecorder)
    {
        recorder = screenRecorder;
        QObject::connect(&thread, &QThread::started, recorder, &ScreenRecorder::init);
        QObject::connect(&thread, &QThread::finished, recorder, &ScreenRecorder::deinit);
        recorder->moveToThread(&thread);
        thread.start();
    }
    bool startCapture(Presentation* presentation)
    {
        bool started = false;
        const CaptureTarget target = CaptureTarget::of(presentation);
        QMetaObject::invokeMethod(recorder, [this, &started, target] { started = recorder->startCapture(target); },
                                  Qt::BlockingQueuedConnection);
        return started;
    }
    bool stop(int timeoutMs)
    {
        bool stopped = false;
        QObject::connect(recorder, &ScreenRecorder::stopped, &thread, [&stopped] { stopped = true; }, Qt::DirectConnection);
        QMetaObject::invokeMethod(recorder, &ScreenRecorder::stopCapture, Qt::QueuedConnection);
        const bool done = waitFor([&stopped] { return bool(stopped); }, timeoutMs);
        thread.quit();
        thread.wait();
        return done;
    }
};

int benchLatency(int events)
{
    TimedCapture::Shared shared;
    shared.clock.start();
    QTemporaryDir root;
    QCoreApplication::instance()->setProperty("directory", root.path());
    Presentation presentation;
    presentation.init(false);
    presentation.setRecordingStart(QDateTime::currentDateTime());

    auto* recorder = new ScreenRecorderX11([&shared] { return std::unique_ptr<DisplayCapture>(new TimedCapture(&shared)); });
    X11EventTap* tap = recorder->tap();
    CaptureThread capture;
    capture.start(recorder);
    if (!waitFor([tap] { return tap->isInstalled(); }, 30000) || !capture.startCapture(&presentation)) {
        std::printf("latency: the recorder did not start\n");
        return 1;
    }

    xcb_connection_t* input = xcb_connect(nullptr, nullptr);
    const xcb_window_t rootWindow = xcb_setup_roots_iterator(xcb_get_setup(input)).data->root;
    const uint8_t keycode = 65; // space on the default keymap
    for (int i = 0; i < events; ++i) {
        // Past the 700 ms between captures, so that every press is taken at
        // once, with retakes of the capture before still running.
        wait(1100);
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            shared.sentNs = shared.clock.nsecsElapsed();
        }
        xcb_test_fake_input(input, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, rootWindow, 0, 0, 0);
        xcb_test_fake_input(input, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, rootWindow, 0, 0, 0);
        xcb_flush(input);
    }
    wait(1500);
    xcb_disconnect(input);
    capture.stop(60000);
    ThreadPools::named("saveScreenshotThreadPool")->waitForDone();

    std::lock_guard<std::mutex> lock(shared.mutex);
    QVector<double> sorted = shared.latenciesMs;
    std::sort(sorted.begin(), sorted.end());
    const auto listed = [](const QVector<double>& values) {
        QStringList all;
        for (double value : values)
            all << QString::number(value, 'f', 1);
        return all.join(QStringLiteral(" "));
    };
    std::printf("input event -> first picture of every monitor: median %.2f ms, min %.2f, max %.2f (%d of %d presses)\n"
                "  in press order: %s\n  sorted: %s\n",
                median(sorted), sorted.isEmpty() ? 0.0 : sorted.first(), maximum(sorted), int(sorted.size()), events,
                qPrintable(listed(shared.latenciesMs)), qPrintable(listed(sorted)));
    printResult(resultName("input-latency-median", "latency-3mon-median"), median(sorted), 0, "ms");
    printResult(resultName("input-latency-max", "latency-3mon-max"), maximum(sorted), 0, "ms");
    return sorted.size() == events ? 0 : 1;
}

// --- recording over time ---------------------------------------------------

// Memory once a second; the growth is the median of the last minute less the
// median of the second minute (the first one fills caches and pools).
struct MemoryTrace
{
    QVector<double> samples; // MB, one a second

    double growthMb() const
    {
        const int n = samples.size();
        if (n < 4)
            return 0;
        const int minute = std::min(60, n / 4);
        const QVector<double> second = samples.mid(minute, minute);
        const QVector<double> last = samples.mid(n - minute);
        return median(last) - median(second);
    }
    double peakAfterFirstMinuteMb() const
    {
        const int minute = std::min(60, samples.size() / 4);
        return maximum(samples.mid(minute));
    }
};

// Slides whose save began (the presentation counts them then) and has not
// finished: both pictures are not yet on disk.
class SaveBacklog
{
public:
    SaveBacklog(Presentation* presentation, int monitors) : m_presentation(presentation), m_monitors(monitors) {}

    int count()
    {
        const int started = m_presentation->slideCount();
        const QDir folder = m_presentation->directory();
        while (m_saved < started) {
            bool all = true;
            for (int monitor = 0; monitor < m_monitors && all; ++monitor)
                all = folder.exists(QStringLiteral("%1-%2.png").arg(monitor).arg(m_saved + 1, 4, 10, QLatin1Char('0')));
            if (!all)
                break;
            ++m_saved;
        }
        return started - m_saved;
    }

private:
    Presentation* m_presentation;
    int m_monitors;
    int m_saved = 0;
};

struct SlideCheck
{
    int pictures = 0;
    int secondsLines = 0;
    int msLines = 0;
};

SlideCheck checkSlides(const QDir& folder, int slides, int monitors)
{
    SlideCheck check;
    for (int slide = 1; slide <= slides; ++slide)
        for (int monitor = 0; monitor < monitors; ++monitor)
            check.pictures += QImageReader(folder.filePath(QStringLiteral("%1-%2.png").arg(monitor).arg(slide, 4, 10, QLatin1Char('0')))).canRead();
    auto lines = [&](const char* name) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    };
    check.secondsLines = lines("timestamps.txt");
    check.msLines = lines("timestamps_ms.txt");
    return check;
}

// A screen recorder whose captures the bench asks for itself, past the input
// debounce: the rate is the load asked for.
class DrivenRecorder : public ScreenRecorder
{
public:
    using ScreenRecorder::ScreenRecorder;
    using ScreenRecorder::_captureScreens;
};

// Captures on both monitors at a steady rate, through the screen recorder in
// its capture thread with the real takes, retakes and saves: each capture
// request ends the one before it, as a slide change does.
struct SlideDriver
{
    CaptureThread capture;
    QTimer timer;
    int requested = 0;
    int made = 0;

    bool start(Presentation* presentation, int intervalMs)
    {
        auto* recorder = new DrivenRecorder(X11DisplayCapture::factory());
        QObject::connect(recorder, &ScreenRecorder::captureStarted, &timer, [this] { ++made; });
        capture.start(recorder);
        if (!capture.startCapture(presentation))
            return false;
        timer.setInterval(intervalMs);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this, recorder] {
            ++requested;
            QMetaObject::invokeMethod(recorder, &DrivenRecorder::_captureScreens, Qt::QueuedConnection);
        });
        timer.start();
        return true;
    }
};

int benchSustained(int seconds, int intervalMs)
{
    QTemporaryDir root;
    QCoreApplication::instance()->setProperty("directory", root.path());
    Presentation presentation;
    presentation.init(false);
    presentation.setRecordingStart(QDateTime::currentDateTime());
    const int monitors = X11DisplayCapture().activeDisplays(100).size();

    SlideDriver driver;
    if (!driver.start(&presentation, intervalMs))
        return 1;
    SaveBacklog backlog(&presentation, monitors);
    int backlogMax = 0;
    MemoryTrace memory;
    QElapsedTimer elapsed;
    elapsed.start();
    const double cpuStart = processCpuS();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { backlogMax = std::max(backlogMax, backlog.count()); });
    poll.start(50);
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] {
        memory.samples.append(rssMb());
        if (memory.samples.size() % 60 == 0) {
            std::printf("  %4d s: %d captures, %d slides saved, backlog max %d, RSS %.1f MB\n",
                        int(memory.samples.size()), driver.made, presentation.slideCount() - backlog.count(),
                        backlogMax, memory.samples.last());
            std::fflush(stdout);
        }
    });
    sample.start(1000);
    wait(seconds * 1000);
    driver.timer.stop();
    poll.stop();
    sample.stop();
    const double cpu = processCpuS() - cpuStart;
    const double runS = elapsed.elapsed() / 1000.0;
    const bool stopped = driver.capture.stop(120000);
    ThreadPools::named("saveScreenshotThreadPool")->waitForDone();

    const SlideCheck check = checkSlides(presentation.directory(), driver.made, monitors);
    const int lost = driver.made - std::min(check.pictures / std::max(1, monitors), std::min(check.secondsLines, check.msLines));
    std::printf("sustained: %.0f s, %d capture requests, %d captures on %d monitors, %d slides counted, "
                "%d pictures readable, %d/%d time-stamp lines, %d lost%s\n"
                "  save backlog max %d slides; RSS growth %.1f MB (median of the last minute less the second), "
                "peak after the first minute %.1f MB; CPU %.1f s (%.0f%% of one core)\n",
                runS, driver.requested, driver.made, monitors, presentation.slideCount(), check.pictures,
                check.secondsLines, check.msLines, lost, stopped ? "" : " (the stop did not finish)", backlogMax,
                memory.growthMb(), memory.peakAfterFirstMinuteMb(), cpu, 100.0 * cpu / runS);
    printResult(resultName("sustained-backlog-max", "sustained-3mon-backlog-max"), backlogMax, 0, "slides");
    printResult(resultName("sustained-rss-growth", "sustained-3mon-rss-growth"), memory.growthMb(), 0, "MB");
    printResult(resultName("sustained-slides-lost", "sustained-3mon-slides-lost"), lost, 0, "slides");
    return lost == 0 && stopped ? 0 : 1;
}

// A WAV file is exact when its header counts the bytes that follow it and
// those are all the bytes the device delivered.
struct WavCheck
{
    qint64 fileBytes = 0;
    qint64 riffSize = -1;
    qint64 dataSize = -1;
};

WavCheck readWav(const QString& path)
{
    WavCheck check;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return check;
    check.fileBytes = file.size();
    const QByteArray head = file.read(44);
    if (head.size() < 44 || !head.startsWith("RIFF") || head.mid(36, 4) != "data")
        return check;
    auto u32 = [&head](int at) {
        return qint64(quint8(head[at])) | qint64(quint8(head[at + 1])) << 8 | qint64(quint8(head[at + 2])) << 16
            | qint64(quint8(head[at + 3])) << 24;
    };
    check.riffSize = u32(4);
    check.dataSize = u32(40);
    return check;
}

int benchLong(int seconds, int slides)
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "long: PULSE_SERVER is not set (run under the harness)\n");
        return 2;
    }
    Log log;
    SignalMapper mapper;
    QTemporaryDir root(QDir::home().filePath(QStringLiteral(".vc-bench-XXXXXX")));
    QCoreApplication::instance()->setProperty("directory", root.path());
    AudioSettings settings;
    Presentation presentation;
    if (!settings.isAvailable() || !presentation.init(false)) {
        std::printf("long: no microphone or no folder\n");
        return 1;
    }
    presentation.setRecordingStart(QDateTime::currentDateTime());
    AudioRecorder audio;
    if (!audio.start(&presentation)) {
        std::printf("long: the audio recorder did not start\n");
        return 1;
    }
    const int monitors = X11DisplayCapture().activeDisplays(100).size();
    SlideDriver driver;
    if (!driver.start(&presentation, int(qint64(seconds) * 1000 / std::max(1, slides))))
        return 1;
    MemoryTrace memory;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] {
        memory.samples.append(rssMb());
        if (memory.samples.size() % 300 == 0) {
            std::printf("  %5d s: %d slides, audio %lld bytes, RSS %.1f MB\n", int(memory.samples.size()),
                        presentation.slideCount(), audio.writer()->bytesReceived(), memory.samples.last());
            std::fflush(stdout);
        }
    });
    sample.start(1000);
    wait(seconds * 1000);
    driver.timer.stop();
    sample.stop();
    const double runS = elapsed.elapsed() / 1000.0;
    const bool slidesStopped = driver.capture.stop(120000);
    const qint64 received = audio.writer()->bytesReceived();
    bool audioStopped = false;
    QObject::connect(&audio, &AudioRecorder::stopped, [&audioStopped] { audioStopped = true; });
    audio.stop();
    waitFor([&audioStopped] { return audioStopped; }, 120000);
    ThreadPools::named("saveScreenshotThreadPool")->waitForDone();

    // The writer is gone after the stop: the file holds what it had received
    // then and what arrived until the device closed, at most a second more.
    const WavCheck wav = readWav(presentation.audioPath().toLocalFile());
    const qint64 written = wav.dataSize;
    const bool exact = wav.dataSize == wav.fileBytes - 44 && wav.riffSize == wav.fileBytes - 8
        && written >= received && written - received <= 44100;
    const SlideCheck check = checkSlides(presentation.directory(), driver.made, monitors);
    std::printf("long recording: %.0f s, %d slides on %d monitors (%d pictures readable, %d/%d time-stamp lines)\n"
                "  audio.wav: %lld bytes, header data %lld, RIFF %lld, %lld bytes received before the stop; "
                "(%.1f s at 44100 bytes/s, %+.0f ms against the clock): %s\n"
                "  RSS growth %.1f MB (median of the last minute less the second), peak after the first minute %.1f MB%s\n",
                runS, driver.made, monitors, check.pictures, check.secondsLines, check.msLines, wav.fileBytes,
                wav.dataSize, wav.riffSize, received, written / 44100.0, written / 44.1 - runS * 1000.0,
                exact ? "exact" : "NOT EXACT", memory.growthMb(), memory.peakAfterFirstMinuteMb(),
                slidesStopped && audioStopped ? "" : " (a stop did not finish)");
    printResult("long-recording-rss-growth", memory.growthMb(), 0, "MB");
    printResult("long-recording-audio-exact", exact ? 1 : 0, 0, "bool");
    // For the upload of the recording that follows (compare.sh): the folder
    // stays, as a recorded presentation the uploader can load.
    if (qEnvironmentVariableIsSet("VC_BENCH_KEEP_RECORDING")) {
        presentation.setState(QStringLiteral("recorded"));
        presentation.save();
        root.setAutoRemove(false);
        std::printf("long recording folder: %s\n", qPrintable(presentation.directory().absolutePath()));
    }
    return exact ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    auto number = [&](int index, int fallback) {
        return argc > index ? QString::fromLocal8Bit(argv[index]).toInt() : fallback;
    };
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "capture_bench needs an X server (run it through bench/compare.sh)\n");
        return 2;
    }
    qRegisterMetaType<Presentation*>();
    ThreadPools::create(&app);
    std::printf("capture_bench %s on %s, %d cores\n", qPrintable(mode), qgetenv("DISPLAY").constData(),
                QThread::idealThreadCount());
    int status = 2;
    if (mode == QLatin1String("grab"))
        status = benchGrab(number(2, 200));
    else if (mode == QLatin1String("png"))
        status = benchPng(number(2, 7));
    else if (mode == QLatin1String("latency"))
        status = benchLatency(number(2, 30));
    else if (mode == QLatin1String("sustained"))
        status = benchSustained(number(2, 600), number(3, 500));
    else if (mode == QLatin1String("long"))
        status = benchLong(number(2, 600), number(3, 125));
    else
        std::fprintf(stderr, "usage: capture_bench grab|png|latency|sustained|long [count] [slides or interval ms]\n");
    ThreadPools::drainAndDestroy(&app);
    return status;
}
