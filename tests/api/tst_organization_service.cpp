// The workspace service against the in-process development server: what a
// member sees and may do, what a non-member is refused, and bodies the
// server must refuse without changing anything.
#include "ApiHarness.h"

#include "api/AuthService.h"
#include "api/OrganizationService.h"
#include "model/Record.h"
#include "support/TestMain.h"

#include <QJsonObject>

using namespace std::chrono_literals;

namespace {

// Keeps the list's order, so comparing the result checks the order of the workspaces as well as
// which ones came.
QStringList ids(const QList<Organization>& list)
{
    QStringList out;
    for (const Organization& o : list)
        out.append(o.id);
    return out;
}

} // namespace

// Each case, and each data row, builds its own ApiHarness, so changes to the server's state do not
// reach the next one. The harness is declared before the service because the service is built on
// its client.
class TestOrganizationService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void memberSeesAndChangesTheWorkspace();
    void createRefusesATakenSlug();
    void nonMemberIsRefused_data();
    void nonMemberIsRefused();
    void badBodiesChangeNothing_data();
    void badBodiesChangeNothing();
};

// The steps build on each other: the session from signIn carries through, the created workspace
// raises the list from two to three, and sign-out comes last because the calls before it need the
// session.
void TestOrganizationService::memberSeesAndChangesTheWorkspace()
{
    ApiHarness h;
    // The token is kept because the server's state is looked up by it below, for the active
    // workspace and for the session itself.
    const QString token = h.signIn(QStringLiteral("usr_ada"));
    OrganizationService service(*h.client);

    const auto list = runTask(service.listOrganizations());
    QVERIFY(list.ok());
    QCOMPARE(ids(*list.value), (QStringList { QStringLiteral("org_acme"), QStringLiteral("org_studio") }));
    // From here on every request carries the session cookie, which the
    // server holds state-changing requests to account for (their Origin).
    QVERIFY(!HttpSession::cookieJar().cookiesForUrl(h.server.baseUrl()).isEmpty());
    QCOMPARE(list.value->at(0).slug, QStringLiteral("acme-demo"));

    const auto full = runTask(service.getFullOrganization(QStringLiteral("org_acme")));
    QCOMPARE(full.value->name, QStringLiteral("Acme Demo"));

    const auto members = runTask(service.fetchMembers(QStringLiteral("org_acme")));
    QVERIFY(members.ok());
    // The seeded members are compared by position, so this depends on the order in which the
    // server sends them.
    QCOMPARE(members.value->size(), 6);
    QCOMPARE(members.value->at(0).role, MemberRole::owner);
    QCOMPARE(members.value->at(1).role, MemberRole::admin);
    QCOMPARE(members.value->at(2).role, MemberRole::member);
    QCOMPARE(members.value->at(3).user->name, std::nullopt); // still to complete the profile

    // The accepted invitation is the server's; only the pending ones reach us.
    const auto invitations = runTask(service.fetchPendingInvitations(QStringLiteral("org_acme")));
    QCOMPARE(invitations.value->size(), 3);
    QCOMPARE(invitations.value->at(0).email, QStringLiteral("new@zelk.test"));

    QVERIFY(runTask(service.setActiveOrganization(QStringLiteral("org_studio"))).ok());
    // The active workspace belongs to the session, not to the user: it is stored under the token.
    QCOMPARE(h.server.state().workspaces.activeBySession.value(token), QStringLiteral("org_studio"));

    // No slug is passed, so it is derived from the name: the spaces become dashes and the hash is
    // dropped, giving "zelk-lab-1".
    const auto created = runTask(service.createOrganization(QStringLiteral("Zelk Lab #1")));
    QVERIFY(created.ok());
    QCOMPARE(created.value->slug, QStringLiteral("zelk-lab-1"));
    const auto own = runTask(service.fetchMembers(created.value->id));
    // Creating a workspace also enrols its creator as the only member, with the owner role.
    QCOMPARE(own.value->size(), 1);
    QCOMPARE(own.value->at(0).userId, QStringLiteral("usr_ada"));
    QCOMPARE(own.value->at(0).role, MemberRole::owner);
    QCOMPARE(runTask(service.listOrganizations()).value->size(), 3);

    // Sign-out is taken by the server too: the session is gone there.
    QVERIFY(runTask(AuthService(*h.client).signOut()).ok());
    // Looks in the server's own state, since a successful reply alone would not prove that the
    // session ended there.
    QVERIFY(!h.server.state().session(token.toLatin1()));
}

void TestOrganizationService::createRefusesATakenSlug()
{
    ApiHarness h;
    h.signIn(QStringLiteral("usr_cy"));
    OrganizationService service(*h.client);
    // Taken before both attempts, so the one comparison at the end covers the two refusals
    // together.
    const qsizetype seeded = h.server.state().workspaces.organizations.size();
    // The slug given here is used in place of one derived from the name. "Other name" would not
    // collide by itself, so the refusal comes from the slug.
    const auto taken = runTask(service.createOrganization(QStringLiteral("Other name"), QStringLiteral("acme-demo")));
    QCOMPARE(ApiHarness::httpStatus(taken.error), 400);
    QVERIFY(taken.errorAs<APIError>()->data()->contains("already taken"));
    // Only characters outside the slug alphabet: the empty slug is sent and refused.
    QCOMPARE(ApiHarness::httpStatus(runTask(service.createOrganization(QStringLiteral("ÄÖÜ!"))).error), 400);
    QCOMPARE(h.server.state().workspaces.organizations.size(), seeded);
}

void TestOrganizationService::nonMemberIsRefused_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<qint64>("status");
    // Four operations, each with and without a session, make eight rows; the unknown workspace
    // adds a ninth. The numbers are the case labels of the switch in nonMemberIsRefused, so a new
    // operation needs a change in both places.
    for (int op = 0; op < 4; ++op) {
        QTest::addRow("op %d, non-member", op) << op << true << qint64(403);
        // Without a session the answer is 401 even though the workspace exists; 403 is for a known
        // user who is not a member.
        QTest::addRow("op %d, no token", op) << op << false << qint64(401);
    }
    QTest::addRow("unknown workspace") << 0 << true << qint64(404);
}

void TestOrganizationService::nonMemberIsRefused()
{
    QFETCH(int, operation);
    QFETCH(bool, signedIn);
    QFETCH(qint64, status);
    ApiHarness h;
    if (signedIn)
        h.signIn(QStringLiteral("usr_cy")); // in Acme only
    OrganizationService service(*h.client);
    // The expected status also picks the workspace: 404 asks for an id that does not exist, the
    // other rows for one that usr_cy does not belong to.
    const QString org = status == 404 ? QStringLiteral("org_nope") : QStringLiteral("org_studio");

    // The four calls return different result types, so only their error is carried out of the
    // switch.
    std::exception_ptr error;
    switch (operation) {
    case 0:
        error = runTask(service.getFullOrganization(org)).error;
        break;
    case 1:
        error = runTask(service.setActiveOrganization(org)).error;
        break;
    case 2:
        error = runTask(service.fetchMembers(org)).error;
        break;
    case 3:
        error = runTask(service.fetchPendingInvitations(org)).error;
        break;
    }
    QCOMPARE(ApiHarness::httpStatus(error), status);
    // Matters most for operation 1: a refused switch must not leave the workspace recorded as
    // active.
    QVERIFY(h.server.state().workspaces.activeBySession.isEmpty());
}

void TestOrganizationService::badBodiesChangeNothing_data()
{
    // The rows hold only a path and a body because they all expect the same outcome: status 400
    // and untouched state.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");

    const QString create = QStringLiteral("api/auth/organization/create");
    const QString setActive = QStringLiteral("api/auth/organization/set-active");
    const QString members = QStringLiteral("api/rpc/organization/members");
    QTest::newRow("create: not JSON") << create << QByteArray("{\"name\":");
    QTest::newRow("create: array") << create << QByteArray("[]");
    QTest::newRow("create: no slug") << create << QByteArray(R"({"name":"X"})");
    QTest::newRow("create: number name") << create << QByteArray(R"({"name":7,"slug":"x"})");
    QTest::newRow("create: blank name") << create << QByteArray(R"({"name":" ","slug":"x"})");
    QTest::newRow("create: bad slug") << create << QByteArray(R"({"name":"X","slug":"A/B"})");
    // Name and slug are acceptable here, which leaves the 70,000 bytes of padding as the thing to
    // refuse.
    QTest::newRow("create: oversized") << create
                                       << QByteArray(R"({"name":"X","slug":"x","pad":")" + QByteArray(70000, 'a')
                                                     + "\"}");
    QTest::newRow("set-active: empty") << setActive << QByteArray();
    // The id inside the array is a real workspace, so the wrong JSON type is what must be refused.
    QTest::newRow("set-active: wrong type") << setActive << QByteArray(R"({"organizationId":["org_acme"]})");
    QTest::newRow("members: missing key") << members << QByteArray("{}");
    QTest::newRow("init: no email") << QStringLiteral("api/auth/mobile-session/init") << QByteArray(R"({"mail":"a"})");
    QTest::newRow("magic link: no callback")
        << QStringLiteral("api/auth/sign-in/magic-link") << QByteArray(R"({"email":"ada@zelk.test"})");
    // Unlike the row before, the callback is present, but it points to a foreign web address.
    QTest::newRow("magic link: foreign callback")
        << QStringLiteral("api/auth/sign-in/magic-link")
        << QByteArray(R"({"email":"ada@zelk.test","callbackURL":"https://example.com/auth/callback"})");
}

// Posts the bodies directly, since the service builds its own JSON and could not send most of
// these.
void TestOrganizationService::badBodiesChangeNothing()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    ApiHarness h;
    // Signed in, so that a 400 is about the body and not a 401 for a lacking session.
    h.signIn();
    const qsizetype seeded = h.server.state().workspaces.organizations.size();
    const ApiHarness::RawReply reply = h.postRaw(path, body);
    QCOMPARE(reply.status, 400);
    const QJsonValue error = rec::parseJson(reply.body);
    // Even a refusal must be a JSON object with a text under "error", whatever was wrong with the
    // body.
    QVERIFY(error.toObject().value(QStringLiteral("error")).isString());
    const auto& state = h.server.state();
    QCOMPARE(state.workspaces.organizations.size(), seeded);
    QVERIFY(state.workspaces.activeBySession.isEmpty());
    // These two cover the sign-in rows, whose effects would not show in the workspace state
    // checked above.
    QVERIFY(state.signIn.pending.isEmpty());
    QVERIFY(state.signIn.outbox.isEmpty());
}

ZELK_TEST_GUILESS_MAIN(TestOrganizationService)
#include "tst_organization_service.moc"
