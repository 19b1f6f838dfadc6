// FileSync and AtomicFile on the real file system: what each sync accepts
// and refuses (a sync that fails must say so, and must never wait on a named
// pipe), folders made with their missing parents, settings written at once,
// and a replaced file that leaves nothing beside it. Whether the syncs reach
// the disk is what the power-cut test shows (tst_powercut, on a file system
// that forgets what was not synced); no mock stands in for the disk here.

#include "common/AtomicFile.h"
#include "common/FileSync.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <cerrno>
#include <functional>

// One of the sync calls, on a path.
using SyncCall = std::function<bool(const QString&, QString*)>;
Q_DECLARE_METATYPE(SyncCall)

class TestFileSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QFile file(m_dir.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("content") == 7);
        file.close();
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("folder")));
        QVERIFY(::mkfifo(QFile::encodeName(m_dir.filePath(QStringLiteral("pipe"))).constData(), 0600) == 0
                || errno == EEXIST);
    }

    // Which call is made on which name of the test folder, and whether it
    // succeeds. Every refusal comes with a reason.
    void syncs_data()
    {
        using Call = SyncCall;
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ok");
        const Call path = [](const QString& p, QString* e) { return FileSync::syncPath(p, e); };
        const Call folder = [](const QString& p, QString* e) { return FileSync::syncFolder(p, e); };
        const Call parent = [](const QString& p, QString* e) { return FileSync::syncParent(p, e); };
        QTest::newRow("a file") << path << "file" << true;
        QTest::newRow("a missing file") << path << "missing" << false;
        // fdatasync() has nothing to do for a pipe and says so (EINVAL);
        // opening it must not wait for a writer.
        QTest::newRow("a named pipe") << path << "pipe" << false;
        QTest::newRow("a folder") << folder << "folder" << true;
        QTest::newRow("a file as a folder") << folder << "file" << false;
        QTest::newRow("a missing folder") << folder << "missing" << false;
        QTest::newRow("the parent of a file") << parent << "folder/not-yet" << true;
        QTest::newRow("the parent of a missing folder") << parent << "missing/file" << false;
    }

    void syncs()
    {
        QFETCH(SyncCall, call);
        QFETCH(QString, name);
        QFETCH(bool, ok);
        QString error;
        QCOMPARE(call(m_dir.filePath(name), &error), ok);
        QCOMPARE(error.isEmpty(), ok);
        if (!ok)
            QVERIFY2(error.contains(QLatin1Char(':')), qPrintable(error));
    }

    void syncFileTakesTheDevicesBuffer()
    {
        QFile file(m_dir.filePath(QStringLiteral("buffered")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("buffered bytes") == 14);
        QString error;
        QVERIFY2(FileSync::syncFile(file, &error), qPrintable(error));
        // Synced means written through: the bytes are in the file, not in
        // the device's buffer.
        QCOMPARE(QFileInfo(file.fileName()).size(), 14);
        QVERIFY(!FileSync::syncFile(-1, &error));
        QVERIFY(!error.isEmpty());
    }

    void makeFolderCreatesEveryMissingLevel()
    {
        const QString deep = m_dir.filePath(QStringLiteral("a/b/c"));
        QString error;
        QVERIFY2(FileSync::makeFolder(deep, &error), qPrintable(error));
        QVERIFY(QFileInfo(deep).isDir());
        // Again: the folder is there, nothing to create.
        QVERIFY2(FileSync::makeFolder(deep, &error), qPrintable(error));
        // Under a file nothing can be made, and the caller learns why.
        QVERIFY(!FileSync::makeFolder(m_dir.filePath(QStringLiteral("file/sub")), &error));
        QVERIFY(error.contains(QStringLiteral("file/sub")));
    }

    void atomicFileReplacesWholeAndLeavesNothingBeside()
    {
        const QString path = m_dir.filePath(QStringLiteral("folder/record.xml"));
        QString error;
        QVERIFY2(AtomicFile::write(path, "first", &error), qPrintable(error));
        QVERIFY2(AtomicFile::write(path, "second, longer", &error), qPrintable(error));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("second, longer"));
        QCOMPARE(QDir(m_dir.filePath(QStringLiteral("folder"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("record.xml")});
        // A folder that is not there: refused with a reason, nothing made.
        QVERIFY(!AtomicFile::write(m_dir.filePath(QStringLiteral("missing/record.xml")), "x", &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("missing"))));
    }

    void syncSettingsWritesNowOrSaysWhy()
    {
        const QString path = m_dir.filePath(QStringLiteral("folder/settings.ini"));
        {
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("key"), 42);
            QString error;
            QVERIFY2(FileSync::syncSettings(settings, &error), qPrintable(error));
            // On the disk while the object still lives, not at its end.
            QVERIFY(QFile(path).open(QIODevice::ReadOnly));
            QCOMPARE(QSettings(path, QSettings::IniFormat).value(QStringLiteral("key")).toInt(), 42);
        }
        // Under a file the settings cannot be written, and the caller learns
        // which file they were for.
        QSettings nowhere(m_dir.filePath(QStringLiteral("file/settings.ini")), QSettings::IniFormat);
        nowhere.setValue(QStringLiteral("key"), 1);
        QString error;
        QVERIFY(!FileSync::syncSettings(nowhere, &error));
        QVERIFY2(error.contains(QStringLiteral("file/settings.ini")), qPrintable(error));
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestFileSync)
#include "tst_filesync.moc"
