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
    // idle, and destroys the pools in the order upload, save, take.
    static void drainAndDestroy(QObject* application);
    static QThreadPool* named(const char* property);
};
