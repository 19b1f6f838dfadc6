/*
 * Times start-up steps with two clocks, one restarted at every step, one running since
 * construction.
 */
#include "common/StepClock.h"

#include <QDebug>

StepClock::StepClock()
{
    m_sinceStart.start();
    m_sinceLast.start();
}

void StepClock::step(int number)
{
    qDebug().noquote() << "main:" << number << m_sinceLast.restart() << "ms," << m_sinceStart.elapsed() << "ms";
}
