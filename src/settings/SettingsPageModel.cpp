/*
 * Derives the texts of the settings page from the application state on each read. Changes of user,
 * workspace or member rows all arrive as organizationChanged, which makes QML read the derived
 * properties again. The status line is stored here and has its own path: showStatus sets it and
 * schedules its removal on a clock, clearStatus takes it away early.
 */
#include "settings/SettingsPageModel.h"

#include "api/ReleaseNotesService.h"
#include "model/Initials.h"
#include "model/LocalizedText.h"
#include "platform/SystemClock.h"
#include "session/MemberRepository.h"

namespace {

constexpr const char* kSettingsPageModelContext = "SettingsPageView";

} // namespace

SettingsPageModel::SettingsPageModel(QObject* parent)
    : QObject(parent)
{
}

// Here rather than in the header, where Clock is only declared and m_ownClock could not delete it.
SettingsPageModel::~SettingsPageModel() = default;

void SettingsPageModel::setAppState(AppState* appState)
{
    if (m_appState == appState)
        return;
    // The member repository is a sender of its own, so its connections have to be cut separately;
    // one left over would keep announcing the old state's rows.
    if (m_appState) {
        disconnect(m_appState, nullptr, this, nullptr);
        disconnect(&m_appState->memberRepository(), nullptr, this, nullptr);
    }
    m_appState = appState;
    if (appState) {
        connect(appState, &AppState::currentUserChanged, this, &SettingsPageModel::organizationChanged);
        connect(appState, &AppState::activeOrganizationChanged, this, &SettingsPageModel::organizationChanged);
        MemberRepository& members = appState->memberRepository();
        connect(&members, &MemberRepository::membersChanged, this, &SettingsPageModel::organizationChanged);
        connect(&members, &MemberRepository::cachedMembersChanged, this, &SettingsPageModel::organizationChanged);
    }
    Q_EMIT appStateChanged();
    Q_EMIT organizationChanged();
}

bool SettingsPageModel::hasOrganization() const { return m_appState && m_appState->activeOrganization(); }

QString SettingsPageModel::organizationName() const
{
    return hasOrganization() ? m_appState->activeOrganization()->name : QString();
}

QString SettingsPageModel::organizationInitial() const { return firstCharacterCapitalized(organizationName()); }

// Empty in three cases: no application state, nobody signed in, or no row for the user's id.
std::optional<QString> SettingsPageModel::currentMemberRole() const
{
    if (!m_appState || !m_appState->currentUser())
        return std::nullopt;
    const std::optional<OrganizationMember> member
        = m_appState->memberRepository().memberByUserId(m_appState->currentUser()->id);
    if (!member)
        return std::nullopt;
    return rec::rawValue(member->role);
}

// The rows of the workspace with the user among them: `members` leaves the
// user out, so a workspace of one would read "0 members".
int SettingsPageModel::memberCount() const
{
    return m_appState ? int(m_appState->memberRepository().cachedMembers().size()) : 0;
}

QString SettingsPageModel::memberCountText() const
{
    const int count = memberCount();
    return count == 1 ? text::localized(kSettingsPageModelContext, "1 member")
                      : text::localized(kSettingsPageModelContext, "%lld members", { qint64(count) });
}

QString SettingsPageModel::organizationLabel() const
{
    if (!hasOrganization())
        return tr("No organization selected");
    // Empty parts drop out with their comma: "Garden, OWNER, 3 members" becomes "Garden, 3
    // members" while the user has no row.
    QStringList parts;
    for (const QString& part : { organizationName(), roleBadgeText(), memberCountText() }) {
        if (!part.isEmpty())
            parts << part;
    }
    return parts.join(QStringLiteral(", "));
}

QString SettingsPageModel::versionText() const
{
    return QStringLiteral("v") + ReleaseNotesService::currentAppVersion();
}

Clock& SettingsPageModel::clock()
{
    if (m_appState)
        return m_appState->clock();
    if (!m_ownClock)
        m_ownClock = std::make_unique<SystemClock>();
    return *m_ownClock;
}

void SettingsPageModel::showStatus(const QString& message, bool isError)
{
    m_statusMessage = message;
    m_isError = isError;
    Q_EMIT statusChanged();
    QPointer<SettingsPageModel> self(this);
    // With "A" shown at 0 s and "B" at 2 s, A's call at 3 s finds B and leaves it; B's own call
    // clears it at 5 s. The guarded pointer covers a page closed in between.
    clock().schedule(kStatusDurationMs, TaskHandle(), [self, message](bool cancelled) {
        if (cancelled || !self || self->m_statusMessage != message)
            return;
        self->m_statusMessage.reset();
        Q_EMIT self->statusChanged();
    });
}

void SettingsPageModel::clearStatus()
{
    // A call still scheduled by showStatus is not cancelled; it finds no text and does nothing.
    if (!m_statusMessage)
        return;
    m_statusMessage.reset();
    Q_EMIT statusChanged();
}

void SettingsPageModel::signOut()
{
    if (m_appState)
        m_appState->signOut();
}
