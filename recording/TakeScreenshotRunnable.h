#pragma once

#include "recording/DisplayCapture.h"
#include "recording/PictureSet.h"

#include <QObject>
#include <QRunnable>

#include <functional>

// Takes one picture of every active display, on the take pool.
//
// Threads: created in the capture thread, run() on a pool thread; done()
// arrives queued in the capture thread. Deletes itself after run().
class TakeScreenshotRunnable : public QObject, public QRunnable
{
    Q_OBJECT
public:
    // At most this many displays are taken, as the platform lists them.
    static constexpr int kMaxDisplays = 100;

    // Milliseconds on the capture's clock; must be callable from any thread.
    using Clock = std::function<qint64()>;

    TakeScreenshotRunnable(DisplayCaptureFactory factory, Clock clock);
    // One take in the calling thread: what run() reports.
    static PictureSet takePictures(const DisplayCaptureFactory& factory, const Clock& clock, qint64* startedMs);
    void run() override;

Q_SIGNALS:
    // Position i is display i; empty when no display was found. startedMs:
    // when the first display was read, on the capture's clock.
    void done(PictureSet pictures, qint64 startedMs);

private:
    DisplayCaptureFactory m_factory;
    Clock m_clock;
};
