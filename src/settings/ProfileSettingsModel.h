#pragma once

#include "session/AppState.h"
#include "settings/SettingsPageModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

class ProfileController;

// The profile card of one showing of the page: the field, the avatar's
// identity and what the card shows of the current user. The requests are
// the application state's ProfileController's; this only reports their
// outcome on its page's status line while the page lives.
class ProfileSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(SettingsPageModel* page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged)
    Q_PROPERTY(QString nameText READ nameText NOTIFY userChanged)
    Q_PROPERTY(QString emailText READ emailText NOTIFY userChanged)
    // What the avatar's initials come from: the name, else the e-mail.
    Q_PROPERTY(QVariant avatarName READ avatarName NOTIFY userChanged)
    Q_PROPERTY(QVariant imageUrl READ imageUrl NOTIFY userChanged)
    Q_PROPERTY(QVariant avatarGradient READ avatarGradient NOTIFY userChanged)
    Q_PROPERTY(QString avatarCacheToken READ avatarCacheToken NOTIFY avatarCacheTokenChanged)
    Q_PROPERTY(bool isUpdatingName READ isUpdatingName NOTIFY busyChanged)
    Q_PROPERTY(bool isUploadingAvatar READ isUploadingAvatar NOTIFY busyChanged)
    Q_PROPERTY(QStringList imageNameFilters READ imageNameFilters CONSTANT)

public:
    explicit ProfileSettingsModel(QObject* parent = nullptr);

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* appState);
    SettingsPageModel* page() const { return m_page; }
    void setPage(SettingsPageModel* page);

    const QString& displayName() const { return m_displayName; }
    void setDisplayName(const QString& name);
    QString nameText() const;
    QString emailText() const;
    QVariant avatarName() const;
    QVariant imageUrl() const;
    QVariant avatarGradient() const;
    const QString& avatarCacheToken() const { return m_avatarCacheToken; }
    bool isUpdatingName() const;
    bool isUploadingAvatar() const;
    // The formats this build reads, for the file dialog.
    static QStringList imageNameFilters();

    // When the page comes on screen, and only then.
    Q_INVOKABLE void fillDisplayName();
    // Return in the field.
    Q_INVOKABLE void updateDisplayName() { runNameUpdate(); }
    // Each accepted choice of the file dialog, also the same file again.
    Q_INVOKABLE void uploadAvatar(const QUrl& file) { runAvatarUpload(file.toLocalFile()); }

    QCoro::Task<void> runNameUpdate();
    QCoro::Task<void> runAvatarUpload(QString path);

Q_SIGNALS:
    void appStateChanged();
    void pageChanged();
    void displayNameChanged();
    void userChanged();
    void avatarCacheTokenChanged();
    void busyChanged();

private:
    ProfileController* controller() const;
    void showStatus(const char* key, bool isError);

    QPointer<AppState> m_appState;
    QPointer<SettingsPageModel> m_page;
    QString m_displayName;
    QString m_avatarCacheToken;
};

// The rules of the settings avatar, for QML.
class SettingsAvatar : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QString initials(const QVariant& name) const;
    // Only a raw name that is exactly one of the gradients.
    Q_INVOKABLE bool hasGradient(const QVariant& raw) const;
    // Only http and https addresses load; anything else is no picture.
    Q_INVOKABLE QUrl loadableUrl(const QVariant& address) const;
};
