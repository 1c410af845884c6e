#pragma once

#include <QObject>

#include <memory>

class SoftwareUpdateFramework;

// What the "Check for Updates..." menu item binds to.
class SoftwareUpdater final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    // Starts the framework at once; its first report arrives right after.
    explicit SoftwareUpdater(std::unique_ptr<SoftwareUpdateFramework> framework, QObject* parent = nullptr);
    ~SoftwareUpdater() override;

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    Q_INVOKABLE void checkForUpdates();

Q_SIGNALS:
    void canCheckForUpdatesChanged();

private:
    void setCanCheckForUpdates(bool value);

    std::unique_ptr<SoftwareUpdateFramework> m_controller;
    bool m_canCheckForUpdates = false;
};
