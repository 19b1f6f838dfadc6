#pragma once

#include "upload/Multipart.h"
#include "upload/PartSource.h"
#include "upload/S3Upload.h"
#include "upload/SignedSend.h"

#include <QMap>
#include <QPointer>
#include <memory>
#include <optional>

class Hasher;
class S3MultipartUploadPart;
template <typename Receiver>
class WorkerRelay;

// Stores one large file as one object by the multipart protocol: HEAD check
// (skip when stored with the same SHA-256), initiate (upload id), parts of
// 25 MiB with at most five in flight, complete with the entity tags in part
// order. The next parts are signed while the running ones are sent.
//
// Parts are sent from the file, not from copies: each part is hashed (MD5 and
// SHA-256) on a worker thread, one part after the other and a little ahead of
// its turn, then sent from a window over the file, so the upload thread only
// moves bytes and memory stays flat whatever the file's size. The store checks
// every part against its hashes, and the parts hashed in order add up to the
// whole file's SHA-256, which must be the one given (the object's metadata),
// unless the file still has the stamp it had when that was taken
// (setHashedStamp()). A file changed on disk during the upload (written to,
// or replaced under its name) ends the transfer with error() saying so,
// before the object is put together, so the store never keeps a mix of old
// and new parts. The user uploads again to send the new version.
//
// Initiate, complete and withdraw are signed and sent by SignedSend. A step
// that failed for a passing reason is retried with back-off from the retry
// interval on, without limit; a store that refuses a request
// (a 4xx other than 408 and 429, or a completion answered by an <Error>
// document that is not passing) ends the transfer with error(). Otherwise
// it ends by finishing or by abort(). A completion answered NoSuchUpload (its
// earlier try was done by the store, but the answer was lost) ends as done
// when the object is stored with the file's SHA-256 in its metadata.
//
// A stopped transfer withdraws its multipart upload from the store:
// withdraw() (after abort()) signs and sends the abort request, so the
// store drops the parts already sent, and reports withdrawn() once: when
// done, after a few failed tries, or when the time for it (the timings'
// withdrawal limit) has run out.
//
// Threads: as S3Upload; parts live on the same thread.
class S3MultipartUpload : public S3Upload
{
    Q_OBJECT
public:
    static constexpr int maximumParallelParts = 5;

    S3MultipartUpload(QNetworkAccessManager* manager, const QByteArray& sha256, const QString& presentationId,
                      const QString& fileName, QIODevice* device, const UploadTimings& timings);
    ~S3MultipartUpload() override;

    // The file's stamp when the SHA-256 given was taken. When the file sent is
    // still that one (the same stamp), the parts are not hashed into a whole
    // again to check it: that would read and hash every byte a second time.
    void setHashedStamp(const PartSource::Stamp& stamp) { m_hashedStamp = stamp; }

    // True when the store holds a multipart upload that withdraw() can drop.
    bool canWithdraw() const { return !m_uploadId.isEmpty(); }

    // The user-facing text for a file changed on disk during its upload.
    static QString changedError(const QString& fileName);
    // The event-log entries of its signed steps and of its parts' (which
    // name their sending failures themselves).
    static SignedSend::Events signedEvents();
    // The store's answers as read from their bodies: the upload id of an
    // initiation answer (empty when it has none), and the name of a
    // completion answer's root element (empty when the body is no document).
    static QString uploadIdOf(const QByteArray& body);
    static QString completionRootOf(const QByteArray& body);

public Q_SLOTS:
    void start() override;
    void abort() override;
    void withdraw();

Q_SIGNALS:
    void withdrawn();

private Q_SLOTS:
    void onPartFinished(qint64 total);
    void onUploadProgressChanged(qint64 done, qint64 total);
    void onTimeout() override;
    void signInitiateUpload();
    void signCompleteUpload();
    void signAbortUpload();
    void head();
    void onHeadFinished();
    // After a completion answered NoSuchUpload: the HEAD of the object.
    void confirmCompletion();
    void onConfirmFinished();

private:
    enum Stage { Head = 1, Initiate = 2, Parts = 3, Complete = 4, Aborting = 5, Confirm = 6 };

    struct HashedPart
    {
        Multipart::Part part;
        bool complete = false;  // all of the part's bytes were read
        bool unchanged = false; // the file was as when the transfer started
        QByteArray wholeSha256; // after the last part: the whole file's, hex
    };

    // The unsigned HEAD of the object (the skip check, or the look after a
    // NoSuchUpload), its end going to `finished`.
    void sendHead(Stage stage, void (S3MultipartUpload::*finished)());
    void updatePendingParts();
    void hashNextPart();
    void onPartHashed(const HashedPart& hashed);
    // Makes the hashed part and puts it at the end of m_waitingParts.
    void makePart(const Multipart::Part& hashed);
    // Ends the transfer for a file that changed on disk.
    void failChanged();
    // Signs and sends one step of the stage.
    void runSigned(Stage stage, const QString& sendFailedEvent, SignedSend::Sign sign, SignedSend::Send send);
    QNetworkReply* initiateUpload(const QJsonObject& signResponse);
    QNetworkReply* completeUpload(const QJsonObject& signResponse);
    QNetworkReply* abortUpload(const QJsonObject& signResponse);
    // The store's answer to a signed step, without error.
    void onAnswered(QNetworkReply* reply);
    void onInitiated(QNetworkReply* reply);
    void onCompleted(QNetworkReply* reply);
    // The object is stored as a whole: the transfer ends.
    void completed();
    // The service (reply null) or the store refused a signed step.
    void onRefused(const QString& text, QNetworkReply* reply);
    void retry(void (S3MultipartUpload::*step)());
    // Ends the transfer for a request the store refused.
    void refuse(const QString& text);
    void endWithdrawal();
    // Lets go of the HEAD check's reply and of the signed step in flight.
    void dropInFlight(const QString& replyEvent, const QVariant& details);
    qint64 runningBytes() const;
    // Lets go of the parts in flight and of those waiting for their turn.
    void dropParts();

    QString m_uploadId;
    std::unique_ptr<Multipart> m_multipart;
    // Hashing runs one part at a time, in order, on the global pool.
    std::shared_ptr<WorkerRelay<S3MultipartUpload>> m_hashRelay;
    std::shared_ptr<Hasher> m_wholeHash;
    int m_nextPartToHash = 1;
    bool m_hashing = false;
    bool m_failed = false;
    qint64 m_finishedPartsBytes = 0;
    QList<S3MultipartUploadPart*> m_runningParts;
    // Made and signing ahead, in part order, waiting for a free slot.
    QList<S3MultipartUploadPart*> m_waitingParts;
    QMap<int, QString> m_partETags;
    QString m_completionBody;
    // The store's refusal of a completion, while the object is looked at.
    QString m_refusal;
    // Initiate, complete and withdraw, one after the other.
    SignedSend* m_send;
    QPointer<QNetworkReply> m_reply; // the HEAD check's
    int m_stage = Head;
    QByteArray m_sha256;
    std::optional<PartSource::Stamp> m_hashedStamp;
    qint64 m_size = 0;
    int m_withdrawTries = 0;
    bool m_withdrawn = false;
    QTimer m_withdrawDeadline;
};
