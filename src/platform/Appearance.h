#pragma once

#include <QColor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPalette>

#include <QCoro/QCoroTask>

#include <optional>

// The desktop's light or dark preference.
class ColorSchemeSource : public QObject {
    Q_OBJECT

public:
    enum class Scheme { noPreference, dark, light };

    using QObject::QObject;

    virtual void start() = 0;
    virtual Scheme scheme() const = 0;

Q_SIGNALS:
    void schemeChanged();
};

// xdg-desktop-portal's Settings, key org.freedesktop.appearance color-scheme
// (0 none, 1 dark, 2 light), read once and then followed through
// SettingChanged. Without a portal there is no preference.
class PortalColorScheme final : public ColorSchemeSource {
    Q_OBJECT

public:
    explicit PortalColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    void start() override;
    Scheme scheme() const override { return m_scheme; }

    // The portal's value as it arrives (nested variants included).
    static std::optional<Scheme> schemeFromValue(const QVariant& value);

private Q_SLOTS:
    void settingChanged(const QDBusMessage& message);

private:
    QCoro::Task<void> readInitial();
    void setScheme(Scheme scheme);

    QDBusConnection m_bus;
    Scheme m_scheme = Scheme::noPreference;
    bool m_started = false;
    int m_changesSeen = 0;
};

class FakeColorScheme final : public ColorSchemeSource {
    Q_OBJECT

public:
    using ColorSchemeSource::ColorSchemeSource;

    void start() override { ++startCount; }
    Scheme scheme() const override { return current; }
    void set(Scheme s)
    {
        current = s;
        Q_EMIT schemeChanged();
    }

    Scheme current = Scheme::noPreference;
    int startCount = 0;
};

// Whether the application is dark, and the semantic colours that follow it.
// The user may force light or dark; otherwise the desktop's preference
// decides, and without one the lightness of the palette the platform gave us.
class Appearance : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDark READ isDark NOTIFY isDarkChanged)
    Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY isDarkChanged)
    Q_PROPERTY(QColor controlBackground READ controlBackground NOTIFY isDarkChanged)
    Q_PROPERTY(QColor primaryLabel READ primaryLabel NOTIFY isDarkChanged)
    Q_PROPERTY(QColor secondaryLabel READ secondaryLabel NOTIFY isDarkChanged)
    Q_PROPERTY(QColor separatorLine READ separatorLine NOTIFY isDarkChanged)

public:
    // Takes the source over and starts it.
    explicit Appearance(ColorSchemeSource* source, QObject* parent = nullptr);

    // nullopt follows the desktop.
    void setForcedDark(std::optional<bool> dark);
    std::optional<bool> forcedDark() const { return m_forced; }

    bool isDark() const { return m_dark; }

    QColor windowBackground() const;
    QColor controlBackground() const;
    QColor primaryLabel() const;
    QColor secondaryLabel() const;
    QColor separatorLine() const;

    // Our own palette for each side, used when the platform's is the other one.
    static QPalette palette(bool dark);

Q_SIGNALS:
    void isDarkChanged();

private:
    void update();

    ColorSchemeSource* m_source;
    QPalette m_platformPalette;
    bool m_platformDark = false;
    std::optional<bool> m_forced;
    bool m_dark = false;
    bool m_ownPalette = false;
};
