/*
 * Turns cached member rows and the socket's presence map into the member list of the active
 * workspace. loadMembers brings the rows in line with the server and saves them, loadCachedMembers
 * reads the active workspace's rows back, and rebuildMembers joins them with presence; a presence
 * change runs only that last step. Lookups by user go through an index over the rows of every
 * workspace instead of the published list. A load compares the session, user and workspace it
 * started under with the current ones before it writes.
 */
#include "MemberRepository.h"

#include "model/Log.h"

#include <QPointer>
#include <QSet>

#include <exception>
#include <stop_token>

namespace {

const QLatin1StringView kMemberRepositoryTag { "[MemberRepository]" };
const QLatin1StringView kLegacyPendingPrefix { "pending:" };

} // namespace

MemberRepository::MemberRepository(PersistenceController& persistence, WebSocketService& webSocketService,
                                   CurrentUserIdProvider currentUserIdProvider, APIClient& api, QObject* parent)
    : QObject(parent)
    , currentUserIdProvider(std::move(currentUserIdProvider))
    , m_persistence(persistence)
    , m_webSocketService(webSocketService)
    , m_organizationService(api)
{
    // Connected here, before any conversation repository can connect, so
    // members are rebuilt first on every presence change.
    connect(&m_webSocketService, &WebSocketService::presenceChange, this, &MemberRepository::rebuildMembers);
}

MemberRepository::~MemberRepository() = default;

namespace {

// Stores the value and announces it, unless it is the value already held.
template <class T> void assignObserved(MemberRepository* self, T& field, T value, void (MemberRepository::*changed)())
{
    // Rows are held by pointer, so for cachedMembers this compares which rows there are and in
    // what order, not what they contain; identityChanged tells of a reload that changed only
    // contents.
    if (field == value)
        return;
    // Stored before the signal goes out, so a slot that reads the getter sees the new value.
    field = std::move(value);
    Q_EMIT(self->*changed)();
}

} // namespace

void MemberRepository::setActiveOrganizationId(std::optional<QString> organizationId)
{
    assignObserved(this, m_activeOrganizationId, std::move(organizationId),
                   &MemberRepository::activeOrganizationIdChanged);
}

void MemberRepository::setMembers(QList<OrganizationMember> members)
{
    assignObserved(this, m_members, std::move(members), &MemberRepository::membersChanged);
}

void MemberRepository::setPendingInvitations(QList<PendingInvitation> invitations)
{
    assignObserved(this, m_pendingInvitations, std::move(invitations), &MemberRepository::pendingInvitationsChanged);
}

void MemberRepository::setCachedMembers(QList<CachedMemberPtr> rows)
{
    assignObserved(this, m_cachedMembers, std::move(rows), &MemberRepository::cachedMembersChanged);
}

std::optional<QString> MemberRepository::currentUserId() const
{
    // An empty provider counts as nobody signed in.
    return currentUserIdProvider ? currentUserIdProvider() : std::nullopt;
}

std::optional<UserStatus> MemberRepository::presenceOf(const QString& userId) const
{
    const auto& users = m_webSocketService.onlineUsers();
    const auto it = users.constFind(userId);
    return it == users.constEnd() ? std::nullopt : std::optional(*it);
}

bool MemberRepository::isOnline(const std::optional<QString>& userId) const
{
    if (!userId)
        return false;
    // A user missing from the presence map is as offline as one reported so.
    const std::optional<UserStatus> status = presenceOf(*userId);
    return status && *status != UserStatus::offline;
}

MemberRepository::LoadScope MemberRepository::currentScope() const
{
    // The session number catches what the two ids cannot: if the same user signs out and in again
    // to the same workspace, the ids match but the session has gone from, say, 3 to 4.
    return { m_session, currentUserId(), m_activeOrganizationId };
}

QCoro::Task<void> MemberRepository::loadMembers(QString organizationId)
{
    // The repository may be destroyed while this coroutine is suspended, so it is looked at
    // through `self` before anything is touched after the awaits.
    QPointer<MemberRepository> self(this);
    const LoadScope startedUnder = currentScope();

    // Both requests go out at once; the tasks start eagerly.
    std::stop_source stopInvitations;
    QCoro::Task<QList<OrganizationMember>> membersTask = m_organizationService.fetchMembers(organizationId);
    QCoro::Task<QList<PendingInvitation>> invitationsTask
        = m_organizationService.fetchPendingInvitations(organizationId, stopInvitations.get_token());

    QList<OrganizationMember> fetched;
    std::exception_ptr membersError;
    try {
        fetched = co_await std::move(membersTask);
    } catch (...) {
        // Kept for later because C++ allows no co_await inside a catch handler, and the
        // invitations request has yet to be awaited.
        membersError = std::current_exception();
    }
    if (membersError) {
        // The invitations are of no use now; let that request end before failing.
        stopInvitations.request_stop();
        try {
            co_await std::move(invitationsTask);
        } catch (...) {
            // Only logged, so that the caller gets the members error and not the one that the stop
            // may have caused.
            Log::line(kMemberRepositoryTag,
                      QStringLiteral("Invitations request ended with the failed members request: ")
                          + currentErrorText());
        }
        std::rethrow_exception(membersError);
    }
    QList<PendingInvitation> invitations;
    try {
        invitations = co_await std::move(invitationsTask);
    } catch (const APIError& e) {
        // A member without the right to see invitations is refused them; the
        // member list stands without pending rows.
        if (!e.isHttpError())
            throw;
        // `invitations` stays empty here, and that empty list later replaces the one shown. An
        // error that is not an HTTP reply fails the whole load before any row is touched.
        Log::line(kMemberRepositoryTag, QStringLiteral("Failed to fetch invitations: ") + e.errorDescription());
    }

    // A switch of workspace or a sign-out while the replies were on their way
    // makes them someone else's: write none of it.
    if (!self || self->currentScope() != startedUnder)
        co_return;

    // No await follows, so the check above need not be repeated.
    ModelContext& c = context();
    const QList<CachedMemberPtr> rows = c.fetch<CachedMember>(
        [&organizationId](const CachedMember& r) { return r.organizationId == organizationId; });

    QSet<QString> fetchedIds;
    fetchedIds.reserve(fetched.size());
    for (const OrganizationMember& m : fetched)
        fetchedIds.insert(m.id);
    QHash<QString, CachedMemberPtr> rowById;
    rowById.reserve(rows.size());
    // Rows the server no longer lists go, the others are indexed by id. With rows a and b cached
    // and b and c fetched, a is removed here, then b is updated and c inserted below.
    for (const CachedMemberPtr& row : rows) {
        if (!fetchedIds.contains(row->id))
            c.remove(row);
        else if (!rowById.contains(row->id))
            rowById.insert(row->id, row);
    }
    for (const OrganizationMember& m : fetched) {
        if (const CachedMemberPtr row = rowById.value(m.id)) {
            row->update(m);
            continue;
        }
        auto row = std::make_shared<CachedMember>(m.id, m.organizationId, m.userId, rec::rawValue(m.role));
        row->update(m);
        // The new row joins the index as well, so an id that comes twice in the reply updates this
        // row instead of adding a second.
        rowById.insert(m.id, c.insert(std::move(row)));
    }
    // Comes before the setters: if the save throws, the published lists still show the earlier
    // state.
    c.save();

    setPendingInvitations(invitations);
    loadCachedMembers();
}

void MemberRepository::purgeLegacyPendingMembers()
{
    try {
        ModelContext& c = context();
        bool removed = false;
        for (const CachedMemberPtr& row : c.fetch<CachedMember>()) {
            if (row->id.startsWith(kLegacyPendingPrefix)) {
                c.remove(row);
                removed = true;
            }
        }
        // Without a match nothing is written to the store.
        if (removed)
            c.save();
    } catch (const StoreError&) {
        // Left for the next launch.
    }
}

void MemberRepository::loadCachedMembers()
{
    if (!m_activeOrganizationId) {
        setCachedMembers({});
        setMembers({});
        return;
    }
    const QString organizationId = *m_activeOrganizationId;
    try {
        setCachedMembers(context().fetch<CachedMember>(
            [&organizationId](const CachedMember& r) { return r.organizationId == organizationId; },
            store::localizedAscending(&CachedMember::userName)));
    } catch (const StoreError& e) {
        Log::line(kMemberRepositoryTag, QStringLiteral("Failed to fetch cached members: ") + e.errorDescription());
        // A failed read leaves an empty list, not the previous one, which may belong to another
        // workspace. The rebuild below then empties `members` too.
        setCachedMembers({});
    }
    rebuildMembers();
    Q_EMIT identityChanged();
}

// Works from the rows already in m_cachedMembers and does not read the store, so it is cheap
// enough to run on each presence change. When the new list equals the old one, setMembers emits
// nothing.
void MemberRepository::rebuildMembers()
{
    const std::optional<QString> me = currentUserId();
    const WebSocketService::PresenceMap users = m_webSocketService.onlineUsers();
    QList<OrganizationMember> list;
    list.reserve(m_cachedMembers.size());
    for (const CachedMemberPtr& row : std::as_const(m_cachedMembers)) {
        // With no known user nobody is left out.
        if (me && row->userId == *me)
            continue;
        const auto it = users.constFind(row->userId);
        list.append(row->toOrganizationMember(it == users.constEnd() ? std::nullopt : std::optional(*it)));
    }
    setMembers(std::move(list));
}

QList<CachedMemberPtr> MemberRepository::rowsOfUser(const QString& userId) const
{
    ModelContext& c = context();
    if (m_indexedRevision != c.revision<CachedMember>()) {
        // The fetch reads the table on first use, which moves the revision.
        const QList<CachedMemberPtr> rows = c.fetch<CachedMember>();
        // Cleared only after the fetch has succeeded: if it throws, the old index and its revision
        // stay, and the next call tries again.
        m_rowsByUser.clear();
        m_rowsByUser.reserve(rows.size());
        for (const CachedMemberPtr& row : rows)
            m_rowsByUser[row->userId].append(row);
        // Read after the fetch, not before. If the first fetch moves the revision from 0 to 1,
        // storing 0 would make the next call rebuild the index for nothing.
        m_indexedRevision = c.revision<CachedMember>();
    }
    return m_rowsByUser.value(userId);
}

std::optional<OrganizationMember> MemberRepository::memberByUserId(const QString& userId) const
{
    if (!m_activeOrganizationId)
        return std::nullopt;
    try {
        // The index spans all workspaces, so the active one is picked out here. A store error ends
        // like an unknown user, with no value.
        for (const CachedMemberPtr& row : rowsOfUser(userId)) {
            if (row->organizationId == *m_activeOrganizationId)
                return row->toOrganizationMember(presenceOf(userId));
        }
    } catch (const StoreError&) {
    }
    return std::nullopt;
}

std::optional<User> MemberRepository::userById(const QString& userId) const
{
    QList<CachedMemberPtr> rows;
    try {
        rows = rowsOfUser(userId);
    } catch (const StoreError&) {
        return std::nullopt;
    }
    if (rows.isEmpty())
        return std::nullopt;
    // Any workspace will do for the identity, so the first row in the store's order is taken.
    return rows.first()->toUser(presenceOf(userId));
}

QList<CachedMemberPtr> MemberRepository::fetchCachedMembers(const QString& userId, const QString& organizationId) const
{
    return context().fetch<CachedMember>([&userId, &organizationId](const CachedMember& r) {
        return r.userId == userId && r.organizationId == organizationId;
    });
}

void MemberRepository::reset()
{
    // Marks loads still under way as stale, even if the same user and workspace come back before
    // their replies. The index by user needs no clearing, as it follows the table's revision.
    ++m_session;
    setActiveOrganizationId(std::nullopt);
    setCachedMembers({});
    setMembers({});
    setPendingInvitations({});
}
