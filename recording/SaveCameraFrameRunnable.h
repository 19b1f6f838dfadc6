#pragma once

#include "recording/CaptureTarget.h"

#include <QImage>
#include <QObject>
#include <QRunnable>

// Saves one camera frame as a slide of screen 0: "0-NNNN.png", with a line in
// each time-stamp list (see SlideFileWriter). The slide number N and the time
// are given when the frame is grabbed, so numbers and times rise together
// however the save tasks of neighbouring frames overtake one another. A frame
// that cannot be saved leaves a marker "0-NNNN.log" and raises SignalMapper's
// readOnly.
//
// Threads: created on the main thread, run() on the save pool; done() reaches
// the recorder through a queued connection. Deletes itself after run(). The
// task reaches the presentation only through the target's slide index.
class SaveCameraFrameRunnable : public QObject, public QRunnable
{
    Q_OBJECT
public:
    SaveCameraFrameRunnable(const CaptureTarget& target, quint32 timestampMs, int slide, const QImage& previous,
                            const QImage& current);

    void run() override;
    // Always false and not consulted: every frame that leaves the grabber is
    // a slide.
    bool imagesSame() const { return false; }

Q_SIGNALS:
    void done(SaveCameraFrameRunnable* self);

private:
    CaptureTarget m_target;
    quint32 m_timestampMs;
    int m_slide;
    QImage m_previous;
    QImage m_current;
};
