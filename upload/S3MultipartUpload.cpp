/*
 * Drives one multipart transfer as a small state machine whose stage, kept in m_stage, picks how
 * each answer is handled. HEAD requests go straight to the store, while initiate, complete and
 * abort go through the single SignedSend and come back through onAnswered() or onRefused(). Parts
 * are hashed one at a time on the global thread pool, and results come back through the relay to
 * onPartHashed(). Each part is made and signed as soon as it is hashed, then moved from the
 * waiting list to the running list by updatePendingParts(). That same method, once every part is
 * hashed, sent and the file is still unchanged, builds the completion body. abort() and
 * failChanged() keep the upload id so that withdraw() can still drop the parts from the store.
 */
#include "upload/S3MultipartUpload.h"

#include "common/Log.h"
#include "common/LogCategories.h"
#include "upload/Hasher.h"
#include "upload/Multipart.h"
#include "upload/S3MultipartUploadPart.h"
#include "upload/WebApiCall.h"
#include "upload/WorkerRelay.h"
#include "webapi/ServiceHosts.h"
#include "webapi/WebApi.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QThreadPool>
#include <QXmlStreamReader>

namespace {
// Withdrawing is best effort: a stop must end even when the store or the
// service is gone or stalls. The store drops unfinished multipart uploads
// on its own in the end; a person waiting for a stop must not wait for that.
constexpr int maximumWithdrawTries = 3;
// Parts hashed and signed ahead of their turn: a slot that frees is filled
// at once, without a round trip to the service.
constexpr int partsHashedAhead = 2;
} // namespace


// The size is read from the device once, here, and is used as both the done and the total count
// when the object is already stored or completed. The relay is shared with the hashing jobs, so it
// lives on after the transfer if a job is still running.
S3MultipartUpload::S3MultipartUpload(QNetworkAccessManager* manager, const QByteArray& sha256,
                                     const QString& presentationId, const QString& fileName, QIODevice* device,
                                     const UploadTimings& timings)
    : S3Upload(manager, presentationId, fileName, device, timings)
    , m_hashRelay(std::make_shared<WorkerRelay<S3MultipartUpload>>(this))
    , m_sha256(sha256)
    , m_size(device->size())
{
    // The parts count the bytes sent; the steps' own requests are small.
    m_send = new SignedSend("S3MultipartUpload", m_fileName, signedEvents(), {}, {}, nullptr, timings, this);
    // Warnings from the signed steps are forwarded as the transfer's own. Answers and refusals are
    // then routed by stage in onAnswered() and onRefused().
    connect(m_send, &SignedSend::warning, this, &S3Upload::warning);
    connect(m_send, &SignedSend::answered, this, &S3MultipartUpload::onAnswered);
    connect(m_send, &SignedSend::refused, this, &S3MultipartUpload::onRefused);
    // Once the deadline fires, whatever request is in flight is dropped and withdrawn() is
    // reported even though the store never answered. endWithdrawal() makes a late answer arriving
    // after that a no-op.
    m_withdrawDeadline.setSingleShot(true);
    connect(&m_withdrawDeadline, &QTimer::timeout, this, [this] {
        qCWarning(logUpload) << "S3MultipartUpload: withdrawing took too long" << m_fileName;
        dropInFlight(QStringLiteral("s3upload_multipart_abort_reply"), QVariant());
        endWithdrawal();
    });
}

// abort() detaches the hashing relay and drops the parts before the object goes, so nothing queued
// for it is left referring to this transfer.
S3MultipartUpload::~S3MultipartUpload() { abort(); }

// The sendFailed event is left out here, because runSigned() sets it for each stage. The timeout
// details carry the stage number.
SignedSend::Events S3MultipartUpload::signedEvents()
{
    SignedSend::Events events;
    events.signFailed = QStringLiteral("s3upload_multipart_sign");
    events.timeoutReply = QStringLiteral("s3upload_multi_timeout_reply");
    events.timeoutRequest = QStringLiteral("s3upload_multi_timeout_request");
    events.abortReply = QStringLiteral("s3upload_multipart_abort_reply");
    events.abortRequest = QStringLiteral("s3upload_multipart_abort_request");
    return events;
}

QString S3MultipartUpload::changedError(const QString& fileName)
{
    return tr("\"%1\" was changed on disk while it was being uploaded, so it was not stored. "
              "Upload the presentation again to send the new version.")
        .arg(fileName);
}

// The Multipart is built at start rather than in the constructor, over the device given then. The
// whole-file hasher exists only when there is a hash to check and the file's stamp no longer
// matches the hashed one. When the stamp matches, onPartHashed() gets no wholeSha256 and skips
// that comparison.
void S3MultipartUpload::start()
{
    m_multipart = std::make_unique<Multipart>(device());
    // With the whole file's hash known, the parts must add up to it, unless
    // the file is still the one that was hashed.
    const std::shared_ptr<PartSource> source = m_multipart->source();
    // When no stamp was set, stillAsHashed is false, so a given hash is always checked against the
    // parts.
    const bool stillAsHashed = m_hashedStamp && source && source->stamp() == m_hashedStamp;
    if (!m_sha256.isEmpty() && !stillAsHashed)
        m_wholeHash = std::make_shared<Hasher>(Hasher::Sha256);
    // Without a hash there is nothing for the HEAD answer to be compared with, so the skip check
    // is left out and the upload is initiated directly.
    if (m_sha256.isEmpty())
        signInitiateUpload();
    else
        head();
}

void S3MultipartUpload::dropParts()
{
    // Each part is disconnected before it is aborted, so anything it signals while being aborted
    // no longer reaches this transfer. Both lists end up empty.
    for (QList<S3MultipartUploadPart*>* parts : {&m_runningParts, &m_waitingParts}) {
        for (S3MultipartUploadPart* part : qAsConst(*parts)) {
            disconnect(part, nullptr, this, nullptr);
            part->abort();
            part->deleteLater();
        }
        parts->clear();
    }
}

// Only the running parts count here. Finished parts are already summed in m_finishedPartsBytes,
// and waiting parts have sent nothing yet.
qint64 S3MultipartUpload::runningBytes() const
{
    qint64 bytes = 0;
    for (S3MultipartUploadPart* part : m_runningParts)
        bytes += part->bytesDone();
    return bytes;
}

// The delay comes from the SignedSend's back-off, which the HEAD steps share with the signed ones.
// Each success resets it.
void S3MultipartUpload::retry(void (S3MultipartUpload::*step)())
{
    QTimer::singleShot(m_send->backoff().nextDelayMs(), this, step);
}

void S3MultipartUpload::refuse(const QString& text)
{
    m_timeout.stop();
    Q_EMIT error(text);
}

void S3MultipartUpload::runSigned(Stage stage, const QString& sendFailedEvent, SignedSend::Sign sign,
                                  SignedSend::Send send)
{
    // The stage is set before start(), so the answer to this step is dispatched on the right stage
    // in onAnswered().
    m_stage = stage;
    m_send->events().sendFailed = sendFailedEvent;
    m_send->events().timeoutDetails = int(stage);
    m_send->setStep(std::move(sign), std::move(send));
    m_send->start();
}

void S3MultipartUpload::onAnswered(QNetworkReply* reply)
{
    switch (m_stage) {
    case Initiate:
        onInitiated(reply);
        break;
    case Complete:
        onCompleted(reply);
        break;
    // Clearing the upload id makes canWithdraw() false, so a second withdraw() ends at once.
    case Aborting:
        m_send->backoff().reset();
        m_uploadId.clear();
        endWithdrawal();
        break;
    // Head, Parts and Confirm answers do not come through SignedSend, so they are ignored here.
    default:
        break;
    }
}

void S3MultipartUpload::onRefused(const QString& text, QNetworkReply* reply)
{
    // A withdrawal the service will not sign, or the store will not do, has
    // nothing more to do: there is nothing it knows of (or will let go of).
    if (m_stage == Aborting) {
        qCWarning(logUpload) << "S3MultipartUpload: the withdrawal was refused" << m_fileName;
        endWithdrawal();
        return;
    }
    // A completion whose answer was lost on the way is tried again, and the
    // store, done with the upload id, answers NoSuchUpload. The object then
    // tells: stored with this file's hash, the upload is done.
    if (m_stage == Complete && reply && !m_sha256.isEmpty()
        && errorCode(reply->peek(64 * 1024)) == QLatin1String("NoSuchUpload")) {
        qCDebug(logUpload) << "S3MultipartUpload: NoSuchUpload on completion, looking at the object" << m_fileName;
        // The refusal text is kept, because it becomes the error if the object turns out not to be
        // this file.
        m_refusal = text;
        confirmCompletion();
        return;
    }
    refuse(text);
}

void S3MultipartUpload::sendHead(Stage stage, void (S3MultipartUpload::*finished)())
{
    m_stage = stage;
    // The HEAD request is unsigned, and its timeout lands in onTimeout(), which retries only the
    // Head and Confirm stages.
    m_reply = m_manager->head(QNetworkRequest(objectUrl(m_presentationId, m_fileName)));
    connect(m_reply, &QNetworkReply::finished, this, finished);
    startTimeout(m_reply);
}

void S3MultipartUpload::confirmCompletion() { sendHead(Confirm, &S3MultipartUpload::onConfirmFinished); }

void S3MultipartUpload::onConfirmFinished()
{
    // When no reply is handed over, there is nothing to act on and the slot ends.
    QNetworkReply* reply = takeFinishedReply(m_reply);
    if (!reply)
        return;
    m_timeout.stop();
    const bool stored = reply->error() == QNetworkReply::NoError;
    // A stored object whose hash header equals m_sha256 proves that the earlier completion
    // succeeded.
    if (stored && reply->rawHeader("x-amz-meta-vc-sha256") == m_sha256) {
        completed();
        return;
    }
    // Another object under the name, or none (or none readable): the
    // refusal of the completion stands.
    if (stored || classify(reply) == Failure::Refused) {
        refuse(m_refusal);
        return;
    }
    S3Upload::logWarning(QStringLiteral("s3upload_simple_error_head"), replyFailureDetails(reply));
    Q_EMIT warning(networkWarning("S3MultipartUpload", reply->error()));
    retry(&S3MultipartUpload::confirmCompletion);
}

void S3MultipartUpload::head() { sendHead(Head, &S3MultipartUpload::onHeadFinished); }

void S3MultipartUpload::onHeadFinished()
{
    QNetworkReply* reply = takeFinishedReply(m_reply);
    if (!reply)
        return;
    m_timeout.stop();
    const QNetworkReply::NetworkError error = reply->error();
    // All three answers are read as "no object to compare with", so the upload goes ahead without
    // a warning or a retry.
    if (error == QNetworkReply::ContentAccessDenied || error == QNetworkReply::ContentOperationNotPermittedError
        || error == QNetworkReply::ContentNotFoundError) {
        signInitiateUpload();
        return;
    }
    if (error != QNetworkReply::NoError) {
        S3Upload::logWarning(QStringLiteral("s3upload_simple_error_head"), replyFailureDetails(reply));
        // A refusal ends the transfer with the HTTP status. Other failures warn the user and
        // repeat the HEAD after the back-off delay.
        if (classify(reply) == Failure::Refused) {
            refuse(refusedError("S3MultipartUpload", m_fileName,
                                reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), QString()));
            return;
        }
        Q_EMIT warning(networkWarning("S3MultipartUpload", error));
        retry(&S3MultipartUpload::head);
        return;
    }
    m_send->backoff().reset();
    // An empty warning clears any earlier network warning shown for this transfer.
    Q_EMIT warning(QString());
    // Same hash already stored: the file is reported finished at its full size without a single
    // byte being sent, and the transfer deletes itself.
    if (reply->rawHeader("x-amz-meta-vc-sha256") == m_sha256) {
        qCDebug(logUpload) << "S3MultipartUpload::onHeadFinished: already uploaded" << m_fileName;
        releaseDevice();
        Q_EMIT finished(m_size);
        deleteLater();
        return;
    }
    signInitiateUpload();
}

void S3MultipartUpload::signInitiateUpload()
{
    runSigned(
        Initiate, QStringLiteral("s3upload_multipart_initiate_upload"),
        [this](SignedSend& step) {
            // The members are copied into locals, which the inner lambda reads by reference while
            // ask() runs.
            const QString id = m_presentationId, name = m_fileName, type = m_contentType;
            const QByteArray sha = m_sha256;
            return step.ask([&](WebApi* api) { return api->s3SignInitiaiteUpload(id, name, type, sha); });
        },
        [this](const QJsonObject& signResponse) { return initiateUpload(signResponse); });
}

// Both read the answer as a stream, as S3Upload::errorCode() does, and only
// a well-formed document counts.
QString S3MultipartUpload::uploadIdOf(const QByteArray& body)
{
    QXmlStreamReader xml(body);
    xml.setNamespaceProcessing(false);
    QString id;
    bool found = false;
    // The first UploadId element found anywhere in the document wins, at whatever depth it sits.
    // Reading goes on to the end so that a malformed tail is still noticed.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && !found
            && xml.qualifiedName() == QLatin1String("UploadId")) {
            found = true;
            // The id is the element's own text.
            id = xml.readElementText(QXmlStreamReader::SkipChildElements);
        }
    }
    // An id found in a document that later turns out malformed still counts as none, and
    // onInitiated() then retries.
    return xml.hasError() ? QString() : id;
}

QString S3MultipartUpload::completionRootOf(const QByteArray& body)
{
    QXmlStreamReader xml(body);
    xml.setNamespaceProcessing(false);
    // An empty body, or one with no element, gives an empty root.
    if (!xml.readNextStartElement())
        return QString();
    const QString root = xml.qualifiedName().toString();
    // The root alone decides the outcome, but the whole body is read so that a truncated document
    // gives an empty result.
    while (!xml.atEnd())
        xml.readNext();
    return xml.hasError() ? QString() : root;
}

QNetworkReply* S3MultipartUpload::initiateUpload(const QJsonObject& signResponse)
{
    QNetworkRequest request(signedUrl(signResponse, true));
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    request.setRawHeader("Content-Type", m_contentType.toLocal8Bit());
    request.setRawHeader("x-amz-date", signResponse.value(QStringLiteral("date")).toString().toLocal8Bit());
    // The request has no body, so the payload hash is the SHA-256 of empty input.
    request.setRawHeader("x-amz-content-sha256", QCryptographicHash::hash({}, QCryptographicHash::Sha256).toHex());
    request.setRawHeader("Authorization", authorization(signResponse));
    // The service signs the metadata header only when there is a hash to store, and the store
    // refuses any x-amz header that is not signed.
    if (!m_sha256.isEmpty())
        request.setRawHeader("x-amz-meta-vc-sha256", m_sha256);
    return m_manager->post(request, QByteArray());
}

void S3MultipartUpload::onInitiated(QNetworkReply* reply)
{
    m_send->backoff().reset();
    // The back-off is reset first because the step was answered. An answer with no usable id
    // repeats the initiation through m_send->retry().
    m_uploadId = uploadIdOf(reply->readAll());
    if (m_uploadId.isEmpty()) {
        Q_EMIT warning(tr("We have problems initiating your upload. Try again later."));
        m_send->retry();
        return;
    }
    updatePendingParts();
}

void S3MultipartUpload::updatePendingParts()
{
    // Calls that arrive late, for example from an onPartFinished() after abort() or failChanged(),
    // start nothing more.
    if (m_stage == Aborting || m_failed)
        return;
    m_stage = Parts;
    // Stops here if the file cannot be read for multipart.
    if (!m_multipart->isValid()) {
        qCWarning(logUpload) << "S3MultipartUpload: cannot read" << m_fileName;
        m_failed = true;
        Q_EMIT error(tr("\"%1\" could not be read. The upload has stopped.").arg(m_fileName));
        return;
    }
    // Waiting parts are started in part order until five are running. Their start is queued, so it
    // runs after this call returns.
    while (m_runningParts.size() < maximumParallelParts && !m_waitingParts.isEmpty()) {
        S3MultipartUploadPart* part = m_waitingParts.takeFirst();
        qCDebug(logUpload) << "S3MultipartUpload: adding part" << part->partNumber() << m_fileName;
        m_runningParts.append(part);
        QTimer::singleShot(0, part, &S3MultipartUploadPart::start);
    }
    hashNextPart();
    // Part numbers start at 1, so with 3 parts, m_nextPartToHash becomes 4 once part 3 is taken.
    // All are hashed only when that has happened and its job has come back.
    const bool allHashed = m_nextPartToHash > m_multipart->partCount() && !m_hashing;
    if (!allHashed || !m_waitingParts.isEmpty() || !m_runningParts.isEmpty()) {
        if (allHashed)
            qCDebug(logUpload) << "S3MultipartUpload: waiting for pending parts" << m_fileName;
        return;
    }
    // The last look before the parts become the object.
    if (!m_multipart->source()->isUnchanged()) {
        failChanged();
        return;
    }
    m_completionBody = QStringLiteral("<CompleteMultipartUpload>");
    // QMap keeps its int keys in ascending order, so parts 1, 2, …, 10 are listed in that order
    // (not 1, 10, 2), as the completion needs.
    for (auto it = m_partETags.constBegin(); it != m_partETags.constEnd(); ++it)
        m_completionBody += QStringLiteral("<Part><PartNumber>%1</PartNumber><ETag>%2</ETag></Part>")
                                .arg(it.key())
                                .arg(it.value());
    m_completionBody += QStringLiteral("</CompleteMultipartUpload>");
    signCompleteUpload();
}

void S3MultipartUpload::hashNextPart()
{
    // Only one job runs at a time, and at most two hashed parts wait, so hashing never runs far
    // ahead of sending and memory use stays flat.
    if (m_hashing || m_nextPartToHash > m_multipart->partCount() || m_waitingParts.size() >= partsHashedAhead)
        return;
    m_hashing = true;
    HashedPart job;
    // Parts are hashed strictly in order, so the shared whole-file hasher sees the file's bytes in
    // sequence.
    job.part = m_multipart->part(m_nextPartToHash++);
    const bool last = job.part.number == m_multipart->partCount();
    std::shared_ptr<PartSource> source = m_multipart->source();
    std::shared_ptr<Hasher> whole = m_wholeHash;
    std::shared_ptr<WorkerRelay<S3MultipartUpload>> relay = m_hashRelay;
    // Off the upload thread, which meanwhile feeds the parts in flight.
    QThreadPool::globalInstance()->start([job, last, source, whole, relay]() mutable {
        job.complete = Multipart::hashPart(*source, &job.part, whole.get());
        job.unchanged = source->isUnchanged();
        // The whole-file result is taken only after the last part has been fed in. Without a
        // whole-file hasher it stays empty.
        if (last && whole)
            job.wholeSha256 = whole->result().toHex();
        relay->post([job](S3MultipartUpload* upload) { upload->onPartHashed(job); });
    });
}

void S3MultipartUpload::onPartHashed(const HashedPart& hashed)
{
    // The flag is cleared before the early returns, so the hashing state is consistent whatever
    // the outcome.
    m_hashing = false;
    if (m_stage == Aborting || m_failed)
        return;
    // A change on disk is checked before an incomplete read, because a short read may itself come
    // from the file having been cut.
    if (!hashed.unchanged || (!hashed.wholeSha256.isEmpty() && hashed.wholeSha256 != m_sha256)) {
        failChanged();
        return;
    }
    if (!hashed.complete) {
        qCWarning(logUpload) << "S3MultipartUpload: cannot read part" << hashed.part.number << m_fileName;
        m_failed = true;
        Q_EMIT error(tr("\"%1\" could not be read. The upload has stopped.").arg(m_fileName));
        return;
    }
    makePart(hashed.part);
    updatePendingParts();
}

void S3MultipartUpload::makePart(const Multipart::Part& hashed)
{
    // A part is made as soon as it is hashed (one at a time, in order) and
    // signs ahead of its turn; parts start in order.
    auto* part = new S3MultipartUploadPart(m_manager, m_presentationId, m_fileName, m_uploadId, hashed.number,
                                           m_multipart->source(), hashed.offset, hashed.size, hashed.md5,
                                           hashed.sha256, m_timings);
    m_waitingParts.append(part);
    connect(part, &S3MultipartUploadPart::progressChanged, this, &S3MultipartUpload::onUploadProgressChanged);
    connect(part, &S3MultipartUploadPart::finished, this, &S3MultipartUpload::onPartFinished);
    // A part's trouble is the user's trouble too: its warnings go out
    // through the transfer's.
    connect(part, &S3MultipartUploadPart::warning, this, &S3Upload::warning);
    connect(part, &S3MultipartUploadPart::error, this, [this](const QString& text) {
        // Nothing more starts; the owner stops the transfer.
        m_failed = true;
        Q_EMIT error(text);
    });
    // The part signs ahead of its turn while it waits in m_waitingParts.
    part->prepare();
}

void S3MultipartUpload::failChanged()
{
    qCWarning(logUpload) << "S3MultipartUpload: changed on disk during the upload" << m_fileName;
    S3Upload::logWarning(QStringLiteral("s3upload_multipart_file_changed"));
    m_failed = true;
    // The upload id is kept, so the owner can still withdraw the parts the store already holds.
    m_timeout.stop();
    // Nothing more of it is sent; the owner withdraws what the store holds.
    dropParts();
    Q_EMIT error(changedError(m_fileName));
}

void S3MultipartUpload::onPartFinished(qint64 bytes)
{
    // Only parts still in m_runningParts count. A part that was dropped, or a repeated signal,
    // changes nothing.
    auto* part = qobject_cast<S3MultipartUploadPart*>(sender());
    if (!part || !m_runningParts.removeOne(part))
        return;
    m_finishedPartsBytes += bytes;
    // The entity tag is recorded under its part number for the completion body.
    m_partETags.insert(part->partNumber(), part->partETag());
    part->deleteLater();
    // The progress is recomputed from the finished parts plus what the running parts report, so it
    // does not count bytes twice.
    m_bytesDone = m_finishedPartsBytes + runningBytes();
    Q_EMIT progressChanged(m_bytesDone, m_size);
    updatePendingParts();
}

void S3MultipartUpload::onUploadProgressChanged(qint64, qint64)
{
    m_bytesDone = m_finishedPartsBytes + runningBytes();
    Q_EMIT progressChanged(m_bytesDone, m_size);
}

void S3MultipartUpload::signCompleteUpload()
{
    runSigned(
        Complete, QStringLiteral("s3upload_multipart_complete_upload"),
        [this](SignedSend& step) {
            // The service is asked to sign this exact body's size and SHA-256. completeUpload()
            // rebuilds the same bytes from m_completionBody, so the signed hash matches what is
            // sent.
            const QByteArray body = m_completionBody.toUtf8();
            const QByteArray sha = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
            const QString id = m_presentationId, name = m_fileName, uploadId = m_uploadId;
            return step.ask(
                [&](WebApi* api) { return api->s3SignCompleteUpload(id, name, uploadId, body.size(), sha); });
        },
        [this](const QJsonObject& signResponse) { return completeUpload(signResponse); });
}

QNetworkReply* S3MultipartUpload::completeUpload(const QJsonObject& signResponse)
{
    const QByteArray body = m_completionBody.toUtf8();
    QNetworkRequest request(signedUrl(signResponse, true));
    request.setAttribute(QNetworkRequest::HttpPipeliningAllowedAttribute, true);
    request.setRawHeader("Content-Type", WebApi::completionContentType());
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));
    request.setRawHeader("x-amz-date", signResponse.value(QStringLiteral("date")).toString().toUtf8());
    request.setRawHeader("x-amz-content-sha256", QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    request.setRawHeader("Authorization", authorization(signResponse));
    return m_manager->post(request, body);
}

void S3MultipartUpload::onCompleted(QNetworkReply* reply)
{
    // The store may answer 200 and still fail: the outcome is the document,
    // sent once the parts are joined.
    const QByteArray body = reply->readAll();
    const QString root = completionRootOf(body);
    // Any other root, including an empty one from a body that is no document, means the join did
    // not succeed.
    if (root != QLatin1String("CompleteMultipartUploadResult")) {
        const QString code = errorCode(body);
        S3Upload::logWarning(QStringLiteral("s3upload_multipart_complete_upload"),
                             QStringLiteral("Error in the completion reply: %1").arg(code.isEmpty() ? root : code));
        // Only an Error document with a non-passing code ends the transfer. Passing codes and
        // unreadable answers repeat the completion after a warning.
        if (root == QLatin1String("Error") && !isPassingErrorCode(code)) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            qCWarning(logUpload) << "S3MultipartUpload: the store refused" << m_fileName << status << code;
            refuse(refusedError("S3MultipartUpload", m_fileName, status, code));
            return;
        }
        Q_EMIT warning(tr("We have problems completing your upload. Try again later."));
        m_send->retry();
        return;
    }
    completed();
}

void S3MultipartUpload::completed()
{
    m_send->backoff().reset();
    Q_EMIT warning(QString());
    // The upload id is spent: there is nothing left to withdraw.
    m_uploadId.clear();
    m_bytesDone = m_size;
    Q_EMIT progressChanged(m_size, m_size);
    Q_EMIT finished(m_size);
}

void S3MultipartUpload::withdraw()
{
    // With no multipart upload in the store, withdrawn() is reported immediately, without a
    // request or a deadline.
    if (m_uploadId.isEmpty()) {
        endWithdrawal();
        return;
    }
    m_withdrawDeadline.start(m_timings.withdrawTimeLimitMs);
    signAbortUpload();
}

void S3MultipartUpload::endWithdrawal()
{
    // endWithdrawal() can be reached from the answer, a refusal, the deadline or the give-up path,
    // so this guard makes sure withdrawn() is emitted only once.
    if (m_withdrawn)
        return;
    m_withdrawn = true;
    m_withdrawDeadline.stop();
    m_timeout.stop();
    m_send->abort();
    Q_EMIT withdrawn();
}

void S3MultipartUpload::signAbortUpload()
{
    runSigned(
        Aborting, QString(),
        [this](SignedSend& step) -> WebApiRequest* {
            // The sign step can run again after the withdrawal has already ended, for example on a
            // retry after the deadline; then nothing is signed.
            if (m_withdrawn) {
                m_send->abort();
                return nullptr;
            }
            // The count goes up each time the step is signed. With a maximum of 3, the fourth
            // signing gives up and ends the withdrawal.
            if (++m_withdrawTries > maximumWithdrawTries) {
                qCWarning(logUpload) << "S3MultipartUpload: giving up withdrawing" << m_fileName;
                endWithdrawal();
                return nullptr;
            }
            const QString id = m_presentationId, name = m_fileName, uploadId = m_uploadId;
            return step.ask([&](WebApi* api) { return api->s3SignAbortUpload(id, name, uploadId); });
        },
        [this](const QJsonObject& signResponse) { return abortUpload(signResponse); });
}

QNetworkReply* S3MultipartUpload::abortUpload(const QJsonObject& signResponse)
{
    QNetworkRequest request(signedUrl(signResponse, true));
    request.setRawHeader("x-amz-date", signResponse.value(QStringLiteral("date")).toString().toLocal8Bit());
    // S3 refuses a header-signed request that does not name its payload hash, also without a body.
    request.setRawHeader("x-amz-content-sha256", QCryptographicHash::hash({}, QCryptographicHash::Sha256).toHex());
    request.setRawHeader("Authorization", authorization(signResponse));
    // The abort is a DELETE, with no body, on the URL signed for this upload id.
    return m_manager->deleteResource(request);
}

void S3MultipartUpload::dropInFlight(const QString& replyEvent, const QVariant& details)
{
    // Only the HEAD reply is logged and discarded here. The signed step is aborted whether or not
    // one is in flight.
    if (m_reply) {
        S3Upload::logWarning(replyEvent, details);
        discardReply(m_reply, this, &m_timeout);
    }
    m_send->abort();
}

void S3MultipartUpload::onTimeout()
{
    // The HEAD requests': the signed steps and the parts keep their own.
    if (m_stage != Head && m_stage != Confirm)
        return;
    dropInFlight(QStringLiteral("s3upload_multi_timeout_reply"), m_stage);
    retry(m_stage == Head ? &S3MultipartUpload::head : &S3MultipartUpload::confirmCompletion);
}

void S3MultipartUpload::abort()
{
    S3Upload::abort();
    // The stage is set to Aborting before the parts and replies are dropped, so a late
    // updatePendingParts() or onPartHashed() returns early. The upload id is left in place for
    // withdraw().
    m_stage = Aborting;
    m_hashRelay->detach();
    dropParts();
    dropInFlight(QStringLiteral("s3upload_multipart_abort_reply"), QVariant());
    releaseDevice();
}
