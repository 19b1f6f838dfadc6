#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>

class S3Upload;

// The progress of an upload made of several transfers to the store: the
// bytes of the transfers that finished, those in flight of the ones still
// running, the total, and the smoothed speed (at most one sample a second,
// each sample weighted 0.1 against the speed so far). The owner adds to the
// total what it is going to send and reports each transfer's progress and
// end here; progress() and speedChanged() come out.
//
// Threads: the owning upload's thread (as its child, it moves with it).
class UploadProgress : public QObject
{
    Q_OBJECT
public:
    // running: the owner's transfers in flight, read whenever progress is
    // reported; it outlives this.
    UploadProgress(const QList<S3Upload*>& running, QObject* parent);

    // The speed is measured from here on.
    void startClock() { m_timer.start(); }
    void addToTotal(qint64 bytes) { m_totalBytes += bytes; }
    qint64 total() const { return m_totalBytes; }
    qint64 speed() const { return m_speed; }
    // Not estimated yet: stays 0.
    qint64 timeRemaining() const { return m_timeRemaining; }

    // A running transfer's progress (S3Upload::progressChanged).
    void onTransferProgress(qint64 done, qint64 total);
    // A transfer finished with all of its bytes; it is off the running list.
    void onTransferDone(qint64 bytes);

Q_SIGNALS:
    void progress(qint64 done, qint64 total);
    void speedChanged(qint64 speed);

private:
    qint64 sent() const;

    const QList<S3Upload*>& m_running;
    qint64 m_doneBytes = 0;
    qint64 m_totalBytes = 0;
    QElapsedTimer m_timer;
    qint64 m_bytesAtLastSample = 0;
    qint64 m_speed = 0;
    qint64 m_timeRemaining = 0;
};
