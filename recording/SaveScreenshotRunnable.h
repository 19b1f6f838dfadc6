#pragma once

#include "recording/CaptureTarget.h"
#include "recording/PictureSet.h"

#include <QObject>
#include <QRunnable>
#include <QStringList>

class QThreadPool;

// Saves one slide on the save pool: a PNG per screen ("%1-%2.png", marker
// files "%1-%2.log" for pictures that are missing or cannot be written; see
// SlideFileWriter), then a line in each time-stamp list, so that a listed
// slide has its pictures even after a power cut, and, while streaming, a
// reduced JPEG copy per screen in the "stream" subfolder (not synced: it is
// for the live audience).
//
// Threads: created in the capture thread, run() on a pool thread; saved()
// arrives queued in the capture thread. Deletes itself after run(). The
// screens' pictures are encoded side by side: run() takes one and helpers on
// `helpers` (the save pool) take the others, unless run() has taken them all
// first (see spreadWork()); null writes them one after the other. Several
// save tasks run at once: they reach the presentation only through its slide
// index, and the UI bridge's read-only flag only by posting to the main
// thread.
class SaveScreenshotRunnable : public QObject, public QRunnable
{
    Q_OBJECT
public:
    SaveScreenshotRunnable(const CaptureTarget& target, quint32 timestampMs, int slide, PictureSet pictures,
                           QThreadPool* helpers = nullptr);
    void run() override;

Q_SIGNALS:
    // Absolute paths of the streamed JPEG copies written.
    void saved(QStringList files);

private:
    // The copy's path, or an empty string when it could not be written.
    QString saveStreamCopy(const QImage& picture, const QString& baseName) const;

    CaptureTarget m_target;
    quint32 m_timestampMs;
    int m_slide;
    PictureSet m_pictures;
    QThreadPool* m_helpers;
};
