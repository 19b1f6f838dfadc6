// The real program, stopped the hard ways while it records: SIGTERM (a
// session log-out, kill, Ctrl+C) during a recording and during a live stream
// against the local service, and kill -9 at a random moment followed by a
// new start. A copy of the executable runs in a fresh folder tree on the
// harness's X server and PulseAudio; VELLUMCAST_AUTOSTART starts the
// recording as the record button would (the window's scenes are not part of
// what is tested here). Key presses come from xdotool.

#include "presentation/Presentation.h"
#include "presentation/TimestampList.h"
#include "recording/WavFileHeader.h"
#include "tests/support/AppProcess.h"
#include "tests/support/TestFolder.h"
#include "tests/support/XTestTools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

constexpr int kStartMs = AppProcess::kStartMs;
constexpr int kQuitMs = AppProcess::kQuitMs;

bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool pressKey() { return XTestTools::pressKeyElsewhere(QStringLiteral("space")); }

struct Audio
{
    qint64 fileSize = 0;
    qint64 headerLength = -1;
    qint64 ms = -1;
};

Audio audioOf(const QDir& folder)
{
    Audio audio;
    QFile file(folder.filePath(Presentation::audioFileName()));
    WavFileHeader header;
    if (!file.open(QIODevice::ReadOnly) || !header.read(&file))
        return audio;
    audio.fileSize = file.size();
    audio.headerLength = header.length();
    audio.ms = header.millis();
    return audio;
}

bool hasPictures(const QDir& folder, int slide)
{
    return folder.exists(TimestampList::pictureName(0, slide)) && folder.exists(TimestampList::pictureName(1, slide));
}

} // namespace

class TestAppQuit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariable("DISPLAY").isEmpty(), "runs on the harness's X server (tests/support/harness.sh)");
        QVERIFY(QFileInfo::exists(qEnvironmentVariable("VC_EXECUTABLE")));
    }

    // SIGTERM during a recording: the recording is stopped and saved as a
    // confirmed close of the window does it.
    void sigtermSavesTheRecording()
    {
        QTemporaryDir root;
        AppProcess app(root.filePath(QStringLiteral("tree")), root.filePath(QStringLiteral("home")));
        QVERIFY(app.start({{QStringLiteral("VELLUMCAST_AUTOSTART"), QStringLiteral("recording")}}));
        const QDir folder = app.waitForRecording(QStringLiteral("recording"));
        QVERIFY2(folder.exists(Presentation::audioFileName()), qPrintable(app.output()));
        app.pause(1000);
        QVERIFY(pressKey());
        app.pause(1500);
        QVERIFY(pressKey());
        app.pause(1000);

        const qint64 quitMs = app.terminate();
        QVERIFY2(quitMs >= 0 && quitMs <= kQuitMs, qPrintable(QStringLiteral("%1 ms\n").arg(quitMs) + app.output()));
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);

        QCOMPARE(TestFolder::xmlText(folder, "state"), QStringLiteral("recorded"));
        QVERIFY(!TestFolder::xmlText(folder, "end").isEmpty());
        const qint64 lengthMs = TestFolder::xmlText(folder, "lengthMs").toLongLong();
        QVERIFY2(lengthMs >= 3000, qPrintable(QString::number(lengthMs)));
        Presentation saved;
        QVERIFY(saved.load(folder));
        QVERIFY2(saved.slides().size() >= 2, qPrintable(QString::number(saved.slides().size())));
        for (int slide : saved.slides())
            QVERIFY2(hasPictures(folder, slide), qPrintable(QString::number(slide)));
        const Audio audio = audioOf(folder);
        QCOMPARE(audio.headerLength, audio.fileSize - WavFileHeader::headerSize);
        QVERIFY2(qAbs(audio.ms - lengthMs) < 1500, qPrintable(QStringLiteral("%1 ms of audio, %2 ms recorded").arg(audio.ms).arg(lengthMs)));
    }

    // SIGTERM during a live stream against the local service: the stream is
    // finished with the service before the program ends.
    void sigtermFinishesTheStream()
    {
        const QString host = qEnvironmentVariable("VELLUMCAST_SERVICE_HOST");
        QVERIFY2(!host.isEmpty(), "needs the harness's local service");
        QTemporaryDir root;
        AppProcess app(root.filePath(QStringLiteral("tree")), root.filePath(QStringLiteral("home")));
        QVERIFY(app.start({{QStringLiteral("VELLUMCAST_AUTOSTART"), QStringLiteral("streaming")},
                           {QStringLiteral("VELLUMCAST_AUTOSTART_EMAIL"), QStringLiteral("demo@vellumcast.test")},
                           {QStringLiteral("VELLUMCAST_AUTOSTART_PASSWORD"), QStringLiteral("demo-password")}}));
        const QDir folder = app.waitForRecording(QStringLiteral("streaming"));
        QVERIFY2(folder.exists(Presentation::audioFileName()), qPrintable(app.output()));
        const QString id = TestFolder::xmlText(folder, "id");
        QVERIFY(!id.isEmpty());
        app.pause(1000);
        QVERIFY(pressKey());
        // The slide is streamed while the recording goes on.
        QVERIFY2(app.waitFor([&] { return QDir(folder.filePath(QStringLiteral("stream"))).entryList(QDir::Files).size() >= 2; }, 30000),
                 qPrintable(app.output()));

        const qint64 quitMs = app.terminate();
        QVERIFY2(quitMs >= 0 && quitMs <= kQuitMs, qPrintable(QStringLiteral("%1 ms\n").arg(quitMs) + app.output()));
        QCOMPARE(app.process().exitCode(), 0);

        QCOMPARE(TestFolder::xmlText(folder, "state"), QStringLiteral("streamed"));
        QVERIFY(!TestFolder::xmlText(folder, "end").isEmpty());
        QVERIFY(TestFolder::xmlText(folder, "lengthMs").toLongLong() >= 1000);
        Presentation saved;
        QVERIFY(saved.load(folder));
        QVERIFY(saved.slides().size() >= 1);
        const Audio audio = audioOf(folder);
        QCOMPARE(audio.headerLength, audio.fileSize - WavFileHeader::headerSize);

        QByteArray state;
        QVERIFY(run(QStringLiteral("curl"), {QStringLiteral("-sf"), QStringLiteral("--cacert"), qEnvironmentVariable("VELLUMCAST_CA_CERTS"),
                                             QStringLiteral("https://%1/__test/state").arg(host)},
                    &state));
        QString serviceState;
        for (const QJsonValue& presentation : QJsonDocument::fromJson(state).object().value(QStringLiteral("presentations")).toArray()) {
            if (presentation.toObject().value(QStringLiteral("id")).toVariant().toString() == id)
                serviceState = presentation.toObject().value(QStringLiteral("state")).toString();
        }
        QVERIFY2(serviceState == QLatin1String("streamed"), state.constData());
    }

    // kill -9 at a random moment of a recording on a tmpfs (another volume
    // than the system's), then a new start: the folder is a finished
    // recording with its slides and the audio up to the kill.
    void killedRecordingComesBackWhole_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {11u, 23u, 37u})
            QTest::addRow("seed %u", seed) << seed;
    }

    void killedRecordingComesBackWhole()
    {
        QFETCH(quint32, seed);
        QTemporaryDir volume(QStringLiteral("/dev/shm/vc-appquit-XXXXXX"));
        QVERIFY(volume.isValid());
        QVERIFY2(QStorageInfo(volume.path()) != QStorageInfo::root(), "/dev/shm is a tmpfs on Linux");
        QTemporaryDir home;
        AppProcess app(volume.filePath(QStringLiteral("tree")), home.path());
        QVERIFY(app.start({{QStringLiteral("VELLUMCAST_AUTOSTART"), QStringLiteral("recording")}}));
        const QDir folder = app.waitForRecording(QStringLiteral("recording"));
        QVERIFY2(folder.exists(Presentation::audioFileName()), qPrintable(app.output()));
        QElapsedTimer sinceStart;
        sinceStart.start();
        app.pause(500);
        QVERIFY(pressKey());
        // Past the slide's retakes and saving, then anywhere in 3 s.
        const int killAtMs = 5500 + int(QRandomGenerator(seed).bounded(3000));
        app.waitFor([&] { return sinceStart.elapsed() >= killAtMs; }, killAtMs + 1000);
        ::kill(pid_t(app.process().processId()), SIGKILL);
        const qint64 killedMs = sinceStart.elapsed();
        QVERIFY(app.waitFor([&] { return app.process().state() == QProcess::NotRunning; }, 10000));
        QCOMPARE(TestFolder::xmlText(folder, "state"), QStringLiteral("recording"));

        // The next start finishes the record before the list reads it.
        QVERIFY(app.start());
        QVERIFY2(app.waitFor([&] { return app.output().contains(QStringLiteral("main: 23 ")); }, kStartMs), qPrintable(app.output()));
        QVERIFY(app.terminate() >= 0);

        QCOMPARE(TestFolder::xmlText(folder, "state"), QStringLiteral("recorded"));
        const Audio audio = audioOf(folder);
        QCOMPARE(audio.headerLength, audio.fileSize - WavFileHeader::headerSize);
        QVERIFY2(qAbs(audio.ms - killedMs) <= 1000,
                 qPrintable(QStringLiteral("%1 ms of audio, killed after %2 ms").arg(audio.ms).arg(killedMs)));
        qInfo("seed %u: killed %lld ms after the audio file appeared; %lld ms of audio kept", seed, killedMs, audio.ms);
        QCOMPARE(TestFolder::xmlText(folder, "lengthMs").toLongLong(), audio.ms);
        QVERIFY(!TestFolder::xmlText(folder, "end").isEmpty());
        Presentation listed;
        QVERIFY(listed.load(folder));
        QCOMPARE(listed.state(), QStringLiteral("recorded"));
        QVERIFY(listed.slides().size() >= 1);
        for (int slide : listed.slides())
            QVERIFY2(hasPictures(folder, slide), qPrintable(QString::number(slide)));
    }
};

QTEST_GUILESS_MAIN(TestAppQuit)
#include "tst_appquit.moc"
