// The sidebar list: built from the cache, patched at once by local events,
// corrected from the server's snapshots after a delay, refreshed whole, and
// shown as the dock badge's unread total.
#include "ConversationFixture.h"
#include "store/RawSql.h"
#include "support/TestMain.h"

#include <QSignalSpy>

using namespace fixture;

namespace {

const char* kSnapshots = "conversation.sidebar-snapshots";
const char* kList = "conversation.list";

QJsonObject selfChat() { return listed(QStringLiteral("self"), QStringLiteral("SELF"), 0, 1); }

QString presenceFrame(const QString& userId, const char* status)
{
    const QJsonObject frame { { "type", "presence:update" },
                              { "payload", QJsonObject { { "userId", userId }, { "status", status } } } };
    return QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

} // namespace

class TestConversationRepository : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void localSendMovesRowAtOnceAndReconcileCorrectsIt();
    void burstOfLocalUpdatesCausesOneReconcile();
    void aMessageAlreadyShownWritesNothing();
    void localPatchDuringReconcileKeepsItsUnreadCount();
    void snapshotDecidesFieldByField_data();
    void snapshotDecidesFieldByField();
    void reconcileFallsBackToFullRefresh_data();
    void reconcileFallsBackToFullRefresh();
    void newerFullRefreshCancelsOlder();
    void refreshInFlightAcrossSwitchIsDropped_data();
    void refreshInFlightAcrossSwitchIsDropped();
    void reconcileInFlightAcrossSignOutIsDropped();
    void refreshMirrorsServerAndRestoresLastConversation();
    void refreshWritesOnlyTheRowsItChanged();
    void photosOnlyPreviewKeptThroughTheCache();
    void ensureSavedMessages();
    void badgeShowsUnreadTotal_data();
    void badgeShowsUnreadTotal();
    void badgeFollowsReadMarksAndRelays();
    void relayOnUnknownConversationRefreshes();
    void presenceAndIdentityRebuildInPlace();
    void cacheMapping();
    void resetCancelsWaitingWork();
};

void TestConversationRepository::localSendMovesRowAtOnceAndReconcileCorrectsIt()
{
    Fixture f;
    f.addRow(QStringLiteral("a"), 10);
    f.addRow(QStringLiteral("b"), 20);
    const CachedMemberPtr ben = f.addMember(QStringLiteral("usr_ben"), QStringLiteral("Ben"));
    f.load();
    QCOMPARE(f.ids(), QStringList({ "b", "a" }));
    const ConversationPtr a = f.repository->conversationById(QStringLiteral("a"));

    f.script(kSnapshots, 200,
             snapshots({ snapshot(QStringLiteral("a"), 0, 31, QStringLiteral("hello"), 31, QStringLiteral("usr_ben"),
                                  QStringLiteral("Benjamin")) }));
    f.repository->applyOptimisticSidebarUpdate(QStringLiteral("a"),
                                               message(QStringLiteral("a"), QStringLiteral("hello"), 30), false,
                                               QStringLiteral("local_send"));
    QCOMPARE(f.ids(), QStringList({ "a", "b" }));
    QCOMPARE(f.repository->conversationById(QStringLiteral("a")), a);
    QCOMPARE(a->lastMessage()->content, QStringLiteral("hello"));
    QCOMPARE(a->updatedAt(), at(30));

    f.clock.advance(179);
    QTest::qWait(20);
    QCOMPARE(f.requests(kSnapshots), 0);
    f.clock.advance(1);
    QTRY_COMPARE(f.repository->diagnostics().sidebarCorrectionCount, 1);
    QCOMPARE(f.bodies(kSnapshots).first().value("channelIds").toArray(), QJsonArray({ "a" }));
    QCOMPARE(f.row(QStringLiteral("a"))->lastMessageAt, at(31));
    QCOMPARE(f.row(QStringLiteral("a"))->lastMessageAuthorId, QStringLiteral("usr_ben"));
    QCOMPARE(f.row(QStringLiteral("a"))->lastMessageAuthorName, QStringLiteral("Benjamin"));
    QCOMPARE(a->updatedAt(), at(31));
    QVERIFY(
        f.log.contains(QStringLiteral("[ConversationRepository] Sidebar corrected from authoritative snapshot (a)")));
    // The author's name reaches the member row; the reply's missing e-mail does not blank it.
    QCOMPARE(ben->userName, QStringLiteral("Benjamin"));
    QCOMPARE(ben->userEmail, QStringLiteral("usr_ben@example.com"));
    QCOMPARE(f.badge->label, std::nullopt);
}

void TestConversationRepository::burstOfLocalUpdatesCausesOneReconcile()
{
    Fixture f;
    f.addRow(QStringLiteral("a"), 10);
    f.addRow(QStringLiteral("b"), 20);
    f.load();
    f.script(kSnapshots, 200,
             snapshots({ snapshot(QStringLiteral("a"), 0, 200, QStringLiteral("m98"), 198),
                         snapshot(QStringLiteral("b"), 0, 200, QStringLiteral("m99"), 199) }));
    for (int i = 0; i < 100; ++i) {
        const QString id = i % 2 ? QStringLiteral("b") : QStringLiteral("a");
        f.repository->applyOptimisticSidebarUpdate(id, message(id, QStringLiteral("m%1").arg(i), 100 + i), false,
                                                   QStringLiteral("active_chat_message"));
        f.clock.advance(1);
    }
    f.clock.advance(180);
    QTRY_COMPARE(f.repository->diagnostics().sidebarCorrectionCount, 2);
    QTest::qWait(50);
    QCOMPARE(f.requests(kSnapshots), 1);
    QCOMPARE(f.repository->diagnostics().sidebarReconcileCount, 1);
    QStringList asked;
    for (const QJsonValue& v : f.bodies(kSnapshots).first().value("channelIds").toArray())
        asked.append(v.toString());
    asked.sort();
    QCOMPARE(asked, QStringList({ "a", "b" }));
    QCOMPARE(f.repository->sidebarOptimisticGeneration().value(QStringLiteral("a")), 50);
}

void TestConversationRepository::aMessageAlreadyShownWritesNothing()
{
    Fixture f;
    f.addRow(QStringLiteral("a"), 10);
    f.addRow(QStringLiteral("b"), 20);
    f.load();
    const Message shown = message(QStringLiteral("a"), QStringLiteral("hello"), 30);
    f.repository->applyOptimisticSidebarUpdate(QStringLiteral("a"), shown, false, QStringLiteral("local_send"));
    QCOMPARE(f.row(QStringLiteral("a"))->lastMessageContent, QStringLiteral("hello"));
    const qint64 counter = f.repository->sidebarOptimisticGeneration().value(QStringLiteral("a"));
    const qsizetype badges = f.badge->history.size();
    // A change left unsaved elsewhere shows whether anything saved.
    f.row(QStringLiteral("b"))->name = QStringLiteral("renamed, not saved");
    QVERIFY(f.context().hasChanges());
    QSignalSpy reloaded(f.repository.get(), &ConversationRepository::conversationsChanged);
    QSignalSpy cached(f.repository.get(), &ConversationRepository::cachedConversationsChanged);
    f.log.clear();

    // The same message again: content, time and author as the row shows them.
    f.repository->applyOptimisticSidebarUpdate(QStringLiteral("a"), shown, false,
                                               QStringLiteral("active_chat_message"));
    QVERIFY(f.context().hasChanges());
    QCOMPARE(reloaded.count(), 0);
    QCOMPARE(cached.count(), 0);
    QCOMPARE(f.badge->history.size(), badges);
    QCOMPARE(f.repository->sidebarOptimisticGeneration().value(QStringLiteral("a")), counter + 1);
    QCOMPARE(f.row(QStringLiteral("a"))->updatedAt, at(30));
    // The reconcile still follows, named for the message.
    f.refuse(kSnapshots);
    f.clock.advance(180);
    QTRY_VERIFY2(f.log.contains(QStringLiteral("optimistic_active_chat_message")),
                 qPrintable(f.log.lines().join(u'\n')));
}

void TestConversationRepository::localPatchDuringReconcileKeepsItsUnreadCount()
{
    Fixture f;
    f.addRow(QStringLiteral("a"), 10);
    f.load();
    // The server's answer is on its way while a relay adds an unread message.
    f.script(kSnapshots, 200, snapshots({ snapshot(QStringLiteral("a"), 0, 25, QStringLiteral("theirs"), 25) }), 400);
    f.repository->applyOptimisticSidebarUpdate(QStringLiteral("a"),
                                               message(QStringLiteral("a"), QStringLiteral("mine"), 20), false,
                                               QStringLiteral("local_send"));
    f.clock.advance(180);
    QTRY_COMPARE(f.requests(kSnapshots), 1);
    f.repository->handleSidebarRelay(QStringLiteral("a"), QStringLiteral("Ben"), QStringLiteral("relay"), std::nullopt,
                                     at(22));
    QCOMPARE(f.row(QStringLiteral("a"))->unreadCount, 1);

    QTRY_COMPARE(f.repository->diagnostics().sidebarCorrectionCount, 1);
    QCOMPARE(f.row(QStringLiteral("a"))->unreadCount, 1);
    QCOMPARE(f.row(QStringLiteral("a"))->lastMessageContent, QStringLiteral("theirs"));
    QCOMPARE(f.repository->conversationById(QStringLiteral("a"))->unreadCount(), 1);
}

void TestConversationRepository::snapshotDecidesFieldByField_data()
{
    QTest::addColumn<bool>("onScreen");
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<qint64>("unread");
    QTest::addColumn<QString>("preview");
    QTest::addColumn<QDateTime>("updatedAt");
    QTest::addColumn<int>("corrections");
    QTest::addColumn<qint64>("deletedAt");

    // The row: unread 1, preview "cached" at 50, updated at 50.
    const QString cached = QStringLiteral("cached");
    QTest::newRow("on screen reads zero")
        << true << snapshot(QStringLiteral("a"), 4, 50, cached, 50) << qint64(0) << cached << at(50) << 1 << qint64(-1);
    QTest::newRow("older snapshot keeps preview and time")
        << false << snapshot(QStringLiteral("a"), 2, 40, QStringLiteral("older"), 40) << qint64(2) << cached << at(50)
        << 1 << qint64(-1);
    QTest::newRow("only the update time differs") << false << snapshot(QStringLiteral("a"), 1, 60, cached, 50)
                                                  << qint64(1) << cached << at(60) << 1 << qint64(-1);
    QTest::newRow("nothing differs") << false << snapshot(QStringLiteral("a"), 1, 50, cached, 50) << qint64(1) << cached
                                     << at(50) << 0 << qint64(-1);
    // The preview's own message deleted: the snapshot's older one replaces it.
    QTest::newRow("deleted preview goes back")
        << false << snapshot(QStringLiteral("a"), 1, 40, QStringLiteral("older"), 40) << qint64(1)
        << QStringLiteral("older") << at(40) << 1 << qint64(50);
    // Another, older message deleted: the newer preview stays.
    QTest::newRow("deleted older message keeps preview")
        << false << snapshot(QStringLiteral("a"), 1, 40, QStringLiteral("older"), 40) << qint64(1) << cached << at(50)
        << 0 << qint64(30);
}

void TestConversationRepository::snapshotDecidesFieldByField()
{
    QFETCH(bool, onScreen);
    QFETCH(QJsonObject, reply);
    Fixture f;
    const CachedConversationPtr row = f.addRow(QStringLiteral("a"), 50, 1);
    row->lastMessageContent = QStringLiteral("cached");
    row->lastMessageAt = at(50);
    row->lastMessageAuthorId = QStringLiteral("usr_ben");
    f.context().save();
    f.load();
    if (onScreen)
        f.onScreen = QStringLiteral("a");

    f.script(kSnapshots, 200, snapshots({ reply }));
    QFETCH(qint64, deletedAt);
    if (deletedAt >= 0)
        f.repository->previewMessageDeleted(QStringLiteral("a"), at(deletedAt));
    f.repository->scheduleSidebarReconcile({ QStringLiteral("a") }, QStringLiteral("message_edit"), 0);
    QTRY_COMPARE(f.repository->diagnostics().sidebarReconcileCount, 1);
    QTRY_VERIFY(f.badge->history.size() == 1);
    QTEST(row->unreadCount, "unread");
    QTEST(*row->lastMessageContent, "preview");
    QTEST(*row->updatedAt, "updatedAt");
    QTEST(int(f.repository->diagnostics().sidebarCorrectionCount), "corrections");
}

void TestConversationRepository::reconcileFallsBackToFullRefresh_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<qint64>("rowPreviewAt");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("refreshReason");
    QTest::addColumn<qint64>("delay");

    QTest::newRow("request refused")
        << true << qint64(0)
        << "[ConversationRepository] Sidebar reconcile failed (optimistic_local_send): HTTP error: 500"
        << "reconcile_failed_optimistic_local_send" << qint64(350);
    QTest::newRow("stale message refused")
        << true << qint64(90) << "[ConversationRepository] Sidebar reconcile failed (stale_local_send): "
        << "reconcile_failed_stale_local_send" << qint64(350);
    QTest::newRow("snapshot missing") << false << qint64(0) << "Sidebar corrected from authoritative snapshot (b)"
                                      << "missing_snapshot_optimistic_local_send" << qint64(200);
}

void TestConversationRepository::reconcileFallsBackToFullRefresh()
{
    QFETCH(bool, refused);
    QFETCH(qint64, rowPreviewAt);
    QFETCH(QString, refreshReason);
    QFETCH(qint64, delay);
    QFETCH(QString, logLine);
    Fixture f;
    const CachedConversationPtr a = f.addRow(QStringLiteral("a"), 10, 2);
    if (rowPreviewAt) {
        a->lastMessageContent = QStringLiteral("newer");
        a->lastMessageAt = at(rowPreviewAt);
        f.context().save();
    }
    f.addRow(QStringLiteral("b"), 20);
    f.load();
    if (refused)
        f.refuse(kSnapshots);
    else
        f.script(kSnapshots, 200, snapshots({ snapshot(QStringLiteral("b"), 0, 60, QStringLiteral("b1"), 60) }));
    f.script(kList, 200, QJsonArray({ listed(QStringLiteral("a"), "GROUP", 0, 10), selfChat() }));

    f.repository->applyOptimisticSidebarUpdate(QStringLiteral("a"),
                                               message(QStringLiteral("a"), QStringLiteral("a1"), 50), false,
                                               QStringLiteral("local_send"));
    if (!refused)
        f.repository->applyOptimisticSidebarUpdate(QStringLiteral("b"),
                                                   message(QStringLiteral("b"), QStringLiteral("b0"), 50), false,
                                                   QStringLiteral("local_send"));
    const qsizetype badgeWrites = f.badge->history.size();
    f.clock.advance(180);
    QTRY_VERIFY(f.log.contains(logLine));
    QCOMPARE(f.badge->history.size(), badgeWrites + (refused ? 0 : 1));

    f.clock.advance(delay - 1);
    QTest::qWait(20);
    QCOMPARE(f.requests(kList), 0);
    f.clock.advance(1);
    QTRY_COMPARE(f.requests(kList), 1);
    QVERIFY(f.log.contains(QStringLiteral("[ConversationRepository] Performing full conversation refresh (")
                           + refreshReason + QStringLiteral(")")));
}

void TestConversationRepository::newerFullRefreshCancelsOlder()
{
    Fixture f;
    f.script(kList, 200, QJsonArray({ selfChat() }), 0, -1);
    f.repository->scheduleFullConversationRefresh(QStringLiteral("app_foregrounded"), 100);
    f.clock.advance(50);
    f.repository->scheduleFullConversationRefresh(QStringLiteral("snapshot_unknown_channel"), 150);
    f.clock.advance(149);
    QTest::qWait(30);
    QCOMPARE(f.requests(kList), 0);
    f.clock.advance(1);
    QTRY_COMPARE(f.requests(kList), 1);
    QTRY_COMPARE(f.ids(), QStringList({ "self" }));
    QTest::qWait(30);
    QCOMPARE(f.requests(kList), 1);
    QVERIFY(f.log.contains(QStringLiteral("Performing full conversation refresh (snapshot_unknown_channel)")));
    QVERIFY(!f.log.contains(QStringLiteral("(app_foregrounded)")));
}

void TestConversationRepository::refreshInFlightAcrossSwitchIsDropped_data()
{
    QTest::addColumn<bool>("signOut");
    QTest::newRow("workspace switch") << false;
    QTest::newRow("sign-out and back in") << true;
}

// The list of the workspace the user left (or of the session that ended)
// must neither show nor reach the cache.
void TestConversationRepository::refreshInFlightAcrossSwitchIsDropped()
{
    QFETCH(bool, signOut);
    Fixture f;
    f.addRow(QStringLiteral("a"), 10, 1);
    f.addRow(QStringLiteral("x"), 10, 0, QStringLiteral("GROUP"), kOtherOrg);
    f.load();
    f.script(kList, 200,
             QJsonArray({ listed(QStringLiteral("a"), "GROUP", 7, 30), listed(QStringLiteral("new"), "GROUP", 0, 40) }),
             400);

    std::optional<Outcome<QList<ConversationPtr>>> outcome;
    keep(f.repository->refreshConversations(kOrg), &outcome);
    QTRY_COMPARE(f.requests(kList), 1);
    if (signOut) {
        f.repository->reset();
        f.load();
    } else {
        f.activeOrg = kOtherOrg;
        f.load();
    }
    const QStringList shown = f.ids();
    QTRY_VERIFY(outcome.has_value());

    QCOMPARE(f.ids(), shown);
    QVERIFY(!f.row(QStringLiteral("new")));
    QCOMPARE(f.row(QStringLiteral("a"))->unreadCount, 1);
    QCOMPARE(f.requests("conversation.dm"), 0);
    QVERIFY(f.log.contains(QStringLiteral("Dropped conversation refresh of an inactive workspace (org_acme)")));
}

// Snapshots asked for by the session that ended must not land in the next one.
void TestConversationRepository::reconcileInFlightAcrossSignOutIsDropped()
{
    Fixture f;
    f.addRow(QStringLiteral("a"), 10, 0);
    f.load();
    f.script(kSnapshots, 200, snapshots({ snapshot(QStringLiteral("a"), 6, 30, QStringLiteral("old session"), 30) }),
             400);
    f.repository->scheduleSidebarReconcile({ QStringLiteral("a") }, QStringLiteral("relay_recovery"), 0);
    QTRY_COMPARE(f.requests(kSnapshots), 1);
    f.repository->reset();
    f.load();
    QTest::qWait(600);
    QCOMPARE(f.row(QStringLiteral("a"))->unreadCount, 0);
    QCOMPARE(f.row(QStringLiteral("a"))->lastMessageContent, std::nullopt);
    QCOMPARE(f.repository->diagnostics().sidebarCorrectionCount, 0);
    QVERIFY(f.badge->history.isEmpty());
}

void TestConversationRepository::refreshMirrorsServerAndRestoresLastConversation()
{
    Fixture f;
    const CachedConversationPtr a = f.addRow(QStringLiteral("a"), 10, 2);
    a->isPinned = true;
    a->pinPosition = 0;
    f.addRow(QStringLiteral("b"), 10);
    f.addRow(QStringLiteral("x"), 10, 0, QStringLiteral("GROUP"), kOtherOrg);
    f.persistence.fetchOrCreatePreferences()->activeConversationId = QStringLiteral("c");
    f.context().save();

    QJsonObject c = listed(QStringLiteral("c"), "DM", 0, 30);
    c.insert("otherUser", QJsonObject { { "id", "usr_ben" }, { "email", "ben@example.com" } });
    f.script(kList, 200, QJsonArray({ listed(QStringLiteral("a"), "GROUP", 5, 20), c }));
    f.script("conversation.dm", 200,
             QJsonObject { { "id", "self" },
                           { "type", "SELF" },
                           { "organizationId", kOrg },
                           { "members", QJsonArray({ QJsonObject { { "userId", kMe } } }) } });

    const auto result = runTask(f.repository->refreshConversations(kOrg));
    QVERIFY(result.ok());
    QVERIFY(!f.row(QStringLiteral("b")));
    QVERIFY(f.row(QStringLiteral("x")));
    QCOMPARE(a->unreadCount, 5);
    QCOMPARE(a->isPinned, false);
    QCOMPARE(f.repository->restoredConversationId(), QStringLiteral("c"));
    QCOMPARE(f.bodies("conversation.dm").first().value("otherUserId").toString(), kMe);
    QVERIFY(f.repository->conversationById(QStringLiteral("self"))->isSelfChat());
    QCOMPARE(result.value->size(), 3);
    QCOMPARE(f.repository->conversationById(QStringLiteral("c"))->otherUser()->id, QStringLiteral("usr_ben"));
}

// A start lists every conversation again: only those the server changed
// are written back, so 5,000 unchanged rows cost no write.
void TestConversationRepository::refreshWritesOnlyTheRowsItChanged()
{
    Fixture f;
    const auto synced = [&f] {
        RawSql sql(f.dir.filePath(QStringLiteral("default.store")));
        QHash<QString, qint64> at;
        for (const char* id : { "a", "b", "self" })
            at.insert(QString::fromLatin1(id),
                      sql.value(QStringLiteral("SELECT lastSyncedAt FROM CachedConversation WHERE id = '%1'")
                                    .arg(QString::fromLatin1(id)))
                          .toLongLong());
        return at;
    };
    const auto list = [&f](qint64 unreadOfA) {
        f.script(kList, 200,
                 QJsonArray({ listed(QStringLiteral("a"), "GROUP", unreadOfA, 20),
                              listed(QStringLiteral("b"), "GROUP", 0, 10), selfChat() }));
        QVERIFY(runTask(f.repository->refreshConversations(kOrg)).ok());
    };
    list(1);
    const QHash<QString, qint64> first = synced();
    QVERIFY(first.value(QStringLiteral("a")) > 0 && first.value(QStringLiteral("b")) > 0);
    QTest::qWait(5);
    list(1);
    QCOMPARE(synced(), first);
    QVERIFY(!f.context().hasChanges());
    QTest::qWait(5);
    list(4);
    const QHash<QString, qint64> third = synced();
    QVERIFY(third.value(QStringLiteral("a")) > first.value(QStringLiteral("a")));
    QCOMPARE(third.value(QStringLiteral("b")), first.value(QStringLiteral("b")));
    QCOMPARE(f.row(QStringLiteral("a"))->unreadCount, 4);
}

// The rows are built from the cache, which keeps no attachments: a
// message of photos alone keeps its label there, from each way in.
void TestConversationRepository::photosOnlyPreviewKeptThroughTheCache()
{
    const auto photo = [](const QString& id) {
        return QJsonObject { { "id", id },       { "type", "IMAGE" },         { "url", "https://x.test/" + id },
                             { "filename", id }, { "mimeType", "image/png" }, { "size", 10 } };
    };
    const QJsonArray photos { photo(QStringLiteral("p1")), photo(QStringLiteral("p2")) };
    Fixture f;
    f.addRow(QStringLiteral("a"), 10);
    f.addRow(QStringLiteral("b"), 10);
    f.context().save();
    f.load();

    // The user's own send.
    Message sent = message(QStringLiteral("a"), QString(), 30);
    sent.attachments = QList<Attachment> { Attachment {}, Attachment {} };
    f.repository->applyOptimisticSidebarUpdate(QStringLiteral("a"), sent, false, QStringLiteral("local_send"));
    QCOMPARE(f.repository->conversationById(QStringLiteral("a"))->lastMessage()->previewText(),
             QStringLiteral("2 Photos"));

    // The server's snapshot.
    QJsonObject shot = snapshot(QStringLiteral("b"), 0, 40, QString(), 40);
    QJsonObject last = shot.value("lastMessage").toObject();
    last.insert("attachments", photos);
    shot.insert("lastMessage", last);
    f.script(kSnapshots, 200, snapshots({ shot }));
    f.repository->scheduleSidebarReconcile({ QStringLiteral("b") }, QStringLiteral("message_new"), 0);
    QTRY_COMPARE(f.repository->diagnostics().sidebarCorrectionCount, 1);
    QCOMPARE(*f.row(QStringLiteral("b"))->lastMessageContent, QStringLiteral("2 Photos"));

    // The whole list, as after a relaunch.
    QJsonObject listedA = listed(QStringLiteral("a"), "GROUP", 0, 50);
    listedA.insert("memberCount", 4);
    listedA.insert("lastMessage",
                   QJsonObject { { "id", "m9" },
                                 { "content", "" },
                                 { "createdAt", iso(50) },
                                 { "author", QJsonObject { { "id", "usr_ben" }, { "name", "Ben" } } },
                                 { "attachments", photos } });
    f.script(kList, 200, QJsonArray({ listedA }));
    f.script("conversation.dm", 200,
             QJsonObject { { "id", "self" },
                           { "type", "SELF" },
                           { "organizationId", kOrg },
                           { "members", QJsonArray({ QJsonObject { { "userId", kMe } } }) } });
    QVERIFY(runTask(f.repository->refreshConversations(kOrg)).ok());
    QCOMPARE(*f.row(QStringLiteral("a"))->lastMessageContent, QStringLiteral("2 Photos"));
    QCOMPARE(f.repository->conversationById(QStringLiteral("a"))->lastMessage()->previewText(),
             QStringLiteral("2 Photos"));
}

void TestConversationRepository::ensureSavedMessages()
{
    Fixture f;
    f.currentUser = std::nullopt;
    QCOMPARE(runTask(f.repository->ensureSavedMessages()).value, ConversationPtr());
    f.currentUser = kMe;
    f.refuse("conversation.dm");
    QCOMPARE(runTask(f.repository->ensureSavedMessages()).value, ConversationPtr());
    QVERIFY(
        f.log.contains(QStringLiteral("[ConversationRepository] Failed to create Saved Messages: HTTP error: 500")));
    QCOMPARE(f.requests("conversation.dm"), 1);

    f.addRow(QStringLiteral("self"), 1, 0, QStringLiteral("SELF"));
    f.load();
    QCOMPARE(runTask(f.repository->ensureSavedMessages()).value,
             f.repository->conversationById(QStringLiteral("self")));
    QCOMPARE(f.requests("conversation.dm"), 1);
}

void TestConversationRepository::badgeShowsUnreadTotal_data()
{
    QTest::addColumn<QList<qint64>>("counts");
    QTest::addColumn<std::optional<QString>>("label");
    QTest::newRow("sum") << QList<qint64> { 3, 0, 12 } << std::optional(QStringLiteral("15"));
    QTest::newRow("nothing unread") << QList<qint64> { 0, 0 } << std::optional<QString>();
    QTest::newRow("four digits") << QList<qint64> { 1500 } << std::optional(QStringLiteral("1500"));
}

void TestConversationRepository::badgeShowsUnreadTotal()
{
    QFETCH(QList<qint64>, counts);
    Fixture f;
    for (qsizetype i = 0; i < counts.size(); ++i)
        f.addRow(QStringLiteral("c%1").arg(i), i, counts[i]);
    f.load();
    f.repository->updateDockBadge();
    QTEST(f.badge->label, "label");
}

void TestConversationRepository::badgeFollowsReadMarksAndRelays()
{
    Fixture f;
    f.addRow(QStringLiteral("a"), 10, 3);
    f.addRow(QStringLiteral("b"), 20, 0);
    f.load();
    f.script("conversation.read", 200, QJsonObject {});

    // Already read: no save and no counter, but the badge and the server hear of it.
    f.repository->markConversationRead(QStringLiteral("b"), true);
    QCOMPARE(f.badge->label, QStringLiteral("3"));
    QVERIFY(!f.repository->sidebarOptimisticGeneration().contains(QStringLiteral("b")));
    QTRY_COMPARE(f.requests("conversation.read"), 1);
    f.refuse("conversation.read");
    f.repository->markConversationRead(QStringLiteral("a"), true);
    QCOMPARE(f.badge->label, std::nullopt);
    QCOMPARE(f.repository->conversationById(QStringLiteral("a"))->unreadCount(), 0);
    QTRY_COMPARE(f.requests("conversation.read"), 2);
    QCOMPARE(f.bodies("conversation.read").last(), QJsonObject({ { "channelId", "a" } }));
    QTRY_VERIFY(
        f.log.contains(QStringLiteral("[ConversationRepository] REST mark-as-read failed for a: HTTP error: 500")));
    QCOMPARE(f.row(QStringLiteral("a"))->unreadCount, 0);

    f.onScreen = QStringLiteral("a");
    f.repository->handleSidebarRelay(QStringLiteral("a"), QStringLiteral("Ben"), QStringLiteral("seen"), std::nullopt,
                                     at(30));
    QCOMPARE(f.badge->label, std::nullopt);
    f.repository->handleSidebarRelay(QStringLiteral("b"), QStringLiteral("Ben"), QStringLiteral("unseen"),
                                     QStringLiteral("srv-1"), at(31));
    QCOMPARE(f.badge->label, QStringLiteral("1"));
    QCOMPARE(f.ids(), QStringList({ "b", "a" }));
    const CachedConversationPtr b = f.row(QStringLiteral("b"));
    QCOMPARE(b->lastMessageAuthorName, QStringLiteral("Ben"));
    QCOMPARE(b->lastMessageAuthorId, std::nullopt);
    QCOMPARE(f.repository->diagnostics().sidebarRelayEventCount, 2);

    // Read elsewhere: nothing goes to the server.
    f.repository->markConversationRead(QStringLiteral("b"), false);
    f.repository->markConversationRead(QStringLiteral("unknown"), true);
    QCOMPARE(f.badge->label, std::nullopt);
    QTest::qWait(50);
    QCOMPARE(f.requests("conversation.read"), 2);
}

void TestConversationRepository::relayOnUnknownConversationRefreshes()
{
    Fixture f;
    f.script(kList, 200, QJsonArray({ selfChat(), listed(QStringLiteral("fresh"), "GROUP", 1, 30) }));
    f.repository->handleSidebarRelay(QStringLiteral("fresh"), QStringLiteral("Ben"), QStringLiteral("hi"), std::nullopt,
                                     std::nullopt);
    QCOMPARE(f.repository->diagnostics().sidebarRelayEventCount, 1);
    QVERIFY(f.log.contains(QStringLiteral("Performing full conversation refresh (unknown_channel_relay)")));
    QTRY_VERIFY(f.repository->conversationById(QStringLiteral("fresh")));

    f.repository->applyOptimisticSidebarUpdate(QStringLiteral("gone"),
                                               message(QStringLiteral("gone"), QStringLiteral("x"), 1), true,
                                               QStringLiteral("local_send"));
    QVERIFY(f.log.contains(QStringLiteral("Performing full conversation refresh (optimistic_missing_local_send)")));
    QVERIFY(!f.repository->sidebarOptimisticGeneration().contains(QStringLiteral("gone")));
}

void TestConversationRepository::presenceAndIdentityRebuildInPlace()
{
    Fixture f;
    const CachedMemberPtr ben = f.addMember(QStringLiteral("usr_ben"), QStringLiteral("Ben"));
    const CachedConversationPtr dm = f.addRow(QStringLiteral("dm"), 10, 0, QStringLiteral("DM"));
    dm->otherUserId = QStringLiteral("usr_ben");
    dm->lastMessageContent = QStringLiteral("hi");
    dm->lastMessageAt = at(10);
    dm->lastMessageAuthorId = QStringLiteral("usr_ben");
    f.context().save();
    f.members->loadCachedMembers();
    f.load();
    const ConversationPtr conversation = f.repository->conversationById(QStringLiteral("dm"));
    QCOMPARE(conversation->otherUser()->name, QStringLiteral("Ben"));

    QSignalSpy listChanged(f.repository.get(), &ConversationRepository::conversationsChanged);
    QSignalSpy otherUserChanged(conversation.get(), &Conversation::otherUserChanged);
    QSignalSpy lastMessageChanged(conversation.get(), &Conversation::lastMessageChanged);
    QSignalSpy unreadChanged(conversation.get(), &Conversation::unreadCountChanged);
    const qint64 token = f.repository->conversationChangeToken();
    f.repository->rebuildConversations();
    QCOMPARE(otherUserChanged.count() + lastMessageChanged.count() + unreadChanged.count(), 0);
    // Nothing changed, so nothing is asked to recompute.
    QCOMPARE(f.repository->conversationChangeToken(), token);

    // Members are rebuilt before the conversations that show them.
    f.callOrder.clear();
    QObject::connect(conversation.get(), &Conversation::otherUserChanged, conversation.get(),
                     [&f] { f.callOrder.append(QStringLiteral("conversations")); });
    f.webSocket.handlePresenceEvent(presenceFrame(QStringLiteral("usr_ben"), "AWAY"));
    QCOMPARE(f.callOrder, QStringList({ "earlier", "members", "conversations" }));
    QCOMPARE(f.repository->conversationById(QStringLiteral("dm")), conversation);
    QCOMPARE(conversation->otherUser()->status, UserStatus::away);
    QCOMPARE(conversation->lastMessage()->author->status, UserStatus::away);
    QCOMPARE(otherUserChanged.count(), 1);
    QCOMPARE(listChanged.count(), 0);
    QCOMPARE(f.repository->conversationChangeToken(), token + 1);

    ben->userName = QStringLiteral("Benedict");
    f.members->loadCachedMembers();
    QCOMPARE(conversation->otherUser()->name, QStringLiteral("Benedict"));
    QCOMPARE(otherUserChanged.count(), 2);
    QCOMPARE(listChanged.count(), 0);

    // A row that went drops its record; a new one gets a record at its place.
    f.context().remove(dm);
    f.addRow(QStringLiteral("newer"), 20);
    f.load();
    QCOMPARE(f.ids(), QStringList({ "newer" }));
    QCOMPARE(listChanged.count(), 1);
}

void TestConversationRepository::cacheMapping()
{
    Fixture f;
    f.webSocket.handlePresenceEvent(presenceFrame(QStringLiteral("usr_ghost"), "ONLINE"));
    f.addMember(QStringLiteral("usr_ben"), QStringLiteral("Ben"));

    const CachedConversationPtr lower = f.addRow(QStringLiteral("lower"), 1, 0, QStringLiteral("group"));
    lower->name = QString::fromLatin1("");
    lower->lastMessageContent = QString::fromLatin1("");
    const CachedConversationPtr self = f.addRow(QStringLiteral("self"), 2, 0, QStringLiteral("SELF"));
    const CachedConversationPtr ghost = f.addRow(QStringLiteral("ghost"), 3, 0, QStringLiteral("DM"));
    ghost->otherUserId = QStringLiteral("usr_ghost");
    ghost->lastMessageContent = QStringLiteral("boo");
    ghost->lastMessageAt = at(3);
    const CachedConversationPtr stranger = f.addRow(QStringLiteral("stranger"), 4);
    stranger->lastMessageContent = QStringLiteral("hello");
    stranger->lastMessageAuthorId = QStringLiteral("usr_zed");
    stranger->lastMessageAuthorName = QStringLiteral("Zed");
    stranger->memberCount = 3;
    const CachedConversationPtr timeOnly = f.addRow(QStringLiteral("timeonly"), 5, 0, QStringLiteral("DM"));
    timeOnly->lastMessageAt = at(5);
    timeOnly->lastMessageAuthorId = QStringLiteral("usr_ben");
    f.context().save();
    f.load();
    const auto get = [&](const char* id) { return f.repository->conversationById(QString::fromLatin1(id)); };

    QCOMPARE(get("lower")->type(), ChannelType::dm);
    QCOMPARE(get("lower")->name(), QString::fromLatin1(""));
    QCOMPARE(get("lower")->lastMessage()->content, QString::fromLatin1(""));
    QCOMPARE(get("lower")->otherUser(), std::nullopt);
    QVERIFY(get("self")->isSelfChat());
    QCOMPARE(get("self")->organizationId(), kOrg);

    const User other = *get("ghost")->otherUser();
    QCOMPARE(other.id, QStringLiteral("usr_ghost"));
    QCOMPARE(other.email, QString::fromLatin1(""));
    QCOMPARE(other.name, std::nullopt);
    QCOMPARE(other.status, UserStatus::online);
    const Message ghostLast = *get("ghost")->lastMessage();
    QCOMPARE(ghostLast.id, QStringLiteral("cached"));
    QCOMPARE(ghostLast.authorId, QStringLiteral("usr_ghost"));
    QCOMPARE(ghostLast.author, other);
    QCOMPARE(ghostLast.channelId, QStringLiteral("ghost"));

    const Message strangerLast = *get("stranger")->lastMessage();
    QCOMPARE(strangerLast.id, QStringLiteral("cached"));
    QCOMPARE(strangerLast.author->id, QStringLiteral("usr_zed"));
    QCOMPARE(strangerLast.author->name, QStringLiteral("Zed"));
    QCOMPARE(get("lower")->lastMessage()->authorId, QString::fromLatin1(""));
    QCOMPARE(get("timeonly")->lastMessage(), std::nullopt);

    // Fixed fields stay as built; without a preview time, every rebuild is "now".
    stranger->memberCount = 9;
    const QDateTime before = strangerLast.createdAt;
    QTest::qWait(5);
    f.load();
    QCOMPARE(get("stranger")->memberCount(), 3);
    QVERIFY(get("stranger")->lastMessage()->createdAt > before);
}

void TestConversationRepository::resetCancelsWaitingWork()
{
    Fixture f;
    f.addRow(QStringLiteral("a"), 10);
    f.load();
    f.script(kList, 200, QJsonArray({ selfChat() }), 0, -1);
    f.repository->handleSidebarRelay(QStringLiteral("a"), QStringLiteral("Ben"), QStringLiteral("hi"), std::nullopt,
                                     at(20));
    f.repository->scheduleFullConversationRefresh(QStringLiteral("presence_reconnect"), 100);
    const qint64 token = f.repository->conversationChangeToken();

    f.repository->reset();
    QCOMPARE(f.repository->conversationChangeToken(), token + 1);
    QVERIFY(f.repository->conversations().isEmpty());
    QVERIFY(f.repository->sidebarOptimisticGeneration().isEmpty());
    QVERIFY(f.repository->pendingSidebarReconcileChannels().isEmpty());
    QCOMPARE(f.repository->diagnostics().sidebarRelayEventCount, 1);
    f.clock.advance(1000);
    QTest::qWait(50);
    QCOMPARE(f.requests(kSnapshots) + f.requests(kList), 0);

    f.repository->loadCachedConversations(std::nullopt);
    QCOMPARE(f.repository->conversationChangeToken(), token + 2);

    const std::optional<TaskHandle> stored = f.repository->diagnostics().sidebarReconcileTask;
    f.repository->scheduleSidebarReconcile({}, QStringLiteral("message_delete"), 0);
    QVERIFY(f.repository->pendingSidebarReconcileChannels().isEmpty());
    QVERIFY(f.repository->diagnostics().sidebarReconcileTask == stored);
}

ZELK_TEST_GUILESS_MAIN(TestConversationRepository)
#include "tst_conversation_repository.moc"
