// A worker thread's objects are deleted in that thread when it ends: at once
// when nothing hangs, later when a call hangs past quitting, and also when
// the hang ends after the application object has gone (checked in main(),
// once the test object's run is over).

#include "common/WorkerThread.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Tells when it is deleted and in which thread.
struct Deletion
{
    std::atomic<bool> done{false};
    std::atomic<Qt::HANDLE> thread{nullptr};
};

// A worker object whose hang() waits until the test lets it go, as a device
// that never answers its open would.
class Hanging : public QObject
{
    Q_OBJECT
public:
    Hanging(Deletion* deletion, QSemaphore* entered, QSemaphore* release)
        : m_deletion(deletion), m_entered(entered), m_release(release)
    {
    }
    ~Hanging() override
    {
        m_deletion->thread = QThread::currentThreadId();
        m_deletion->done = true;
    }

public Q_SLOTS:
    void hang()
    {
        m_entered->release();
        m_release->acquire();
    }

private:
    Deletion* m_deletion;
    QSemaphore* m_entered;
    QSemaphore* m_release;
};

constexpr int kWaitMs = 10000;

// Each case's worker, kept for main() when the last one is left hanging.
struct Worker
{
    Deletion deletion;
    QSemaphore entered;
    QSemaphore release;
    WorkerThread* thread = nullptr;

    // Starts the thread with one Hanging object; when hanging, its hang() is
    // running once this returns.
    bool start(bool hanging)
    {
        thread = new WorkerThread(QStringLiteral("TestWorker"));
        Hanging* object = thread->adopt(new Hanging(&deletion, &entered, &release));
        if (hanging)
            QMetaObject::invokeMethod(object, &Hanging::hang, Qt::QueuedConnection);
        thread->start();
        return !hanging || entered.tryAcquire(1, kWaitMs);
    }

    bool waitForDeletion()
    {
        for (int waited = 0; !deletion.done && waited < kWaitMs; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return deletion.done;
    }
};

Worker g_leftBehind; // its hang ends after the application object has gone
const Qt::HANDLE g_mainThread = QThread::currentThreadId();

} // namespace

class TestWorkerThread : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void endingThreadDeletesItsObjectsThere()
    {
        Worker worker;
        QVERIFY(worker.start(false));
        delete worker.thread;
        QVERIFY(worker.deletion.done);
        QVERIFY(worker.deletion.thread != g_mainThread);
    }

    void hangingCallIsLeftBehindAndDeletedWhenItEnds()
    {
        Worker worker;
        QVERIFY(worker.start(true));
        QTest::ignoreMessage(QtWarningMsg, "WorkerThread: TestWorker did not end; not waiting for it");
        delete worker.thread;
        QVERIFY(!worker.deletion.done);
        worker.release.release();
        QVERIFY(worker.waitForDeletion());
        QVERIFY(worker.deletion.thread != g_mainThread);
    }

    // Left hanging for main() to let go once the application object is gone.
    void threadLeftBehindAtTheEnd()
    {
        QVERIFY(g_leftBehind.start(true));
        QTest::ignoreMessage(QtWarningMsg, "WorkerThread: TestWorker did not end; not waiting for it");
        delete g_leftBehind.thread;
        QVERIFY(!g_leftBehind.deletion.done);
    }
};

int main(int argc, char* argv[])
{
    int failures = 0;
    {
        QCoreApplication app(argc, argv);
        TestWorkerThread test;
        failures = QTest::qExec(&test, argc, argv);
    }
    g_leftBehind.release.release();
    if (!g_leftBehind.waitForDeletion() || g_leftBehind.deletion.thread == g_mainThread) {
        fprintf(stderr, "FAIL: a worker thread ending after the application object has gone did not delete its "
                        "object in that thread\n");
        return failures + 1;
    }
    return failures;
}

#include "tst_workerthread.moc"
