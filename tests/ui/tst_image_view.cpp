// The cached image view: the pixel length table, the headless controller
// against the in-process development server, and the item's first frame.
#include "support/ApiHarness.h"

#include "SeedPictures.h"
#include "support/HugePicture.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"
#include "ui/images/CachedAsyncImage.h"
#include "ui/images/ImageLoadController.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>

#include <cmath>
#include <limits>

using namespace devserver;
using Status = ImageLoadController::Status;

// Each test gets its own server, cache folder and cache from init(). The controller tests then
// drive two inputs, the request (address, size and scale) and whether the view is on screen, and
// judge the outcome by status, picture, requests the server saw and what the cache kept.
class TestImageView : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> h;
    std::unique_ptr<QTemporaryDir> dir;
    // Declared after the folder and the server, so it is destroyed before both even if cleanup()
    // does not run.
    std::unique_ptr<ImageCache> cache;

    QUrl media(const QString& name, const QString& query = {}) const
    {
        QUrl url = h->server.baseUrl().resolved(QUrl(QStringLiteral("/seed-media/") + name));
        if (!query.isEmpty())
            url.setQuery(query);
        return url;
    }
    // Matches on the path alone, so two addresses that differ only in their query count as the
    // same picture.
    qsizetype requestsFor(const QString& name) const
    {
        const auto all = h->control().requests();
        return std::count_if(all.cbegin(), all.cend(),
                             [&](const HttpRequest& r) { return r.path == QStringLiteral("/seed-media/") + name; });
    }
    std::unique_ptr<ImageLoadController> controller()
    {
        return std::make_unique<ImageLoadController>(*cache, HttpSession::manager());
    }
    qsizetype files() const { return QDir(dir->path()).entryList(QDir::Files).size(); }
    // The longer side gives the length: 100 × 2 = 200 pixels, which lands on 256. Tests that name
    // a cache entry directly pass that 256, so changing this size or the scale of 2 means changing
    // them too.
    static constexpr QSizeF kTile { 100, 75 }; // 256 pixels at scale 2

private Q_SLOTS:
    void init()
    {
        h = std::make_unique<ApiHarness>();
        dir = std::make_unique<QTemporaryDir>();
        cache = std::make_unique<ImageCache>(dir->path());
    }
    void cleanup()
    {
        // Loads still running finish against the cache before it goes.
        QThreadPool::globalInstance()->waitForDone();
        // waitForDone() blocks without running the event loop, so results the workers posted to
        // this thread are still queued. This short wait delivers them while the cache and the
        // server exist.
        QTest::qWait(20);
        cache.reset();
        h.reset();
    }

    // The rows agree with one rule: the longer side × scale × 1.25, rounded up to 128, 256, 512,
    // 1024 or 2048. For example 40 × 2 × 1.25 = 100 gives 128, and 300 × 2 × 1.25 = 750 gives
    // 1024.
    void targetPixels_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<qint64>("pixels"); // 0 for the full size
        const qreal inf = std::numeric_limits<qreal>::infinity();
        QTest::newRow("40 at 2") << QSizeF(40, 30) << 2.0 << qint64(128);
        // Exactly on the edge: 51.2 × 2 × 1.25 = 128, which still fits the smallest step.
        QTest::newRow("51.2 at 2") << QSizeF(51.2, 10) << 2.0 << qint64(128);
        // 64 × 2 is already 128 pixels, yet the next step up is expected, so a picture is not
        // cached with no room to spare. Here the height is the longer side.
        QTest::newRow("64 at 2") << QSizeF(10, 64) << 2.0 << qint64(256);
        QTest::newRow("200 at 2") << QSizeF(200, 200) << 2.0 << qint64(512);
        QTest::newRow("240 at 1") << QSizeF(240, 100) << 1.0 << qint64(512);
        QTest::newRow("300 at 2") << QSizeF(300, 1) << 2.0 << qint64(1024);
        QTest::newRow("800 at 2") << QSizeF(800, 600) << 2.0 << qint64(2048);
        // 820 × 2 × 1.25 = 2050 is just past the largest step, so no length is given and the
        // picture is wanted at full size.
        QTest::newRow("820 at 2") << QSizeF(820, 100) << 2.0 << qint64(0);
        QTest::newRow("scale 0 counts as 2") << QSizeF(64, 64) << 0.0 << qint64(256);
        // One unusable side is enough to give no length, even though the other side is a valid
        // 100.
        QTest::newRow("a side of 0") << QSizeF(0, 100) << 2.0 << qint64(0);
        QTest::newRow("no size") << QSizeF() << 2.0 << qint64(0);
        QTest::newRow("an infinite side") << QSizeF(inf, 40) << 2.0 << qint64(0);
        QTest::newRow("not a number") << QSizeF(std::nan(""), 40) << 2.0 << qint64(0);
    }
    void targetPixels()
    {
        QFETCH(QSizeF, size);
        QFETCH(qreal, scale);
        QFETCH(qint64, pixels);
        // The result is optional; an empty one is folded to 0 to match the table.
        QCOMPARE(ImageLoadController::targetPixels(size, scale).value_or(0), pixels);
    }

    void aMemoryHitShowsAtOnceAndSendsNothing()
    {
        const QUrl url = media(QStringLiteral("photo-1.png"));
        // Stored under the same address and length that kTile asks for below; with another length
        // the request would not find it.
        QVERIFY(cache->store(seedImage(QStringLiteral("photo-1.png")), url, 256));
        auto c = controller();
        c->setRequest(url, kTile, 2);
        // Checked with no event loop turn in between: a memory hit has to be there when
        // setRequest() returns, or a view would flash its placeholder.
        QVERIFY(c->image());
        QCOMPARE(c->status(), Status::Ready);
        c->setOnScreen(true);
        // Gives a request sent by mistake time to reach the server before the count is read.
        QTest::qWait(50);
        QCOMPARE(requestsFor(QStringLiteral("photo-1.png")), 0);
    }

    void aLoadGoesToDiskThenTheServer()
    {
        const QUrl url = media(QStringLiteral("rotated.jpg"), QStringLiteral("sig=1"));
        auto c = controller();
        c->setRequest(url, kTile, 2);
        // Loading here means only that a picture is wanted and not yet there; the work itself
        // waits for setOnScreen(true).
        QCOMPARE(c->status(), Status::Loading);
        // Off screen, nothing loads.
        QTest::qWait(50);
        QCOMPARE(requestsFor(QStringLiteral("rotated.jpg")), 0);
        c->setOnScreen(true);
        QTRY_COMPARE(c->status(), Status::Ready);
        QCOMPARE(c->image()->image.size(), QSize(48, 96));
        QCOMPARE(requestsFor(QStringLiteral("rotated.jpg")), 1);
        // A plain GET: no session token goes with a picture.
        QVERIFY(h->control().lastRequest(QStringLiteral("/seed-media/rotated.jpg"))->bearerToken().isEmpty());
        QCOMPARE(files(), 1);

        // Another signature, a new launch: from disk, no download.
        cache = std::make_unique<ImageCache>(dir->path());
        // The new cache on the same folder starts with empty memory, so whatever this controller
        // finds must come from the file written above.
        auto again = controller();
        again->setRequest(media(QStringLiteral("rotated.jpg"), QStringLiteral("sig=2")), kTile, 2);
        // Unlike a memory hit, a disk hit is not there at once; it arrives after the view is on
        // screen.
        QVERIFY(!again->image());
        again->setOnScreen(true);
        QTRY_COMPARE(again->status(), Status::Ready);
        // Still one request in total: the changed signature did not make it a different picture on
        // disk.
        QCOMPARE(requestsFor(QStringLiteral("rotated.jpg")), 1);
    }

    // A replaced load is not thrown away. It runs to its end and fills the cache, but its result
    // must not reach the view, which by then has another key.
    void aNewAddressDuringALoadShowsOnlyTheNewPicture()
    {
        h->script(QStringLiteral("/seed-media/large-photo.jpg"), [] {
            HttpReply stalled = HttpReply::bytes(200, SeedPictures::largePhoto(), "image/jpeg");
            // Long enough for the second picture to load and be checked while the first is still
            // held back by the server.
            stalled.delayMs = 400;
            return stalled;
        }());
        const QUrl slow = media(QStringLiteral("large-photo.jpg")), fast = media(QStringLiteral("transparent.png"));
        auto c = controller();
        c->setOnScreen(true);
        c->setRequest(slow, kTile, 2);
        QTRY_VERIFY(c->isLoading(c->key()));
        QTest::qWait(50);
        c->setRequest(fast, kTile, 2);
        // The view must be empty straight after the switch, not left with something from the
        // previous address.
        QVERIFY(!c->image());
        QTRY_COMPARE(c->status(), Status::Ready);
        QCOMPARE(c->image()->image.size(), QSize(64, 64));
        // The old load ends later: cached, not shown.
        QTRY_VERIFY(cache->memory().contains(ImageCache::cacheKey(slow, 256)));
        QTest::qWait(50);
        // Checked again after the slow picture is cached, since a late result would overwrite the
        // 64 × 64 one only now.
        QCOMPARE(c->image()->image.size(), QSize(64, 64));
        QCOMPARE(c->key().url, fast);
    }

    // The view goes with its download on the wire: the download is aborted
    // and the load ends there (under the sanitizers: neither a frame left
    // suspended nor a resume into the freed controller).
    void aViewThatGoesDuringItsDownloadEndsItsLoad()
    {
        h->script(QStringLiteral("/seed-media/large-photo.jpg"), [] {
            HttpReply stalled = HttpReply::bytes(200, SeedPictures::largePhoto(), "image/jpeg");
            stalled.delayMs = 300;
            return stalled;
        }());
        auto c = controller();
        c->setOnScreen(true);
        c->setRequest(media(QStringLiteral("large-photo.jpg")), kTile, 2);
        // Waits until the server has the request, so the controller is destroyed with the download
        // really under way and not before it began.
        QTRY_COMPARE(requestsFor(QStringLiteral("large-photo.jpg")), 1);
        c.reset();
        // Outlasts the 300 ms delay, so a download that was not aborted would have arrived and
        // shown up in the counts below.
        QTest::qWait(500);
        QCOMPARE(cache->memory().count(), 0);
        QCOMPARE(files(), 0);
    }

    void anErrorPageLeavesThePlaceholderUntilTheNextAppearance()
    {
        const QUrl url = media(QStringLiteral("photo-2.png"));
        // The scripted reply serves the first request only; the test relies on the second one
        // getting the real seed picture.
        h->script(QStringLiteral("/seed-media/photo-2.png"),
                  HttpReply::bytes(500, "<html><body>Internal error</body></html>", "text/html"));
        auto c = controller();
        c->setRequest(url, kTile, 2);
        c->setOnScreen(true);
        QTRY_COMPARE(c->status(), Status::Failed);
        QVERIFY(!c->image());
        QCOMPARE(cache->memory().count(), 0);
        QCOMPARE(files(), 0);
        // Asked again while still on screen: no retry of its own.
        c->setRequest(url, kTile, 2);
        QTest::qWait(50);
        QCOMPARE(requestsFor(QStringLiteral("photo-2.png")), 1);
        // Leaving the screen and coming back is what allows a failed load another try, so a broken
        // address is not asked for in a loop.
        c->setOnScreen(false);
        c->setOnScreen(true);
        QTRY_COMPARE(c->status(), Status::Ready);
        QCOMPARE(requestsFor(QStringLiteral("photo-2.png")), 2);
    }

    // An attachment whose header says 12,000 × 4,000 shows as failed, its
    // size said once, and nothing of it is kept; a normal one beside it loads.
    void aPictureBombShowsFailed()
    {
        h->script(QStringLiteral("/seed-media/photo-2.png"),
                  HttpReply::bytes(200, HugePicture::greyPng(12000, 4000), "image/png"));
        // Started before the loads so that the line naming the size is caught.
        LogCapture log;
        auto bomb = controller(), normal = controller();
        bomb->setRequest(media(QStringLiteral("photo-2.png")), kTile, 2);
        normal->setRequest(media(QStringLiteral("photo-1.png")), kTile, 2);
        bomb->setOnScreen(true);
        normal->setOnScreen(true);
        QTRY_COMPARE(bomb->status(), Status::Failed);
        QTRY_COMPARE(normal->status(), Status::Ready);
        QVERIFY(!bomb->image());
        const QStringList said = log.lines().filter(QStringLiteral("12000 × 4000"));
        QCOMPARE(said.size(), 1);
        // One entry in memory and one file: both belong to the normal picture.
        QCOMPARE(cache->memory().count(), 1);
        QCOMPARE(files(), 1);
    }

    void twoViewsThatMissTogetherLoadTwiceAndKeepOneCopy()
    {
        const QUrl url = media(QStringLiteral("animated.gif"));
        auto a = controller(), b = controller();
        // Both loads start before the event loop runs again, so neither can find the other's
        // result. Downloads are not shared between views: two requests are expected, but the
        // second store replaces the first under the same key.
        for (auto* c : { a.get(), b.get() }) {
            c->setRequest(url, kTile, 2);
            c->setOnScreen(true);
        }
        QTRY_COMPARE(a->status(), Status::Ready);
        QTRY_COMPARE(b->status(), Status::Ready);
        QVERIFY(a->image()->isAnimated() && b->image()->isAnimated());
        QCOMPARE(requestsFor(QStringLiteral("animated.gif")), 2);
        QCOMPARE(cache->memory().count(), 1);
        QCOMPARE(files(), 1);
    }

    void onlyWebAddressesAreFetched_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("qrc") << "qrc:/qt/qml/Zelk/Ui/qmldir";
        QTest::newRow("data") << "data:image/png;base64,iVBORw0KGgo=";
        // The scheme is right but the host is empty, so checking the scheme alone would let this
        // one through.
        QTest::newRow("no host") << "http:///seed-media/photo-1.png";
        QTest::newRow("empty") << "";
    }
    void onlyWebAddressesAreFetched()
    {
        QFETCH(QString, address);
        // Compares the total over all paths, because some of these addresses have no path that
        // requestsFor() could count.
        const qsizetype before = h->control().requests().size();
        auto c = controller();
        c->setOnScreen(true);
        c->setRequest(QUrl(address), kTile, 2);
        QTest::qWait(50);
        // A refused address counts as no request at all: Null, not Failed, and never Loading,
        // although the view is on screen.
        QCOMPARE(c->status(), Status::Null);
        QVERIFY(!c->image());
        QVERIFY(!c->isLoading(c->key()));
        QCOMPARE(h->control().requests().size(), before);
        QCOMPARE(cache->memory().count(), 0);
    }

    void theItemShowsAMemoryHitWithoutItsPlaceholder()
    {
        // The item draws through the shared cache.
        const QUrl url = media(QStringLiteral("photo-3.png"), QStringLiteral("v=1"));
        // Declared before the component and the items so that it outlives them; locals are
        // destroyed in reverse order.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Zelk.Ui\nCachedAsyncImage {\n"
                          "  width: 100; height: 75; targetSize: Qt.size(100, 75)\n"
                          "  placeholder: Component { Rectangle { objectName: 'placeholder' } }\n}",
                          QUrl());
        // The address goes in as an initial property, so it is set before the item completes and
        // the first status read already reflects it. On failure the errors are printed and null is
        // returned.
        const auto make = [&] {
            std::unique_ptr<QObject> made(component.createWithInitialProperties({ { QStringLiteral("url"), url } }));
            if (!made)
                qWarning() << component.errors();
            return made;
        };
        auto missing = make();
        auto* item = qobject_cast<CachedAsyncImage*>(missing.get());
        QVERIFY(item);
        QCOMPARE(item->status(), CachedAsyncImage::Loading);
        QVERIFY(item->placeholderItem());
        QCOMPARE(item->placeholderItem()->objectName(), QStringLiteral("placeholder"));
        // The placeholder goes with its view.
        const qint64 pixels = item->pixels();
        // A QPointer turns null when its object is deleted, which shows that the placeholder did
        // not outlive its view.
        const QPointer<QQuickItem> placeholder = item->placeholderItem();
        missing.reset();
        QVERIFY(!placeholder);

        // Uses the length the first item worked out, not a fixed 256, because it depends on the
        // scale of the screen running the test.
        QVERIFY(ImageCache::shared().store(seedImage(QStringLiteral("photo-3.png")), url, pixels));
        auto hit = make();
        item = qobject_cast<CachedAsyncImage*>(hit.get());
        QCOMPARE(item->status(), CachedAsyncImage::Ready);
        QVERIFY(!item->placeholderItem());
        // The picture is expected at 160 wide unless the cached length is smaller: at scale 2 the
        // length is 256 and the width 160, at scale 1 both are 128.
        QCOMPARE(item->imageSize().width(), std::min<qint64>(160, item->pixels()));
        // The shared cache is not replaced by init(), so the entry is taken out by hand.
        ImageCache::shared().remove(url);
    }
};

ZELK_TEST_MAIN(TestImageView)
#include "tst_image_view.moc"
