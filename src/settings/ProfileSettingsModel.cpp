/*
 * Shows the current user's profile and runs the name and avatar changes through the controller
 * that belongs to the application state. Nearly all values are read from the state or that
 * controller when asked for, and their signals are passed on; only the edited name and the avatar
 * token are kept here. Because the controller holds the busy flags, a page opened during a running
 * request shows it as busy. Each run clears the page's status, waits for the controller and turns
 * the result into a new status, unless the model has gone by then.
 */
#include "settings/ProfileSettingsModel.h"

#include "model/AvatarGradient.h"
#include "model/Initials.h"
#include "model/LocalizedText.h"
#include "settings/ProfileController.h"
#include "ui/images/ImageAddress.h"

#include <QImageReader>
#include <QUuid>

namespace {

constexpr const char* kProfileSettingsModelContext = "SettingsPageView";

// Keeps "no value" apart from empty text: toString alone would turn an unset variant into an empty
// string.
std::optional<QString> optionalText(const QVariant& value)
{
    if (value.isNull() || !value.isValid())
        return std::nullopt;
    return value.toString();
}

// A missing text becomes an invalid variant, which QML sees as undefined.
QVariant variantOf(const std::optional<QString>& text) { return text ? QVariant(*text) : QVariant(); }

} // namespace

ProfileSettingsModel::ProfileSettingsModel(QObject* parent)
    : QObject(parent)
    , m_avatarCacheToken(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

void ProfileSettingsModel::setAppState(AppState* appState)
{
    if (m_appState == appState)
        return;
    if (m_appState) {
        disconnect(m_appState, nullptr, this, nullptr);
        // controller() goes by m_appState, so the old one has to be disconnected before the
        // pointer changes below.
        if (ProfileController* c = controller())
            disconnect(c, nullptr, this, nullptr);
    }
    m_appState = appState;
    if (m_appState) {
        connect(m_appState, &AppState::currentUserChanged, this, &ProfileSettingsModel::userChanged);
        // Creates the controller if the state has none yet, so the pointer is never null here.
        connect(controller(), &ProfileController::busyChanged, this, &ProfileSettingsModel::busyChanged);
    }
    // User texts and busy flags all derive from the state, so each group is announced, also when
    // the state becomes null. The edited name stays as it was until fillDisplayName runs.
    Q_EMIT appStateChanged();
    Q_EMIT userChanged();
    Q_EMIT busyChanged();
}

void ProfileSettingsModel::setPage(SettingsPageModel* page)
{
    if (m_page == page)
        return;
    m_page = page;
    Q_EMIT pageChanged();
}

void ProfileSettingsModel::setDisplayName(const QString& name)
{
    if (m_displayName == name)
        return;
    m_displayName = name;
    Q_EMIT displayNameChanged();
}

// Looked up on each call and never stored, so it can't outlast the state that owns it.
ProfileController* ProfileSettingsModel::controller() const
{
    return m_appState ? &ProfileController::of(*m_appState) : nullptr;
}

QString ProfileSettingsModel::nameText() const
{
    // Only a missing name gets the placeholder; a name that is present but empty is returned as it
    // is.
    if (!m_appState || !m_appState->currentUser() || !m_appState->currentUser()->name)
        return text::localized(kProfileSettingsModelContext, "No name set");
    return *m_appState->currentUser()->name;
}

QString ProfileSettingsModel::emailText() const
{
    return m_appState && m_appState->currentUser() ? m_appState->currentUser()->email : QString();
}

QVariant ProfileSettingsModel::avatarName() const
{
    if (!m_appState || !m_appState->currentUser())
        return {};
    const User& user = *m_appState->currentUser();
    // Falls back to the e-mail address, so a user without a name still gives the avatar some text.
    return user.name ? QVariant(*user.name) : QVariant(user.email);
}

QVariant ProfileSettingsModel::imageUrl() const
{
    return m_appState && m_appState->currentUser() ? variantOf(m_appState->currentUser()->image) : QVariant();
}

QVariant ProfileSettingsModel::avatarGradient() const
{
    return m_appState && m_appState->currentUser() ? variantOf(m_appState->currentUser()->avatarGradient) : QVariant();
}

bool ProfileSettingsModel::isUpdatingName() const
{
    const ProfileController* c = controller();
    return c && c->isUpdatingName();
}

bool ProfileSettingsModel::isUploadingAvatar() const
{
    const ProfileController* c = controller();
    return c && c->isUploadingAvatar();
}

QStringList ProfileSettingsModel::imageNameFilters()
{
    QStringList patterns;
    // The list follows the image plugins present at run time. With only jpg and png it gives
    // "Images (*.jpg *.png)", the first word translated.
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
    return { text::localized(kProfileSettingsModelContext, "Images") + QStringLiteral(" (")
             + patterns.join(QLatin1Char(' ')) + QLatin1Char(')') };
}

void ProfileSettingsModel::fillDisplayName()
{
    // A pointer to an optional: null without a state, empty without a user, and the name may be
    // missing too. Each case empties the field, and whatever was typed there is replaced.
    const std::optional<User>* user = m_appState ? &m_appState->currentUser() : nullptr;
    setDisplayName(user && *user && (*user)->name ? *(*user)->name : QString());
}

// The key is the English text itself, translated here. Without a page the message is dropped.
void ProfileSettingsModel::showStatus(const char* key, bool isError)
{
    if (m_page)
        m_page->showStatus(text::localized(kProfileSettingsModelContext, key), isError);
}

QCoro::Task<void> ProfileSettingsModel::runNameUpdate()
{
    ProfileController* c = controller();
    // Checked before the status is cleared, so pressing the button with a blank or unchanged name
    // leaves the last message standing.
    if (!c || !c->acceptsName(m_displayName))
        co_return;
    const QPointer<ProfileSettingsModel> self(this);
    if (m_page)
        m_page->clearStatus();
    // The text is copied into the call, so typing during the request doesn't alter what is sent.
    const ProfileController::Result result = co_await c->updateDisplayName(m_displayName);
    if (!self)
        co_return;
    // notSent shows nothing, and updateDisplayName never returns loadFailed.
    if (result == ProfileController::Result::succeeded)
        showStatus("Profile updated", false);
    else if (result == ProfileController::Result::failed)
        showStatus("Failed to update profile", true);
}

QCoro::Task<void> ProfileSettingsModel::runAvatarUpload(QString path)
{
    ProfileController* c = controller();
    // An upload started from an earlier page counts too, since the flag lives in the shared
    // controller.
    if (!c || c->isUploadingAvatar())
        co_return;
    const QPointer<ProfileSettingsModel> self(this);
    if (m_page)
        m_page->clearStatus();
    const ProfileController::Result result = co_await c->uploadAvatar(std::move(path));
    if (!self)
        co_return;
    switch (result) {
    // Only a success changes the token, because after a failure the picture shown is still the
    // right one.
    case ProfileController::Result::succeeded:
        // A new identity rebuilds the avatar view, which loads again.
        m_avatarCacheToken = QUuid::createUuid().toString(QUuid::WithoutBraces);
        Q_EMIT avatarCacheTokenChanged();
        showStatus("Avatar updated", false);
        break;
    case ProfileController::Result::loadFailed:
        showStatus("Failed to load image", true);
        break;
    case ProfileController::Result::failed: {
        // The server's reason beside the failure, where it gave one.
        ProfileController* now = controller();
        // Asked of the controller afresh, as the state may have been swapped or destroyed during
        // the wait. The reason is empty when the file couldn't be read or the session ended, and
        // the plain message is shown then.
        const QString reason = now ? now->failureReason() : QString();
        if (reason.isEmpty())
            showStatus("Failed to upload avatar", true);
        else if (m_page)
            m_page->showStatus(text::localized(kProfileSettingsModelContext, "Failed to upload avatar")
                                   + QStringLiteral(": ") + reason,
                               true);
        break;
    }
    // Named so that the switch covers every result; nothing was sent, so nothing is reported.
    case ProfileController::Result::notSent:
        break;
    }
}

QString SettingsAvatar::initials(const QVariant& name) const { return avatarInitials(optionalText(name)); }

bool SettingsAvatar::hasGradient(const QVariant& raw) const
{
    const std::optional<QString> text = optionalText(raw);
    // Text that doesn't parse as an AvatarGradient counts as having none, the same as a missing
    // value.
    return text && rec::parseRaw<AvatarGradient>(*text).has_value();
}

QUrl SettingsAvatar::loadableUrl(const QVariant& address) const
{
    // An empty QUrl stands for "nothing to load", as QML can't take an optional.
    return images::fetchableUrl(optionalText(address)).value_or(QUrl());
}
