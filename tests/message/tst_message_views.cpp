// The message rows, day dividers and attachments in an offscreen window,
// their pictures from the in-process server: what shows in each state, the
// tiles' clicks, and the screenshots under <build>/screenshots.
#include "support/ApiHarness.h"

#include "SeedPictures.h"
#include "chat/ChatViewModel.h"
#include "chat/LocalThumbnailProvider.h"
#include "message/DateSeparatorText.h"
#include "platform/Appearance.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"
#include "ui/IconProvider.h"
#include "ui/images/CachedAsyncImage.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

ZELK_IMPORT_QML_PLUGIN(Zelk_MessagePlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_UiPlugin)

using namespace devserver;

namespace {

// Both the rows' dates and the divider formatter's clock hang on this instant, so "today" and
// "yesterday" come out the same whenever the tests run.
const QDateTime kNow(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);

QVariantMap person(const QString& name, const QString& gradient, const QString& image = {})
{
    QVariantMap p { { QStringLiteral("id"), name.toLower() },
                    { QStringLiteral("name"), name },
                    { QStringLiteral("email"), name.toLower() + QStringLiteral("@acme.test") },
                    { QStringLiteral("avatarGradient"), gradient } };
    // Without an image the key is left out altogether, not set to an empty string.
    if (!image.isEmpty())
        p.insert(QStringLiteral("image"), image);
    return p;
}

// An empty url stands for an attachment still being sent. Width and height left out become invalid
// values, so the tile has to take its shape from the picture.
QVariantMap picture(const QString& id, const QString& url, QVariant w = {}, QVariant h = {},
                    const QString& type = QStringLiteral("IMAGE"), const QString& thumb = {})
{
    QVariantMap a { { QStringLiteral("id"), id },    { QStringLiteral("type"), type },
                    { QStringLiteral("url"), url },  { QStringLiteral("width"), w },
                    { QStringLiteral("height"), h }, { QStringLiteral("filename"), id + QStringLiteral(".png") } };
    if (!thumb.isEmpty())
        a.insert(QStringLiteral("thumbnailUrl"), thumb);
    return a;
}

// Whether a row opens or ends a run, or has a divider, is passed in and not worked out from its
// neighbours. The caller must keep the flags in line with the authors and dates of the list.
QVariantMap row(const QVariantMap& author, const QString& text, QDateTime at, bool own, bool first, bool last,
                bool divider, QVariantList attachments = {})
{
    QVariantMap message { { QStringLiteral("text"), text },
                          { QStringLiteral("timeText"), at.toString(QStringLiteral("h:mm AP")) },
                          { QStringLiteral("createdAt"), at },
                          { QStringLiteral("attachments"), attachments } };
    // An empty author leaves the key out, which is how a message without an author is made.
    if (!author.isEmpty())
        message.insert(QStringLiteral("author"), author);
    return { { QStringLiteral("message"), message },
             { QStringLiteral("own"), own },
             { QStringLiteral("first"), first },
             { QStringLiteral("last"), last },
             { QStringLiteral("divider"), divider } };
}

} // namespace

// Each test builds its rows with the helpers above, loads them through show(), then finds items by
// objectName and checks their state, geometry or pixels. The server and the window belong to one
// test; the appearance, the divider formatter and the two picture caches are shared by the whole
// run, so a test that changes them has to put them back or leave that to cleanup().
class TestMessageViews : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> h;
    std::unique_ptr<QQuickView> view;
    // Lives as long as the test object, since the image cache's folder is needed until the last
    // test; the folder is deleted with it.
    QTemporaryDir cacheHome;

    // Needs the server that init() creates, and the address is good only for the current test. The
    // leading slash makes the path replace that of the base address.
    QString media(const QString& name) const
    {
        return h->server.baseUrl().resolved(QUrl(QStringLiteral("/seed-media/") + name)).toString();
    }
    // Replaces the window of an earlier call, so item pointers taken from that one are no longer
    // valid. Returns null when the scene does not load or its window is not exposed in time, which
    // callers check with QVERIFY before looking for items.
    QQuickItem* show(const QVariantList& rows, bool group = true)
    {
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The engine takes ownership of the providers. They must be in place before setSource(),
        // which loads the scene at once and may ask for their pictures.
        view->engine()->addImageProvider(QStringLiteral("icon"), new IconProvider);
        view->engine()->addImageProvider(LocalThumbnailProvider::kName, new LocalThumbnailProvider);
        // Initial properties are applied while the root object is created, so they too must come
        // before setSource().
        view->setInitialProperties({ { QStringLiteral("rows"), rows }, { QStringLiteral("isGroupChat"), group } });
        view->setResizeMode(QQuickView::SizeViewToRootObject);
        view->setSource(QUrl::fromLocalFile(QStringLiteral(ZELK_TEST_SOURCE_DIR "/MessageScene.qml")));
        // Prints the QML errors, as the null returned below would not say why the scene failed.
        for (const auto& e : view->errors())
            qWarning() << e.toString();
        if (!view->rootObject())
            return nullptr;
        view->show();
        return QTest::qWaitForWindowExposed(view.get(), 5000 * kSlowdown) ? view->rootObject() : nullptr;
    }
    // Visible items of that name, in drawing order (delegates are not
    // QObject children of their view).
    static void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out)
    {
        // isVisible() is also false when a parent is hidden, so nothing visible is lost by
        // skipping the whole branch.
        if (!item->isVisible())
            return;
        if (item->objectName() == name)
            out.append(item);
        // An item is listed before its children, and siblings in the order of childItems(). The
        // tests that pick items by index rely on this to match the order of the rows.
        for (QQuickItem* child : item->childItems())
            collect(child, name, out);
    }
    // Looks through the scene anew on each call, so a repeated call sees tiles that have since
    // changed state. It needs a show() that succeeded; the items still belong to the scene.
    QList<QQuickItem*> items(const char* name) const
    {
        QList<QQuickItem*> out;
        collect(view->rootObject(), QString::fromLatin1(name), out);
        return out;
    }
    // The cast is unchecked: an item named tileImage in the QML must be a CachedAsyncImage.
    QList<CachedAsyncImage*> images() const
    {
        QList<CachedAsyncImage*> out;
        for (QQuickItem* i : items("tileImage"))
            out.append(static_cast<CachedAsyncImage*>(i));
        return out;
    }
    // Saves the current window once light and once dark. The name "group" gives
    // message_group_light_software.png and message_group_dark_software.png, or "rhi" at the end
    // when ZELK_SHOTS_RHI is set.
    void shoot(const QString& name)
    {
        QTest::qWait(100);
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR);
        QDir().mkpath(dir);
        // Only labels the file. The backend itself is chosen in initTestCase() from the same
        // variable, so the two conditions must stay alike.
        const QString backend
            = qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI") ? QStringLiteral("software") : QStringLiteral("rhi");
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            // Gives the scene time to repaint in the new colours before it is grabbed.
            QTest::qWait(50);
            const QImage image = view->grabWindow();
            QVERIFY(!image.isNull());
            QVERIFY(image.save(QStringLiteral("%1/message_%2_%3_%4.png")
                                   .arg(dir, name, dark ? QStringLiteral("dark") : QStringLiteral("light"), backend)));
        }
        // Lifts the forced scheme, or the tests that follow would go on in dark.
        AppAppearance::shared().setForcedDark(std::nullopt);
    }
    // Clicks the middle of the item as a real mouse event, so whatever lies on top there gets it.
    // For a tile of 128 × 128 that is 64 points in from its left and top edges.
    void click(QQuickItem* target)
    {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The shared image cache writes under a throwaway cache folder.
        qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
        // The graphics API can only be chosen before the first window sets up its scene graph,
        // hence here and not in show(). With the variable set, Qt's default stays.
        if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
        // A reference to the formatter behind the dividers, so these settings hold for every test
        // until one changes them.
        DayLabelFormatter& days = DateSeparatorText::formatter();
        days.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        days.setTimeZone(QTimeZone::utc());
        days.setNow([] { return kNow; });
    }
    // A new server for each test, so replies scripted in one do not reach the next.
    void init() { h = std::make_unique<ApiHarness>(); }
    // Runs after failed tests too. The window goes first, while the server its pictures come from
    // still exists, and pending events get a moment to run. Then both caches are emptied, so the
    // next test has to load its pictures again and finds no leftover thumbnail.
    void cleanup()
    {
        view.reset();
        QTest::qWait(10);
        ImageCache::shared().memory().clear();
        ChatViewModel::thumbnailCache().clear();
        h.reset();
    }

    void aGroupConversation()
    {
        const QVariantMap noor = person(QStringLiteral("Noor"), QStringLiteral("ocean"), media("avatar-noor.png"));
        QVariantMap mateo = person(QStringLiteral("Mateo"), QStringLiteral("ember"));
        // With the name key gone the avatar has to fall back to the email, checked below.
        mateo.remove(QStringLiteral("name"));
        // Noon of the day before. The first five rows lie within ten minutes of it, and the last
        // is an hour before now, so the day changes once in the list.
        const QDateTime y = kNow.addDays(-1);
        const QVariantList rows {
            row(noor, QStringLiteral("Morning all: the release notes are up."), y, false, true, false, true),
            row(noor, QStringLiteral("Can someone check the screenshots?"), y.addSecs(20), false, false, false, false),
            row(noor, QStringLiteral("Especially the dark ones."), y.addSecs(40), false, false, true, false),
            row(person(QStringLiteral("Ada"), QStringLiteral("mint")), QStringLiteral("On it."), y.addSecs(300), true,
                true, true, false),
            row(mateo, QStringLiteral("Here is the new header"), y.addSecs(600), false, true, true, false,
                { picture(QStringLiteral("a1"), media("photo-10.png"), 160, 120) }),
            row({}, QStringLiteral("A message without its author"), kNow.addSecs(-3600), false, true, true, true),
        };
        QVERIFY(show(rows));
        // A divider over the first message and over today's.
        const auto dividers = items("dateSeparatorText");
        QCOMPARE(dividers.size(), 2);
        QCOMPARE(dividers.at(0)->property("text").toString(), QStringLiteral("YESTERDAY"));
        QCOMPARE(dividers.at(1)->property("text").toString(), QStringLiteral("TODAY"));
        // Noor's avatar only beside the last of her three; own rows have no column.
        QCOMPARE(items("avatarColumn").size(), 5);
        // Five of the six rows have a column, all but Ada's own. Three of these end a run and show
        // an avatar: Noor's third, Mateo's and the one without an author.
        QCOMPARE(items("avatar").size(), 3);
        const auto avatars = items("avatar");
        QCOMPARE(avatars.at(1)->property("name").toString(), QStringLiteral("mateo@acme.test"));
        QCOMPARE(avatars.at(2)->property("name").toString(), QString());
        // The run's bubbles line up: all start 30 points in.
        const auto bubbles = items("bubble");
        // Compares the first bubble of the run, which has no avatar beside it, with the third,
        // which has one.
        QCOMPARE(bubbles.at(0)->mapToScene({}).x(), bubbles.at(2)->mapToScene({}).x());
        // Only Mateo's message has a picture, so it is the first in the list. The wait also makes
        // sure that the screenshot shows it loaded.
        QTRY_COMPARE(images().value(0)->status(), CachedAsyncImage::Ready);
        shoot(QStringLiteral("group"));
    }

    // The dividers speak the person's language, the relative days as the
    // dates beside them.
    void dividersInTwoLocales_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates)
                               << QStringList { QStringLiteral("MAY 5, 2024"), QStringLiteral("YESTERDAY"),
                                                QStringLiteral("TODAY") };
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany)
                               << QStringList { QStringLiteral("5. MAI 2024"), QStringLiteral("GESTERN"),
                                                QStringLiteral("HEUTE") };
    }
    // Three days, each with a divider, are shown once per locale, and the texts are compared as a
    // list, so their order counts too.
    void dividersInTwoLocales()
    {
        QFETCH(QLocale, locale);
        QFETCH(QStringList, texts);
        DayLabelFormatter& days = DateSeparatorText::formatter();
        days.setLocale(locale);
        // Puts English back on every way out, including the early return of a failed check. The
        // formatter is shared, and aGroupConversation expects its English words.
        const auto english = qScopeGuard([&days] { days.setLocale(QLocale(QLocale::English, QLocale::UnitedStates)); });
        const QVariantMap noor = person(QStringLiteral("Noor"), QStringLiteral("ocean"));
        const QVariantList rows {
            row(noor, QStringLiteral("Old news."), QDateTime(QDate(2024, 5, 5), QTime(9, 30), Qt::UTC), false, true,
                true, true),
            row(noor, QStringLiteral("Yesterday's."), kNow.addDays(-1), false, true, true, true),
            row(noor, QStringLiteral("Today's."), kNow.addSecs(-600), false, true, true, true),
        };
        QVERIFY(show(rows));
        QStringList seen;
        for (QQuickItem* divider : items("dateSeparatorText"))
            seen.append(divider->property("text").toString());
        QCOMPARE(seen, texts);
        // The locale becomes part of the file name, as in dividers_de_DE, so the two runs do not
        // overwrite each other's pictures.
        shoot(QStringLiteral("dividers_") + locale.name());
    }

    // Noor's row ends its run and is not Ada's own, so in a group it would have an avatar; the
    // false passed to show() is what takes the column away.
    void aDirectMessageHasNoAvatarColumn()
    {
        const QVariantMap noor = person(QStringLiteral("Noor"), QStringLiteral("ocean"));
        QVERIFY(show({ row(noor, QStringLiteral("Hi"), kNow, false, true, true, true),
                       row(noor, QStringLiteral("Hi back"), kNow, true, true, true, false) },
                     false));
        QVERIFY(items("avatarColumn").isEmpty());
    }

    // Holds one tile in each state: loading, failed and loaded, in the order of the rows. The
    // replies are scripted before show(), because the tiles ask for their pictures as soon as they
    // exist.
    void singleImageStates()
    {
        h->script(QStringLiteral("/seed-media/large-photo.jpg"), [] {
            HttpReply stalled = HttpReply::bytes(200, SeedPictures::largePhoto(), "image/jpeg");
            // A full minute, far beyond the waits in this test, so the first tile is sure to be
            // still loading when it is checked.
            stalled.delayMs = 60'000;
            return stalled;
        }());
        h->script(QStringLiteral("/seed-media/photo-7.png"),
                  HttpReply::bytes(500, "<html><body>Internal error</body></html>", "text/html"));
        const QVariantMap noor = person(QStringLiteral("Noor"), QStringLiteral("ocean"));
        const QVariantList rows {
            row(noor, QStringLiteral("Loading"), kNow, false, true, true, true,
                { picture(QStringLiteral("l1"), media("large-photo.jpg"), 4000, 3000) }),
            row(noor, QStringLiteral("Failed"), kNow, false, true, true, false,
                { picture(QStringLiteral("f1"), media("photo-7.png"), 1920, 1080) }),
            row(noor, QStringLiteral("Loaded, turned"), kNow, true, true, true, false,
                { picture(QStringLiteral("r1"), media("rotated.jpg")) }),
        };
        QVERIFY(show(rows));
        auto tiles = images();
        QCOMPARE(tiles.size(), 3);
        QTRY_COMPARE(tiles.at(1)->status(), CachedAsyncImage::Failed);
        QTRY_COMPARE(tiles.at(2)->status(), CachedAsyncImage::Ready);
        // Checked after the other two have settled, so by then the server has had time to answer
        // and this one is still waiting.
        QCOMPARE(tiles.at(0)->status(), CachedAsyncImage::Loading);
        // Loading and failed both keep the strip.
        QCOMPARE(items("loadingStrip").size(), 2);
        // 4000 × 3000 at 260 points wide: 260 × 195.
        QCOMPARE(tiles.at(0)->size(), QSizeF(260, 195));
        // Without dimensions the picture's own shape decides: 48 × 96, at most 220.
        QCOMPARE(tiles.at(2)->height(), 220.0);
        shoot(QStringLiteral("single_states"));
    }

    // Four messages cover a pair, an odd count, two uploads and two videos. Layout and badges are
    // checked first, then pixels once the pictures are in, and the clicks last.
    void gridsAndPendingTiles()
    {
        QImage local(120, 90, QImage::Format_RGB32);
        local.fill(QColor(90, 140, 200));
        // Stored under the id of the attachment up1, which is how the tile finds it. up2 has no
        // entry and so gets the strip.
        ChatViewModel::thumbnailCache().insert(QStringLiteral("up1"), local);
        const QVariantMap ada = person(QStringLiteral("Ada"), QStringLiteral("mint"));
        const QVariantMap noor = person(QStringLiteral("Noor"), QStringLiteral("ocean"));
        const QVariantList rows {
            row(noor, QStringLiteral("Two"), kNow, false, true, true, true,
                { picture(QStringLiteral("g1"), media("photo-1.png"), 160, 120),
                  picture(QStringLiteral("g2"), media("transparent.png"), 64, 64) }),
            row(ada, QStringLiteral("Three"), kNow, true, true, true, false,
                { picture(QStringLiteral("g3"), media("photo-2.png"), 160, 120),
                  picture(QStringLiteral("g4"), media("animated.gif"), 24, 24),
                  picture(QStringLiteral("g5"), media("photo-3.png"), 160, 120) }),
            row(ada, QString(), kNow, true, true, true, false,
                { picture(QStringLiteral("up1"), QString(), 120, 90), picture(QStringLiteral("up2"), QString()) }),
            row(noor, QStringLiteral("A video"), kNow, false, true, true, false,
                { picture(QStringLiteral("v1"), media("v.mp4"), 1920, 1080, QStringLiteral("VIDEO"),
                          media("photo-4.png")),
                  picture(QStringLiteral("v2"), QString(), {}, {}, QStringLiteral("VIDEO")) }),
        };
        QVERIFY(show(rows));
        // By index: 0 and 1 are Noor's pair, 2 to 4 Ada's three, 5 and 6 the uploads, 7 and 8 the
        // videos.
        const auto tiles = items("gridTile");
        QCOMPARE(tiles.size(), 9);
        for (QQuickItem* t : tiles)
            QCOMPARE(t->size(), QSizeF(128, 128));
        // The odd one out sits at the leading side.
        QCOMPARE(tiles.at(4)->x(), tiles.at(2)->x());
        QCOMPARE(items("uploadBadge").size(), 1);
        QCOMPARE(items("uploadingStrip").size(), 1);
        // Both videos have the badge, also v2, which has neither an address nor a poster.
        QCOMPARE(items("playBadge").size(), 2);
        // v2 has no poster to replace its placeholder. A lower bound holds whether or not v1's
        // poster has arrived yet.
        QCOMPARE(items("videoPlaceholder").size() >= 1, true);
        // Collects the images again on each try, so tiles created in the meantime are counted as
        // well.
        const auto ready = [this] {
            const auto all = images();
            return std::all_of(all.cbegin(), all.cend(),
                               [](auto* i) { return i->status() == CachedAsyncImage::Ready; });
        };
        QTRY_VERIFY(ready());
        // The GIF plays.
        const auto shown = images();
        QVERIFY(std::any_of(shown.cbegin(), shown.cend(), [](auto* i) { return i->isAnimated(); }));

        // The pending thumbnail's corners are rounded like the other tiles':
        // the corner shows the bubble, the middle the picture.
        const QImage frame = view->grabWindow();
        // Item positions are in points and the grabbed image is in device pixels: at a ratio of 2,
        // the point (10, 20) is read at pixel (20, 40).
        const auto pixel = [&frame](QQuickItem* on, QPointF at) {
            return frame.pixelColor((on->mapToScene(at) * frame.devicePixelRatio()).toPoint());
        };
        // Matches the colour the local picture was filled with, give or take 2 per channel for
        // rounding while drawing.
        const auto isLocal = [](QColor c) {
            return qAbs(c.red() - 90) <= 2 && qAbs(c.green() - 140) <= 2 && qAbs(c.blue() - 200) <= 2;
        };
        QQuickItem* thumbnail = items("localThumbnail").first();
        QVERIFY(isLocal(pixel(thumbnail, { thumbnail->width() / 2, thumbnail->height() / 2 })));
        // With the grid's radius of 6, the corner's arc is centred at (6, 6). The point (0.5, 0.5)
        // is about 7.8 away from it, so it lies outside the picture.
        QVERIFY(!isLocal(pixel(thumbnail, { 0.5, 0.5 })));
        QVERIFY(!isLocal(pixel(thumbnail, { thumbnail->width() - 0.5, thumbnail->height() - 0.5 })));
        // The strip's spinner sits beside its label, both inside the tile.
        QList<QQuickItem*> label, spinner;
        // The search below starts at this strip and not at the root, so labels and spinners
        // elsewhere in the scene are not counted.
        QQuickItem* strip = items("uploadingStrip").first();
        collect(strip, QStringLiteral("stripLabel"), label);
        collect(strip, QStringLiteral("stripSpinner"), spinner);
        QCOMPARE(label.size(), 1);
        QCOMPARE(spinner.size(), 1);
        // Puts the rectangles into one coordinate system, as label, spinner and strip each have
        // their own origin.
        const auto sceneRect = [](QQuickItem* i) { return QRectF(i->mapToScene(QPointF()), i->size()); };
        // Rectangles that only touch at an edge do not intersect, so a gap of zero would pass.
        QVERIFY(!sceneRect(label.first()).intersects(sceneRect(spinner.first())));
        QVERIFY(sceneRect(strip).contains(sceneRect(label.first())));
        QVERIFY(sceneRect(strip).contains(sceneRect(spinner.first())));

        // A click on a tile still uploading reports it.
        click(items("uploadingStrip").first());
        // The scene keeps the attachment last tapped in lastTap. up2 is the upload without a
        // thumbnail, the one that shows the strip.
        QCOMPARE(view->rootObject()->property("lastTap").toMap().value(QStringLiteral("id")).toString(),
                 QStringLiteral("up2"));
        // A finished picture reports itself the same way, and its id replaces the one before.
        click(tiles.at(0));
        QCOMPARE(view->rootObject()->property("lastTap").toMap().value(QStringLiteral("id")).toString(),
                 QStringLiteral("g1"));
        shoot(QStringLiteral("grids_pending_video"));
    }
};

ZELK_TEST_MAIN(TestMessageViews)
#include "tst_message_views.moc"
