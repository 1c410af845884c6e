/*
 * Backs the form that creates a group: it filters the members into rows, tracks the name and
 * selection, and sends the request. Changes to members, presence, current user, search or
 * selection rebuild the rows; changes to name, selection or progress recheck canCreate().
 * createGroup() starts run(), which sends, reloads the conversations and reports the new group by
 * created() or createdNotListed(). The model may be destroyed while run() waits, so run() works
 * through a guarded pointer and tests it after each wait.
 */
#include "sidebar/CreateGroupModel.h"

#include "api/APIClient.h"
#include "model/ClientError.h"
#include "model/LocalizedText.h"
#include "model/Log.h"
#include "realtime/WebSocketService.h"
#include "session/ConversationRepository.h"
#include "session/MemberRepository.h"
#include "sidebar/SidebarRules.h"

#include <QCoreApplication>

namespace {

constexpr auto kContext = "CreateGroupView";

// An absent value becomes an invalid QVariant, which is distinct from an empty string.
QVariant optionalValue(const std::optional<QString>& value) { return value ? QVariant(*value) : QVariant(); }

bool hasCombiningMark(QStringView text)
{
    for (const QChar c : text) {
        // Combining marks start at U+0300, so the cheap comparison spares plain Latin text the
        // category lookup.
        if (c.unicode() >= 0x300 && c.isMark())
            return true;
    }
    return false;
}

// Case folded, composed and decomposed forms alike; accents stay. Only a
// text with a combining mark can differ from its composed form.
bool holds(const std::optional<QString>& text, const QString& search)
{
    if (!text)
        return false;
    if (!hasCombiningMark(*text))
        return text->contains(search, Qt::CaseInsensitive);
    // Joins a letter and its mark: "e" followed by U+0301 becomes the single "é" and so matches a
    // typed "é". The search text must already be in this form, which filterMembers() sees to.
    return text->normalized(QString::NormalizationForm_C).contains(search, Qt::CaseInsensitive);
}

} // namespace

CreateGroupModel::CreateGroupModel(AppState* appState, QObject* parent)
    : QObject(parent)
    , m_appState(appState)
    , m_rows(new SidebarRowsModel(this))
{
    if (appState) {
        connect(&appState->memberRepository(), &MemberRepository::membersChanged, this, &CreateGroupModel::rebuildRows);
        connect(&appState->webSocketService(), &WebSocketService::onlineUsersChanged, this,
                &CreateGroupModel::rebuildRows);
        connect(appState, &AppState::currentUserChanged, this, &CreateGroupModel::rebuildRows);
    }
    // Fills the list with what is already loaded; the connections above only report later changes.
    // Without an app state the list is empty.
    rebuildRows();
}

QList<OrganizationMember> CreateGroupModel::filterMembers(const QList<OrganizationMember>& members,
                                                          const std::optional<QString>& currentUserId,
                                                          const QString& searchText)
{
    // Without a search the sidebar's own rule picks the members; the loop below applies only to a
    // typed text.
    if (searchText.isEmpty())
        return sidebar::listedMembers(members, currentUserId);
    // Composed once here rather than for each member.
    const QString search = searchText.normalized(QString::NormalizationForm_C);
    QList<OrganizationMember> kept;
    for (const OrganizationMember& m : members) {
        // A member without a user record has no name or email to search, and the signed-in user is
        // not offered as a choice.
        if (!m.user || (currentUserId && m.userId == *currentUserId))
            continue;
        if (holds(m.user->name, search) || holds(m.user->email, search))
            kept.append(m);
    }
    return kept;
}

QList<OrganizationMember> CreateGroupModel::filteredMembers() const
{
    if (!m_appState)
        return {};
    const std::optional<User>& user = m_appState->currentUser();
    // With nobody signed in the id is empty, and no member is left out as being oneself.
    return filterMembers(m_appState->memberRepository().members(), user ? std::optional(user->id) : std::nullopt,
                         m_searchText);
}

void CreateGroupModel::setGroupName(const QString& name)
{
    if (m_groupName == name)
        return;
    m_groupName = name;
    Q_EMIT groupNameChanged();
    refreshCanCreate();
}

void CreateGroupModel::setSearchText(const QString& text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    Q_EMIT searchTextChanged();
    rebuildRows();
}

QString CreateGroupModel::counterText() const
{
    return text::localized(kContext, "%lld selected", { qint64(m_selectedMemberIds.size()) });
}

// Used for both the check and the request, so a name of spaces counts as empty and the server gets
// no outer spaces.
QString CreateGroupModel::trimmedName() const { return m_groupName.trimmed(); }

bool CreateGroupModel::canCreate() const
{
    // m_isDone stays set once the server has made the group, so a finished form cannot become
    // ready again.
    return !m_isDone && !m_isCreating && !m_selectedMemberIds.isEmpty() && !trimmedName().isEmpty();
}

void CreateGroupModel::refreshCanCreate()
{
    // m_canCreate is the last value announced. With a member selected, typing "A" flips it and
    // signals; going on to "AB" does not.
    const bool now = canCreate();
    if (now == m_canCreate)
        return;
    m_canCreate = now;
    Q_EMIT canCreateChanged();
}

void CreateGroupModel::setCreating(bool creating)
{
    if (m_isCreating == creating)
        return;
    m_isCreating = creating;
    Q_EMIT isCreatingChanged();
    refreshCanCreate();
}

void CreateGroupModel::setError(const QString& error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void CreateGroupModel::toggleMember(const QString& userId)
{
    // removeOne() reports whether the id was there, so one call both tests and deselects. The
    // selection is kept apart from the rows: a member hidden by the search stays selected and
    // counted.
    if (!m_selectedMemberIds.removeOne(userId))
        m_selectedMemberIds.append(userId);
    Q_EMIT selectionChanged();
    refreshCanCreate();
    rebuildRows();
}

void CreateGroupModel::rebuildRows()
{
    const QList<OrganizationMember> shown = filteredMembers();
    QList<SidebarRowsModel::Row> rows;
    rows.reserve(shown.size());
    for (const OrganizationMember& member : shown) {
        SidebarRowsModel::Row row;
        row.kind = SidebarRowsModel::Member;
        // The row is keyed by the membership's id, while selection and presence go by the user's
        // id. The two must not be swapped.
        row.key = member.id;
        row.presenceUserId = member.userId;
        row.name = QStringLiteral("Unknown");
        if (member.user) {
            row.name = member.user->name.value_or(row.name);
            row.avatarName = member.user->name.value_or(member.user->email);
            row.imageUrl = optionalValue(member.user->image);
            row.avatarGradient = optionalValue(member.user->avatarGradient);
            row.email = member.user->email;
        }
        row.isSelected = m_selectedMemberIds.contains(member.userId);
        row.isOnline = m_appState && m_appState->memberRepository().isOnline(member.userId);
        rows.append(row);
    }
    m_rows->apply(rows);
}

void CreateGroupModel::createGroup()
{
    const QString name = trimmedName();
    if (name.isEmpty() || m_selectedMemberIds.isEmpty() || m_isDone || !m_appState)
        return;
    // One update: the button turns grey and shows its spinner.
    setError(QString());
    setCreating(true);
    // The input copies the selection and name, so edits made while the request runs do not alter
    // what is sent.
    createGroup::CreateInput input { m_appState->activeOrganizationId(), name, QStringLiteral("GROUP"),
                                     QList<QString>(m_selectedMemberIds) };
    // The pointer and the input are passed by value, so the coroutine holds its own copies after
    // this function returns.
    run(QPointer(this), std::move(input));
}

QCoro::Task<createGroup::CreateResponse> CreateGroupModel::send(createGroup::CreateInput input)
{
    APIClient& api = m_appState->authService().api();
    return api.rpc<createGroup::CreateResponse, createGroup::CreateInput>(
        QStringLiteral("channel.create"), std::optional<createGroup::CreateInput>(std::move(input)));
}

QCoro::Task<void> CreateGroupModel::run(QPointer<CreateGroupModel> self, createGroup::CreateInput input)
{
    std::optional<createGroup::CreateResponse> reply;
    try {
        // Both the call to send() and the wait are inside the try, so a failure in either leaves
        // reply empty and is handled below.
        QCoro::Task<createGroup::CreateResponse> request = self->send(std::move(input));
        reply = co_await std::move(request);
    } catch (...) {
        Log::line(kTag, QStringLiteral("Failed: ") + currentErrorText());
    }
    // The form may have been closed during the wait; nothing of the model may be touched then, not
    // even to report an error.
    if (!self)
        co_return;
    if (!reply) {
        self->setError(QCoreApplication::translate(kContext, kFailureText));
        // m_isDone is still false, so the button becomes ready again and the user can retry with
        // the same name and members. finished() is emitted on failure as well as on success.
        self->setCreating(false);
        Q_EMIT self->finished();
        co_return;
    }
    // From here the group exists: this form never offers Create again.
    self->m_isDone = true;
    // A guarded copy of its own, since the app state can go away during the reload independently
    // of the model.
    QPointer<AppState> appState = self->m_appState;
    if (appState) {
        QCoro::Task<void> reload = appState->refreshConversations();
        co_await std::move(reload);
    }
    if (!self)
        co_return;
    // Holds a shared reference, so the conversation outlives any change to the list while the
    // handlers of created() run.
    ConversationPtr found;
    if (appState) {
        for (const ConversationPtr& c : appState->conversationRepository().conversations()) {
            if (c->id() == reply->id) {
                found = c;
                break;
            }
        }
    }
    if (found) {
        Q_EMIT self->created(found);
    } else {
        Log::line(kTag,
                  QStringLiteral("Created ") + reply->id
                      + QStringLiteral(", not in the reloaded list yet; it shows after the next refresh"));
        // The group exists although the reload did not bring it, so this is reported by id and not
        // as an error.
        Q_EMIT self->createdNotListed(reply->id);
    }
    // A handler of the signal just sent may have closed the form and destroyed the model.
    if (!self)
        co_return;
    // Ends the spinner only; canCreate() stays false because m_isDone is set.
    self->setCreating(false);
    Q_EMIT self->finished();
}
