// The upload thread's end: asked, waited for up to a bound, and let go when
// it does not come, never stopped by force in the middle of its work.

#include "upload/UploadManager.h"

#include <QSemaphore>
#include <QtTest>

class TestUploadManager : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void anIdleThreadEndsWhenAsked();
    void aThreadThatDoesNotEndIsLetGo();
};

void TestUploadManager::anIdleThreadEndsWhenAsked()
{
    UploadManager manager;
    QThread* thread = manager.uploadThread();
    QVERIFY(thread->isRunning());
    QVERIFY(manager.stop(5000));
    QVERIFY(thread->isFinished());
}

void TestUploadManager::aThreadThatDoesNotEndIsLetGo()
{
    auto* manager = new UploadManager;
    QThread* thread = manager->uploadThread();
    // Work that holds the upload thread until the test lets it go on: a
    // write or a lock that takes longer than quitting may wait.
    QSemaphore working;
    QSemaphore goOn;
    QSemaphore workDone;
    auto* inThread = new QObject;
    inThread->moveToThread(thread);
    QMetaObject::invokeMethod(inThread, [&] {
        working.release();
        goOn.acquire();
        workDone.release();
    });
    QVERIFY(working.tryAcquire(1, 10000));

    QVERIFY(!manager->stop(200));
    // Deleting a manager whose thread still runs must not abort the process.
    delete manager;
    QVERIFY(thread->isRunning());

    // The work was not cut short: it goes on to its end, and the thread,
    // asked to end, ends after it.
    goOn.release();
    QVERIFY(workDone.tryAcquire(1, 10000));
    QVERIFY(thread->wait(10000));
    delete inThread;
    delete thread;
}

QTEST_GUILESS_MAIN(TestUploadManager)
#include "tst_uploadmanager.moc"
