/*
 * Checks how cached rows take over values from the app's models and turn back into them, using
 * values built by hand and no database. The helpers build a row whose fields are already filled,
 * the test applies update() or updateIdentity(), and the fields are compared one by one. Old
 * values in the row make a skipped field visible. Sync times are checked against a clock reading
 * taken just before the call, since the exact time can't be known.
 */
#include "store/CachedModels.h"
#include "support/TestMain.h"

#include <QTest>

namespace {

// Fixed whole-second UTC times, so comparisons are exact. They lie in the past (offset 0 falls in
// November 2023), so a row stamped with one passes a "lastSyncedAt >= before" check only if the
// call under test renewed the stamp.
QDateTime cachedAt(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC); }

User user(const QString& id, std::optional<QString> name = std::nullopt)
{
    User u;
    u.id = id;
    u.email = id + QStringLiteral("@x.y");
    u.name = std::move(name);
    return u;
}

// authorId is deliberately different from the id of the authors the tests pass in, so a row that
// took the id from the author object instead of the message would fail.
Message lastMessage(std::optional<User> author)
{
    Message m;
    m.id = QStringLiteral("m1");
    m.content = QStringLiteral("latest");
    m.channelId = QStringLiteral("c1");
    m.authorId = QStringLiteral("author-id");
    m.author = std::move(author);
    m.createdAt = cachedAt(5);
    return m;
}

// A row holding a value in every field, so that a conversion that skips a
// field shows.
CachedConversation filledRow()
{
    CachedConversation row(QStringLiteral("c1"), QStringLiteral("GROUP"), QStringLiteral("old-org"), true, 9,
                           cachedAt(1));
    row.otherUserId = QStringLiteral("old");
    row.lastMessageContent = row.lastMessageAuthorId = row.lastMessageAuthorName = QStringLiteral("old");
    row.lastMessageAt = cachedAt(2);
    row.isPinned = true;
    row.pinnedAt = cachedAt(3);
    row.pinPosition = 4;
    row.name = row.conversationDescription = row.icon = row.channelImage = row.postingMode = QStringLiteral("old");
    row.memberCount = 40;
    row.lastSyncedAt = cachedAt(0);
    return row;
}

// The ids match those in memberRow(), while the role differs: admin here, "member" there. An
// update with this value must therefore change the role.
OrganizationMember membership(std::optional<User> u)
{
    OrganizationMember m;
    m.id = QStringLiteral("mem1");
    m.userId = QStringLiteral("u1");
    m.organizationId = QStringLiteral("o1");
    m.role = MemberRole::admin;
    m.user = std::move(u);
    return m;
}

CachedMember memberRow()
{
    CachedMember row(QStringLiteral("mem1"), QStringLiteral("o1"), QStringLiteral("u1"), QStringLiteral("member"));
    row.lastSyncedAt = cachedAt(0);
    return row;
}

} // namespace

// Lets the two enums travel as columns of the data tables below.
Q_DECLARE_METATYPE(ChannelType)
Q_DECLARE_METATYPE(MemberRole)

class TestCachedConversions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newRowsStartFromTheirDefaults()
    {
        // Read before the rows are built. The check uses >= because both readings can fall in the
        // same millisecond.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const CachedConversation conversation(QStringLiteral("c"), QStringLiteral("DM"), QString(), false, 0,
                                              std::nullopt);
        QVERIFY(!conversation.isPinned && !conversation.pinnedAt && !conversation.name && !conversation.otherUserId);
        QVERIFY(conversation.lastSyncedAt >= before);
        const CachedMember member(QStringLiteral("m"), QStringLiteral("o"), QStringLiteral("u"),
                                  QStringLiteral("owner"));
        QVERIFY(!member.userName && !member.userEmail && !member.userImage && !member.userAvatarGradient
                && !member.userHandle);
        QVERIFY(member.lastSyncedAt >= before);
        QVERIFY(CachedOrganization(QStringLiteral("o"), QStringLiteral("O"), {}, {}, {}).lastSyncedAt >= before);
    }

    void conversationUpdateOverwritesEveryField()
    {
        CachedConversation row = filledRow();
        Conversation::Fields f;
        // The row is "c1", and the check below expects it to stay so: update() copies the values
        // but leaves the row's own id alone.
        f.id = QStringLiteral("other-id");
        f.type = ChannelType::publicChannel;
        f.organizationId = QStringLiteral("o1");
        f.unreadCount = 2;
        f.updatedAt = cachedAt(10);
        f.otherUser = user(QStringLiteral("u2"));
        f.lastMessage = lastMessage(user(QStringLiteral("a"), QStringLiteral("Ann")));
        f.isPinned = true;
        f.pinnedAt = cachedAt(11);
        // Zero is a real position. The row must end up holding 0, not an empty optional, so a
        // conversion that treats 0 as unset would fail.
        f.pinPosition = 0;
        f.name = QStringLiteral("General");
        f.description = QStringLiteral("About");
        f.icon = QStringLiteral("#");
        f.image = QStringLiteral("img.png");
        f.memberCount = 3;
        f.postingMode = QStringLiteral("ADMINS");
        const QDateTime before = QDateTime::currentDateTimeUtc();
        row.update(*Conversation::create(f));

        QCOMPARE(row.id, QStringLiteral("c1"));
        QCOMPARE(row.type, QStringLiteral("PUBLIC"));
        QCOMPARE(row.organizationId, QStringLiteral("o1"));
        // filledRow() starts with true, so this shows the flag is written again for a conversation
        // that is not a self chat.
        QCOMPARE(row.isSelfChat, false);
        QCOMPARE(row.unreadCount, 2);
        QCOMPARE(row.updatedAt, std::optional(cachedAt(10)));
        QCOMPARE(row.otherUserId, std::optional(QStringLiteral("u2")));
        QCOMPARE(row.lastMessageContent, std::optional(QStringLiteral("latest")));
        QCOMPARE(row.lastMessageAt, std::optional(cachedAt(5)));
        QCOMPARE(row.lastMessageAuthorId, std::optional(QStringLiteral("author-id")));
        QCOMPARE(row.lastMessageAuthorName, std::optional(QStringLiteral("Ann")));
        QCOMPARE(row.pinnedAt, std::optional(cachedAt(11)));
        QCOMPARE(row.pinPosition, std::optional<qint64>(0));
        QCOMPARE(row.name, f.name);
        QCOMPARE(row.conversationDescription, f.description);
        QCOMPARE(row.icon, f.icon);
        QCOMPARE(row.channelImage, f.image);
        QCOMPARE(row.memberCount, f.memberCount);
        QCOMPARE(row.postingMode, f.postingMode);
        QVERIFY(row.lastSyncedAt >= before);
    }

    // Only the id is set, so the other fields keep the defaults of Conversation::Fields. An absent
    // value must erase what the row held rather than leave it: unreadCount goes from 9 to 0, and
    // the optionals become empty.
    void conversationAbsencesClear()
    {
        CachedConversation row = filledRow();
        Conversation::Fields f;
        f.id = QStringLiteral("c1");
        row.update(*Conversation::create(f));
        QCOMPARE(row.organizationId, QStringLiteral(""));
        // QString compares null and empty as equal, so the line above would accept a null string
        // too. This check pins down that a missing organization is stored as an empty, non-null
        // string.
        QVERIFY(!row.organizationId.isNull());
        QCOMPARE(row.unreadCount, 0);
        QCOMPARE(row.isPinned, false);
        QVERIFY(!row.updatedAt && !row.otherUserId && !row.pinnedAt && !row.pinPosition);
        QVERIFY(!row.lastMessageContent && !row.lastMessageAt && !row.lastMessageAuthorId
                && !row.lastMessageAuthorName);
        QVERIFY(!row.name && !row.conversationDescription && !row.icon && !row.channelImage);
        QVERIFY(!row.memberCount && !row.postingMode);
    }

    void lastMessageAuthorName_data()
    {
        QTest::addColumn<bool>("hasAuthor");
        QTest::addColumn<std::optional<QString>>("authorName");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("named author") << true << std::optional(QStringLiteral("Ann"))
                                      << std::optional(QStringLiteral("Ann"));
        QTest::newRow("author without a name")
            << true << std::optional<QString>() << std::optional(QStringLiteral("a@x.y"));
        QTest::newRow("no author") << false << std::optional<QString>() << std::optional<QString>();
    }
    void lastMessageAuthorName()
    {
        QFETCH(bool, hasAuthor);
        QFETCH(std::optional<QString>, authorName);
        QFETCH(std::optional<QString>, expected);
        CachedConversation row = filledRow();
        Conversation::Fields f;
        f.id = QStringLiteral("c1");
        f.lastMessage = lastMessage(hasAuthor ? std::optional(user(QStringLiteral("a"), authorName)) : std::nullopt);
        row.update(*Conversation::create(f));
        QCOMPARE(row.lastMessageAuthorName, expected);
        // The id comes from the message itself, so it is expected in all three cases, including
        // the one without an author.
        QCOMPARE(row.lastMessageAuthorId, std::optional(QStringLiteral("author-id")));
    }

    // Pins the exact text written for these enum values; a changed spelling would no longer match
    // text already stored. The plain literals become QString in the test data, as the column type
    // requires.
    void everyKindIsStoredAsItsRawText_data()
    {
        QTest::addColumn<ChannelType>("type");
        QTest::addColumn<QString>("raw");
        QTest::newRow("dm") << ChannelType::dm << "DM";
        QTest::newRow("self") << ChannelType::selfChat << "SELF";
        QTest::newRow("group") << ChannelType::group << "GROUP";
        QTest::newRow("public") << ChannelType::publicChannel << "PUBLIC";
        QTest::newRow("private") << ChannelType::privateChannel << "PRIVATE";
        QTest::newRow("client") << ChannelType::clientChannel << "CLIENT";
    }
    void everyKindIsStoredAsItsRawText()
    {
        QFETCH(ChannelType, type);
        QFETCH(QString, raw);
        CachedConversation row = filledRow();
        Conversation::Fields f;
        f.id = QStringLiteral("c1");
        f.type = type;
        row.update(*Conversation::create(f));
        QCOMPARE(row.type, raw);
    }

    void memberUpdate()
    {
        CachedMember row = memberRow();
        User u = user(QStringLiteral("u1"), QStringLiteral("Ann"));
        u.image = QStringLiteral("ann.png");
        u.avatarGradient = QStringLiteral("ocean");
        u.handle = QStringLiteral("ann");
        const QDateTime before = QDateTime::currentDateTimeUtc();
        row.update(membership(u));
        QCOMPARE(row.role, QStringLiteral("admin"));
        QCOMPARE(row.userName, u.name);
        QCOMPARE(row.userEmail, std::optional(u.email));
        QCOMPARE(row.userImage, u.image);
        QCOMPARE(row.userAvatarGradient, u.avatarGradient);
        QCOMPARE(row.userHandle, u.handle);
        QVERIFY(row.lastSyncedAt >= before);

        // A membership without a user clears the identity; the ids stay.
        OrganizationMember bare = membership(std::nullopt);
        // Both ids now differ from the row's, which the first update could not show because they
        // were equal there. The row must keep "o1" and "u1".
        bare.organizationId = QStringLiteral("elsewhere");
        bare.userId = QStringLiteral("someone");
        row.update(bare);
        QVERIFY(!row.userName && !row.userEmail && !row.userImage && !row.userAvatarGradient && !row.userHandle);
        QCOMPARE(row.id, QStringLiteral("mem1"));
        QCOMPARE(row.organizationId, QStringLiteral("o1"));
        QCOMPARE(row.userId, QStringLiteral("u1"));
    }

    // Unlike update(), an empty argument here means "leave as it is", not "clear". The arguments
    // are name, email, image, avatar gradient and handle, and the result tells whether something
    // was changed.
    void updateIdentityWritesOnlyWhatDiffers()
    {
        CachedMember row = memberRow();
        row.userEmail = QStringLiteral("ann@x.y");
        row.userName = QStringLiteral("Ren\u00E9e");
        // Snapshot for the checks that the two calls returning false altered nothing, and later
        // that a new image leaves the name alone.
        const CachedMember unchanged = row;
        const std::optional<QString> none;

        QVERIFY(!row.updateIdentity(none, none, none, none, none));
        // Equal under canonical equivalence: a decomposed "é" is the same name.
        QVERIFY(!row.updateIdentity(QStringLiteral("Rene\u0301e"), QStringLiteral("ann@x.y"), none, none, none));
        QVERIFY(store::sameValues(row, unchanged));

        const QDateTime before = QDateTime::currentDateTimeUtc();
        QVERIFY(row.updateIdentity(none, none, QStringLiteral("pic.png"), none, none));
        QCOMPARE(row.userImage, std::optional(QStringLiteral("pic.png")));
        QCOMPARE(row.userName, unchanged.userName);
        QVERIFY(row.lastSyncedAt >= before);
        QVERIFY(row.updateIdentity(QStringLiteral("Ann"), none, none, QStringLiteral("mint"), QStringLiteral("ann")));
        QCOMPARE(row.userName, std::optional(QStringLiteral("Ann")));
        QCOMPARE(row.userEmail, std::optional(QStringLiteral("ann@x.y")));
        QCOMPARE(row.userAvatarGradient, std::optional(QStringLiteral("mint")));
        QCOMPARE(row.userHandle, std::optional(QStringLiteral("ann")));
    }

    // Role text is matched exactly, including case: "admin" gives admin, but "Admin", an empty
    // text and an unknown word such as "guest" all fall back to member, the role with no special
    // text needed.
    void memberReadsBack_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<MemberRole>("expected");
        QTest::newRow("owner") << "owner" << MemberRole::owner;
        QTest::newRow("admin") << "admin" << MemberRole::admin;
        QTest::newRow("member") << "member" << MemberRole::member;
        QTest::newRow("capitalised") << "Admin" << MemberRole::member;
        QTest::newRow("empty") << "" << MemberRole::member;
        QTest::newRow("other word") << "guest" << MemberRole::member;
    }
    void memberReadsBack()
    {
        QFETCH(QString, role);
        QFETCH(MemberRole, expected);
        CachedMember row = memberRow();
        row.role = role;
        row.userName = QStringLiteral("Ann");
        row.userHandle = QStringLiteral("ann");

        const OrganizationMember m = row.toOrganizationMember(UserStatus::busy);
        QCOMPARE(m.role, expected);
        QCOMPARE(m.id, QStringLiteral("mem1"));
        QCOMPARE(m.userId, QStringLiteral("u1"));
        QCOMPARE(m.organizationId, QStringLiteral("o1"));
        // QVERIFY leaves the test function on failure, so the dereference below is reached only
        // with a user present. That user must equal what toUser() builds from the same row and
        // status.
        QVERIFY(m.user);
        QCOMPARE(*m.user, row.toUser(UserStatus::busy));

        const User u = row.toUser(std::nullopt);
        QCOMPARE(u.id, QStringLiteral("u1"));
        // The row has no email, but User holds a plain string rather than an optional, so the
        // absence reads back as empty text. The optional fields stay empty instead, and so does
        // the status when none is passed.
        QCOMPARE(u.email, QStringLiteral(""));
        QCOMPARE(u.name, std::optional(QStringLiteral("Ann")));
        QCOMPARE(u.handle, std::optional(QStringLiteral("ann")));
        QVERIFY(!u.status && !u.createdAt && !u.image && !u.avatarGradient);
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this .cpp and
// not in a header.
ZELK_TEST_GUILESS_MAIN(TestCachedConversions)
#include "tst_cached_conversions.moc"
