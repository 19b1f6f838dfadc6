#include "common/SpreadWork.h"

#include <QMutex>
#include <QThreadPool>
#include <QWaitCondition>

#include <atomic>
#include <memory>

namespace {

struct Shared
{
    explicit Shared(int count) : count(count) {}

    const int count;
    std::atomic<int> next{0};
    // The caller's: called only for an index taken while some were left,
    // that is while the caller still waits for that index to be done.
    const std::function<void(int)>* work = nullptr;
    QMutex mutex;
    QWaitCondition allDone;
    int done = 0; // under mutex
};

// Takes indices until none is left.
void takeAll(Shared& shared)
{
    for (int index = shared.next.fetch_add(1); index < shared.count; index = shared.next.fetch_add(1)) {
        (*shared.work)(index);
        QMutexLocker lock(&shared.mutex);
        if (++shared.done == shared.count)
            shared.allDone.wakeAll();
    }
}

} // namespace

void spreadWork(int count, QThreadPool* helpers, const std::function<void(int index)>& work)
{
    if (count <= 0)
        return;
    if (!helpers || count == 1) {
        for (int index = 0; index < count; ++index)
            work(index);
        return;
    }
    auto shared = std::make_shared<Shared>(count);
    shared->work = &work;
    for (int helper = 1; helper < count; ++helper)
        helpers->start([shared] { takeAll(*shared); });
    takeAll(*shared);
    // Every index is taken: wait for the helpers still running theirs.
    QMutexLocker lock(&shared->mutex);
    while (shared->done < count)
        shared->allDone.wait(&shared->mutex);
}
