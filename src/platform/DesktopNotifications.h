#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <optional>

class QDBusServiceWatcher;

// What the desktop lets us do.
enum class NotificationPermission { notDetermined, denied, authorized };

struct NotificationRequest {
    QString identifier;
    QString title;
    // Plain text; a backend escapes it where the desktop reads markup.
    QString body;
    QString categoryIdentifier;
    QVariantMap userInfo;
    bool isTimeSensitive = false;
};

struct PermissionAnswer {
    bool granted = false;
    // Set when asking failed, rather than being answered.
    std::optional<QString> error;
};

// The desktop's notification centre: permission, posting, removal and the
// user opening a notification. Main thread only.
class DesktopNotifications : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The current permission, asking the user nothing.
    virtual QCoro::Task<NotificationPermission> permission() = 0;
    virtual QCoro::Task<PermissionAnswer> requestPermission() = 0;
    // Shows the request at once, in place of a delivered one with the same
    // identifier. Answers the error when the desktop refused it.
    virtual QCoro::Task<std::optional<QString>> add(NotificationRequest request) = 0;
    // Ours that are still on screen or in the desktop's list.
    virtual QList<NotificationRequest> delivered() const = 0;
    virtual void removeDelivered(const QStringList& identifiers) = 0;
    virtual void removeAllDelivered() = 0;
    // The desktop's own notification settings, where it has a way to show them.
    virtual void openSettings() = 0;

Q_SIGNALS:
    // The user opened one of our delivered notifications.
    void opened(const QVariantMap& userInfo);
};

// org.freedesktop.Notifications on the session bus. The desktop has no
// per-application permission to ask for, so permission is our own record:
// not determined until requested once (remembered in `stateFile`), then
// granted while a notification server answers and denied while none does.
class FreedesktopNotifications final : public DesktopNotifications {
    Q_OBJECT

public:
    explicit FreedesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                      QString stateFile = defaultStateFile(), QObject* parent = nullptr);

    static QString defaultStateFile();
    // For servers that read the body as markup.
    static QString escapeMarkup(const QString& text);

    QCoro::Task<NotificationPermission> permission() override;
    QCoro::Task<PermissionAnswer> requestPermission() override;
    QCoro::Task<std::optional<QString>> add(NotificationRequest request) override;
    QList<NotificationRequest> delivered() const override;
    void removeDelivered(const QStringList& identifiers) override;
    void removeAllDelivered() override;
    void openSettings() override;

private Q_SLOTS:
    void actionInvoked(uint id, const QString& actionKey);
    void notificationClosed(uint id, uint reason);

private:
    struct Shown {
        uint serverId = 0;
        NotificationRequest request;
    };
    struct Capabilities {
        std::optional<QStringList> list;
        QString error;
    };

    QCoro::Task<Capabilities> fetchCapabilities();
    bool wasRequested() const;
    void forget(const QString& identifier);
    void adopt(const QString& server);
    void serverChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    void serverGone();

    QDBusConnection m_bus;
    QString m_stateFile;
    QDBusServiceWatcher* m_watcher = nullptr;
    // The unique name of the server that answered last, and what it said.
    QString m_server;
    std::optional<QStringList> m_capabilities;
    QHash<QString, Shown> m_shown;
    QHash<uint, QString> m_identifierOf;
};

// Records what the service would show; the test sets the answers.
class FakeDesktopNotifications final : public DesktopNotifications {
    Q_OBJECT

public:
    using DesktopNotifications::DesktopNotifications;

    QCoro::Task<NotificationPermission> permission() override;
    QCoro::Task<PermissionAnswer> requestPermission() override;
    QCoro::Task<std::optional<QString>> add(NotificationRequest request) override;
    QList<NotificationRequest> delivered() const override { return added; }
    void removeDelivered(const QStringList& identifiers) override;
    void removeAllDelivered() override { added.clear(); }
    void openSettings() override { ++settingsOpened; }

    void open(const QVariantMap& userInfo) { Q_EMIT opened(userInfo); }

    NotificationPermission currentPermission = NotificationPermission::notDetermined;
    PermissionAnswer answer { true, std::nullopt };
    std::optional<QString> addError;
    QList<NotificationRequest> added;
    int settingsOpened = 0;
};
