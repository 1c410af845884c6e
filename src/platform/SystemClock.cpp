/*
 * Runs a millisecond clock that counts from its construction and calls due() for waits whose
 * deadline has passed. One timer serves all of them: arm() files the deadline in real nanoseconds,
 * rearm() sets the timer to the earliest, and expired() fires what is due and sets it again. Where
 * no timerfd can be made, a QTimer takes its place.
 */
#include "SystemClock.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <ctime>

#include <sys/timerfd.h>
#include <unistd.h>

namespace {

qint64 readNanos(clockid_t id)
{
    timespec ts {};
    clock_gettime(id, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

} // namespace

SystemClock::SystemClock(double scale)
    : m_scale(scale > 0 ? scale : 1.0)
{
    // This clock keeps counting while the machine is suspended; the monotonic fallback stands
    // still then.
    m_timerFd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_timerFd < 0) {
        m_clockId = CLOCK_MONOTONIC;
        m_timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    }
    m_origin = readNanos(m_clockId);
    if (m_timerFd >= 0) {
        m_notifier = new QSocketNotifier(m_timerFd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &SystemClock::expired);
    } else {
        m_fallback = new QTimer(this);
        m_fallback->setSingleShot(true);
        m_fallback->setTimerType(Qt::PreciseTimer);
        connect(m_fallback, &QTimer::timeout, this, &SystemClock::expired);
    }
}

SystemClock::~SystemClock()
{
    // The notifier goes first, so it is not left watching a closed descriptor.
    delete m_notifier;
    if (m_timerFd >= 0)
        ::close(m_timerFd);
}

qint64 SystemClock::realNanos() const { return readNanos(m_clockId); }

qint64 SystemClock::now() const { return qint64(double(realNanos() - m_origin) / 1e6 / m_scale); }

void SystemClock::arm(quint64 id, qint64 deadline)
{
    // The inverse of now(), rounded up so a wait does not end early: with scale 0.1, deadline 1000
    // lies 100,000,000 ns after the origin.
    const qint64 real = m_origin + qint64(std::ceil(double(deadline) * m_scale * 1e6));
    m_armed.emplace(real, id);
    m_deadlineOf.emplace(id, real);
    if (m_armed.begin()->second == id)
        rearm();
}

void SystemClock::disarm(quint64 id)
{
    const auto it = m_deadlineOf.find(id);
    if (it == m_deadlineOf.end())
        return;
    m_armed.erase({ it->second, id });
    m_deadlineOf.erase(it);
}

void SystemClock::rearm()
{
    if (m_armed.empty())
        return; // A stale expiry finds nothing due and is harmless.
    const qint64 next = m_armed.begin()->first;
    if (m_fallback) {
        const qint64 left = next - realNanos();
        // Rounded up to whole milliseconds: 1,500,000 ns left becomes 2, and a deadline well past
        // gives 0.
        m_fallback->start(int(std::clamp<qint64>((left + 999'999) / 1'000'000, 0, INT_MAX)));
        return;
    }
    itimerspec deadline {};
    // Zero would disarm the timer; a deadline already passed fires at once.
    deadline.it_value.tv_sec = std::max<qint64>(next, 1) / 1'000'000'000;
    deadline.it_value.tv_nsec = std::max<qint64>(next, 1) % 1'000'000'000;
    timerfd_settime(m_timerFd, TFD_TIMER_ABSTIME, &deadline, nullptr);
}

void SystemClock::expired()
{
    if (m_timerFd >= 0) {
        quint64 expirations = 0;
        // Reading clears the expiry; left unread, the descriptor would stay readable and the
        // notifier would keep firing.
        while (::read(m_timerFd, &expirations, sizeof expirations) < 0 && errno == EINTR) { }
    }
    const qint64 at = realNanos();
    while (!m_armed.empty() && m_armed.begin()->first <= at) {
        const quint64 id = m_armed.begin()->second;
        // Both entries go before due() is called, so the same id can be armed again from there.
        m_armed.erase(m_armed.begin());
        m_deadlineOf.erase(id);
        due(id); // May arm new waits.
    }
    rearm();
}
