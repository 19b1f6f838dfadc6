#include "upload/UploadManager.h"

#include "common/LogCategories.h"
#include "presentation/Presentation.h"
#include "upload/PresentationUpload.h"
#include "webapi/WebApi.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

UploadManager* UploadManager::s_instance = nullptr;

UploadManager::UploadManager(QObject* parent)
    : QObject(parent)
    , m_thread(new QThread)
{
    qRegisterMetaType<WebApiRequest*>("WebApiRequest*");
    qRegisterMetaType<Presentation*>("Presentation*");
    m_thread->setObjectName(QStringLiteral("upload"));
    m_thread->start(QThread::InheritPriority);
    s_instance = this;
    UploadQueue::setInstance(this);
}

UploadManager::~UploadManager()
{
    stop();
    delete m_thread;
    if (UploadQueue::instance() == this)
        UploadQueue::setInstance(nullptr);
    if (s_instance == this)
        s_instance = nullptr;
}

UploadManager* UploadManager::instance() { return s_instance; }

bool UploadManager::isLoggedIn() const { return WebApi::instance() && WebApi::instance()->isLoggedIn(); }

UploadJob* UploadManager::createUpload(Presentation* presentation)
{
    return new PresentationUpload(presentation, m_timings);
}

// Every job of this queue is one of its PresentationUploads.
void UploadManager::add(UploadJob* upload) { add(static_cast<PresentationUpload*>(upload)); }

void UploadManager::remove(UploadJob* upload, bool stop) { remove(static_cast<PresentationUpload*>(upload), stop); }

void UploadManager::add(PresentationUpload* upload)
{
    upload->moveToThread(m_thread);
    m_queue.append(upload);
    if (!m_current)
        uploadNext();
}

void UploadManager::uploadNext()
{
    m_current = nullptr;
    if (m_queue.isEmpty())
        return;
    m_current = m_queue.takeFirst();
    const quint64 serial = ++m_currentSerial;
    connect(m_current, &PresentationUpload::success, this, [this, serial] { onCurrentEnded(serial, false); });
    connect(m_current, &PresentationUpload::error, this, [this, serial] { onCurrentEnded(serial, true); });
    QTimer::singleShot(0, m_current, &PresentationUpload::start);
}

void UploadManager::onCurrentEnded(quint64 serial, bool failed)
{
    // The presentation, when it is still there, has handled the same signal
    // first (it connected first) and removed the upload already.
    if (!m_current || serial != m_currentSerial)
        return;
    qCDebug(logUpload) << "UploadManager: the current upload ended without its presentation" << failed;
    remove(m_current, failed);
}

void UploadManager::remove(PresentationUpload* upload, bool stop)
{
    if (stop)
        upload->requestStop();
    if (upload == m_current) {
        if (stop) {
            // Disposed of on the upload thread once its clean-up is over.
            m_stopping.append(upload);
            connect(upload, &PresentationUpload::stopped, upload, &QObject::deleteLater);
            connect(upload, &PresentationUpload::stopped, this, [this, upload] { m_stopping.removeOne(upload); });
            QTimer::singleShot(0, upload, &PresentationUpload::stop);
        } else {
            upload->deleteLater();
        }
        uploadNext();
        return;
    }
    m_queue.removeOne(upload);
    upload->deleteLater();
}

bool UploadManager::stop(int waitMs)
{
    if (!m_thread || !m_thread->isRunning())
        return true;
    // What is still queued or running goes with the thread: deferred
    // deletions are served when its loop ends.
    if (m_current)
        m_current->deleteLater();
    m_current = nullptr;
    for (PresentationUpload* upload : qAsConst(m_stopping))
        upload->deleteLater();
    m_stopping.clear();
    for (PresentationUpload* upload : qAsConst(m_queue))
        upload->deleteLater();
    m_queue.clear();
    m_thread->quit();
    QDeadlineTimer deadline(waitMs);
    while (!m_thread->wait(20)) {
        if (deadline.hasExpired()) {
            qCWarning(logUpload) << "UploadManager::stop: the upload thread did not end in" << waitMs
                                 << "ms; not waiting for it";
            // Deleting a running QThread would abort the process: the thread
            // object stays, and the process's end takes the thread with it.
            m_thread = nullptr;
            return false;
        }
        if (QThread::currentThread() == thread())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    return true;
}
