// The user's actions on sidebar rows: each changes the cache first, then
// asks the server, and answers a refusal in its own way.
#include "ConversationFixture.h"

#include "model/AppError.h"
#include "support/TestMain.h"

using namespace fixture;

namespace {

// Tests script replies under this name and also count its requests, which is how they tell whether
// an action made the repository fetch the list again.
const char* kActionsList = "conversation.list";

// Builds a conversation as if it had come in a reply. Unread count and pin are left unset, so a
// test can see whether local values survive it. The time at(90) is later than the 10 or 20 given
// to the cached rows, so a copied updatedAt shows.
ConversationPtr server(const QString& id, std::optional<Message> last = std::nullopt)
{
    Conversation::Fields fields;
    fields.id = id;
    fields.type = ChannelType::dm;
    fields.organizationId = kOrg;
    fields.otherUser = User { QStringLiteral("usr_ben"), QStringLiteral("ben@example.com") };
    fields.lastMessage = std::move(last);
    fields.updatedAt = at(90);
    return Conversation::create(std::move(fields));
}

// The row id is derived from the user id, "usr_ben" giving "mem_usr_ben", so the two differ and a
// request sent with the wrong one would fail the body check in openDirectMessage.
OrganizationMember member(const QString& userId)
{
    OrganizationMember m;
    m.id = QStringLiteral("mem_") + userId;
    m.userId = userId;
    m.organizationId = kOrg;
    return m;
}

} // namespace

// Each test builds its own Fixture, so no rows, scripts or request counts carry over. The four
// actions treat a refusal differently: a pin is rolled back, a reorder keeps the local order, a
// close reports success but fetches the list again, and a group delete fetches again and also
// returns the error.
class TestConversationActions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pinGoesAfterTheHighestAndRefusalRestores();
    void reorderKeepsLocalOrderWhenRefused();
    void closeAndDelete_data();
    void closeAndDelete();
    void openDirectMessage();
    void openDirectMessageAcrossSwitchIsDropped_data();
    void openDirectMessageAcrossSwitchIsDropped();
    void upsertKeepsWhatOnlyThisClientKnows();
    void channelImage();
};

// Follows one fixture through accepted pins, a refused pin and a refused unpin. The steps depend
// on each other: a's time and position from the first half are what the refused unpin has to bring
// back.
void TestConversationActions::pinGoesAfterTheHighestAndRefusalRestores()
{
    Fixture f;
    for (const char* id : { "a", "b", "c", "d" })
        f.addRow(QString::fromLatin1(id), 10);
    f.load();
    const auto conversation = [&](const char* id) { return f.repository->conversationById(QString::fromLatin1(id)); };
    f.script("conversation.pin", 200, QJsonObject { { "pinned", true } }, 0, 2);

    // With nothing pinned yet, numbering starts at 0.
    QVERIFY(runTask(f.repository->togglePin(conversation("a"))).ok());
    QCOMPARE(f.row(QStringLiteral("a"))->pinPosition, 0);
    QVERIFY(conversation("a")->isPinned());
    // Copied out by value, because the refused unpin further down must restore this very time and
    // not a new one.
    const QDateTime pinnedAt = *f.row(QStringLiteral("a"))->pinnedAt;
    // The time comes from the local clock, as the scripted reply has none, so the check allows a
    // few seconds either way.
    QVERIFY(qAbs(pinnedAt.secsTo(QDateTime::currentDateTimeUtc())) < 5);

    // Leaves a gap on purpose. With one pinned row at position 4, counting pinned rows would put b
    // at 1, while going after the highest gives 4 + 1 = 5.
    f.row(QStringLiteral("a"))->pinPosition = 4;
    f.context().save();
    f.load();
    QVERIFY(runTask(f.repository->togglePin(conversation("b"))).ok());
    QCOMPARE(f.row(QStringLiteral("b"))->pinPosition, 5);
    QCOMPARE(f.bodies("conversation.pin").last(), QJsonObject({ { "channelId", "b" } }));

    // Refused: exactly the values from before come back, flag, time and position.
    f.refuse("conversation.pin");
    // The task still succeeds when the server refuses. A caller learns of the failure from the
    // restored values, and the log holds the reason.
    QVERIFY(runTask(f.repository->togglePin(conversation("c"))).ok());
    const CachedConversationPtr c = f.row(QStringLiteral("c"));
    QCOMPARE(c->isPinned, false);
    QCOMPARE(c->pinnedAt, std::nullopt);
    QCOMPARE(c->pinPosition, std::nullopt);
    QVERIFY(!conversation("c")->isPinned());
    QVERIFY(f.log.contains(QStringLiteral("[ConversationRepository] Failed to pin conversation: HTTP error: 500")));

    // Since a is pinned, the same togglePin call now goes to the unpin procedure.
    f.refuse("conversation.unpin");
    QVERIFY(runTask(f.repository->togglePin(conversation("a"))).ok());
    QCOMPARE(f.row(QStringLiteral("a"))->isPinned, true);
    QCOMPARE(f.row(QStringLiteral("a"))->pinnedAt, pinnedAt);
    // Pinning a afresh would have given 6, one after b's 5. Getting 4 back shows that the old
    // value was restored and not computed again.
    QCOMPARE(f.row(QStringLiteral("a"))->pinPosition, 4);
    QVERIFY(f.log.contains(QStringLiteral("[ConversationRepository] Failed to unpin conversation: HTTP error: 500")));

    // Without a cached row nothing changes and nothing is sent.
    const int sent = f.requests("conversation.pin");
    // The count is compared with the one taken just before, since the earlier pins have already
    // sent requests to this procedure.
    QVERIFY(runTask(f.repository->togglePin(server(QStringLiteral("nowhere")))).ok());
    QCOMPARE(f.requests("conversation.pin"), sent);
}

// A position is the index in the list passed in. An id without a cached row still uses up its
// index, and a row that is not in the list keeps the position it had.
void TestConversationActions::reorderKeepsLocalOrderWhenRefused()
{
    Fixture f;
    for (const char* id : { "a", "b", "c" })
        f.addRow(QString::fromLatin1(id), 10);
    f.row(QStringLiteral("c"))->pinPosition = 7;
    f.load();
    f.refuse("conversation.reorder-pins");

    // Unlike a refused pin, nothing is undone here: the task succeeds and the new order stays in
    // the cache.
    QVERIFY(runTask(f.repository->reorderPins({ "b", "gone", "a" })).ok());
    QCOMPARE(f.row(QStringLiteral("b"))->pinPosition, 0);
    // Index 1 belongs to "gone", which has no row, so a lands on 2 and not on 1.
    QCOMPARE(f.row(QStringLiteral("a"))->pinPosition, 2);
    QCOMPARE(f.row(QStringLiteral("c"))->pinPosition, 7);
    // The conversation handed out by the repository must agree with the cached row, without
    // another load.
    QCOMPARE(f.repository->conversationById(QStringLiteral("a"))->pinPosition(), 2);
    // The server gets the whole list as it was passed, including the id unknown to the cache.
    QCOMPARE(f.bodies("conversation.reorder-pins").first().value("channelIds").toArray(),
             QJsonArray({ "b", "gone", "a" }));
    QVERIFY(f.log.contains(QStringLiteral("[ConversationRepository] Failed to reorder pins: HTTP error: 500")));
}

void TestConversationActions::closeAndDelete_data()
{
    QTest::addColumn<bool>("deleting");
    QTest::addColumn<bool>("refused");
    QTest::newRow("close") << false << false;
    QTest::newRow("close refused") << false << true;
    QTest::newRow("delete") << true << false;
    QTest::newRow("delete refused") << true << true;
}

// Runs four times, for close and delete, accepted and refused. The expectations are written in
// terms of the two flags, so a change in one case has to be checked against the other three.
void TestConversationActions::closeAndDelete()
{
    QFETCH(bool, deleting);
    QFETCH(bool, refused);
    const char* procedure = deleting ? "channel.delete" : "conversation.close";
    Fixture f;
    f.addRow(QStringLiteral("a"), 10);
    f.addRow(QStringLiteral("b"), 20);
    f.persistence.fetchOrCreatePreferences()->activeConversationId = QStringLiteral("a");
    f.context().save();
    f.load();
    const ConversationPtr a = f.repository->conversationById(QStringLiteral("a"));
    if (refused)
        f.refuse(procedure);
    else
        f.script(procedure, 200, QJsonObject { { "closed", true }, { "success", true } });
    // The server still lists the conversation it refused to let go.
    f.script(kActionsList, 200,
             QJsonArray({ listed(QStringLiteral("a"), "GROUP", 0, 10), listed(QStringLiteral("b"), "GROUP", 0, 20),
                          listed(QStringLiteral("self"), "SELF", 0, 1) }));

    const Outcome<void> outcome = runTask(deleting ? f.repository->deleteGroup(a) : f.repository->closeConversation(a));
    // Holds in all four cases: the active conversation is cleared at once and is not set again
    // when the server refuses.
    QCOMPARE(f.persistence.fetchOrCreatePreferences()->activeConversationId, std::nullopt);
    QCOMPARE(f.bodies(procedure).first().value("channelId").toString(), QStringLiteral("a"));
    if (deleting)
        QCOMPARE(f.bodies(procedure).first().value("hard"), QJsonValue(false));
    // After a refusal the removed row comes back through a new fetch of the list. After success
    // the local removal stands and no list is requested.
    QCOMPARE(f.requests(kActionsList), refused ? 1 : 0);
    QCOMPARE(bool(f.repository->conversationById(QStringLiteral("a"))), refused);
    // Of the four cases, a refused delete alone fails; a refused close is logged and still counts
    // as done.
    QCOMPARE(outcome.ok(), !(deleting && refused));
    if (deleting && refused)
        QCOMPARE(outcome.errorAs<APIError>()->statusCode(), 500);
    if (refused)
        QVERIFY(f.log.contains(
            deleting ? QStringLiteral("[ConversationRepository] Failed to delete group: HTTP error: 500")
                     : QStringLiteral("[ConversationRepository] Failed to close conversation: HTTP error: 500")));

    // Closing one that is not cached still tells the server; another active one stays.
    f.persistence.fetchOrCreatePreferences()->activeConversationId = QStringLiteral("b");
    f.script(procedure, 200, QJsonObject { { "closed", true }, { "success", true } });
    const int sent = f.requests(procedure);
    // The outcome is not checked here; what matters is that one more request goes out although
    // there is no row to remove.
    runTask(deleting ? f.repository->deleteGroup(server(QStringLiteral("uncached")))
                     : f.repository->closeConversation(server(QStringLiteral("uncached"))));
    QCOMPARE(f.requests(procedure), sent + 1);
    // The active conversation is cleared when it is the one being closed. Here b is active and
    // "uncached" is closed, so b stays.
    QCOMPARE(f.persistence.fetchOrCreatePreferences()->activeConversationId, QStringLiteral("b"));
}

// First without a workspace, then for a conversation that is already cached. In the second part
// the reply is merged into the existing row, and the list refresh comes after the result.
void TestConversationActions::openDirectMessage()
{
    Fixture f;
    f.activeOrg = std::nullopt;
    const auto refused = runTask(f.repository->openDM(member(QStringLiteral("usr_ben"))));
    QCOMPARE(refused.errorAs<AppError>()->errorDescription(), QStringLiteral("ERROR: No active organization"));
    // The missing workspace is noticed before anything is sent.
    QCOMPARE(f.requests("conversation.dm"), 0);

    f.activeOrg = kOrg;
    const CachedConversationPtr row = f.addRow(QStringLiteral("dm"), 10, 3, QStringLiteral("DM"));
    row->lastMessageContent = QStringLiteral("earlier");
    row->lastMessageAt = at(10);
    f.context().save();
    f.load();
    // Taken before the call, to compare with what openDM returns.
    const ConversationPtr shown = f.repository->conversationById(QStringLiteral("dm"));
    const QJsonObject ben { { "userId", "usr_ben" },
                            { "user", QJsonObject { { "id", "usr_ben" }, { "email", "b@x.y" } } } };
    // The reply carries no last message and no unread count, so the preview and the 3 checked
    // below can come from the cache alone. It also does not name the other user outright: kMe is
    // listed first, and usr_ben has to be picked from the members.
    f.script("conversation.dm", 200,
             QJsonObject { { "id", "dm" },
                           { "type", "DM" },
                           { "organizationId", kOrg },
                           { "members", QJsonArray({ QJsonObject { { "userId", kMe } }, ben }) } });
    f.script(kActionsList, 200,
             QJsonArray({ listed(QStringLiteral("dm"), "DM", 0, 10), listed(QStringLiteral("self"), "SELF", 0, 1) }));

    const auto opened = runTask(f.repository->openDM(member(QStringLiteral("usr_ben"))));
    QVERIFY(opened.ok());
    // The caller gets the conversation the list already showed, not a second one for the same id.
    QCOMPARE(*opened.value, shown);
    QCOMPARE(f.bodies("conversation.dm").first(),
             QJsonObject({ { "otherUserId", "usr_ben" }, { "organizationId", kOrg } }));
    QCOMPARE(row->unreadCount, 3);
    QCOMPARE(row->lastMessageContent, QStringLiteral("earlier"));
    QCOMPARE(row->otherUserId, QStringLiteral("usr_ben"));
    // The refresh that follows in the background.
    QTRY_COMPARE(f.requests(kActionsList), 1);
    // The cache had no "self" row, so finding it shows that the refresh was applied and not merely
    // requested.
    QTRY_VERIFY(f.repository->conversationById(QStringLiteral("self")));
}

void TestConversationActions::openDirectMessageAcrossSwitchIsDropped_data()
{
    QTest::addColumn<bool>("signOut");
    QTest::newRow("workspace switch") << false;
    QTest::newRow("sign-out") << true;
}

// The reply of the workspace the user left, or of the session that ended,
// is neither cached nor handed to the caller to open.
void TestConversationActions::openDirectMessageAcrossSwitchIsDropped()
{
    // One row changes the workspace under a running request, the other resets the repository. Both
    // must end in the same way for the caller.
    QFETCH(bool, signOut);
    Fixture f;
    f.load();
    f.script("conversation.dm", 200,
             QJsonObject { { "id", "dm_late" },
                           { "type", "DM" },
                           { "organizationId", kOrg },
                           { "members", QJsonArray({ QJsonObject { { "userId", kMe } } }) } },
             400);
    std::optional<Outcome<ConversationPtr>> outcome;
    // Started without waiting for it, so that the test can act while the request is still open.
    // The outcome stays empty until the task ends.
    keep(f.repository->openDM(member(QStringLiteral("usr_ben"))), &outcome);
    // Waits until the request has been made. Switching earlier would test a call begun in the new
    // state and not a late reply.
    QTRY_COMPARE(f.requests("conversation.dm"), 1);
    if (signOut)
        f.repository->reset();
    else
        f.activeOrg = kOtherOrg;
    f.load();
    QTRY_VERIFY(outcome.has_value());

    // A dropped reply is not an error: the task succeeds with a null conversation, so callers must
    // check the pointer before opening it.
    QVERIFY(outcome->ok());
    QCOMPARE(*outcome->value, ConversationPtr());
    QVERIFY(!f.row(QStringLiteral("dm_late")));
    QVERIFY(!f.repository->conversationById(QStringLiteral("dm_late")));
    // The refresh after openDM runs in the background, so a count of 0 taken at once would prove
    // nothing. The short wait gives an unwanted request time to show up.
    QTest::qWait(50);
    QCOMPARE(f.requests(kActionsList), 0);
}

// The row is filled with a preview, an unread count and a pin. Then it is updated twice, first
// from a conversation without a last message and then from one that has it.
void TestConversationActions::upsertKeepsWhatOnlyThisClientKnows()
{
    Fixture f;
    const CachedConversationPtr row = f.addRow(QStringLiteral("dm"), 10, 3, QStringLiteral("DM"));
    row->lastMessageContent = QStringLiteral("preview");
    row->lastMessageAt = at(10);
    row->lastMessageAuthorId = QStringLiteral("usr_ben");
    row->isPinned = true;
    row->pinnedAt = at(5);
    row->pinPosition = 2;
    f.context().save();

    f.repository->upsertConversationPreservingLocalState(*server(QStringLiteral("dm")));
    QCOMPARE(row->lastMessageContent, QStringLiteral("preview"));
    QCOMPARE(row->lastMessageAuthorId, QStringLiteral("usr_ben"));
    QCOMPARE(row->unreadCount, 3);
    QCOMPARE(row->isPinned, true);
    QCOMPARE(row->pinnedAt, at(5));
    QCOMPARE(row->pinPosition, 2);
    // The merge is not a plain refusal to write: updatedAt moves from the row's own value to the
    // server's 90.
    QCOMPARE(row->updatedAt, at(90));
    QCOMPARE(f.repository->conversationById(QStringLiteral("dm"))->unreadCount(), 3);

    f.repository->upsertConversationPreservingLocalState(
        *server(QStringLiteral("dm"), message(QStringLiteral("dm"), QStringLiteral("newer"), 80)));
    // A last message at 80 replaces the preview from 10, while the unread count still stays as it
    // was.
    QCOMPARE(row->lastMessageContent, QStringLiteral("newer"));
    QCOMPARE(row->unreadCount, 3);

    // A conversation without a workspace gets an empty one and touches no member row.
    Conversation::Fields fields;
    fields.id = QStringLiteral("loose");
    f.repository->upsertCachedConversation(*Conversation::create(std::move(fields)), f.context());
    QCOMPARE(f.row(QStringLiteral("loose"))->organizationId, QString::fromLatin1(""));
}

void TestConversationActions::channelImage()
{
    Fixture f;
    f.addRow(QStringLiteral("g"), 10);
    f.load();
    f.repository->updateCachedChannelImage(QStringLiteral("g"), QStringLiteral("https://cdn.example/g.jpg"));
    QCOMPARE(f.repository->conversationById(QStringLiteral("g"))->image(), QStringLiteral("https://cdn.example/g.jpg"));
    // No value means "remove the image" and not "leave it alone", so the old address must be gone
    // from both the row and the conversation.
    f.repository->updateCachedChannelImage(QStringLiteral("g"), std::nullopt);
    QCOMPARE(f.row(QStringLiteral("g"))->channelImage, std::nullopt);
    QCOMPARE(f.repository->conversationById(QStringLiteral("g"))->image(), std::nullopt);
}

// The class with Q_OBJECT is declared in this source file and not in a header, which is why its
// moc output is included at the end.
ZELK_TEST_GUILESS_MAIN(TestConversationActions)
#include "tst_conversation_repository_actions.moc"
