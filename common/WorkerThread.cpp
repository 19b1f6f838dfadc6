#include "common/WorkerThread.h"

#include <QDebug>
#include <QThread>

WorkerThread::WorkerThread(const QString& name) : m_thread(new QThread)
{
    m_thread->setObjectName(name);
}

WorkerThread::~WorkerThread()
{
    m_thread->quit();
    if (m_thread->wait(kQuitWaitMs)) {
        delete m_thread;
        return;
    }
    qWarning().noquote() << "WorkerThread:" << m_thread->objectName() << "did not end; not waiting for it";
}

void WorkerThread::adoptObject(QObject* object)
{
    object->moveToThread(m_thread);
    // Deleted at once in the ending thread, not through deleteLater: a thread
    // left behind may end while the application object is being destroyed,
    // and the deferred delete would then go through the application's event
    // delivery as it goes away (a crash), or be dropped once it has gone.
    QObject::connect(
        m_thread, &QThread::finished, object, [object] { delete object; }, Qt::DirectConnection);
}

void WorkerThread::start() { m_thread->start(QThread::LowPriority); }
