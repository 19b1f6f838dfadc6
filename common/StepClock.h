#pragma once

#include <QElapsedTimer>

// Writes the start-up timing lines "main: <step> <ms since last> ms, <ms since
// start> ms" to the debug output.
class StepClock
{
public:
    StepClock();
    void step(int number);

private:
    QElapsedTimer m_sinceStart;
    QElapsedTimer m_sinceLast;
};
