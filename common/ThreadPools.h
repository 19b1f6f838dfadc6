#pragma once

class QObject;
class QThreadPool;

// The three named pools of the capture pipeline, children of the application
// object and published as its properties "takeScreenshotThreadPool" (at most
// 5 threads), "saveScreenshotThreadPool" (5) and "uploadScreenshotThreadPool"
// (10). Readers convert the property back with ThreadPools::named().
class ThreadPools
{
public:
    // Creates the pools in the order take, save, upload.
    static void create(QObject* application);
    // Waits for the save pool, the upload pool and then Qt's global pool to be
    // idle, and destroys the pools in the order upload, save, take. Events of
    // the calling thread are served while it waits (a streamed slide's
    // upload calls the service client on the main thread and waits for it),
    // and the whole wait ends after `timeoutMs` (-1: no limit). False when
    // work was still running then: the pools are left alone, as destroying
    // one waits for its tasks.
    static bool drainAndDestroy(QObject* application, int timeoutMs = -1);
    static QThreadPool* named(const char* property);
};
