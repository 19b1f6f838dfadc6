#include "recording/UploadScreenshotRunnable.h"

#include "common/LogCategories.h"
#include "recording/SlideUpload.h"

#include <QEventLoop>
#include <QTimer>

#include <memory>

namespace {
UploadScreenshotRunnable::StreamUploadFactory& streamUploadFactory()
{
    static UploadScreenshotRunnable::StreamUploadFactory factory;
    return factory;
}
} // namespace

void UploadScreenshotRunnable::setStreamUploadFactory(StreamUploadFactory factory)
{
    streamUploadFactory() = std::move(factory);
}

UploadScreenshotRunnable::UploadScreenshotRunnable(const StreamTarget& stream, quint32 timestampMs,
                                                   const QStringList& files)
    : m_stream(stream), m_timestampMs(timestampMs), m_files(files)
{
    setAutoDelete(true);
}

void UploadScreenshotRunnable::run()
{
    const StreamUploadFactory& factory = streamUploadFactory();
    std::unique_ptr<SlideUpload> upload(factory ? factory(m_stream, m_timestampMs, m_files) : nullptr);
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
    loop.exec();
    upload.reset();
    Q_EMIT done();
}
