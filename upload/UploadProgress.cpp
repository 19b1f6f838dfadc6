/*
 * Adds the bytes of finished transfers to those still in flight to report overall progress, and
 * smooths the speed from the same sums.
 */
#include "upload/UploadProgress.h"

#include "upload/S3Upload.h"

#include <QDebug>

UploadProgress::UploadProgress(const QList<S3Upload*>& running, QObject* parent)
    : QObject(parent)
    , m_running(running)
{
}

qint64 UploadProgress::sent() const { return m_doneBytes + S3Upload::bytesDone(m_running); }

void UploadProgress::onTransferProgress(qint64 done, qint64 total)
{
    Q_UNUSED(done)
    if (total <= 0)
        return;
    const qint64 bytes = sent();
    Q_EMIT progress(bytes, m_totalBytes);
    // No speed sample before startClock() or within a second of the last one, though progress was
    // still reported above.
    if (!m_timer.isValid() || m_timer.elapsed() <= 1000)
        return;
    const double sample = double(bytes - m_bytesAtLastSample) / (m_timer.elapsed() / 1000.0);
    // Example: speed 1000 and sample 2000 give 900 + 200 = 1100.
    m_speed = qint64(double(m_speed) * 0.9 + sample * 0.1);
    m_timer.restart();
    m_bytesAtLastSample = bytes;
    Q_EMIT speedChanged(m_speed);
    qDebug() << parent() << "speed sample" << qint64(sample) << "smoothed" << m_speed;
}

void UploadProgress::onTransferDone(qint64 bytes)
{
    m_doneBytes += bytes;
    Q_EMIT progress(sent(), m_totalBytes);
}
