#include "common/ThreadPools.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>
#include <QVariant>

#include <sys/resource.h>
#include <unistd.h>

namespace {
const char* const kTake = "takeScreenshotThreadPool";
const char* const kSave = "saveScreenshotThreadPool";
const char* const kUpload = "uploadScreenshotThreadPool";

QThreadPool* poolOf(QObject* application, const char* property)
{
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

bool ThreadPools::runInBackground()
{
    constexpr int kBackgroundNice = 10;
    thread_local bool lowered = false;
    if (lowered)
        return true;
    // The window's thread stays in front, also when a test runs a task there.
    const QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread())
        return false;
    // With PRIO_PROCESS and a thread id, Linux sets that thread's nice only.
    const id_t thread = id_t(gettid());
    lowered = setpriority(PRIO_PROCESS, thread, kBackgroundNice) == 0;
    return lowered;
}

namespace {
bool drain(QThreadPool* pool, const QDeadlineTimer& deadline)
{
    constexpr int kSliceMs = 20;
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
        application->setProperty(property, QVariant());
    }
    return true;
}

QThreadPool* ThreadPools::named(const char* property) { return poolOf(QCoreApplication::instance(), property); }
