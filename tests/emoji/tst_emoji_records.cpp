/*
 * Checks how emoji registry JSON is decoded into records and encoded back. The helpers build one
 * valid emoji and one valid pack, a small change function alters a copy of either, and the result
 * is wrapped in a registry document whose bytes go to EmojiRegistry::fromJson. The first test
 * damages one element per row and expects decoding to throw, while the others follow good data
 * through decoding, encoding, equality and hashing. The tests share no state, so their order does
 * not matter.
 */
#include "model/CustomEmoji.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QJsonObject emojiJson()
{
    return QJsonDocument::fromJson(R"({"id":"emo_1","packId":"pack_1","packSlug":"zelk","shortcode":"party",
        "format":"png","isAnimated":false,"width":64,"height":64,
        "urls":{"sm":"http://h/s.png","md":"http://h/m.png","lg":"http://h/l.png"}})")
        .object();
}

// The round trip expects createdAt back as the same text although it is no time, so timestamps
// must stay strings and not be parsed. description and organizationId are left out, which makes
// them absent optionals after decoding.
QJsonObject packJson()
{
    return QJsonDocument::fromJson(R"({"id":"pack_1","slug":"zelk","name":"Zelk","scope":"GLOBAL",
        "version":3,"isEnabled":true,"emojiCount":1,"createdAt":"not a time","updatedAt":"2024-01-01"})")
        .object();
}

// An undefined etag leaves the key out of the document, while QJsonValue::Null writes "etag":null.
// The rows need both forms, and both must be refused.
QByteArray registryBytes(const QJsonObject& pack, const QJsonObject& emoji, const QJsonValue& etag = u"v1"_s)
{
    QJsonObject o { { u"packs"_s, QJsonArray { pack } }, { u"emojis"_s, QJsonArray { emoji } } };
    if (!etag.isUndefined())
        o.insert(u"etag"_s, etag);
    return QJsonDocument(o).toJson();
}

// The object is taken by value, so the change touches a copy and each row differs from the valid
// sample in just one place.
template <class F> QJsonObject edited(QJsonObject o, F change)
{
    change(o);
    return o;
}

} // namespace

class TestEmojiRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void oneBadElementFailsTheRegistry_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("etag missing") << registryBytes(packJson(), emojiJson(), QJsonValue::Undefined);
        QTest::newRow("etag null") << registryBytes(packJson(), emojiJson(), QJsonValue::Null);
        QTest::newRow("scope global") << registryBytes(
            edited(packJson(), [](QJsonObject& o) { o[u"scope"_s] = u"global"_s; }), emojiJson());
        QTest::newRow("scope unknown") << registryBytes(
            edited(packJson(), [](QJsonObject& o) { o[u"scope"_s] = u"TEAM"_s; }), emojiJson());
        QTest::newRow("width as a string")
            << registryBytes(packJson(), edited(emojiJson(), [](QJsonObject& o) { o[u"width"_s] = u"64"_s; }));
        QTest::newRow("urls without lg") << registryBytes(packJson(), edited(emojiJson(), [](QJsonObject& o) {
                                                              // toObject() gives a copy of the nested object, so
                                                              // removing "lg" has no effect on the emoji until the
                                                              // copy is assigned back.
                                                              QJsonObject urls = o[u"urls"_s].toObject();
                                                              urls.remove(u"lg"_s);
                                                              o[u"urls"_s] = urls;
                                                          }));
        QTest::newRow("no urls") << registryBytes(packJson(),
                                                  edited(emojiJson(), [](QJsonObject& o) { o.remove(u"urls"_s); }));
        QTest::newRow("createdAt null") << registryBytes(
            edited(packJson(), [](QJsonObject& o) { o[u"createdAt"_s] = QJsonValue::Null; }), emojiJson());
    }
    void oneBadElementFailsTheRegistry()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(rec::DecodeError, EmojiRegistry::fromJson(bytes));
    }

    void roundTripKeepsWhatWasSentAndOnlyThat()
    {
        // A null description and an unknown key are both accepted on decoding, unlike a null
        // createdAt, and both are gone from the written pack.
        const QJsonObject pack = edited(packJson(), [](QJsonObject& o) {
            o[u"description"_s] = QJsonValue::Null;
            o[u"serverOnly"_s] = 1;
        });
        const EmojiRegistry r = EmojiRegistry::fromJson(registryBytes(pack, emojiJson()));
        QCOMPARE(r.packs.size(), 1);
        QVERIFY(!r.packs[0].description && !r.packs[0].organizationId);
        QCOMPARE(r.packs[0].scope, EmojiPackScope::global);
        QCOMPARE(r.packs[0].createdAt, u"not a time"_s);

        const QJsonObject written = QJsonDocument::fromJson(r.toJson()).object();
        const QJsonObject writtenPack = written[u"packs"_s].toArray()[0].toObject();
        QVERIFY(!writtenPack.contains(u"description"_s));
        QVERIFY(!writtenPack.contains(u"organizationId"_s));
        QVERIFY(!writtenPack.contains(u"serverOnly"_s));
        QCOMPARE(writtenPack[u"createdAt"_s].toString(), u"not a time"_s);
        QCOMPARE(writtenPack[u"scope"_s].toString(), u"GLOBAL"_s);

        const EmojiRegistry again = EmojiRegistry::fromJson(r.toJson());
        QCOMPARE(again.packs, r.packs);
        QCOMPARE(again.emojis, r.emojis);
        QCOMPARE(again.etag, u"v1"_s);

        // The pack so far had no organizationId and the global scope, so this copy takes the other
        // scope and a filled optional through encode and decode.
        EmojiPack org = r.packs[0];
        org.scope = EmojiPackScope::organization;
        org.organizationId = u"org_1"_s;
        QCOMPARE(rec::decode<EmojiPack>(rec::encode(org)), org);
    }

    void equalityAndHashOnEveryField()
    {
        const CustomEmoji a = rec::decode<CustomEmoji>(QJsonValue(emojiJson()));
        CustomEmoji b = a;
        QCOMPARE(qHash(a), qHash(b));
        // The changed field sits inside the nested urls record, so equality has to compare that
        // record's content as well.
        b.urls.lg = u"http://h/other.png"_s;
        QVERIFY(a != b);
        QVERIFY(QList { a } != QList { b });

        const EmojiPack p = rec::decode<EmojiPack>(QJsonValue(packJson()));
        EmojiPack q = p;
        q.description = QString();
        QVERIFY(p != q); // absent never equals present, even when empty
        // Hashes of unequal values may collide in general, but here the hash is required to tell
        // an absent description from an empty one.
        QVERIFY(qHash(p) != qHash(q));
    }

    // The etag is written as an empty string and not left out, because a registry without that key
    // would fail to decode.
    void emptyRegistryEncoding()
    {
        const QJsonObject o = QJsonDocument::fromJson(EmojiRegistry::empty().toJson()).object();
        QCOMPARE(o,
                 (QJsonObject { { u"packs"_s, QJsonArray() }, { u"emojis"_s, QJsonArray() }, { u"etag"_s, u""_s } }));
    }

    // Unknown text gives nullopt here and no exception; the match is case-sensitive. Decoding a
    // whole registry with such a scope does throw.
    void scopeFromRawText()
    {
        QCOMPARE(rec::parseRaw<EmojiPackScope>(u"ORGANIZATION"), EmojiPackScope::organization);
        QCOMPARE(rec::parseRaw<EmojiPackScope>(u"Organization"), std::nullopt);
    }
};

ZELK_TEST_GUILESS_MAIN(TestEmojiRecords)
#include "tst_emoji_records.moc"
