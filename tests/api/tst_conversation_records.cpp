/*
 * Pins down the JSON contract of the conversation and channel operations without a network.
 * Request records are encoded and compared with literal objects, and literal replies are decoded
 * to see whether they are accepted or at which path decoding stops. Both checks are table-driven:
 * a data slot fills rows, small helpers build the JSON around the key under test, and a map from
 * procedure name to decoder picks the reply type. Three further slots look at error texts, time
 * equality and the absence of defaults in decoded records.
 */
#include "api/ConversationRecords.h"
#include "api/ConversationService.h"
#include "support/JsonFixture.h"
#include "support/TestMain.h"

#include <QTest>

#include <functional>

namespace R = ConversationRecords;
using rec::DecodeError;

namespace {

// The five keys every stored message carries.
const QByteArray kMessage
    = R"("id":"m1","content":"hi","channelId":"c1","authorId":"u1","createdAt":"2025-03-01T09:30:00Z")";
// Carries no url. Under lastMessage in the list and in snapshots that still decodes, while a
// message page stops at messages[0].attachments[0].url. Like kMessage it has no braces, so the
// user of the fragment adds them.
const QByteArray kAttachment = R"("id":"a1","type":"IMAGE","filename":"f.png","mimeType":"image/png","size":2048)";
// A whole object with its braces, unlike the two fragments above, so it is put straight after a
// key.
const QByteArray kCustomEmoji = R"({"id":"e9","packId":"p","packSlug":"s","shortcode":"party","format":"png",
    "isAnimated":false,"width":64,"height":64,"urls":{"sm":"a","md":"b","lg":"c"}})";

// Wraps one message, so failure paths from it start with messages[0]. The extra text is raw key
// and value JSON without a leading comma; the comma is added only when there is something to
// follow it, since a trailing comma is not valid JSON.
QByteArray page(const QByteArray& extra)
{
    return "{\"messages\":[{" + kMessage + (extra.isEmpty() ? "" : "," + extra) + "}]}";
}
// Adds the comma unconditionally, so the extra text must hold at least one key.
QByteArray sent(const QByteArray& extra) { return "{" + kMessage + "," + extra + "}"; }
// Gives a bare array with one element, so paths start with [0]. It already writes unreadCount,
// which is why the rows about a missing or malformed unreadCount spell out their own JSON.
QByteArray listElement(const QByteArray& extra)
{
    return R"([{"id":"c1","type":"DM","unreadCount":0)" + (extra.isEmpty() ? "" : "," + extra) + "}]";
}
// The item has a url but no messageId, which the reply requires, so a row that should decode has
// to pass it in. Paths start with attachments[0].
QByteArray mediaItem(const QByteArray& extra)
{
    return R"({"hasMore":false,"attachments":[{"id":"a1","type":"IMAGE","url":"u","filename":"f","mimeType":"m","size":1)"
        + (extra.isEmpty() ? "" : "," + extra) + "}]}";
}

using Check = std::function<std::optional<DecodeError>(const QByteArray&)>;

// Erases the reply type: each entry turns bytes into either no value or the decode error, so a
// single slot can run every row. The keys must match the procedure column of replies_data() letter
// for letter.
const QHash<QString, Check>& replyDecoders()
{
    static const QHash<QString, Check> decoders {
        { "conversation.list", decodeFailure<R::listConversations::Reply> },
        { "conversation.dm", decodeFailure<R::getOrCreateDM::Reply> },
        { "conversation.sidebar-snapshots", decodeFailure<R::fetchSidebarSnapshots::Reply> },
        { "conversation.read", decodeFailure<R::markAsRead::Reply> },
        { "conversation.pin", decodeFailure<R::pin::Reply> },
        { "conversation.unpin", decodeFailure<R::unpin::Reply> },
        { "conversation.reorder-pins", decodeFailure<R::reorderPins::Reply> },
        { "conversation.close", decodeFailure<R::closeConversation::Reply> },
        { "conversation.send", decodeFailure<R::sendMessage::Reply> },
        { "conversation.members", decodeFailure<R::fetchMembers::Reply> },
        { "conversation.messages", decodeFailure<R::fetchMessages::Reply> },
        { "conversation.media", decodeFailure<R::fetchMedia::Reply> },
        { "conversation.read-by", decodeFailure<R::fetchReadBy::Reply> },
        { "channel.update", decodeFailure<R::updateChannel::Reply> },
        { "channel.delete", decodeFailure<R::deleteChannel::Reply> },
        { "channel.remove-member", decodeFailure<R::removeMember::Reply> },
    };
    return decoders;
}

// Shares the failsAt column with the coding paths, so one string column can express both outcomes.
// Its parentheses keep it apart from the key and index paths used in the rows.
const QString kDecodes = QStringLiteral("(decodes)");

} // namespace

// Qt Test runs the private slots and calls a slot once per row of the slot with the same name plus
// _data, so such a pair must be renamed together.
class TestConversationRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each body as its operation builds it: constants filled in, absent
    // optionals left out (never null), empty texts and lists still written.
    void requestBodies_data()
    {
        // Column names and types must agree with the QFETCH lines in requestBodies(), which look
        // them up by name at run time.
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QByteArray>("expected");
        // The generic lambda accepts a different record type per row. Encoding happens here, while
        // the table is built, so the test slot itself only sees finished objects.
        const auto add = [](const char* name, const auto& record, const QByteArray& expected) {
            QTest::newRow(name) << rec::encode(record).toObject() << expected;
        };
        const QString c1 = QStringLiteral("c1");
        // Taken from the service, while the expected texts spell out 50: changing kPageSize makes
        // the four paging rows fail until their texts are changed too. Inside this slot the name
        // hides the page() helper.
        const qint64 page = ConversationService::kPageSize;

        // Most records are filled by position, so reordering the fields of a record would put
        // values under other keys or stop the row from compiling.
        add("list", R::listConversations::ListDMsInput { "o1" }, R"({"organizationId":"o1"})");
        add("dm", R::getOrCreateDM::GetOrCreateInput { "u2", "o1" }, R"({"otherUserId":"u2","organizationId":"o1"})");
        // JSON arrays compare element by element in order, so an encoder that sorted the ids would
        // produce a, b and fail.
        add("snapshots keep order", R::fetchSidebarSnapshots::Input { { "b", "a" } }, R"({"channelIds":["b","a"]})");
        add("snapshots empty", R::fetchSidebarSnapshots::Input {}, R"({"channelIds":[]})");
        add("read", R::markAsRead::MarkAsReadInput { c1 }, R"({"channelId":"c1"})");
        add("pin", R::pin::Input { c1 }, R"({"channelId":"c1"})");
        add("unpin", R::unpin::Input { c1 }, R"({"channelId":"c1"})");
        add("close", R::closeConversation::Input { c1 }, R"({"channelId":"c1"})");
        add("members", R::fetchMembers::Input { c1 }, R"({"channelId":"c1"})");
        add("empty id still written", R::pin::Input { "" }, R"({"channelId":""})");
        add("reorder empty", R::reorderPins::Input {}, R"({"channelIds":[]})");
        add("send plain", R::sendMessage::SendMessageInput { c1, "hi" }, R"({"channelId":"c1","content":"hi"})");
        add("send empty text", R::sendMessage::SendMessageInput { c1, "" }, R"({"channelId":"c1","content":""})");
        add("send reply", R::sendMessage::SendMessageInput { c1, "hi", "m0" },
            R"({"channelId":"c1","content":"hi","replyToId":"m0"})");
        // The third position is the reply id, so std::nullopt has to stand there to reach the
        // attachment list; the expected object accordingly has no replyToId.
        add("send attachments in order",
            R::sendMessage::SendMessageInput { c1, "", std::nullopt, QList<QString> { "a2", "a1" } },
            R"({"channelId":"c1","content":"","attachmentIds":["a2","a1"]})");
        // An optional that holds an empty list is still present and is written as []. Only an
        // optional without a value drops its key, as in the plain send row.
        add("send empty attachment list",
            R::sendMessage::SendMessageInput { c1, "hi", std::nullopt, QList<QString> {} },
            R"({"channelId":"c1","content":"hi","attachmentIds":[]})");
        // The row sets no markAsRead, yet the expected body has it as true: the value comes from
        // the record itself. The same holds for hard in the delete row.
        add("messages first page", R::fetchMessages::GetMessagesInput { .channelId = c1, .limit = page },
            R"({"channelId":"c1","limit":50,"markAsRead":true})");
        add("messages older page",
            R::fetchMessages::GetMessagesInput { .channelId = c1, .cursor = "k9", .limit = page },
            R"({"channelId":"c1","cursor":"k9","limit":50,"markAsRead":true})");
        add("media first page", R::fetchMedia::Input { c1, std::nullopt, page }, R"({"channelId":"c1","limit":50})");
        add("media older page", R::fetchMedia::Input { c1, "k9", page },
            R"({"channelId":"c1","cursor":"k9","limit":50})");
        add("update nothing", R::updateChannel::Input { c1 }, R"({"channelId":"c1"})");
        add("update name", R::updateChannel::Input { c1, "Team" }, R"({"channelId":"c1","name":"Team"})");
        add("update both", R::updateChannel::Input { c1, "Team", "" },
            R"({"channelId":"c1","name":"Team","description":""})");
        add("delete is never hard", R::deleteChannel::Input { .channelId = c1 }, R"({"channelId":"c1","hard":false})");
        add("remove member", R::removeMember::Input { c1, "u2" }, R"({"channelId":"c1","userId":"u2"})");
        add("read-by", R::fetchReadBy::Input { "m1" }, R"({"messageId":"m1"})");
    }
    void requestBodies()
    {
        QFETCH(QJsonObject, body);
        QFETCH(QByteArray, expected);
        // Compares parsed objects, not bytes, so the key order and spacing of the expected text do
        // not matter.
        QCOMPARE(body, jsonObject(expected.constData()));
        // Searches the serialized text, so a row whose id or content contained the letters null
        // would fail here as well.
        QVERIFY(!rec::toJsonBytes(body).contains("null"));
    }

    // Every reply under the strict rules: the path names where decoding
    // stopped, and one bad element fails the whole reply.
    void replies_data()
    {
        // The procedure selects the decoder, and failsAt holds either kDecodes or the exact coding
        // path expected from the error.
        QTest::addColumn<QString>("procedure");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("failsAt");
        const auto row = [](const char* name, const char* procedure, const QByteArray& json, const QString& failsAt) {
            QTest::newRow(name) << QString::fromLatin1(procedure) << json << failsAt;
        };
        const char* list = "conversation.list";
        row("list empty", list, "[]", kDecodes);
        row("list as object", list, R"({"conversations":[]})", "");
        row("list minimal", list, listElement(""), kDecodes);
        // The first element is complete and the second lacks the key, so the path has index 1:
        // indexes count from zero and name the offending element.
        row("list one element without unreadCount", list,
            R"([{"id":"a","type":"DM","unreadCount":0},{"id":"b","type":"DM"}])", "[1].unreadCount");
        // Null does not satisfy a required key, whereas the isPinned row below shows that null is
        // accepted for an optional one.
        row("list unreadCount null", list, R"([{"id":"a","type":"DM","unreadCount":null}])", "[0].unreadCount");
        // A fractional count is refused, not rounded or cut to 1.
        row("list unreadCount fraction", list, R"([{"id":"a","type":"DM","unreadCount":1.5}])", "[0].unreadCount");
        row("list unknown kind is text", list, R"([{"id":"a","type":"CHANNEL","unreadCount":0}])", kDecodes);
        row("list isPinned null", list, listElement(R"("isPinned":null)"), kDecodes);
        row("list isPinned string", list, listElement(R"("isPinned":"true")"), "[0].isPinned");
        row("list time with fraction", list, listElement(R"("updatedAt":"2025-03-01T09:30:00.250Z")"), kDecodes);
        row("list time without fraction", list, listElement(R"("updatedAt":"2025-03-01T09:30:00Z")"), kDecodes);
        // Being optional excuses a key that is absent, not one that is present and malformed: a
        // space in place of the T and no zone stops decoding.
        row("list optional time in other form", list, listElement(R"("updatedAt":"2025-03-01 09:30")"),
            "[0].updatedAt");
        row("list date without time", list, listElement(R"("pinnedAt":"2025-03-01")"), "[0].pinnedAt");
        row("list memberCount string", list, listElement(R"("memberCount":"3")"), "[0].memberCount");
        row("list lower-case status is text", list,
            listElement(R"("otherUser":{"id":"u","email":"e","status":"online"})"), kDecodes);
        row("list user without email", list, listElement(R"("members":[{"id":"u"}])"), "[0].members[0].email");
        // The attachment inside a last message decodes without its url, so it follows looser rules
        // than the attachments of a message page.
        row("list attachment without url", list,
            listElement(R"("lastMessage":{"id":"m","content":"","createdAt":"2025-03-01T09:30:00Z","attachments":[{)"
                        + kAttachment + "}]}"),
            kDecodes);
        row("list author without id", list,
            listElement(
                R"("lastMessage":{"id":"m","content":"","createdAt":"2025-03-01T09:30:00Z","author":{"name":"n"}})"),
            "[0].lastMessage.author.id");

        const char* dm = "conversation.dm";
        row("dm empty members", dm, R"({"id":"c","type":"DM","members":[]})", kDecodes);
        // Here members is required, though it may be empty; the minimal list element above decodes
        // without it.
        row("dm without members", dm, R"({"id":"c","type":"DM"})", "members");
        row("dm member user null", dm, R"({"id":"c","type":"DM","members":[{"userId":"u","user":null}]})", kDecodes);
        row("dm member without userId", dm, R"({"id":"c","type":"DM","members":[{"user":null}]})", "members[0].userId");

        const char* snapshots = "conversation.sidebar-snapshots";
        row("snapshot minimal", snapshots, R"({"snapshots":[{"channelId":"c","unreadCount":2}]})", kDecodes);
        row("snapshot without unreadCount", snapshots,
            R"({"snapshots":[{"channelId":"a","unreadCount":0},{"channelId":"b"}]})", "snapshots[1].unreadCount");
        row("snapshot attachment without url", snapshots,
            R"({"snapshots":[{"channelId":"c","unreadCount":0,"lastMessage":{"id":"m","content":"","createdAt":"2025-03-01T09:30:00Z","attachments":[{)"
                + kAttachment + "}]}}]}",
            kDecodes);
        row("snapshots bare array", snapshots, "[]", "");

        const char* read = "conversation.read";
        row("read empty object", read, "{}", kDecodes);
        // The read reply takes any JSON value, but the body must still parse, as the row with
        // markup shows.
        row("read any value", read, R"([1,"x",null])", kDecodes);
        row("read bare string", read, R"("ok")", kDecodes);
        row("read empty body", read, "", "");
        row("read not JSON", read, "<html>", "");

        // Decoding judges the shape only: a false flag is a valid reply, and acting on it is left
        // to whoever reads the record.
        row("pin false", "conversation.pin", R"({"pinned":false})", kDecodes);
        row("pin empty object", "conversation.pin", "{}", "pinned");
        row("unpin string flag", "conversation.unpin", R"({"pinned":"true"})", "pinned");
        row("reorder", "conversation.reorder-pins", R"({"success":false})", kDecodes);
        row("reorder null", "conversation.reorder-pins", R"({"success":null})", "success");
        row("close", "conversation.close", R"({"closed":true})", kDecodes);
        row("close wrong key", "conversation.close", R"({"success":true})", "closed");
        row("delete without action", "channel.delete", R"({"success":true})", kDecodes);
        row("delete without success", "channel.delete", R"({"action":"archived"})", "success");
        row("update", "channel.update", R"({"id":"c","name":"n","postingMode":"ALL"})", kDecodes);
        row("update without postingMode", "channel.update", R"({"id":"c","name":"n","icon":"i"})", "postingMode");
        row("remove member", "channel.remove-member", R"({"success":true})", kDecodes);
        row("remove member empty", "channel.remove-member", "{}", "success");

        const char* send = "conversation.send";
        // Each of these values has a type that does not suit its key, yet the send reply decodes
        // because it does not read them. A message page does read isRead and fails on a number
        // there.
        row("send extra keys ignored", send, sent(R"("reactions":"x","attachments":5,"source":false,"isRead":"y")"),
            kDecodes);
        row("send parent null", send, sent(R"("parentId":"p","parent":null)"), kDecodes);
        // A parent's author may be an empty object, while the author of the message itself needs
        // an email, as the last send row shows.
        row("send parent empty author", send, sent(R"("parent":{"id":"p","content":"c","authorId":"a","author":{}})"),
            kDecodes);
        row("send parent without authorId", send, sent(R"("parent":{"id":"p","content":"c"})"), "parent.authorId");
        row("send author without email", send, sent(R"("author":{"id":"u1","name":"n"})"), "author.email");

        const char* members = "conversation.members";
        row("members empty", members, R"({"members":[]})", kDecodes);
        row("member user null", members, R"({"members":[{"userId":"u","role":"admin","user":null}]})", kDecodes);
        row("member without role", members, R"({"members":[{"userId":"u"}]})", "members[0].role");
        row("member user without email", members, R"({"members":[{"userId":"u","role":"r","user":{"id":"u"}}]})",
            "members[0].user.email");
        // A member's user may lack a name but not an email; a reaction's user, further down, fails
        // without a name.
        row("member user without name", members,
            R"({"members":[{"userId":"u","role":"r","user":{"id":"u","email":"e"}}]})", kDecodes);

        const char* messages = "conversation.messages";
        row("page empty", messages, R"({"messages":[]})", kDecodes);
        row("page without messages", messages, R"({"nextCursor":"k"})", "messages");
        row("page minimal", messages, page(""), kDecodes);
        // Built by hand because page() wraps a single message. The first one is complete, so the
        // path points at index 1.
        row("page one message without authorId", messages,
            "{\"messages\":[{" + kMessage
                + R"(},{"id":"m2","content":"","channelId":"c1","createdAt":"2025-03-01T09:30:00Z"}]})",
            "messages[1].authorId");
        row("page empty reaction", messages, page(R"("reactions":[{}])"), kDecodes);
        row("page reaction user without name", messages, page(R"("reactions":[{"users":[{"id":"u"}]}])"),
            "messages[0].reactions[0].users[0].name");
        // Several keys are missing, and the error names packSlug, the first absent one in the
        // order of kCustomEmoji. The expected path therefore depends on the order in which fields
        // are read.
        row("page custom emoji incomplete", messages, page(R"("reactions":[{"customEmoji":{"id":"e","packId":"p"}}])"),
            "messages[0].reactions[0].customEmoji.packSlug");
        row("page custom emoji whole", messages, page("\"reactions\":[{\"customEmoji\":" + kCustomEmoji + "}]"),
            kDecodes);
        row("page custom emoji null", messages, page(R"("reactions":[{"customEmoji":null,"emoji":"x"}])"), kDecodes);
        row("page attachment without url", messages, page("\"attachments\":[{" + kAttachment + "}]"),
            "messages[0].attachments[0].url");
        row("page attachment bare", messages,
            page(R"("attachments":[{"id":"a","type":"image","url":"u","filename":"f","mimeType":"m","size":1}])"),
            kDecodes);
        // Numbers in quotes are not converted: "2048" fails although it would parse. The width row
        // shows the same strictness for a key that may be left out.
        row("page size as string", messages,
            page(R"("attachments":[{"id":"a","type":"IMAGE","url":"u","filename":"f","mimeType":"m","size":"2048"}])"),
            "messages[0].attachments[0].size");
        row("page width as string", messages,
            page(
                R"("attachments":[{"id":"a","type":"IMAGE","url":"u","filename":"f","mimeType":"m","size":1,"width":"640"}])"),
            "messages[0].attachments[0].width");
        row("page parent null", messages, page(R"("parentId":"p","parent":null)"), kDecodes);
        row("page parent empty author", messages,
            page(R"("parent":{"id":"p","content":"c","authorId":"a","author":{}})"), kDecodes);
        row("page link preview without url", messages, page(R"("linkPreview":{"title":"t"})"),
            "messages[0].linkPreview.url");
        row("page edit time date only", messages, page(R"("editedAt":"2025-03-01")"), "messages[0].editedAt");
        row("page isRead number", messages, page(R"("isRead":1)"), "messages[0].isRead");
        row("page author without email", messages, page(R"("author":{"id":"u1"})"), "messages[0].author.email");

        const char* media = "conversation.media";
        row("media empty", media, R"({"attachments":[],"hasMore":false})", kDecodes);
        // A cursor does not stand in for hasMore; the flag has to be sent even when nextCursor is
        // present.
        row("media without hasMore", media, R"({"attachments":[],"nextCursor":"k"})", "hasMore");
        row("media item", media, mediaItem(R"("messageId":"m","createdAt":"2025-03-01T09:30:00Z")"), kDecodes);
        row("media item without messageId", media, mediaItem(R"("createdAt":"2025-03-01T09:30:00Z")"),
            "attachments[0].messageId");
        row("media item bad time", media, mediaItem(R"("messageId":"m","createdAt":"soon")"),
            "attachments[0].createdAt");
        // Written out in full because mediaItem() always includes a url.
        row("media item without url", media,
            R"({"hasMore":true,"attachments":[{"id":"a","type":"IMAGE","filename":"f","mimeType":"m","size":1,"messageId":"m","createdAt":"2025-03-01T09:30:00Z"}]})",
            "attachments[0].url");

        const char* readBy = "conversation.read-by";
        row("read-by empty", readBy, "[]", kDecodes);
        row("read-by wrapped", readBy, R"({"readers":[]})", "");
        row("read-by without name", readBy, R"([{"userId":"u","email":"e","readAt":"2025-03-01T09:30:00Z"}])",
            kDecodes);
        row("read-by without readAt", readBy, R"([{"userId":"u","email":"e"}])", "[0].readAt");
        row("read-by without email", readBy, R"([{"userId":"u","readAt":"2025-03-01T09:30:00Z"}])", "[0].email");
    }
    void replies()
    {
        QFETCH(QString, procedure);
        QFETCH(QByteArray, json);
        QFETCH(QString, failsAt);
        // For an unknown key value() returns an empty std::function, and calling that would throw.
        // The check on the next line turns a misspelt procedure into an ordinary test failure.
        const Check decode = replyDecoders().value(procedure);
        QVERIFY(decode);
        const std::optional<DecodeError> failure = decode(json);
        if (failsAt == kDecodes) {
            // The message argument can be evaluated even when the check passes, so what() is
            // reached only if there is an error to ask.
            QVERIFY2(!failure, failure ? failure->what() : "");
        } else {
            // Leaves the slot when decoding succeeded, so the next line dereferences the error
            // only when there is one.
            QVERIFY2(failure, "decoded");
            QCOMPARE(failure->codingPath(), failsAt);
        }
    }

    // What the client's decode-failure line names, and the cause a bad time gives.
    void failureTexts()
    {
        // A reply that is a bare array is named after its element type inside Array<>, while an
        // object reply has a plain name. These are fixed texts, independent of the C++ namespaces.
        QCOMPARE(rec::ReplyTraits<R::fetchReadBy::Reply>::name(), QStringLiteral("Array<ReadByResponse>"));
        QCOMPARE(rec::ReplyTraits<R::listConversations::Reply>::name(), QStringLiteral("Array<DMResponse>"));
        QCOMPARE(rec::ReplyTraits<R::fetchMessages::Reply>::name(), QStringLiteral("APIMessagesResponse"));
        QCOMPARE(rec::ReplyTraits<R::pin::Reply>::name(), QStringLiteral("Response"));

        // The same body appears as a row in replies_data(), which checks only its path; here the
        // detail must quote the rejected time text unchanged.
        const auto failure
            = decodeFailure<R::listConversations::Reply>(listElement(R"("updatedAt":"2025-03-01 09:30")"));
        QVERIFY(failure);
        QCOMPARE(failure->detail(), QStringLiteral("Cannot decode date: 2025-03-01 09:30"));
    }

    void timesWithAndWithoutFractionAgree()
    {
        const auto whole
            = rec::decode<R::listConversations::Reply>(listElement(R"("updatedAt":"2025-03-01T09:30:00Z")"));
        const auto fraction
            = rec::decode<R::listConversations::Reply>(listElement(R"("updatedAt":"2025-03-01T09:30:00.000Z")"));
        QCOMPARE(*whole[0].updatedAt, *fraction[0].updatedAt);
        // Equality of the two forms alone would also hold if both were read as local time.
        // Comparing with 09:30 UTC makes sure the Z is honoured.
        QCOMPARE(*whole[0].updatedAt, QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC));
    }

    // Decoding fills in nothing: every default is the mapping's.
    void decodingAppliesNoDefaults()
    {
        // The element is copied out of the temporary reply, so it outlives this statement.
        const auto dm = rec::decode<R::listConversations::Reply>(listElement(""))[0];
        // On an optional, ! asks whether a value is held, so a decoder that filled in false would
        // fail here just as one that filled in true.
        QVERIFY(!dm.isSelfChat && !dm.isPinned && !dm.members && !dm.lastMessage && !dm.otherUser);
        const auto message = rec::decode<R::fetchMessages::Reply>(page(R"("reactions":[{}])")).messages[0];
        QVERIFY(!message.source && !message.isRead && !message.attachments);
        // Refers into message, which is a local copy, so the reference stays valid to the end of
        // the slot.
        const auto& reaction = message.reactions->at(0);
        QVERIFY(!reaction.reactionKey && !reaction.count && !reaction.users && !reaction.hasReacted);
    }
};

// The class with Q_OBJECT is defined in a source file, so its generated meta-object code is
// included below, after the full class definition.
ZELK_TEST_GUILESS_MAIN(TestConversationRecords)
#include "tst_conversation_records.moc"
