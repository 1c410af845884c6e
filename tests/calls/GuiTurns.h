#pragma once

#include "support/Slowdown.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

// Counts turns of this thread's event loop; a watchdog ends the process
// when they stop for longer than a person would wait, so that a freeze
// fails the test instead of hanging it.
class GuiTurns {
public:
    // An instrumented build's slow turns (loading the media engine) are no freeze.
    static constexpr int kStallMs = 8000 * kSlowdown;

    GuiTurns()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            ++m_turns;
            if (m_sinceTurn.isValid())
                m_longestGapMs = std::max<qint64>(m_longestGapMs, m_sinceTurn.elapsed());
            m_sinceTurn.start();
        });
        m_timer.start(kTickMs);
        m_watchdog = std::thread([this] {
            qint64 seen = -1;
            int still = 0;
            while (!m_done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const qint64 now = m_turns;
                still = now == seen ? still + 100 : 0;
                seen = now;
                if (still >= kStallMs)
                    qFatal("the GUI thread stood still for %d ms", still);
            }
        });
    }
    ~GuiTurns()
    {
        m_done = true;
        m_watchdog.join();
    }
    qint64 turns() const { return m_turns; }
    // The longest wait between two ticks since the last reset, in ms; on
    // the GUI thread.
    qint64 longestGapMs() const { return m_longestGapMs; }
    void resetGap()
    {
        m_longestGapMs = 0;
        m_sinceTurn.start();
    }
    static constexpr int kTickMs = 10;

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTurn;
    qint64 m_longestGapMs = 0;
    std::atomic<qint64> m_turns = 0;
    std::atomic<bool> m_done = false;
    std::thread m_watchdog;
};
