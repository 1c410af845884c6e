/*
 * Checks how replies of the conversation API become the app's model objects, with no server or
 * client involved. Each case writes a reply as literal JSON, decodes it with the real decoder and
 * passes the record to one of ConversationService's mapping functions, so a wrong default in
 * either step shows up. Small helpers wrap the JSON that many cases share and add the fields under
 * test. Much of the checking concerns absence: a missing field has to stay distinct from an empty
 * one, and unknown spellings must fall back in a fixed way. The cases share only constants and can
 * run in any order.
 */
#include "api/ConversationService.h"
#include "support/JsonFixture.h"
#include "support/TestMain.h"

#include <QTest>

namespace R = ConversationRecords;
using S = ConversationService;

namespace {

// Goes through the decoder instead of filling the record by hand, so the tests also cover which
// fields may be missing or null in a reply.
template <class T> T wire(const QByteArray& json) { return rec::decode<T>(json); }

// The fields of a complete message without the surrounding braces, so that a caller can append
// more fields before closing the object.
const QByteArray kMappedMessage
    = R"("id":"m1","content":"hi","channelId":"c1","authorId":"u1","createdAt":"2025-03-01T09:30:00Z")";
// The same instant as the "2025-03-01T09:30:00Z" in the JSON literals; the two have to be changed
// together.
const QDateTime kTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC);

S::PageMessageResponse pageMessage(const QByteArray& extra)
{
    // The comma is added only when something follows it. With an empty extra the object ends right
    // after createdAt, whereas a trailing comma would not be valid JSON.
    return wire<S::PageMessageResponse>("{" + kMappedMessage + (extra.isEmpty() ? "" : "," + extra) + "}");
}

// Builds a sidebar element that has only its required fields plus extra. The fixed id "c1" and
// count 4 are what the tests below expect to find again.
ConversationPtr listed(const QByteArray& extra)
{
    return S::conversationFromDM(wire<S::DMResponse>(R"({"id":"c1","type":"GROUP","unreadCount":4)"
                                                     + (extra.isEmpty() ? "" : "," + extra) + "}"));
}

// Fields that no reply carries are always the same.
void verifyLocalFields(const Message& m)
{
    QVERIFY(!m.isOptimistic);
    QVERIFY(!m._displayId);
    QVERIFY(!m.cachedAttributedContent);
}

} // namespace

// Most mappings are tested with a bare reply, which shows the defaults, and with a full one, which
// shows what is copied. Where a value is chosen by rules, a data table lists the cases.
class TestConversationMapping : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void conversationKinds_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<ChannelType>("type");
        QTest::addColumn<bool>("isSelfChat");
        // Supplies the id and the unread count, so that each row states only the type and the flag
        // it is about.
        const auto row = [](const char* name, const QByteArray& fields, ChannelType type, bool self) {
            QTest::newRow(name) << QByteArray(R"({"id":"c","unreadCount":0,)" + fields + "}") << type << self;
        };
        row("DM", R"("type":"DM")", ChannelType::dm, false);
        row("dm lower case", R"("type":"dm")", ChannelType::dm, false);
        // A type the app does not know becomes a direct message instead of an error, so a new kind
        // on the server does not break the list.
        row("unknown CHANNEL", R"("type":"CHANNEL")", ChannelType::dm, false);
        row("SELF without flag", R"("type":"SELF")", ChannelType::selfChat, true);
        // For SELF the type decides and the reply's flag is overruled. For other types the flag is
        // taken as sent, which is why the GROUP row with a true flag counts as a self chat.
        row("SELF against the reply", R"("type":"SELF","isSelfChat":false)", ChannelType::selfChat, true);
        row("GROUP without flag", R"("type":"GROUP")", ChannelType::group, false);
        row("GROUP with flag", R"("type":"GROUP","isSelfChat":true)", ChannelType::group, true);
        row("PUBLIC", R"("type":"PUBLIC")", ChannelType::publicChannel, false);
        // A null flag is read like a missing one and gives false.
        row("PRIVATE", R"("type":"PRIVATE","isSelfChat":null)", ChannelType::privateChannel, false);
        row("CLIENT", R"("type":"CLIENT")", ChannelType::clientChannel, false);
    }
    void conversationKinds()
    {
        QFETCH(QByteArray, json);
        QFETCH(ChannelType, type);
        QFETCH(bool, isSelfChat);
        const ConversationPtr c = S::conversationFromDM(wire<S::DMResponse>(json));
        QCOMPARE(c->type(), type);
        QCOMPARE(c->isSelfChat(), isSelfChat);
    }

    void listElementDefaults()
    {
        const ConversationPtr c = listed("");
        QCOMPARE(c->id(), QStringLiteral("c1"));
        QCOMPARE(c->unreadCount(), 4);
        QVERIFY(!c->isPinned());
        // The members of a list element are optional as a whole. Null here means that the reply
        // did not say, while an empty list, checked at the end of the test, means that it named
        // nobody.
        QVERIFY(!c->members()); // absent, not empty
        QVERIFY(!c->otherUser() && !c->lastMessage() && !c->organizationId() && !c->updatedAt());
        QVERIFY(!c->pinnedAt() && !c->pinPosition() && !c->memberCount() && !c->postingMode());
        QVERIFY(!c->name() && !c->description() && !c->icon() && !c->image());

        QVERIFY(listed(R"("members":[])")->members()->isEmpty());
    }

    void listElementCopiesWhatItCarries()
    {
        // One timestamp is written with milliseconds and one without. Both have to decode to
        // kTime.
        const ConversationPtr c = listed(R"("name":"Team","organizationId":"o1","updatedAt":"2025-03-01T09:30:00Z",
            "isPinned":true,"pinnedAt":"2025-03-01T09:30:00.000Z","pinPosition":2,"description":"d","icon":"i",
            "image":"img","memberCount":3,"postingMode":"ADMIN_ONLY",
            "otherUser":{"id":"u2","email":"b@x","name":"B","image":"p","avatarGradient":"ocean","status":"AWAY"},
            "members":[{"id":"u1","email":"a@x","status":"online"},{"id":"u2","email":"b@x","status":"BUSY"}],
            "lastMessage":{"id":"m","content":"yo","createdAt":"2025-03-01T09:30:00Z"})");
        QCOMPARE(*c->name(), QStringLiteral("Team"));
        QCOMPARE(*c->organizationId(), QStringLiteral("o1"));
        QCOMPARE(*c->updatedAt(), kTime);
        QVERIFY(c->isPinned());
        QCOMPARE(*c->pinnedAt(), kTime);
        QCOMPARE(*c->pinPosition(), 2);
        QCOMPARE(*c->description(), QStringLiteral("d"));
        QCOMPARE(*c->icon(), QStringLiteral("i"));
        QCOMPARE(*c->image(), QStringLiteral("img"));
        QCOMPARE(*c->memberCount(), 3);
        QCOMPARE(*c->postingMode(), QStringLiteral("ADMIN_ONLY"));
        const User other = *c->otherUser();
        // Compared as a whole, so a field that lands in the wrong place fails too. The two empty
        // values are the handle and the creation date, which this reply does not carry.
        QCOMPARE(other,
                 (User { "u2", "b@x", QStringLiteral("B"), std::nullopt, QStringLiteral("p"), QStringLiteral("ocean"),
                         UserStatus::away, std::nullopt }));
        QCOMPARE(c->members()->size(), 2);
        // The first member's status is "online" in lower case and is dropped, while "BUSY" for the
        // second is recognised.
        QVERIFY(!c->members()->at(0).status);
        QCOMPARE(c->members()->at(1).status, UserStatus::busy);
        // The message in the reply names no channel. The mapping fills it in from the conversation
        // that contains it, here "c1".
        QCOMPARE(c->lastMessage()->channelId, QStringLiteral("c1"));
    }

    // Only the exact upper-case spellings are recognised. Anything else gives no status at all and
    // not offline, because the app must not claim to know something the server did not say.
    void presence_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<std::optional<UserStatus>>("expected");
        QTest::newRow("ONLINE") << QByteArray(R"(,"status":"ONLINE")") << std::optional(UserStatus::online);
        QTest::newRow("AWAY") << QByteArray(R"(,"status":"AWAY")") << std::optional(UserStatus::away);
        QTest::newRow("BUSY") << QByteArray(R"(,"status":"BUSY")") << std::optional(UserStatus::busy);
        QTest::newRow("OFFLINE") << QByteArray(R"(,"status":"OFFLINE")") << std::optional(UserStatus::offline);
        QTest::newRow("lower case") << QByteArray(R"(,"status":"online")") << std::optional<UserStatus>();
        QTest::newRow("unknown") << QByteArray(R"(,"status":"DND")") << std::optional<UserStatus>();
        QTest::newRow("empty") << QByteArray(R"(,"status":"")") << std::optional<UserStatus>();
        // The rows bring their own leading comma, so that this one can leave the field out
        // entirely and still yield valid JSON.
        QTest::newRow("absent") << QByteArray() << std::optional<UserStatus>();
    }
    void presence()
    {
        QFETCH(QByteArray, status);
        QFETCH(std::optional<UserStatus>, expected);
        const User u = S::userFromResponse(wire<S::UserResponse>(R"({"id":"u","email":"e")" + status + "}"));
        QCOMPARE(u.status, expected);
        QVERIFY(!u.handle && !u.createdAt);
    }

    // The short message of a sidebar row, through both of its mappings.
    void shortMessage()
    {
        // Has no author, no channel and an attachment without url, height or thumbnail, to show
        // what each mapping puts in their place.
        const auto bare = wire<S::ShortMessageResponse>(R"({"id":"m","content":"yo","createdAt":"2025-03-01T09:30:00Z",
            "attachments":[{"id":"a","type":"VIDEO","filename":"f","mimeType":"video/mp4","size":9,"width":4}]})");
        // The same reply goes through both functions and has to pass the same checks. The channel
        // is passed in as "c9", as the reply does not hold it.
        for (const Message& m : { S::messageFromDMMessage(bare, "c9"), S::messageFromSnapshot(bare, "c9") }) {
            QCOMPARE(m.channelId, QStringLiteral("c9"));
            // Without an author the id becomes an empty string, while the author object itself
            // stays absent.
            QCOMPARE(m.authorId, QString());
            QVERIFY(!m.author);
            QCOMPARE(m.source, QStringLiteral("USER"));
            QCOMPARE(m.createdAt, kTime);
            QVERIFY(!m.isRead && !m.reactions && !m.replyToId && !m.replyTo && !m.linkPreview && !m.editedAt
                    && !m.deletedAt);
            verifyLocalFields(m);
            QCOMPARE(m.attachments->size(), 1);
            const Attachment& a = m.attachments->at(0);
            QCOMPARE(a.type, AttachmentType::video);
            // A missing url turns into an empty string because the field is not optional in the
            // model. The missing height and thumbnail stay absent.
            QCOMPARE(a.url, QString());
            QCOMPARE(a.width, 4);
            QVERIFY(!a.height && !a.thumbnailUrl);
        }

        // Here the author is present and supplies authorId. The e-mail is not in the reply and
        // becomes an empty string, while the other missing details stay unset.
        const auto authored = wire<S::ShortMessageResponse>(
            R"({"id":"m","content":"","createdAt":"2025-03-01T09:30:00Z","author":{"id":"u7","name":"Ann"}})");
        const Message m = S::messageFromDMMessage(authored, "c9");
        QCOMPARE(m.authorId, QStringLiteral("u7"));
        QCOMPARE(*m.author, (User { "u7", "", QStringLiteral("Ann"), {}, {}, {}, {}, {} }));
        QVERIFY(!m.attachments);
    }

    // Only the exact "VIDEO" makes a video. Every other value in the table, lower-case "video" and
    // "FILE" included, is treated as an image.
    void attachmentKinds_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<AttachmentType>("expected");
        QTest::newRow("VIDEO") << "VIDEO" << AttachmentType::video;
        QTest::newRow("IMAGE") << "IMAGE" << AttachmentType::image;
        QTest::newRow("image") << "image" << AttachmentType::image;
        QTest::newRow("video lower case") << "video" << AttachmentType::image;
        QTest::newRow("other") << "FILE" << AttachmentType::image;
    }
    void attachmentKinds()
    {
        QFETCH(QString, type);
        QFETCH(AttachmentType, expected);
        // Moc loses its way in a raw string with an odd number of quotes.
        const QByteArray att
            = "{\"type\":\"" + type.toUtf8() + "\"," + R"("id":"a","url":"u","filename":"f","mimeType":"m","size":1)";
        // The shared att text has no closing brace. This use adds the two fields of a gallery item
        // and then closes it, while the page message below closes it straight away.
        const auto item = S::mediaItemFromResponse(
            wire<S::AttachmentItem>(att + R"(,"messageId":"m","createdAt":"2025-03-01T09:30:00Z"})"));
        QCOMPARE(item.attachment.type, expected);
        // The same attachment is mapped once more as part of a message, so the gallery and the
        // message list cannot disagree on its kind.
        const Message m = S::messageFromResponse(pageMessage("\"attachments\":[" + att + "}]"));
        QCOMPARE(m.attachments->at(0).type, expected);
    }

    // Two separate rules are mixed here. The other user is the member whose id equals the
    // requested one exactly, or nobody. A self chat is one with exactly one member or of type
    // SELF, whoever was asked for.
    void directMessage_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("otherUser"); // empty: none
        QTest::addColumn<bool>("isSelfChat");
        QTest::addColumn<ChannelType>("type");
        // Two members, "me" and "u2", reused by the rows that vary the requested id or the type.
        const QByteArray two = R"("members":[{"userId":"me","user":{"id":"me","email":"m@x"}},
            {"userId":"u2","user":{"id":"u2","email":"b@x","status":"ONLINE"}}])";
        QTest::newRow("two members") << QByteArray(R"({"id":"c","type":"DM",)" + two + "}") << "u2"
                                     << "u2" << false << ChannelType::dm;
        QTest::newRow("requested not a member") << QByteArray(R"({"id":"c","type":"DM",)" + two + "}") << "u3"
                                                << "" << false << ChannelType::dm;
        // "U2" does not match "u2": ids are compared with regard to case.
        QTest::newRow("id differs in case") << QByteArray(R"({"id":"c","type":"DM",)" + two + "}") << "U2"
                                            << "" << false << ChannelType::dm;
        // The number of members decides, not who they are: the only member is "u5" and the request
        // was for "me", so there is no other user, but it still counts as a self chat.
        QTest::newRow("one member who is someone else")
            << QByteArray(R"({"id":"c","type":"DM","members":[{"userId":"u5","user":{"id":"u5","email":"e"}}]})")
            << "me"
            << "" << true << ChannelType::dm;
        QTest::newRow("self chat of one")
            << QByteArray(R"({"id":"c","type":"DM","members":[{"userId":"me","user":{"id":"me","email":"e"}}]})")
            << "me"
            << "me" << true << ChannelType::dm;
        // The member is listed by id but has no user object, so there is nothing to show as the
        // other user.
        QTest::newRow("member without user")
            << QByteArray(R"({"id":"c","type":"DM","members":[{"userId":"u2"},{"userId":"me"}]})") << "u2"
            << "" << false << ChannelType::dm;
        // No members is not the same as one member, so an empty list does not make a self chat.
        QTest::newRow("no members") << QByteArray(R"({"id":"c","type":"DM","members":[]})") << "u2"
                                    << "" << false << ChannelType::dm;
        // With two members the count alone would say false; here the type makes it a self chat,
        // and the requested member is still found.
        QTest::newRow("SELF of two") << QByteArray(R"({"id":"c","type":"SELF",)" + two + "}") << "u2"
                                     << "u2" << true << ChannelType::selfChat;
        QTest::newRow("unknown kind") << QByteArray(R"({"id":"c","type":"direct","members":[]})") << "u2"
                                      << "" << false << ChannelType::dm;
    }
    void directMessage()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, requested);
        QFETCH(QString, otherUser);
        QFETCH(bool, isSelfChat);
        QFETCH(ChannelType, type);
        const ConversationPtr c = S::conversationFromChannel(wire<S::ChannelResponse>(json), requested);
        // An absent user is turned into an empty string, so that one column can hold both the id
        // and "none".
        QCOMPARE(c->otherUser() ? c->otherUser()->id : QString(), otherUser);
        QCOMPARE(c->isSelfChat(), isSelfChat);
        QCOMPARE(c->type(), type);
        // A direct message arrives as if nobody had written in it yet.
        QCOMPARE(c->unreadCount(), 0);
        // The members in the reply are used to find the other user but are not copied into the
        // conversation.
        QVERIFY(!c->isPinned() && !c->members() && !c->memberCount() && !c->postingMode() && !c->lastMessage());
        QVERIFY(!c->updatedAt() && !c->pinnedAt() && !c->pinPosition() && !c->name() && !c->description());
        QVERIFY(!c->icon() && !c->image());
    }

    // Presence is kept for the other user of a direct message, unlike for the author of a page
    // message or a channel member, where the mapping drops it.
    void directMessageKeepsWorkspaceAndPresence()
    {
        const auto c
            = S::conversationFromChannel(wire<S::ChannelResponse>(R"({"id":"c","type":"DM","organizationId":"o1",
            "members":[{"userId":"u2","user":{"id":"u2","email":"b@x","status":"ONLINE"}}]})"),
                                         "u2");
        QCOMPARE(*c->organizationId(), QStringLiteral("o1"));
        QCOMPARE(c->otherUser()->status, UserStatus::online);
    }

    void snapshots()
    {
        // A snapshot needs just the channel and its count. The time and the last message stay
        // absent and are not filled with defaults.
        const auto bare = S::snapshotFromResponse(wire<S::SnapshotResponse>(R"({"channelId":"c3","unreadCount":7})"));
        QCOMPARE(bare.channelId, QStringLiteral("c3"));
        QCOMPARE(bare.unreadCount, 7);
        QVERIFY(!bare.updatedAt && !bare.lastMessage);

        const auto full = S::snapshotFromResponse(wire<S::SnapshotResponse>(R"({"channelId":"c3","unreadCount":0,
            "updatedAt":"2025-03-01T09:30:00Z","lastMessage":{"id":"m","content":"x","createdAt":"2025-03-01T09:30:00Z"}})"));
        QCOMPARE(*full.updatedAt, kTime);
        // As in the sidebar list, the message takes its channel from what contains it. It has no
        // author, so the author id is empty.
        QCOMPARE(full.lastMessage->channelId, QStringLiteral("c3"));
        QCOMPARE(full.lastMessage->authorId, QString());
    }

    void pageMessageDefaults()
    {
        const Message m = S::messageFromResponse(pageMessage(""));
        // A reply that names no source is taken to come from a person.
        QCOMPARE(m.source, QStringLiteral("USER"));
        QVERIFY(!m.isRead);
        QVERIFY(!m.author && !m.reactions && !m.replyToId && !m.replyTo && !m.linkPreview && !m.attachments);
        QVERIFY(!m.editedAt && !m.deletedAt);
        verifyLocalFields(m);

        // Empty arrays in the reply stay present and empty, in contrast to the missing ones
        // checked above.
        const Message empty = S::messageFromResponse(pageMessage(R"("reactions":[],"attachments":[])"));
        QVERIFY(empty.reactions->isEmpty() && empty.attachments->isEmpty());
    }

    void pageMessageCopiesWhatItCarries()
    {
        // Carries every optional part at once, with values that differ from the defaults, so a
        // field that is not copied cannot go unnoticed.
        const Message m = S::messageFromResponse(pageMessage(R"("source":"AGENT","isRead":true,
            "author":{"id":"u1","email":"a@x","name":"Ann","image":"p","avatarGradient":"mint","status":"ONLINE"},
            "parentId":"p0","parent":{"id":"p0","content":"q","authorId":"u2","author":{"name":"Bo"}},
            "linkPreview":{"url":"x.example","title":"T","siteName":"S"},
            "editedAt":"2025-03-01T09:30:00Z","deletedAt":"2025-03-01T09:30:00.500Z",
            "attachments":[{"id":"a","type":"IMAGE","url":"u","filename":"f","mimeType":"m","size":5,"thumbnailUrl":"t"}])"));
        QCOMPARE(m.id, QStringLiteral("m1"));
        QCOMPARE(m.channelId, QStringLiteral("c1"));
        QCOMPARE(m.authorId, QStringLiteral("u1"));
        QCOMPARE(m.source, QStringLiteral("AGENT"));
        QVERIFY(m.isRead);
        // The page's author carries no presence into the message.
        QCOMPARE(
            *m.author,
            (User { "u1", "a@x", QStringLiteral("Ann"), {}, QStringLiteral("p"), QStringLiteral("mint"), {}, {} }));
        // The wire calls it parentId and parent, the model replyToId and replyTo. The id and the
        // summary of the message replied to are separate fields and are mapped independently.
        QCOMPARE(*m.replyToId, QStringLiteral("p0"));
        QCOMPARE(*m.replyTo, (ReplyInfo { "p0", "q", "u2", "Bo", std::nullopt }));
        QCOMPARE(*m.linkPreview, (LinkPreview { "x.example", QStringLiteral("T"), {}, {}, QStringLiteral("S"), {} }));
        QCOMPARE(*m.editedAt, kTime);
        // The fraction of a second has to survive: .500 in the reply means 500 ms after kTime.
        QCOMPARE(*m.deletedAt, kTime.addMSecs(500));
        QCOMPARE(m.attachments->at(0),
                 (Attachment { "a", AttachmentType::image, "u", "f", "m", 5, {}, {}, QStringLiteral("t") }));
    }

    // The key is chosen in a fixed order: the server's own key if present, then "c:" and the
    // custom emoji's id, then "u:" and the emoji, and otherwise an empty string.
    void reactions_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<int>("users");
        QTest::addColumn<bool>("hasReacted");
        const QByteArray custom
            = R"("customEmoji":{"id":"e9","packId":"p","packSlug":"s","shortcode":"party","format":"png",
            "isAnimated":true,"width":64,"height":64,"urls":{"sm":"a","md":"b","lg":"c"}})";
        QTest::newRow("nothing at all") << QByteArray("{}") << "" << qint64(0) << 0 << false;
        // Presence counts, not content. An empty server key is still used, although the emoji
        // could have given "u:x".
        QTest::newRow("empty key kept") << QByteArray(R"({"reactionKey":"","emoji":"x"})") << "" << qint64(0) << 0
                                        << false;
        QTest::newRow("server key wins") << "{\"reactionKey\":\"k\"," + custom + "}"
                                         << "k" << qint64(0) << 0 << false;
        // Both kinds of emoji are in the reply and the custom one wins, so the key is "c:e9" and
        // not "u:x".
        QTest::newRow("custom before emoji") << "{\"emoji\":\"x\"," + custom + "}"
                                             << "c:e9" << qint64(0) << 0 << false;
        QTest::newRow("emoji") << QByteArray(R"({"emoji":"👍","count":2,"hasReacted":true})") << "u:👍" << qint64(2) << 0
                               << true;
        // An empty emoji is still present, so the prefix is written with nothing after it.
        QTest::newRow("empty emoji") << QByteArray(R"({"emoji":""})") << "u:" << qint64(0) << 0 << false;
        QTest::newRow("users kept in order")
            << QByteArray(R"({"reactionKey":"k","users":[{"id":"b","name":"B"},{"id":"a","name":""}]})") << "k"
            << qint64(0) << 2 << false;
    }
    void reactions()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, key);
        QFETCH(qint64, count);
        QFETCH(int, users);
        QFETCH(bool, hasReacted);
        const auto wireReaction = wire<S::ReactionResponse>(json);
        const ReactionSummary r = S::reactionFromResponse(wireReaction);
        // The key is checked on its own and inside the mapped reaction, because both have to give
        // the same answer for the same reply.
        QCOMPARE(S::reactionKey(wireReaction), key);
        QCOMPARE(r.reactionKey, key);
        QCOMPARE(r.count, count);
        QCOMPARE(r.users.size(), users);
        QCOMPARE(r.hasReacted, hasReacted);
        QCOMPARE(r.emoji, wireReaction.emoji);
        QCOMPARE(r.customEmoji, wireReaction.customEmoji);
        // Only one row has two users. It checks that they keep the server's order, "b" before "a",
        // and that an empty name is not replaced.
        if (users == 2)
            QCOMPARE(r.users, (QList<ReactionUser> { { "b", "B" }, { "a", "" } }));
    }

    // The name is used if present, then the e-mail, then "Unknown". An empty name is present and
    // therefore kept, even with an e-mail next to it.
    void replyAuthorName_data()
    {
        QTest::addColumn<QByteArray>("author");
        QTest::addColumn<QString>("name");
        QTest::newRow("no author") << QByteArray() << "Unknown";
        QTest::newRow("null author") << QByteArray(R"(,"author":null)") << "Unknown";
        QTest::newRow("empty author") << QByteArray(R"(,"author":{})") << "Unknown";
        QTest::newRow("id only") << QByteArray(R"(,"author":{"id":"u"})") << "Unknown";
        QTest::newRow("e-mail only") << QByteArray(R"(,"author":{"email":"b@x"})") << "b@x";
        QTest::newRow("name wins") << QByteArray(R"(,"author":{"name":"Bo","email":"b@x"})") << "Bo";
        QTest::newRow("empty name kept") << QByteArray(R"(,"author":{"name":"","email":"b@x"})") << "";
    }
    void replyAuthorName()
    {
        QFETCH(QByteArray, author);
        QFETCH(QString, name);
        // The author part brings its own leading comma, so the row without an author leaves a
        // valid object behind.
        const QByteArray parent = R"({"id":"p","content":"q","authorId":"u2")" + author + "}";
        // The same parent object is mapped through a page reply and through a send reply. Both
        // have to build an identical summary.
        const ReplyInfo viaPage = *S::messageFromResponse(pageMessage("\"parent\":" + parent)).replyTo;
        const ReplyInfo viaSend = *S::messageFromSendResponse(wire<S::SentMessageResponse>(
                                                                  "{" + kMappedMessage + ",\"parent\":" + parent + "}"))
                                       .replyTo;
        for (const ReplyInfo& r : { viaPage, viaSend }) {
            QCOMPARE(r, (ReplyInfo { "p", "q", "u2", name, std::nullopt }));
        }
    }

    void sentMessage()
    {
        // The reply is filled with extras on purpose. A message just sent has to come out as the
        // person's own unread one, whatever the reply says about source, reactions, preview or
        // attachments.
        const Message m = S::messageFromSendResponse(wire<S::SentMessageResponse>("{" + kMappedMessage + R"(,
            "author":{"id":"u1","email":"a@x","avatarGradient":"ember"},"parentId":"p0",
            "source":"AGENT","isRead":true,"reactions":[{"emoji":"x"}],"linkPreview":{"url":"l"},
            "attachments":[{"id":"a","type":"IMAGE","url":"u","filename":"f","mimeType":"m","size":1}]})"));
        QCOMPARE(m.content, QStringLiteral("hi"));
        QCOMPARE(m.createdAt, kTime);
        QCOMPARE(m.source, QStringLiteral("USER"));
        QCOMPARE(*m.author, (User { "u1", "a@x", {}, {}, {}, QStringLiteral("ember"), {}, {} }));
        QCOMPARE(*m.replyToId, QStringLiteral("p0"));
        // The reply has a parentId but no parent object, so the id is kept and there is no summary
        // to build.
        QVERIFY(!m.replyTo);
        QVERIFY(!m.isRead && !m.reactions && !m.linkPreview && !m.attachments && !m.editedAt && !m.deletedAt);
        verifyLocalFields(m);
    }

    void members()
    {
        // Three members cover a full user, a null user and a missing one. The last two have to
        // give the same result.
        const auto reply = wire<R::fetchMembers::Response>(R"({"members":[
            {"userId":"u1","role":"Admin","user":{"id":"u1","email":"a@x","name":"Ann","image":"p","avatarGradient":"slate","status":"ONLINE"}},
            {"userId":"u2","role":"owner","user":null},
            {"userId":"u3","role":"member"}]})");
        QList<ChannelMember> out;
        for (const auto& m : reply.members)
            out.append(S::memberFromResponse(m));
        QCOMPARE(out.size(), 3);
        // The id comes from userId, so it is known even for a member without a user object.
        QCOMPARE(out[0].id(), QStringLiteral("u1"));
        // Roles are passed on as written, with no change of case: "Admin" stays "Admin".
        QCOMPARE(out[0].role, QStringLiteral("Admin"));
        QCOMPARE(
            *out[0].user,
            (User { "u1", "a@x", QStringLiteral("Ann"), {}, QStringLiteral("p"), QStringLiteral("slate"), {}, {} }));
        QCOMPARE(out[1].role, QStringLiteral("owner"));
        QVERIFY(!out[1].user);
        QCOMPARE(out[2].id(), QStringLiteral("u3"));
        QVERIFY(!out[2].user);
    }

    void readers()
    {
        // This reply is a bare array and not an object with a named list, so it decodes straight
        // into something that can be indexed.
        const auto reply = wire<R::fetchReadBy::Reply>(R"([
            {"userId":"u1","email":"a@x","readAt":"2025-03-01T09:30:00Z","name":"Ann","image":"p","avatarGradient":"ocean"},
            {"userId":"u2","email":"b@x","readAt":"2025-03-01T09:30:00.500Z"}])");
        const ReadReceipt full = S::receiptFromResponse(reply[0]);
        QCOMPARE(full.id(), QStringLiteral("u1"));
        QCOMPARE(*full.name, QStringLiteral("Ann"));
        QCOMPARE(full.email, QStringLiteral("a@x"));
        QCOMPARE(*full.image, QStringLiteral("p"));
        QCOMPARE(*full.avatarGradient, QStringLiteral("ocean"));
        QCOMPARE(full.readAt, kTime);
        const ReadReceipt bare = S::receiptFromResponse(reply[1]);
        // A reader needs only an id, an e-mail and a time. The remaining details stay absent.
        QVERIFY(!bare.name && !bare.image && !bare.avatarGradient);
        QCOMPARE(bare.email, QStringLiteral("b@x"));
        QCOMPARE(bare.readAt, kTime.addMSecs(500));
    }

    void mediaItems()
    {
        const auto item
            = S::mediaItemFromResponse(wire<S::AttachmentItem>(R"({"id":"a","type":"VIDEO","url":"u","filename":"f",
            "mimeType":"video/mp4","size":10,"width":3,"height":2,"thumbnailUrl":"t","messageId":"m","createdAt":"2025-03-01T09:30:00Z"})"));
        // The message id and the creation time belong to the gallery item itself; everything else
        // is nested in its attachment.
        QCOMPARE(item.attachment,
                 (Attachment { "a", AttachmentType::video, "u", "f", "video/mp4", 10, 3, 2, QStringLiteral("t") }));
        QCOMPARE(item.messageId, QStringLiteral("m"));
        QCOMPARE(item.createdAt, kTime);
        QCOMPARE(item.id(), QStringLiteral("a"));

        MediaGalleryItem copy = item;
        QCOMPARE(copy, item);
        // Equal items must have equal hashes, or they could not be found again in a hash-based
        // container.
        QCOMPARE(qHash(copy), qHash(item));
        // One identity, yet unequal as soon as anything else differs.
        MediaGalleryItem later = item;
        later.createdAt = kTime.addSecs(1);
        MediaGalleryItem otherMessage = item;
        otherMessage.messageId = QStringLiteral("m2");
        MediaGalleryItem otherThumb = item;
        // Changes a field inside the nested attachment, to show that equality looks there as well
        // and not just at the item's own fields.
        otherThumb.attachment.thumbnailUrl.reset();
        for (const MediaGalleryItem& changed : { later, otherMessage, otherThumb }) {
            QVERIFY(changed != item);
            QCOMPARE(changed.id(), item.id());
        }
    }
};

ZELK_TEST_GUILESS_MAIN(TestConversationMapping)
#include "tst_conversation_mapping.moc"
