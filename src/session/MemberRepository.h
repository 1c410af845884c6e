#pragma once

#include "api/OrganizationService.h"
#include "realtime/WebSocketService.h"
#include "store/PersistenceController.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

// The member list and pending invitations of the active workspace. The list
// comes from the cached member rows, so it shows at once; a server load then
// brings the rows up to date. Each member carries the presence the socket
// service reports, and the list is rebuilt whenever presence changes. The
// current user is left out of `members` but not out of `cachedMembers`.
//
// Main thread only. One instance lives for the whole run; sign-out empties it.
class MemberRepository final : public QObject {
    Q_OBJECT
public:
    using CurrentUserIdProvider = std::function<std::optional<QString>()>;

    // Rebuilds `members` on every presence change of `webSocketService`.
    // `api` is the client the repository's own OrganizationService calls.
    MemberRepository(PersistenceController& persistence, WebSocketService& webSocketService,
                     CurrentUserIdProvider currentUserIdProvider, APIClient& api = APIClient::shared(),
                     QObject* parent = nullptr);
    ~MemberRepository() override;

    // ---- Observed state; each setter is silent when the value is unchanged ----
    const QList<OrganizationMember>& members() const { return m_members; }
    const QList<PendingInvitation>& pendingInvitations() const { return m_pendingInvitations; }
    const std::optional<QString>& activeOrganizationId() const { return m_activeOrganizationId; }
    // Setting it loads nothing; the caller follows with the purge and loadCachedMembers.
    void setActiveOrganizationId(std::optional<QString> organizationId);
    // The active workspace's rows as last read from the cache, by user name.
    const QList<CachedMemberPtr>& cachedMembers() const { return m_cachedMembers; }

    PersistenceController& persistence() const { return m_persistence; }
    WebSocketService& webSocketService() const { return m_webSocketService; }
    OrganizationService& organizationService() { return m_organizationService; }

    // Any status but "OFFLINE" counts as online.
    bool isOnline(const std::optional<QString>& userId) const;

    // Members and invitations from the server, written into the workspace's
    // rows and saved; then `pendingInvitations` and a reload from the cache.
    // Throws the request's or the store's error with nothing changed (after a
    // failed save the changes stay pending in the main context). A load that
    // outlives its session or its active workspace applies nothing.
    QCoro::Task<void> loadMembers(QString organizationId);
    // Rows left by earlier builds, of any workspace, whose id starts with "pending:".
    void purgeLegacyPendingMembers();
    // Reloads `cachedMembers` and `members` for the active workspace, then
    // emits identityChanged (not without a workspace).
    void loadCachedMembers();
    void rebuildMembers();

    // The active workspace's cached row of the user, with presence; the
    // current user included.
    std::optional<OrganizationMember> memberByUserId(const QString& userId) const;
    // The cached identity from any workspace, with presence.
    std::optional<User> userById(const QString& userId) const;
    // The member rows of that user in that workspace. Throws StoreError.
    QList<CachedMemberPtr> fetchCachedMembers(const QString& userId, const QString& organizationId) const;

    // Sign-out: no workspace and empty lists; the callbacks and the provider stay.
    void reset();

    // Replaced by the application state once it can name the signed-in user.
    CurrentUserIdProvider currentUserIdProvider;
Q_SIGNALS:
    // After every reload of `cachedMembers` for a workspace.
    void identityChanged();
    void membersChanged();
    void pendingInvitationsChanged();
    void activeOrganizationIdChanged();
    void cachedMembersChanged();

private:
    // What a server load must still find when its replies arrive.
    struct LoadScope {
        quint64 session = 0;
        std::optional<QString> userId;
        std::optional<QString> organizationId;
        friend bool operator==(const LoadScope&, const LoadScope&) = default;
    };
    LoadScope currentScope() const;
    std::optional<QString> currentUserId() const;
    std::optional<UserStatus> presenceOf(const QString& userId) const;
    void setMembers(QList<OrganizationMember> members);
    void setPendingInvitations(QList<PendingInvitation> invitations);
    void setCachedMembers(QList<CachedMemberPtr> rows);
    ModelContext& context() const { return m_persistence.container().mainContext(); }
    // The user's cached rows of every workspace, in the store's order. Throws StoreError.
    QList<CachedMemberPtr> rowsOfUser(const QString& userId) const;

    QList<OrganizationMember> m_members;
    QList<PendingInvitation> m_pendingInvitations;
    PersistenceController& m_persistence;
    WebSocketService& m_webSocketService;
    OrganizationService m_organizationService;
    std::optional<QString> m_activeOrganizationId;
    QList<CachedMemberPtr> m_cachedMembers;
    // Counts sign-outs, so a load started before one is known for stale.
    quint64 m_session = 0;
    // Every cached member row by user id, rebuilt when the member table's
    // revision has moved, whoever changed it.
    mutable QHash<QString, QList<CachedMemberPtr>> m_rowsByUser;
    mutable std::optional<quint64> m_indexedRevision;
};
