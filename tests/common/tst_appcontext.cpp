#include "common/AppPaths.h"
#include "common/BuildInfo.h"
#include "common/OsInfo.h"
#include "common/ThreadPools.h"
#include "tests/support/TestFolder.h"

#include <QElapsedTimer>
#include <QSemaphore>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QRunnable>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <atomic>

class TestAppContext : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void foldersNextToTheBuildTree()
    {
        QTemporaryDir root;
        const QString exeDir = root.filePath(QStringLiteral("build/bin/app"));
        QDir().mkpath(exeDir);
        const AppPaths::Result result = AppPaths::resolve(exeDir, QStringLiteral("Presentations"), root.filePath(QStringLiteral("xdg")));
        QVERIFY(result.usable);
        QCOMPARE(result.path, QDir(root.filePath(QStringLiteral("build/Presentations"))).absolutePath());
        QVERIFY(QFileInfo(result.path).isDir());
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("xdg"))));
        // A second start finds the folder it made.
        QCOMPARE(AppPaths::resolve(exeDir, QStringLiteral("Presentations"), QString()).path, result.path);
    }

    void fallsBackToTheDataLocationThenToTheExecutable()
    {
        QTemporaryDir root;
        const QString exeDir = root.filePath(QStringLiteral("usr/lib/app"));
        QDir().mkpath(exeDir);
        // A plain file where the folder would go: it can be neither entered
        // nor created (this holds for root too, unlike permissions).
        TestFolder::writeFile(root.filePath(QStringLiteral("usr/Logs")), "not a folder");

        const QString data = root.filePath(QStringLiteral("home/.local/share/Vellumcast"));
        const AppPaths::Result viaData = AppPaths::resolve(exeDir, QStringLiteral("Logs"), data);
        QVERIFY(viaData.usable);
        QCOMPARE(viaData.path, QDir(data + QStringLiteral("/Logs")).absolutePath());
        QVERIFY(QFileInfo(viaData.path).isDir());

        TestFolder::writeFile(root.filePath(QStringLiteral("blocked")), "file");
        const AppPaths::Result none = AppPaths::resolve(exeDir, QStringLiteral("Logs"), root.filePath(QStringLiteral("blocked/data")));
        QVERIFY(!none.usable);
        QCOMPARE(none.path, QDir(exeDir).absolutePath());
    }

    void installedCopyUsesTheDataLocation_data()
    {
        QTest::addColumn<bool>("desktopEntry");
        QTest::addColumn<QString>("expected");
        // Unpacked into a writable folder: the tree two levels up is not the
        // place for recordings once the desktop entry says it is installed.
        QTest::newRow("installed") << true << "home/.local/share/Vellumcast/Presentations";
        QTest::newRow("portable bin folder") << false << "Presentations";
    }

    void installedCopyUsesTheDataLocation()
    {
        QFETCH(bool, desktopEntry);
        QFETCH(QString, expected);
        QTemporaryDir root;
        const QString exeDir = root.filePath(QStringLiteral("usr/bin"));
        QDir().mkpath(exeDir);
        if (desktopEntry)
            QVERIFY(TestFolder::writeFile(root.filePath(QStringLiteral("usr/share/applications/app.vellumcast.Vellumcast.desktop")),
                                          "[Desktop Entry]\n"));
        const AppPaths::Result result = AppPaths::resolve(exeDir, QStringLiteral("Presentations"),
                                                          root.filePath(QStringLiteral("home/.local/share/Vellumcast")));
        QVERIFY(result.usable);
        QCOMPARE(result.path, QDir(root.filePath(expected)).absolutePath());
        QCOMPARE(AppPaths::isInstalledCopy(exeDir), desktopEntry);
    }

    void kernelVersionNumber_data()
    {
        QTest::addColumn<QString>("release");
        QTest::addColumn<int>("number");
        QTest::newRow("debian") << "6.1.0-18-amd64" << 60100;
        QTest::newRow("patch level") << "5.15.133+" << 51599;
        QTest::newRow("small patch") << "4.19.7" << 41907;
        QTest::newRow("major and minor only") << "6.8" << 60800;
        QTest::newRow("no number") << "unknown" << 0;
    }

    void kernelVersionNumber()
    {
        QFETCH(QString, release);
        QFETCH(int, number);
        QCOMPARE(OsInfo::kernelVersionNumber(release), number);
    }

    void osValues()
    {
        QCOMPARE(OsInfo::name(), QStringLiteral("Linux"));
        QVERIFY(OsInfo::versionNumber() > 10000);
        QVERIFY(!OsInfo::version().trimmed().isEmpty());
    }

    void buildValueForms()
    {
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2} \\d{1,2} \\d{4}$")).match(BuildInfo::buildDate()).hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{2}:\\d{2}:\\d{2}$")).match(BuildInfo::buildTime()).hasMatch());
    }

    void threeDistinctPoolsDrainedBeforeDestruction()
    {
        QObject application;
        ThreadPools::create(&application);
        auto pool = [&](const char* name) { return qobject_cast<QThreadPool*>(application.property(name).value<QObject*>()); };
        QThreadPool* take = pool("takeScreenshotThreadPool");
        QThreadPool* save = pool("saveScreenshotThreadPool");
        QThreadPool* upload = pool("uploadScreenshotThreadPool");
        QVERIFY(take && save && upload);
        QVERIFY(take != save && save != upload && take != upload);

        // Work queued on the save pool finishes before the pools go away.
        std::atomic<int> done {0};
        for (int i = 0; i < 20; ++i)
            save->start([&done] {
                QThread::msleep(5);
                ++done;
            });
        ThreadPools::drainAndDestroy(&application);
        QCOMPARE(done.load(), 20);
        QVERIFY(!application.property("saveScreenshotThreadPool").isValid());
    }

    // A streamed slide's upload waits for a call that the main thread runs:
    // the drain serves the main thread's events meanwhile, and a task that
    // never ends holds the exit no longer than the limit.
    void drainServesEventsAndIsBounded()
    {
        QObject application;
        ThreadPools::create(&application);
        QThreadPool* upload = qobject_cast<QThreadPool*>(application.property("uploadScreenshotThreadPool").value<QObject*>());
        QObject mainThreadObject;
        std::atomic<bool> answered {false};
        upload->start([&] {
            QMetaObject::invokeMethod(&mainThreadObject, [&] { answered = true; }, Qt::BlockingQueuedConnection);
        });
        QVERIFY(ThreadPools::drainAndDestroy(&application, 20000));
        QVERIFY(answered);

        QObject second;
        ThreadPools::create(&second);
        QThreadPool* save = qobject_cast<QThreadPool*>(second.property("saveScreenshotThreadPool").value<QObject*>());
        QSemaphore release;
        save->start([&release] { release.acquire(); });
        QElapsedTimer waited;
        waited.start();
        QVERIFY(!ThreadPools::drainAndDestroy(&second, 300));
        QVERIFY2(waited.elapsed() < 5000, qPrintable(QString::number(waited.elapsed())));
        // Left alone rather than destroyed while its task runs.
        QVERIFY(second.property("saveScreenshotThreadPool").isValid());
        release.release();
        QVERIFY(ThreadPools::drainAndDestroy(&second, 20000));
    }
};

QTEST_GUILESS_MAIN(TestAppContext)
#include "tst_appcontext.moc"
