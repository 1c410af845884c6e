// Creating a group: the server's "channel.create" over loopback, and the
// sheet's model over the real application state, with the server call
// answered by hand where a test must hold or shape it.
#include "support/LogCapture.h"
#include "support/SignedInFixture.h"

#include "api/APIError.h"
#include "model/Record.h"
#include "session/ConversationRepository.h"
#include "session/MemberRepository.h"
#include "sidebar/CreateGroupModel.h"
#include "sidebar/SidebarModel.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroSignal>

using namespace Qt::StringLiterals;
using createGroup::CreateInput;
using createGroup::CreateResponse;

namespace {

const QString kAcme = u"org_acme"_s;
// A group the server already lists for the signed-in user, so an answer made up with this id is
// found when the conversations are reloaded.
const QString kGroupGeneral = u"chn_acme_general"_s;

// Carries the test's answer to a waiting call. The waiting call holds it,
// so the answer's queued delivery survives a model that goes right after.
class Release : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // Carries no value: the reply waits in the model's m_reply, and a missing reply means failure.
    void released();
};

// The sheet's model whose server call waits for the test: answer() with a
// reply or fail() with an error.
class HandAnswered : public CreateGroupModel {
    Q_OBJECT

public:
    using CreateGroupModel::CreateGroupModel;
    // A call still waiting ends, as failed, once the model is gone.
    ~HandAnswered() override { Q_EMIT m_release->released(); }

    // The inputs that reached send(), in order. Its size tells whether a click led to a call.
    QList<CreateInput> sent;

    void answer(const QString& id)
    {
        // Stored before the signal, since the waiting call reads it on waking. Only the id differs
        // between tests; the name and type are fixed.
        m_reply = CreateResponse { id, u"Team"_s, u"GROUP"_s };
        Q_EMIT m_release->released();
    }
    void fail()
    {
        // Drops a reply left by an earlier answer(), which would otherwise turn this failure into
        // a success.
        m_reply.reset();
        Q_EMIT m_release->released();
    }

protected:
    // Stands in for the server call. It notes the input, sleeps until the test releases it, then
    // returns the stored reply or throws the error a 500 from the server would give.
    QCoro::Task<CreateResponse> send(CreateInput input) override
    {
        // Comes before the first co_await, so a test can look at the input as soon as
        // createGroup() returns.
        sent.append(input);
        // These two locals live in the coroutine's own frame and so outlast the model. One tells
        // whether the model still exists, the other keeps the signal's sender alive until the call
        // has resumed.
        const QPointer<HandAnswered> self(this);
        const std::shared_ptr<Release> release = m_release;
        co_await qCoro(release.get(), &Release::released);
        // The order matters: m_reply belongs to the model, so it may be read only once self has
        // shown that the model is still there.
        if (!self || !m_reply)
            throw APIError::httpError(500, "{\"error\":\"down\"}");
        co_return CreateResponse(*m_reply);
    }

private:
    std::optional<CreateResponse> m_reply;
    // One object for the whole life of the model, so a second call after a failure waits on the
    // same signal as the first.
    std::shared_ptr<Release> m_release = std::make_shared<Release>();
};

// Builds a member from a short id: "ben" gives "mem_ben" and "usr_ben". The name is used only
// together with an e-mail address; without one the member has no user record at all, as for
// "ghost" below.
OrganizationMember member(const char* id, std::optional<QString> name, std::optional<QString> email)
{
    OrganizationMember m;
    m.id = u"mem_"_s + QLatin1StringView(id);
    m.userId = u"usr_"_s + QLatin1StringView(id);
    m.organizationId = kAcme;
    if (email) {
        User u;
        u.id = m.userId;
        u.email = *email;
        u.name = std::move(name);
        m.user = u;
    }
    return m;
}

// Keeps the order of the list, so comparing the result checks the order of the members as well as
// who is in it.
QStringList userIds(const QList<OrganizationMember>& members)
{
    QStringList ids;
    for (const OrganizationMember& m : members)
        ids << m.userId;
    return ids;
}

// Goes through the record encoder, so the tests compare the JSON keys and values that would be
// sent and not just the fields of the struct.
QJsonObject bodyOf(const CreateInput& input) { return rec::encode(input).toObject(); }

} // namespace

// Two halves share one fixture, made anew for each test and row. The server tests post raw JSON
// and look into the server's state; the model tests drive either HandAnswered, to hold a call
// open, or a real SidebarModel, to go through the server.
class TestCreateGroup : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInFixture> f;

    // Reads the server's state directly and not over the API, so it works whoever is signed in, or
    // when nobody is.
    int groupsOf(const QString& userId, const QString& organizationId) const
    {
        int n = 0;
        for (const devserver::DevChannel* c :
             f->harness.server.state().conversations.channelsOf(userId, organizationId))
            n += c->type == u"GROUP" ? 1 : 0;
        return n;
    }
    // Asks over the API with the given client, so the answer is what that client's user gets to
    // see.
    QStringList listedFor(APIClient& client, const QString& organizationId) const
    {
        const QJsonObject body { { u"organizationId"_s, organizationId } };
        const auto list = runTask(client.requestRaw(HTTPMethod::POST, u"api/rpc/conversation/list"_s, body));
        QStringList ids;
        for (const QJsonValue& v : rec::parseJson(list.value->data).toArray())
            ids << v[u"id"_s].toString();
        return ids;
    }
    // The model holds a plain pointer to the fixture's state. A test keeps the model in a local
    // variable, so it is gone before cleanup() destroys the fixture.
    std::unique_ptr<HandAnswered> makeModel() { return std::make_unique<HandAnswered>(f->state.get()); }

private Q_SLOTS:
    void init() { f = std::make_unique<SignedInFixture>(); }
    void cleanup() { f.reset(); }

    // ---- The server ----

    void serverCreatesTheGroupForEveryMember()
    {
        // The list names usr_ben twice and the caller, usr_ada, once. Four entries become three
        // members, and naming herself does not cost the caller the owner's role.
        const auto reply = f->harness.postRaw(
            u"api/rpc/channel/create"_s,
            R"({"organizationId":"org_acme","name":"  Launch crew ","type":"GROUP","memberIds":["usr_ben","usr_ben","usr_ada","usr_dee"]})");
        QCOMPARE(reply.status, 200);
        const QJsonObject created = rec::parseJson(reply.body).toObject();
        const QString id = created[u"id"_s].toString();
        QCOMPARE(created[u"name"_s].toString(), u"Launch crew"_s);
        QCOMPARE(created[u"type"_s].toString(), u"GROUP"_s);
        const devserver::DevChannel* c = f->harness.server.state().channel(id);
        QVERIFY(c);
        // The extra brackets keep the commas inside the braces from being read as separators of
        // the macro's arguments.
        QCOMPARE(c->memberIds, (QSet<QString> { u"usr_ada"_s, u"usr_ben"_s, u"usr_dee"_s }));
        QCOMPARE(c->role(u"usr_ada"_s), u"owner"_s);
        QCOMPARE(c->role(u"usr_ben"_s), u"member"_s);
        QCOMPARE(c->organizationId, kAcme);

        // Listed at once for each member, and for nobody else.
        QVERIFY(listedFor(*f->harness.client, kAcme).contains(id));
        QVERIFY(listedFor(*f->harness.signedInClient(u"usr_ben"_s), kAcme).contains(id));
        QVERIFY(listedFor(*f->harness.signedInClient(u"usr_dee"_s), kAcme).contains(id));
        // usr_cy belongs to the same workspace, as createsAgainstTheServer() relies on, so being
        // in the workspace is not enough to see the group.
        QVERIFY(!listedFor(*f->harness.signedInClient(u"usr_cy"_s), kAcme).contains(id));
    }

    void serverRefusesAndCreatesNothing_data()
    {
        QTest::addColumn<QString>("caller"); // empty: no token
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // The arguments are pieces of JSON text with their own quotes, so a row can put a number
        // or a string where another type belongs.
        const auto body = [](const char* org, const char* name, const char* type, const char* members) {
            return QByteArray(R"({"organizationId":)") + org + R"(,"name":)" + name + R"(,"type":)" + type
                + R"(,"memberIds":)" + members + "}";
        };
        // A body with nothing wrong in it, so the missing token is the only reason left for the
        // 401.
        const QByteArray good = body("\"org_acme\"", "\"Team\"", "\"GROUP\"", "[\"usr_ben\"]");
        QTest::newRow("no token") << QString() << good << 401;
        // The workspace exists but the caller is outside it, which gives 403; the next row's
        // workspace does not exist and gives 404.
        QTest::newRow("not in the workspace")
            << u"usr_cy"_s << body("\"org_studio\"", "\"Team\"", "\"GROUP\"", "[\"usr_ben\"]") << 403;
        QTest::newRow("unknown workspace")
            << u"usr_ada"_s << body("\"org_nope\"", "\"Team\"", "\"GROUP\"", "[\"usr_ben\"]") << 404;
        // usr_ben alone would be accepted. One outsider in the list refuses the whole request, and
        // no smaller group is made.
        QTest::newRow("member of another workspace")
            << u"usr_ada"_s << body("\"org_acme\"", "\"Team\"", "\"GROUP\"", "[\"usr_ben\",\"usr_ivy\"]") << 400;
        // The C++ escape leaves a backslash and an "n" in the JSON, which decode to a line break.
        // The name is then a space, a line break and a space: not empty as sent, but blank once
        // trimmed.
        QTest::newRow("blank name") << u"usr_ada"_s << body("\"org_acme\"", "\" \\n \"", "\"GROUP\"", "[\"usr_ben\"]")
                                    << 400;
        // The name is 81 letters between quotes. constData() points into a temporary that lives
        // until the end of the whole statement, long enough for body() to copy the text.
        QTest::newRow("name too long") << u"usr_ada"_s
                                       << body("\"org_acme\"", ('"' + QByteArray(81, 'n') + '"').constData(),
                                               "\"GROUP\"", "[\"usr_ben\"]")
                                       << 400;
        QTest::newRow("name a number") << u"usr_ada"_s << body("\"org_acme\"", "7", "\"GROUP\"", "[\"usr_ben\"]")
                                       << 400;
        QTest::newRow("another type") << u"usr_ada"_s << body("\"org_acme\"", "\"Team\"", "\"PUBLIC\"", "[\"usr_ben\"]")
                                      << 400;
        QTest::newRow("type in lower case")
            << u"usr_ada"_s << body("\"org_acme\"", "\"Team\"", "\"group\"", "[\"usr_ben\"]") << 400;
        // An empty id counts as a malformed request, 400, and not as an unknown workspace, 404.
        QTest::newRow("empty organizationId")
            << u"usr_ada"_s << body("\"\"", "\"Team\"", "\"GROUP\"", "[\"usr_ben\"]") << 400;
        QTest::newRow("memberIds a string")
            << u"usr_ada"_s << body("\"org_acme\"", "\"Team\"", "\"GROUP\"", "\"usr_ben\"") << 400;
        QTest::newRow("memberIds numbers")
            << u"usr_ada"_s << body("\"org_acme\"", "\"Team\"", "\"GROUP\"", "[1,2]") << 400;
        // Written out in full because body() puts a memberIds key into whatever it builds.
        QTest::newRow("memberIds missing")
            << u"usr_ada"_s << QByteArray(R"({"organizationId":"org_acme","name":"T","type":"GROUP"})") << 400;
    }
    void serverRefusesAndCreatesNothing()
    {
        QFETCH(QString, caller);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        if (caller.isEmpty())
            runTask(f->harness.client->setSessionToken(std::nullopt));
        else
            f->harness.signIn(caller);
        // Counted in both workspaces the rows aim at, each through a user who belongs there, so a
        // group made in spite of the error status would show up in one of them.
        const int acme = groupsOf(u"usr_ada"_s, kAcme);
        const int studio = groupsOf(u"usr_ben"_s, u"org_studio"_s);
        const auto reply = f->harness.postRaw(u"api/rpc/channel/create"_s, body);
        QCOMPARE(reply.status, status);
        QVERIFY(rec::parseJson(reply.body).toObject().value(u"error"_s).isString());
        QCOMPARE(groupsOf(u"usr_ada"_s, kAcme), acme);
        QCOMPARE(groupsOf(u"usr_ben"_s, u"org_studio"_s), studio);
    }

    // ---- The model ----

    void filteredMembers_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QStringList>("expected");
        // Members come back in the order they were given, without the signed-in user. usr_ghost,
        // who has no user record, is still listed while there is no search.
        QTest::newRow("no search: all but me")
            << "" << true << QStringList { "usr_zoe", "usr_ben", "usr_ghost", "usr_dee" };
        // With no signed-in id there is nobody to leave out, so usr_me stays in.
        QTest::newRow("no search, nobody signed in")
            << "" << false << QStringList { "usr_me", "usr_zoe", "usr_ben", "usr_ghost", "usr_dee" };
        QTest::newRow("other letter case, by name") << "ZOË" << true << QStringList { "usr_zoe" };
        QTest::newRow("by e-mail, other case") << "DEE@" << true << QStringList { "usr_dee" };
        QTest::newRow("an accent is not folded") << "zoe" << true << QStringList {};
        // An "e" followed by a combining diaeresis, where the member's name has the single letter
        // "ë". They match only if both sides are brought to the same form first.
        QTest::newRow("decomposed accent matches") << QString(u"zoe\u0308"_s) << true << QStringList { "usr_zoe" };
        // Only "Zoë Ray" and "Ben Oak" contain a space. usr_dee has just an address and usr_ghost
        // has nothing to search in.
        QTest::newRow("one space keeps names with one") << " " << true << QStringList { "usr_zoe", "usr_ben" };
        QTest::newRow("not trimmed") << " ben" << true << QStringList {};
        // The full stop occurs in all the "x.test" addresses, so everyone with a user record
        // matches and only usr_ghost drops out, along with the signed-in user.
        QTest::newRow("no user hidden by any search") << "." << true << QStringList { "usr_zoe", "usr_ben", "usr_dee" };
        QTest::newRow("my own name finds nobody") << "Me Myself" << true << QStringList {};
    }
    void filteredMembers()
    {
        QFETCH(QString, search);
        QFETCH(bool, signedIn);
        QFETCH(QStringList, expected);
        const QList<OrganizationMember> members {
            member("me", u"Me Myself"_s, u"me@x.test"_s), member("zoe", u"Zoë Ray"_s, u"zr@x.test"_s),
            member("ben", u"Ben Oak"_s, u"ben@x.test"_s), member("ghost", std::nullopt, std::nullopt),
            member("dee", std::nullopt, u"dee@x.test"_s),
        };
        const auto me = signedIn ? std::optional(u"usr_me"_s) : std::nullopt;
        // The filter is a static function of its three arguments, so this test needs no model and
        // no loaded members.
        QCOMPARE(userIds(CreateGroupModel::filterMembers(members, me, search)), expected);
    }

    void canCreate_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("select");
        QTest::addColumn<bool>("inFlight");
        QTest::addColumn<bool>("expected");
        QTest::newRow("ready") << "Team" << true << false << true;
        QTest::newRow("empty name") << "" << true << false << false;
        QTest::newRow("spaces only") << "   " << true << false << false;
        QTest::newRow("spaces and line breaks") << " \n\t\r\n " << true << false << false;
        QTest::newRow("nobody selected") << "Team" << false << false << false;
        QTest::newRow("a creation in flight") << "Team" << true << true << false;
    }
    void canCreate()
    {
        QFETCH(QString, name);
        QFETCH(bool, select);
        QFETCH(bool, inFlight);
        QFETCH(bool, expected);
        auto m = makeModel();
        // Fills in and sends a first form that nobody answers, so the model stays in the creating
        // state for the rest of the row.
        if (inFlight) {
            m->setGroupName(u"x"_s);
            m->toggleMember(u"usr_cy"_s);
            m->createGroup();
            QVERIFY(m->isCreating());
        }
        m->setGroupName(name);
        // In the in-flight row usr_cy is already selected, so the form is complete and only the
        // running creation can make canCreate() false.
        if (select && !inFlight)
            m->toggleMember(u"usr_ben"_s);
        QCOMPARE(m->canCreate(), expected);
        // A refused click sends nothing.
        const qsizetype before = m->sent.size();
        // Rows that may create are left out because the click would really send; the in-flight row
        // is left out because isCreating() is rightly true there.
        if (!expected && !inFlight) {
            m->createGroup();
            QCOMPARE(m->sent.size(), before);
            QVERIFY(!m->isCreating());
        }
    }

    void theBodyIsTrimmedAndNamesTheWorkspace_data()
    {
        QTest::addColumn<QString>("organization");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sentName");
        QTest::newRow("the example") << kAcme << "Team"
                                     << "Team";
        // Line breaks and spaces go from both ends, while the two spaces inside the name stay.
        QTest::newRow("surrounding line breaks") << kAcme << "\n  Design  Team \r\n"
                                                 << "Design  Team";
        // A null QString becomes an empty JSON string, so the body still has its organizationId
        // key, with "" as the value.
        QTest::newRow("no workspace") << QString() << "Team"
                                      << "Team";
    }
    void theBodyIsTrimmedAndNamesTheWorkspace()
    {
        QFETCH(QString, organization);
        QFETCH(QString, name);
        QFETCH(QString, sentName);
        // Replaces the fixture from init() with one for the row's workspace. This has to come
        // before makeModel(), which takes its state pointer from the fixture.
        f = std::make_unique<SignedInFixture>(u"usr_ada"_s, organization);
        auto m = makeModel();
        m->setGroupName(name);
        m->toggleMember(u"usr_ben"_s);
        m->createGroup();
        QCOMPARE(m->sent.size(), 1);
        const QJsonObject expected { { u"organizationId"_s, organization },
                                     { u"name"_s, sentName },
                                     { u"type"_s, u"GROUP"_s },
                                     { u"memberIds"_s, QJsonArray { u"usr_ben"_s } } };
        // Compares the whole object, so an extra key in the body fails as well as a missing or
        // wrong one.
        QCOMPARE(bodyOf(m->sent.first()), expected);
        m->fail();
    }

    void hiddenSelectionsAreCountedAndSent()
    {
        auto m = makeModel();
        // The members arrive some time after the model is made, so the test waits for enough rows
        // before it selects three of them and starts to search.
        QTRY_VERIFY(m->members()->rowCount() > 3);
        QCOMPARE(m->counterText(), u"0 selected"_s);
        for (const char* id : { "usr_ben", "usr_cy", "usr_dee" })
            m->toggleMember(QString::fromLatin1(id));
        m->setSearchText(u"kim"_s);
        // The search leaves one row, which is none of the three selected. The counter must still
        // say 3, since it counts selections and not visible rows.
        QCOMPARE(m->members()->rowCount(), 1);
        QCOMPARE(m->counterText(), u"3 selected"_s);
        // Toggling twice takes a member out again.
        m->toggleMember(u"usr_kim"_s);
        // usr_kim is the visible row. Had the second toggle not undone the first, a fourth id
        // would be in the body below.
        m->toggleMember(u"usr_kim"_s);
        m->setGroupName(u"Team"_s);
        m->createGroup();
        QCOMPARE(bodyOf(m->sent.first())[u"memberIds"_s].toArray(),
                 (QJsonArray { u"usr_ben"_s, u"usr_cy"_s, u"usr_dee"_s }));
        m->setSearchText(QString());
        // Clearing the search shows everyone but me again, selections intact.
        const QList<OrganizationMember>& all = f->state->memberRepository().members();
        // The expected count comes from the repository and not from a fixed number, so adding
        // members to the server's data does not break the test.
        const auto others = std::count_if(all.cbegin(), all.cend(),
                                          [](const OrganizationMember& x) { return x.userId != u"usr_ada"; });
        QCOMPARE(m->members()->rowCount(), int(others));
        QCOMPARE(m->selectedMemberIds().size(), 3);
        m->fail();
    }

    void aFailureShowsItsTextKeepsTheFormAndTheNextClickClearsIt()
    {
        LogCapture log;
        auto m = makeModel();
        m->setGroupName(u"Team"_s);
        m->toggleMember(u"usr_ben"_s);
        m->setSearchText(u"be"_s);
        m->createGroup();
        QVERIFY(m->isCreating());
        QVERIFY(!m->canCreate());
        m->fail();
        QTRY_VERIFY(!m->isCreating());
        // The user gets one fixed sentence; the actual cause, the 500 thrown by send(), goes to
        // the log only.
        QCOMPARE(m->error(), u"Failed to create group. Please try again."_s);
        QVERIFY(log.contains(u"[CreateGroup] Failed: HTTP error: 500"_s));
        QCOMPARE(m->groupName(), u"Team"_s);
        QCOMPARE(m->selectedMemberIds(), QStringList { u"usr_ben"_s });
        QCOMPARE(m->searchText(), u"be"_s);
        QVERIFY(m->canCreate());

        // Attached after the first failure, so the one signal it counts is the clearing of the old
        // text by the second click.
        QSignalSpy errors(m.get(), &CreateGroupModel::errorChanged);
        m->createGroup();
        // Checked with no wait after the click: the text goes when the new attempt starts, not
        // when its reply comes.
        QCOMPARE(m->error(), QString());
        QCOMPARE(errors.count(), 1);
        QCOMPARE(m->sent.size(), 2);
        m->fail();
    }

    void successHandsOnTheRepositorysOwnRecordOnce()
    {
        auto m = makeModel();
        QSignalSpy created(m.get(), &CreateGroupModel::created);
        QSignalSpy notListed(m.get(), &CreateGroupModel::createdNotListed);
        m->setGroupName(u"Team"_s);
        m->toggleMember(u"usr_ben"_s);
        m->createGroup();
        // The call is answered by hand, but the reload after it asks the real server, which lists
        // this group already.
        m->answer(kGroupGeneral);
        QTRY_VERIFY(!m->isCreating());
        QCOMPARE(created.count(), 1);
        QCOMPARE(notListed.count(), 0);
        const ConversationPtr handed = created.first().first().value<ConversationPtr>();
        // Compares the pointers and not the contents: the receiver must get the very object the
        // repository holds, not an equal copy.
        QCOMPARE(handed.get(), f->state->conversationRepository().conversationById(kGroupGeneral).get());
        // The form is spent.
        QVERIFY(!m->canCreate());
        // The name and the selection were not touched, yet a second click must send nothing, or
        // the same group would be made twice.
        m->createGroup();
        QCOMPARE(m->sent.size(), 1);
    }

    // The group exists whatever the reload brings: the sheet closes, one
    // line says why nothing is selected, and the form creates no second one.
    void aCreatedGroupMissingFromTheReloadEndsTheForm_data()
    {
        QTest::addColumn<bool>("reloadFails");
        QTest::newRow("not listed yet") << false;
        QTest::newRow("reload fails") << true;
    }
    void aCreatedGroupMissingFromTheReloadEndsTheForm()
    {
        QFETCH(bool, reloadFails);
        LogCapture log;
        // The sidebar makes its own form, so createGroup() here goes over loopback to the server
        // and not to HandAnswered.
        SidebarModel sidebar;
        sidebar.setAppState(f->state.get());
        sidebar.setShowCreateGroup(true);
        auto* m = sidebar.createGroup();
        QSignalSpy groupCreated(&sidebar, &SidebarModel::groupCreated);
        QSignalSpy finished(m, &CreateGroupModel::finished);
        // Two ways to the same end. With a failing reload the server really makes the group but
        // cannot list it; otherwise the creation is only a scripted reply, and the real list knows
        // nothing of "chn_later".
        if (reloadFails)
            f->harness.script(u"/api/rpc/conversation/list"_s, devserver::HttpReply::error(500, u"down"_s));
        else // the server says it made one, and then lists nothing new
            f->harness.script(
                u"/api/rpc/channel/create"_s,
                devserver::HttpReply::json(
                    200,
                    QJsonObject { { u"id"_s, u"chn_later"_s }, { u"name"_s, u"Team"_s }, { u"type"_s, u"GROUP"_s } }));
        const int before = groupsOf(u"usr_ada"_s, kAcme);
        m->setGroupName(u"Team"_s);
        m->toggleMember(u"usr_ben"_s);
        m->createGroup();
        // finished closes the sheet even though there is no conversation to select, which is why
        // groupCreated stays at 0 below.
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!sidebar.showCreateGroup());
        QCOMPARE(groupCreated.count(), 0);
        QVERIFY(!m->isCreating());
        // The creation itself succeeded, so a missing reload must not look like a failure that
        // invites another try.
        QCOMPARE(m->error(), QString());
        QVERIFY(!m->canCreate());
        QCOMPARE(log.lines().filter(u"[CreateGroup]"_s).size(), 1);
        QVERIFY(log.contains(u"[CreateGroup] Created "_s));
        m->createGroup();
        // Real time for a wrongly sent second request to reach the server before the groups are
        // counted.
        QTest::qWait(50);
        // With the failing reload the server made one group, so before + 1. With the scripted
        // creation it made none, so the count has not moved.
        QCOMPARE(groupsOf(u"usr_ada"_s, kAcme), before + (reloadFails ? 1 : 0));
    }

    void aClosedSheetStillSelectsItsGroup()
    {
        SidebarModel sidebar;
        sidebar.setAppState(f->state.get());
        QSignalSpy groupCreated(&sidebar, &SidebarModel::groupCreated);
        sidebar.setShowCreateGroup(true);
        // A QPointer, because the sidebar drops this form while the test still holds it; it turns
        // null when the form is deleted.
        QPointer<CreateGroupModel> first = sidebar.createGroup();
        first->setGroupName(u"Team"_s);
        first->toggleMember(u"usr_ben"_s);
        devserver::HttpReply held = devserver::HttpReply::json(
            200, QJsonObject { { u"id"_s, kGroupGeneral }, { u"name"_s, u"Team"_s }, { u"type"_s, u"GROUP"_s } });
        // Keeps the first creation under way for 300 ms, long enough to close the sheet and open
        // it again before the reply arrives.
        held.delayMs = 300;
        f->harness.script(u"/api/rpc/channel/create"_s, held);
        first->createGroup();
        QVERIFY(first->isCreating());
        sidebar.setShowCreateGroup(false);
        // Opened again meanwhile: a fresh form, empty.
        sidebar.setShowCreateGroup(true);
        CreateGroupModel* second = sidebar.createGroup();
        // The first form is still alive here, waiting for its reply, so the two addresses can be
        // told apart.
        QVERIFY(second != first);
        QCOMPARE(second->groupName(), QString());
        QVERIFY(second->selectedMemberIds().isEmpty());
        QTRY_COMPARE(groupCreated.count(), 1);
        QCOMPARE(groupCreated.first().first().toString(), kGroupGeneral);
        // The old form's group does not close the new form's sheet.
        QVERIFY(sidebar.showCreateGroup());
        // The closed form lives on only until its creation is done, and it may be deleted after
        // the signal, so the test waits for it.
        QTRY_VERIFY(!first);
    }

    // The whole path with nothing scripted: the form, the creation on the server, the reload, the
    // selection and the closing of the sheet.
    void createsAgainstTheServer()
    {
        SidebarModel sidebar;
        sidebar.setAppState(f->state.get());
        QSignalSpy groupCreated(&sidebar, &SidebarModel::groupCreated);
        sidebar.setShowCreateGroup(true);
        CreateGroupModel* m = sidebar.createGroup();
        m->setGroupName(u" Night shift "_s);
        m->toggleMember(u"usr_cy"_s);
        m->createGroup();
        QTRY_COMPARE(groupCreated.count(), 1);
        const QString id = groupCreated.first().first().toString();
        // Looks the announced id up in the local repository, so the reload must have brought the
        // new group in by the time the signal was sent.
        const ConversationPtr group = f->state->conversationRepository().conversationById(id);
        QVERIFY(group);
        QCOMPARE(group->name(), std::optional(u"Night shift"_s));
        QCOMPARE(group->type(), ChannelType::group);
        // Here the sheet belongs to the form that made the group, so it closes, unlike in the test
        // above.
        QVERIFY(!sidebar.showCreateGroup());
    }
};

ZELK_TEST_GUILESS_MAIN(TestCreateGroup)
#include "tst_create_group.moc"
