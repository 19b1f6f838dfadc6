#pragma once

#include <QObject>
#include <QString>

class QThread;

// A thread of its own for work that may hang: a device that never answers
// its open, an X server that never answers a query. The window never waits
// for it, and neither does quitting: the destructor asks the thread to end,
// waits up to kQuitWaitMs, and otherwise leaves the thread (with what it
// holds) to the end of the process, with a warning.
//
// The objects handed to adopt() live in the thread and are deleted there
// when it ends, even when that is after the application object has gone.
// Talk to them with queued calls and signals only.
//
// Threads: created, started and destroyed in one thread.
class WorkerThread
{
public:
    static constexpr int kQuitWaitMs = 2000;

    explicit WorkerThread(const QString& name);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Moves the object (without parent) to the thread, which deletes it
    // when it ends.
    template<typename T> T* adopt(T* object)
    {
        adoptObject(object);
        return object;
    }
    void start();

private:
    void adoptObject(QObject* object);

    QThread* m_thread;
};
