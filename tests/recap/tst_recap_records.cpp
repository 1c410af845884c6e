// The decoders of the three replies, as one table of bodies and outcomes.
#include "api/RecapRecords.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

namespace {

// The valid body from which the table derives its variants, each with one thing changed. It is
// parsed anew on every call. A typing error in the literal would not be reported here: the parser
// would give an empty object, and the "latest: full" row would fail.
QJsonObject recapJson()
{
    return QJsonDocument::fromJson(R"({
      "id": "rcp_1", "type": "DAILY_BRIEFING",
      "periodStart": "2024-06-01T00:00:00.000Z", "periodEnd": "2024-06-02T00:00:00.000Z",
      "model": "m", "tokenCount": 42, "createdAt": "2024-06-02T06:00:17.250Z",
      "content": {
        "summary": "s",
        "stats": {"totalMessages": 5, "totalChannels": 2, "totalParticipants": 3, "totalReactions": 1, "totalThreads": 1},
        "hotChannels": [{"channelId": "c1", "channelName": "general", "channelType": "PUBLIC", "messageCount": 4,
                         "topContributors": ["Ada", "Ben"]}],
        "keyThreads": [{"parentMessageId": "m1", "channelId": "c1", "channelName": "general", "subject": "x",
                        "replyCount": 3, "reactionCount": 0, "status": "resolved", "aiSummary": "a"}],
        "highlights": ["h"],
        "openItems": ["o"],
        "contributors": [{"userId": "u1", "userName": "Ada", "messageCount": 4}]
      }
    })")
        .object();
}

// Each list has one element, so the total is 4. The thread and the decision share the parent "p1"
// on purpose, and the mention has a conversation id as well as a message id, so that decodedValues
// can tell which of them id() returns.
QJsonObject inboxJson()
{
    return QJsonDocument::fromJson(R"({
      "awaitingReply": [{"conversationId": "c1", "conversationName": "Ben", "conversationType": "DM",
                         "lastMessagePreview": "hi", "lastMessageAuthorName": "Ben", "lastMessageAuthorId": "u2",
                         "lastMessageAt": "2024-06-02T06:00:00.000Z", "unreadCount": 2}],
      "mentions": [{"messageId": "m9", "conversationId": "c1", "conversationName": "general", "authorName": "ben",
                    "preview": "@ada look", "createdAt": "t"}],
      "threadsMoved": [{"parentMessageId": "p1", "conversationId": "c1", "conversationName": "general",
                        "subject": "s", "newReplyCount": 3, "lastReplyAuthorName": "Cy", "lastReplyAt": "t"}],
      "pendingDecisions": [{"parentMessageId": "p1", "conversationId": "c1", "conversationName": "general",
                            "subject": "s", "aiSummary": "a", "sourceRecapId": "rcp_1"}]
    })")
        .object();
}

// Follows a path of keys and indices ("content.stats", "awaitingReply[0]")
// and applies the change to what it names.
void edit(QJsonValue& root, QStringList path, const std::function<void(QJsonObject&)>& change)
{
    // The path is used up, so root is the object to change. Any value that isn't an object becomes
    // an empty one here, because toObject() returns that by default.
    if (path.isEmpty()) {
        QJsonObject o = root.toObject();
        change(o);
        root = o;
        return;
    }
    const QString step = path.takeFirst();
    // Splits a step such as "keyThreads[0]" into the key "keyThreads" and the index 0. A plain key
    // such as "content" doesn't match and is handled by the other branch.
    static const QRegularExpression indexed(QStringLiteral("^(\\w+)\\[(\\d+)\\]$"));
    const auto m = indexed.match(step);
    QJsonObject o = root.toObject();
    if (m.hasMatch()) {
        QJsonArray array = o.value(m.captured(1)).toArray();
        // Qt's JSON values are copies, so changing the element alone would leave the array as it
        // was. Each level therefore takes its child out, edits it and puts it back. The index has
        // to exist, since replace() demands a valid position.
        QJsonValue element = array.at(m.captured(2).toInt());
        edit(element, path, change);
        array.replace(m.captured(2).toInt(), element);
        o.insert(m.captured(1), array);
    } else {
        // A key that isn't there yields an undefined value, which the next level turns into an
        // object and inserts. A misspelled path therefore adds a new key and leaves the intended
        // one untouched, without any error.
        QJsonValue inner = o.value(step);
        edit(inner, path, change);
        o.insert(step, inner);
    }
    root = o;
}

QByteArray bytesOf(const QJsonValue& v) { return rec::toJsonBytes(v); }

// Works on a copy, so base can be used again for the next row. An empty path needs its own case:
// splitting an empty string gives a list with one empty step, and edit() would then look for a key
// with an empty name instead of changing the body itself.
QByteArray withChange(const QJsonObject& base, const QString& where, const std::function<void(QJsonObject&)>& change)
{
    QJsonValue root = base;
    edit(root, where.isEmpty() ? QStringList() : where.split(QLatin1Char('.')), change);
    return bytesOf(root);
}

// The key is captured by value because the lambda is called after this function has returned. The
// same holds for the two helpers below.
auto removeKey(const QString& key)
{
    return [key](QJsonObject& o) { o.remove(key); };
}
// With QJsonValue::Null the key stays in the body with the value null, which is a different case
// from removeKey. QJsonValue::Undefined would not do for that, since inserting it removes the key.
auto setKey(const QString& key, QJsonValue value)
{
    return [key, value](QJsonObject& o) { o.insert(key, value); };
}
// The value is read before the old key is removed. Both names must differ, or the removal would
// take away what was just inserted.
auto renameKey(const QString& from, const QString& to)
{
    return [from, to](QJsonObject& o) {
        o.insert(to, o.value(from));
        o.remove(from);
    };
}

// Tells decoding() which type to decode the body into. The table stores it as an int.
enum class Reply { inbox, latest, chat };

} // namespace

class TestRecapRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decoding_data()
    {
        QTest::addColumn<int>("reply");
        QTest::addColumn<QByteArray>("body");
        // Empty: decodes. Otherwise the coding path of the failure ("." for
        // the body itself).
        QTest::addColumn<QString>("failsAt");

        const int inbox = int(Reply::inbox), latest = int(Reply::latest), chat = int(Reply::chat);
        const QJsonObject r = recapJson(), i = inboxJson();

        // The latest recap is decoded as an optional, so a body of null is a valid answer meaning
        // that there is none. The last "latest" row shows that an empty array doesn't count as
        // that.
        QTest::newRow("latest: null is no recap") << latest << QByteArray("null") << "";
        QTest::newRow("latest: full") << latest << bytesOf(r) << "";
        // tokenCount, openItems and contributors may each be missing or null. Both forms are
        // tested, because a decoder can easily accept one and refuse the other.
        QTest::newRow("tokenCount missing") << latest << withChange(r, "", removeKey("tokenCount")) << "";
        QTest::newRow("tokenCount null") << latest << withChange(r, "", setKey("tokenCount", QJsonValue::Null)) << "";
        QTest::newRow("openItems missing") << latest << withChange(r, "content", removeKey("openItems")) << "";
        QTest::newRow("openItems null") << latest << withChange(r, "content", setKey("openItems", QJsonValue::Null))
                                        << "";
        QTest::newRow("contributors missing") << latest << withChange(r, "content", removeKey("contributors")) << "";
        QTest::newRow("contributors null")
            << latest << withChange(r, "content", setKey("contributors", QJsonValue::Null)) << "";
        // highlights is required: missing and null both fail, while an empty list is fine.
        QTest::newRow("highlights missing")
            << latest << withChange(r, "content", removeKey("highlights")) << "content.highlights";
        QTest::newRow("highlights null") << latest << withChange(r, "content", setKey("highlights", QJsonValue::Null))
                                         << "content.highlights";
        QTest::newRow("highlights empty")
            << latest << withChange(r, "content", setKey("highlights", QJsonArray())) << "";
        // Keys are matched letter for letter. The path in the error names the key that was
        // expected, periodStart, and not the one found in the body.
        QTest::newRow("snake case key") << latest << withChange(r, "", renameKey("periodStart", "period_start"))
                                        << "periodStart";
        QTest::newRow("other capitals") << latest
                                        << withChange(r, "content.stats", renameKey("totalThreads", "TotalThreads"))
                                        << "content.stats.totalThreads";
        QTest::newRow("fraction in an integer")
            << latest << withChange(r, "content.stats", setKey("totalMessages", 1.5)) << "content.stats.totalMessages";
        // Being optional allows tokenCount to be absent, not to have another type: the text "5" is
        // refused and not converted.
        QTest::newRow("text in an integer")
            << latest << withChange(r, "", setKey("tokenCount", QStringLiteral("5"))) << "tokenCount";
        // withChange takes an object and returns bytes, so the result of the first change is
        // parsed again before the second one. The body ends up with an unknown key at the top and
        // another in content.stats, and both are ignored.
        QTest::newRow("extra keys at every level")
            << latest
            << bytesOf(QJsonDocument::fromJson(
                           withChange(QJsonDocument::fromJson(withChange(r, "", setKey("x", 1))).object(),
                                      "content.stats", setKey("extra", QJsonArray { 1 })))
                           .object())
            << "";
        // A bad element is not skipped: it fails the whole recap, and the path carries its index.
        QTest::newRow("one bad key thread fails the recap")
            << latest << withChange(r, "content.keyThreads[0]", removeKey("status")) << "content.keyThreads[0].status";
        QTest::newRow("a bad top contributor fails the recap")
            << latest << withChange(r, "content.hotChannels[0]", setKey("topContributors", QJsonArray { 1 }))
            << "content.hotChannels[0].topContributors[0]";
        QTest::newRow("a recap that is an array") << latest << QByteArray("[]") << ".";

        QTest::newRow("inbox: full") << inbox << bytesOf(i) << "";
        QTest::newRow("inbox: four empty lists")
            << inbox << QByteArray(R"({"awaitingReply":[],"mentions":[],"threadsMoved":[],"pendingDecisions":[]})")
            << "";
        QTest::newRow("inbox: a list missing") << inbox << withChange(i, "", removeKey("mentions")) << "mentions";
        QTest::newRow("inbox: null unreadCount")
            << inbox << withChange(i, "awaitingReply[0]", setKey("unreadCount", QJsonValue::Null))
            << "awaitingReply[0].unreadCount";
        QTest::newRow("inbox: null preview")
            << inbox << withChange(i, "awaitingReply[0]", setKey("lastMessagePreview", QJsonValue::Null))
            << "awaitingReply[0].lastMessagePreview";
        QTest::newRow("inbox: unreadCount as text")
            << inbox << withChange(i, "awaitingReply[0]", setKey("unreadCount", QStringLiteral("5")))
            << "awaitingReply[0].unreadCount";
        QTest::newRow("inbox: extra keys") << inbox << withChange(i, "threadsMoved[0]", setKey("x", true)) << "";
        // Appends a copy of the first mention without its preview. Element 0 still decodes, so the
        // path has to show index 1, which proves that the index is really counted.
        QTest::newRow("inbox: a bad second element") << inbox << withChange(i, "", [](QJsonObject& o) {
            QJsonArray list = o.value(QStringLiteral("mentions")).toArray();
            QJsonObject bad = list.at(0).toObject();
            bad.remove(QStringLiteral("preview"));
            list.append(bad);
            o.insert(QStringLiteral("mentions"), list);
        }) << "mentions[1].preview";

        QTest::newRow("chat: answer") << chat << QByteArray(R"({"response":"r","tokenCount":7,"x":1})") << "";
        // Unlike in a recap, tokenCount is required in a chat answer.
        QTest::newRow("chat: without tokenCount") << chat << QByteArray(R"({"response":"r"})") << "tokenCount";
        QTest::newRow("chat: fractional tokenCount")
            << chat << QByteArray(R"({"response":"r","tokenCount":7.5})") << "tokenCount";
    }
    void decoding()
    {
        QFETCH(int, reply);
        QFETCH(QByteArray, body);
        QFETCH(QString, failsAt);
        // Stays empty when decoding succeeds. The decoded values are dropped; what they contain is
        // checked in decodedValues.
        std::optional<QString> path;
        try {
            switch (Reply(reply)) {
            case Reply::inbox:
                rec::decode<AgentInbox>(body);
                break;
            case Reply::latest:
                rec::decode<std::optional<RecapPayload>>(body);
                break;
            case Reply::chat:
                rec::decode<RecapChatResponse>(body);
                break;
            }
        } catch (const rec::DecodeError& e) {
            path = e.codingPath();
        }
        // A failure at the body itself has an empty coding path, but an empty cell already means
        // success. The table therefore writes ".", which is translated back here before the other
        // two cases are looked at.
        if (failsAt == QLatin1StringView("."))
            QCOMPARE(path, std::optional(QString()));
        else if (failsAt.isEmpty())
            QVERIFY2(!path, qPrintable(path.value_or(QString())));
        else
            QCOMPARE(path, std::optional(failsAt));
    }

    void decodedValues()
    {
        // White space around null must not turn it into a failure.
        const auto none = rec::decode<std::optional<RecapPayload>>(QByteArray(" null "));
        QVERIFY(!none);

        const auto recap = rec::decode<std::optional<RecapPayload>>(
            withChange(recapJson(), "", setKey("tokenCount", QJsonValue::Null)));
        QVERIFY(recap);
        QVERIFY(!recap->tokenCount);
        QCOMPARE(recap->createdAt, QStringLiteral("2024-06-02T06:00:17.250Z"));
        QCOMPARE(recap->content.keyThreads.first().id(), QStringLiteral("m1"));
        QCOMPARE(recap->content.hotChannels.first().topContributors, QList<QString>({ "Ada", "Ben" }));
        // Decoded without the optional around it, and with both changes at once: one key is
        // removed and the other is null, and both must arrive as an empty optional.
        const auto bare = rec::decode<RecapPayload>(withChange(recapJson(), "content", [](QJsonObject& o) {
            o.remove(QStringLiteral("openItems"));
            o.insert(QStringLiteral("contributors"), QJsonValue::Null);
        }));
        QVERIFY(!bare.content.openItems);
        QVERIFY(!bare.content.contributors);

        const AgentInbox inbox = rec::decode<AgentInbox>(bytesOf(inboxJson()));
        QCOMPARE(inbox.total(), 4);
        // The same parent may stand in two lists.
        QCOMPARE(inbox.threadsMoved.first().id(), inbox.pendingDecisions.first().id());
        // The ids come from different fields: the conversation for a waiting reply, the message
        // for a mention. The mention belongs to "c1" too, so "m9" shows that its message id was
        // taken.
        QCOMPARE(inbox.awaitingReply.first().id(), QStringLiteral("c1"));
        QCOMPARE(inbox.mentions.first().id(), QStringLiteral("m9"));
        QVERIFY(rec::decode<AgentInbox>(
                    QByteArray(R"({"awaitingReply":[],"mentions":[],"threadsMoved":[],"pendingDecisions":[]})"))
                == AgentInbox::empty());
    }

    void chatMessage()
    {
        // Taken before the messages are made, so that createdAt can be held between this moment
        // and the time of the check.
        const QDateTime before = QDateTime::currentDateTime();
        const RecapChatMessage a = RecapChatMessage::make(QStringLiteral("user"), QStringLiteral("q"));
        const RecapChatMessage b = RecapChatMessage::make(QStringLiteral("user"), QStringLiteral("q"));
        // Accepts a UUID in capitals without braces, so the usual lower case form would fail. Two
        // messages with the same role and text must still get different ids.
        static const QRegularExpression upperUuid(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        QVERIFY2(upperUuid.match(a.id).hasMatch(), qPrintable(a.id));
        QVERIFY(a.id != b.id);
        QVERIFY(a.createdAt >= before && a.createdAt <= QDateTime::currentDateTime());
        QCOMPARE(a.createdAt.timeSpec(), Qt::LocalTime);
    }
};

// As this source file declares a Q_OBJECT class itself, its moc output is included at the end.
ZELK_TEST_GUILESS_MAIN(TestRecapRecords)
#include "tst_recap_records.moc"
