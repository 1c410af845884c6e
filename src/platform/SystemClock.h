#pragma once

#include "platform/Clock.h"

#include <ctime>
#include <set>
#include <unordered_map>
#include <utility>

class QSocketNotifier;
class QTimer;

// Real time on CLOCK_BOOTTIME, which keeps counting while the machine is
// suspended, so a wait that spans a suspend ends on time after wake (a
// QTimer's monotonic clock would stop). One timerfd serves every wait.
//
// `scale` stretches real time: at 0.001 a 25-second wait takes 25 ms of
// real time and now() runs a thousand times faster, for tests against real
// sockets.
class SystemClock final : public Clock {
    Q_OBJECT

public:
    explicit SystemClock(double scale = 1.0);
    ~SystemClock() override;

    qint64 now() const override;

protected:
    void arm(quint64 id, qint64 deadline) override;
    void disarm(quint64 id) override;

private:
    qint64 realNanos() const;
    void rearm();
    void expired();

    double m_scale;
    clockid_t m_clockId = CLOCK_BOOTTIME;
    qint64 m_origin;
    int m_timerFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    // Without timerfd (never seen on Linux, but not worth a crash).
    QTimer* m_fallback = nullptr;
    // Deadlines in real nanoseconds of the clock below.
    std::set<std::pair<qint64, quint64>> m_armed;
    std::unordered_map<quint64, qint64> m_deadlineOf;
};
