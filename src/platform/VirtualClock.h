#pragma once

#include "platform/Clock.h"

#include <optional>
#include <set>
#include <utility>

// Test time that moves only when told to. advance() runs every wait that
// falls due within the step, earliest first (equal deadlines in the order
// they were scheduled), each to its next suspension before the next one is
// looked at, so a chain of waits completes within one step.
class VirtualClock final : public Clock {
    Q_OBJECT

public:
    explicit VirtualClock(qint64 start = 0);

    qint64 now() const override { return m_now; }

    void advance(qint64 ms);
    // Moves to the earliest deadline and runs what is due there; false when
    // nothing waits.
    bool advanceToNext();

    int pendingCount() const { return int(m_armed.size()); }
    std::optional<qint64> nextDeadline() const;

protected:
    void arm(quint64 id, qint64 deadline) override;
    void disarm(quint64 id) override;

private:
    void runDue(qint64 until);

    qint64 m_now;
    std::set<std::pair<qint64, quint64>> m_armed;
};
