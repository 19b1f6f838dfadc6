// Listing a large recordings folder: how long until the list reports
// `loaded`, and how long the GUI thread stalls meanwhile (the lateness of a
// 10 ms timer running on it). Side by side, on the same tree in the same run:
// `find` walking it (the file system's own cost) and one thread loading every
// presentation without the models (the loader's work alone).
//
//   bench_presentationlist [presentations=1000] [slides=50] [screens=2] [rounds=3]
//
// Ends with the medians as bench/compare.sh collects them:
//   RESULT list-load ours=<ms until loaded> peer=<one thread, no model ms> ...
//   RESULT list-load-stall ours=<longest GUI stall ms> peer=- ratio=- unit=ms
//
// The tree is built once in a temporary folder; every round reads it with a
// warm page cache.

#include "bench/BenchResult.h"
#include "common/Log.h"
#include "presentation/PresentationModel.h"
#include "presentation/PresentationProxyModel.h"
#include "presentation/SignalMapper.h"
#include "tests/support/PresentationFolders.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

struct Round
{
    double loadedMs = 0;
    double longestStallMs = 0;
    int rows = 0;
};

Round listOnce()
{
    PresentationModel model;
    PresentationProxyModel proxy;
    proxy.setSourceModel(&model);

    // A 10 ms timer on the GUI thread: its lateness is how long the thread
    // could not answer while the loaded presentations were being listed.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longestGapNs = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestGapNs = std::max(longestGapNs, now - last);
        last = now;
    });

    QEventLoop loop;
    Round round;
    QObject::connect(&model, &PresentationModel::loadedChanged, &loop, [&] {
        round.loadedMs = clock.nsecsElapsed() / 1e6;
        loop.quit();
    });
    clock.start();
    tick.start();
    model.load();
    loop.exec();
    tick.stop();
    const qint64 sinceLastTick = clock.nsecsElapsed() - last;
    longestGapNs = std::max(longestGapNs, sinceLastTick);
    round.longestStallMs = std::max(0.0, longestGapNs / 1e6 - 10.0);
    round.rows = proxy.rowCount();
    return round;
}

double findMs(const QString& root)
{
    QElapsedTimer clock;
    clock.start();
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f")});
    find.waitForFinished(-1);
    return clock.nsecsElapsed() / 1e6;
}

double loadAloneMs(const QString& root)
{
    QElapsedTimer clock;
    clock.start();
    const QDir dir(root);
    int loaded = 0;
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        Presentation p;
        loaded += p.load(QDir(dir.filePath(name))) ? 1 : 0;
    }
    return loaded > 0 ? clock.nsecsElapsed() / 1e6 : -1;
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char* argv[])
{
    // Presentation reads the recordings folder from a GUI application object;
    // no window is shown, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto arg = [&](int i, int fallback) { return args.size() > i ? args.at(i).toInt() : fallback; };
    const int count = arg(1, 1000), slides = arg(2, 50), screens = arg(3, 2), rounds = arg(4, 3);

    Log log;
    SignalMapper mapper;
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    app.setProperty("directory", root.path());

    QElapsedTimer buildClock;
    buildClock.start();
    const QByteArray picture = PresentationFolders::pictureBytes(192, 108);
    const QDateTime start = QDateTime::currentDateTime();
    for (int i = 0; i < count; ++i) {
        if (PresentationFolders::make(QStringLiteral("Talk %1").arg(i), start.addSecs(-60 * i), slides, screens, picture)
                .isEmpty()) {
            std::fprintf(stderr, "could not build presentation %d in %s\n", i, qPrintable(root.path()));
            return 1;
        }
    }
    std::printf("tree: %d presentations x %d slides x %d screens (%d files), built in %.0f ms\n", count, slides, screens,
                count * (slides * screens + 2), buildClock.nsecsElapsed() / 1e6);

    QVector<double> loaded, stall, find, alone;
    for (int r = 0; r < rounds; ++r) {
        const Round round = listOnce();
        if (round.rows != count) {
            std::fprintf(stderr, "listed %d rows, expected %d\n", round.rows, count);
            return 1;
        }
        loaded << round.loadedMs;
        stall << round.longestStallMs;
        find << findMs(root.path());
        alone << loadAloneMs(root.path());
        std::printf("round %d: loaded after %8.1f ms, longest GUI stall %6.1f ms | find %7.1f ms | one thread, no model %8.1f ms\n",
                    r + 1, round.loadedMs, round.longestStallMs, find.last(), alone.last());
    }
    std::printf("median:  loaded after %8.1f ms, longest GUI stall %6.1f ms | find %7.1f ms | one thread, no model %8.1f ms\n",
                median(loaded), median(stall), median(find), median(alone));
    printResult("list-load", median(loaded), median(alone), "ms");
    printResult("list-load-stall", median(stall), 0, "ms");
    return 0;
}
