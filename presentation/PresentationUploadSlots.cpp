// The upload operations of Presentation: they hand the presentation to the
// upload queue and follow its upload's signals.

#include "presentation/Presentation.h"
#include "presentation/SignalMapper.h"
#include "presentation/UploadQueue.h"

#include <QDebug>

void Presentation::startUpload()
{
    // An upload already held makes the call a no-op, so repeated requests queue only one job.
    if (m_upload)
        return;
    UploadQueue* queue = UploadQueue::instance();
    if (!queue) {
        qWarning() << "Presentation::startUpload: no upload queue";
        return;
    }
    if (!queue->isLoggedIn()) {
        // When not logged in, the login dialog is requested through the mapper and no job is
        // created.
        if (SignalMapper* mapper = SignalMapper::instance())
            Q_EMIT mapper->showLogin(this);
        return;
    }
    // Progress is reset only when it is not already about zero, which avoids a needless change
    // signal.
    if (qAbs(m_uploadProgress) > 0.0001) {
        m_uploadProgress = 0.0;
        Q_EMIT uploadProgressChanged(0.0);
    }
    setErrorString(QString());
    m_upload = queue->createUpload(this);
    connect(m_upload, &UploadJob::progress, this, &Presentation::updateUploadProgress);
    connect(m_upload, &UploadJob::warning, this, &Presentation::onUploadWarning);
    connect(m_upload, &UploadJob::error, this, &Presentation::onUploadError);
    connect(m_upload, &UploadJob::success, this, &Presentation::onUploadSuccess);
    connect(m_upload, &UploadJob::stateChanged, this, &Presentation::onUploadStateChanged);
    // The state becomes waiting before the queue receives the job; onUploadStateChanged later
    // moves it to uploading.
    setState(QStringLiteral("waiting"));
    queue->add(m_upload);
}

Presentation::~Presentation()
{
    // A capture task may still hold the index: it must not reach this object.
    m_slideIndex->setListener(nullptr);
    dropUpload();
}

void Presentation::dropUpload()
{
    if (!m_upload)
        return;
    // Late signals of the stopped upload must not touch this presentation.
    disconnect(m_upload, nullptr, this, nullptr);
    if (UploadQueue* queue = UploadQueue::instance())
        queue->remove(m_upload, true);
    m_upload = nullptr;
}

void Presentation::stopUpload()
{
    dropUpload();
    // A presentation whose state is uploading_again goes back to recorded_uploaded; any other
    // state goes to recorded.
    setState(m_record.state == QLatin1String("uploading_again") ? QStringLiteral("recorded_uploaded")
                                                          : QStringLiteral("recorded"));
}

void Presentation::updateUploadProgress(qint64 done, qint64 total)
{
    // A zero or negative total is skipped, which also avoids dividing by zero; 50 done of 200
    // gives 0.25.
    if (total <= 0)
        return;
    setUploadProgress(double(done) / double(total));
}

void Presentation::onUploadWarning(const QString& warning) { setErrorString(warning); }

void Presentation::onUploadError(const QString& error)
{
    if (m_upload) {
        disconnect(m_upload, nullptr, this, nullptr);
        UploadQueue::instance()->remove(m_upload, true);
        m_upload = nullptr;
    }
    setErrorString(error);
    setState(QStringLiteral("recorded"));
    save();
}

void Presentation::onUploadSuccess()
{
    if (m_upload) {
        disconnect(m_upload, nullptr, this, nullptr);
        UploadQueue::instance()->remove(m_upload, false);
        m_upload = nullptr;
    }
    setErrorString(QString());
    setState(QStringLiteral("uploaded"));
    save();
}

void Presentation::onUploadStateChanged(const QString& state)
{
    // Only the uploading step is taken from the job; its other states are ignored, and the end
    // states come from the success and error slots.
    if (state == QLatin1String("uploading"))
        setState(state);
}
