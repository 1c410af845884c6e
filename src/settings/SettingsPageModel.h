#pragma once

#include "session/AppState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class Clock;

// What the settings page shows outside its sections: the workspace card with
// the user's role and the member count, the version, the status line, and
// the sign-out. One per showing of the page; it refers to the application
// state without owning it and follows the user, the workspace and the member
// rows as they change.
class SettingsPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool hasOrganization READ hasOrganization NOTIFY organizationChanged)
    Q_PROPERTY(QString organizationName READ organizationName NOTIFY organizationChanged)
    Q_PROPERTY(QString organizationInitial READ organizationInitial NOTIFY organizationChanged)
    // "owner", "admin" or "member"; empty when the user is not among the rows.
    Q_PROPERTY(QString memberRole READ memberRoleText NOTIFY organizationChanged)
    Q_PROPERTY(QString roleBadgeText READ roleBadgeText NOTIFY organizationChanged)
    Q_PROPERTY(int memberCount READ memberCount NOTIFY organizationChanged)
    Q_PROPERTY(QString memberCountText READ memberCountText NOTIFY organizationChanged)
    // The workspace card read whole, as it is drawn.
    Q_PROPERTY(QString organizationLabel READ organizationLabel NOTIFY organizationChanged)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY statusChanged)
    Q_PROPERTY(QString statusMessage READ statusMessageText NOTIFY statusChanged)
    Q_PROPERTY(bool isError READ isError NOTIFY statusChanged)

public:
    static constexpr qint64 kStatusDurationMs = 3000;

    explicit SettingsPageModel(QObject* parent = nullptr);
    ~SettingsPageModel() override;

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* appState);

    bool hasOrganization() const;
    QString organizationName() const;
    QString organizationInitial() const;
    std::optional<QString> currentMemberRole() const;
    QString memberRoleText() const { return currentMemberRole().value_or(QString()); }
    QString roleBadgeText() const { return memberRoleText().toUpper(); }
    int memberCount() const;
    QString memberCountText() const;
    QString organizationLabel() const;
    QString versionText() const;

    const std::optional<QString>& statusMessage() const { return m_statusMessage; }
    bool hasStatus() const { return m_statusMessage.has_value(); }
    QString statusMessageText() const { return m_statusMessage.value_or(QString()); }
    bool isError() const { return m_isError; }

    // Shows the line at once; it goes kStatusDurationMs later unless another
    // text has replaced it meanwhile.
    Q_INVOKABLE void showStatus(const QString& message, bool isError);
    // An earlier line goes before a new request starts.
    void clearStatus();
    // At once, without asking.
    Q_INVOKABLE void signOut();

Q_SIGNALS:
    void appStateChanged();
    void organizationChanged();
    void statusChanged();

private:
    Clock& clock();

    QPointer<AppState> m_appState;
    std::unique_ptr<Clock> m_ownClock;
    std::optional<QString> m_statusMessage;
    bool m_isError = false;
};
