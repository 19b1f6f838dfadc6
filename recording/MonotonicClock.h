#pragma once

#include <QElapsedTimer>

// Milliseconds on the system's monotonic clock (CLOCK_MONOTONIC): the clock
// the audio is in step with, which a step of the wall clock (NTP, a user
// setting the time) never moves. The value is absolute, so two processes on
// one machine read the same clock. It is the default clock of the slide time
// stamps, the capture debounce and the level and frame throttles, which tests
// replace with their own. Any thread.
class MonotonicClock
{
public:
    static qint64 nowMs()
    {
        QElapsedTimer timer;
        timer.start();
        return timer.msecsSinceReference();
    }
};
