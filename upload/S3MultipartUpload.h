#pragma once

#include "S3Upload.h"

#include <QMap>
#include <QPointer>
#include <memory>

class Multipart;
class S3MultipartUploadPart;

// Stores one large file as one object by the multipart protocol: HEAD check
// (skip when stored with the same SHA-256), initiate (upload id), parts of
// 25 MiB with at most five in flight, complete with the entity tags in part
// order. Every step is retried after the retry interval without limit, so
// the transfer never emits error(); it ends by finishing or by abort().
//
// A stopped transfer withdraws its multipart upload from the store:
// withdraw() (after abort()) signs and sends the abort request, so the
// store drops the parts already sent, and reports withdrawn() once: when
// done, after a few failed tries, or when the time for it has run out.
//
// Threads: as S3Upload; parts live on the same thread.
class S3MultipartUpload : public S3Upload
{
    Q_OBJECT
public:
    static constexpr int maximumParallelParts = 5;

    // How long a withdrawal may take in all; tests shorten it.
    static int withdrawTimeLimitMs();
    static void setWithdrawTimeLimitMs(int ms);

    S3MultipartUpload(QNetworkAccessManager* manager, const QByteArray& sha256, const QString& presentationId,
                      const QString& fileName, QIODevice* device);
    ~S3MultipartUpload() override;

    // True when the store holds a multipart upload that withdraw() can drop.
    bool canWithdraw() const { return !m_uploadId.isEmpty(); }

public Q_SLOTS:
    void start() override;
    void abort() override;
    void withdraw();

Q_SIGNALS:
    void withdrawn();

private Q_SLOTS:
    void onSignFinished(WebApiRequest* request);
    void onInitiateUploadFinished();
    void onCompleteUploadFinished();
    void onAbortUploadFinished();
    void onPartFinished(qint64 total);
    void onUploadProgressChanged(qint64 done, qint64 total);
    void onTimeout() override;
    void signInitiateUpload();
    void signCompleteUpload();
    void signAbortUpload();
    void head();
    void onHeadFinished();

private:
    enum Stage { Head = 1, Initiate = 2, Parts = 3, Complete = 4, Aborting = 5 };

    void updatePendingParts();
    void initiateUpload(const QJsonObject& signResponse);
    void completeUpload(const QJsonObject& signResponse);
    void abortUpload(const QJsonObject& signResponse);
    void sendSign(WebApiRequest* request);
    void retry(void (S3MultipartUpload::*step)());
    void endWithdrawal();
    void dropReplyAndRequest(const QString& replyEvent, const QString& requestEvent, const QVariant& details);
    qint64 runningBytes() const;

    QString m_uploadId;
    std::unique_ptr<Multipart> m_multipart;
    qint64 m_finishedPartsBytes = 0;
    QList<S3MultipartUploadPart*> m_runningParts;
    QMap<int, QString> m_partETags;
    QString m_completionBody;
    WebApiRequest* m_signRequest = nullptr;
    QPointer<QNetworkReply> m_reply;
    int m_stage = Head;
    QByteArray m_sha256;
    qint64 m_size = 0;
    int m_withdrawTries = 0;
    bool m_withdrawn = false;
    QTimer m_withdrawDeadline;
};
