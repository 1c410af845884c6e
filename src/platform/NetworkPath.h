#pragma once

#include <QObject>

// Whether the network is usable. After start() it reports once soon after
// (on a later turn of the event loop), then whenever the answer may have
// changed; a report can repeat the previous one.
class NetworkPathMonitor : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void start() = 0;

Q_SIGNALS:
    void pathChanged(bool usable);
};

// The desktop's view through QNetworkInformation (NetworkManager or GLib).
// Without a backend, as in containers, it reports usable once and never
// changes, so reconnection falls back to its back-off alone. The backend
// loads after the first frame (AfterFirstFrame).
class SystemNetworkPath final : public NetworkPathMonitor {
    Q_OBJECT

public:
    using NetworkPathMonitor::NetworkPathMonitor;

    void start() override;

    // Local-only reachability has no route beyond the link, so no server;
    // a backend that cannot tell is not taken as a loss.
    static bool isUsable(int reachability);

private:
    void watch();

    bool m_started = false;
};

// Reports what the test tells it to.
class FakeNetworkPath final : public NetworkPathMonitor {
    Q_OBJECT

public:
    using NetworkPathMonitor::NetworkPathMonitor;

    void start() override { ++startCount; }
    void report(bool usable) { Q_EMIT pathChanged(usable); }

    int startCount = 0;
};
