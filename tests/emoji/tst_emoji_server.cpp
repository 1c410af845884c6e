/*
 * Asks a development server's emoji registry route for the seeded workspaces through the real API
 * client and checks what comes back. A new harness, signed in as one user, is made before each
 * test function and data row, so changes made by one cannot reach the next. The registry's tag is
 * the thread through the later tests: it is sent back to get a 304, it must differ after an emoji
 * is added, and it must stay the same when a bad body is refused.
 */
#include "ApiHarness.h"

#include "model/CustomEmoji.h"
#include "support/TestMain.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestEmojiServer : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> harness;

    // The query is glued to the route as it stands, so callers bring their own "?" and an empty
    // string asks for the bare route. Refusals such as 401 and 304 answers without a body come
    // back as ordinary responses to be compared.
    RawResponse get(const QString& query, QHash<QString, QString> headers = {}, bool authenticated = true)
    {
        return runTask(harness->client->requestRaw(HTTPMethod::GET, u"api/rpc/emoji/registry"_s + query, std::nullopt,
                                                   std::move(headers), authenticated))
            .value.value();
    }

private Q_SLOTS:
    void init()
    {
        harness = std::make_unique<ApiHarness>();
        harness->signIn(u"usr_cy"_s); // of Acme only
    }
    void cleanup() { harness.reset(); }

    void registryRoute_data()
    {
        // An existing workspace the user is not in gives 403, one that does not exist gives 404. A
        // missing id and an empty one are both 400.
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<int>("status");
        QTest::newRow("no token") << u"?organizationId=org_acme"_s << false << 401;
        QTest::newRow("unknown workspace") << u"?organizationId=org_none"_s << true << 404;
        QTest::newRow("not a member") << u"?organizationId=org_studio"_s << true << 403;
        QTest::newRow("no id") << u""_s << true << 400;
        QTest::newRow("empty id") << u"?organizationId="_s << true << 400;
        QTest::newRow("member") << u"?organizationId=org_acme"_s << true << 200;
    }
    void registryRoute()
    {
        QFETCH(QString, query);
        QFETCH(bool, authenticated);
        QFETCH(int, status);
        QCOMPARE(get(query, {}, authenticated).response.statusCode, status);
    }

    void tagFollowsContentAndAnswers304()
    {
        const RawResponse first = get(u"?organizationId=org_acme"_s);
        const EmojiRegistry r = EmojiRegistry::fromJson(first.data);
        QVERIFY(!r.etag.isEmpty());
        QVERIFY(r.emojis.first().urls.sm.startsWith(harness->server.baseUrl().toString() + u"/seed-media/"_s));
        // Exactly one animated emoji is seeded, which the search for it further down relies on.
        QCOMPARE(std::count_if(r.emojis.cbegin(), r.emojis.cend(), [](const CustomEmoji& e) { return e.isAnimated; }),
                 1);

        // Sending back the tag just received must give 304 and no body.
        const RawResponse same = get(u"?organizationId=org_acme"_s, { { u"If-None-Match"_s, r.etag } });
        QCOMPARE(same.response.statusCode, 304);
        QVERIFY(same.data.isEmpty());

        // The animated picture is a GIF that decodes.
        const QString gif = std::find_if(r.emojis.cbegin(), r.emojis.cend(), [](const CustomEmoji& e) {
                                return e.isAnimated;
                            })->urls.md;
        // The client wants a path relative to the server, so the leading slash is cut:
        // "/seed-media/a" becomes "seed-media/a". The request carries no sign-in, and the picture
        // must still be served.
        const RawResponse picture
            = runTask(harness->client->requestRaw(HTTPMethod::GET, QUrl(gif).path().mid(1), std::nullopt, {}, false))
                  .value.value();
        QCOMPARE(picture.response.statusCode, 200);
        QCOMPARE(QImage::fromData(picture.data).size(), QSize(64, 64));

        // A change makes a new tag.
        QCOMPARE(
            harness->postRaw(u"__test/emoji/add"_s, R"({"id":"emo_x","packId":"pack_acme","shortcode":"xx"})").status,
            200);
        // The old tag is sent again after the addition, so a 200 here shows that it no longer
        // matches.
        const RawResponse changed = get(u"?organizationId=org_acme"_s, { { u"If-None-Match"_s, r.etag } });
        QCOMPARE(changed.response.statusCode, 200);
        QVERIFY(EmojiRegistry::fromJson(changed.data).etag != r.etag);
    }

    void testControlsReadBodiesStrictly_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        // Each row breaks one rule.
        QTest::newRow("missing shortcode") << u"__test/emoji/add"_s << QByteArray(R"({"id":"e","packId":"pack_acme"})");
        QTest::newRow("bad shortcode") << u"__test/emoji/add"_s
                                       << QByteArray(R"({"id":"e","packId":"pack_acme","shortcode":"a b"})");
        QTest::newRow("flag as text") << u"__test/emoji/add"_s
                                      << QByteArray(
                                             R"({"id":"e","packId":"pack_acme","shortcode":"ab","isAnimated":"yes"})");
        QTest::newRow("unknown key") << u"__test/emoji/packs/add"_s
                                     << QByteArray(R"({"id":"p","slug":"pp","name":"P","colour":"red"})");
        QTest::newRow("not JSON") << u"__test/emoji/packs/remove"_s << QByteArray("pack_acme");
    }
    void testControlsReadBodiesStrictly()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        // The tag stands in for the registry's content: if a refused body had been partly applied,
        // the second reading would differ.
        const QString before = EmojiRegistry::fromJson(get(u"?organizationId=org_acme"_s).data).etag;
        QCOMPARE(harness->postRaw(path, body).status, 400);
        QCOMPARE(EmojiRegistry::fromJson(get(u"?organizationId=org_acme"_s).data).etag, before);
    }
};

ZELK_TEST_MAIN(TestEmojiServer)
#include "tst_emoji_server.moc"
