#include "WorkerThread.h"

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
    QObject::connect(m_thread, &QThread::finished, object, &QObject::deleteLater);
}

void WorkerThread::start() { m_thread->start(QThread::LowPriority); }
