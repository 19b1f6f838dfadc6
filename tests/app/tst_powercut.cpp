// The real program recording onto a file system that loses power: the
// recordings folder is a mount of tests/support/powercut_fs.py, which keeps
// only what was synced when the power is cut. A copy of the executable runs
// in a fresh folder tree on the harness's X server and PulseAudio;
// VELLUMCAST_AUTOSTART starts the recording as the record button would, and
// xdotool's key presses make slides of what the screens show, a new picture
// each time. At a random moment of the recording (a few seeds) the power
// goes, the program dies with it, and after a new mount (the next boot) the
// program starts again: the folder must be a finished recording with its
// audio up to a few seconds before the cut, every listed slide with its
// pictures, and no file empty or cut short.
//
// The same run with the program's syncs turned into no-ops, all of them or
// those of files or of folders (tests/support/NoSync.cpp, loaded with
// LD_PRELOAD), must fail those checks: that shows the file system does
// forget, and that the checks see what a program that does not sync loses.

#include "presentation/Presentation.h"
#include "presentation/TimestampList.h"
#include "recording/WavFileHeader.h"
#include "tests/support/AppProcess.h"
#include "tests/support/PowerCutMount.h"
#include "tests/support/RealParts.h"
#include "tests/support/TestFolder.h"
#include "tests/support/XTestTools.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>

namespace {

constexpr int kStartMs = AppProcess::kStartMs;
// The most of the recording a power cut may take: the audio is synced every
// two seconds, and a sync can take a while on a busy machine.
constexpr qint64 kMaxLostMs = 5000;
constexpr int kSlideIntervalMs = 1500;
// Key presses this soon after the audio file appeared may come before the
// recording listens; a slide is saved (pictures encoded and synced, then
// listed) within kSaveMs of its key press even on a busy machine.
constexpr qint64 kFirstInputMs = 1000;
constexpr qint64 kSaveMs = 3000;
const QSize kDesktop(3840, 1080);
const QSize kMonitor(1920, 1080);

struct Outcome
{
    QStringList failures;
    qint64 audioMs = -1;
    int pressed = 0;   // key presses (slides taken) before the cut
    int minSlides = 0; // of those, the ones that must be listed
    int listed = 0;
    int withPictures = 0;
};

// Everything the folders must be after the cut and the next start, the
// audio measured against the cut `cutMs` after the audio file appeared; at
// least `minSlides` slides must be listed.
Outcome check(const QDir& presentations, qint64 cutMs, int minSlides)
{
    Outcome outcome;
    QStringList& failures = outcome.failures;
    const QStringList folders = presentations.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (folders.size() != 1) {
        failures << QStringLiteral("%1 presentation folders, not 1: %2").arg(folders.size()).arg(folders.join(QLatin1Char(' ')));
        return outcome;
    }
    const QDir folder(presentations.filePath(folders.first()));

    const QString state = TestFolder::xmlText(folder, "state");
    if (state != QLatin1String("recorded"))
        failures << QStringLiteral("the record's state is \"%1\"").arg(state);
    Presentation listed;
    if (!listed.load(folder))
        failures << QStringLiteral("the record does not load");

    QFile file(folder.filePath(Presentation::audioFileName()));
    WavFileHeader header;
    if (!file.open(QIODevice::ReadOnly) || !header.read(&file)) {
        failures << QStringLiteral("no audio file with a header");
    } else {
        outcome.audioMs = header.millis();
        if (header.length() != file.size() - WavFileHeader::headerSize)
            failures << QStringLiteral("the audio header states %1 bytes of %2").arg(header.length()).arg(file.size() - WavFileHeader::headerSize);
        if (outcome.audioMs < cutMs - kMaxLostMs || outcome.audioMs > cutMs + 1000)
            failures << QStringLiteral("%1 ms of audio kept of a cut at %2 ms").arg(outcome.audioMs).arg(cutMs);
        if (TestFolder::xmlText(folder, "lengthMs").toLongLong() != outcome.audioMs)
            failures << QStringLiteral("the record's length %1 ms is not the audio's").arg(TestFolder::xmlText(folder, "lengthMs"));
    }

    const QList<int> slides = listed.slides();
    outcome.listed = slides.size();
    if (slides.size() < minSlides)
        failures << QStringLiteral("%1 slides listed, not at least %2").arg(slides.size()).arg(minSlides);
    for (int slide : slides) {
        bool whole = true;
        for (int screen = 0; screen < 2; ++screen) {
            const QImage picture(folder.filePath(TimestampList::pictureName(screen, slide)));
            if (picture.size() != kMonitor) {
                failures << QStringLiteral("slide %1 has no whole picture of screen %2").arg(slide).arg(screen);
                whole = false;
            }
        }
        outcome.withPictures += whole;
    }

    QDirIterator files(folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (QFileInfo(path).size() == 0)
            failures << QStringLiteral("%1 is empty").arg(folder.relativeFilePath(path));
    }
    return outcome;
}

} // namespace

class TestPowerCut : public QObject
{
    Q_OBJECT

    // Records until the cut at a moment between fromMs and toMs after the
    // audio file appeared, chosen by the seed, restarts after
    // the next mount and checks the folder. `noSyncsBut` set turns the
    // program's syncs into no-ops but those of that kind (NoSync.cpp:
    // "folders", "files" or "none").
    Outcome recordAndCut(quint32 seed, int fromMs, int toMs, const QString& noSyncsBut, qint64* cutMs)
    {
        QTemporaryDir root;
        const QString tree = root.filePath(QStringLiteral("tree"));
        PowerCutMount disk(root.filePath(QStringLiteral("disk")), tree + QStringLiteral("/Presentations"));
        Outcome failed;
        const auto fail = [&failed](const QString& why) {
            failed.failures << QStringLiteral("no run: ") + why;
            return failed;
        };
        if (!disk.mount())
            return fail(QStringLiteral("the file system did not mount: ") + disk.output());
        AppProcess app(tree, root.filePath(QStringLiteral("home")));
        QMap<QString, QString> env{{QStringLiteral("VELLUMCAST_AUTOSTART"), QStringLiteral("recording")}};
        if (!noSyncsBut.isEmpty()) {
            env.insert(QStringLiteral("LD_PRELOAD"), qEnvironmentVariable("VC_NOSYNC_LIBRARY"));
            env.insert(QStringLiteral("VC_NOSYNC_KEEP"), noSyncsBut);
            // In the sanitizer build the preloaded library comes before
            // ASan's runtime, which ASan refuses unless told otherwise.
            const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("verify_asan_link_order=0"));
        }
        if (!app.start(env))
            return fail(QStringLiteral("the program did not start"));
        const QDir folder = app.waitForRecording(QStringLiteral("recording"));
        if (!folder.exists(Presentation::audioFileName()))
            return fail(QStringLiteral("the recording did not start: ") + app.output());
        QElapsedTimer sinceStart;
        sinceStart.start();

        QRandomGenerator random(seed);
        const int cutAtMs = fromMs + int(random.bounded(toMs - fromMs));
        QVector<qint64> pressedAtMs;
        for (int slide = 0; sinceStart.elapsed() + kSlideIntervalMs < cutAtMs; ++slide) {
            XTestTools::showOnRoot(XTestTools::pattern(kDesktop, seed * 100 + quint32(slide)));
            pressedAtMs << sinceStart.elapsed();
            XTestTools::pressKeyElsewhere(QStringLiteral("space"));
            const qint64 next = (slide + 1) * qint64(kSlideIntervalMs);
            app.waitFor([&] { return sinceStart.elapsed() >= next; }, kSlideIntervalMs * 2);
        }
        app.waitFor([&] { return sinceStart.elapsed() >= cutAtMs; }, cutAtMs);

        // The machine goes dark: the disk first, then the program.
        *cutMs = sinceStart.elapsed();
        const bool cut = disk.cut();
        ::kill(pid_t(app.process().processId()), SIGKILL);
        app.waitFor([&] { return app.process().state() == QProcess::NotRunning; }, 10000);
        if (!cut || !disk.unmount())
            return fail(QStringLiteral("the power cut failed: ") + disk.output());

        // The next boot.
        if (!disk.mount())
            return fail(QStringLiteral("the file system did not mount again: ") + disk.output());
        if (!app.start())
            return fail(QStringLiteral("the program did not start again"));
        if (!app.waitFor([&] { return app.output().contains(QStringLiteral("main: 23 ")); }, kStartMs))
            return fail(QStringLiteral("the program did not come up again: ") + app.output());
        app.terminate();
        // A slide taken well before the cut must have been saved by then;
        // the first press may come before the recording takes input.
        const int minSlides = int(std::count_if(pressedAtMs.cbegin(), pressedAtMs.cend(), [&](qint64 at) {
            return at >= kFirstInputMs && at <= *cutMs - kSaveMs;
        }));
        Outcome outcome = check(app.presentations(), *cutMs, minSlides);
        outcome.pressed = pressedAtMs.size();
        outcome.minSlides = minSlides;
        if (!disk.unmount())
            outcome.failures << QStringLiteral("the file system did not end cleanly: ") + disk.output();
        return outcome;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariable("DISPLAY").isEmpty(), "runs on the harness's X server (tests/support/harness.sh)");
        QVERIFY(QFileInfo::exists(qEnvironmentVariable("VC_EXECUTABLE")));
        VC_REQUIRE_PART(PowerCutMount::missingPart().isEmpty(), PowerCutMount::missingPart());
    }

    // Early (before the audio's first interval is synced), in the middle and
    // late in the first slides.
    void recordingSurvivesAPowerCut_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("fromMs");
        QTest::addColumn<int>("toMs");
        QTest::newRow("early, seed 5") << 5u << 300 << 2000;
        QTest::newRow("middle, seed 17") << 17u << 2000 << 7000;
        QTest::newRow("late, seed 29") << 29u << 7000 << 14000;
        QTest::newRow("late, seed 41") << 41u << 7000 << 14000;
    }

    void recordingSurvivesAPowerCut()
    {
        QFETCH(quint32, seed);
        QFETCH(int, fromMs);
        QFETCH(int, toMs);
        qint64 cutMs = -1;
        const Outcome outcome = recordAndCut(seed, fromMs, toMs, QString(), &cutMs);
        qInfo("seed %u: cut %lld ms after the audio file appeared; %lld ms of audio kept; %d key presses, %d slides "
              "listed (at least %d expected), %d with their pictures",
              seed, cutMs, outcome.audioMs, outcome.pressed, outcome.listed, outcome.minSlides, outcome.withPictures);
        QVERIFY2(outcome.failures.isEmpty(), qPrintable(outcome.failures.join(QLatin1Char('\n'))));
    }

    // The fixture's own check: a program whose syncs do nothing, or whose
    // syncs of one kind do nothing, loses its recording to the cut, and the
    // checks above say so.
    void withoutSyncsTheRecordingIsLost_data()
    {
        QTest::addColumn<QString>("keep");
        QTest::newRow("no syncs") << QStringLiteral("none");
        QTest::newRow("folders synced, files not") << QStringLiteral("folders");
        QTest::newRow("files synced, folders not") << QStringLiteral("files");
    }

    void withoutSyncsTheRecordingIsLost()
    {
        QFETCH(QString, keep);
        QVERIFY(QFileInfo::exists(qEnvironmentVariable("VC_NOSYNC_LIBRARY")));
        qint64 cutMs = -1;
        const Outcome outcome = recordAndCut(5u, 7000, 14000, keep, &cutMs);
        qInfo("%s: cut %lld ms after the audio file appeared; %lld ms of audio kept; %d slides listed; %s",
              QTest::currentDataTag(), cutMs, outcome.audioMs, outcome.listed,
              qPrintable(outcome.failures.join(QStringLiteral("; "))));
        // The run itself must have happened; only the checks may fail.
        const QStringList notRun = outcome.failures.filter(QRegularExpression(QStringLiteral("^no run: ")));
        QVERIFY2(notRun.isEmpty(), qPrintable(notRun.join(QLatin1Char('\n'))));
        QVERIFY2(!outcome.failures.isEmpty(), "a recording whose syncs were turned off came through the power cut whole");
    }
};

QTEST_GUILESS_MAIN(TestPowerCut)
#include "tst_powercut.moc"
