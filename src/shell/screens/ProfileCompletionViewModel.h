#pragma once

#include "model/User.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class APIClient;

// The profile-completion screen: a name, and a gradient with initials or a
// picked photo; saving uploads the photo, updates the profile and patches
// the signed-in user field by field.
class ProfileCompletionViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged)
    Q_PROPERTY(QString initials READ initials NOTIFY displayNameChanged)
    Q_PROPERTY(QString selectedGradient READ selectedGradient WRITE selectGradient NOTIFY selectedGradientChanged)
    Q_PROPERTY(QStringList gradientNames READ gradientNames CONSTANT)
    Q_PROPERTY(bool usePhoto READ usePhoto NOTIFY photoChanged)
    Q_PROPERTY(bool hasPhotoData READ hasPhotoData NOTIFY photoChanged)
    // A small decoded copy of the picked photo; empty when the bytes are no image.
    Q_PROPERTY(QUrl photoPreview READ photoPreview NOTIFY photoChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY isSavingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isFormValid READ isFormValid NOTIFY isFormValidChanged)
    Q_PROPERTY(QStringList photoNameFilters READ photoNameFilters CONSTANT)

public:
    static constexpr QLatin1StringView kAvatarFileName { "avatar.jpg" };

    explicit ProfileCompletionViewModel(QObject* parent = nullptr);

    // Set by whoever makes the model, before a save; must outlive it.
    void setApi(APIClient* api) { m_api = api; }
    APIClient* api() const { return m_api; }

    // The signed-in user, read and changed through these when given (the
    // application state's current user); otherwise a copy of its own.
    std::function<std::optional<User>()> currentUser;
    std::function<void(User)> setCurrentUser;
    void setUser(std::optional<User> user) { m_user = std::move(user); }
    std::optional<User> user() const;

    QString displayName() const { return m_displayName; }
    void setDisplayName(const QString& name);
    QString initials() const;
    static QString initials(const QString& displayName);
    QString selectedGradient() const { return m_gradient; }
    // Unknown names are ignored.
    void selectGradient(const QString& name);
    QStringList gradientNames() const;
    bool usePhoto() const { return m_usePhoto; }
    bool hasPhotoData() const { return m_photoData.has_value(); }
    std::optional<QByteArray> photoData() const { return m_photoData; }
    QUrl photoPreview() const { return m_photoPreview; }
    bool isSaving() const { return m_saving; }
    QString errorMessage() const { return m_error.value_or(QString()); }
    bool hasError() const { return m_error.has_value(); }
    bool isFormValid() const;
    QStringList photoNameFilters() const;

    // Spaces and tabs off both ends; line breaks stay.
    static QString trimmed(const QString& text);

    // Fills the form from the signed-in user, when the screen comes up.
    Q_INVOKABLE void appear();
    // A photo chosen in the file dialog, read and decoded off the window's
    // thread (a camera's photo takes a third of a second and more);
    // unreadable or empty files are ignored. A later pick, or the initials,
    // win over one still being read.
    Q_INVOKABLE void pickPhoto(const QUrl& file);
    // The same with the bytes at hand, decoded here.
    void setPhotoData(QByteArray bytes);
    Q_INVOKABLE void useInitials();
    // The button; the task checks the form itself.
    Q_INVOKABLE void save();
    // Return in the name field: only with a valid form.
    Q_INVOKABLE void submit();

    QCoro::Task<void> runSave();

Q_SIGNALS:
    void displayNameChanged();
    void selectedGradientChanged();
    void photoChanged();
    void isSavingChanged();
    void errorMessageChanged();
    void isFormValidChanged();
    // The profile is saved; called before the saving state clears.
    void completed();

private:
    QCoro::Task<void> loadPhoto(QString path, quint64 pick);
    void applyPhoto(QByteArray bytes, QUrl preview);
    void patchUser(const std::function<void(User&)>& change);
    void setSaving(bool saving);
    void setError(std::optional<QString> error);
    void updateValidity();

    APIClient* m_api = nullptr;
    std::optional<User> m_user;
    QString m_displayName;
    QString m_gradient = QStringLiteral("sunset");
    bool m_usePhoto = false;
    std::optional<QByteArray> m_photoData;
    QUrl m_photoPreview;
    // Bumped by every pick and by the initials: only the latest pick lands.
    quint64 m_photoPicks = 0;
    bool m_saving = false;
    std::optional<QString> m_error;
    bool m_valid = false;
};
