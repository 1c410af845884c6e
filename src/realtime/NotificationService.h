#pragma once

#include "platform/DesktopNotifications.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// Local notifications for messages that arrive in a conversation the user
// is not looking at, the desktop's permission for them, and the id of the
// conversation on screen. Main thread only; of its fields only the
// permission announces its changes.
class NotificationService final : public QObject {
    Q_OBJECT

public:
    enum class AuthStatus { notDetermined, authorized, denied };

    static NotificationService& shared();

    explicit NotificationService(std::shared_ptr<DesktopNotifications> center, QObject* parent = nullptr);

    static QString statusName(AuthStatus status);
    static AuthStatus authStatusFrom(NotificationPermission permission);

    AuthStatus authStatus() const { return m_authStatus; }

    QCoro::Task<void> checkAuthorizationStatus();
    QCoro::Task<void> requestAuthorization();
    void showMessageNotification(QString senderName, QString content, QString channelId,
                                 std::optional<QString> messageId, bool timeSensitive);
    void openSystemSettings();
    // Delivered notifications leave the desktop's list.
    void removeDeliveredNotifications(const QString& channelId);
    void removeAllDeliveredNotifications();

    // The in-application switch.
    bool isEnabled = true;
    // Written by the chat screen alone.
    std::optional<QString> activeChannelId;
    // Whether the window is shown and the application active; a conversation
    // left open in a hidden window is not on screen. The shell sets it.
    std::function<bool()> isWindowOnScreen;
    // The conversation the user is looking at right now, if any.
    std::optional<QString> onScreenChannelId() const;
    std::function<void(QString channelId)> onNotificationTapped;

    static constexpr int kBodyLimit = 100;
    // A notification's title and body for a message.
    static QString titleFor(const QString& senderName);
    static QString bodyFor(const QString& content);

Q_SIGNALS:
    // From a status check or a request that found another answer.
    void authStatusChanged();
    // A message for another conversation than the one on screen that no
    // desktop notification tells (they are off or not permitted) while the
    // window is in front: the window tells it instead. Title and body as a
    // notification would have them.
    void messageLeftToWindow(const QString& title, const QString& body, const QString& channelId);

private:
    void setAuthStatus(AuthStatus status);
    void opened(const QVariantMap& userInfo);
    QCoro::Task<void> schedule(NotificationRequest request);

    std::shared_ptr<DesktopNotifications> m_center;
    AuthStatus m_authStatus = AuthStatus::notDetermined;
};
