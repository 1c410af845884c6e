#pragma once

#include "model/Record.h"
#include "session/AppState.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

// Reply of "notification.preferences" as this card reads it.
struct EmailReminderPrefsResponse {
    bool emailRemindersEnabled = true;

    static constexpr const char* kTypeName = "PrefsResponse";
    static const auto& fields()
    {
        static const auto table
            = rec::FieldTable { rec::req("emailRemindersEnabled", &EmailReminderPrefsResponse::emailRemindersEnabled) };
        return table;
    }
    friend bool operator==(const EmailReminderPrefsResponse& a, const EmailReminderPrefsResponse& b)
    {
        return rec::equal(a, b);
    }
};

// The notifications card: the desktop's permission with the way to change
// it, and, once granted, the push switch (through the application state) and
// the e-mail reminder switch (this card's own request). One per showing of
// the page; only the user's changes are sent.
class NotificationSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(Permission permission READ permission NOTIFY permissionChanged)
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool emailRemindersEnabled READ emailRemindersEnabled NOTIFY emailRemindersEnabledChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)

public:
    enum class Permission { NotDetermined, Authorized, Denied };
    Q_ENUM(Permission)

    explicit NotificationSettingsModel(QObject* parent = nullptr);

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* appState);

    Permission permission() const;
    bool isEnabled() const { return m_isEnabled; }
    bool emailRemindersEnabled() const { return m_emailRemindersEnabled; }
    bool loaded() const { return m_loaded; }

    // Each time the card comes on screen.
    Q_INVOKABLE void appear() { loadEmailReminderPreference(); }
    // The user's own flips of the switches.
    Q_INVOKABLE void setPushEnabled(bool value) { sendPushEnabled(value); }
    Q_INVOKABLE void setEmailRemindersEnabled(bool value) { updateEmailReminderPreference(value); }
    Q_INVOKABLE void requestPermission();
    Q_INVOKABLE void openNotificationSettings();

    QCoro::Task<void> loadEmailReminderPreference();
    QCoro::Task<void> sendPushEnabled(bool value);
    QCoro::Task<void> updateEmailReminderPreference(bool value);

Q_SIGNALS:
    void appStateChanged();
    void permissionChanged();
    void isEnabledChanged();
    void emailRemindersEnabledChanged();
    void loadedChanged();

private:
    void setIsEnabled(bool value);
    void setEmail(bool value);

    QPointer<AppState> m_appState;
    bool m_isEnabled = true;
    bool m_emailRemindersEnabled = true;
    bool m_loaded = false;
    // The user has flipped the e-mail switch: a load reply still on its way
    // would overwrite that choice.
    bool m_emailTouched = false;
};
