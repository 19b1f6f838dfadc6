#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// The smoothed speed of an upload: at most one sample a second, each sample
// weighted 0.1 against the speed so far.
//
// Threads: the owning upload's thread.
class UploadSpeed
{
public:
    void start() { m_timer.start(); }
    // Bytes sent so far; true when a new speed was computed.
    bool update(qint64 sent);
    qint64 speed() const { return m_speed; }
    qint64 lastSample() const { return m_lastSample; }

private:
    QElapsedTimer m_timer;
    qint64 m_bytesAtLastSample = 0;
    qint64 m_lastSample = 0;
    qint64 m_speed = 0;
};
