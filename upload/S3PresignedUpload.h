#pragma once

#include "upload/S3Upload.h"

#include <QMap>
#include <QPointer>
#include <QVariant>

// Stores one streamed slide by a multipart/form-data POST to a presigned
// URL: the form fields the service handed out (in ascending order of their
// names), then "Content-Type", then the file. Nothing is signed per request
// and no "Authorization" header is sent; the policy travels in the fields.
//
// Threads: as S3Upload (a streaming task's thread).
class S3PresignedUpload : public S3Upload
{
    Q_OBJECT
public:
    S3PresignedUpload(QNetworkAccessManager* manager, const QString& presentationId, const QString& fileName,
                      QIODevice* device, const QString& url, const QMap<QString, QVariant>& fields,
                      int maximumTries, const UploadTimings& timings);
    ~S3PresignedUpload() override;

    // A fresh form boundary: "vellumcast" and 32 random letters and digits,
    // which may stand unquoted in the Content-Type header.
    static QByteArray formBoundary();

public Q_SLOTS:
    void start() override;
    void abort() override;

private Q_SLOTS:
    void onUploadFinished();
    void onTimeout() override;
    void onProgressChanged(qint64 done, qint64 total);

private:
    void retryOrGiveUp();

    QString m_url;
    QMap<QString, QVariant> m_fields;
    int m_tries = 0;
    int m_maximumTries;
    QPointer<QNetworkReply> m_reply;
};
