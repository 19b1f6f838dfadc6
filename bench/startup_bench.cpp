// Start-up time of the application beside a minimal Qt Quick window, on the
// same X server in the same run: from process start to the first frame of
// the start window, and to the main scene being loaded. Both programs print
// markers ("init: first frame", "init: main loaded") that this reads from
// their output as they come.
//
//   startup_bench VELLUMCAST MINIMAL_QML_WINDOW [runs]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

struct Times
{
    qint64 firstFrameMs = -1;
    qint64 mainLoadedMs = -1;
};

Times runOnce(const QString& program, bool waitForMain)
{
    Times times;
    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fresh home each time: settings and folders as on a first start.
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(program, QStringList());
    QByteArray output;
    while (clock.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(5);
        output += process.readAll();
        if (times.firstFrameMs < 0 && output.contains("init: first frame"))
            times.firstFrameMs = clock.elapsed();
        if (times.mainLoadedMs < 0 && output.contains("init: main loaded"))
            times.mainLoadedMs = clock.elapsed();
        if (times.firstFrameMs >= 0 && (!waitForMain || times.mainLoadedMs >= 0))
            break;
    }
    process.terminate();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return times;
}

qint64 median(QList<qint64> values)
{
    values.removeAll(-1);
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

QString figure(qint64 ms) { return ms < 0 ? QStringLiteral("n/a") : QStringLiteral("%1 ms").arg(ms); }

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_bench VELLUMCAST MINIMAL_QML_WINDOW [runs]\n");
        return 2;
    }
    const QString vellumcast = QString::fromLocal8Bit(argv[1]);
    const QString minimal = QString::fromLocal8Bit(argv[2]);
    const int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 7;

    QList<qint64> appFrame, appMain, peerFrame;
    // One unmeasured start of each warms the file cache.
    runOnce(vellumcast, true);
    runOnce(minimal, false);
    for (int i = 0; i < runs; ++i) {
        // Alternating, so that a busy moment of the machine hits both.
        const Times app = runOnce(vellumcast, true);
        appFrame.append(app.firstFrameMs);
        appMain.append(app.mainLoadedMs);
        peerFrame.append(runOnce(minimal, false).firstFrameMs);
    }

    QTextStream out(stdout);
    out << "Start-up, median of " << runs << " runs (process start to marker):\n";
    out << QStringLiteral("  %1 %2 %3\n").arg(QStringLiteral(""), -26).arg(QStringLiteral("first frame"), 12).arg(QStringLiteral("main loaded"), 12);
    out << QStringLiteral("  %1 %2 %3\n").arg(QStringLiteral("vellumcast"), -26).arg(figure(median(appFrame)), 12).arg(figure(median(appMain)), 12);
    out << QStringLiteral("  %1 %2 %3\n").arg(QStringLiteral("minimal Qt Quick window"), -26).arg(figure(median(peerFrame)), 12).arg(QStringLiteral("-"), 12);
    out << "  target: first frame within 700 ms\n";
    return 0;
}
