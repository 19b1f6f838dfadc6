/*
 * Receives camera frames as a video surface. Each valid frame restarts the single-shot watchdog,
 * whose timeout is passed on as timeout(). At most one frame per frameIntervalMs is turned into an
 * owned image by toImage() and emitted together with the frame emitted before it.
 */
#include "recording/CameraFrameGrabber.h"

#include "recording/MonotonicClock.h"

#include <QElapsedTimer>
#include <QVideoSurfaceFormat>

CameraFrameGrabber::CameraFrameGrabber(QObject* parent)
    : QAbstractVideoSurface(parent)
    , m_clock(&MonotonicClock::nowMs)
{
    m_watchdog.setSingleShot(true);
    m_watchdog.setInterval(watchdogMs);
    connect(&m_watchdog, &QTimer::timeout, this, &CameraFrameGrabber::timeout);
}

QList<QVideoFrame::PixelFormat> CameraFrameGrabber::supportedPixelFormats(QAbstractVideoBuffer::HandleType) const
{
    QList<QVideoFrame::PixelFormat> formats;
    for (int format = 1; format <= 31; ++format)
        formats << QVideoFrame::PixelFormat(format);
    return formats;
}

bool CameraFrameGrabber::start(const QVideoSurfaceFormat& format)
{
    if (!supportedPixelFormats(format.handleType()).contains(format.pixelFormat()))
        return false;
    return QAbstractVideoSurface::start(format);
}

void CameraFrameGrabber::armWatchdog() { m_watchdog.start(); }

void CameraFrameGrabber::setClock(Clock clock) { m_clock = std::move(clock); }

bool CameraFrameGrabber::present(const QVideoFrame& frame)
{
    if (!frame.isValid())
        return false;
    m_watchdog.start();
    const qint64 now = m_clock();
    // The test is <=, so with frames at 0, 500 and 501 ms the 500 ms one is dropped and the 501 ms
    // one passes; dropped frames have already restarted the watchdog.
    if (m_throttleValid && now - m_lastFrameMs <= frameIntervalMs)
        return true;
    m_throttleValid = true;
    m_lastFrameMs = now;
    const QImage current = toImage(frame);
    // The first frame passed on goes out with a null previous image, since m_previous starts
    // empty.
    Q_EMIT frameAvailable(m_previous, current);
    m_previous = current;
    return true;
}

QImage CameraFrameGrabber::toImage(const QVideoFrame& frame) const
{
    const QImage::Format format = QVideoFrame::imageFormatFromPixelFormat(frame.pixelFormat());
    // Without a direct QImage format, QVideoFrame::image() does the conversion instead.
    if (format == QImage::Format_Invalid)
        return frame.image();
    QVideoFrame mapped(frame);
    // A frame that cannot be mapped gives a null image, and present() still emits it.
    if (!mapped.map(QAbstractVideoBuffer::ReadOnly))
        return QImage();
    // The wrapping QImage does not own the mapped bits; copy() detaches before unmap(), so the
    // result stays valid.
    const QImage copy = QImage(mapped.bits(), mapped.width(), mapped.height(), mapped.bytesPerLine(), format).copy();
    mapped.unmap();
    return copy;
}
