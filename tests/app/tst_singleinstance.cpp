// A second start in the same session and recordings folder hands over to the
// running instance, which raises its window; a socket left by a crashed
// instance does not block the next start. Real Unix sockets in a temporary
// folder; the "second start" runs on its own thread, as it would in its own
// process, while the first serves its event loop.

#include "app/linux/SingleInstance.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// What a second start in another process would see.
bool secondStartHandsOver(const QString& key, const QString& dir)
{
    std::atomic<int> result{-1};
    std::unique_ptr<QThread> second(QThread::create([&] {
        SingleInstance instance(key, dir);
        result = instance.handOverToRunningInstance() ? 1 : 0;
    }));
    second->start();
    // The first instance answers in this thread: serve its events meanwhile.
    if (!QTest::qWaitFor([&] { return result.load() >= 0; }, 10000))
        qWarning() << "the second start has not finished after 10 s";
    second->wait();
    return result.load() == 1;
}

// A socket file that nobody listens on, as a killed instance leaves it.
bool leaveStaleSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = path.toLocal8Bit();
    qstrncpy(address.sun_path, name.constData(), sizeof(address.sun_path));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound && QFileInfo::exists(path);
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void secondStartRaisesTheFirst()
    {
        QTemporaryDir dir;
        const QString key = SingleInstance::keyFor(QStringLiteral(":5"), dir.filePath(QStringLiteral("Presentations")));
        SingleInstance first(key, dir.path());
        QVERIFY(!first.handOverToRunningInstance());
        QVERIFY(first.isListening());
        QSignalSpy raised(&first, &SingleInstance::raiseRequested);

        QVERIFY(secondStartHandsOver(key, dir.path()));
        QTRY_COMPARE(raised.size(), 1);
        QVERIFY(secondStartHandsOver(key, dir.path()));
        QTRY_COMPARE(raised.size(), 2);
    }

    void staleSocketIsReplaced()
    {
        QTemporaryDir dir;
        const QString key = SingleInstance::keyFor(QStringLiteral(":5"), dir.filePath(QStringLiteral("Presentations")));
        SingleInstance probe(key, dir.path());
        QVERIFY(leaveStaleSocket(probe.socketPath()));

        SingleInstance next(key, dir.path());
        QVERIFY(!next.handOverToRunningInstance());
        QVERIFY(next.isListening());
        // And it serves the start after it.
        QSignalSpy raised(&next, &SingleInstance::raiseRequested);
        QVERIFY(secondStartHandsOver(key, dir.path()));
        QTRY_COMPARE(raised.size(), 1);
    }

    void otherSessionsAndFoldersAreNotTheSameInstance_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("folder");
        QTest::newRow("other folder") << ":5" << "Other";
        QTest::newRow("other display") << ":6" << "Presentations";
    }

    void otherSessionsAndFoldersAreNotTheSameInstance()
    {
        QFETCH(QString, display);
        QFETCH(QString, folder);
        QTemporaryDir dir;
        SingleInstance first(SingleInstance::keyFor(QStringLiteral(":5"), dir.filePath(QStringLiteral("Presentations"))),
                             dir.path());
        QVERIFY(!first.handOverToRunningInstance());
        const QString otherKey = SingleInstance::keyFor(display, dir.filePath(folder));
        QVERIFY(!secondStartHandsOver(otherKey, dir.path()));
        // The same folder written another way is the same instance.
        QCOMPARE(SingleInstance::keyFor(QStringLiteral(":5"), dir.filePath(QStringLiteral("x/../Presentations"))),
                 SingleInstance::keyFor(QStringLiteral(":5"), dir.filePath(QStringLiteral("Presentations"))));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
