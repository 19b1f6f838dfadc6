#include "recording/TakeScreenshotRunnable.h"

#include "common/LogCategories.h"

TakeScreenshotRunnable::TakeScreenshotRunnable(DisplayCaptureFactory factory, Clock clock)
    : m_factory(std::move(factory)), m_clock(std::move(clock))
{
    setAutoDelete(true);
}

PictureSet TakeScreenshotRunnable::takePictures(const DisplayCaptureFactory& factory, const Clock& clock,
                                                qint64* startedMs)
{
    auto pictures = std::make_shared<QVector<QImage>>();
    std::unique_ptr<DisplayCapture> capture = factory ? factory() : nullptr;
    *startedMs = clock();
    if (capture) {
        const QVector<quint32> displays = capture->activeDisplays(kMaxDisplays);
        pictures->reserve(displays.size());
        // What the pictures show is decided from here on, however long the
        // take waited for a pool thread.
        *startedMs = clock();
        for (quint32 display : displays) {
            QImage picture = capture->grab(display);
            if (picture.isNull())
                qCWarning(logScreenshot) << "Taking screenshot on display" << display << "failed.";
            // A null picture keeps the place of its display, so that index i
            // is always display i.
            pictures->append(std::move(picture));
        }
    }
    return PictureSet(std::move(pictures));
}

void TakeScreenshotRunnable::run()
{
    qint64 startedMs = 0;
    PictureSet pictures = takePictures(m_factory, m_clock, &startedMs);
    Q_EMIT done(std::move(pictures), startedMs);
}
