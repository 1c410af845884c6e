#pragma once

#include <QDBusConnection>
#include <QObject>

#include <QCoro/QCoroTask>

// The machine going to sleep and waking. willSleep comes while the system
// still waits for us; whoever handles it calls readyToSleep() once its
// connections are closed, and the system may then suspend.
class SleepWakeMonitor : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void start() = 0;
    // Harmless when nothing waits for it.
    virtual void readyToSleep() = 0;

Q_SIGNALS:
    void willSleep();
    void didWake();
};

// logind's PrepareForSleep on the system bus. A "delay" inhibitor is held
// while awake so the system gives us a moment before it suspends (logind
// bounds that moment itself, so a missing readyToSleep() only delays sleep
// by a few seconds). Without a system bus nothing is ever reported.
class LogindSleepWake final : public SleepWakeMonitor {
    Q_OBJECT

public:
    explicit LogindSleepWake(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~LogindSleepWake() override;

    void start() override;
    void readyToSleep() override;

    bool holdsInhibitor() const { return m_inhibitorFd >= 0; }

private Q_SLOTS:
    void prepareForSleep(bool goingToSleep);

private:
    QCoro::Task<void> takeInhibitor();
    void releaseInhibitor();

    QDBusConnection m_bus;
    bool m_started = false;
    bool m_wantInhibitor = false;
    bool m_requesting = false;
    int m_inhibitorFd = -1;
};

// Sleeps and wakes when the test says so, and records the acknowledgements.
class FakeSleepWake final : public SleepWakeMonitor {
    Q_OBJECT

public:
    using SleepWakeMonitor::SleepWakeMonitor;

    void start() override { ++startCount; }
    void readyToSleep() override { ++readyCount; }

    void sleep() { Q_EMIT willSleep(); }
    void wake() { Q_EMIT didWake(); }

    int startCount = 0;
    int readyCount = 0;
};
