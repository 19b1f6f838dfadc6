/*
 * The same smoothing as UploadProgress, with the raw sample kept as well.
 */
#include "UploadSpeed.h"

bool UploadSpeed::update(qint64 sent)
{
    if (!m_timer.isValid() || m_timer.elapsed() <= 1000)
        return false;
    const double sample = double(sent - m_bytesAtLastSample) / (m_timer.elapsed() / 1000.0);
    m_lastSample = qint64(sample);
    m_speed = qint64(double(m_speed) * 0.9 + sample * 0.1);
    m_timer.restart();
    m_bytesAtLastSample = sent;
    return true;
}
