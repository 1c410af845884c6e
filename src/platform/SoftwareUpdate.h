#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

// Where updates of the application come from. On Linux the packages are
// updated by the desktop's software centre, so a check opens its updates
// page; without one, no check is possible.
class SoftwareUpdateFramework : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Reports the current answer once, then every change.
    virtual void start() = 0;
    virtual void checkForUpdates() = 0;

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);
};

// GNOME Software or KDE Discover, whichever is installed.
class DesktopSoftwareCentre final : public SoftwareUpdateFramework {
    Q_OBJECT

public:
    struct Program {
        QString executable;
        QStringList arguments;
    };

    using SoftwareUpdateFramework::SoftwareUpdateFramework;

    void start() override;
    void checkForUpdates() override;

    // The first known software centre found on the PATH, if any.
    static std::optional<Program> find();

private:
    std::optional<Program> m_program;
};

class FakeSoftwareUpdate final : public SoftwareUpdateFramework {
    Q_OBJECT

public:
    using SoftwareUpdateFramework::SoftwareUpdateFramework;

    void start() override { report(canCheck); }
    void checkForUpdates() override { ++checks; }
    void report(bool value)
    {
        canCheck = value;
        Q_EMIT canCheckForUpdatesChanged(value);
    }

    bool canCheck = true;
    int checks = 0;
};
