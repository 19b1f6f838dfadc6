/*
 * Keeps the capture pipeline's pools as dynamic properties of the application object, so code
 * holding only QCoreApplication::instance() finds them by name. drainAndDestroy() waits for them
 * under one deadline before deleting any.
 */
#include "common/ThreadPools.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThreadPool>
#include <QVariant>

namespace {
const char* const kTake = "takeScreenshotThreadPool";
const char* const kSave = "saveScreenshotThreadPool";
const char* const kUpload = "uploadScreenshotThreadPool";

QThreadPool* poolOf(QObject* application, const char* property)
{
    // Null when there is no application, no such property, or the property holds something other
    // than a QThreadPool.
    return application ? qobject_cast<QThreadPool*>(application->property(property).value<QObject*>()) : nullptr;
}

void createPool(QObject* application, const char* property, int maxThreads)
{
    auto* pool = new QThreadPool(application);
    pool->setObjectName(QString::fromLatin1(property));
    pool->setMaxThreadCount(maxThreads);
    application->setProperty(property, QVariant::fromValue<QObject*>(pool));
}
} // namespace

void ThreadPools::create(QObject* application)
{
    createPool(application, kTake, 5);
    createPool(application, kSave, 5);
    createPool(application, kUpload, 10);
}

namespace {
bool drain(QThreadPool* pool, const QDeadlineTimer& deadline)
{
    constexpr int kSliceMs = 20;
    // Waits in 20 ms slices and serves this thread's events between them, so a task that waits on
    // this thread can finish; the deadline is checked only between slices.
    while (!pool->waitForDone(kSliceMs)) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, kSliceMs);
    }
    return true;
}
} // namespace

bool ThreadPools::drainAndDestroy(QObject* application, int timeoutMs)
{
    // One deadline covers every wait: with 1000 ms, a save pool that takes 800 ms leaves 200 ms
    // for the rest.
    const QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs));
    for (const char* property : {kSave, kUpload}) {
        if (QThreadPool* pool = poolOf(application, property)) {
            if (!drain(pool, deadline))
                return false;
        }
    }
    if (!drain(QThreadPool::globalInstance(), deadline))
        return false;
    for (const char* property : {kUpload, kSave, kTake}) {
        delete poolOf(application, property);
        // Cleared so named() returns null instead of a deleted pool.
        application->setProperty(property, QVariant());
    }
    return true;
}

QThreadPool* ThreadPools::named(const char* property) { return poolOf(QCoreApplication::instance(), property); }
