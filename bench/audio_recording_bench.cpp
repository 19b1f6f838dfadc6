// Records the microphone for a while with AudioRecorder and, at the same
// time, with PulseAudio's own recorder (parec) from the same source in the
// same format, and prints for both: bytes written against elapsed time, the
// longest pause between blocks, CPU time and peak memory.
//
//   audio_recording_bench [seconds]      (default 600; run under the harness:
//                                         bash bench/run-audio-bench.sh)

#include "common/Log.h"
#include "common/ThreadPools.h"
#include "presentation/Presentation.h"
#include "presentation/SignalMapper.h"
#include "recording/AudioRecorder.h"
#include "recording/AudioSettings.h"
#include "recording/AudioWriter.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

// Converts an rusage time to seconds, for example 2 s and 500000 µs to 2.5.
double seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// The figures of one progress line: bytes from AudioRecorder's writer and from parec's file at an
// elapsed time.
struct Sample
{
    qint64 elapsedMs;
    qint64 ours;
    qint64 peer;
};

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv); // the presentation reads its folder through qApp
    // A non-numeric argument reads as 0, which ends the run at once.
    const int durationS = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 600;
    // Exit code 2 tells a missing harness apart from a failed start, which returns 1.
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "PULSE_SERVER is not set: run bench/run-audio-bench.sh\n");
        return 2;
    }
    QLoggingCategory::setFilterRules(QStringLiteral("Audio.debug=false"));
    Log log;
    SignalMapper mapper;
    ThreadPools::create(&app);
    // The folder is removed when root goes out of scope, and both recordings go with it.
    QTemporaryDir root(QDir::home().filePath(QStringLiteral(".vc-bench-XXXXXX")));
    app.setProperty("directory", root.path());
    AudioSettings settings;
    Presentation presentation;
    if (!settings.isAvailable() || !presentation.init(false))
        return 1;

    const QString peerFile = root.filePath(QStringLiteral("parec.wav"));
    QProcess peer;
    // The same rate, channel count and sample format as the summary line states for AudioRecorder,
    // from the same device, so the byte counts compare directly.
    peer.start(QStringLiteral("parec"), {QStringLiteral("--rate=22050"), QStringLiteral("--channels=1"),
                                         QStringLiteral("--format=s16le"), QStringLiteral("--file-format=wav"),
                                         QStringLiteral("-d"), settings.device().deviceName(), peerFile});
    AudioRecorder recorder;
    if (!peer.waitForStarted() || !recorder.start(&presentation))
        return 1;
    QElapsedTimer elapsed;
    elapsed.start();

    // The longest time without a block, sampled every 20 ms.
    qint64 longestPauseMs = 0;
    QTimer pauses;
    // The figure can fall short of the true longest pause by up to one 20 ms sampling interval.
    QObject::connect(&pauses, &QTimer::timeout, [&] {
        longestPauseMs = qMax(longestPauseMs, recorder.writer()->msSinceLastData());
    });
    pauses.start(20);

    QList<Sample> samples;
    QTimer report;
    // A tenth of the run, kept between 1 s and 60 s: 600 s gives 60000 ms, 60 s gives 6000 ms and
    // 5 s gives 1000 ms.
    const int reportMs = qBound(1000, durationS * 1000 / 10, 60000);
    QObject::connect(&report, &QTimer::timeout, [&] {
        samples.append({elapsed.elapsed(), recorder.writer()->bytesReceived(), QFileInfo(peerFile).size() - 44});
        const Sample& s = samples.last();
        // Bytes over 44.1 are milliseconds of audio at 44100 bytes/s; 436590 bytes after 10000 ms
        // print -100 ms, audio behind the clock.
        std::printf("%7.1f s  ours %10lld bytes (%+6.0f ms vs clock)  parec %10lld bytes (%+6.0f ms vs clock)\n",
                    s.elapsedMs / 1000.0, s.ours, s.ours / 44.1 - s.elapsedMs, s.peer, s.peer / 44.1 - s.elapsedMs);
        std::fflush(stdout);
    });
    report.start(reportMs);

    QTimer::singleShot(durationS * 1000, [&] {
        pauses.stop();
        report.stop();
        const qint64 totalMs = elapsed.elapsed();
        const qint64 ours = recorder.writer()->bytesReceived();
        // Connected before stop(), so that the quit also follows a stopped() emitted during the
        // call.
        QObject::connect(&recorder, &AudioRecorder::stopped, &app, &QCoreApplication::quit);
        recorder.stop();
        peer.terminate();
        // Waiting reaps parec, and only reaped children count in RUSAGE_CHILDREN below.
        peer.waitForFinished(10000);

        rusage self {};
        rusage children {};
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
        const qint64 ourFile = QFileInfo(presentation.audioPath().toLocalFile()).size() - 44;
        const qint64 peerBytes = QFileInfo(peerFile).size() - 44;
        std::printf("\nrecording of %.1f s at 44100 bytes/s (22050 Hz, mono, 16-bit)\n", totalMs / 1000.0);
        std::printf("%-22s %14s %14s\n", "", "AudioRecorder", "parec");
        std::printf("%-22s %14lld %14lld\n", "bytes written", ourFile, peerBytes);
        // Ours comes from the writer's byte count, parec's from its file size.
        std::printf("%-22s %14.0f %14.0f\n", "audio - clock (ms)", ours / 44.1 - totalMs, peerBytes / 44.1 - totalMs);
        std::printf("%-22s %14lld %14s\n", "longest pause (ms)", longestPauseMs, "-");
        std::printf("%-22s %14.2f %14.2f\n", "CPU time (s)", seconds(self.ru_utime) + seconds(self.ru_stime),
                    seconds(children.ru_utime) + seconds(children.ru_stime));
        // CPU seconds over wall seconds: 6 s over 600 s is 1.0%.
        std::printf("%-22s %14.1f %14.1f\n", "CPU share (%)",
                    100.0 * (seconds(self.ru_utime) + seconds(self.ru_stime)) / (totalMs / 1000.0),
                    100.0 * (seconds(children.ru_utime) + seconds(children.ru_stime)) / (totalMs / 1000.0));
        // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB.
        std::printf("%-22s %14.1f %14.1f\n", "peak memory (MiB)", self.ru_maxrss / 1024.0, children.ru_maxrss / 1024.0);
        std::printf("(AudioRecorder's CPU and memory include the Qt process around it; parec's are its own.)\n");
        std::fflush(stdout);
    });
    return app.exec();
}
