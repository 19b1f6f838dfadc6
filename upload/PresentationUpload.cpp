/*
 * Uploads a presentation's folder to the store. It asks the web API to create the presentation,
 * collects the files, hashes them one after another on a pool thread, and hands each hashed file
 * to a simple or multipart S3 transfer, keeping a few prepared ahead and a bounded number running.
 * Once every file is sent, a small complete marker goes last and success is emitted. A stop
 * request, read at each step from an atomic flag, leads to stop(). stop() tells the service,
 * aborts transfers, withdraws multipart ones where it can, and emits stopped when the withdrawals
 * end.
 */
#include "upload/PresentationUpload.h"

#include "common/LogCategories.h"
#include "presentation/Presentation.h"
#include "presentation/TimestampList.h"
#include "upload/Hasher.h"
#include "upload/S3MultipartUpload.h"
#include "upload/S3SimpleUpload.h"
#include "upload/UnreadableFile.h"
#include "upload/WebApiCall.h"
#include "upload/WorkerRelay.h"
#include "webapi/NetworkSettings.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QThreadPool>
#include <QTimer>

namespace {
const QByteArray completeMarker = QByteArrayLiteral("OK");
const QString completeName = QStringLiteral("complete");
} // namespace

// Takes everything it needs from the presentation here, on the main thread, since the presentation
// may be deleted there later; a creation key is requested only when the presentation has no id
// yet.
PresentationUpload::PresentationUpload(Presentation* presentation, const UploadTimings& timings, QObject* parent)
    : UploadJob(parent)
    , m_timings(timings)
    , m_presentation(presentation)
    , m_title(presentation->title())
    , m_recordingStart(presentation->recordingStart())
    , m_directory(presentation->directory())
    , m_presentationId(presentation->id())
    , m_creationKey(m_presentationId.isEmpty() ? presentation->ensureCreationKey() : QString())
    , m_hashRelay(std::make_shared<WorkerRelay<PresentationUpload>>(this))
    , m_progress(new UploadProgress(m_runningUploads, this))
{
    connect(m_progress, &UploadProgress::progress, this, &UploadJob::progress);
    connect(m_progress, &UploadProgress::speedChanged, this, &PresentationUpload::uploadSpeedChanged);
    for (const QVariant& source : presentation->externalSources())
        m_externalSources.append(source.toString());
}

PresentationUpload::~PresentationUpload()
{
    // Detached first, so no hash result queued from the pool thread reaches this object while it
    // is torn down.
    m_hashRelay->detach();
    qDeleteAll(m_runningUploads);
    qDeleteAll(m_preparedUploads);
    qDeleteAll(m_withdrawing);
    if (m_createRequest)
        discardWebApiRequest(m_createRequest);
}

void PresentationUpload::start()
{
    qCDebug(logUpload) << "PresentationUpload::start" << m_directory.absolutePath();
    m_state = QStringLiteral("uploading");
    Q_EMIT stateChanged(m_state);
    // Made here, as a child of this object, with the proxy that is in effect when the upload
    // starts.
    m_network = new QNetworkAccessManager(this);
    if (NetworkSettings* settings = NetworkSettings::instance())
        m_network->setProxy(settings->proxy());
    // A stop requested before start() ends the upload before any call to the service.
    if (m_stopRequested.load()) {
        stop();
        return;
    }
    // From the copies taken on the main thread: the presentation itself may
    // be deleted there at any moment.
    const QString id = m_presentationId, title = m_title, key = m_creationKey;
    const QDateTime recordedAt = m_recordingStart;
    m_createRequest = callWebApi([&](WebApi* api) { return api->createPresentation(id, title, recordedAt, key); },
                                 this, &PresentationUpload::onCreatePresentationFinished);
    if (!m_createRequest) {
        Q_EMIT error(QStringLiteral("Are you online? We were not able to create your presentation."));
        return;
    }
}

void PresentationUpload::onCreatePresentationFinished(WebApiRequest* request)
{
    // Only the current request counts; one that stop() discarded is ignored.
    if (request != m_createRequest)
        return;
    m_createRequest = nullptr;
    const DisposeWhenDone dispose(request);
    if (request->error() == WebApiRequest::StoppedByUser || m_stopped)
        return;
    if (m_stopRequested.load()) {
        stop();
        return;
    }
    if (request->error() != WebApiRequest::NoError) {
        qCWarning(logUpload) << "PresentationUpload: creation failed" << request->error() << request->errorString();
        Q_EMIT error(QStringLiteral("Are you online? We were not able to create your presentation."));
        return;
    }
    // The service's id replaces the one copied at construction and is used for every file and for
    // the cancel call.
    m_presentationId = request->jsonReply().value(QStringLiteral("presentation_id")).toString();
    // The presentation belongs to the main thread: its id is set and saved
    // there, and only there is the pointer looked at.
    QPointer<Presentation> presentation = m_presentation;
    const QString id = m_presentationId;
    // Blocking: this thread waits until the main thread has stored and saved the id before any
    // file goes out; Qt deadlocks such a call if it is made from the main thread itself.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [presentation, id] {
                if (presentation) {
                    // The creation is done: a later upload is a creation of its own.
                    presentation->setId(id);
                    presentation->clearCreationKey();
                    presentation->save();
                }
            },
            Qt::BlockingQueuedConnection);
    startUpload();
}

void PresentationUpload::startUpload()
{
    const QDir::Filters filters = QDir::Files | QDir::NoDotAndDotDot;
    // Files are queued, and so hashed and sent, group by group: the record and timestamp files,
    // then pictures, then audio; order within a group is not sorted.
    const QList<QStringList> groups{
        {Presentation::recordFileName(), TimestampList::secondsFileName(), TimestampList::millisecondsFileName()},
        {TimestampList::pictureNameFilter()},
        {Presentation::audioFileName()},
    };
    for (const QStringList& patterns : groups) {
        for (const QFileInfo& info : m_directory.entryInfoList(patterns, filters, QDir::Unsorted))
            addFileToUpload(info);
    }
    for (const QString& source : qAsConst(m_externalSources))
        addFileToUpload(QFileInfo(source));
    if (m_pendingFiles.isEmpty()) {
        Q_EMIT error(tr("No files to upload."));
        return;
    }
    // The completion marker is part of the upload: counted in the total
    // from the start, so progress ends at exactly 100 %.
    m_progress->addToTotal(completeMarker.size());
    hashFiles();
    m_progress->startClock();
}

void PresentationUpload::hashFiles()
{
    QStringList paths;
    for (const FileToUpload& file : qAsConst(m_pendingFiles))
        paths.append(file.fileInfo.absoluteFilePath());
    // The pool task holds its own reference to the relay, so the relay stays valid after this
    // object is gone; isAttached() is checked before each file, so a stop ends the work between
    // files.
    std::shared_ptr<WorkerRelay<PresentationUpload>> relay = m_hashRelay;
    QThreadPool::globalInstance()->start([paths, relay] {
        for (int index = 0; index < paths.size() && relay->isAttached(); ++index) {
            QByteArray sha256;
            std::optional<PartSource::Stamp> stamp;
            QFile source(paths.at(index));
            // A file that cannot be opened still posts a result, with an empty hash and no stamp,
            // so the queue does not wait on it.
            if (source.open(QIODevice::ReadOnly)) {
                // The file's stamp before and after: the same stamp both
                // times says the hash is of the bytes that stamp stands for.
                PartSource::Stamp before, after;
                const bool stamped = PartSource::stampOf(source.handle(), &before);
                Hasher hash(Hasher::Sha256);
                if (hash.addData(&source))
                    sha256 = hash.result().toHex();
                if (stamped && PartSource::stampOf(source.handle(), &after) && after == before)
                    stamp = before;
            }
            // Results are posted in index order, one per file.
            relay->post([index, sha256, stamp](PresentationUpload* upload) { upload->onFileHashed(index, sha256, stamp); });
        }
    });
}

void PresentationUpload::onFileHashed(int index, const QByteArray& sha256, const std::optional<PartSource::Stamp>& stamp)
{
    for (FileToUpload& file : m_pendingFiles) {
        if (file.index == index) {
            file.sha256 = sha256;
            file.hashedStamp = stamp;
            break;
        }
    }
    // Relies on that order: after the result for index 2, files 0 to 2 count as hashed.
    m_filesHashed = index + 1;
    updatePendingUploads();
}

void PresentationUpload::addFileToUpload(const QFileInfo& fileInfo)
{
    FileToUpload file;
    file.fileInfo = fileInfo;
    const QString own = fileInfo.fileName();
    // A clashing name gets a counter in front: a second photo.jpg becomes "1 photo.jpg", and a
    // third becomes "2 photo.jpg" after also clashing with the second.
    QString name = own;
    int counter = 1;
    bool clash = true;
    while (clash) {
        clash = false;
        for (const FileToUpload& pending : qAsConst(m_pendingFiles)) {
            if (pending.name == name || name == completeName) {
                name = QStringLiteral("%1 %2").arg(counter++).arg(own);
                clash = true;
                break;
            }
        }
    }
    file.name = name;
    // Its position in the queue, the same index the hashing task uses for this file's path.
    file.index = m_pendingFiles.size();
    m_pendingFiles.append(file);
    m_progress->addToTotal(fileInfo.size());
}

void PresentationUpload::updatePendingUploads()
{
    if (m_stopped)
        return;
    if (m_stopRequested.load()) {
        stop();
        return;
    }
    // The files next in line are made ready (HEAD check, signature) while
    // the running transfers send; they start in order as those end.
    while (!m_pendingFiles.isEmpty() && m_preparedUploads.size() < preparedAhead) {
        // Files are taken strictly from the front, so one still unhashed holds back every file
        // behind it.
        if (m_pendingFiles.first().index >= m_filesHashed)
            break; // on with it once it is hashed
        const FileToUpload file = m_pendingFiles.takeFirst();
        QIODevice* device = new QFile(file.fileInfo.absoluteFilePath());
        if (!device->open(QIODevice::ReadOnly) && m_stopRequested.load()) {
            // The folder went away with its presentation: nothing to stand in for.
            delete device;
            stop();
            return;
        }
        if (!device->isOpen()) {
            qCWarning(logUpload) << "PresentationUpload: cannot open file" << file.fileInfo.absoluteFilePath();
            delete device;
            // Any other unreadable file is replaced by a placeholder, so the rest of the upload
            // goes on.
            device = openUnreadableFilePlaceholder();
            if (!device) {
                qCWarning(logUpload) << "PresentationUpload: cannot open file buffer for broken file" << file.name;
                Q_EMIT error(tr("Buffer opening failed."));
                stop();
                return;
            }
            // The placeholder's bytes are sent and counted as done, so they
            // replace the file's size in the total.
            m_progress->addToTotal(device->size() - file.fileInfo.size());
        }
        S3Upload* upload = nullptr;
        if (device->size() >= multipartThreshold) {
            auto* multipart = new S3MultipartUpload(m_network, file.sha256, m_presentationId, file.name, device, m_timings);
            // Passed only when the hash was taken from bytes that did not change while they were
            // read.
            if (file.hashedStamp)
                multipart->setHashedStamp(*file.hashedStamp);
            upload = multipart;
        } else
            upload = new S3SimpleUpload(m_network, file.sha256, m_presentationId, file.name, device, -1, m_timings);
        connectTransfer(upload);
        m_preparedUploads.append(upload);
        // Queued to the event loop rather than called here, so a transfer's signals cannot
        // re-enter this method while the loop above is still running.
        QTimer::singleShot(0, upload, &S3Upload::prepare);
    }
    while (m_runningUploads.size() < maximumParallelUploads && !m_preparedUploads.isEmpty()) {
        S3Upload* upload = m_preparedUploads.takeFirst();
        m_runningUploads.append(upload);
        QTimer::singleShot(0, upload, &S3Upload::start);
    }
    if (!m_pendingFiles.isEmpty() || !m_preparedUploads.isEmpty())
        return;
    if (!m_runningUploads.isEmpty())
        return;
    if (!m_completeQueued) {
        // The marker tells the service that everything is in place: never
        // for an upload that is being stopped.
        if (m_stopRequested.load()) {
            stop();
            return;
        }
        // Set before the marker is sent, so the marker's own finished signal leads on to success
        // instead of a second marker.
        m_completeQueued = true;
        auto* buffer = new QBuffer;
        buffer->setData(completeMarker);
        if (!buffer->open(QIODevice::ReadOnly)) {
            qCWarning(logUpload) << "PresentationUpload: cannot open complete file buffer";
            delete buffer;
            Q_EMIT error(tr("Upload completion failed."));
            stop();
            return;
        }
        auto* marker = new S3SimpleUpload(m_network, QByteArray(), m_presentationId, completeName, buffer, -1, m_timings);
        connectTransfer(marker);
        m_runningUploads.append(marker);
        QTimer::singleShot(0, marker, &S3Upload::start);
        return;
    }
    Q_EMIT success();
}

void PresentationUpload::connectTransfer(S3Upload* upload)
{
    connect(upload, &S3Upload::finished, this, &PresentationUpload::onUploadDone);
    connect(upload, &S3Upload::warning, this, &PresentationUpload::onUploadWarning);
    connect(upload, &S3Upload::error, this, &PresentationUpload::onUploadError);
    connect(upload, &S3Upload::progressChanged, m_progress, &UploadProgress::onTransferProgress);
}

void PresentationUpload::onUploadDone(qint64 bytesTotal)
{
    // A prepared transfer ends before its turn when the store already holds
    // its file.
    auto* upload = qobject_cast<S3Upload*>(sender());
    // A transfer in neither list, such as one already dropped by stop(), is ignored.
    if (!upload || (!m_runningUploads.removeOne(upload) && !m_preparedUploads.removeOne(upload)))
        return;
    // deleteLater, since the transfer is still emitting.
    upload->deleteLater();
    m_progress->onTransferDone(bytesTotal);
    updatePendingUploads();
}

void PresentationUpload::onUploadWarning(const QString& text) { Q_EMIT warning(text); }

void PresentationUpload::onUploadError(const QString& text) { Q_EMIT error(text); }

void PresentationUpload::stop()
{
    if (m_stopped)
        return;
    qCDebug(logUpload) << "PresentationUpload::stop" << m_directory.absolutePath();
    m_stopped = true;
    m_hashRelay->detach();
    if (m_createRequest) {
        // Disconnected before discarding, so the request cannot call back into a stopped upload.
        disconnect(m_createRequest, nullptr, this, nullptr);
        discardWebApiRequest(m_createRequest);
        m_createRequest = nullptr;
    }
    // The service hears of the stop at once: nothing that follows (the
    // withdrawal of multipart uploads from the store, which may take its
    // tries) holds it back, and the user may start the upload again meanwhile.
    cancelOnService();
    // Prepared and running transfers alike, with both lists emptied first.
    const QList<S3Upload*> running = m_runningUploads + m_preparedUploads;
    m_runningUploads.clear();
    m_preparedUploads.clear();
    for (S3Upload* upload : running) {
        // Disconnected before abort, so abort's signals never reach onUploadDone or onUploadError.
        disconnect(upload, nullptr, this, nullptr);
        upload->abort();
        auto* multipart = qobject_cast<S3MultipartUpload*>(upload);
        // Multipart transfers that can be withdrawn are kept until withdrawn; all others are
        // deleted at once.
        if (multipart && multipart->canWithdraw()) {
            m_withdrawing.append(multipart);
            connect(multipart, &S3MultipartUpload::withdrawn, this, &PresentationUpload::onWithdrawn);
            multipart->withdraw();
        } else {
            delete upload;
        }
    }
    // With nothing to withdraw, stopped is emitted now; otherwise onWithdrawn emits it when the
    // last withdrawal ends.
    if (m_withdrawing.isEmpty())
        Q_EMIT stopped();
}

void PresentationUpload::onWithdrawn()
{
    auto* upload = qobject_cast<S3Upload*>(sender());
    if (!upload || !m_withdrawing.removeOne(upload))
        return;
    upload->deleteLater();
    if (m_withdrawing.isEmpty())
        Q_EMIT stopped();
}

void PresentationUpload::cancelOnService()
{
    // Without an id nothing was created on the service, so there is nothing to cancel.
    if (m_presentationId.isEmpty())
        return;
    WebApi* api = WebApi::instance();
    if (!api)
        return;
    // By the id alone: the presentation may be gone by the time WebApi's
    // thread runs this.
    QMetaObject::invokeMethod(api, [api, id = m_presentationId] { api->cancelUpload(id); }, Qt::QueuedConnection);
}
