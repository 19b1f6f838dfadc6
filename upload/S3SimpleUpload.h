#pragma once

#include "upload/S3Upload.h"

#include <QPointer>

class SignedSend;

// Stores one file as one object with a single signed PUT (by SignedSend). When the owner
// knows the file's SHA-256, an unsigned HEAD first asks the store whether the
// object is already there with that hash (metadata "x-amz-meta-vc-sha256"),
// so that an unchanged file is not sent again. A step that failed for a
// passing reason is retried with back-off from the retry interval on;
// `maximumTries` (negative: unlimited) bounds the consecutive failures,
// after which error("No tries left") is emitted. A store that refuses the
// request (a 4xx other than 408 and 429) ends the transfer with an error.
//
// prepare() makes the HEAD check and asks for the signature before the
// transfer's turn; start() then sends at once. A file found stored finishes
// the transfer already then.
//
// Threads: as S3Upload; the signing request is made on WebApi's thread by a
// blocking queued call and its end arrives here queued.
class S3SimpleUpload : public S3Upload
{
    Q_OBJECT
public:
    S3SimpleUpload(QNetworkAccessManager* manager, const QByteArray& sha256, const QString& presentationId,
                   const QString& fileName, QIODevice* device, int maximumTries, const UploadTimings& timings);
    ~S3SimpleUpload() override;

public Q_SLOTS:
    void prepare() override;
    void start() override;
    void abort() override;

private Q_SLOTS:
    void head();
    // The HEAD check when the hash is known, then the signing.
    void begin();
    void sign();
    void onHeadFinished();
    void onTimeout() override;

private:
    WebApiRequest* requestSignature(SignedSend& step);
    QNetworkReply* send(const QJsonObject& signResponse);
    void onStored();
    // Calls a step of the HEAD check again after the back-off's wait, or
    // gives up.
    void retry(void (S3SimpleUpload::*step)());
    // Ends the transfer for a request the service or the store refused.
    void refuse(const QString& error);

    // Tries of the HEAD check; the signed PUT counts its own.
    int m_tries = 0;
    int m_maximumTries;
    bool m_begun = false;
    bool m_signing = false; // past the HEAD check
    bool m_turn = false;    // start() was called: the PUT goes out once signed
    SignedSend* m_send;
    QPointer<QNetworkReply> m_reply; // the HEAD check's
    QByteArray m_md5;
    QByteArray m_sha256;
};
