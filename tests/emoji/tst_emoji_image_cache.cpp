/*
 * Checks EmojiImageCache against the harness's server, which records the requests it gets and can
 * be scripted to answer a path. A test takes the seeded emoji from party(), runs image() through
 * fetch(), then looks at the picture, at the cache's own state and at downloads(). Together the
 * tests cover sharing one download, deriving key and rendition from the drawn size, failed
 * pictures, decoding and eviction, and addresses that must not be fetched.
 */
#include "ApiHarness.h"

#include "session/EmojiImageCache.h"
#include "support/TestMain.h"

#include <QBuffer>
#include <QTest>

using namespace Qt::StringLiterals;
using devserver::HttpReply;

class TestEmojiImageCache : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> harness;

    // The seeded "party" with absolute picture addresses.
    CustomEmoji party() const
    {
        CustomEmoji e = *harness->server.state().conversations.customEmoji(u"emo_party"_s);
        const QString base = harness->server.baseUrl().toString();
        e.urls = { base + e.urls.sm, base + e.urls.md, base + e.urls.lg };
        return e;
    }
    // Matches on the path alone, because the address is absolute while the record is compared by
    // path.
    int downloads(const QString& address) const
    {
        const QString path = QUrl(address).path();
        int n = 0;
        for (const auto& r : harness->control().requests())
            n += r.path == path;
        return n;
    }
    // Takes the emoji by value, so the coroutine's frame owns it and the caller may change its own
    // afterwards. The cache is held by pointer and must outlive the task.
    static QCoro::Task<QImage> fetch(EmojiImageCache* cache, CustomEmoji e, double size)
    {
        co_return co_await cache->image(std::move(e), size);
    }

private Q_SLOTS:
    // A new harness for each test, so request counts start from nothing and no scripted reply
    // carries over.
    void init() { harness = std::make_unique<ApiHarness>(); }
    void cleanup() { harness.reset(); }

    void concurrentRequestsShareOneDownload()
    {
        EmojiImageCache cache;
        const CustomEmoji e = party();
        auto first = fetch(&cache, e, 16);
        // Both tasks start before either is awaited, so the second finds the first one's download
        // under way. 16.9 truncates to 16, which gives both the key emo_party@16.
        auto second = fetch(&cache, e, 16.9);
        const QImage a = runTask(std::move(first)).value.value();
        const QImage b = runTask(std::move(second)).value.value();
        QVERIFY(!a.isNull());
        QCOMPARE(a.size(), QSize(32, 32)); // the small rendition
        // Equal cache keys mean both callers hold the same image data, not two decodes of it.
        QCOMPARE(a.cacheKey(), b.cacheKey());
        QCOMPARE(downloads(e.urls.sm), 1);
        // A hit downloads nothing.
        QCOMPARE(runTask(fetch(&cache, e, 16)).value->cacheKey(), a.cacheKey());
        QCOMPARE(downloads(e.urls.sm), 1);
    }

    void keysAndRenditions()
    {
        EmojiImageCache cache;
        const CustomEmoji e = party();
        QCOMPARE(EmojiImageCache::key(e, 16), u"emo_party@16"_s);
        QCOMPARE(EmojiImageCache::key(e, 24.5), u"emo_party@24"_s);
        QCOMPARE(EmojiImageCache::rendition(e, 24), e.urls.sm);
        // The key truncates the size but the rendition does not: sm up to and including 24, md
        // above that up to 48, lg beyond.
        QCOMPARE(EmojiImageCache::rendition(e, 24.5), e.urls.md);
        QCOMPARE(EmojiImageCache::rendition(e, 48), e.urls.md);
        QCOMPARE(EmojiImageCache::rendition(e, 48.5), e.urls.lg);

        QVERIFY(!runTask(fetch(&cache, e, 16)).value->isNull());
        QVERIFY(!runTask(fetch(&cache, e, 17)).value->isNull());
        // 16 and 17 share the small rendition but not a key, so each downloads it.
        QCOMPARE(downloads(e.urls.sm), 2);
        QCOMPARE(runTask(fetch(&cache, e, 64)).value->size(), QSize(128, 128));
        // 24 decides for 24.5: the same key.
        const QImage at24 = *runTask(fetch(&cache, e, 24)).value;
        QCOMPARE(runTask(fetch(&cache, e, 24.5)).value->cacheKey(), at24.cacheKey());
        // 24.5 by itself would choose md. No request for md shows that the key's hit comes first.
        QCOMPARE(downloads(e.urls.md), 0);
        QVERIFY(cache.isCached(u"emo_party@64"_s) && cache.isCached(u"emo_party@16"_s));
    }

    void failureReachesEveryWaiterAndIsNotRemembered()
    {
        EmojiImageCache cache;
        const CustomEmoji e = party();
        harness->script(QUrl(e.urls.sm).path(), HttpReply::bytes(200, "not a picture", "image/png"));
        auto first = fetch(&cache, e, 20);
        auto second = fetch(&cache, e, 20);
        QVERIFY(runTask(std::move(first)).value->isNull());
        QVERIFY(runTask(std::move(second)).value->isNull());
        QCOMPARE(downloads(e.urls.sm), 1);
        // The null picture is not stored, so the next fetch asks the server again and the count
        // below reaches 2.
        QVERIFY(!cache.isCached(EmojiImageCache::key(e, 20)));

        // A picture under an error status is used.
        const QByteArray png = devserver::seedImage(u"x-32.png"_s);
        harness->script(QUrl(e.urls.sm).path(), HttpReply::bytes(404, png, "image/png"));
        QVERIFY(!runTask(fetch(&cache, e, 20)).value->isNull());
        QCOMPARE(downloads(e.urls.sm), 2);
    }

    // A picture is decoded at the size it is drawn, one that claims a side
    // beyond the bound is refused, and the cache lets the least recently
    // used go beyond its bytes.
    void picturesDecodedAtTheirDrawnSize()
    {
        const auto png = [](QSize size) {
            QImage image(size, QImage::Format_ARGB32);
            image.fill(Qt::darkMagenta);
            QByteArray out;
            QBuffer buffer(&out);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return out;
        };
        EmojiImageCache cache;
        CustomEmoji e = party();
        const QString path = QUrl(e.urls.lg).path();
        harness->script(QUrl(e.urls.sm).path(), HttpReply::bytes(200, png(QSize(2000, 1000)), "image/png"));
        // The long side is held to three times the drawn size, 3 * 20 = 60, and the other side
        // keeps the shape. Smaller pictures are not enlarged: the seeded 32x32 one stays so at 16,
        // where the limit would be 48.
        QCOMPARE(runTask(fetch(&cache, e, 20)).value->size(), QSize(60, 30));
        harness->script(QUrl(e.urls.md).path(),
                        HttpReply::bytes(200, png(QSize(EmojiImageCache::kMaxSourceSide + 1, 8)), "image/png"));
        QVERIFY(runTask(fetch(&cache, e, 40)).value->isNull());

        const QByteArray big = png(QSize(2048, 2048));
        for (int i = 0; i < 6; ++i) {
            // A new id makes a new key, so each round is a miss although the address stays the
            // same. At four bytes a pixel a 1536x1536 picture takes 9 MiB, six of them 54 MiB.
            e.id = u"emo_big_"_s + QString::number(i);
            harness->script(path, HttpReply::bytes(200, big, "image/png"));
            QCOMPARE(runTask(fetch(&cache, e, 512)).value->size(), QSize(1536, 1536));
            QVERIFY(cache.totalCost() <= EmojiImageCache::kCostLimit);
        }
        QVERIFY(cache.isCached(u"emo_big_5@512"_s));
        QVERIFY(!cache.isCached(u"emo_big_0@512"_s));
    }

    void onlyWebAddressesAreFetched_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("file") << u"file:///etc/hostname"_s;
        QTest::newRow("qrc") << u"qrc:/icons/glyphs.txt"_s;
        QTest::newRow("empty") << u""_s;
        // The bracket of the IPv6 host is never closed, so this does not parse as a valid URL.
        QTest::newRow("not a URL") << u"http://[::1"_s;
        QTest::newRow("relative") << u"/seed-media/emoji-party-32.png"_s;
    }
    void onlyWebAddressesAreFetched()
    {
        QFETCH(QString, address);
        EmojiImageCache cache;
        CustomEmoji e = party();
        e.urls.sm = address;
        const int before = int(harness->control().requests().size());
        QVERIFY(runTask(fetch(&cache, e, 16)).value->isNull());
        // Leaves time for a request sent late to be recorded before the counts are compared.
        QTest::qWait(20);
        QCOMPARE(int(harness->control().requests().size()), before);
    }
};

ZELK_TEST_MAIN(TestEmojiImageCache)
#include "tst_emoji_image_cache.moc"
