// The emoji views in an offscreen window over the development server's
// seeded registry and pictures: the inline line and its fetches, colour
// emoji, the strip and the picker, with screenshots of each state.
#include "ApiHarness.h"

#include "emoji/CustomEmojiPictures.h"
#include "emoji/CustomEmojiTextModel.h"
#include "emoji/EmojiViewModels.h"
#include "platform/Appearance.h"
#include "session/EmojiRegistryStore.h"
#include "support/Screenshots.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"
#include "ui/IconProvider.h"

#include <QAccessible>
#include <QDir>
#include <QFontMetricsF>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

ZELK_IMPORT_QML_PLUGIN(Zelk_MessagePlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_UiPlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_EmojiViewsPlugin)

using namespace Qt::StringLiterals;

namespace {

// Saturated pixels: a colour emoji has many, a black or grey glyph none.
int colourPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Both conditions are needed: a nearly black pixel such as (10, 0, 0) is fully
            // saturated, and only its low value keeps it out.
            n += c.hsvSaturationF() > 0.5 && c.valueF() > 0.5;
        }
    return n;
}

} // namespace

// Each test gets its own server, cache directory and store, and most then load the scene through
// show(). From there tests set properties on the root object as an application would, and read the
// result from the models behind named items, from the server's request log or from the picture of
// the window.
class TestEmojiViews : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> h;
    std::unique_ptr<QTemporaryDir> caches;
    std::unique_ptr<EmojiRegistryStore> store;
    // The scene holds a plain pointer to the store, so the view has to go before the store does.
    std::unique_ptr<QQuickView> view;

    // The seeded registry, its addresses made absolute.
    EmojiRegistry seeded() const
    {
        // Built straight from the server's state, without asking the registry route. The server
        // keeps relative addresses, which the views could not fetch, so its base address is put in
        // front. The loop works on copies and leaves the server's own entries alone.
        EmojiRegistry r;
        const QString base = h->server.baseUrl().toString();
        r.packs = h->server.state().emoji.packs;
        for (CustomEmoji e : h->server.state().emoji.emojis) {
            e.urls = { base + e.urls.sm, base + e.urls.md, base + e.urls.lg };
            r.emojis.append(e);
        }
        return r;
    }
    int downloads(const QString& address) const
    {
        // The log is compared by path, so the host part of the address is dropped first. Zero
        // means that the server was not asked for it.
        const QString path = QUrl(address).path();
        int n = 0;
        for (const auto& r : h->control().requests())
            n += r.path == path;
        return n;
    }
    // Returns a reference into the registry passed in, so that registry must outlive its use;
    // callers keep it in a local variable. An unknown id ends the whole run, as no test could go
    // on without it.
    const CustomEmoji& emoji(const EmojiRegistry& r, const QString& id) const
    {
        for (const CustomEmoji& e : r.emojis)
            if (e.id == id)
                return e;
        qFatal("no such emoji");
    }
    static QQuickItem* find(QQuickItem* item, const QString& name)
    {
        // Searches depth first along visual children, not object ownership, and returns the first
        // match, or null if there is none.
        if (item->objectName() == name)
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = find(child, name))
                return found;
        return nullptr;
    }
    QQuickItem* item(const QString& name) const { return find(view->contentItem(), name); }
    CustomEmojiTextModel* lineModel(const QString& name) const
    {
        // The item is used unchecked, so the scene must be loaded and must hold that name.
        return item(name)->property("model").value<CustomEmojiTextModel*>();
    }
    EmojiPickerModel* picker() const { return item(u"picker"_s)->property("model").value<EmojiPickerModel*>(); }

    // Import path, image provider and initial properties have to be set before the source, because
    // setting the source loads the scene at once. False means that the scene did not load or that
    // its window was not exposed in time.
    bool show()
    {
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(u"qrc:/qt/qml"_s);
        // The engine takes ownership of the provider.
        view->engine()->addImageProvider(u"icon"_s, new IconProvider);
        view->setInitialProperties({ { u"store"_s, QVariant::fromValue(static_cast<QObject*>(store.get())) } });
        view->setResizeMode(QQuickView::SizeViewToRootObject);
        view->setSource(QUrl::fromLocalFile(QStringLiteral(ZELK_TEST_SOURCE_DIR "/EmojiScene.qml")));
        // Printed before the early return, so a scene that fails to load leaves its reason in the
        // test log.
        for (const auto& e : view->errors())
            qWarning() << e.toString();
        if (!view->rootObject())
            return false;
        view->show();
        return QTest::qWaitForWindowExposed(view.get(), 5000 * kSlowdown);
    }
    QImage grab(const QString& name) const
    {
        // The whole window is grabbed and the item cut out of it. The item's box is in logical
        // units and the picture in device pixels, so the box is scaled: at ratio 2, a box at (10,
        // 20) of 100 by 30 is cut at (20, 40) with 200 by 60. Rounding goes outwards, so that
        // partly covered edge pixels are kept.
        QQuickItem* i = item(name);
        const QImage whole = view->grabWindow();
        const QRectF box = i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
        return whole.copy(
            QRectF(box.topLeft() * whole.devicePixelRatio(), box.size() * whole.devicePixelRatio()).toAlignedRect());
    }
    void shoot(const QString& name, const QString& only)
    {
        // Gives the scene time to draw its latest state.
        QTest::qWait(150);
        // A callback is passed rather than a picture, so that the helper can take a fresh one when
        // it needs it. A failure in here marks the test as failed but returns only from this
        // method.
        QVERIFY(saveLightAndDarkByBackend([&] { return grab(only); }, QStringLiteral(ZELK_SCREENSHOT_DIR),
                                          u"emoji_"_s + name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QSettings().clear();
        // The software renderer is the default, and setting the variable leaves the choice to Qt.
        // This has to be decided before the first window is made.
        if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
    void init()
    {
        // Settings outlive the objects of a test, so they are emptied before each one.
        QSettings().clear();
        h = std::make_unique<ApiHarness>();
        // A new directory keeps anything the store wrote in one test from showing up in the next.
        caches = std::make_unique<QTemporaryDir>();
        store = std::make_unique<EmojiRegistryStore>(
            EmojiRegistryStore::Environment { nullptr, nullptr, caches->path() });
    }
    void cleanup()
    {
        // The view goes first because its scene points to the store. The short wait runs the event
        // loop, so that deletions still queued are done while store and server exist.
        view.reset();
        QTest::qWait(10);
        store.reset();
        h.reset();
    }

    void markupInTheTextStaysText()
    {
        store->apply(seeded());
        CustomEmojiTextModel line;
        line.setStore(store.get());
        // This model has no scene and no picture yet, so the emoji appears as its shortcode and an
        // image tag in the result could only have come from the message.
        const QString composed = line.composedText(
            EmojiToken::tokenize(u"<b>bold</b> <img src=\"file:///etc/hostname\"> & :party:"_s, *store));
        QVERIFY(!composed.contains(u"<b>"_s));
        QVERIFY(!composed.contains(u"<img"_s));
        QVERIFY(composed.contains(
            u"&lt;b&gt;bold&lt;/b&gt; &lt;img src=&quot;file:///etc/hostname&quot;&gt; &amp; :party:"_s));
        // An id with markup in it never reaches the markup or an address.
        QVERIFY(!CustomEmojiPictures::key(u"\"><b>"_s, 17).contains(u'<'));
    }

    void oneFetchPerEmojiAndAPlaceholderUntilItArrives()
    {
        const EmojiRegistry r = seeded();
        store->apply(r);
        const CustomEmoji& party = emoji(r, u"emo_party"_s);
        QVERIFY(show());
        // The same emoji three times, twice by its plain name and once with its pack slug, must
        // cost one fetch.
        view->rootObject()->setProperty("lineText", u"go :party: :party: and :zelk/party:!"_s);
        CustomEmojiTextModel* line = lineModel(u"line"_s);
        QTRY_VERIFY(line->fetchCount() == 1);
        // Before the picture: the plain shortcode, for the pack-slug form too.
        if (line->resolvedCount() == 0)
            QVERIFY(line->composedText().contains(u"go :party: :party: and :party:!"_s));
        QTRY_COMPARE(line->resolvedCount(), 1);
        // One fetched picture fills all three places.
        QCOMPARE(line->composedText().count(u"<img"_s), 3);
        // Counted at the server as well, so the model's own counter is not the only witness.
        QCOMPARE(downloads(party.urls.sm), 1);
        QCOMPARE(line->fetchCount(), 1);
        // The picture is the font's height, from the small rendition.
        const QFontMetricsF metrics(line->font());
        // Rounded up to whole pixels: an ascent of 14.2 and a descent of 3.9 give 19.
        QCOMPARE(line->pictureSize(), int(std::ceil(metrics.ascent() + metrics.descent())));

        // A new text fetches only its new emoji.
        view->rootObject()->setProperty("lineText", u"Ship it :shipit: and then we :party: <b>all</b> night"_s);
        QTRY_COMPARE(line->resolvedCount(), 2);
        // The counter runs on over changes of text: one for party before, one more for shipit now.
        QCOMPARE(line->fetchCount(), 2);
        QCOMPARE(downloads(party.urls.sm), 1);
        shoot(u"inline"_s, u"line"_s);
    }

    void jumboIsLargeWhateverTheBaseFont()
    {
        const EmojiRegistry r = seeded();
        store->apply(r);
        QVERIFY(show());
        view->rootObject()->setProperty("jumboText", u":party: :parrot:"_s);
        CustomEmojiTextModel* jumbo = lineModel(u"jumbo"_s);
        // Font and picture have fixed sizes here, unlike the inline line, whose pictures follow
        // its font.
        QCOMPARE(jumbo->font().pixelSize(), 56);
        QCOMPARE(jumbo->pictureSize(), 64);
        QTRY_COMPARE(jumbo->resolvedCount(), 2);
        QVERIFY(jumbo->composedText().contains(u"width=\"64\" height=\"64\""_s));
        // A large picture has to come from the large rendition; the small one must not be
        // requested along the way.
        QCOMPARE(downloads(emoji(r, u"emo_party"_s).urls.lg), 1);
        QCOMPARE(downloads(emoji(r, u"emo_party"_s).urls.sm), 0);
        shoot(u"jumbo"_s, u"jumbo"_s);
    }

    void aNameResolvedAfterTheFirstRunIsFetched()
    {
        // Shown while the store is still empty, so the name starts out as ordinary text with
        // nothing to fetch.
        QVERIFY(show());
        view->rootObject()->setProperty("lineText", u"late :party:"_s);
        CustomEmojiTextModel* line = lineModel(u"line"_s);
        QTRY_COMPARE(line->composedText().contains(u"late :party:"_s), true);
        QCOMPARE(line->fetchCount(), 0);
        // The text is not set again: the change in the store alone must make the line look up its
        // names anew.
        store->apply(seeded());
        QTRY_COMPARE(line->resolvedCount(), 1);
        QCOMPARE(line->composedText().count(u"<img"_s), 1);
    }

    void aFailedFetchKeepsThePlaceholder()
    {
        const EmojiRegistry r = seeded();
        store->apply(r);
        // Status and content type look right but the bytes are no image, so the failure comes only
        // when decoding. The reply is scripted before the scene is shown, so that the first
        // request already meets it.
        h->script(QUrl(emoji(r, u"emo_studio_wave"_s).urls.sm).path(),
                  devserver::HttpReply::bytes(200, "not a picture", "image/png"));
        QVERIFY(show());
        view->rootObject()->setProperty("lineText", u"bye :wave:"_s);
        CustomEmojiTextModel* line = lineModel(u"line"_s);
        // Fetches are counted when tried, not when they succeed, so this reaches 1 while the
        // resolved count stays 0.
        QTRY_COMPARE(line->fetchCount(), 1);
        // That nothing changes cannot be polled for, so the reply is given a fixed time to arrive.
        QTest::qWait(200);
        QCOMPARE(line->resolvedCount(), 0);
        QVERIFY(line->composedText().contains(u"bye :wave:"_s));
    }

    void aWidePictureIsSqueezedIntoItsSquare()
    {
        // Twice as wide as high, the left half red and the right half blue, so that a sampled
        // pixel tells which part of the source it came from.
        QImage wide(128, 64, QImage::Format_ARGB32);
        wide.fill(Qt::red);
        for (int y = 0; y < 64; ++y)
            for (int x = 64; x < 128; ++x)
                wide.setPixelColor(x, y, Qt::blue);
        // Stretched, each half becomes 10 by 20 and reaches the corners. Fitted with its
        // proportions kept, the picture would be 20 by 10 and could not cover both the upper and
        // the lower samples.
        const QImage square = CustomEmojiTextModel::resizedImage(wide, 20, 1.0);
        QCOMPARE(square.size(), QSize(20, 20));
        // Both halves fill the square to its corners: stretched, not fitted.
        QCOMPARE(square.pixelColor(1, 1), QColor(Qt::red));
        QCOMPARE(square.pixelColor(1, 18), QColor(Qt::red));
        QCOMPARE(square.pixelColor(18, 1), QColor(Qt::blue));
        QCOMPARE(square.pixelColor(18, 18), QColor(Qt::blue));
        // The size is in logical units: 20 at ratio 2 makes 40 pixels a side, and the ratio is
        // stored in the image.
        const QImage sharp = CustomEmojiTextModel::resizedImage(wide, 20, 2.0);
        QCOMPARE(sharp.size(), QSize(40, 40));
        QCOMPARE(sharp.devicePixelRatio(), 2.0);
    }

    void standardEmojiDrawInColour()
    {
        QVERIFY(show());
        view->rootObject()->setProperty("plainEmojiText", u"Nice work 😀 🎉 ❤️ 👍"_s);
        // The composed text must name the colour font for the emoji; the pixel count below then
        // shows that they were really drawn in colour.
        QTRY_VERIFY(lineModel(u"plainEmoji"_s)->composedText().contains(u"Noto Color Emoji"_s));
        QTest::qWait(100);
        QVERIFY(colourPixels(grab(u"plainEmoji"_s)) > 30);
        shoot(u"standard"_s, u"plainEmoji"_s);
    }

    void stripAndPickerScreens()
    {
        store->apply(seeded());
        // Recorded before the scene is shown, so the picker opens with something on its recent
        // tab.
        store->recordRecentUnicode(u"👍"_s);
        store->recordRecentUnicode(u"🎉"_s);
        const EmojiRegistry r = seeded();
        store->recordRecentCustom(emoji(r, u"emo_party"_s));
        QVERIFY(show());
        view->rootObject()->setProperty("showPicker", true);
        // The first letters of both party and parrot.
        view->rootObject()->setProperty("query", u"par"_s);
        QTRY_VERIFY(item(u"strip"_s)->isVisible());
        shoot(u"strip"_s, u"strip"_s);

        shoot(u"picker_recent"_s, u"pickerBox"_s);
        picker()->selectTab(1);
        shoot(u"picker_category"_s, u"pickerBox"_s);
        picker()->selectTab(11);
        QTRY_VERIFY(picker()->rowCount() > 0);
        shoot(u"picker_pack"_s, u"pickerBox"_s);
        // Typing is imitated by setting the field's text; the model follows in its own time, hence
        // the wait. The tabs are hidden during a search.
        item(u"emojiSearch"_s)->setProperty("text", u"heart"_s);
        QTRY_VERIFY(picker()->isSearching());
        QVERIFY(!item(u"emojiTabs"_s)->isVisible());
        shoot(u"picker_search"_s, u"pickerBox"_s);
    }

    // With nothing used yet, the recent tab it opens on says so, to the eye
    // and to a reader meeting the grid; another tab, a search or a first
    // pick, and the words go.
    void anEmptyRecentTabSaysSo()
    {
        QVERIFY(show());
        view->rootObject()->setProperty("showPicker", true);
        QQuickItem* grid = nullptr;
        // The assignment inside the condition keeps the item as soon as a retry finds it.
        QTRY_VERIFY((grid = item(u"emojiGrid"_s)));
        QQuickItem* words = item(u"emptyRecent"_s);
        QVERIFY(words);
        // Asks anew on each call, because the accessible name has to follow the state of the grid.
        const auto heard = [&] { return QAccessible::queryAccessibleInterface(grid)->text(QAccessible::Name); };
        QTRY_VERIFY(words->isVisible());
        QCOMPARE(grid->property("count").toInt(), 0);
        QCOMPARE(heard(), u"No recent emoji"_s);
        shoot(u"picker_recent_empty"_s, u"pickerBox"_s);

        picker()->selectTab(1);
        QTRY_VERIFY(!words->isVisible());
        QCOMPARE(heard(), u"Emoji"_s);
        picker()->selectTab(0);
        QTRY_VERIFY(words->isVisible());
        // Matches nothing, yet the words must go: they speak of recent emoji, not of an empty
        // search result.
        item(u"emojiSearch"_s)->setProperty("text", u"zzzz"_s);
        QTRY_VERIFY(!words->isVisible());
        // Clearing the field leads back to the recent tab, which is still empty.
        item(u"emojiSearch"_s)->setProperty("text", QString());
        QTRY_VERIFY(words->isVisible());
        // Recorded in the store, not through the picker: the open view must notice it and show one
        // cell.
        store->recordRecentUnicode(u"👍"_s);
        QTRY_VERIFY(!words->isVisible());
        QCOMPARE(grid->property("count").toInt(), 1);
    }

    void clickingACellCallsItsActionOnce()
    {
        QStringList picked;
        QQuickItem* pickerView = openPicker(picked);
        QVERIFY(pickerView);
        QQuickItem* grid = item(u"emojiGrid"_s);
        QTRY_VERIFY(grid->property("count").toInt() > 0);
        QTest::qWait(50);
        // The click needs window coordinates, so a point 28 units in from the grid's corner,
        // within the first cell, is mapped to the scene.
        const QPointF first = grid->mapToScene(QPointF(10 + 18, 10 + 18));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, first.toPoint());
        // One click must give one signal. The pick must also have become the newest recent emoji
        // in the store.
        QCOMPARE(picked.size(), 1);
        QCOMPARE(store->recentUnicode().value(0), picked.value(0));
        // The list is local to this test, so the slot must stop writing to it from here on.
        m_picked = nullptr;
    }

    // By keyboard alone: from the search field Down goes to the emoji, the
    // arrows walk them and Return picks the one that has the keys.
    void keysChooseAnEmoji()
    {
        QStringList picked;
        QQuickItem* pickerView = openPicker(picked);
        QVERIFY(pickerView);
        QQuickItem* grid = item(u"emojiGrid"_s);
        // At least two cells are needed, as the Right key has to move from index 0 to 1.
        QTRY_VERIFY(grid->property("count").toInt() > 1);
        // The function belongs to the QML item, so it is called by name.
        QMetaObject::invokeMethod(pickerView, "focusSearch");
        QTRY_VERIFY(item(u"emojiSearch"_s)->hasActiveFocus());
        const auto key = [&](Qt::Key k) {
            // The key goes to the window, which passes it to whatever has focus; the short wait
            // lets a change of focus take effect before the next check.
            QTest::keyClick(view.get(), k);
            QTest::qWait(20);
        };
        key(Qt::Key_Down);
        QTRY_VERIFY(grid->hasActiveFocus());
        QCOMPARE(grid->property("currentIndex").toInt(), 0);
        key(Qt::Key_Right);
        QCOMPARE(grid->property("currentIndex").toInt(), 1);
        // The cell that has the keys is what a reader hears.
        QCOMPARE(view->activeFocusItem()->property("emoji").toString(),
                 grid->property("currentItem").value<QQuickItem*>()->property("emoji").toString());
        // Read before Return is pressed, to compare the pick with the cell that had the focus at
        // that moment.
        const QString second = view->activeFocusItem()->property("emoji").toString();
        key(Qt::Key_Return);
        QCOMPARE(picked, QStringList { second });

        // Tab from the field reaches the emoji too.
        QMetaObject::invokeMethod(pickerView, "focusSearch");
        item(u"emojiSearch"_s)->setProperty("text", u"heart"_s);
        // Both conditions matter: the grid may still hold cells of the category shown before the
        // search began.
        QTRY_VERIFY(picker()->isSearching() && grid->property("count").toInt() > 0);
        key(Qt::Key_Tab);
        QTRY_VERIFY(grid->hasActiveFocus());
        // Space picks as Return does, and the second entry shows that the picker still works after
        // a first pick.
        key(Qt::Key_Space);
        QCOMPARE(picked.size(), 2);
        m_picked = nullptr;
    }

    // Has to be a slot for the string-based connection. Qt Test does not run it as a test, because
    // it takes a parameter. With no list set, picks are dropped.
    void onPickUnicode(const QString& emoji)
    {
        if (m_picked)
            m_picked->append(emoji);
    }

private:
    // The picker on its first category, each pick of a built-in emoji
    // added to `picked`.
    QQuickItem* openPicker(QStringList& picked)
    {
        store->apply(seeded());
        if (!show())
            return nullptr;
        view->rootObject()->setProperty("showPicker", true);
        QQuickItem* pickerView = item(u"picker"_s);
        // The signal is declared in QML and has no C++ member to point to, so it is connected by
        // its signature.
        connect(pickerView, SIGNAL(pickUnicode(QString)), this, SLOT(onPickUnicode(QString)));
        m_picked = &picked;
        // The recent tab is empty in a new store, so a category is chosen to give the grid cells
        // to click.
        picker()->selectTab(1);
        return pickerView;
    }

    // Points to a list owned by the running test; null between such tests.
    QStringList* m_picked = nullptr;
};

ZELK_TEST_MAIN(TestEmojiViews)
#include "tst_emoji_views.moc"
