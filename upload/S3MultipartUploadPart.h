#pragma once

#include "upload/UploadTimings.h"

#include <QObject>

#include <memory>

class PartSource;
class QJsonObject;
class QNetworkAccessManager;
class QNetworkReply;
class SignedSend;
class WebApiRequest;

// One part of a multipart upload: has its PUT signed and sent by SignedSend,
// from its range of the source (read from the file, not held in memory), and
// keeps the entity tag the store answered. A failed signature, a PUT that
// failed for a passing reason or a reply without "ETag" is signed and sent
// again with back-off from the retry interval on, without limit; a signature
// the service refuses or a PUT the store refuses (a 4xx other than 408 and
// 429) ends the part with error(); a PUT the store refuses because the bytes
// no longer match their hashes, from a file changed on disk, ends it with
// error() saying so.
//
// Threads: the owning transfer's thread.
class S3MultipartUploadPart : public QObject
{
    Q_OBJECT
public:
    // The part's bytes are [offset, offset + size) of the source.
    S3MultipartUploadPart(QNetworkAccessManager* manager, const QString& presentationId, const QString& fileName,
                          const QString& uploadId, int partNumber, std::shared_ptr<PartSource> source,
                          qint64 offset, qint64 size, const QByteArray& md5, const QByteArray& sha256,
                          const UploadTimings& timings);
    S3MultipartUploadPart(QNetworkAccessManager* manager, const QString& presentationId, const QString& fileName,
                          const QString& uploadId, int partNumber, const QByteArray& data, const QByteArray& md5,
                          const QByteArray& sha256, const UploadTimings& timings);
    ~S3MultipartUploadPart() override;

    int partNumber() const { return m_partNumber; }
    QString partETag() const { return m_eTag; }
    qint64 bytesDone() const { return m_bytesDone; }

public Q_SLOTS:
    // Asks for the signature before the part's turn.
    void prepare();
    void start();
    void abort();

Q_SIGNALS:
    void warning(const QString& warning);
    void error(const QString& error);
    void progressChanged(qint64 done, qint64 total);
    void finished(qint64 total);

private:
    WebApiRequest* sign(SignedSend& step);
    QNetworkReply* send(const QJsonObject& signResponse);
    void onAnswered(QNetworkReply* reply);
    void onRefused(const QString& text, QNetworkReply* reply);

    QNetworkAccessManager* m_manager;
    QString m_presentationId;
    QString m_fileName;
    QString m_uploadId;
    int m_partNumber;
    std::shared_ptr<PartSource> m_source;
    qint64 m_offset;
    qint64 m_size;
    QByteArray m_md5;
    QByteArray m_sha256;
    qint64 m_bytesDone = 0;
    QString m_eTag;
    SignedSend* m_send;
};
