#pragma once

#include "recording/CaptureTarget.h"
#include "recording/SlideUpload.h"
#include "upload/UploadProgress.h"
#include "upload/UploadTimings.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

class QNetworkAccessManager;
class S3Upload;
class WebApiRequest;

// Sends the files of one streamed slide (one per screen) at once, by the
// presigned form when the service handed one out for the stream, otherwise
// by signed PUT, and announces each stored file to the service. success()
// comes when every file is stored and every announcement answered; error()
// when no transfer is left running and the last one failed. An empty file
// list reports error() at once, so that its waiting caller is released.
//
// Threads: lives and runs on the thread that created it (a task of the
// screenshot-upload pool running its own event loop); WebApi is reached by
// blocking queued calls. What it needs of the presentation comes as a
// StreamTarget, taken on the main thread.
class StreamUpload : public SlideUpload
{
    Q_OBJECT
    Q_PROPERTY(qint64 uploadSpeed READ uploadSpeed NOTIFY uploadSpeedChanged)
    Q_PROPERTY(qint64 timeRemaining READ timeRemaining NOTIFY timeRemainingChanged)
public:
    StreamUpload(const StreamTarget& stream, qint64 timestamp, const QStringList& files,
                 const UploadTimings& timings, QObject* parent = nullptr);
    ~StreamUpload() override;

    qint64 uploadSpeed() const { return m_progress->speed(); }
    qint64 timeRemaining() const { return m_progress->timeRemaining(); }

    // What the capture side makes a slide's transfers with, each with these
    // timings. The factory holds only a copy of them, so any thread may call
    // it.
    static StreamUploadFactory factory(const UploadTimings& timings);

public Q_SLOTS:
    void start() override;
    void stop();

Q_SIGNALS:
    void uploadSpeedChanged(qint64 speed);
    void timeRemainingChanged(qint64 timeRemaining);
    void progress(qint64 done, qint64 total);
    void warning(const QString& warning);

private Q_SLOTS:
    void onUploadDone(qint64 bytesTotal);
    void onUploadWarning(const QString& warning);
    void onUploadError(const QString& error);
    void onSlideNotificationFinished(WebApiRequest* request);

private:

    StreamTarget m_stream;
    const UploadTimings m_timings;
    QNetworkAccessManager* m_network = nullptr;
    QStringList m_files;
    QList<S3Upload*> m_runningUploads;
    UploadProgress* m_progress;
    QList<WebApiRequest*> m_notifications;
    QElapsedTimer m_notificationStart;
    qint64 m_timestamp;
};
