#pragma once

#include "recording/CaptureTarget.h"
#include "recording/SlideUpload.h"

#include <QObject>
#include <QRunnable>
#include <QStringList>

// Sends the streamed copies of one slide, on the upload pool, and reports
// done() whatever the outcome: the upload reports its own errors.
//
// The transfer itself is made by the upload subsystem, through the factory
// the task is made with (the screen recorder's), which makes a SlideUpload.
// The task owns that object and runs a private event loop until it ends.
// Without a factory the slide is not streamed and a warning says so.
//
// Threads: created in the capture thread, run() on a pool thread (which
// calls the factory); done() arrives queued in the capture thread. The
// stream's values come as a StreamTarget taken on the main thread.
class UploadScreenshotRunnable : public QObject, public QRunnable
{
    Q_OBJECT
public:
    UploadScreenshotRunnable(const StreamTarget& stream, quint32 timestampMs, const QStringList& files,
                             StreamUploadFactory uploads);
    void run() override;

Q_SIGNALS:
    void done();

private:
    StreamTarget m_stream;
    quint32 m_timestampMs;
    QStringList m_files;
    StreamUploadFactory m_uploads;
};
