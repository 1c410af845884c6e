#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>

#include <optional>

// The application's badge on the desktop's dock or launcher: a short text,
// or none for no badge.
class DockBadge {
public:
    virtual ~DockBadge() = default;
    virtual void setBadgeLabel(std::optional<QString> label) = 0;
};

// The launcher entry signal of the session bus, which KDE, Ubuntu Dock and
// Dash-to-Dock understand. It carries a count, so a label that is not a
// whole number shows as no badge. Without a session bus it does nothing.
class UnityLauncherBadge final : public DockBadge {
public:
    static constexpr QLatin1StringView kAppUri { "application://zelk.desktop" };
    static constexpr QLatin1StringView kInterface { "com.canonical.Unity.LauncherEntry" };
    static constexpr QLatin1StringView kPath { "/com/canonical/unity/launcherentry/zelk" };

    explicit UnityLauncherBadge(QDBusConnection bus = QDBusConnection::sessionBus(), QString appUri = QString(kAppUri));

    void setBadgeLabel(std::optional<QString> label) override;

private:
    QDBusConnection m_bus;
    QString m_appUri;
};

// Records every label it is given.
class FakeDockBadge final : public DockBadge {
public:
    void setBadgeLabel(std::optional<QString> label) override
    {
        this->label = label;
        history.append(std::move(label));
    }

    std::optional<QString> label;
    QList<std::optional<QString>> history;
};
