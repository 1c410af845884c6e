/*
 * Exercises Message and the records it carries: attachments, reactions, link previews and reply
 * info. One half decodes JSON, checking defaults, error paths, length limits and what is written
 * back; the other builds values by hand to test equality, preview text and the filling in of reply
 * thumbnails. Some Message fields exist only locally: they are neither read from nor written to
 * JSON, yet they do count when two messages are compared. The hand-built messages come from two
 * small helpers with fixed field values, so that a test shows only what it varies.
 */
#include "model/Message.h"
#include "support/JsonFixture.h"
#include "support/TestMain.h"

#include <QTest>

using rec::DecodeError;

namespace {

// Holds just enough for a message to decode. Tests that need a variation edit a parsed copy, so
// each differs from a good message only in the keys it touches.
const QByteArray kMinimal
    = R"({"id":"m1","content":"hi","channelId":"c1","authorId":"u1","createdAt":"2024-06-15T12:30:00.000Z"})";

Attachment attachment(AttachmentType type, QString url, std::optional<QString> thumb = std::nullopt)
{
    Attachment a;
    // The id must be copied before url is moved into the attachment below; the other way round it
    // would be taken from a moved-from string. Id and url are therefore the same text, which lets
    // a test recognise an attachment by its url.
    a.id = url;
    a.type = type;
    a.url = std::move(url);
    a.filename = QStringLiteral("f");
    a.mimeType = QStringLiteral("image/png");
    a.thumbnailUrl = std::move(thumb);
    return a;
}

// The time is a fixed second after the epoch, not the current time, so two calls with the same
// arguments give equal messages. Attachments are left unset, which differs from an empty list.
Message message(QString id, QString content = QString())
{
    Message m;
    m.id = std::move(id);
    m.content = std::move(content);
    m.channelId = QStringLiteral("c");
    m.authorId = QStringLiteral("u");
    m.createdAt = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    return m;
}

} // namespace

class TestMessage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void minimalMessage()
    {
        const Message m = rec::decode<Message>(kMinimal);
        // The input has no source, so this is the default. displayId falls back to the id in the
        // same way as long as no _displayId is set.
        QCOMPARE(m.source, QStringLiteral("USER"));
        QVERIFY(!m.isRead && !m.isOptimistic && !m._displayId && !m.cachedAttributedContent);
        QVERIFY(!m.author && !m.reactions && !m.replyToId && !m.replyTo && !m.linkPreview && !m.attachments);
        QVERIFY(!m.editedAt && !m.deletedAt);
        QCOMPARE(m.displayId(), QStringLiteral("m1"));
        // isRead and source are written with their default values although the input lacked them,
        // while unset optional fields and the local ones are left out.
        QCOMPARE(sortedKeys(rec::encode(m).toObject()),
                 QStringList({ "authorId", "channelId", "content", "createdAt", "id", "isRead", "source" }));
    }

    void nullsAndLocalKeys()
    {
        QJsonObject o = jsonObject(kMinimal);
        // A null for source or isRead gives the default, just like a missing key. The three local
        // keys that follow hold plausible values to prove that incoming JSON can't set them.
        o.insert(QStringLiteral("source"), QJsonValue::Null);
        o.insert(QStringLiteral("isRead"), QJsonValue::Null);
        o.insert(QStringLiteral("isOptimistic"), true);
        o.insert(QStringLiteral("_displayId"), QStringLiteral("x"));
        o.insert(QStringLiteral("cachedAttributedContent"), QStringLiteral("x"));
        o.insert(QStringLiteral("attachments"), QJsonArray());
        const Message m = rec::decode<Message>(QJsonValue(o));
        QCOMPARE(m.source, QStringLiteral("USER"));
        QVERIFY(!m.isRead && !m.isOptimistic && !m._displayId && !m.cachedAttributedContent);
        // An empty list is kept apart from no list, and it is written back as [] instead of being
        // dropped.
        QVERIFY(m.attachments && m.attachments->isEmpty());
        const QJsonObject written = rec::encode(m).toObject();
        QCOMPARE(written.value(QStringLiteral("attachments")), QJsonValue(QJsonArray()));
        QVERIFY(!written.contains(QStringLiteral("isOptimistic")) && !written.contains(QStringLiteral("_displayId")));
    }

    // Each row changes one key of the minimal message and names the exact place where decoding
    // must fail.
    void failures_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined: removes the key
        QTest::addColumn<QString>("path");
        QTest::newRow("no createdAt") << "createdAt" << QJsonValue(QJsonValue::Undefined) << "createdAt";
        // content has no default, so null fails here, whereas it is accepted for source and
        // isRead.
        QTest::newRow("null content") << "content" << QJsonValue(QJsonValue::Null) << "content";
        // Being optional only allows a field to be missing or null; a present value that can't be
        // read is still an error.
        QTest::newRow("bad time") << "editedAt" << QJsonValue(QStringLiteral("yesterday")) << "editedAt";
        QTest::newRow("isRead string") << "isRead" << QJsonValue(QStringLiteral("true")) << "isRead";
        QTest::newRow("lower-case kind")
            << "attachments"
            << QJsonValue(QJsonArray {
                   jsonObject(R"({"id":"a","type":"image","url":"u","filename":"f","mimeType":"m","size":1})") })
            << "attachments[0].type";
        QTest::newRow("attachment without size")
            << "attachments"
            << QJsonValue(
                   QJsonArray { jsonObject(R"({"id":"a","type":"IMAGE","url":"u","filename":"f","mimeType":"m"})") })
            << "attachments[0].size";
        QTest::newRow("reply without authorName")
            << "replyTo" << QJsonValue(jsonObject(R"({"id":"r","content":"c","authorId":"a"})"))
            << "replyTo.authorName";
        QTest::newRow("reaction count string")
            << "reactions" << QJsonValue(QJsonArray { jsonObject(R"({"emoji":"x","count":"2"})") })
            << "reactions[0].count";
        // Several keys besides the id are missing, but decoding stops at the first one it looks
        // for. Changing the order in which a custom emoji's keys are read would change this path.
        QTest::newRow("custom emoji incomplete")
            << "reactions" << QJsonValue(QJsonArray { jsonObject(R"({"customEmoji":{"id":"e"}})") })
            << "reactions[0].customEmoji.packId";
        QTest::newRow("author bad status")
            << "author" << QJsonValue(jsonObject(R"({"id":"u","email":"e","status":"away"})")) << "author.status";
    }
    void failures()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, path);
        QJsonObject o = jsonObject(kMinimal);
        // Removal and null are separate cases: null stays in the object as a value, while
        // undefined stands for a key that is not there.
        if (value.isUndefined())
            o.remove(key);
        else
            o.insert(key, value);
        try {
            (void)rec::decode<Message>(QJsonValue(o));
            // QFAIL records the failure and returns from the slot. It does not throw, so the
            // handler below can't take it for a decoding error.
            QFAIL("decoded");
        } catch (const DecodeError& e) {
            QCOMPARE(e.codingPath(), path);
        }
    }

    void reactionSummaryDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<int>("users");
        QTest::addColumn<bool>("hasReacted");
        // A fragment and not a full object: the row that uses it supplies the outer braces. It
        // gives every field it has a valid value so that the custom emoji itself decodes.
        const QByteArray custom
            = R"("customEmoji":{"id":"e9","packId":"p","packSlug":"s","shortcode":"party","format":"png",
            "isAnimated":false,"width":64,"height":64,"urls":{"sm":"a","md":"b","lg":"c"}})";
        // The key rows show an order of choice: a given reactionKey, then "c:" with the custom
        // emoji's id, then "u:" with the emoji, and an empty key if there is none of these.
        QTest::newRow("empty") << QByteArray("{}") << "" << qint64(0) << 0 << false;
        QTest::newRow("emoji derives key")
            << QByteArray(R"({"emoji":"👍","count":2})") << "u:👍" << qint64(2) << 0 << false;
        QTest::newRow("custom wins") << "{\"emoji\":\"x\"," + custom + "}"
                                     << "c:e9" << qint64(0) << 0 << false;
        // An empty reactionKey counts as given and is kept, while the null in the next row counts
        // as missing, so that key becomes "u:x".
        QTest::newRow("empty key kept") << QByteArray(R"({"reactionKey":"","emoji":"x"})") << "" << qint64(0) << 0
                                        << false;
        QTest::newRow("null key derives")
            << QByteArray(R"({"reactionKey":null,"emoji":"x"})") << "u:x" << qint64(0) << 0 << false;
        QTest::newRow("null count") << QByteArray(R"({"reactionKey":"k","count":null})") << "k" << qint64(0) << 0
                                    << false;
        // The count is taken as sent and not worked out from users: here it is 3 with an empty
        // list.
        QTest::newRow("count kept without users")
            << QByteArray(R"({"reactionKey":"k","count":3,"users":[]})") << "k" << qint64(3) << 0 << false;
        // The extra key x in the user entry is ignored instead of failing the record.
        QTest::newRow("users") << QByteArray(
            R"({"reactionKey":"k","count":1,"users":[{"id":"u","name":"N","x":1}],"hasReacted":true})")
                               << "k" << qint64(1) << 1 << true;
    }
    void reactionSummaryDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, key);
        QFETCH(qint64, count);
        QFETCH(int, users);
        QFETCH(bool, hasReacted);
        const auto r = rec::decode<ReactionSummary>(json);
        QCOMPARE(r.reactionKey, key);
        // id() gives back the reaction key, whether that was sent or derived.
        QCOMPARE(r.id(), key);
        QCOMPARE(r.count, count);
        QCOMPARE(r.users.size(), users);
        QCOMPARE(r.hasReacted, hasReacted);
        // What is written reads back as the same summary.
        QCOMPARE(rec::decode<ReactionSummary>(rec::encode(r)), r);
    }

    // Outside text never holds more than one field's bound: a reaction's
    // emoji and its key too.
    void reactionTextsAreBounded()
    {
        // At 100000 characters this lies well over both limits. Text that is too long is cut to
        // its limit, not refused, so the record still decodes.
        const QString huge(100000, QChar(u'x'));
        const QJsonObject withKey { { "reactionKey", QStringLiteral("u:") + huge }, { "emoji", huge } };
        const auto keyed = rec::decode<ReactionSummary>(withKey);
        QCOMPARE(keyed.emoji->size(), rec::kMaxEmojiText);
        QCOMPARE(keyed.reactionKey.size(), rec::kMaxNameText);
        const auto derived = rec::decode<ReactionSummary>(QJsonObject { { "emoji", huge } });
        // The added 2 is the length of the "u:" prefix: a derived key may hold no more of the
        // emoji than the emoji field itself keeps.
        QVERIFY(derived.reactionKey.size() <= rec::kMaxEmojiText + 2);
        // The longest real emoji (a family of four with skin tones) is kept whole.
        const QString family = QStringLiteral("👨🏻‍👩🏼‍👧🏽‍👦🏾");
        // This text takes 19 UTF-16 units: four people and four skin tones at two units each, plus
        // three joiners. A kMaxEmojiText below 19 would cut it and break the emoji apart.
        QCOMPARE(*rec::decode<ReactionSummary>(QJsonObject { { "emoji", family } }).emoji, family);
    }

    void partsDefaultsAndIdentity()
    {
        const auto link = rec::decode<LinkPreview>(QByteArray(R"({"url":"u"})"));
        QVERIFY(!link.title && !link.description && !link.image && !link.siteName && !link.favicon);
        // The five optional fields are left out when unset, not written as null.
        QCOMPARE(rec::encode(link).toObject().keys(), QStringList({ "url" }));

        const auto reply = rec::decode<ReplyInfo>(
            QByteArray(R"({"id":"r","content":"c","authorId":"a","authorName":"n","thumbnailUrl":null})"));
        QVERIFY(!reply.thumbnailUrl);

        const auto video = rec::decode<Attachment>(
            QByteArray(R"({"id":"a","type":"VIDEO","url":"u","filename":"f","mimeType":"m","size":5})"));
        QCOMPARE(video.type, AttachmentType::video);
        QVERIFY(!video.width && !video.height && !video.thumbnailUrl);
        Attachment withThumb = video;
        withThumb.thumbnailUrl = QStringLiteral("t");
        // Equality covers all that was changed here, a thumbnail, even though the id is the same.
        // Comparing ids alone would miss such an update.
        QVERIFY(withThumb != video);
        QCOMPARE(withThumb.id, video.id);

        // The same split for reactions: a new count makes the values differ, while the id, which
        // comes from the key, stays as it was.
        ReactionSummary one;
        one.reactionKey = QStringLiteral("u:x");
        ReactionSummary two = one;
        two.count = 2;
        QVERIFY(one != two);
        QCOMPARE(one.id(), two.id());
    }

    void localFieldsTakePartInEquality()
    {
        // Each copy changes exactly one local field, so a field left out of the comparison would
        // show up on its own. Conversation's setter for the last message needs this to notice such
        // changes.
        const Message base = rec::decode<Message>(kMinimal);
        Message optimistic = base;
        optimistic.isOptimistic = true;
        Message displayed = base;
        displayed._displayId = QStringLiteral("local-id");
        Message rich = base;
        rich.cachedAttributedContent = RichText(QStringLiteral("hi"), {});
        for (const Message* other : { &optimistic, &displayed, &rich })
            QVERIFY(*other != base);
        QCOMPARE(displayed.displayId(), QStringLiteral("local-id"));

        Message copy = rich;
        // A separately built rich text with the same content must compare equal, which rules out
        // comparing by address; the hashes must then agree as well.
        copy.cachedAttributedContent = RichText(QStringLiteral("hi"), {});
        QVERIFY(copy == rich);
        QCOMPARE(qHash(copy), qHash(rich));
    }

    void previewText_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("images");
        QTest::addColumn<int>("videos");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text wins") << "word" << 3 << 0 << "word";
        // Only truly empty content gives way to the attachment summary. Two blanks count as text
        // and are returned untrimmed.
        QTest::newRow("blank text kept") << "  " << 1 << 0 << "  ";
        QTest::newRow("nothing") << "" << 0 << 0 << "";
        QTest::newRow("one photo") << "" << 1 << 0 << "Photo";
        QTest::newRow("three photos") << "" << 3 << 0 << "3 Photos";
        QTest::newRow("one video") << "" << 0 << 1 << "Video";
        QTest::newRow("two videos") << "" << 0 << 2 << "2 Videos";
        // The bare "Photo" or "Video" is used only when a single attachment is all there is. With
        // both kinds present each part gets its number and the plural form, even for a count of 1.
        QTest::newRow("one of each") << "" << 1 << 1 << "1 Photos, 1 Videos";
        QTest::newRow("mixed") << "" << 2 << 3 << "2 Photos, 3 Videos";
        // A locale-aware number format could write 1,200 here; the count must come out as plain
        // digits.
        QTest::newRow("no grouping") << "" << 1200 << 0 << "1200 Photos";
    }
    void previewText()
    {
        QFETCH(QString, content);
        QFETCH(int, images);
        QFETCH(int, videos);
        QFETCH(QString, expected);
        Message m = message(QStringLiteral("m"), content);
        // The list is present even with no attachments, so the "nothing" row covers an empty list
        // and not an unset one.
        m.attachments = QList<Attachment>();
        for (int i = 0; i < images; ++i)
            m.attachments->append(attachment(AttachmentType::image, QStringLiteral("i")));
        for (int i = 0; i < videos; ++i)
            m.attachments->append(attachment(AttachmentType::video, QStringLiteral("v")));
        QCOMPARE(m.previewText(), expected);
    }

    void fillReplyThumbnail()
    {
        Message original = message(QStringLiteral("orig"));
        // The order is chosen to tell the rules apart. The video comes first and has a thumbnail
        // but must be passed over; the first image has none and must still win over the second,
        // which has "t2". The expected result is "img", the url given to that first image.
        original.attachments
            = QList<Attachment> { attachment(AttachmentType::video, QStringLiteral("vid"), QStringLiteral("vthumb")),
                                  attachment(AttachmentType::image, QStringLiteral("img")),
                                  attachment(AttachmentType::image, QStringLiteral("img2"), QStringLiteral("t2")) };
        Message videosOnly = message(QStringLiteral("vids"));
        // The reply target can be found here but has no image, so the thumbnail must stay unset.
        videosOnly.attachments = QList<Attachment> { attachment(AttachmentType::video, QStringLiteral("vid")) };

        auto replyTo = [](const QString& id, std::optional<QString> thumb = std::nullopt) {
            Message m = message(QStringLiteral("reply"));
            // ReplyInfo is filled by position: id, content, author id, author name, thumbnail. The
            // first four are all strings, so reordering its fields would still compile and put the
            // wrong text in each.
            m.replyTo
                = ReplyInfo { id, QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("n"), std::move(thumb) };
            return m;
        };
        const QList<Message> list { original, videosOnly };
        QHash<QString, Message> map;
        // The same messages are keyed by id for the overload that takes a map, so both overloads
        // can be run on identical data.
        for (const Message& m : list)
            map.insert(m.id, m);

        struct Case {
            Message msg;
            std::optional<QString> expected;
        };
        // In order: a thumbnail is filled in from the original, one already set is kept, an id
        // that is not found leaves it unset, and so does an original without images.
        const Case cases[] = {
            { replyTo(QStringLiteral("orig")), QStringLiteral("img") },
            { replyTo(QStringLiteral("orig"), QStringLiteral("kept")), QStringLiteral("kept") },
            { replyTo(QStringLiteral("missing")), std::nullopt },
            { replyTo(QStringLiteral("vids")), std::nullopt },
        };
        for (const Case& c : cases) {
            // Each overload works on its own copy because the call changes the message. Comparing
            // whole messages afterwards shows that the two overloads agree on every compared field
            // and not just on the thumbnail.
            Message viaList = c.msg;
            viaList.fillReplyThumbnail(list);
            Message viaMap = c.msg;
            viaMap.fillReplyThumbnail(map);
            QCOMPARE(viaList.replyTo->thumbnailUrl, c.expected);
            QVERIFY(viaList == viaMap);
            QCOMPARE(viaList.replyTo->authorName, QStringLiteral("n"));
        }

        // The list form takes the first message with the id.
        Message later = message(QStringLiteral("orig"));
        // Has the same id as the original but another image, so a search that kept the last match
        // would give "later". Only the list can hold such a pair: a QHash filled with insert keeps
        // one message per id.
        later.attachments = QList<Attachment> { attachment(AttachmentType::image, QStringLiteral("later")) };
        Message m = replyTo(QStringLiteral("orig"));
        m.fillReplyThumbnail(QList<Message> { original, later });
        QCOMPARE(m.replyTo->thumbnailUrl, std::optional(QStringLiteral("img")));

        Message noReply = message(QStringLiteral("plain"));
        // A message that is not a reply must be left alone, without an empty ReplyInfo being
        // created for it.
        noReply.fillReplyThumbnail(list);
        QVERIFY(!noReply.replyTo);
    }
};

// TestMessage must be complete before its moc output is included, so the include stays at the end.
ZELK_TEST_GUILESS_MAIN(TestMessage)
#include "tst_message.moc"
