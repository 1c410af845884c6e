// Decoding figures for a realistic message page and a large sidebar list.
#include "model/Conversation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// The same number gives the same person each time, so a message's authorId and its embedded author
// agree.
QJsonObject user(int i)
{
    return QJsonObject { { "id", QStringLiteral("user-%1").arg(i) },
                         { "email", QStringLiteral("person%1@example.com").arg(i) },
                         { "name", QStringLiteral("Person Number %1").arg(i) },
                         { "handle", QStringLiteral("person%1").arg(i) },
                         { "image", QStringLiteral("https://cdn.example.com/avatars/%1.jpg").arg(i) },
                         { "avatarGradient", "ocean" },
                         { "status", "ONLINE" },
                         { "createdAt", "2024-03-01T10:00:00.123Z" } };
}

// Optional parts come at different intervals (2, 3, 4, 5 and 7), so messages carry changing
// mixtures of them. Message 17 is an edited reply with a link preview but has no reactions or
// attachments. In a page of 50, 25 messages have reactions, 17 an attachment, 13 a reply, 10 a
// preview and 7 an edit time.
QJsonObject message(int i)
{
    QJsonObject m {
        { "id", QStringLiteral("msg-%1").arg(i) },
        { "content",
          QStringLiteral("Message %1 with some ordinary text, a link https://example.com/page/%1 and a café.").arg(i) },
        { "channelId", "channel-1" },
        { "authorId", QStringLiteral("user-%1").arg(i % 5) },
        { "author", user(i % 5) },
        { "createdAt", QStringLiteral("2024-06-15T12:%1:00.250Z").arg(i % 60, 2, 10, QLatin1Char('0')) },
        { "source", "USER" },
        { "isRead", i % 3 == 0 }
    };
    // The two reactions differ in shape on purpose of coverage: the first has a plain emoji and no
    // reactionKey, the second a key and a customEmoji but neither emoji nor hasReacted, so
    // decoding meets both present and absent fields.
    if (i % 2 == 0) {
        m.insert(
            "reactions",
            QJsonArray {
                QJsonObject { { "emoji", "👍" },
                              { "count", 2 },
                              { "users",
                                QJsonArray { QJsonObject { { "id", "user-1" }, { "name", "Person Number 1" } },
                                             QJsonObject { { "id", "user-2" }, { "name", "Person Number 2" } } } },
                              { "hasReacted", true } },
                QJsonObject {
                    { "reactionKey", "c:emoji-7" },
                    { "count", 1 },
                    { "customEmoji",
                      QJsonObject { { "id", "emoji-7" },
                                    { "packId", "pack" },
                                    { "packSlug", "team" },
                                    { "shortcode", "partyparrot" },
                                    { "format", "gif" },
                                    { "isAnimated", true },
                                    { "width", 64 },
                                    { "height", 64 },
                                    { "urls",
                                      QJsonObject { { "sm", "https://cdn.example.com/e/sm.gif" },
                                                    { "md", "https://cdn.example.com/e/md.gif" },
                                                    { "lg", "https://cdn.example.com/e/lg.gif" } } } } },
                    { "users", QJsonArray { QJsonObject { { "id", "user-3" }, { "name", "Person Number 3" } } } } } });
    }
    if (i % 3 == 0) {
        m.insert("attachments",
                 QJsonArray { QJsonObject {
                     { "id", QStringLiteral("att-%1").arg(i) },
                     { "type", "IMAGE" },
                     { "url", QStringLiteral("https://cdn.example.com/files/%1.jpg").arg(i) },
                     { "filename", "photo.jpg" },
                     { "mimeType", "image/jpeg" },
                     { "size", 482133 },
                     { "width", 1920 },
                     { "height", 1080 },
                     { "thumbnailUrl", QStringLiteral("https://cdn.example.com/files/%1_t.jpg").arg(i) } } });
    }
    // The smallest number that qualifies is 1, so i - 1 is never negative. The message replied to
    // comes just before the reply, so it is in the same page: message 13 answers msg-12.
    if (i % 4 == 1) {
        m.insert("replyToId", QStringLiteral("msg-%1").arg(i - 1));
        m.insert("replyTo",
                 QJsonObject { { "id", QStringLiteral("msg-%1").arg(i - 1) },
                               { "content", "The message replied to" },
                               { "authorId", "user-2" },
                               { "authorName", "Person Number 2" } });
    }
    if (i % 5 == 2) {
        m.insert("linkPreview",
                 QJsonObject { { "url", QStringLiteral("https://example.com/page/%1").arg(i) },
                               { "title", "A page" },
                               { "description", "What the page is about, in a sentence or two." },
                               { "image", "https://example.com/og.png" },
                               { "siteName", "Example" },
                               { "favicon", "https://example.com/favicon.ico" } });
    }
    // In all other messages the key is left out altogether rather than set to null.
    if (i % 7 == 3)
        m.insert("editedAt", "2024-06-15T13:00:00Z");
    return m;
}

// Returns bytes rather than a JSON document, so that the benchmarks pay for parsing too. Compact
// form leaves out indentation, which would only add whitespace to read.
QByteArray page()
{
    QJsonArray messages;
    for (int i = 0; i < 50; ++i)
        messages.append(message(i));
    return QJsonDocument(messages).toJson(QJsonDocument::Compact);
}

// Each entry embeds a whole message as its last one, with its author, reactions and attachments,
// so this input holds 2,000 messages besides the conversations. Every third entry is a DM, which
// has an otherUser and no name; the groups have a name and no otherUser.
QByteArray sidebar()
{
    QJsonArray list;
    for (int i = 0; i < 2000; ++i) {
        QJsonObject c { { "id", QStringLiteral("conv-%1").arg(i) },
                        { "type", i % 3 == 0 ? "DM" : "GROUP" },
                        { "organizationId", "org-1" },
                        { "lastMessage", message(i) },
                        { "unreadCount", i % 4 },
                        { "updatedAt", "2024-06-15T12:00:00Z" },
                        { "isPinned", i < 5 } };
        if (i % 3 == 0)
            c.insert("otherUser", user(i));
        else
            c.insert("name", QStringLiteral("Group %1").arg(i));
        list.append(c);
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

} // namespace

class BenchDecode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messagePage()
    {
        // Built outside the timed block. Inside it, after decoding, the messages are indexed by id
        // and each is offered that index to fill in its reply's thumbnail. The replyTo object
        // carries no thumbnail of its own, while msg-12, which message 13 answers, has an
        // attachment with one.
        const QByteArray bytes = page();
        QBENCHMARK {
            QList<Message> messages = rec::decode<QList<Message>>(bytes);
            QHash<QString, Message> byId;
            byId.reserve(messages.size());
            for (const Message& m : messages)
                byId.insert(m.id, m);
            for (Message& m : messages)
                m.fillReplyThumbnail(byId);
        }
    }

    // The share of the page's cost that is Qt's own JSON reader.
    void messagePageParseOnly()
    {
        // The same bytes as in messagePage, so the two figures can be set against each other.
        const QByteArray bytes = page();
        QBENCHMARK {
            const QJsonValue v = rec::parseJson(bytes);
            Q_UNUSED(v);
        }
    }

    // The decoded list goes out of scope within each iteration, so releasing it is part of the
    // time measured.
    void conversationList()
    {
        const QByteArray bytes = sidebar();
        QBENCHMARK {
            const auto list = rec::decode<QList<ConversationPtr>>(bytes);
            Q_UNUSED(list);
        }
    }
};

// Supplies a main() with a core application only, so the benchmark needs no display.
QTEST_GUILESS_MAIN(BenchDecode)
#include "bench_decode.moc"
