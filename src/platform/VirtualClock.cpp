/*
 * Moves test time forward and runs the waits that fall due on the way; advance() and
 * advanceToNext() both go through runDue().
 */
#include "VirtualClock.h"

#include <algorithm>

VirtualClock::VirtualClock(qint64 start)
    : m_now(start)
{
}

void VirtualClock::advance(qint64 ms)
{
    const qint64 until = m_now + std::max<qint64>(ms, 0);
    runDue(until);
    m_now = until;
}

bool VirtualClock::advanceToNext()
{
    if (m_armed.empty())
        return false;
    runDue(std::max(m_now, m_armed.begin()->first));
    return true;
}

std::optional<qint64> VirtualClock::nextDeadline() const
{
    if (m_armed.empty())
        return std::nullopt;
    return m_armed.begin()->first;
}

void VirtualClock::arm(quint64 id, qint64 deadline) { m_armed.emplace(deadline, id); }

void VirtualClock::disarm(quint64 id)
{
    // The set is ordered by deadline, so finding an id takes a full pass.
    std::erase_if(m_armed, [id](const auto& entry) { return entry.second == id; });
}

void VirtualClock::runDue(qint64 until)
{
    while (!m_armed.empty() && m_armed.begin()->first <= until) {
        const auto [deadline, id] = *m_armed.begin();
        m_armed.erase(m_armed.begin());
        // A deadline already past does not turn time back. The entry is gone before due() runs,
        // which may arm or disarm others.
        m_now = std::max(m_now, deadline);
        due(id);
    }
}
