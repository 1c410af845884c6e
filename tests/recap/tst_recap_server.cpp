// The server's side of the agent screen with two signed-in clients and the
// real application state: what the inbox derives, the seeded recaps, the
// chat, and every refusal.
#include "RecapFixture.h"

#include "api/ConversationService.h"
#include "model/DateRule.h"
#include "recap/RecapViewModel.h"
#include "session/AppEvents.h"
#include "support/Slowdown.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace devserver;

namespace {

// The status stays 0 when no HTTP answer arrived, which matches no expected status and so fails
// the calling test.
struct ServerReply {
    int status = 0;
    QByteArray body;
};

// Sends a raw body past the service classes, because the refusals need requests those classes have
// no reason to build: wrong types, missing keys, text that isn't JSON, no token. The procedure is
// appended to the RPC path, so "recap/inbox" goes to /api/rpc/recap/inbox.
ServerReply post(ApiHarness& h, const QString& procedure, const QByteArray& body, const QByteArray& token)
{
    QNetworkRequest request(h.server.baseUrl().resolved(QUrl(QStringLiteral("/api/rpc/") + procedure)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // As the client sends it: the server refuses a state-changing request without.
    request.setRawHeader("Origin", APIClient::originOf(h.server.baseUrl()));
    // Without a token the header is left out altogether instead of being sent empty; the "no
    // token" rows rely on this.
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply* reply = HttpSession::manager().post(request, body);
    // Creating the spy after the request is sent is early enough, since the reply finishes through
    // the event loop, which first runs again in wait(). A time-out isn't reported here but shows
    // up as status 0.
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(3000 * kSlowdown);
    // The deletion waits for the event loop, so the reply can still be read in the return
    // statement.
    reply->deleteLater();
    return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll() };
}

QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// Builds a transcript of alternating lines that starts with the user; the last line takes lastRole
// whatever its turn would be. turns(3, "system") gives user, agent, system, so the last role is
// the one thing wrong with it.
QJsonArray turns(int count, const QString& lastRole = QStringLiteral("user"))
{
    QJsonArray out;
    for (int i = 0; i < count; ++i) {
        const bool last = i == count - 1;
        out.append(QJsonObject { { "role", last ? lastRole : (i % 2 ? "agent" : "user") },
                                 { "content", QStringLiteral("line %1").arg(i) } });
    }
    return out;
}

} // namespace

class TestRecapServer : public QObject {
    Q_OBJECT

    std::unique_ptr<RecapFixture> f;
    // Creates a session directly in the server's state, so any seeded user can make a request
    // without signing in first. Each call makes a new session.
    QByteArray tokenOf(const QString& userId)
    {
        return f->harness.server.state().createSession(userId).token.toLatin1();
    }

private Q_SLOTS:
    // Runs before each test and also before each row of a table, so messages sent, marks set and
    // briefings held back in one don't carry over to the next. cleanup() runs even when a check
    // has failed.
    void init() { f = std::make_unique<RecapFixture>(); }
    void cleanup() { f.reset(); }

    void aDirectMessageReachesTheInboxAndOpens()
    {
        auto ben = f->harness.signedInClient(QStringLiteral("usr_ben"));
        ConversationService benChats(*ben);
        const QString dm = QStringLiteral("chn_acme_dm_ada_ben");
        // This message contains "@ada" and is meant for the mentions, while the next one is meant
        // for the replies that are waiting. The two are checked separately below.
        runTask(benChats.sendMessage(QStringLiteral("chn_acme_general"), QStringLiteral("@ada the numbers are in")));
        const auto sent = runTask(benChats.sendMessage(dm, QStringLiteral("Ada, can you review the plan?")));
        QVERIFY(sent.ok());

        RecapViewModel vm;
        vm.setAppState(f->state.get());
        runTask(vm.refreshInbox());
        // A reference into the list of the current inbox. The next refresh replaces that list, so
        // the checks after it compare with dm and no longer use top.
        const AgentInboxConversation& top = vm.inbox().awaitingReply.first();
        QCOMPARE(top.conversationId, dm);
        QCOMPARE(top.conversationName, QStringLiteral("Ben Demo"));
        QCOMPARE(top.conversationType, QStringLiteral("DM"));
        QCOMPARE(top.lastMessagePreview, QStringLiteral("Ada, can you review the plan?"));
        QCOMPARE(top.lastMessageAuthorId, QStringLiteral("usr_ben"));
        // A lower bound, so that the check doesn't depend on whether the conversation already had
        // unread messages before this one.
        QVERIFY(top.unreadCount >= 1);
        QVERIFY(DateRule::parse(top.lastMessageAt));
        QVERIFY(vm.showsInboxSections());
        QCOMPARE(vm.awaitingReplyModel()->rows().first().value("id").toString(), dm);
        QCOMPARE(vm.inbox().mentions.first().preview, QStringLiteral("@ada the numbers are in"));
        QCOMPARE(vm.inbox().mentions.first().authorName, QStringLiteral("Ben Demo"));

        // AppEvents is shared by the whole process, so the spy must be in place before the call.
        // Opening the conversation has two effects: one navigation signal, and the id left in the
        // application state as the pending deep link.
        QSignalSpy navigate(&AppEvents::shared(), &AppEvents::navigateToConversation);
        vm.openInboxConversation(top.conversationId);
        QCOMPARE(navigate.count(), 1);
        QCOMPARE(navigate.first().first().toString(), dm);
        QCOMPARE(f->state->pendingDeepLinkChannelId(), std::optional(dm));

        // Once Ada has read it, it waits on her no more.
        runTask(ConversationService(*f->harness.client).markAsRead(dm));
        runTask(vm.refreshInbox());
        // Other conversations may still be waiting, so the check is that this one is gone and not
        // that the list is empty.
        for (const auto& c : vm.inbox().awaitingReply)
            QVERIFY(c.conversationId != dm);
    }

    void threadsAndMentions()
    {
        auto ben = f->harness.signedInClient(QStringLiteral("usr_ben"));
        ConversationService benChats(*ben);
        ConversationService adaChats(*f->harness.client);
        const QString crew = QStringLiteral("chn_acme_crew");
        // The text has two lines because the subject of a thread is expected to be its first line.
        const auto parent = runTask(adaChats.sendMessage(crew, QStringLiteral("Launch checklist\nsecond line")));
        QVERIFY(parent.ok());
        // Three replies by Ben to Ada's message give a newReplyCount of 3. The second begins with
        // "@ada" as far as the letters go, so a plain search for that text would wrongly count it
        // as a mention of her.
        for (const char* text : { "Done with QA", "@adam is not Ada", "Docs too" })
            runTask(benChats.sendMessage(crew, QString::fromUtf8(text), parent.value->id));

        const auto inbox = runTask(RecapService(*f->harness.client).fetchInbox(QStringLiteral("org_acme")));
        QVERIFY(inbox.ok());
        // Looked up by the id of the parent message, as other threads may be in the list and their
        // order doesn't matter here.
        const auto thread = std::find_if(inbox.value->threadsMoved.cbegin(), inbox.value->threadsMoved.cend(),
                                         [&](const AgentInboxThread& t) { return t.id() == parent.value->id; });
        QVERIFY(thread != inbox.value->threadsMoved.cend());
        QCOMPARE(thread->subject, QStringLiteral("Launch checklist"));
        QCOMPARE(thread->newReplyCount, 3);
        QCOMPARE(thread->lastReplyAuthorName, QStringLiteral("Ben Demo"));
        QCOMPARE(thread->conversationName, QStringLiteral("Launch crew"));
        // "@adam" names someone else.
        for (const AgentInboxMention& m : inbox.value->mentions)
            QVERIFY(!m.preview.contains(QStringLiteral("@adam")));
        // The seeded decisions come from the seeded briefing.
        QVERIFY(!inbox.value->pendingDecisions.isEmpty());
        for (const AgentInboxDecision& d : inbox.value->pendingDecisions)
            QCOMPARE(d.sourceRecapId, QStringLiteral("rcp_acme_daily"));
    }

    // Nobody's inbox names a conversation they are not in.
    void inboxesStayWithinTheCallersConversations()
    {
        // The server runs in the same process, so the test can compare its replies with the
        // server's own state.
        const ConversationStore& store = f->harness.server.state().conversations;
        // Goes through each pair of user and workspace in the server's state, so a user with two
        // memberships is asked about both. The workspace is part of the check because a
        // conversation of the right user but from another workspace must not show up either.
        for (const DevMembership& m : std::as_const(f->harness.server.state().workspaces.memberships)) {
            const ServerReply r = post(f->harness, QStringLiteral("recap/inbox"),
                                       json({ { "organizationId", m.organizationId } }), tokenOf(m.userId));
            QCOMPARE(r.status, 200);
            const AgentInbox inbox = rec::decode<AgentInbox>(r.body);
            // Collects the conversation ids of all four lists, so that each of them is held to the
            // same two rules.
            QStringList named;
            for (const auto& c : inbox.awaitingReply)
                named.append(c.conversationId);
            for (const auto& c : inbox.mentions)
                named.append(c.conversationId);
            for (const auto& c : inbox.threadsMoved)
                named.append(c.conversationId);
            for (const auto& c : inbox.pendingDecisions)
                named.append(c.conversationId);
            for (const QString& id : std::as_const(named)) {
                // Stands before the lookup of the channel: a failed check leaves the test, so the
                // pointer isn't followed for an unknown id. The message names the user and the
                // conversation, which a failure in the middle of these loops would otherwise not
                // tell.
                QVERIFY2(store.isMember(id, m.userId), qPrintable(m.userId + QLatin1Char(' ') + id));
                QCOMPARE(store.channel(id)->organizationId, m.organizationId);
            }
        }
    }

    void seededRecaps()
    {
        RecapService service(*f->harness.client);
        const auto daily = runTask(service.fetchLatest(QStringLiteral("org_acme"), QStringLiteral("DAILY_BRIEFING")));
        const auto weekly = runTask(service.fetchLatest(QStringLiteral("org_acme"), QStringLiteral("FRIDAY_DEBRIEF")));
        // Without a type the server picks the recap itself; the comparison of ids below expects
        // the daily briefing.
        const auto any = runTask(service.fetchLatest(QStringLiteral("org_acme"), std::nullopt));
        // There are two layers: the request can fail, and a successful one can still hold no
        // recap. Both are checked before the double dereference below.
        QVERIFY(daily.ok() && *daily.value && weekly.ok() && *weekly.value && any.ok() && *any.value);
        const RecapPayload& d = **daily.value;
        QCOMPARE(d.type, QStringLiteral("DAILY_BRIEFING"));
        QCOMPARE((*weekly.value)->type, QStringLiteral("FRIDAY_DEBRIEF"));
        QCOMPARE((*any.value)->id, d.id);
        QVERIFY(d.tokenCount && d.content.openItems && d.content.contributors);
        // Times with fractional seconds.
        for (const QString& t : { d.createdAt, d.periodStart, d.periodEnd }) {
            QVERIFY2(t.contains(QLatin1Char('.')) && DateRule::parse(t), qPrintable(t));
        }
        // Collected as a set because the order and number of the threads don't matter. The
        // comparison after the loop wants exactly these three statuses, which also rules out an
        // empty list of threads.
        QSet<QString> statuses;
        for (const RecapKeyThread& t : d.content.keyThreads) {
            statuses.insert(t.status);
            // The channel and the parent message named by a seeded thread must exist in the
            // server's data, or opening the thread from the recap would lead nowhere.
            const DevChannel* c = f->harness.server.state().conversations.channel(t.channelId);
            QVERIFY(c && c->organizationId == QStringLiteral("org_acme"));
            QVERIFY(f->harness.server.state().conversations.message(t.parentMessageId));
            // Copy a person reads: "1 reply", never "1 replies".
            QVERIFY2(t.aiSummary.startsWith(t.replyCount == 1
                                                ? QStringLiteral("1 reply on")
                                                : QString::number(t.replyCount) + QStringLiteral(" replies on")),
                     qPrintable(t.aiSummary));
        }
        QCOMPARE(statuses, QSet<QString>({ "resolved", "decision_made", "open" }));
        // Needed before the loop, which would pass on an empty list without having checked a
        // single line.
        QVERIFY(!d.content.highlights.isEmpty());
        // No raw status codes in the highlights.
        for (const QString& line : d.content.highlights)
            QVERIFY2(!line.contains(QLatin1Char('_')), qPrintable(line));
    }

    // Asks as Cy and not as Ada: a recap can be discussed by another member of its workspace. The
    // answer has to contain the question, which shows that the transcript was read.
    void chatAnswersFromTheTranscript()
    {
        const QJsonObject body { { "recapId", "rcp_acme_daily" },
                                 { "messages",
                                   QJsonArray { QJsonObject { { "role", "user" }, { "content", "What moved?" } } } } };
        const ServerReply r = post(f->harness, QStringLiteral("recap/chat"), json(body), tokenOf("usr_cy"));
        QCOMPARE(r.status, 200);
        const auto answer = rec::decode<RecapChatResponse>(r.body);
        QVERIFY(answer.response.contains(QStringLiteral("What moved?")));
        QVERIFY(answer.tokenCount > 0);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("procedure");
        QTest::addColumn<QString>("userId"); // empty: no token
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");

        const QByteArray acme = json({ { "organizationId", "org_acme" } });
        // The parameters are JSON values and not strings, so that a row can send a number or null
        // where text is expected.
        const auto latest = [](QJsonValue org, QJsonValue type) {
            QJsonObject o { { "organizationId", org } };
            if (!type.isUndefined())
                o.insert("type", type);
            return json(o);
        };
        // Undefined leaves a key out, while null is sent as null. The rows "no recap id" and "null
        // recap id" need this difference, and both expect 400.
        const auto chat = [](QJsonValue recap, QJsonValue messages) {
            QJsonObject o;
            if (!recap.isUndefined())
                o.insert("recapId", recap);
            if (!messages.isUndefined())
                o.insert("messages", messages);
            return json(o);
        };
        const QString ada = QStringLiteral("usr_ada"), cy = QStringLiteral("usr_cy");

        QTest::newRow("inbox, no token") << "recap/inbox"
                                         << "" << acme << 401;
        // Cy is signed in but doesn't belong to this workspace, which gives 403. A workspace that
        // doesn't exist gives 404 in the next row.
        QTest::newRow("inbox, not a member")
            << "recap/inbox" << cy << json({ { "organizationId", "org_studio" } }) << 403;
        QTest::newRow("inbox, unknown workspace")
            << "recap/inbox" << ada << json({ { "organizationId", "org_nope" } }) << 404;
        QTest::newRow("inbox, no id") << "recap/inbox" << ada << QByteArray("{}") << 400;
        QTest::newRow("inbox, id a number") << "recap/inbox" << ada << json({ { "organizationId", 5 } }) << 400;
        // The body is form data although post() declares it as JSON, so the refusal has to come
        // from reading the body.
        QTest::newRow("inbox, not JSON") << "recap/inbox" << ada << QByteArray("organizationId=org_acme") << 400;

        QTest::newRow("latest, no token") << "recap/latest"
                                          << "" << latest("org_acme", "DAILY_BRIEFING") << 401;
        QTest::newRow("latest, not a member") << "recap/latest" << cy << latest("org_studio", "DAILY_BRIEFING") << 403;
        QTest::newRow("latest, unknown workspace")
            << "recap/latest" << ada << latest("org_nope", "DAILY_BRIEFING") << 404;
        // The type has to be one the server knows, spelled exactly: a near miss is refused with
        // 400 and isn't answered with some other recap.
        QTest::newRow("latest, unknown type") << "recap/latest" << ada << latest("org_acme", "WEEKLY") << 400;
        QTest::newRow("latest, type in lower case")
            << "recap/latest" << ada << latest("org_acme", "daily_briefing") << 400;
        QTest::newRow("latest, type a number") << "recap/latest" << ada << latest("org_acme", 1) << 400;
        QTest::newRow("latest, null id") << "recap/latest" << ada << latest(QJsonValue::Null, "DAILY_BRIEFING") << 400;

        QTest::newRow("chat, no token") << "recap/chat"
                                        << "" << chat("rcp_acme_daily", turns(1)) << 401;
        // A chat request names no workspace, so access follows from the recap: the studio's
        // briefing is closed to Cy, while chatAnswersFromTheTranscript shows that the one of acme
        // is open to him.
        QTest::newRow("chat, not a member") << "recap/chat" << cy << chat("rcp_studio_daily", turns(1)) << 403;
        QTest::newRow("chat, unknown recap") << "recap/chat" << ada << chat("rcp_nope", turns(1)) << 404;
        QTest::newRow("chat, no recap id") << "recap/chat" << ada << chat(QJsonValue::Undefined, turns(1)) << 400;
        QTest::newRow("chat, null recap id") << "recap/chat" << ada << chat(QJsonValue::Null, turns(1)) << 400;
        QTest::newRow("chat, no messages")
            << "recap/chat" << ada << chat("rcp_acme_daily", QJsonValue::Undefined) << 400;
        QTest::newRow("chat, empty transcript") << "recap/chat" << ada << chat("rcp_acme_daily", QJsonArray()) << 400;
        // turns(2, "agent") is a question followed by its answer. Nothing is left to reply to, so
        // the server refuses it.
        QTest::newRow("chat, last line the agent's")
            << "recap/chat" << ada << chat("rcp_acme_daily", turns(2, "agent")) << 400;
        QTest::newRow("chat, unknown role") << "recap/chat" << ada << chat("rcp_acme_daily", turns(3, "system")) << 400;
        QTest::newRow("chat, content a number")
            << "recap/chat" << ada
            << chat("rcp_acme_daily", QJsonArray { QJsonObject { { "role", "user" }, { "content", 5 } } }) << 400;
        QTest::newRow("chat, an entry not an object")
            << "recap/chat" << ada << chat("rcp_acme_daily", QJsonArray { "user" }) << 400;
        // The roles alternate and the last line is the user's, so the number of entries is the one
        // reason left to refuse it. The next row does the same for length, with a single valid
        // line of 4001 characters.
        QTest::newRow("chat, too many entries") << "recap/chat" << ada << chat("rcp_acme_daily", turns(101)) << 400;
        QTest::newRow("chat, a line too long")
            << "recap/chat" << ada
            << chat("rcp_acme_daily",
                    QJsonArray { QJsonObject { { "role", "user" }, { "content", QString(4001, QLatin1Char('x')) } } })
            << 400;
    }
    void refusals()
    {
        QFETCH(QString, procedure);
        QFETCH(QString, userId);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // A daily briefing held back once: a refused request must not use it up.
        f->setDaily(QStringLiteral("org_acme"), 1);
        // An empty user in the table means no token at all.
        const ServerReply r = post(f->harness, procedure, body, userId.isEmpty() ? QByteArray() : tokenOf(userId));
        QCOMPARE(r.status, status);
        // A refusal must have a JSON object as its body too, even when the request itself was not
        // JSON.
        QVERIFY2(QJsonDocument::fromJson(r.body).isObject(), r.body.constData());

        RecapService service(*f->harness.client);
        // The order of the two requests is the point. The first must still find the briefing held
        // back and the second must get it. Had the refused request used up the one hold, the
        // briefing would already come with the first.
        const auto held = runTask(service.fetchLatest(QStringLiteral("org_acme"), QStringLiteral("DAILY_BRIEFING")));
        QVERIFY(held.ok() && !*held.value);
        const auto ready = runTask(service.fetchLatest(QStringLiteral("org_acme"), QStringLiteral("DAILY_BRIEFING")));
        QVERIFY(ready.ok() && *ready.value);
    }

    void dailyControl()
    {
        RecapService service(*f->harness.client);
        // False for a failed request as well as for a missing briefing; the checks that expect
        // true cover both.
        const auto daily = [&] {
            const auto r = runTask(service.fetchLatest(QStringLiteral("org_acme"), QStringLiteral("DAILY_BRIEFING")));
            return r.ok() && r.value->has_value();
        };
        // Zero doesn't mean "held back zero times": the briefing is withheld without a count, so
        // the second request gets nothing either.
        f->setDaily(QStringLiteral("org_acme"), 0);
        QVERIFY(!daily());
        QVERIFY(!daily());
        // The weekly debrief is not held back.
        const auto weekly = runTask(service.fetchLatest(QStringLiteral("org_acme"), QStringLiteral("FRIDAY_DEBRIEF")));
        QVERIFY(weekly.ok() && *weekly.value);
        // -1 lifts the hold, and the briefing comes at once.
        f->setDaily(QStringLiteral("org_acme"), -1);
        QVERIFY(daily());
        // A positive number counts requests: with 2, the first and second get nothing and the
        // third gets the briefing.
        f->setDaily(QStringLiteral("org_acme"), 2);
        QVERIFY(!daily());
        QVERIFY(!daily());
        QVERIFY(daily());
    }
};

// The moc include has to come after the class, whose Q_OBJECT macro needs the generated code.
ZELK_TEST_GUILESS_MAIN(TestRecapServer)
#include "tst_recap_server.moc"
