#pragma once

#include <QObject>

// The application coming to the front: each time it becomes active.
class AppActivationMonitor : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void start() = 0;
    // Whether the application is in front at this moment.
    virtual bool isActive() const = 0;

Q_SIGNALS:
    void didBecomeActive();
};

// QGuiApplication's application state. Under a plain QCoreApplication
// (tools, tests) nothing is reported.
class GuiAppActivation final : public AppActivationMonitor {
    Q_OBJECT

public:
    using AppActivationMonitor::AppActivationMonitor;

    void start() override;
    bool isActive() const override;

private:
    bool m_started = false;
};

class FakeAppActivation final : public AppActivationMonitor {
    Q_OBJECT

public:
    using AppActivationMonitor::AppActivationMonitor;

    void start() override { ++startCount; }
    bool isActive() const override { return active; }
    void activate()
    {
        active = true;
        Q_EMIT didBecomeActive();
    }

    int startCount = 0;
    bool active = true;
};
