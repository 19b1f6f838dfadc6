// Work spread over the calling thread and a pool: every index runs once, the
// helpers really run beside the caller, and a caller whose pool is busy does
// the work itself instead of waiting for it.

#include "common/SpreadWork.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <vector>

class TestSpreadWork : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyIndexOnce_data();
    void everyIndexOnce();
    void helpersRunBesideTheCaller();
    void busyPoolLeavesTheWorkToTheCaller();
};

namespace {

struct Calls
{
    explicit Calls(int count) : perIndex(size_t(count)) {}
    std::vector<std::atomic<int>> perIndex;
};

} // namespace

void TestSpreadWork::everyIndexOnce_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("withPool");
    QTest::newRow("nothing to do") << 0 << true;
    QTest::newRow("one, no helper needed") << 1 << true;
    QTest::newRow("three on the pool") << 3 << true;
    QTest::newRow("more than the pool's threads") << 17 << true;
    QTest::newRow("three without a pool") << 3 << false;
}

void TestSpreadWork::everyIndexOnce()
{
    QFETCH(int, count);
    QFETCH(bool, withPool);
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    Calls calls(count);
    spreadWork(count, withPool ? &pool : nullptr, [&](int index) { ++calls.perIndex[size_t(index)]; });
    // All done when the call returns, not later.
    for (int index = 0; index < count; ++index)
        QCOMPARE(calls.perIndex[size_t(index)].load(), 1);
    pool.waitForDone();
    for (int index = 0; index < count; ++index)
        QCOMPARE(calls.perIndex[size_t(index)].load(), 1);
}

void TestSpreadWork::helpersRunBesideTheCaller()
{
    // Each call waits until the other has begun: on one thread after the
    // other, the first would give up after its wait.
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    std::atomic<int> inside{0};
    std::atomic<int> sawBoth{0};
    std::vector<Qt::HANDLE> threads(2);
    spreadWork(2, &pool, [&](int index) {
        threads[size_t(index)] = QThread::currentThreadId();
        ++inside;
        QElapsedTimer waited;
        waited.start();
        while (inside.load() < 2 && waited.elapsed() < 10000)
            QThread::msleep(1);
        if (inside.load() == 2)
            ++sawBoth;
    });
    QCOMPARE(sawBoth.load(), 2);
    QVERIFY(threads[0] != threads[1]);
    QVERIFY(threads[0] == QThread::currentThreadId() || threads[1] == QThread::currentThreadId());
}

void TestSpreadWork::busyPoolLeavesTheWorkToTheCaller()
{
    // The pool's one thread is held by other work; the call does not wait
    // for it, and the helpers that start once it is free find nothing left
    // (the work's captures are gone by then).
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QSemaphore started;
    QSemaphore release;
    pool.start([&] {
        started.release();
        release.acquire();
    });
    QVERIFY(started.tryAcquire(1, 10000));
    auto calls = std::make_unique<Calls>(4);
    std::vector<Qt::HANDLE> threads(4);
    spreadWork(4, &pool, [&](int index) {
        threads[size_t(index)] = QThread::currentThreadId();
        ++calls->perIndex[size_t(index)];
    });
    for (int index = 0; index < 4; ++index) {
        QCOMPARE(calls->perIndex[size_t(index)].load(), 1);
        QCOMPARE(threads[size_t(index)], QThread::currentThreadId());
    }
    calls.reset();
    release.release();
    QVERIFY(pool.waitForDone(10000));
}

QTEST_GUILESS_MAIN(TestSpreadWork)
#include "tst_spreadwork.moc"
