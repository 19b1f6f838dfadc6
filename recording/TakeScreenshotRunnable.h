#pragma once

#include "DisplayCapture.h"
#include "PictureSet.h"

#include <QObject>
#include <QRunnable>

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

    // requestedMs: when the capture asked for this take (its start, as the
    // capture counts it), handed back with the pictures.
    TakeScreenshotRunnable(DisplayCaptureFactory factory, qint64 requestedMs);
    void run() override;

Q_SIGNALS:
    // Position i is display i; empty when no display was found.
    void done(PictureSet pictures, qint64 requestedMs);

private:
    DisplayCaptureFactory m_factory;
    qint64 m_requestedMs;
};
