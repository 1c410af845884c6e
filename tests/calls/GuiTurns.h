#pragma once

#include "support/Slowdown.h"

#include <QTimer>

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
        QObject::connect(&m_timer, &QTimer::timeout, [this] { ++m_turns; });
        m_timer.start(10);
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

private:
    QTimer m_timer;
    std::atomic<qint64> m_turns = 0;
    std::atomic<bool> m_done = false;
    std::thread m_watchdog;
};
