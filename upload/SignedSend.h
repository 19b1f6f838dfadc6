#pragma once

#include "upload/S3Upload.h"
#include "upload/WebApiCall.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <functional>

class WebApiRequest;

// A request to the store that the service signs first, from the signing to
// the store's answer: asks the service to sign, sends exactly what it signed,
// and watches both with the inactivity limit. No answer, a 5xx, 408 or 429
// from the service, and network trouble or a passing failure (S3Upload::
// classify) from the store, are warned of and signed and sent again after the
// back-off's wait; a refusal of either ends the step with refused(). A store
// answer without error goes to answered(), where the owner may still ask for
// another try with retry().
//
// A step may be signed ahead of its turn (signAhead()), while the owner's
// other requests are in flight, so that start() sends at once: the round trip
// to the service is then off the path of the transfer. A signature asked for
// ahead that fails or times out is dropped without a word, and start() signs
// again as usual; one older than the timings' reuse limit is not used.
//
// Tries are counted from the last signature the service gave: every signing
// and every sending is one. With a limit set, a step that would go past it
// gives up with triesExhausted() instead.
//
// The bytes of the request in flight are kept in the owner's counter (0
// after a failure), which the owner sets itself once the request is done.
//
// Threads: the owning transfer's thread; the signing request is made on
// WebApi's thread (by the owner's sign call, a blocking queued call) and its
// end arrives here queued.
class SignedSend : public QObject
{
    Q_OBJECT
public:
    // Asks the service to sign, through ask(); null when there is no WebApi
    // to ask.
    using Sign = std::function<WebApiRequest*(SignedSend& step)>;
    // Sends the request the service signed to the store.
    using Send = std::function<QNetworkReply*(const QJsonObject& signResponse)>;

    // The event-log entries of the step: its failures, and the request or
    // reply let go of by the inactivity limit and by abort().
    struct Events
    {
        QString signFailed;
        QString sendFailed; // none: not logged
        QString timeoutReply;
        QString timeoutRequest;
        QVariant timeoutDetails;
        bool timeoutRequestType = false; // the request's type as its detail
        QString abortReply;
        QString abortRequest;
    };

    // context: the translation context of the user-facing texts; bytesDone:
    // the owner's counter of bytes sent, which outlives this (null: none);
    // timings: the owning transfer's, for the inactivity limit and the
    // back-off.
    SignedSend(const char* context, const QString& fileName, const Events& events, Sign sign, Send send,
               qint64* bytesDone, const UploadTimings& timings, QObject* parent);
    ~SignedSend() override;

    // Negative (the default): unlimited.
    void setMaximumTries(int tries) { m_maximumTries = tries; }
    // The waits between tries; an owner with steps of its own before this one
    // may share them.
    S3Upload::Backoff& backoff() { return m_backoff; }

    // An owner with several signed steps, one after the other, sets each
    // before it starts it.
    void setStep(Sign sign, Send send);
    Events& events() { return m_events; }

    // Runs a signing endpoint on WebApi's thread with its answer connected
    // to this step before the request can finish (see callWebApi()).
    template<typename Call>
    WebApiRequest* ask(Call call)
    {
        return callWebApi(call, this, &SignedSend::onSignFinished);
    }

    // Asks for the signature now, to send once start() is called.
    void signAhead();
    // Sends now: with the signature asked for ahead when there is one (on its
    // arrival when it is still on the way), otherwise signed first.
    void start();
    // Signs and sends again after the back-off's wait (or gives up).
    void retry();
    // Lets go of whatever is in flight and of a try that waits; nothing is
    // reported afterwards, until the next start().
    void abort();

Q_SIGNALS:
    void warning(const QString& warning);
    void progressChanged(qint64 done, qint64 total);
    // The store answered without error; the reply is disposed of once the
    // event loop turns.
    void answered(QNetworkReply* reply);
    // The service refused to sign (reply null) or the store refused the
    // request; error is the user-facing text.
    void refused(const QString& error, QNetworkReply* reply);
    void triesExhausted();

private:
    void sign();
    void onSignFinished(WebApiRequest* request);
    void send(const QJsonObject& signResponse);
    void onSendFinished();
    void onTimeout();
    void dropRequest(const QString& event, const QVariant& details);
    void setBytesDone(qint64 bytes);

    const char* m_context;
    QString m_fileName;
    Events m_events;
    Sign m_sign;
    Send m_send;
    qint64* m_bytesDone;
    const int m_signatureReuseMs;
    int m_maximumTries = -1;
    int m_tries = 0;
    S3Upload::Backoff m_backoff;
    QTimer m_timeout;
    QTimer m_retry;
    bool m_stopped = false;
    // start() was called: a signature that arrives is sent at once.
    bool m_sending = false;
    // A signature that arrived ahead of start(), and its age.
    QJsonObject m_signedAhead;
    QElapsedTimer m_signedAheadAge;
    WebApiRequest* m_signRequest = nullptr;
    // The inactivity timer's connections to the signing request's reply.
    QList<QMetaObject::Connection> m_signWatch;
    QPointer<QNetworkReply> m_reply;
};
