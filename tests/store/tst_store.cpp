/*
 * Checks the store layer itself: a container opened on a path, and its main context, through which
 * rows are inserted, fetched, changed, removed and saved. Many tests hold two views against each
 * other, the objects in the context and the content of the file, since the rules are often about
 * which of them has changed at a given moment. RawSql supplies the view of the file and also
 * prepares starting states such as an earlier build's tables, a refusing trigger or a newer schema
 * version. Where a test plays a later launch, the first container is destroyed before the second
 * opens the same path.
 */
#include "store/ModelContainer.h"
#include "store/Schema.h"

#include "RawSql.h"
#include "support/TestMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// storeAt(1) is 1'700'000'001'123 ms. The trailing 123 ms would be lost in a store that kept whole
// seconds, and a different argument for each field makes swapped columns show up.
QDateTime storeAt(qint64 seconds)
{
    return QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + seconds * 1000 + 123, Qt::UTC);
}

// Every field set to something other than its default.
struct FullRows {
    CachedOrganization organization { QStringLiteral("o1") };
    CachedUser user { QStringLiteral("u1") };
    CachedConversation conversation { QStringLiteral("c1") };
    CachedMessage message { QStringLiteral("m1") };
    CachedReaction reaction { QStringLiteral("r1") };
    CachedAttachment attachment { QStringLiteral("a1") };
    CachedMember member { QStringLiteral("mem1") };
    AppPreferences preferences;

    FullRows()
    {
        // Letters outside ASCII make a wrong text encoding visible in the round trip.
        organization.name = QStringLiteral("Ünïcode Org");
        organization.slug = QStringLiteral("org");
        organization.logo = QStringLiteral("https://x/logo.png");
        organization.createdAt = storeAt(1);
        organization.lastSyncedAt = storeAt(2);

        user.email = QStringLiteral("u@x.y");
        user.name = QStringLiteral("U");
        user.handle = QStringLiteral("u");
        user.image = QStringLiteral("img");
        user.lastSyncedAt = storeAt(3);

        conversation.type = QStringLiteral("GROUP");
        conversation.organizationId = QStringLiteral("o1");
        conversation.isSelfChat = true;
        conversation.unreadCount = 7;
        conversation.updatedAt = storeAt(4);
        conversation.lastSyncedAt = storeAt(5);
        // No row u2 exists here, nor u3, m0 or m00 further down. Such ids must be stored as they
        // are, without a matching row being required.
        conversation.otherUserId = QStringLiteral("u2");
        conversation.lastMessageContent = QStringLiteral("hello");
        conversation.lastMessageAt = storeAt(6);
        conversation.lastMessageAuthorId = QStringLiteral("u3");
        conversation.lastMessageAuthorName = QStringLiteral("Three");
        conversation.isPinned = true;
        conversation.pinnedAt = storeAt(7);
        // A negative value checks that the sign is kept.
        conversation.pinPosition = -2;
        conversation.name = QStringLiteral("Name");
        conversation.conversationDescription = QStringLiteral("Desc");
        conversation.icon = QStringLiteral("icon");
        conversation.channelImage = QStringLiteral("image");
        conversation.memberCount = 12;
        conversation.postingMode = QStringLiteral("ADMINS");

        message.content = QStringLiteral("content");
        message.channelId = QStringLiteral("c1");
        message.authorId = QStringLiteral("u3");
        message.createdAt = storeAt(8);
        message.updatedAt = storeAt(9);
        message.lastSyncedAt = storeAt(10);
        message.isSynced = message.isPending = message.isFailed = true;
        message.authorName = QStringLiteral("Three");
        message.authorEmail = QStringLiteral("3@x.y");
        message.authorImage = QStringLiteral("3.png");
        message.replyToMessageId = QStringLiteral("m0");
        message.threadRootId = QStringLiteral("m00");
        // Far above 2'147'483'647, the largest 32-bit signed value, so narrowing anywhere between
        // field and column would change it.
        message.replyCount = 4'000'000'000'000LL;
        message.isEdited = message.isDeleted = true;
        message.editedAt = storeAt(11);
        message.deletedAt = storeAt(12);
        message.source = QStringLiteral("AGENT");
        message.conversation = QStringLiteral("c1");

        reaction.messageId = QStringLiteral("m1");
        reaction.userId = QStringLiteral("u1");
        // This character lies outside the basic plane and takes two UTF-16 units in a QString, so
        // it also tests the handling of surrogate pairs.
        reaction.emoji = QStringLiteral("👍");
        reaction.createdAt = storeAt(13);
        reaction.userName = QStringLiteral("U");
        reaction.message = QStringLiteral("m1");

        attachment.messageId = QStringLiteral("m1");
        attachment.type = QStringLiteral("image");
        attachment.url = QStringLiteral("https://x/a.png");
        attachment.filename = QStringLiteral("a.png");
        attachment.mimeType = QStringLiteral("image/png");
        attachment.size = 1234;
        attachment.width = 640;
        attachment.height = 480;
        attachment.thumbnailUrl = QStringLiteral("t.png");
        attachment.message = QStringLiteral("m1");

        member.organizationId = QStringLiteral("o1");
        member.userId = QStringLiteral("u1");
        member.role = QStringLiteral("admin");
        member.lastSyncedAt = storeAt(14);
        member.userName = QStringLiteral("U");
        member.userEmail = QStringLiteral("u@x.y");
        member.userImage = QStringLiteral("img");
        member.userAvatarGradient = QStringLiteral("ocean");
        member.userHandle = QStringLiteral("u");

        preferences.activeOrganizationId = QStringLiteral("o1");
        preferences.activeConversationId = QStringLiteral("c1");
        // Has a fraction, so a whole-number column would be noticed, yet is exact in binary and
        // can be compared without rounding.
        preferences.sidebarWidth = 312.5;
        // A new preferences row has these three switched on, so false is the value that proves
        // they were stored.
        preferences.showMemberStatus = preferences.notificationsEnabled = preferences.soundEnabled = false;
        preferences.lastFullSyncAt = storeAt(15);
    }

    // Hands f each row under its own type, so a generic lambda is instantiated once per class. The
    // round-trip test uses it for both writing and checking, so a class left out here would go
    // untested without a failure.
    template <class F> void each(F&& f)
    {
        f(organization);
        f(user);
        f(conversation);
        f(message);
        f(reaction);
        f(attachment);
        f(member);
        f(preferences);
    }
};

// Returns a bool instead of using QVERIFY, which on failure would return only from this helper and
// let the test run on. The warning names the row, since the caller's QVERIFY cannot.
template <class Row> bool storedAs(ModelContext& context, const Row& expected)
{
    const auto row = context.fetchById<Row>(expected.id);
    if (!row) {
        qWarning() << Row::kModelName << expected.id << "is missing";
        return false;
    }
    if (!store::sameValues(*row, expected)) {
        qWarning() << Row::kModelName << expected.id << "came back changed";
        return false;
    }
    return true;
}

// Only inserts; the caller has to save. The result is the row the context keeps, which is an
// existing object if the id was already known.
CachedConversationPtr conversation(ModelContext& c, const QString& id)
{
    auto row = std::make_shared<CachedConversation>(id);
    row->type = QStringLiteral("DM");
    return c.insert(row);
}

// With std::nullopt the message belongs to no conversation.
CachedMessagePtr message(ModelContext& c, const QString& id, std::optional<QString> conversationId)
{
    auto row = std::make_shared<CachedMessage>(id);
    row->conversation = conversationId;
    return c.insert(row);
}

// Works for row types with a message field, here reactions and attachments. Only that link is set,
// not messageId, so the cascade test depends on message alone.
template <class Row> std::shared_ptr<Row> child(ModelContext& c, const QString& id, const QString& messageId)
{
    auto row = std::make_shared<Row>(id);
    row->message = messageId;
    return c.insert(row);
}

// The member table and data of a store written before the workspace id
// property got its present name; that build also lacked two conversation
// columns and kept no schema version.
void writeEarlierStore(const QString& path, bool withBothNames)
{
    RawSql raw(path);
    // The %1 slot takes either nothing or a second, nullable organizationId column, which gives
    // the store holding both names.
    raw.exec(QStringLiteral("CREATE TABLE CachedMember (id TEXT PRIMARY KEY NOT NULL, odganizationId TEXT NOT NULL, "
                            "userId TEXT NOT NULL, role TEXT NOT NULL, lastSyncedAt INTEGER NOT NULL, userName TEXT, "
                            "userEmail TEXT, userImage TEXT, userAvatarGradient TEXT, userHandle TEXT%1)")
                 .arg(withBothNames ? QStringLiteral(", organizationId TEXT") : QString()));
    raw.exec(
        QStringLiteral("INSERT INTO CachedMember (id, odganizationId, userId, role, lastSyncedAt, userName) "
                       "VALUES ('m1', 'org-a', 'u1', 'owner', 0, 'Ann'), ('m2', 'org-a', 'u2', 'member', 0, 'Bob'), "
                       "('m3', 'org-b', 'u3', 'member', 0, 'Cy')"));
    if (withBothNames) {
        // One row already carries the new name; an empty new value takes the old one.
        raw.exec(QStringLiteral("UPDATE CachedMember SET organizationId = 'org-new' WHERE id = 'm3'"));
        // m1 keeps NULL in the new column, so the three rows cover three cases: NULL and empty
        // must both end as org-a from the old column, while m3 must keep org-new.
        raw.exec(QStringLiteral("UPDATE CachedMember SET organizationId = '' WHERE id = 'm2'"));
    }
    // The two absent columns are memberCount and postingMode. Both are optional, so they can be
    // added to a table that already has rows.
    raw.exec(QStringLiteral(
        "CREATE TABLE CachedConversation (id TEXT PRIMARY KEY NOT NULL, type TEXT NOT NULL, organizationId TEXT NOT "
        "NULL, "
        "isSelfChat INTEGER NOT NULL, unreadCount INTEGER NOT NULL, updatedAt INTEGER, lastSyncedAt INTEGER NOT NULL, "
        "otherUserId TEXT, lastMessageContent TEXT, lastMessageAt INTEGER, lastMessageAuthorId TEXT, "
        "lastMessageAuthorName TEXT, isPinned INTEGER NOT NULL DEFAULT 0, pinnedAt INTEGER, pinPosition INTEGER, "
        "name TEXT, conversationDescription TEXT, icon TEXT, channelImage TEXT)"));
    raw.exec(QStringLiteral(
        "INSERT INTO CachedConversation (id, type, organizationId, isSelfChat, unreadCount, lastSyncedAt) "
        "VALUES ('c1', 'DM', 'org-a', 0, 3, 0)"));
}

// Works on raw bytes, so a comparison also notices changes that a query would not show, such as a
// rewritten header.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

class TestStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_files = 0;
    // Names run store-1.store, store-2.store, directly inside the temporary folder. That folder
    // exists already, so a test may write the file itself before a container opens it.
    QString newPath() { return m_dir.filePath(QStringLiteral("store-%1.store").arg(++m_files)); }

private Q_SLOTS:
    void everyClassRoundTrips()
    {
        const QString path = newPath();
        FullRows full;
        // Absent optionals, a present but empty optional text and a null
        // required text: each must come back exactly so.
        CachedOrganization sparseOrganization(QStringLiteral("o-sparse"));
        CachedConversation sparseConversation(QStringLiteral("c-sparse"));
        // An optional that is present but holds a null string. If it were written as SQL NULL it
        // would come back as absent, which the has_value check below catches.
        sparseConversation.name = QString();
        sparseConversation.lastMessageContent = QStringLiteral("");
        CachedMessage sparseMessage(QStringLiteral("m-sparse"));
        {
            auto container = ModelContainer::open(path);
            ModelContext& c = container->mainContext();
            // The lambda sees a const reference, so decay_t strips it down to the plain row class
            // that make_shared needs. The context gets copies, and full stays untouched as the
            // reference for the comparison after reopening.
            full.each([&](const auto& row) { c.insert(std::make_shared<std::decay_t<decltype(row)>>(row)); });
            c.insert(std::make_shared<CachedOrganization>(sparseOrganization));
            c.insert(std::make_shared<CachedConversation>(sparseConversation));
            c.insert(std::make_shared<CachedMessage>(sparseMessage));
            c.save();
            QVERIFY(!c.hasChanges());
        }
        auto reopened = ModelContainer::open(path);
        ModelContext& c = reopened->mainContext();
        bool allStored = true;
        // storedAs stands first in the && so that it runs for every row. The other way round, the
        // first mismatch would keep later ones from being reported.
        full.each([&](const auto& row) { allStored = storedAs(c, row) && allStored; });
        QVERIFY(allStored);
        QVERIFY(storedAs(c, sparseOrganization));
        QVERIFY(storedAs(c, sparseConversation));
        QVERIFY(storedAs(c, sparseMessage));
        const auto emptyName = c.fetchById<CachedConversation>(QStringLiteral("c-sparse"))->name;
        QVERIFY(emptyName.has_value());
        // Qt compares null and empty strings as equal, so this asks for empty text and does not
        // insist on a null string.
        QCOMPARE(*emptyName, QString());
        // Loading and comparing rows must not mark them as changed, or the next save would write
        // rows nobody touched.
        QVERIFY(!c.hasChanges());
    }

    void schemaDefaults()
    {
        const QString path = newPath();
        {
            auto container = ModelContainer::open(path);
            ModelContext& c = container->mainContext();
            auto row = conversation(c, QStringLiteral("c1"));
            QCOMPARE(row->isPinned, false);
            QCOMPARE(c.messages(*row).size(), 0);
            // The C++ type has its own default for source, apart from the table's, which is tested
            // by the raw insert below. The two have to agree.
            QCOMPARE(CachedMessage(QStringLiteral("m")).source, QStringLiteral("USER"));
            c.save();
        }
        {
            // Rows written without the defaulted columns take the schema's defaults.
            RawSql raw(path);
            // Leaves out isPinned here and source in the message below, so SQLite fills both from
            // the defaults in the table definition.
            raw.exec(
                QStringLiteral("INSERT INTO CachedConversation (id, type, organizationId, isSelfChat, unreadCount, "
                               "lastSyncedAt) VALUES ('c2', 'DM', 'o', 0, 0, 0)"));
            raw.exec(
                QStringLiteral("INSERT INTO CachedMessage (id, content, channelId, authorId, createdAt, lastSyncedAt, "
                               "isSynced, isPending, isFailed, replyCount, isEdited, isDeleted, conversation) "
                               "VALUES ('m2', '', 'c2', '', 0, 0, 0, 0, 0, 0, 0, 0, 'c2')"));
        }
        // A new container has no rows in memory yet, so c2 and m2 must come from the file.
        auto reopened = ModelContainer::open(path);
        ModelContext& c = reopened->mainContext();
        QCOMPARE(c.fetchById<CachedConversation>(QStringLiteral("c2"))->isPinned, false);
        QCOMPARE(c.fetchById<CachedMessage>(QStringLiteral("m2"))->source, QStringLiteral("USER"));
    }

    void insertOfAnExistingIdUpdatesTheRow_data()
    {
        QTest::addColumn<bool>("savedFirst");
        QTest::addColumn<bool>("reopenFirst");
        QTest::newRow("pending row") << false << false;
        QTest::newRow("saved row") << true << false;
        // There is no case that reopens without saving: the pending row would vanish with its
        // container, and the fetch after reopening would find nothing.
        QTest::newRow("row stored by an earlier launch") << true << true;
    }
    void insertOfAnExistingIdUpdatesTheRow()
    {
        QFETCH(bool, savedFirst);
        QFETCH(bool, reopenFirst);
        const QString path = newPath();
        auto container = ModelContainer::open(path);
        auto first = std::make_shared<CachedMember>(QStringLiteral("m1"), QStringLiteral("o1"), QStringLiteral("u1"),
                                                    QStringLiteral("member"));
        container->mainContext().insert(first);
        message(container->mainContext(), QStringLiteral("msg"), std::nullopt);
        if (savedFirst)
            container->mainContext().save();
        if (reopenFirst) {
            // The old container has to go first. Assigning directly would open the new one while
            // the old still had the file open.
            container.reset();
            container = ModelContainer::open(path);
            // The earlier pointer belongs to the closed container, so the identity check below
            // needs the object of the new one.
            first = container->mainContext().fetchById<CachedMember>(QStringLiteral("m1"));
        }
        // Taken only after the possible reopening, since a reference to the first container's
        // context would dangle.
        ModelContext& c = container->mainContext();

        auto second = std::make_shared<CachedMember>(QStringLiteral("m1"), QStringLiteral("o2"), QStringLiteral("u2"),
                                                     QStringLiteral("owner"));
        second->userName = QStringLiteral("Second");
        // The values of second are merged into the object the context already has, and that object
        // is returned. Callers must go on with the result, not with the row they passed in.
        const auto kept = c.insert(second);
        QCOMPARE(kept, first);
        QCOMPARE(kept->organizationId, QStringLiteral("o2"));
        QCOMPARE(kept->userName, std::optional(QStringLiteral("Second")));
        // The message table is read only on first use; the merge still applies.
        auto secondMessage = std::make_shared<CachedMessage>(QStringLiteral("msg"));
        secondMessage->content = QStringLiteral("again");
        QCOMPARE(c.insert(secondMessage)->content, QStringLiteral("again"));
        QCOMPARE(c.fetch<CachedMember>().size(), 1);
        c.save();

        RawSql raw(path);
        // A single row with the new values shows that the save updated or merged by id, and did
        // not add a second row.
        QCOMPARE(raw.count(QStringLiteral("CachedMember")), 1);
        QCOMPARE(raw.value(QStringLiteral("SELECT organizationId FROM CachedMember")).toString(), QStringLiteral("o2"));
        QCOMPARE(raw.count(QStringLiteral("CachedMessage")), 1);
        QCOMPARE(raw.value(QStringLiteral("SELECT content FROM CachedMessage")).toString(), QStringLiteral("again"));
    }

    void oneStoredRowIsOneObject()
    {
        auto container = ModelContainer::open(newPath());
        ModelContext& c = container->mainContext();
        conversation(c, QStringLiteral("a"));
        conversation(c, QStringLiteral("b"));
        c.save();
        const auto once = c.fetchById<CachedConversation>(QStringLiteral("a"));
        // Fetches the row by another route, a predicate instead of the id. Both routes must lead
        // to one object, or edits through one pointer would be missed through the other.
        const auto twice = c.fetch<CachedConversation>([](const CachedConversation& r) { return r.id == u"a"; });
        QCOMPARE(twice.size(), 1);
        QCOMPARE(twice.first(), once);
        QVERIFY(c.fetchById<CachedConversation>(QStringLiteral("b")) != once);
        // An unsaved change shows in fetches and is what the next save writes.
        once->unreadCount = 5;
        // The field was assigned directly, with no call to the context, so hasChanges has to
        // notice the new value by itself.
        QVERIFY(c.hasChanges());
        // The predicate must see the value in memory, because nothing has been saved since the
        // assignment and the file still holds the old count.
        QCOMPARE(c.fetch<CachedConversation>([](const CachedConversation& r) { return r.unreadCount == 5; }).size(), 1);
    }

    void deletingCascadesToChildren_data()
    {
        QTest::addColumn<bool>("childrenReadFirst");
        QTest::newRow("children in memory") << true;
        QTest::newRow("children not yet read") << false;
    }
    void deletingCascadesToChildren()
    {
        QFETCH(bool, childrenReadFirst);
        const QString path = newPath();
        {
            auto container = ModelContainer::open(path);
            ModelContext& c = container->mainContext();
            conversation(c, QStringLiteral("gone"));
            conversation(c, QStringLiteral("kept"));
            // Gives "gone" two messages, each with a reaction and an attachment, six rows below
            // it. "kept" gets k1 and k1-r, so after the removal one message, one reaction and no
            // attachment must remain.
            for (const QString& m : { QStringLiteral("g1"), QStringLiteral("g2") }) {
                message(c, m, QStringLiteral("gone"));
                child<CachedReaction>(c, m + QStringLiteral("-r"), m);
                child<CachedAttachment>(c, m + QStringLiteral("-a"), m);
            }
            message(c, QStringLiteral("k1"), QStringLiteral("kept"));
            child<CachedReaction>(c, QStringLiteral("k1-r"), QStringLiteral("k1"));
            c.save();
        }
        auto container = ModelContainer::open(path);
        ModelContext& c = container->mainContext();
        auto gone = c.fetchById<CachedConversation>(QStringLiteral("gone"));
        // In the other case only the conversation has been fetched by the test, so the cascade has
        // to find children that are still just rows in the file.
        if (childrenReadFirst)
            QCOMPARE(c.messages(*gone).size(), 2);

        // Writing the parent again must not delete and re-create it.
        c.fetchById<CachedConversation>(QStringLiteral("kept"))->unreadCount = 9;
        // The removal shows in fetches at once, for the conversation and everything below it. The
        // file follows with the save.
        c.remove(gone);
        QVERIFY(!c.fetchById<CachedConversation>(QStringLiteral("gone")));
        QCOMPARE(c.fetch<CachedMessage>().size(), 1);
        QCOMPARE(c.fetch<CachedReaction>().size(), 1);
        QCOMPARE(c.fetch<CachedAttachment>().size(), 0);
        c.save();

        RawSql raw(path);
        QCOMPARE(raw.count(QStringLiteral("CachedConversation")), 1);
        // k1 surviving, together with the count of 9, shows that the parent was updated in place.
        // Deleting and re-creating it could have set off the cascade on its children.
        QCOMPARE(raw.value(QStringLiteral("SELECT id FROM CachedMessage")).toString(), QStringLiteral("k1"));
        QCOMPARE(raw.value(QStringLiteral("SELECT id FROM CachedReaction")).toString(), QStringLiteral("k1-r"));
        QCOMPARE(raw.count(QStringLiteral("CachedAttachment")), 0);
        QCOMPARE(raw.value(QStringLiteral("SELECT unreadCount FROM CachedConversation")).toInt(), 9);
    }

    void earlierPropertyNameIsTakenOver_data()
    {
        QTest::addColumn<bool>("withBothNames");
        QTest::newRow("only the earlier name") << false;
        QTest::newRow("both names") << true;
    }
    void earlierPropertyNameIsTakenOver()
    {
        QFETCH(bool, withBothNames);
        const QString path = newPath();
        writeEarlierStore(path, withBothNames);
        // The first round converts the store. The second opens the converted file and must find
        // the same members, without a second takeover changing them.
        for (int launch = 0; launch < 2; ++launch) {
            auto container = ModelContainer::open(path);
            ModelContext& c = container->mainContext();
            // Sorted by user name, so Ann (m1) comes before Bob (m2). With both names present, m2
            // reaches org-a only because its empty new value gave way to the old one.
            const auto inA = c.fetch<CachedMember>([](const CachedMember& m) { return m.organizationId == u"org-a"; },
                                                   store::localizedAscending(&CachedMember::userName));
            QCOMPARE(inA.size(), 2);
            QCOMPARE(inA.at(0)->userName, std::optional(QStringLiteral("Ann")));
            QCOMPARE(inA.at(1)->id, QStringLiteral("m2"));
            QCOMPARE(c.fetchById<CachedMember>(QStringLiteral("m3"))->organizationId,
                     withBothNames ? QStringLiteral("org-new") : QStringLiteral("org-b"));
            // The columns the earlier build lacked are there and writable.
            auto row = c.fetchById<CachedConversation>(QStringLiteral("c1"));
            QCOMPARE(row->unreadCount, 3);
            // In round 0 the newly added column has no value for c1. The ADMINS saved below is
            // what round 1 finds.
            QCOMPARE(row->postingMode.has_value(), launch == 1);
            row->postingMode = QStringLiteral("ADMINS");
            c.save();
        }
        RawSql raw(path);
        // The old column must be gone. It is NOT NULL without a default, so inserts that leave it
        // out would fail if it stayed.
        QVERIFY(!raw.columns(QStringLiteral("CachedMember")).contains(QStringLiteral("odganizationId")));
        // The earlier store had no meta table at all, so opening it must also have recorded the
        // version.
        QCOMPARE(raw.value(QStringLiteral("SELECT value FROM meta WHERE key = 'schemaVersion'")).toString(),
                 QStringLiteral("1.0.0"));
    }

    void storesThisBuildCannotUseAreLeftAlone_data()
    {
        // Holds the statements that build the store, joined by "; ". The garbage file has none,
        // since it is not written through SQL.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("error");
        QTest::newRow("not a database") << QString() << "file is not a database";
        QTest::newRow("newer schema") << "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT); "
                                         "INSERT INTO meta VALUES ('schemaVersion', '2.0.0')"
                                      << "newer than this build's 1.0.0";
        QTest::newRow("unreadable version") << "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT); "
                                               "INSERT INTO meta VALUES ('schemaVersion', 'one')"
                                            << "cannot be read";
        // Unlike the optional columns added to an earlier store, email is required and has no
        // value to start from, so the store is refused.
        QTest::newRow("required column missing") << "CREATE TABLE CachedUser (id TEXT PRIMARY KEY NOT NULL)"
                                                 << "CachedUser has no column email";
        // Without a primary key the table could hold two rows with one id, which would break the
        // rule of one object per stored row.
        QTest::newRow("rows not keyed by id") << "CREATE TABLE CachedUser (id TEXT, email TEXT NOT NULL, "
                                                 "lastSyncedAt INTEGER NOT NULL)"
                                              << "does not key its rows by id";
        // theme is not a column this build writes, and being NOT NULL without a default it would
        // make each new preferences row fail. The store must be refused on opening, not at a later
        // save.
        QTest::newRow("column it cannot fill")
            << "CREATE TABLE AppPreferences (id TEXT PRIMARY KEY NOT NULL, "
               "sidebarWidth REAL NOT NULL, showMemberStatus INTEGER NOT NULL, "
               "notificationsEnabled INTEGER NOT NULL, soundEnabled INTEGER NOT NULL, "
               "theme TEXT NOT NULL)"
            << "column theme";
    }
    void storesThisBuildCannotUseAreLeftAlone()
    {
        QFETCH(QString, setup);
        QFETCH(QString, error);
        const QString path = newPath();
        if (setup.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Plain filler without the header that SQLite expects at the start of a database.
            f.write(QByteArray(8192, 'x'));
        } else {
            RawSql raw(path);
            // Runs the statements one at a time. The separator must therefore not occur inside a
            // statement, for instance in a quoted value.
            for (const QString& statement : setup.split(QStringLiteral("; ")))
                raw.exec(statement);
        }
        // Read after the writer above has gone out of scope, so the bytes are those of the
        // finished file.
        const QByteArray before = fileBytes(path);
        try {
            ModelContainer::open(path);
            QFAIL("opened");
        } catch (const StoreError& e) {
            // Looks only for a part of the message, which leaves its other wording free to change.
            QVERIFY2(e.errorDescription().contains(error), qPrintable(e.errorDescription()));
        }
        // A refused store has to stay byte for byte as it was, so that the build it belongs to can
        // still open it.
        QCOMPARE(fileBytes(path), before);
    }

    void failedSaveWritesNothingAndKeepsEveryChange()
    {
        const QString path = newPath();
        auto container = ModelContainer::open(path);
        ModelContext& c = container->mainContext();
        conversation(c, QStringLiteral("old"));
        c.save();

        {
            RawSql raw(path);
            // Refuses members only, so the other two changes could succeed on their own. ABORT
            // undoes just the failing statement, which means that save itself has to roll back
            // whatever it wrote before it.
            raw.exec(QStringLiteral(
                "CREATE TRIGGER refuse BEFORE INSERT ON CachedMember BEGIN SELECT RAISE(ABORT, 'disk says no'); END"));
        }
        c.insert(std::make_shared<CachedOrganization>(QStringLiteral("o1"), QStringLiteral("Org"), std::nullopt,
                                                      std::nullopt, std::nullopt));
        // Adds a deletion to the insertions, so the failed save has to keep both kinds of change
        // pending.
        c.remove(c.fetchById<CachedConversation>(QStringLiteral("old")));
        c.insert(std::make_shared<CachedMember>(QStringLiteral("m1"), QStringLiteral("o1"), QStringLiteral("u1"),
                                                QStringLiteral("member")));
        try {
            c.save();
            QFAIL("saved");
        } catch (const StoreError& e) {
            QVERIFY2(e.errorDescription().contains(QStringLiteral("disk says no")), qPrintable(e.errorDescription()));
        }
        QVERIFY(c.hasChanges());
        {
            RawSql raw(path);
            // Neither the new organization nor the deletion of "old" may have reached the file,
            // whichever order the save wrote them in.
            QCOMPARE(raw.count(QStringLiteral("CachedOrganization")), 0);
            QCOMPARE(raw.count(QStringLiteral("CachedConversation")), 1);
            // Lifts the refusal, so the same pending changes can now be saved.
            raw.exec(QStringLiteral("DROP TRIGGER refuse"));
        }
        // A change made after the failure goes with the earlier ones.
        c.fetchById<CachedOrganization>(QStringLiteral("o1"))->name = QStringLiteral("Renamed");
        // Writes the renamed organization, the deletion and the member together. None of them had
        // to be made again after the failure.
        c.save();
        QVERIFY(!c.hasChanges());
        RawSql raw(path);
        QCOMPARE(raw.value(QStringLiteral("SELECT name FROM CachedOrganization")).toString(),
                 QStringLiteral("Renamed"));
        QCOMPARE(raw.count(QStringLiteral("CachedConversation")), 0);
        QCOMPARE(raw.count(QStringLiteral("CachedMember")), 1);
    }

    void injectedFailuresFireOnce()
    {
        auto container = ModelContainer::open(QString());
        ModelContext& c = container->mainContext();
        // The model name limits the failure to fetches of members. The throw uses it up, so the
        // same fetch works straight afterwards.
        c.injectFailure(StoreOperation::fetch, QStringLiteral("no members"), CachedMember::kModelName);
        QCOMPARE(c.fetch<CachedConversation>().size(), 0); // another model is not affected
        QVERIFY_THROWS_EXCEPTION(StoreError, c.fetch<CachedMember>());
        QCOMPARE(c.fetch<CachedMember>().size(), 0);
        // Given without a model name, as a save covers the whole context and not one class.
        c.injectFailure(StoreOperation::save, QStringLiteral("no save"));
        conversation(c, QStringLiteral("c"));
        QVERIFY_THROWS_EXCEPTION(StoreError, c.save());
        // The failed save must leave the conversation pending, so that repeating the call is
        // enough to write it.
        QVERIFY(c.hasChanges());
        c.save();
        QVERIFY(!c.hasChanges());
    }

    void schemaVersionText()
    {
        QCOMPARE(store::kSchemaVersion.toString(), QStringLiteral("1.0.0"));
        // The parts compare as numbers, 10 above 9. As text "1.10.0" would sort below "1.9.9", and
        // a newer store could pass for an older one.
        QVERIFY(store::SchemaVersion::parse(QStringLiteral("1.10.0"))
                > store::SchemaVersion::parse(QStringLiteral("1.9.9")));
        // Exactly this form is refused: two parts are too few, and the next line refuses a
        // negative part. An unreadable version is an error on opening, not a guess.
        QVERIFY(!store::SchemaVersion::parse(QStringLiteral("1.0")));
        QVERIFY(!store::SchemaVersion::parse(QStringLiteral("1.-1.0")));
    }
};

ZELK_TEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
