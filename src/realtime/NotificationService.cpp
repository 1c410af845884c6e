/*
 * Decides for each incoming message whether it becomes a desktop notification, is handed to the
 * window by signal, or is dropped because its conversation is on screen. The permission calls ask
 * the desktop through m_center and store the answer in m_authStatus, which showMessageNotification
 * reads; the status starts as notDetermined, so a check or a request has to come back authorized
 * before a message reaches the desktop. The channel id written into a request's userInfo is the
 * link back: removal by channel and the handling of a tap both read it from there.
 */
#include "NotificationService.h"

#include "model/Log.h"

#include <QPointer>
#include <QTextBoundaryFinder>
#include <QUuid>

namespace {

const QLatin1StringView kNotificationServiceTag("[Notifications]");

// The first `limit` characters as a reader counts them (grapheme clusters).
QString firstCharacters(const QString& text, int limit)
{
    // Works in UTF-16 positions but counts clusters. With limit 2, "a👍b" stops at position 3,
    // since the emoji takes two code units, and "a👍" is returned uncut. A text with fewer
    // boundaries than the limit, an empty one included, comes back whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (int count = 0; count < limit; ++count) {
        if (finder.toNextBoundary() == -1)
            return text;
    }
    return text.left(finder.position());
}

QLatin1StringView flag(bool value) { return value ? QLatin1StringView("true") : QLatin1StringView("false"); }

} // namespace

NotificationService& NotificationService::shared()
{
    // Made on the first call and not deleted, so it is not torn down among the static objects at
    // exit.
    static NotificationService* instance = new NotificationService(std::make_shared<FreedesktopNotifications>());
    return *instance;
}

NotificationService::NotificationService(std::shared_ptr<DesktopNotifications> center, QObject* parent)
    : QObject(parent)
    , m_center(std::move(center))
{
    connect(m_center.get(), &DesktopNotifications::opened, this, &NotificationService::opened);
}

QString NotificationService::statusName(AuthStatus status)
{
    switch (status) {
    case AuthStatus::notDetermined:
        return QStringLiteral("notDetermined");
    case AuthStatus::authorized:
        return QStringLiteral("authorized");
    case AuthStatus::denied:
        return QStringLiteral("denied");
    }
    return {};
}

NotificationService::AuthStatus NotificationService::authStatusFrom(NotificationPermission permission)
{
    switch (permission) {
    case NotificationPermission::authorized:
        return AuthStatus::authorized;
    case NotificationPermission::denied:
        return AuthStatus::denied;
    case NotificationPermission::notDetermined:
        return AuthStatus::notDetermined;
    }
    return AuthStatus::notDetermined;
}

QCoro::Task<void> NotificationService::checkAuthorizationStatus()
{
    // The service may be deleted while the desktop's answer is awaited; the pointer then reads
    // null and no member is touched after the wait.
    QPointer<NotificationService> self(this);
    const NotificationPermission permission = co_await m_center->permission();
    if (!self)
        co_return;
    setAuthStatus(authStatusFrom(permission));
    Log::line(kNotificationServiceTag, QStringLiteral("Current status: ") + statusName(m_authStatus));
}

QCoro::Task<void> NotificationService::requestAuthorization()
{
    QPointer<NotificationService> self(this);
    const PermissionAnswer answer = co_await m_center->requestPermission();
    if (!self)
        co_return;
    // An error outranks the granted flag and is stored as denied, so messages go the way of a
    // refused permission until a later answer says otherwise.
    if (answer.error) {
        Log::line(kNotificationServiceTag, QStringLiteral("Authorization request failed: ") + *answer.error);
        setAuthStatus(AuthStatus::denied);
        co_return;
    }
    setAuthStatus(answer.granted ? AuthStatus::authorized : AuthStatus::denied);
    Log::line(kNotificationServiceTag,
              QStringLiteral("Authorization ")
                  + (answer.granted ? QStringLiteral("granted") : QStringLiteral("denied")));
}

void NotificationService::setAuthStatus(AuthStatus status)
{
    if (m_authStatus == status)
        return;
    m_authStatus = status;
    Q_EMIT authStatusChanged();
}

std::optional<QString> NotificationService::onScreenChannelId() const
{
    // With no callback set the window counts as on screen, and activeChannelId alone decides.
    if (isWindowOnScreen && !isWindowOnScreen())
        return std::nullopt;
    return activeChannelId;
}

void NotificationService::showMessageNotification(QString senderName, QString content, QString channelId,
                                                  std::optional<QString> messageId, bool timeSensitive)
{
    Log::lines(
        kNotificationServiceTag,
        QStringLiteral("showMessageNotification called — sender: %1, channel: %2, timeSensitive: %3")
            .arg(senderName, channelId, flag(timeSensitive)),
        { QStringLiteral("isEnabled: %1, authStatus: %2, activeChannel: %3")
              .arg(flag(isEnabled), statusName(m_authStatus), activeChannelId.value_or(QStringLiteral("nil"))) });
    // Someone in front of the window with another conversation on screen
    // hears of it there when the desktop says nothing.
    const auto leaveToWindow = [&] {
        const bool inFront = !isWindowOnScreen || isWindowOnScreen();
        // An empty optional differs from any id, so a window with no conversation open is told as
        // well; a hidden window is told nothing.
        if (inFront && onScreenChannelId() != channelId)
            Q_EMIT messageLeftToWindow(titleFor(senderName), bodyFor(content), channelId);
    };
    if (!isEnabled) {
        Log::line(kNotificationServiceTag, QStringLiteral("  Suppressed: in-app toggle is off"));
        leaveToWindow();
        return;
    }
    if (m_authStatus != AuthStatus::authorized) {
        Log::line(kNotificationServiceTag,
                  QStringLiteral("  Suppressed: OS permission not granted (status: %1)").arg(statusName(m_authStatus)));
        leaveToWindow();
        return;
    }
    // Compared with the on-screen id, not activeChannelId: a conversation left open in a hidden
    // window yields no id here and still gets its notification.
    if (onScreenChannelId() == channelId) {
        Log::line(kNotificationServiceTag, QStringLiteral("  Suppressed: user is viewing this conversation"));
        return;
    }

    NotificationRequest request;
    // removeDeliveredNotifications hands this identifier back to the desktop, so a message without
    // an id gets a random one.
    request.identifier = messageId.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    request.title = titleFor(senderName);
    request.body = bodyFor(content);
    request.categoryIdentifier = QStringLiteral("MESSAGE");
    request.userInfo.insert(QStringLiteral("channelId"), channelId);
    if (messageId)
        request.userInfo.insert(QStringLiteral("messageId"), *messageId);
    request.isTimeSensitive = timeSensitive;
    schedule(std::move(request));
}

QString NotificationService::titleFor(const QString& senderName)
{
    return senderName.isEmpty() ? QStringLiteral("Someone") : senderName;
}

QString NotificationService::bodyFor(const QString& content)
{
    return content.isEmpty() ? QStringLiteral("Sent a message") : firstCharacters(content, kBodyLimit);
}

// Nothing of the service is used after the wait, so no QPointer guards it. showMessageNotification
// drops the task; QCoro has started the coroutine at the call and lets it run on.
QCoro::Task<void> NotificationService::schedule(NotificationRequest request)
{
    const std::optional<QString> error = co_await m_center->add(std::move(request));
    if (error)
        Log::line(kNotificationServiceTag, QStringLiteral("Failed to schedule: ") + *error);
}

void NotificationService::openSystemSettings() { m_center->openSettings(); }

void NotificationService::removeDeliveredNotifications(const QString& channelId)
{
    QStringList identifiers;
    for (const NotificationRequest& request : m_center->delivered()) {
        if (request.userInfo.value(QStringLiteral("channelId")) == channelId)
            identifiers.append(request.identifier);
    }
    m_center->removeDelivered(identifiers);
}

void NotificationService::removeAllDeliveredNotifications() { m_center->removeAllDelivered(); }

void NotificationService::opened(const QVariantMap& userInfo)
{
    const QVariant channel = userInfo.value(QStringLiteral("channelId"));
    // A missing key gives an invalid variant, which fails this test just as a value of another
    // type does.
    if (channel.typeId() != QMetaType::QString)
        return;
    const QString channelId = channel.toString();
    Log::line(kNotificationServiceTag, QStringLiteral("Tapped notification for channel: ") + channelId);
    if (onNotificationTapped)
        onNotificationTapped(channelId);
}
