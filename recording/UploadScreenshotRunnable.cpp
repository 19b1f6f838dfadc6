/*
 * Runs one slide's stream transfer on a pool thread: it builds a SlideUpload through the factory,
 * starts it inside a private event loop that blocks until the upload signals success or error,
 * then deletes it and emits done(). With no factory, or none made, it warns and emits done() at
 * once.
 */
#include "recording/UploadScreenshotRunnable.h"

#include "common/LogCategories.h"
#include "recording/SlideUpload.h"

#include <QEventLoop>
#include <QTimer>

#include <memory>

UploadScreenshotRunnable::UploadScreenshotRunnable(const StreamTarget& stream, quint32 timestampMs,
                                                   const QStringList& files, StreamUploadFactory uploads)
    : m_stream(stream), m_timestampMs(timestampMs), m_files(files), m_uploads(std::move(uploads))
{
    // The pool deletes the task once run() returns.
    setAutoDelete(true);
}

void UploadScreenshotRunnable::run()
{
    std::unique_ptr<SlideUpload> upload(m_uploads ? m_uploads(m_stream, m_timestampMs, m_files) : nullptr);
    if (!upload) {
        qCWarning(logScreenshot) << "UploadScreenshotRunnable::run: no stream upload available, slide"
                                 << m_files << "is not streamed";
        Q_EMIT done();
        return;
    }
    QEventLoop loop;
    QObject::connect(upload.get(), &SlideUpload::success, &loop, &QEventLoop::quit);
    QObject::connect(upload.get(), &SlideUpload::error, &loop, &QEventLoop::quit);
    // Started on the loop's first turn, so that a reply given at once still
    // finds the loop running.
    QTimer::singleShot(0, upload.get(), &SlideUpload::start);
    // Blocks this pool thread with no timeout; only the upload's success or error signal ends the
    // loop.
    loop.exec();
    // The upload is deleted here, on the thread it lives on, before done() is emitted.
    upload.reset();
    Q_EMIT done();
}
