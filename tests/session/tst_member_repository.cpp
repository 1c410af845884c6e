// The member repository against the in-process development server over
// loopback, with the cache in a real SQLite file: cache first, then the
// server; presence from the sockets; loads that must leave the cache alone.
#include "session/MemberRepository.h"

#include "store/RawSql.h"
#include "support/ApiHarness.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace {

// The row belongs to no context until a test inserts it. The role is plain text, so a test can
// store words that are not valid roles, and a row without a name stands for a member whose name is
// unknown.
CachedMemberPtr memberRow(const QString& id, const QString& organizationId, const QString& userId,
                          std::optional<QString> userName, const QString& role = u"member"_s)
{
    auto row = std::make_shared<CachedMember>(id, organizationId, userId, role);
    row->userName = std::move(userName);
    return row;
}

// Keeps the order of the list, because the tests use it to check sorting as well as membership.
QStringList userIds(const QList<OrganizationMember>& members)
{
    QStringList out;
    for (const OrganizationMember& m : members)
        out.append(m.userId);
    return out;
}

// Sorted, so that comparisons do not depend on fetch order. QString compares by character code,
// which puts "PENDING:" ahead of "mem_" in the expected lists.
QStringList rowIds(const QList<CachedMemberPtr>& rows)
{
    QStringList out;
    for (const CachedMemberPtr& r : rows)
        out.append(r->id);
    out.sort();
    return out;
}

// Gives nullopt both for a member without a status and for a user who is not in the list, so it
// cannot tell the two apart. A matching member must have its user set, as it is dereferenced
// unchecked.
std::optional<UserStatus> statusOf(const QList<OrganizationMember>& members, const QString& userId)
{
    for (const OrganizationMember& m : members) {
        if (m.userId == userId)
            return m.user->status;
    }
    return std::nullopt;
}

// Builds the text of a socket message, which tests pass straight to handlePresenceEvent to get a
// presence change without a second client.
QString presenceFrame(const QString& type, const QJsonObject& payload)
{
    return QString::fromUtf8(rec::toJsonBytes(QJsonObject { { u"type"_s, type }, { u"payload"_s, payload } }));
}

const QString kMembersPath = u"/api/rpc/organization/members"_s;
const QString kInvitationsPath = u"/api/auth/organization/list-invitations"_s;

} // namespace

// Each test gets a new server, a new store directory and a new repository from init(). Within a
// test, relaunch() replaces the persistence, the sockets and the repository while server and store
// file stay, so whatever is seen afterwards came from disk or from a new request. Checks look at
// three places: the repository's lists, the context, and the file itself through storedRows().
class TestMemberRepository : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> harness;
    // Holds the store file, so it has to outlive the persistence controller that has the file
    // open.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<PersistenceController> persistence;
    std::unique_ptr<WebSocketService> sockets;
    // Is handed the persistence, the sockets and the client by reference, so it must go before any
    // of them. Declared after them, it is also destroyed first when the members are destroyed in
    // reverse order.
    std::unique_ptr<MemberRepository> repo;
    // The signed-in user, or nullopt when nobody is. The repository reads it through a callback,
    // so a test can change it without building a new repository.
    std::optional<QString> me;
    // Counts identityChanged since the last relaunch(), for the repository made there.
    int identityChanges = 0;

    QString storePath() const { return dir->filePath(u"default.store"_s); }
    // The reference belongs to the current persistence controller and must not be kept across
    // relaunch().
    ModelContext& context() { return persistence->container().mainContext(); }

    // A fresh launch over the same store file.
    void relaunch(WebSocketService::PresenceMap presence = {})
    {
        // Users go before what they use, and the old controller is gone before a new one opens the
        // same file.
        repo.reset();
        sockets.reset();
        persistence.reset();
        persistence = std::make_unique<PersistenceController>(StoreLocation::file(storePath()));
        // storedRows() reads the file, so a store that lived in memory would make those checks
        // meaningless.
        QVERIFY(!persistence->container().isInMemory());
        sockets = std::make_unique<WebSocketService>(*harness->client);
        repo = std::make_unique<MemberRepository>(
            *persistence, *sockets, [this] { return me; }, *harness->client);
        connect(repo.get(), &MemberRepository::identityChanged, this, [this] { ++identityChanges; });
        // Set back after connecting, so that tests count from the launch and not from an earlier
        // repository.
        identityChanges = 0;
    }

    // Writes the rows to disk and then launches again, so the repository finds them as rows of an
    // earlier run. The objects passed in are no longer the live rows afterwards; a test that needs
    // one fetches it again.
    void seed(const QList<CachedMemberPtr>& rows)
    {
        for (const CachedMemberPtr& r : rows)
            context().insert(r);
        context().save();
        relaunch();
    }

    // What the application state does when a workspace becomes active.
    void activate(const QString& organizationId)
    {
        // The order matters: loading uses the active workspace, and purging before the load keeps
        // the old pending rows out of the lists.
        repo->setActiveOrganizationId(organizationId);
        repo->purgeLegacyPendingMembers();
        repo->loadCachedMembers();
    }

    // Opens the file on its own, apart from the context, and so counts what has been saved;
    // pending changes do not show. The condition is pasted into the SQL as it is, and "1" counts
    // all rows.
    int storedRows(const QString& where)
    {
        RawSql sql(storePath());
        return sql.value(u"SELECT count(*) FROM CachedMember WHERE "_s + where).toInt();
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and again for each data row, so rows of one
    // table do not see each other's changes.
    void init()
    {
        harness = std::make_unique<ApiHarness>();
        harness->signIn(u"usr_ada"_s);
        me = u"usr_ada"_s;
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        relaunch();
    }
    // The repository and the sockets go first because they use the controller and the client. The
    // controller follows so that the store is closed before its directory is deleted, and the
    // harness with the client goes last.
    void cleanup()
    {
        repo.reset();
        sockets.reset();
        persistence.reset();
        dir.reset();
        harness.reset();
    }

    // Goes through a whole life of the cache: rows of an earlier run, the list built from them,
    // the server's answer replacing them, and a second launch that shows that answer without
    // loading.
    void cacheFirstThenServer()
    {
        // The last three ids probe the purge of old pending rows. Just "pending:inv_1" goes,
        // although its workspace is not the active one. "PENDING:" differs in case and
        // "x-pending:" does not begin with the word, so both stay.
        seed({ memberRow(u"mem_acme_ada"_s, u"org_acme"_s, u"usr_ada"_s, u"Ada"_s, u"owner"_s),
               memberRow(u"mem_acme_ben"_s, u"org_acme"_s, u"usr_ben"_s, u"Ben cached"_s, u"admin"_s),
               memberRow(u"mem_acme_gone"_s, u"org_acme"_s, u"usr_gone"_s, u"Zed Gone"_s),
               memberRow(u"mem_studio_ben"_s, u"org_studio"_s, u"usr_ben"_s, u"Ben elsewhere"_s),
               memberRow(u"pending:inv_1"_s, u"org_studio"_s, u"inv_1"_s, std::nullopt),
               memberRow(u"PENDING:inv_2"_s, u"org_acme"_s, u"inv_2"_s, std::nullopt),
               memberRow(u"x-pending:inv_3"_s, u"org_studio"_s, u"inv_3"_s, std::nullopt) });
        activate(u"org_acme"_s);

        // From the cache alone, before any request.
        QVERIFY(!harness->control().lastRequest(kMembersPath));
        QCOMPARE(rowIds(context().fetch<CachedMember>()),
                 (QStringList { u"PENDING:inv_2"_s, u"mem_acme_ada"_s, u"mem_acme_ben"_s, u"mem_acme_gone"_s,
                                u"mem_studio_ben"_s, u"x-pending:inv_3"_s }));
        QCOMPARE(storedRows(u"id = 'pending:inv_1'"_s), 0);
        // The row without a name sorts first; the signed-in user is left out.
        QCOMPARE(userIds(repo->members()), (QStringList { u"inv_2"_s, u"usr_ben"_s, u"usr_gone"_s }));
        // The signed-in user is missing from members() but can still be looked up by id.
        QCOMPARE(repo->memberByUserId(u"usr_ada"_s)->role, MemberRole::owner);
        QCOMPARE(identityChanges, 1);
        // Held across the load, to see whether the load changes this object or puts another in its
        // place.
        const CachedMemberPtr benRow = context().fetchById<CachedMember>(u"mem_acme_ben"_s);

        QSignalSpy membersChanged(repo.get(), &MemberRepository::membersChanged);
        const auto loaded = runTask(repo->loadMembers(u"org_acme"_s));
        QVERIFY(loaded.ok());
        // Members and invitations come from two requests, yet listeners hear of one change.
        QCOMPARE(membersChanged.size(), 1);
        // The server's list: Dee has no name and sorts first.
        const QStringList listed { u"usr_dee"_s, u"usr_ben"_s, u"usr_cy"_s, u"usr_kim"_s, u"usr_lou"_s };
        QCOMPARE(userIds(repo->members()), listed);
        // The five shown and the signed-in user, who is cached like anyone else.
        QCOMPARE(repo->cachedMembers().size(), 6);
        QVERIFY(repo->cachedMembers().contains(benRow)); // updated in place
        QCOMPARE(benRow->userName, u"Ben Demo"_s);
        QCOMPARE(benRow->userEmail, u"ben@zelk.test"_s);
        QCOMPARE(repo->memberByUserId(u"usr_ben"_s)->role, MemberRole::admin);
        // Invitations are kept in a list of their own and add no member rows, which is why the
        // count of cached rows above stays at six.
        QCOMPARE(repo->pendingInvitations().size(), 3);
        QCOMPARE(repo->pendingInvitations().first().id, u"inv_acme_new"_s);
        // One from activating the workspace and one from the load.
        QCOMPARE(identityChanges, 2);

        // Saved: another workspace's rows untouched.
        QCOMPARE(storedRows(u"organizationId = 'org_acme'"_s), 6);
        // Rows of the loaded workspace that the server did not list are deleted, including the odd
        // pending one that the purge had spared.
        QCOMPARE(storedRows(u"id IN ('mem_acme_gone', 'PENDING:inv_2')"_s), 0);
        QCOMPARE(storedRows(u"id = 'mem_studio_ben' AND userName = 'Ben elsewhere'"_s), 1);
        // A row created by the load also gets a sync time, where the seeded rows were given none.
        QVERIFY(storedRows(u"id = 'mem_acme_cy' AND lastSyncedAt > 0"_s) == 1);

        // The next launch shows the server's list from the cache at once.
        relaunch();
        // No loadMembers() follows this, so the list below can come from the file alone.
        activate(u"org_acme"_s);
        QCOMPARE(userIds(repo->members()), listed);
        QCOMPARE(repo->userById(u"usr_cy"_s)->name, u"Cy Demo"_s);
    }

    // Covers the rules for turning rows into lists, without any load from the server: who is left
    // out, how roles are read, which look-ups cross workspaces, and when listeners are told.
    void cachedListRules()
    {
        seed({ memberRow(u"m1"_s, u"o1"_s, u"u_bob"_s, u"bob"_s, u"Admin"_s),
               memberRow(u"m2"_s, u"o1"_s, u"u_alice"_s, u"Alice"_s, u"admin"_s),
               memberRow(u"m3"_s, u"o1"_s, u"u_10"_s, u"user10"_s, u"guest"_s),
               memberRow(u"m4"_s, u"o1"_s, u"u_9"_s, u"user9"_s, u"owner"_s),
               memberRow(u"m5"_s, u"o2"_s, u"u_far"_s, u"Far Away"_s) });
        // Set before activating, since building the list is the moment when the signed-in user is
        // left out.
        me = u"u_9"_s;
        activate(u"o1"_s);
        QCOMPARE(userIds(repo->members()), (QStringList { u"u_alice"_s, u"u_bob"_s, u"u_10"_s }));
        // Only the exact role words count; anything else is a plain member.
        QCOMPARE(repo->members()[1].role, MemberRole::member);
        // "guest" is not a known role, and "Admin" in the check above fails on its capital letter.
        // Both fall back to plain member and so do not gain rights by accident.
        QCOMPARE(repo->members()[2].role, MemberRole::member);
        QCOMPARE(repo->memberByUserId(u"u_9"_s)->role, MemberRole::owner);
        QVERIFY(!repo->memberByUserId(u"u_far"_s));
        QCOMPARE(repo->userById(u"u_far"_s)->name, u"Far Away"_s); // any workspace
        QVERIFY(!repo->userById(u"u_nobody"_s));
        QCOMPARE(rowIds(repo->fetchCachedMembers(u"u_bob"_s, u"o1"_s)), QStringList { u"m1"_s });
        // User and workspace must both match; bob exists, but not in o2.
        QVERIFY(repo->fetchCachedMembers(u"u_bob"_s, u"o2"_s).isEmpty());

        me.reset();
        // The repository learns of the signed-in user through the callback, so the list has to be
        // rebuilt after the change. With nobody signed in, no one is left out, and the three
        // become four.
        repo->rebuildMembers();
        QCOMPARE(repo->members().size(), 4);

        // No workspace: both lists empty, nobody told.
        repo->setActiveOrganizationId(std::nullopt);
        repo->loadCachedMembers();
        QVERIFY(repo->members().isEmpty() && repo->cachedMembers().isEmpty());
        // Still the one from activate(): neither the rebuild nor the load without a workspace has
        // added to it.
        QCOMPARE(identityChanges, 1);

        // A store that cannot be read: the log line, empty lists, listeners told.
        LogCapture log;
        repo->setActiveOrganizationId(u"o1"_s);
        context().injectFailure(StoreOperation::fetch, u"disk gone"_s, CachedMember::kModelName);
        repo->loadCachedMembers();
        QVERIFY(log.lines().contains(u"[MemberRepository] Failed to fetch cached members: disk gone"_s));
        QVERIFY(repo->members().isEmpty());
        // The failed read is announced, unlike the load without a workspace, so views drop what
        // they were showing.
        QCOMPARE(identityChanges, 2);
    }

    void presenceFollowsSocketEvents()
    {
        // A listener that was there first, and sees the table before the list is rebuilt.
        QList<std::optional<UserStatus>> seenBeforeRebuild;
        // Qt calls slots in the order in which they were connected. This listener is connected
        // before the repository below is built, so it runs before that repository's own handler.
        connect(sockets.get(), &WebSocketService::presenceChange, sockets.get(),
                [this, &seenBeforeRebuild] { seenBeforeRebuild.append(statusOf(repo->members(), u"usr_ben"_s)); });
        // Replaces the repository from init(), whose connection to the sockets is older than the
        // listener's. The new one is not connected to the identityChanges counter.
        repo = std::make_unique<MemberRepository>(
            *persistence, *sockets, [this] { return me; }, *harness->client);
        repo->setActiveOrganizationId(u"org_acme"_s);
        QVERIFY(runTask(repo->loadMembers(u"org_acme"_s)).ok());
        QVERIFY(!repo->isOnline(u"usr_ben"_s));

        // A second client with its own session for Ben, so that his status travels through the
        // server as another user's would.
        auto benClient = harness->makeClient(harness->server.baseUrl(), ApiHarness::kTimeout);
        runTask(benClient->setSessionToken(harness->server.state().createSession(u"usr_ben"_s).token));
        WebSocketService ben(*benClient);
        sockets->connectPresence(u"org_acme"_s, u"usr_ada"_s);
        ben.connectPresence(u"org_acme"_s, u"usr_ben"_s);
        // Presence arrives through the event loop some time after connecting, so the test polls
        // instead of checking once.
        QTRY_COMPARE(statusOf(repo->members(), u"usr_ben"_s), UserStatus::online);
        QVERIFY(repo->isOnline(u"usr_ben"_s));
        QCOMPARE(repo->memberByUserId(u"usr_ben"_s)->user->status, UserStatus::online);

        // Drops what was recorded while Ben came online, so the first entry below belongs to the
        // change to busy.
        seenBeforeRebuild.clear();
        ben.sendPresenceStatus(UserStatus::busy);
        QTRY_COMPARE(statusOf(repo->members(), u"usr_ben"_s), UserStatus::busy);
        // The listener still saw the old status in the list. Code that hangs on presenceChange
        // therefore must not expect members() to be up to date; membersChanged is the signal for
        // that.
        QCOMPARE(seenBeforeRebuild.first(), UserStatus::online);
        QVERIFY(repo->isOnline(u"usr_ben"_s));

        // A change for someone outside the list leaves it unannounced.
        QSignalSpy membersChanged(repo.get(), &MemberRepository::membersChanged);
        sockets->handlePresenceEvent(
            presenceFrame(u"presence:update"_s, { { u"userId"_s, u"usr_stranger"_s }, { u"status"_s, u"ONLINE"_s } }));
        // Whether someone is online is answered from the presence table, so it works for a user
        // who is not a member here.
        QVERIFY(repo->isOnline(u"usr_stranger"_s));
        QCOMPARE(membersChanged.size(), 0);

        ben.disconnectPresence();
        // After leaving, the status is gone altogether and not set to OFFLINE.
        QTRY_VERIFY(!statusOf(repo->members(), u"usr_ben"_s));
        QVERIFY(!repo->isOnline(u"usr_ben"_s));
    }

    // Away and busy count as online. Offline, a user without an entry and a missing id do not.
    void isOnlineByStatus()
    {
        QJsonArray users;
        const QList<std::pair<QString, QString>> table { { u"u_on"_s, u"ONLINE"_s },
                                                         { u"u_away"_s, u"AWAY"_s },
                                                         { u"u_busy"_s, u"BUSY"_s },
                                                         { u"u_off"_s, u"OFFLINE"_s } };
        for (const auto& [id, status] : table)
            users.append(QJsonObject { { u"userId"_s, id }, { u"status"_s, status } });
        // One room:joined message carries the whole table, so no socket has to be connected for
        // this test.
        sockets->handlePresenceEvent(presenceFrame(u"room:joined"_s, { { u"users"_s, users } }));
        QVERIFY(repo->isOnline(u"u_on"_s) && repo->isOnline(u"u_away"_s) && repo->isOnline(u"u_busy"_s));
        QVERIFY(!repo->isOnline(u"u_off"_s));
        QVERIFY(!repo->isOnline(u"u_missing"_s));
        // The id is optional, so callers need not check for a missing user first.
        QVERIFY(!repo->isOnline(std::nullopt));
    }

    void failedLoadChangesNothing_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("members request") << u"members"_s;
        QTest::newRow("invitations request") << u"invitations"_s;
        QTest::newRow("cache fetch") << u"fetch"_s;
        QTest::newRow("cache save") << u"save"_s;
    }
    // Whichever step fails, the error reaches the caller while the lists, the signals and the file
    // stay as they were. The failed save differs in one point: its changes remain pending in the
    // context.
    void failedLoadChangesNothing()
    {
        QFETCH(QString, fault);
        seed({ memberRow(u"mem_acme_ben"_s, u"org_acme"_s, u"usr_ben"_s, u"Ben cached"_s),
               memberRow(u"mem_acme_gone"_s, u"org_acme"_s, u"usr_gone"_s, u"Gone"_s) });
        activate(u"org_acme"_s);
        // A copy, compared member by member after the failed load.
        const QList<OrganizationMember> before = repo->members();
        QSignalSpy membersChanged(repo.get(), &MemberRepository::membersChanged);

        if (fault == u"members"_s) {
            harness->script(kMembersPath, devserver::HttpReply::error(500, u"down"_s));
            // Still running when the members fail: it must be cut short, not awaited out.
            auto held = devserver::HttpReply::json(200, QJsonArray());
            // Longer than the 2000 ms limit checked below. Waiting for this reply would take at
            // least 2500 ms, so a shorter run proves that the load gave up early.
            held.delayMs = 2500;
            harness->script(kInvitationsPath, held);
        } else if (fault == u"invitations"_s) {
            // A refusal leaves the invitations out (below); a reply that is
            // not one still fails the load.
            harness->script(kInvitationsPath, devserver::HttpReply::bytes(200, "{", "application/json"));
        } else if (fault == u"fetch"_s) {
            // Injected after activate(), so that it hits the load's own fetch and not the first
            // reading of the cache.
            context().injectFailure(StoreOperation::fetch, u"disk gone"_s, CachedMember::kModelName);
        } else {
            context().injectFailure(StoreOperation::save, u"disk full"_s);
        }
        QElapsedTimer timer;
        timer.start();
        const auto outcome = runTask(repo->loadMembers(u"org_acme"_s));
        QVERIFY(!outcome.ok());
        if (fault == u"members"_s) {
            QCOMPARE(outcome.errorAs<APIError>()->statusCode(), 500);
            // The load ends with the members' error as soon as it is known, without the second
            // reply.
            QVERIFY2(timer.elapsed() < 2000, "the invitations request was waited out");
        } else if (fault == u"invitations"_s) {
            // The request itself succeeded with status 200 but its body is not valid JSON. So the
            // error is an APIError without being an HTTP error, which is what sets this apart from
            // a refusal.
            QVERIFY(outcome.errorAs<APIError>() && !outcome.errorAs<APIError>()->isHttpError());
        } else {
            QCOMPARE(outcome.errorAs<StoreError>()->errorDescription(),
                     fault == u"fetch"_s ? u"disk gone"_s : u"disk full"_s);
        }

        QCOMPARE(repo->members(), before);
        QCOMPARE(membersChanged.size(), 0);
        QVERIFY(repo->pendingInvitations().isEmpty());
        // The one from activate(); the failed load adds none.
        QCOMPARE(identityChanges, 1);
        QCOMPARE(storedRows(u"id = 'mem_acme_gone'"_s), 1);
        QCOMPARE(storedRows(u"id = 'mem_acme_ben' AND userName = 'Ben cached'"_s), 1);
        if (fault == u"save"_s) {
            // Kept as pending changes: the next save, by anyone, writes them.
            QVERIFY(context().hasChanges());
            // This save goes through, so the injected failure was used up by the load.
            context().save();
            QCOMPARE(storedRows(u"organizationId = 'org_acme'"_s), 6);
            // Deletions were pending along with the additions, so both reach the file together.
            QCOMPARE(storedRows(u"id = 'mem_acme_gone'"_s), 0);
        } else {
            // A load that fails earlier leaves nothing behind for someone else's save to write.
            QVERIFY(!context().hasChanges());
        }
    }

    // The server lets only owners and admins list invitations; anyone else
    // still gets the member list, without pending rows.
    void refusedInvitationsLeaveTheMembers_data()
    {
        QTest::addColumn<QString>("refusal");
        // An empty value means that no reply is scripted, so the development server decides by the
        // role of the signed-in user.
        QTest::newRow("plain member, as the server answers") << QString();
        QTest::newRow("any other HTTP error") << u"500"_s;
    }
    // The first load fills the invitations as an admin or owner sees them, and the second runs as
    // usr_cy and is refused. Without the first, an empty list at the end would prove nothing.
    void refusedInvitationsLeaveTheMembers()
    {
        QFETCH(QString, refusal);
        // An earlier load, as an admin would have seen it.
        activate(u"org_acme"_s);
        QVERIFY(runTask(repo->loadMembers(u"org_acme"_s)).ok());
        QCOMPARE(repo->pendingInvitations().size(), 3);

        harness->signIn(u"usr_cy"_s);
        // The session and the repository's idea of the user are separate here, so both have to be
        // changed.
        me = u"usr_cy"_s;
        if (!refusal.isEmpty())
            harness->script(kInvitationsPath, devserver::HttpReply::error(refusal.toInt(), u"down"_s));
        LogCapture log;
        QVERIFY(runTask(repo->loadMembers(u"org_acme"_s)).ok());
        // The refusal clears the invitations of the earlier load, so a user without the right to
        // see them is not left with an old list.
        QVERIFY(repo->pendingInvitations().isEmpty());
        // Sorted because this test is about who is shown, not about their order.
        QStringList shown = userIds(repo->members());
        shown.sort();
        // Ada, left out before as the signed-in user, now appears, and usr_cy is missing in turn.
        QCOMPARE(shown, (QStringList { u"usr_ada"_s, u"usr_ben"_s, u"usr_dee"_s, u"usr_kim"_s, u"usr_lou"_s }));
        QCOMPARE(storedRows(u"organizationId = 'org_acme'"_s), 6);
        // The filter stops before the status code, since the two data rows are refused with
        // different ones. The refusal is logged once and does not fail the load.
        QCOMPARE(log.lines().filter(u"[MemberRepository] Failed to fetch invitations: HTTP error: "_s).size(), 1);
    }

    // An empty list is a valid answer and not a failure: it deletes the rows of this workspace,
    // leaves other workspaces alone, and still lets the invitations through.
    void emptyServerListEmptiesWorkspace()
    {
        seed({ memberRow(u"mem_acme_ben"_s, u"org_acme"_s, u"usr_ben"_s, u"Ben"_s),
               memberRow(u"mem_studio_ben"_s, u"org_studio"_s, u"usr_ben"_s, u"Ben"_s) });
        activate(u"org_acme"_s);
        harness->script(kMembersPath, devserver::HttpReply::json(200, QJsonObject { { u"members"_s, QJsonArray() } }));
        QVERIFY(runTask(repo->loadMembers(u"org_acme"_s)).ok());
        QVERIFY(repo->members().isEmpty());
        QCOMPARE(repo->pendingInvitations().size(), 3);
        QCOMPARE(storedRows(u"organizationId = 'org_acme'"_s), 0);
        QCOMPARE(storedRows(u"organizationId = 'org_studio'"_s), 1);
    }

    // A load still on its way when the workspace changes or the user signs
    // out must not write the old workspace's or the old session's rows.
    void staleLoadAppliesNothing_data()
    {
        // The first row is the control. It shows that the delayed reply is applied when nothing
        // happens, without which the other rows could pass for the wrong reason.
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("nothing (the load applies)") << u"nothing"_s;
        QTest::newRow("workspace switch") << u"switch"_s;
        QTest::newRow("sign-out") << u"sign-out"_s;
        QTest::newRow("sign-out, then the same user back in") << u"sign-in again"_s;
    }
    void staleLoadAppliesNothing()
    {
        QFETCH(QString, meanwhile);
        // Both workspaces have rows, so the switch can show that the new list is in place and that
        // the old workspace's row kept its cached name.
        seed({ memberRow(u"mem_acme_ben"_s, u"org_acme"_s, u"usr_ben"_s, u"Ben cached"_s),
               memberRow(u"mem_studio_ada"_s, u"org_studio"_s, u"usr_ada"_s, u"Ada"_s),
               memberRow(u"mem_studio_ben"_s, u"org_studio"_s, u"usr_ben"_s, u"Ben"_s) });
        activate(u"org_acme"_s);

        // This member exists in neither the seeded rows nor the server's usual list, so a stored
        // row for it can have come from the held reply alone.
        const QJsonObject zed { { u"id"_s, u"mem_acme_zed"_s },
                                { u"userId"_s, u"usr_zed"_s },
                                { u"organizationId"_s, u"org_acme"_s },
                                { u"role"_s, u"member"_s },
                                { u"user"_s,
                                  QJsonObject { { u"id"_s, u"usr_zed"_s }, { u"email"_s, u"zed@zelk.test"_s } } } };
        auto held = devserver::HttpReply::json(200, QJsonObject { { u"members"_s, QJsonArray { zed } } });
        // Keeps the reply back long enough for the switch or the sign-out below to happen first.
        held.delayMs = 300;
        harness->script(kMembersPath, held);

        // A QCoro task starts running when it is called, so the load is under way before the next
        // line. It is awaited further down, after the change.
        QCoro::Task<void> load = repo->loadMembers(u"org_acme"_s);
        if (meanwhile == u"switch"_s) {
            activate(u"org_studio"_s);
        } else if (meanwhile != u"nothing"_s) {
            // The steps of a sign-out: the cache is wiped, the repository reset, and then nobody
            // is signed in.
            persistence->clearAllCachedData();
            repo->reset();
            me.reset();
            if (meanwhile == u"sign-in again"_s) {
                // User and workspace are now the same as when the load began, so comparing their
                // ids could not expose the late reply. It still has to be dropped, because the
                // session it was made for is over.
                me = u"usr_ada"_s;
                activate(u"org_acme"_s);
            }
        }
        // A load that is dropped ends without an error, so the caller has nothing to report.
        QVERIFY(runTask(std::move(load)).ok());

        const bool applies = meanwhile == u"nothing"_s;
        QCOMPARE(storedRows(u"id = 'mem_acme_zed'"_s), applies ? 1 : 0);
        // The invitations of the same load are dropped too, even though their request was not held
        // back.
        QCOMPARE(repo->pendingInvitations().isEmpty(), !applies);
        if (applies)
            QCOMPARE(userIds(repo->members()), QStringList { u"usr_zed"_s });
        else if (meanwhile == u"switch"_s) {
            QCOMPARE(userIds(repo->members()), QStringList { u"usr_ben"_s });
            QCOMPARE(storedRows(u"id = 'mem_acme_ben' AND userName = 'Ben cached'"_s), 1);
        } else {
            QVERIFY(repo->members().isEmpty());
            // Nothing at all is left in the table: the sign-out removed the seeded rows, and the
            // late reply put none back.
            QCOMPARE(storedRows(u"1"_s), 0);
        }
        // Dropping the reply must also leave no pending rows in the context, as the next save
        // would write them.
        QVERIFY(!context().hasChanges());
    }

    // Look-ups by user id follow whoever changes the member rows: loads,
    // a row put straight into the store, and sign-out's wipe. Each change
    // comes right after a look-up, so an index that missed it would answer.
    void lookUpsFollowEveryChangeOfTheRows()
    {
        // One row the server will confirm, one it no longer lists, and one from another workspace,
        // so that each kind of change can be told from the others.
        seed({ memberRow(u"mem_acme_ben"_s, u"org_acme"_s, u"usr_ben"_s, u"Ben cached"_s),
               memberRow(u"mem_acme_gone"_s, u"org_acme"_s, u"usr_gone"_s, u"Gone"_s),
               memberRow(u"mem_studio_far"_s, u"org_studio"_s, u"usr_far"_s, u"Far Away"_s) });
        activate(u"org_acme"_s);
        // Asking for someone who is not there matters as well: a remembered "not found" would hide
        // Cy after the load.
        QVERIFY(!repo->userById(u"usr_cy"_s) && !repo->memberByUserId(u"usr_cy"_s));
        QCOMPARE(repo->userById(u"usr_gone"_s)->name, u"Gone"_s);
        QVERIFY(repo->memberByUserId(u"usr_gone"_s));

        // The load adds Cy and, as the server no longer lists them, drops Gone.
        QVERIFY(runTask(repo->loadMembers(u"org_acme"_s)).ok());
        // Cy was looked up in vain before the load, so this answer shows that the earlier result
        // was not kept.
        QCOMPARE(repo->userById(u"usr_cy"_s)->name, u"Cy Demo"_s);
        QCOMPARE(repo->memberByUserId(u"usr_cy"_s)->organizationId, u"org_acme"_s);
        QVERIFY(!repo->userById(u"usr_gone"_s) && !repo->memberByUserId(u"usr_gone"_s));
        // Any workspace for the identity, only the active one for the member.
        QCOMPARE(repo->userById(u"usr_far"_s)->name, u"Far Away"_s);
        QVERIFY(!repo->memberByUserId(u"usr_far"_s));

        // Someone else's insert, not yet saved, and no reload.
        context().insert(memberRow(u"mem_acme_new"_s, u"org_acme"_s, u"usr_new"_s, u"New"_s));
        // Neither saved nor loaded, the row is found at once, so look-ups follow the context and
        // not the file or the repository's last load.
        QCOMPARE(repo->userById(u"usr_new"_s)->name, u"New"_s);
        QCOMPARE(repo->memberByUserId(u"usr_new"_s)->userId, u"usr_new"_s);
        // Removing the row again, still unsaved, must be noticed just as fast as adding it.
        context().remove(context().fetchById<CachedMember>(u"mem_acme_new"_s));
        QVERIFY(!repo->userById(u"usr_new"_s));

        // Sign-out's wipe, seen before the repository itself is reset.
        persistence->clearAllCachedData();
        // The wipe covers all workspaces, so the user from org_studio is gone too.
        QVERIFY(!repo->userById(u"usr_ben"_s) && !repo->userById(u"usr_far"_s));
        QVERIFY(!repo->memberByUserId(u"usr_ben"_s));
        repo->reset();
        // After the reset there is no active workspace either, and the look-up still answers with
        // nothing.
        QVERIFY(!repo->memberByUserId(u"usr_ben"_s));
    }
};

ZELK_TEST_GUILESS_MAIN(TestMemberRepository)
#include "tst_member_repository.moc"
