// What a waiting window costs: the application beside a minimal Qt Quick
// window showing one still picture, each started on the harness's X server
// in the same run. For each program, once it is up and has settled: the CPU
// of each of its threads (utime + stime from /proc/PID/task/*/stat, named by
// /proc/PID/task/*/comm) and the frames its window swapped, over the given
// seconds with the window shown, then again with it minimised. Both programs
// print a line for every frame when VELLUMCAST_REPORT_FRAMES is set, which
// this counts.
//
// Minimising is what the tray's "Show Vellumcast" undoes: the window manager
// unmaps an iconified window. On a bare X server (no window manager) the
// request is not answered, and the window is unmapped as a window manager
// would do it.
//
//   idle_cpu_bench VELLUMCAST MINIMAL_QML_WINDOW PICTURE [seconds] [--no-result]
//
// Ends with, unless --no-result:
//   RESULT idle-cpu-window ours=<%> peer=<%> ratio=<ours/peer or -> unit=%
//   RESULT idle-cpu-tray ours=<%> peer=<%> ratio=<ours/peer or -> unit=%

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace {

// How long a program may take to show its window, and how long it is left
// alone after that before measuring: the application checks for an update
// 8 s after its start, which is start-up work, not waiting.
constexpr int kStartMs = 60000;
constexpr int kSettleMs = 12000;

struct ThreadTime
{
    QString name;
    qint64 ticks = 0;
};

struct Usage
{
    qint64 processTicks = 0; // all threads, also those that have ended
    QMap<int, ThreadTime> threads;
};

qint64 ticksOf(const QByteArray& stat)
{
    // The name in parentheses may hold spaces: fields count from after it.
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : 0;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Usage sample(qint64 pid)
{
    Usage usage;
    const QString base = QStringLiteral("/proc/%1").arg(pid);
    usage.processTicks = ticksOf(readFile(base + QStringLiteral("/stat")));
    const QDir tasks(base + QStringLiteral("/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadTime time;
        time.name = QString::fromUtf8(readFile(tasks.filePath(task + QStringLiteral("/comm")))).trimmed();
        time.ticks = ticksOf(readFile(tasks.filePath(task + QStringLiteral("/stat"))));
        usage.threads.insert(task.toInt(), time);
    }
    return usage;
}

double percentOf(qint64 ticks, qint64 ms) { return 100.0 * double(ticks) / double(sysconf(_SC_CLK_TCK)) / (ms / 1000.0); }

struct Period
{
    double percent = -1;
    int frames = 0;
};

class Program
{
public:
    Program(const QString& label, const QString& program, const QStringList& arguments, QByteArray readyMarker)
        : m_label(label), m_readyMarker(std::move(readyMarker))
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A fresh home: settings and folders as on a first start.
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("VELLUMCAST_REPORT_FRAMES"), QStringLiteral("1"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
    }

    ~Program()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool waitUntilUp()
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kStartMs && m_process.state() != QProcess::NotRunning) {
            read(100);
            if (m_output.contains(m_readyMarker))
                break;
        }
        if (!m_output.contains(m_readyMarker))
            return false;
        m_window = windowId();
        serve(kSettleMs);
        return !m_window.isEmpty();
    }

    // Minimises the window; unmaps it where no window manager does.
    void minimise()
    {
        run({QStringLiteral("xdotool"), QStringLiteral("windowminimize"), m_window});
        serve(1000);
        if (run({QStringLiteral("xwininfo"), QStringLiteral("-id"), m_window}).contains("IsViewable"))
            run({QStringLiteral("xdotool"), QStringLiteral("windowunmap"), QStringLiteral("--sync"), m_window});
        serve(3000);
    }

    Period measure(const QString& what, int seconds)
    {
        const qint64 pid = m_process.processId();
        read(0);
        const int framesBefore = m_output.count("frame swapped");
        QElapsedTimer clock;
        clock.start();
        const Usage before = sample(pid);
        serve(seconds * 1000);
        const Usage after = sample(pid);
        const qint64 ms = clock.elapsed();
        read(0);
        Period period;
        period.frames = m_output.count("frame swapped") - framesBefore;
        if (m_process.state() == QProcess::NotRunning) {
            std::printf("%s ended while measured\n", qPrintable(m_label));
            return period;
        }
        period.percent = percentOf(after.processTicks - before.processTicks, ms);

        QTextStream out(stdout);
        out << QStringLiteral("%1, %2, %3 s: %4 % of a core, %5 frames\n")
                   .arg(m_label, what)
                   .arg(ms / 1000.0, 0, 'f', 1)
                   .arg(period.percent, 0, 'f', 3)
                   .arg(period.frames);
        out << QStringLiteral("  %1 %2 %3\n").arg(QStringLiteral("thread"), -18).arg(QStringLiteral("tid"), 8).arg(
            QStringLiteral("cpu %"), 8);
        for (auto it = after.threads.constBegin(); it != after.threads.constEnd(); ++it) {
            const qint64 ticks = it->ticks - before.threads.value(it.key()).ticks;
            out << QStringLiteral("  %1 %2 %3\n").arg(it->name, -18).arg(it.key(), 8).arg(percentOf(ticks, ms), 8, 'f', 3);
        }
        out.flush();
        std::fflush(stdout);
        return period;
    }

private:
    void read(int waitMs)
    {
        if (waitMs > 0)
            m_process.waitForReadyRead(waitMs);
        m_output += m_process.readAll();
    }

    // Lets the time pass while keeping the program's output read, so that
    // it never blocks on a full pipe.
    void serve(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms && m_process.state() != QProcess::NotRunning)
            read(int(std::min<qint64>(500, ms - clock.elapsed())));
    }

    QString windowId()
    {
        const QByteArray found = run({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                      QStringLiteral("--pid"), QString::number(m_process.processId())});
        const QList<QByteArray> ids = found.trimmed().split('\n');
        return ids.isEmpty() ? QString() : QString::fromLatin1(ids.first().trimmed());
    }

    static QByteArray run(const QStringList& command)
    {
        QProcess process;
        process.start(command.first(), command.mid(1));
        process.waitForFinished(10000);
        return process.readAllStandardOutput();
    }

    QString m_label;
    QByteArray m_readyMarker;
    QTemporaryDir m_home;
    QProcess m_process;
    QByteArray m_output;
    QString m_window;
};

struct Figures
{
    Period window;
    Period tray;
};

Figures measureProgram(const QString& label, const QString& program, const QStringList& arguments,
                       const QByteArray& marker, int seconds)
{
    Figures figures;
    Program running(label, program, arguments, marker);
    if (!running.waitUntilUp()) {
        std::printf("%s did not show its window\n", qPrintable(label));
        return figures;
    }
    figures.window = running.measure(QStringLiteral("window shown"), seconds);
    running.minimise();
    figures.tray = running.measure(QStringLiteral("window minimised to the tray"), seconds);
    return figures;
}

QString figure(double percent) { return percent < 0 ? QStringLiteral("-") : QString::number(percent, 'f', 3); }

QString ratio(double ours, double peer)
{
    // A peer at (almost) nothing makes no meaningful ratio.
    if (ours < 0 || peer <= 0.0005)
        return QStringLiteral("-");
    return QString::number(ours / peer, 'f', 2);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: idle_cpu_bench VELLUMCAST MINIMAL_QML_WINDOW PICTURE [seconds] [--no-result]\n");
        return 2;
    }
    const int seconds = args.size() > 4 && !args.at(4).startsWith(QLatin1String("--")) ? std::max(1, args.at(4).toInt()) : 60;
    const bool results = !args.contains(QStringLiteral("--no-result"));

    std::printf("Idle cost over %d s per case (clock tick %ld Hz)\n", seconds, sysconf(_SC_CLK_TCK));
    std::fflush(stdout);
    const Figures ours = measureProgram(QStringLiteral("vellumcast"), args.at(1), {}, "init: main loaded", seconds);
    const Figures peer = measureProgram(QStringLiteral("minimal Qt Quick window"), args.at(2), {args.at(3)},
                                        "init: first frame", seconds);

    std::printf("\n%-26s %14s %8s %14s %8s\n", "", "window cpu %", "frames", "tray cpu %", "frames");
    std::printf("%-26s %14s %8d %14s %8d\n", "vellumcast", qPrintable(figure(ours.window.percent)), ours.window.frames,
                qPrintable(figure(ours.tray.percent)), ours.tray.frames);
    std::printf("%-26s %14s %8d %14s %8d\n", "minimal Qt Quick window", qPrintable(figure(peer.window.percent)),
                peer.window.frames, qPrintable(figure(peer.tray.percent)), peer.tray.frames);
    std::printf("  targets: window shown <= 1 %% of a core and no frame; minimised <= 0.2 %%\n");
    if (results) {
        std::printf("RESULT idle-cpu-window ours=%s peer=%s ratio=%s unit=%%\n", qPrintable(figure(ours.window.percent)),
                    qPrintable(figure(peer.window.percent)), qPrintable(ratio(ours.window.percent, peer.window.percent)));
        std::printf("RESULT idle-cpu-tray ours=%s peer=%s ratio=%s unit=%%\n", qPrintable(figure(ours.tray.percent)),
                    qPrintable(figure(peer.tray.percent)), qPrintable(ratio(ours.tray.percent, peer.tray.percent)));
    }
    return 0;
}
