// Starts the real application on the harness's X server, from a copy of the
// executable placed in a fresh folder tree, and stops it the way a session
// log-out does.

#include "tests/support/TestFolder.h"

#include <QDir>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Outcome of one run: everything the process printed on both channels, whether its window was
// seen, and how it ended. The defaults (-1 and CrashExit) remain when the process never starts, so
// such a run fails every check made on it.
struct Run
{
    QString output;
    bool windowShown = false;
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
};

// Asks xdotool for visible windows whose name matches the title exactly; the ^ and $ anchors keep
// a longer title that contains it from counting. The answer is true only when xdotool exits with 0
// and prints at least one window id. A missing xdotool, or one still running after 5 s, gives
// false.
bool windowVisible(const QString& title)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                              QStringLiteral("^%1$").arg(title)});
    xdotool.waitForFinished(5000);
    return xdotool.exitCode() == 0 && !xdotool.readAllStandardOutput().trimmed().isEmpty();
}

// Starts the executable found at `executable` with a private home, waits
// for its window, then sends SIGTERM and collects what it printed.
Run runUntilWindow(const QString& executable, const QString& home, const QString& dataHome)
{
    Run run;
    QProcess app;
    // Starting from the test's own environment passes DISPLAY to the child, while HOME and the XDG
    // config and data folders point at the given paths, so the run writes nothing into the user's
    // own folders.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    // With QT_QPA_PLATFORM removed, the child chooses its platform itself instead of inheriting
    // whatever the test process was given.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    app.setProcessEnvironment(env);
    // Merged channels make readAll return stdout and stderr together as one string, so every
    // output check below searches a single text.
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(executable, QStringList());
    if (!app.waitForStarted(10000))
        return run;
    QElapsedTimer waited;
    waited.start();
    // Polls in 200 ms slices for at most 60 s and appends output as it arrives. The loop also ends
    // when the process exits on its own, which leaves windowShown false.
    while (waited.elapsed() < 60000 && app.state() == QProcess::Running) {
        app.waitForReadyRead(200);
        run.output += QString::fromLocal8Bit(app.readAll());
        if (run.output.contains(QStringLiteral("main: 23 ")) && windowVisible(QStringLiteral("Vellumcast"))) {
            run.windowShown = true;
            break;
        }
    }
    // Sent whether or not the window appeared, so that every run ends the same way and its exit
    // code can be compared.
    app.terminate(); // SIGTERM: the orderly exit path
    // After 30 s without an exit the process is killed; the exit status is then CrashExit, which
    // the callers' comparisons reject.
    if (!app.waitForFinished(30000)) {
        app.kill();
        app.waitForFinished(5000);
    }
    // Collects what was printed during shutdown, after the loop's last read.
    run.output += QString::fromLocal8Bit(app.readAll());
    run.exitCode = app.exitCode();
    run.exitStatus = app.exitStatus();
    return run;
}

// Copies the executable named by VC_EXECUTABLE into the folder under a fixed name, so that the
// folders the tests expect are placed relative to the copy. A failed copy is not checked here; it
// shows up later as a run that never starts.
QString placeExecutable(const QString& folder)
{
    QDir().mkpath(folder);
    const QString target = folder + QStringLiteral("/vellumcast");
    QFile::copy(qEnvironmentVariable("VC_EXECUTABLE"), target);
    QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return target;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Both variables must be set before any test runs: DISPLAY for xdotool and the application's
    // window, and VC_EXECUTABLE for placeExecutable.
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariable("DISPLAY").isEmpty(), "runs on the harness's X server (tests/support/harness.sh)");
        QVERIFY(QFileInfo::exists(qEnvironmentVariable("VC_EXECUTABLE")));
    }

    void portableTreeGetsItsFoldersAndShowsTheWindow()
    {
        QTemporaryDir root;
        // The copy goes into portable/bin/app. The checks below expect Presentations and Logs in
        // portable, two levels above the copy's folder.
        const QString executable = placeExecutable(root.filePath(QStringLiteral("portable/bin/app")));
        const Run run = runUntilWindow(executable, root.filePath(QStringLiteral("home")), root.filePath(QStringLiteral("data")));
        QVERIFY2(run.windowShown, qPrintable(run.output));
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);

        // Every step line, in order, in the documented form.
        const QRegularExpression stepLine(QStringLiteral("^main: (\\d+) \\d+ ms, \\d+ ms$"), QRegularExpression::MultilineOption);
        // MultilineOption lets ^ and $ match at each line, so only whole step lines count. The
        // expected list is 0 through 23 in order, so a step that is skipped, repeated or out of
        // order fails the comparison.
        QList<int> steps;
        for (auto it = stepLine.globalMatch(run.output); it.hasNext();)
            steps.append(it.next().captured(1).toInt());
        QList<int> expected;
        for (int i = 0; i <= 23; ++i)
            expected.append(i);
        QCOMPARE(steps, expected);

        const QString presentations = root.filePath(QStringLiteral("portable/Presentations"));
        QVERIFY(QFileInfo(presentations).isDir());
        QVERIFY(QFileInfo(root.filePath(QStringLiteral("portable/Logs"))).isDir());
        QVERIFY(run.output.contains(QStringLiteral("main: presentations in ") + QDir(presentations).absolutePath()));
        // When the portable folders can be created, nothing may be created in the data home.
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("data/Vellumcast"))));
    }

    void unwritableLocationsFallBackToTheExecutableFolder()
    {
        QTemporaryDir root;
        const QString executable = placeExecutable(root.filePath(QStringLiteral("usr/bin/app")));
        // Plain files stand where folders would go, so none can be created: usr/Presentations,
        // usr/Logs, and nodata, which lies on the path of the data home nodata/share.
        TestFolder::writeFile(root.filePath(QStringLiteral("usr/Presentations")), "a file, not a folder");
        TestFolder::writeFile(root.filePath(QStringLiteral("usr/Logs")), "a file, not a folder");
        TestFolder::writeFile(root.filePath(QStringLiteral("nodata")), "a file, not a folder");
        const Run run = runUntilWindow(executable, root.filePath(QStringLiteral("home")), root.filePath(QStringLiteral("nodata/share")));
        QVERIFY2(run.windowShown, qPrintable(run.output));
        QCOMPARE(run.exitCode, 0);
        // The fallback is the copy's own folder, made absolute so it matches the printed path; the
        // presentations line must also be marked read-only.
        const QString exeDir = QDir(root.filePath(QStringLiteral("usr/bin/app"))).absolutePath();
        QVERIFY2(run.output.contains(QStringLiteral("main: presentations in %1 (read-only)").arg(exeDir)), qPrintable(run.output));
        QVERIFY(run.output.contains(QStringLiteral("main: logs in %1").arg(exeDir)));
    }

    void aSceneThatDoesNotLoadEndsWithExitCodeOne()
    {
        // A qt.conf beside the copy hides the Qt Quick modules, so the first
        // scene yields no root object.
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("broken/bin/app"));
        const QString executable = placeExecutable(folder);
        // The qt.conf keeps Qt's real prefix and plugins, so the application still starts, while
        // Qml2Imports points at a folder that does not exist.
        TestFolder::writeFile(folder + QStringLiteral("/qt.conf"),
                              "[Paths]\nPrefix=" + QLibraryInfo::location(QLibraryInfo::PrefixPath).toUtf8()
                                  + "\nPlugins=" + QLibraryInfo::location(QLibraryInfo::PluginsPath).toUtf8()
                                  + "\nQml2Imports=" + root.filePath(QStringLiteral("no-qml")).toUtf8() + "\n");
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        // Removing QML2_IMPORT_PATH keeps the environment from supplying the modules that qt.conf
        // withholds.
        env.remove(QStringLiteral("QML2_IMPORT_PATH"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(executable, QStringList());
        // No SIGTERM is sent here: the process has to exit on its own within 60 s.
        QVERIFY(app.waitForFinished(60000));
        const QString output = QString::fromLocal8Bit(app.readAll());
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY2(app.exitCode() == 1, qPrintable(output));
        // The output must reach step 21 and must not reach step 22.
        QVERIFY2(output.contains(QStringLiteral("main: 21 ")), qPrintable(output));
        QVERIFY(!output.contains(QStringLiteral("main: 22 ")));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
