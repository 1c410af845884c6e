/*
 * Times how long a message page and a conversation list take to go from JSON bytes to the app's
 * own objects. Two builders write the JSON by hand, and ask() fetches the same two kinds of reply
 * from an in-process development server. Both sources feed the same pair of timing functions, so
 * their figures compare directly. The inputs are made before timing starts, except in the last
 * benchmark, where the server's own work is what is measured. The timing functions check a fixed
 * size, 50 messages or 2,000 conversations, so an input of another size fails.
 */
#include "DevServer.h"
#include "api/ConversationService.h"

#include <QTest>

namespace R = ConversationRecords;
using S = ConversationService;

namespace {

// A busy page: authors, reactions (one custom), replies, previews, attachments.
QByteArray messagesPage(int count)
{
    // The page is an object with a cursor beside its messages, unlike the list below, which is a
    // bare array.
    QByteArray out = R"({"nextCursor":"cursor-1","messages":[)";
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        // The comma goes before each item but the first, so the array ends without a trailing one,
        // and a count of 0 still gives valid JSON.
        if (i)
            out += ',';
        // Adding the remainder to 10 keeps the seconds at two digits: message 0 gets 10, message
        // 49 gets 59, and message 50 would start at 10 again.
        out += R"({"id":"msg-)" + n + R"(","content":"Message number )" + n
            + R"( with some ordinary text in it","channelId":"c1","authorId":"u)" + QByteArray::number(i % 7)
            + R"(","createdAt":"2025-03-01T09:30:)" + QByteArray::number(10 + i % 50) + R"(.250Z",)"
            + R"("author":{"id":"u1","email":"ann@example.com","name":"Ann","image":"https://img/u1","avatarGradient":"ocean"},)"
            + R"("reactions":[{"reactionKey":"u:👍","emoji":"👍","count":2,"users":[{"id":"u1","name":"Ann"},{"id":"u2","name":"Bo"}],"hasReacted":true},)"
            + R"({"customEmoji":{"id":"e9","packId":"p","packSlug":"s","shortcode":"party","format":"png","isAnimated":false,"width":64,"height":64,)"
            + R"("urls":{"sm":"https://e/sm","md":"https://e/md","lg":"https://e/lg"}},"count":1}],)"
            + R"("parentId":"msg-0","parent":{"id":"msg-0","content":"first","authorId":"u2","author":{"name":"Bo"}},)"
            + R"("linkPreview":{"url":"https://example.com","title":"Example","siteName":"Example"},)"
            + R"("isRead":true,"source":"USER",)" + R"("attachments":[{"id":"a)" + n
            + R"(","type":"IMAGE","url":"https://f/a","filename":"a.png","mimeType":"image/png","size":2048,"width":640,"height":480}]})";
    }
    return out + "]}";
}

QByteArray conversationList(int count)
{
    // The six types come round in turn while unread counts run from 0 to 4: conversation 7 is a
    // GROUP with 2 unread.
    static const char* const kinds[] = { "DM", "GROUP", "PUBLIC", "PRIVATE", "CLIENT", "SELF" };
    QByteArray out = "[";
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i)
            out += ',';
        out += R"({"id":"conv-)" + n + R"(","type":")" + kinds[i % 6] + R"(","unreadCount":)"
            + QByteArray::number(i % 5) + R"(,"name":"Conversation )" + n
            + R"(","organizationId":"o1","updatedAt":"2025-03-01T09:30:00.250Z",)" + R"("otherUser":{"id":"u)" + n
            + R"(","email":"u)" + n + R"(@example.com","name":"User","status":"ONLINE"},)" + R"("lastMessage":{"id":"m)"
            + n + R"(","content":"Last message text","createdAt":"2025-03-01T09:30:00Z",)"
            + R"("author":{"id":"u1","name":"Ann"}},"isPinned":false,"memberCount":2,"postingMode":"ALL"})";
    }
    return out + "]";
}

// The development server's own answer, in process, as Ada.
devserver::HttpReply ask(devserver::DevServer& server, const char* procedure, const QByteArray& body)
{
    devserver::HttpRequest request;
    request.method = "POST";
    // Dots in the procedure name become path segments, so conversation.messages is asked for at
    // /api/rpc/conversation/messages.
    request.path
        = QStringLiteral("/api/rpc/") + QString::fromLatin1(procedure).replace(QLatin1Char('.'), QLatin1Char('/'));
    // Each call creates a new session for its token, so serverWritesListOf2000 counts that cost in
    // every iteration.
    request.headers
        = { { "Authorization", "Bearer " + server.state().createSession(QStringLiteral("usr_ada")).token.toLatin1() } };
    request.body = body;
    return server.handle(request);
}

} // namespace

// Decoding and mapping, as the service does it, timed.
void decodeAndMapPage(const QByteArray& json)
{
    QBENCHMARK {
        const auto reply = rec::decode<R::fetchMessages::Reply>(json);
        QList<Message> messages;
        messages.reserve(reply.messages.size());
        for (const auto& m : reply.messages)
            messages.append(S::messageFromResponse(m));
        QCOMPARE(messages.size(), 50);
    }
}

// A failed comparison returns from this function only, so a caller should do nothing after it that
// relies on success.
void decodeAndMapList(const QByteArray& json)
{
    QBENCHMARK {
        const auto reply = rec::decode<R::listConversations::Reply>(json);
        QList<ConversationPtr> conversations;
        conversations.reserve(reply.size());
        for (const auto& dm : reply)
            conversations.append(S::conversationFromDM(dm));
        QCOMPARE(conversations.size(), 2000);
    }
}

class BenchConversation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messagesPageOf50() { decodeAndMapPage(messagesPage(50)); }
    void conversationListOf2000() { decodeAndMapList(conversationList(2000)); }

    // The same two replies as the development server writes them, from its
    // seed: the newest page of a 2,000-message history and a workspace of
    // 2,000 conversations.
    void serverMessagesPageOf50()
    {
        // Seeding the server and asking for the page both finish before decodeAndMapPage starts
        // its timer. The limit of 50 in the request has to match the size compared there.
        devserver::DevServer server(devserver::DevServer::Options { false, true, false, false, { 5, 2000 } });
        decodeAndMapPage(
            ask(server, "conversation.messages", R"({"channelId":"chn_acme_general","limit":50,"markAsRead":false})")
                .body);
    }

    void serverListOf2000()
    {
        devserver::DevServer server(devserver::DevServer::Options { false, true, false, false, { 2000, 10 } });
        decodeAndMapList(ask(server, "conversation.list", R"({"organizationId":"org_studio"})").body);
    }

    // What the server itself takes to write that list.
    void serverWritesListOf2000()
    {
        // The server is seeded once, outside the timed block; only the requests are repeated.
        devserver::DevServer server(devserver::DevServer::Options { false, true, false, false, { 2000, 10 } });
        QBENCHMARK {
            QCOMPARE(ask(server, "conversation.list", R"({"organizationId":"org_studio"})").status, 200);
        }
    }
};

QTEST_GUILESS_MAIN(BenchConversation)
#include "bench_conversation.moc"
