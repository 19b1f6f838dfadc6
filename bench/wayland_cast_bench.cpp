// The screens of a Wayland session, from a change on screen to its frame and
// to its slide, and what sharing three monitors costs. Runs inside the
// Wayland test session (tests/support/wayland/run-in-session.sh; compare.sh
// starts one):
//   wayland_cast_bench [changes]
// RESULT lines:
//   cast-frame-latency-median, -max  from the command that changes an
//       output's picture to the first frame that shows it (ms), beside the
//       command's own round trip to the compositor (swaymsg), which the
//       change cannot beat;
//   cast-slide-latency-median        from the change to the slide change
//       detector's decision (ms; includes its 400 ms settle time);
//   cast-cpu-still, cast-cpu-changing  the process's CPU (% of one core)
//       over 10 s with the three monitors still, then with one of them
//       changing ten times a second;
//   cast-peak-rss                    the process's peak memory (MB).
#include "bench/BenchResult.h"
#include "recording/MonotonicClock.h"
#include "recording/ScreenChangeTrigger.h"
#include "recording/wayland/WaylandScreenCast.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <sys/resource.h>

namespace {

double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakRssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

bool paint(const QString& output, const QString& colour)
{
    QProcess process;
    process.start(QStringLiteral("swaymsg"), {"output", output, "bg", colour, "solid_color"});
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("wayland_cast_bench"));
    const int changes = argc > 1 ? qMax(3, std::atoi(argv[1])) : 20;

    WaylandScreenCast cast;
    ScreenChangeTrigger trigger;
    // The colour the watched output should turn, and when its frame came.
    std::atomic<QRgb> wanted {0};
    std::atomic<qint64> shownMs {0};
    std::atomic<int> watched {-1};
    cast.setFrameHandler([&](int monitor, const QImage& frame, qint64 frameMs) {
        trigger.addFrame(monitor, frame, frameMs);
        if (monitor == watched && shownMs == 0
            && frame.pixel(frame.width() / 2, frame.height() / 2) == wanted.load())
            shownMs = MonotonicClock::nowMs();
    });
    qint64 slideMs = 0;
    QObject::connect(&trigger, &ScreenChangeTrigger::slideChanged, &app, [&] { slideMs = MonotonicClock::nowMs(); });

    bool started = false;
    QObject::connect(&cast, &WaylandScreenCast::started, &app, [&] { started = true; });
    QObject::connect(&cast, &WaylandScreenCast::failed, &app, [](const QString& message) {
        std::fprintf(stderr, "the cast failed: %s\n", qPrintable(message));
        std::exit(1);
    });
    cast.start(3);
    QElapsedTimer waiting;
    waiting.start();
    while (!started && waiting.elapsed() < 20000)
        pause(20);
    if (!started || !cast.waitForFrames(10000)) {
        std::fprintf(stderr, "no frames from the screen cast\n");
        return 1;
    }
    // The first output is the largest: 1920x1080.
    watched = WaylandScreenCast::screenLayout().sizes.indexOf(QSize(1920, 1080));
    trigger.start();
    pause(1000);

    QVector<double> frameLatency, slideLatency, roundTrip;
    for (int i = 0; i < changes; ++i) {
        const QColor colour = QColor::fromHsv((i * 67) % 360, 200, 200);
        wanted = colour.rgb() | 0xff000000;
        shownMs = 0;
        slideMs = 0;
        const qint64 changedMs = MonotonicClock::nowMs();
        if (!paint(QStringLiteral("HEADLESS-1"), colour.name()))
            return 1;
        roundTrip.append(double(MonotonicClock::nowMs() - changedMs));
        QElapsedTimer timer;
        timer.start();
        while ((shownMs == 0 || slideMs == 0) && timer.elapsed() < 5000)
            pause(2);
        if (shownMs != 0)
            frameLatency.append(double(shownMs - changedMs));
        if (slideMs != 0)
            slideLatency.append(double(slideMs - changedMs));
        pause(600);
    }
    std::printf("changes %d, frames seen %d, slides seen %d\n", changes, int(frameLatency.size()),
                int(slideLatency.size()));
    printResult("cast-frame-latency-median", median(frameLatency), median(roundTrip), "ms");
    printResult("cast-frame-latency-max", frameLatency.isEmpty() ? 0 : *std::max_element(frameLatency.cbegin(), frameLatency.cend()),
           0, "ms");
    printResult("cast-slide-latency-median", median(slideLatency), 0, "ms");

    const double stillStart = cpuSeconds();
    pause(10000);
    printResult("cast-cpu-still", (cpuSeconds() - stillStart) / 10.0 * 100.0, 0, "%");
    const double changingStart = cpuSeconds();
    QElapsedTimer changing;
    changing.start();
    for (int i = 0; changing.elapsed() < 10000; ++i) {
        paint(QStringLiteral("HEADLESS-2"), i % 2 ? QStringLiteral("#336699") : QStringLiteral("#993366"));
        pause(100);
    }
    printResult("cast-cpu-changing", (cpuSeconds() - changingStart) / (changing.elapsed() / 1000.0) * 100.0, 0, "%");
    printResult("cast-peak-rss", peakRssMb(), 0, "MB");
    trigger.stop();
    cast.stop();
    return 0;
}
