/*
 * Backs the notifications card, holding what its switches show and sending the user's flips. A
 * load reads the push value straight from the notification service and asks the server for the
 * e-mail value. Both updates are refused until a first load has set m_loaded. A flip is shown at
 * once and then sent, and goes back if the request is refused. The card can go away during a
 * request, so the coroutines check a QPointer to the model before touching it again.
 */
#include "settings/NotificationSettingsModel.h"

#include "api/APIClient.h"
#include "model/ClientError.h"
#include "model/Log.h"
#include "realtime/NotificationService.h"

#include <QHash>

namespace {

constexpr QLatin1StringView kNotificationSettingsModelTag { "[Settings]" };

} // namespace

NotificationSettingsModel::NotificationSettingsModel(QObject* parent)
    : QObject(parent)
{
}

void NotificationSettingsModel::setAppState(AppState* appState)
{
    if (m_appState == appState)
        return;
    // Must come before m_appState is replaced, or the old service would go on emitting
    // permissionChanged here.
    if (m_appState)
        disconnect(&m_appState->notificationService(), nullptr, this, nullptr);
    m_appState = appState;
    if (m_appState)
        connect(&m_appState->notificationService(), &NotificationService::authStatusChanged, this,
                &NotificationSettingsModel::permissionChanged);
    Q_EMIT appStateChanged();
    // The permission is computed from the state, so a new state, or none, changes it without any
    // signal from the service.
    Q_EMIT permissionChanged();
}

NotificationSettingsModel::Permission NotificationSettingsModel::permission() const
{
    if (!m_appState)
        return Permission::NotDetermined;
    switch (m_appState->notificationService().authStatus()) {
    case NotificationService::AuthStatus::authorized:
        return Permission::Authorized;
    case NotificationService::AuthStatus::denied:
        return Permission::Denied;
    case NotificationService::AuthStatus::notDetermined:
        // Leaves the switch for the shared return below, which also serves any value the cases
        // don't name.
        break;
    }
    return Permission::NotDetermined;
}

QCoro::Task<void> NotificationSettingsModel::loadEmailReminderPreference()
{
    if (!m_appState)
        co_return;
    const QPointer<NotificationSettingsModel> self(this);
    setIsEnabled(m_appState->notificationService().isEnabled);
    if (!m_loaded) {
        // Set before the request, so the switches work even if it fails; the e-mail switch then
        // shows its default, true.
        m_loaded = true;
        Q_EMIT loadedChanged();
    }
    APIClient& api = m_appState->authService().api();
    try {
        const EmailReminderPrefsResponse reply
            = co_await api.rpc<EmailReminderPrefsResponse>(QStringLiteral("notification.preferences"));
        // m_emailTouched is never cleared, so after the first e-mail flip later loads refresh only
        // the push value.
        if (self && !m_emailTouched)
            setEmail(reply.emailRemindersEnabled);
    } catch (...) {
        Log::line(kNotificationSettingsModelTag,
                  QStringLiteral("Failed to load email reminders pref: ") + currentErrorText());
    }
}

QCoro::Task<void> NotificationSettingsModel::sendPushEnabled(bool value)
{
    if (!m_appState || !m_loaded)
        co_return;
    const QPointer<NotificationSettingsModel> self(this);
    // Remembers which state was asked, since setAppState may swap m_appState during the wait.
    const QPointer<AppState> state(m_appState);
    setIsEnabled(value);
    co_await m_appState->updateNotificationPreference(value);
    // The state has put the old value back if the server refused.
    if (self && state)
        setIsEnabled(state->notificationService().isEnabled);
}

QCoro::Task<void> NotificationSettingsModel::updateEmailReminderPreference(bool value)
{
    if (!m_appState || !m_loaded)
        co_return;
    const QPointer<NotificationSettingsModel> self(this);
    m_emailTouched = true;
    // Must be read before setEmail overwrites it. Flipping true to false keeps true here; if the
    // request fails while the switch still shows false, true returns.
    const bool previous = m_emailRemindersEnabled;
    setEmail(value);
    APIClient& api = m_appState->authService().api();
    std::optional<QHash<QString, bool>> input
        = QHash<QString, bool> { { QStringLiteral("emailRemindersEnabled"), value } };
    try {
        // The section's own empty record: an empty body is no reply.
        co_await api.rpc<rec::OwnEmptyResponse<NotificationSettingsModel>, QHash<QString, bool>>(
            QStringLiteral("notification.update-preferences"), std::move(input));
    } catch (...) {
        Log::line(kNotificationSettingsModelTag,
                  QStringLiteral("Failed to update email reminders pref: ") + currentErrorText());
        // The server kept the old value; a later flip that shows something
        // else has its own request.
        if (self && m_emailRemindersEnabled == value)
            setEmail(previous);
    }
}

void NotificationSettingsModel::requestPermission()
{
    if (m_appState)
        m_appState->requestNotificationPermission();
}

void NotificationSettingsModel::openNotificationSettings()
{
    if (m_appState)
        m_appState->notificationService().openSystemSettings();
}

void NotificationSettingsModel::setIsEnabled(bool value)
{
    // Stops needless signals: when the server accepts a push flip, sendPushEnabled sets the same
    // value a second time.
    if (m_isEnabled == value)
        return;
    m_isEnabled = value;
    Q_EMIT isEnabledChanged();
}

void NotificationSettingsModel::setEmail(bool value)
{
    if (m_emailRemindersEnabled == value)
        return;
    m_emailRemindersEnabled = value;
    Q_EMIT emailRemindersEnabledChanged();
}
