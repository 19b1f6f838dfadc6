// The longest stall of the main thread while the application idles and
// while it records, beside what the work that used to run there costs.
//
// The main thread runs the objects that poll or listen in the real program:
// AudioSettings (the device listing), AccessibilityHelper (the permission
// probes) and the X11 screen recorder with its input tap, while xdotool
// moves the mouse and presses keys. A 5 ms timer on the main thread notes how
// late it fires; its worst lateness is the longest stall. The same run times
// the old main-thread work one by one: a device listing, a permission probe
// (a new X connection), a stop's reading of a 1,500-slide folder, and the
// motion events an idle mouse delivered to the tap.
//
//   gui_stall_bench [seconds per phase, default 60]
// Run under the harness (bench/run-gui-stall-bench.sh runs it with and
// without the system's ALSA devices).

#include "common/AccessibilityHelper.h"
#include "common/Log.h"
#include "common/PermissionPlatform.h"
#include "common/ThreadPools.h"
#include "presentation/Presentation.h"
#include "presentation/SlideScan.h"
#include "recording/AudioDeviceScan.h"
#include "recording/AudioSettings.h"
#include "recording/x11/ScreenRecorderX11.h"
#include "recording/x11/X11EventTap.h"
#include "tests/support/FakeDisplays.h"
#include "tests/support/PresentationFolders.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Worst lateness of a 5 ms timer over a phase, in ms.
class StallProbe : public QObject
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_worst = std::max(m_worst, (now - m_last) / 1e6 - 5.0);
            m_last = now;
        });
    }
    void start()
    {
        m_worst = 0;
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        return m_worst;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    double m_worst = 0;
};

// Runs the event loop for a phase while xdotool plays the user.
double runPhase(StallProbe& probe, int seconds, const QStringList& userActions)
{
    QProcess user;
    user.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("while true; do xdotool %1; done")
                                                                  .arg(userActions.join(QLatin1Char(' ')))});
    probe.start();
    QElapsedTimer phase;
    phase.start();
    while (phase.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double worst = probe.stop();
    user.kill();
    user.waitForFinished();
    return worst;
}

template<typename F> double bestOfMs(int runs, F work)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    QTemporaryDir dir;
    app.setProperty("directory", dir.path());
    ThreadPools::create(&app);
    Log log;
    const bool alsa = qEnvironmentVariableIsEmpty("ALSA_CONFIG_PATH");
    std::printf("ALSA devices: %s\n", alsa ? "the system's" : "none (empty configuration)");

    // The old main-thread work, one piece at a time.
    AudioDeviceScan scan;
    scan.recordableDevices(); // the first listing opens every PCM once
    const double listingMs = bestOfMs(5, [&] { scan.recordableDevices(); });
    auto platform = PermissionPlatform::create();
    const double probeMs = bestOfMs(5, [&] { platform->isTrusted(false); platform->isScreenRecordingEnabled(); });
    const QString folder = PresentationFolders::make(QStringLiteral("Long"), QDateTime::currentDateTime(), 1500, 2,
                                                     PresentationFolders::pictureBytes(64, 36));
    const double folderMs = bestOfMs(3, [&] { SlideScan::read(QDir(folder), {}, -1); });

    // What the machine's load alone does to the timer, with nothing else on
    // the main thread.
    StallProbe probe;
    const QStringList moving {QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("5"),
                              QStringLiteral("3"), QStringLiteral("mousemove_relative"), QStringLiteral("--"),
                              QStringLiteral("-5"), QStringLiteral("-3")};
    const double baselineStall = runPhase(probe, seconds, moving);

    AudioSettings audioSettings;
    AccessibilityHelper permissions;
    FakeDisplays displays(2);
    // As in the program: the recorder works in a capture thread, its tap in
    // the main thread.
    auto* recorder = new ScreenRecorderX11(displays.factory());
    QThread captureThread;
    recorder->moveToThread(&captureThread);
    QObject::connect(&captureThread, &QThread::started, recorder, &ScreenRecorder::init);
    captureThread.start();
    int motion = 0;
    QObject::connect(recorder->tap(), &X11EventTap::inputEvent, &app, [&motion](int type) {
        motion += type == 5 || type == 6 || type == 7 || type == 27;
    });
    while (!recorder->tap()->isInstalled())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    const double idleStall = runPhase(probe, seconds, moving);
    const int idleMotion = motion;

    Presentation presentation;
    presentation.init(false);
    presentation.setRecordingStart(QDateTime::currentDateTime());
    const CaptureTarget target = CaptureTarget::of(&presentation);
    QMetaObject::invokeMethod(recorder, [&] { recorder->startCapture(target); }, Qt::BlockingQueuedConnection);
    QStringList talk = moving;
    talk << QStringLiteral("key") << QStringLiteral("space") << QStringLiteral("sleep") << QStringLiteral("1");
    const double recordingStall = runPhase(probe, seconds, talk);
    QMetaObject::invokeMethod(recorder, [&] { recorder->stopCapture(); }, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(recorder, [&] { recorder->deinit(); }, Qt::BlockingQueuedConnection);
    captureThread.quit();
    captureThread.wait();

    std::printf("\nold main-thread work (each once, best of runs):\n");
    std::printf("  device listing              %8.2f ms per change of the inputs (was every 500 ms)\n", listingMs);
    std::printf("  permission probe            %8.2f ms per check (trust, screen)\n", probeMs);
    std::printf("  stop: 1,500-slide folder    %8.2f ms once per recording\n", folderMs);
    std::printf("  idle motion events          %8d in %d s of mouse movement (now selected only for drags)\n",
                idleMotion, seconds);
    std::printf("\nlongest main-thread stall now:\n");
    std::printf("  the machine's load alone    %8.2f ms over %d s (nothing on the main thread)\n", baselineStall,
                seconds);
    std::printf("  idle, mouse moving          %8.2f ms over %d s\n", idleStall, seconds);
    std::printf("  recording, keys and mouse   %8.2f ms over %d s\n", recordingStall, seconds);
    std::printf("RESULT gui-stall-idle%s ours=%.2f peer=- ratio=- unit=ms\n", alsa ? "-alsa" : "", idleStall);
    std::printf("RESULT gui-stall-recording%s ours=%.2f peer=- ratio=- unit=ms\n", alsa ? "-alsa" : "",
                recordingStall);
    ThreadPools::drainAndDestroy(&app);
    return 0;
}
