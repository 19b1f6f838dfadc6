/*
 * Carries one signed store request from signing to the store's answer. The sign callback asks the
 * service, onSignFinished passes a good signature to send(), and onSendFinished ends in
 * answered(), refused() or another try through retry(). Two timers split the work: m_timeout
 * limits inactivity of whichever request is in flight, and m_retry calls start() again after the
 * back-off's wait. m_sending tells a signature that start() waits for, which is sent at once, from
 * one asked for ahead, which is kept in m_signedAhead with its age.
 */
#include "upload/SignedSend.h"

#include "common/LogCategories.h"

#include <QJsonObject>

#include <utility>

SignedSend::SignedSend(const char* context, const QString& fileName, const Events& events, Sign sign, Send send,
                       qint64* bytesDone, const UploadTimings& timings, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_fileName(fileName)
    , m_events(events)
    , m_sign(std::move(sign))
    , m_send(std::move(send))
    , m_bytesDone(bytesDone)
    , m_signatureReuseMs(timings.signatureReuseMs)
    , m_backoff(timings.retryIntervalMs)
{
    // One inactivity limit serves both the signing reply and the store reply; watch() restarts it
    // on progress and stops it when the reply ends.
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(timings.inactivityTimeoutMs);
    connect(&m_timeout, &QTimer::timeout, this, &SignedSend::onTimeout);
    m_retry.setSingleShot(true);
    // Every retry goes back through start(), which signs again, because the earlier signature was
    // used up or failed.
    connect(&m_retry, &QTimer::timeout, this, &SignedSend::start);
}

void SignedSend::setStep(Sign sign, Send send)
{
    // Only the callbacks change; the try count and the back-off carry over from the step before.
    m_sign = std::move(sign);
    m_send = std::move(send);
}

void SignedSend::setBytesDone(qint64 bytes)
{
    // A null counter means the owner keeps none.
    if (m_bytesDone)
        *m_bytesDone = bytes;
}

SignedSend::~SignedSend()
{
    // Quietly: an owner that stops on purpose calls abort() first.
    m_timeout.stop();
    m_retry.stop();
    S3Upload::discardReply(m_reply, this, &m_timeout);
    // Disconnected first, so the end of the signing request, which arrives queued, never reaches
    // an object being destroyed.
    if (m_signRequest) {
        disconnect(m_signRequest, nullptr, this, nullptr);
        discardWebApiRequest(m_signRequest);
    }
}

void SignedSend::signAhead()
{
    // Once the step is sending, what it signs is sent: nothing to do ahead.
    if (m_sending || m_signRequest)
        return;
    // A try waiting on the back-off is cancelled. An earlier abort() stops counting, and a stale
    // signature ahead is dropped, so only the fresh one can be used.
    m_retry.stop();
    m_stopped = false;
    m_signedAhead = QJsonObject();
    qCDebug(logUpload) << m_context << "signing ahead" << m_fileName;
    // Not counted as a try: should it fail, start() signs again.
    m_signRequest = m_sign(*this);
    // A null request means there is no WebApi; nothing is held ahead and start() signs as usual.
    if (m_signRequest)
        m_signWatch = S3Upload::watch(&m_timeout, m_signRequest->reply());
}

void SignedSend::start()
{
    m_retry.stop();
    m_stopped = false;
    // From here on, a signature that arrives is sent at once instead of being kept.
    m_sending = true;
    if (m_signRequest) {
        // The signature asked for ahead is on its way: it is this try's.
        ++m_tries;
        return;
    }
    if (!m_signedAhead.isEmpty()) {
        // Taken out, so a signature is used once. For example, with a reuse limit of 60000 ms, one
        // that arrived 45 s ago is sent; one 70 s old is dropped and signing starts again.
        const QJsonObject signResponse = std::exchange(m_signedAhead, QJsonObject());
        if (m_signedAheadAge.elapsed() < m_signatureReuseMs) {
            // A reused signature restarts the count like a fresh one in onSignFinished.
            m_tries = 0;
            send(signResponse);
            return;
        }
        qCDebug(logUpload) << m_context << "the signature asked for ahead is too old, signing again" << m_fileName;
    }
    sign();
}

void SignedSend::sign()
{
    qCDebug(logUpload) << m_context << "signing" << m_fileName;
    m_signRequest = m_sign(*this);
    // Counted whether or not a request was made; with a limit of 1, a null request gives up at
    // once through retry().
    ++m_tries;
    if (!m_signRequest) {
        // Unless the sign call ended the step itself.
        if (!m_stopped)
            retry();
        return;
    }
    m_signWatch = S3Upload::watch(&m_timeout, m_signRequest->reply());
}

void SignedSend::retry()
{
    // Bytes sent by a failed try no longer count.
    setBytesDone(0);
    // The count is reset on every good signature. With a limit of 1, one failed signing or one
    // failed sending ends the step. With a limit of 2, a failed send is retried, since the next
    // good signature resets the count.
    if (m_maximumTries >= 0 && m_tries >= m_maximumTries) {
        Q_EMIT triesExhausted();
        return;
    }
    m_retry.start(m_backoff.nextDelayMs());
}

void SignedSend::onSignFinished(WebApiRequest* request)
{
    // A request let go of by dropRequest(), or one replaced since, is ignored.
    if (request != m_signRequest)
        return;
    m_signRequest = nullptr;
    m_timeout.stop();
    const DisposeWhenDone dispose(request);
    if (!m_sending) {
        // Asked for ahead: kept for start(); a failure is start()'s to
        // meet, by signing again.
        if (request->error() == WebApiRequest::NoError) {
            m_signedAhead = request->jsonReply();
            m_signedAheadAge.start();
        } else {
            qCDebug(logUpload) << m_context << "signing ahead failed:" << request;
        }
        return;
    }
    switch (request->error()) {
    case WebApiRequest::NoError:
        // Counting starts again from this signature, and the empty warning clears any earlier one
        // shown to the user.
        m_tries = 0;
        Q_EMIT warning(QString());
        send(request->jsonReply());
        return;
    // Nothing is reported for a request stopped on purpose.
    case WebApiRequest::StoppedByUser:
        return;
    default:
        qCWarning(logUpload) << m_context << "signing failed:" << request;
        S3Upload::logWarning(m_events.signFailed, S3Upload::signFailureDetails(request));
        if (S3Upload::classifySign(request) == S3Upload::Failure::Refused) {
            // There is no store reply to hand over, so it is null.
            Q_EMIT refused(S3Upload::signRefusedError(m_context, m_fileName, request), nullptr);
            return;
        }
        Q_EMIT warning(S3Upload::signWarning(m_context, request));
        retry();
    }
}

void SignedSend::send(const QJsonObject& signResponse)
{
    setBytesDone(0);
    m_reply = m_send(signResponse);
    ++m_tries;
    // The owner's counter follows the upload as it goes, so the summed progress includes this
    // request.
    connect(m_reply, &QNetworkReply::uploadProgress, this, [this](qint64 done, qint64 total) {
        setBytesDone(done);
        Q_EMIT progressChanged(done, total);
    });
    connect(m_reply, &QNetworkReply::finished, this, &SignedSend::onSendFinished);
    // No connections are kept: discardReply() cuts the timer from the reply by its owner.
    S3Upload::watch(&m_timeout, m_reply);
}

void SignedSend::onSendFinished()
{
    QNetworkReply* reply = S3Upload::takeFinishedReply(m_reply);
    // Null when the reply was already let go of by onTimeout() or abort().
    if (!reply)
        return;
    m_timeout.stop();
    if (reply->error() != QNetworkReply::NoError) {
        // peek() leaves the body unread, so errorCode() can still read the store's <Error>
        // document.
        qCWarning(logUpload) << m_context << "sending failed:" << reply << reply->peek(4096);
        if (!m_events.sendFailed.isEmpty())
            S3Upload::logWarning(m_events.sendFailed, S3Upload::replyFailureDetails(reply));
        setBytesDone(0);
        if (S3Upload::classify(reply) == S3Upload::Failure::Refused) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QString code = S3Upload::errorCode(reply->peek(64 * 1024));
            qCWarning(logUpload) << m_context << "the store refused" << m_fileName << status << code;
            // The reply goes along so the owner can look at the refusal itself.
            Q_EMIT refused(S3Upload::refusedError(m_context, m_fileName, status, code), reply);
            return;
        }
        Q_EMIT warning(S3Upload::networkWarning(m_context, reply->error()));
        retry();
        return;
    }
    Q_EMIT warning(QString());
    // The owner may still call retry() from here, for example after checking the reply's contents.
    Q_EMIT answered(reply);
}

void SignedSend::dropRequest(const QString& event, const QVariant& details)
{
    S3Upload::logWarning(event, details);
    disconnect(m_signRequest, nullptr, this, nullptr);
    // The reply ends on WebApi's thread after this; its end must not stop
    // the timer of a later try.
    for (const QMetaObject::Connection& connection : qAsConst(m_signWatch))
        disconnect(connection);
    m_signWatch.clear();
    discardWebApiRequest(m_signRequest);
    // Cleared, so start() signs again instead of waiting for an answer that will never come.
    m_signRequest = nullptr;
}

void SignedSend::onTimeout()
{
    if (m_reply) {
        S3Upload::logWarning(m_events.timeoutReply, m_events.timeoutDetails);
        S3Upload::discardReply(m_reply, this, &m_timeout);
    }
    if (m_signRequest)
        dropRequest(m_events.timeoutRequest,
                    m_events.timeoutRequestType ? QVariant(int(m_signRequest->type())) : m_events.timeoutDetails);
    setBytesDone(0);
    // A signature asked for ahead is only given up on; start() signs again.
    if (m_sending)
        retry();
}

void SignedSend::abort()
{
    // m_stopped keeps sign() from scheduling a retry when the sign call itself aborts the step.
    // The signature ahead is dropped so the next start() signs afresh.
    m_stopped = true;
    m_sending = false;
    m_signedAhead = QJsonObject();
    m_timeout.stop();
    m_retry.stop();
    if (m_reply) {
        S3Upload::logWarning(m_events.abortReply);
        S3Upload::discardReply(m_reply, this, &m_timeout);
    }
    if (m_signRequest)
        dropRequest(m_events.abortRequest, int(m_signRequest->type()));
}
