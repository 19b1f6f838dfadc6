/*
 * Streams one slide's files to the store: start() opens each file, or a placeholder for one that
 * cannot be read, and makes a presigned-form transfer when the stream target carries a presigned
 * URL, or a single PUT otherwise. All transfers start together on the next turn of the event loop.
 * Each finished transfer is followed by a newStreamSlide notification to the service. success()
 * comes once no transfer and no notification remains. A transfer's error is reported only when it
 * was the last one running.
 */
#include "upload/StreamUpload.h"

#include "common/LogCategories.h"
#include "upload/S3PresignedUpload.h"
#include "upload/S3SimpleUpload.h"
#include "upload/UnreadableFile.h"
#include "upload/WebApiCall.h"
#include "webapi/NetworkSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>

StreamUpload::StreamUpload(const StreamTarget& stream, qint64 timestamp, const QStringList& files,
                           const UploadTimings& timings, QObject* parent)
    : SlideUpload(parent)
    , m_stream(stream)
    , m_timings(timings)
    , m_files(files)
    , m_progress(new UploadProgress(m_runningUploads, this))
    , m_timestamp(timestamp)
{
    connect(m_progress, &UploadProgress::progress, this, &StreamUpload::progress);
    connect(m_progress, &UploadProgress::speedChanged, this, &StreamUpload::uploadSpeedChanged);
}

StreamUploadFactory StreamUpload::factory(const UploadTimings& timings)
{
    // The timings are captured by value; each call makes a new stream upload with no parent, and
    // the timestamp widens from quint32 to qint64.
    return [timings](const StreamTarget& stream, quint32 timestampMs, const QStringList& files) -> SlideUpload* {
        return new StreamUpload(stream, timestampMs, files, timings);
    };
}

StreamUpload::~StreamUpload()
{
    // stop() aborts the running transfers. The notifications are only disconnected, so their ends
    // no longer reach this object.
    stop();
    for (WebApiRequest* request : qAsConst(m_notifications))
        disconnect(request, nullptr, this, nullptr);
}

void StreamUpload::start()
{
    // Made here, so the manager belongs to the thread that calls start(), and goes with this
    // object as its child.
    m_network = new QNetworkAccessManager(this);
    // NetworkSettings lives on the main thread; its proxy value is read only.
    if (NetworkSettings* settings = NetworkSettings::instance())
        m_network->setProxy(settings->proxy());
    // With no files there is nothing to wait for, so the upload ends at once with an error.
    if (m_files.isEmpty()) {
        Q_EMIT error(tr("Nothing to stream."));
        return;
    }
    const QString id = m_stream.presentationId;
    const QVariant presignedUrl = m_stream.presignedUrl;
    const QMap<QString, QVariant> fields = m_stream.presignedFields;
    m_progress->startClock();
    for (const QString& path : qAsConst(m_files)) {
        const QString name = QFileInfo(path).fileName();
        QIODevice* device = new QFile(path);
        if (!device->open(QIODevice::ReadOnly)) {
            qCWarning(logUpload) << "StreamUpload: cannot open file" << path;
            delete device;
            device = openUnreadableFilePlaceholder();
            if (!device) {
                qCWarning(logUpload) << "StreamUpload: cannot open file buffer for broken file" << path;
                Q_EMIT error(tr("Buffer opening failed."));
                // Transfers already made have not started yet (their start is deferred); stop()
                // aborts and deletes them.
                stop();
                return;
            }
        }
        // What is sent: the placeholder's bytes for a file that cannot be read.
        m_progress->addToTotal(device->size());
        S3Upload* upload = nullptr;
        if (!presignedUrl.isValid())
            upload = new S3SimpleUpload(m_network, QByteArray(), id, name, device, -1, m_timings);
        else
            upload = new S3PresignedUpload(m_network, id, name, device, presignedUrl.toString(), fields, 1,
                                           m_timings);
        connect(upload, &S3Upload::finished, this, &StreamUpload::onUploadDone);
        connect(upload, &S3Upload::warning, this, &StreamUpload::onUploadWarning);
        connect(upload, &S3Upload::error, this, &StreamUpload::onUploadError);
        connect(upload, &S3Upload::progressChanged, m_progress, &UploadProgress::onTransferProgress);
        // A child, so that it goes with this stream upload even when the
        // task's event loop ends before a deferred deletion is served.
        upload->setParent(this);
        // Read back in onUploadDone() to name the slide in the notification.
        upload->setProperty("streamFileName", name);
        m_runningUploads.append(upload);
        // Deferred, so every transfer is made and counted before any of them can report. With the
        // upload as context, the call is dropped if the upload is deleted first.
        QTimer::singleShot(0, upload, &S3Upload::start);
    }
}

void StreamUpload::onUploadDone(qint64 bytesTotal)
{
    auto* upload = qobject_cast<S3Upload*>(sender());
    // A transfer already removed by stop() or an error is not counted twice.
    if (!upload || !m_runningUploads.removeOne(upload))
        return;
    const QString name = upload->property("streamFileName").toString();
    // Deleted later, since it is the object emitting this signal.
    upload->deleteLater();
    m_progress->onTransferDone(bytesTotal);
    m_notificationStart.start();
    const StreamTarget stream = m_stream;
    const qint64 timestamp = m_timestamp;
    // The captured values are copies taken above, so the call reads no member of this object.
    WebApiRequest* request = callWebApi([&](WebApi* api) {
        return api->newStreamSlide(stream.presentationId, stream.screen, timestamp, name);
    }, this, &StreamUpload::onSlideNotificationFinished);
    // With no WebApi there is nothing to wait for, so this transfer counts as fully done.
    if (!request) {
        if (m_runningUploads.isEmpty() && m_notifications.isEmpty())
            Q_EMIT success();
        return;
    }
    m_notifications.append(request);
}

void StreamUpload::onSlideNotificationFinished(WebApiRequest* request)
{
    // The time is measured from the most recent transfer's end, because each one restarts the
    // clock.
    qCDebug(logUpload) << "StreamUpload: notification done in" << m_notificationStart.elapsed() << "ms";
    if (!m_notifications.removeOne(request))
        return;
    const DisposeWhenDone dispose(request);
    if (m_notifications.isEmpty() && m_runningUploads.isEmpty())
        Q_EMIT success();
}

void StreamUpload::onUploadError(const QString& text)
{
    qCDebug(logUpload) << "StreamUpload: pending stream upload error:" << text;
    auto* upload = qobject_cast<S3Upload*>(sender());
    if (!upload || !m_runningUploads.removeOne(upload))
        return;
    upload->deleteLater();
    // Errors of earlier transfers are logged only; the text shown is that of the last transfer to
    // end.
    if (m_runningUploads.isEmpty())
        Q_EMIT error(text);
}

void StreamUpload::onUploadWarning(const QString& text) { Q_EMIT warning(text); }

void StreamUpload::stop()
{
    // Cleared before aborting, so any handler that still runs finds no transfer and ignores it.
    const QList<S3Upload*> running = m_runningUploads;
    m_runningUploads.clear();
    for (S3Upload* upload : running) {
        disconnect(upload, nullptr, this, nullptr);
        upload->abort();
        delete upload;
    }
}
