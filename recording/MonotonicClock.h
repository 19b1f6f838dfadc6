#pragma once

#include <QElapsedTimer>

// Milliseconds on a monotonic clock shared by the process: the default
// clock of the level and frame throttles, which tests replace with their own.
// Any thread.
class MonotonicClock
{
public:
    static qint64 nowMs()
    {
        static const QElapsedTimer clock = [] {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        return clock.elapsed();
    }
};
