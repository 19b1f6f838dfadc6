#include "TakeScreenshotRunnable.h"

#include "LogCategories.h"

TakeScreenshotRunnable::TakeScreenshotRunnable(DisplayCaptureFactory factory, qint64 requestedMs)
    : m_factory(std::move(factory)), m_requestedMs(requestedMs)
{
    setAutoDelete(true);
}

void TakeScreenshotRunnable::run()
{
    auto pictures = std::make_shared<QVector<QImage>>();
    std::unique_ptr<DisplayCapture> capture = m_factory ? m_factory() : nullptr;
    if (capture) {
        const QVector<quint32> displays = capture->activeDisplays(kMaxDisplays);
        pictures->reserve(displays.size());
        for (quint32 display : displays) {
            QImage picture = capture->grab(display);
            if (picture.isNull())
                qCWarning(logScreenshot) << "Taking screenshot on display" << display << "failed.";
            // A null picture keeps the place of its display, so that index i
            // is always display i.
            pictures->append(std::move(picture));
        }
    }
    Q_EMIT done(PictureSet(std::move(pictures)), m_requestedMs);
}
