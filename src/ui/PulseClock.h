#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <map>

// One clock for every presence pulse on screen. Each step redraws the window
// (under OpenGL without a GPU, a whole rasterised frame), so the rings do not
// follow the display's rate: a ring's progress is held at one of a few levels
// spaced evenly along its eased curve, and the clock steps only when some
// ring reaches its next level. One ring, or many started together, cost
// kLevels frames a round; nothing ticks while no ring is on screen.
class PulseClock : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double now READ now NOTIFY nowChanged)

public:
    static constexpr int kPeriodMs = 1500;
    // The largest ring, the sidebar's 10 points, grows by 5 pixels a round:
    // half a pixel a level, and its opacity by under a thirtieth.
    static constexpr int kLevels = 10;
    // Rings started apart step apart; this keeps many of them under the
    // rate the clock had when it stepped at a fixed pace.
    static constexpr int kMinStepMs = 50;

    explicit PulseClock(QObject* parent = nullptr);

    // Milliseconds on the clock, as of the last step.
    double now() const { return m_now; }

    // A ring that comes on screen acquires the clock, starting its round at
    // the returned time, and releases it with that time when it goes.
    Q_INVOKABLE double acquire();
    Q_INVOKABLE void release(double startedAt);

    // The eased progress (0 to under 1) of a ring started at startedAt, at
    // the clock's time now, held at its level.
    Q_INVOKABLE static double progress(double startedAt, double now);
    // The level reached msIntoRound into a round, and the time into the
    // round at which the next one begins (kPeriodMs: the round's end).
    static int levelAt(double msIntoRound);
    static int nextLevelAt(double msIntoRound);

    int holders() const { return m_holders; }
    bool isRunning() const { return m_timer.isActive(); }

Q_SIGNALS:
    void nowChanged();

private:
    void step();
    void schedule();
    double elapsed() const { return double(m_started.elapsed()); }

    QElapsedTimer m_started;
    QTimer m_timer;
    double m_now = 0;
    double m_lastStep = -kMinStepMs;
    double m_target = 0;
    int m_holders = 0;
    // Rings by start time; those started in one turn share a count.
    std::map<double, int> m_starts;
};
