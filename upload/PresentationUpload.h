#pragma once

#include "presentation/UploadJob.h"
#include "upload/PartSource.h"
#include "upload/UploadProgress.h"
#include "upload/UploadTimings.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

class Presentation;
class QNetworkAccessManager;
template <typename Receiver>
class WorkerRelay;
class S3Upload;
class WebApiRequest;

// One file of a presentation upload: the object name is unique within the
// upload; sha256 is empty when the file could not be read when hashed, and
// hashedStamp is the file's stamp then, when it did not change meanwhile.
// Files are hashed in their order, index being their place in it.
struct FileToUpload
{
    QFileInfo fileInfo;
    QString name;
    QByteArray sha256;
    std::optional<PartSource::Stamp> hashedStamp;
    int index = 0;
};

// The upload of one presentation: the service creates (or keeps) the
// presentation record, then every file of the folder goes to the store,
// at most five transfers at a time (multipart from 20 MiB) while the next
// five are checked and signed, and an object "complete" written last tells
// the service that everything is in place.
//
// Progress counts the 2 bytes of "complete" in both the done and the total
// count, so it ends at exactly 100 %.
//
// Threads: constructed on the main thread (it copies what it needs of the
// presentation there), then moved to the upload thread by UploadManager;
// start() and stop() and every slot run there. The presentation's id is
// set and saved on the main thread. Signals reach the presentation queued.
class PresentationUpload : public UploadJob
{
    Q_OBJECT
    Q_PROPERTY(qint64 uploadSpeed READ uploadSpeed NOTIFY uploadSpeedChanged)
    Q_PROPERTY(qint64 timeRemaining READ timeRemaining NOTIFY timeRemainingChanged)
public:
    static constexpr int maximumParallelUploads = 5;
    // Transfers made ready before their turn (HEAD check and signature of a
    // single PUT), beside the running ones.
    static constexpr int preparedAhead = 5;
    static constexpr qint64 multipartThreshold = 20971520; // 20 MiB and up go in parts

    // timings: what its transfers to the store wait (UploadManager's).
    PresentationUpload(Presentation* presentation, const UploadTimings& timings, QObject* parent = nullptr);
    ~PresentationUpload() override;

    qint64 uploadSpeed() const { return m_progress->speed(); }
    qint64 timeRemaining() const { return m_progress->timeRemaining(); }
    QString state() const override { return m_state; }
    // Any thread: marks the upload as stopped at once, before stop() runs on
    // the upload thread, so that nothing it does meanwhile (opening the files
    // of a folder being deleted, writing "complete") goes on.
    void requestStop() { m_stopRequested.store(true); }

public Q_SLOTS:
    void start();
    // Aborts what is in flight and withdraws the presentation from the
    // service at once, then any started multipart upload from the store
    // (within a bounded time); stopped() follows.
    void stop();

Q_SIGNALS:
    void uploadSpeedChanged(qint64 speed);
    void timeRemainingChanged(qint64 timeRemaining);
    // The stop has finished its clean-up; the upload may be disposed of.
    void stopped();

private Q_SLOTS:
    void onCreatePresentationFinished(WebApiRequest* request);
    void onUploadDone(qint64 bytesTotal);
    void onUploadWarning(const QString& warning);
    void onUploadError(const QString& error);
    void onWithdrawn();

private:
    void startUpload();
    void addFileToUpload(const QFileInfo& fileInfo);
    // Hashes the queued files in order on a worker thread; each transfer
    // starts as soon as its file's hash is known, the first ones while the
    // large files further down are still being hashed.
    void hashFiles();
    void onFileHashed(int index, const QByteArray& sha256, const std::optional<PartSource::Stamp>& stamp);
    void updatePendingUploads();
    void connectTransfer(S3Upload* upload);
    void cancelOnService();

    const UploadTimings m_timings;
    QNetworkAccessManager* m_network = nullptr;
    bool m_stopped = false;
    std::atomic<bool> m_stopRequested{false};
    // Only ever dereferenced on the main thread, where the presentation lives.
    QPointer<Presentation> m_presentation;
    // What the upload needs of the presentation, copied on the main thread.
    QString m_title;
    QDateTime m_recordingStart;
    QDir m_directory;
    QStringList m_externalSources;
    QString m_presentationId;
    // The key of the creation this upload asks for; empty for a presentation
    // the service already knows.
    QString m_creationKey;
    WebApiRequest* m_createRequest = nullptr;
    QList<FileToUpload> m_pendingFiles;
    std::shared_ptr<WorkerRelay<PresentationUpload>> m_hashRelay;
    int m_filesHashed = 0; // files with index below are hashed
    bool m_completeQueued = false;
    QList<S3Upload*> m_runningUploads;
    // Made and preparing, in the order they start.
    QList<S3Upload*> m_preparedUploads;
    UploadProgress* m_progress;
    QList<S3Upload*> m_withdrawing;
    QString m_state = QStringLiteral("waiting");
};
