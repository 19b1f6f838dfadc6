#pragma once

#include <QMetaObject>
#include <QMutex>

// Hands results of work done on a pool thread back to an object on its own
// thread, unless the object has let go of the work meanwhile (stopped, or on
// its way out): a result posted to a live receiver is delivered by its event
// loop, and posted events die with the receiver.
//
// Threads: post() and isAttached() from the worker; detach() from the
// receiver's thread, at the latest in its destructor.
template <typename Receiver>
class WorkerRelay
{
public:
    explicit WorkerRelay(Receiver* receiver)
        : m_receiver(receiver)
    {
    }

    // Calls deliver(receiver) on the receiver's thread; false when detached.
    template <typename Deliver>
    bool post(Deliver deliver)
    {
        QMutexLocker lock(&m_mutex);
        Receiver* receiver = m_receiver;
        if (!receiver)
            return false;
        QMetaObject::invokeMethod(
            receiver, [receiver, deliver] { deliver(receiver); }, Qt::QueuedConnection);
        return true;
    }

    bool isAttached()
    {
        QMutexLocker lock(&m_mutex);
        return m_receiver != nullptr;
    }

    void detach()
    {
        QMutexLocker lock(&m_mutex);
        m_receiver = nullptr;
    }

private:
    QMutex m_mutex;
    Receiver* m_receiver;
};
