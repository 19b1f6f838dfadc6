#pragma once

#include "S3Upload.h"

#include <QPointer>

// Stores one file as one object with a single signed PUT. When the owner
// knows the file's SHA-256, an unsigned HEAD first asks the store whether the
// object is already there with that hash (metadata "x-amz-meta-vc-sha256"),
// so that an unchanged file is not sent again. A step that failed for a
// passing reason is retried with back-off from the retry interval on;
// `maximumTries` (negative: unlimited) bounds the consecutive failures,
// after which error("No tries left") is emitted. A store that refuses the
// request (a 4xx other than 408 and 429) ends the transfer with an error.
//
// Threads: as S3Upload; the signing request is made on WebApi's thread by a
// blocking queued call and its end arrives here queued.
class S3SimpleUpload : public S3Upload
{
    Q_OBJECT
public:
    S3SimpleUpload(QNetworkAccessManager* manager, const QByteArray& sha256, const QString& presentationId,
                   const QString& fileName, QIODevice* device, int maximumTries);
    ~S3SimpleUpload() override;

public Q_SLOTS:
    void start() override;
    void abort() override;

private Q_SLOTS:
    void head();
    void sign();
    void onHeadFinished();
    void onSignFinished(WebApiRequest* request);
    void onUploadFinished();
    void onTimeout() override;
    void onProgressChanged(qint64 done, qint64 total);

private:
    void upload(const QJsonObject& signResponse);
    // Calls step again after the back-off's wait, or gives up.
    void retry(void (S3SimpleUpload::*step)());
    // Ends the transfer for a request the store refused.
    void refuse(QNetworkReply* reply);
    void finishWithDevice();

    int m_tries = 0;
    Backoff m_backoff;
    int m_maximumTries;
    WebApiRequest* m_signRequest = nullptr;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_md5;
    QByteArray m_sha256;
};
