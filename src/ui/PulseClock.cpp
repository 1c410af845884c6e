#include "PulseClock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

// Where each level begins within a round: the out-quad p = t(2 - t) reaches
// k / kLevels at t = 1 - sqrt(1 - k / kLevels).
constexpr int kBoundaries = PulseClock::kLevels - 1;
const std::array<double, kBoundaries>& boundaries()
{
    static const std::array<double, kBoundaries> table = [] {
        std::array<double, kBoundaries> out {};
        for (int k = 1; k <= kBoundaries; ++k)
            out[k - 1] = std::ceil(PulseClock::kPeriodMs * (1 - std::sqrt(1 - double(k) / PulseClock::kLevels)));
        return out;
    }();
    return table;
}

double intoRound(double ms) { return ms < 0 ? 0 : std::fmod(ms, PulseClock::kPeriodMs); }

} // namespace

PulseClock::PulseClock(QObject* parent)
    : QObject(parent)
{
    m_started.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PulseClock::step);
}

int PulseClock::levelAt(double msIntoRound)
{
    int level = 0;
    for (double b : boundaries())
        level += msIntoRound >= b ? 1 : 0;
    return level;
}

int PulseClock::nextLevelAt(double msIntoRound)
{
    for (double b : boundaries()) {
        if (b > msIntoRound)
            return int(b);
    }
    return kPeriodMs;
}

double PulseClock::progress(double startedAt, double now)
{
    return double(levelAt(intoRound(now - startedAt))) / kLevels;
}

double PulseClock::acquire()
{
    ++m_holders;
    const double at = elapsed();
    ++m_starts[at];
    // The other rings read the fresh time too; they change only at a level.
    m_now = at;
    Q_EMIT nowChanged();
    schedule();
    return at;
}

void PulseClock::release(double startedAt)
{
    if (m_holders == 0)
        return;
    --m_holders;
    const auto it = m_starts.find(startedAt);
    if (it != m_starts.end() && --it->second == 0)
        m_starts.erase(it);
    if (m_holders == 0) {
        m_starts.clear();
        m_timer.stop();
    }
}

void PulseClock::step()
{
    // A timer a millisecond early must still show the level it was set for.
    m_now = std::max(elapsed(), m_target);
    m_lastStep = m_now;
    Q_EMIT nowChanged();
    schedule();
}

void PulseClock::schedule()
{
    if (m_starts.empty()) {
        m_timer.stop();
        return;
    }
    const double at = elapsed();
    double next = std::numeric_limits<double>::max();
    for (const auto& [start, count] : m_starts) {
        const double into = intoRound(at - start);
        next = std::min(next, at - into + nextLevelAt(into));
    }
    m_target = std::max(next, m_lastStep + kMinStepMs);
    m_timer.start(std::max(1, int(std::ceil(m_target - at))));
}
