#include "PulseClock.h"

PulseClock::PulseClock(QObject* parent)
    : QObject(parent)
{
    m_started.start();
    m_timer.setInterval(kStepMs);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PulseClock::step);
}

void PulseClock::acquire()
{
    if (m_holders++ == 0) {
        step();
        m_timer.start();
    }
}

void PulseClock::release()
{
    if (m_holders == 0)
        return;
    if (--m_holders == 0)
        m_timer.stop();
}

void PulseClock::step()
{
    m_now = int(m_started.elapsed());
    Q_EMIT nowChanged();
}
