#pragma once

#include <QAbstractVideoSurface>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <functional>

// The camera's viewfinder surface: passes on at most one frame per 500 ms,
// as a deep copy that the save task owns, and tells by timeout() when no
// frame came for 500 ms (the camera went silent).
//
// Frames whose pixel format has a QImage counterpart are wrapped and copied;
// other ones (the YUV formats most cameras deliver) are converted by
// QVideoFrame::image(), so they become slides too rather than empty ones.
//
// Threads: main thread (the camera presents frames there).
class CameraFrameGrabber : public QAbstractVideoSurface
{
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;

    static constexpr int frameIntervalMs = 500;
    static constexpr int watchdogMs = 500;

    explicit CameraFrameGrabber(QObject* parent = nullptr);

    // Pixel formats 1 to 31 of QVideoFrame::PixelFormat, for every handle.
    QList<QVideoFrame::PixelFormat> supportedPixelFormats(
        QAbstractVideoBuffer::HandleType type = QAbstractVideoBuffer::NoHandle) const override;
    // Refuses formats outside supportedPixelFormats(): the base class takes
    // any, and the camera would then deliver frames nobody can read.
    bool start(const QVideoSurfaceFormat& format) override;
    bool present(const QVideoFrame& frame) override;

    // Starts the silence watchdog before the first frame, so that a camera
    // that never delivers is noticed too.
    void armWatchdog();
    // Tests drive the 500 ms throttle with their own clock (milliseconds).
    void setClock(Clock clock);

Q_SIGNALS:
    void frameAvailable(QImage previous, QImage current);
    void timeout();

private:
    QImage toImage(const QVideoFrame& frame) const;

    QTimer m_watchdog;
    Clock m_clock;
    qint64 m_lastFrameMs = 0;
    bool m_throttleValid = false;
    QImage m_previous;
};
