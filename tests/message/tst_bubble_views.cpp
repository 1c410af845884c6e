// Bubbles in an offscreen window, their pictures from the in-process server:
// what each state draws, the right click, text selection, link and quote
// clicks, reaction badges, and the screenshots under <build>/screenshots.
#include "support/ApiHarness.h"

#include "chat/ChatViewModel.h"
#include "chat/LocalThumbnailProvider.h"
#include "message/BubblePresenter.h"
#include "platform/Appearance.h"
#include "platform/UrlOpener.h"
#include "session/EmojiRegistryStore.h"
#include "support/Screenshots.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"
#include "ui/IconProvider.h"
#include "ui/images/ImageCache.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFont>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cmath>

ZELK_IMPORT_QML_PLUGIN(Zelk_MessagePlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_UiPlugin)

using namespace Qt::StringLiterals;

namespace {

// One fixed moment in UTC serves as both createdAt and editedAt, so the data doesn't depend on the
// day or time zone of the run. The clock text in a bubble is separate: msg() writes "9:41 AM"
// itself.
const QDateTime kAt(QDate(2026, 12, 15), QTime(9, 41), Qt::UTC);

QVariantMap bubblePerson(const QString& id, const QString& name)
{
    return { { u"id"_s, id }, { u"name"_s, name }, { u"email"_s, id + u"@acme.test"_s } };
}

// One line of the conversation as the scene takes it. Left at the defaults, a row is a lone
// message from someone else: both first and last of its run. The tests fill it by position, so the
// order of the fields matters.
struct Row {
    QVariantMap message;
    bool own = false;
    bool first = true;
    bool last = true;
    bool highlighted = false;

    // The implicit conversion lets a Row stand directly in a QVariantList or be appended to one.
    // The keys here are the names under which the scene receives each row.
    operator QVariant() const
    {
        return QVariantMap { { u"message"_s, message },
                             { u"own"_s, own },
                             { u"first"_s, first },
                             { u"last"_s, last },
                             { u"highlighted"_s, highlighted } };
    }
};

// A complete message with default fields, which extra can add to or replace. The author's id is
// copied into authorId, so the two agree unless extra says otherwise.
QVariantMap msg(const QString& content, const QVariantMap& author, QVariantMap extra = {})
{
    QVariantMap m { { u"content"_s, content },
                    { u"authorId"_s, author.value(u"id"_s) },
                    { u"author"_s, author },
                    { u"timeText"_s, u"9:41 AM"_s },
                    { u"createdAt"_s, kAt } };
    // Merged last because inserting a map overwrites equal keys: whatever the caller passes wins
    // over the defaults above.
    m.insert(extra);
    return m;
}

// One reaction as a message carries it. With an invalid emoji and no custom one there is nothing
// to draw, the case accessories() expects to appear as "?".
QVariantMap reaction(const QString& key, const QVariant& emoji, int count, bool mine, QVariant custom = {})
{
    QVariantList users;
    const QStringList names { u"Ann"_s, u"Bo"_s, u"Cy"_s, u"Di"_s, u"Ed"_s };
    // The users list is as long as count. Names repeat after five: a count of 7 would give Ann,
    // Bo, Cy, Di, Ed, Ann, Bo, with the ids repeating too.
    for (int i = 0; i < count; ++i)
        users.append(QVariantMap { { u"id"_s, names.at(i % 5).toLower() }, { u"name"_s, names.at(i % 5) } });
    return { { u"reactionKey"_s, key }, { u"emoji"_s, emoji }, { u"customEmoji"_s, custom },
             { u"count"_s, count },     { u"users"_s, users }, { u"hasReacted"_s, mine } };
}

const QVariantMap kAnn = bubblePerson(u"usr_ann"_s, u"Ann Lee"_s);
const QVariantMap kBo = bubblePerson(u"usr_bo"_s, u"Bo Park"_s);
const QVariantMap kAda = bubblePerson(u"usr_ada"_s, u"Ada"_s);

} // namespace

// Every test goes the same way: init() starts a fresh server harness, the test builds rows and
// usually hands them to show(), finds drawn items by objectName through items(), and reads back
// what the scene or the opener recorded. cleanup() then takes it all down. The appearance, emoji
// registry and image cache are shared by the whole process, so a test that changes one must leave
// it as the next expects.
class TestBubbleViews : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> h;
    // Declared after the harness, so it is also destroyed before it. Item pointers from items()
    // belong to this view and die when it is replaced or reset.
    std::unique_ptr<QQuickView> view;
    // Holds whatever is cached under XDG_CACHE_HOME during the run, and is removed when the test
    // object is destroyed.
    QTemporaryDir cacheHome;
    // Registered once for the whole run and emptied by init(), so each test sees only the
    // addresses it opened itself.
    FakeUrlOpener opener;

    // The address depends on the running harness, so this can only be called between init() and
    // cleanup(). The leading slash makes the path replace any path in the base address.
    QString media(const QString& name) const
    {
        return h->server.baseUrl().resolved(QUrl(u"/seed-media/"_s + name)).toString();
    }
    QVariantMap partyEmoji() const
    {
        return { { u"id"_s, u"emo_party"_s },
                 { u"shortcode"_s, u"party"_s },
                 { u"sm"_s, media(u"emoji-party-32.png"_s) } };
    }
    // Loads the scene with these rows in a new window, replacing any earlier one. Returns null
    // when the QML fails to load or the window isn't exposed in time, so callers wrap it in
    // QVERIFY before touching any item.
    QQuickItem* show(const QVariantList& rows, bool group = true)
    {
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(u"qrc:/qt/qml"_s);
        // The engine takes ownership of its image providers, and each view has its own engine, so
        // new ones are made on every call. They must be in place before setSource, which starts
        // loading items that may ask for them.
        view->engine()->addImageProvider(u"icon"_s, new IconProvider);
        view->engine()->addImageProvider(LocalThumbnailProvider::kName, new LocalThumbnailProvider);
        // Initial properties only count when given before setSource: the root object is created
        // with them, so its bindings see the rows from their first evaluation.
        view->setInitialProperties({ { u"rows"_s, rows }, { u"isGroupChat"_s, group } });
        view->setResizeMode(QQuickView::SizeViewToRootObject);
        view->setSource(QUrl::fromLocalFile(QStringLiteral(ZELK_TEST_SOURCE_DIR "/BubbleScene.qml")));
        for (const auto& e : view->errors())
            qWarning() << e.toString();
        if (!view->rootObject())
            return nullptr;
        view->show();
        return QTest::qWaitForWindowExposed(view.get(), 5000 * kSlowdown) ? view->rootObject() : nullptr;
    }
    // Walks the item tree depth first, parents before children, so matches come out in child order
    // and the tests can index them by row. Visibility is inherited, so stopping at a hidden item
    // loses nothing drawn below it. An item with opacity 0 is still visible here and is found.
    static void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out)
    {
        if (!item->isVisible())
            return;
        if (item->objectName() == name)
            out.append(item);
        for (QQuickItem* child : item->childItems())
            collect(child, name, out);
    }
    // Searches the tree afresh on each call, so the result is a snapshot. Something that appears
    // later, such as a loaded picture, needs another call.
    QList<QQuickItem*> items(const char* name) const
    {
        QList<QQuickItem*> out;
        collect(view->rootObject(), QString::fromLatin1(name), out);
        return out;
    }
    // Scene coordinates are also the window's, so the point can go straight to the QTest mouse
    // functions.
    QPoint centre(QQuickItem* item) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    // Reads one of the lists in which the scene's root records events, such as quoteTaps or
    // menuFrames. A misspelt property gives an empty list rather than an error.
    QVariantList list(const char* property) const { return view->rootObject()->property(property).toList(); }
    // The wait gives the scene time to settle before it is captured. A failing QVERIFY here marks
    // the test as failed but returns only from this function, so the calling test goes on.
    void shoot(const QString& name)
    {
        QTest::qWait(150);
        QVERIFY(saveLightAndDark(*view, QStringLiteral(ZELK_SCREENSHOT_DIR), u"bubble_"_s + name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
        // The graphics API has to be chosen before the first Quick window exists, which is why it
        // happens here and not in show(). Any non-empty ZELK_SHOTS_RHI leaves Qt's own choice in
        // place.
        if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
        BubblePresenter::setUrlOpener(&opener);
    }
    void init()
    {
        // The server comes first, because media() below needs its base address.
        h = std::make_unique<ApiHarness>();
        CustomEmoji party;
        party.id = u"emo_party"_s;
        party.shortcode = u"party"_s;
        party.urls.sm = media(u"emoji-party-32.png"_s);
        // The registry is shared, so it is filled again for each test; accessories() empties it
        // halfway through. The id, shortcode and small picture match partyEmoji().
        EmojiRegistryStore::shared().apply(EmojiRegistry { {}, { party }, {} });
        opener.opened.clear();
    }
    void cleanup()
    {
        // The view goes first, while the server its pictures come from still runs, and the short
        // wait lets events left by its destruction be handled. The server goes last.
        view.reset();
        QTest::qWait(10);
        EmojiRegistryStore::shared().apply(EmojiRegistry::empty());
        ImageCache::shared().memory().clear();
        h.reset();
    }

    void aConversation()
    {
        // The flags after each message are own, first, last and highlighted. They make three runs:
        // two messages from Ann, three of the user's own as Ada, and one from Bo.
        const QVariantList rows {
            Row { msg(u"Morning all: the release notes are up."_s, kAnn), false, true, false },
            Row { msg(u"Can someone check the dark screenshots?"_s, kAnn), false, false, true },
            Row { msg(u"On it."_s, kAda, { { u"isOptimistic"_s, true } }), true, true, false },
            Row { msg(u"Done, they look right."_s, kAda), true, false, false },
            Row { msg(u"Fixed the typo too"_s, kAda, { { u"isRead"_s, true }, { u"editedAt"_s, kAt } }), true, false,
                  true },
            Row { msg(u"Thanks!"_s, kBo, { { u"editedAt"_s, kAt } }), false, true, true, true },
        };
        QVERIFY(show(rows));
        // Names on the first of each run of other people's messages only.
        const auto names = items("senderName");
        // Rows 0 and 5 carry a name. Row 2 also begins a run, but it is the user's own.
        QCOMPARE(names.size(), 2);
        QCOMPARE(names.at(0)->property("text").toString(), u"Ann Lee"_s);
        QCOMPARE(names.at(1)->property("text").toString(), u"Bo Park"_s);
        QCOMPARE(items("editedMark").size(), 2);
        QStringList marks;
        for (QQuickItem* m : items("deliveryMark"))
            marks.append(m->property("kind").toString());
        // One mark for each of the user's own rows, from top to bottom: the optimistic one is
        // pending, the one with no flag is delivered and the one with isRead is read.
        QCOMPARE(marks, (QStringList { u"pending"_s, u"delivered"_s, u"read"_s }));
        // Own bubbles hug the right edge, others the left.
        const auto bubbles = items("bubble");
        QCOMPARE(bubbles.size(), 6);
        // The scene keeps a margin of 16 on each side. An own bubble ends exactly there, while the
        // other side's begins a further 30 in, at 46.
        const qreal right = view->rootObject()->width() - 16;
        QCOMPARE(bubbles.at(2)->mapToScene(QPointF(bubbles.at(2)->width(), 0)).x(), right);
        QCOMPARE(bubbles.at(0)->mapToScene({}).x(), 16.0 + 30);
        QCOMPARE(items("bubbleHighlight").size(), 1);
        shoot(u"conversation"_s);
    }

    // Only an address the image view can load gets the picture's area.
    void aPreviewWithoutAUsablePictureHasNoImageArea()
    {
        QVariantList rows;
        for (const QString& image : { u"::not an address"_s, u"ftp://acme.test/p.png"_s, u"file:///etc/p.png"_s,
                                      QString(), media(u"preview-1.png"_s) }) {
            QVariantMap preview { { u"url"_s, u"https://acme.test/notes"_s }, { u"title"_s, u"Notes"_s } };
            // A null QString leaves the key out altogether, so the fourth row tests a preview with
            // no image entry, not one with an empty address.
            if (!image.isNull())
                preview.insert(u"image"_s, image);
            rows.append(Row { msg(u"https://acme.test/notes"_s, kAnn, { { u"linkPreview"_s, preview } }) });
        }
        QVERIFY(show(rows));
        // Five previews, one area: only the picture on the test server counts. items() skips
        // hidden items, so an area that exists but isn't visible passes as absent.
        QCOMPARE(items("linkImage").size(), 1);
    }

    // A short reply is as wide as its quote's line needs, up to the
    // bubble's maximum; a long quote is cut there.
    void shortReplyWidensForItsQuote()
    {
        const auto quoting = [](const QString& content) {
            return QVariantMap { { u"id"_s, u"m0"_s },
                                 { u"content"_s, content },
                                 { u"authorId"_s, u"usr_ann"_s },
                                 { u"authorName"_s, u"Ann Lee"_s } };
        };
        const QVariantList rows {
            Row { msg(u"Ok"_s, kBo, { { u"replyTo"_s, quoting(u"Question: the launch moves to Friday?"_s) } }) },
            Row { msg(u"Ok"_s, kBo,
                      { { u"replyTo"_s, quoting(u"Question: "_s + u"the launch moves to Friday, "_s.repeated(8)) } }) },
        };
        QVERIFY(show(rows));
        const QList<QQuickItem*> lines = items("quotePreviewLine");
        QCOMPARE(lines.size(), 2);
        QVERIFY2(!lines.at(0)->property("truncated").toBool(),
                 qPrintable(u"cut at %1 of %2"_s.arg(lines.at(0)->width()).arg(lines.at(0)->implicitWidth())));
        QVERIFY(lines.at(1)->property("truncated").toBool());
        const QList<QQuickItem*> blocks = items("quoteBlock");
        // The quote's block has to leave 16 of the bubble's maximum of 420, so it can be at most
        // 404 wide.
        QVERIFY(blocks.at(1)->width() + 16 <= 420);
        QVERIFY(blocks.at(1)->width() > blocks.at(0)->width());
        shoot(u"short_reply"_s);
    }

    void accessories()
    {
        // The quoted message has no text but does have a thumbnail, which is why its line is
        // expected to read "Photo".
        const QVariantMap reply { { u"id"_s, u"m0"_s },
                                  { u"content"_s, u""_s },
                                  { u"authorId"_s, u"usr_ann"_s },
                                  { u"authorName"_s, u"Ann Lee"_s },
                                  { u"thumbnailUrl"_s, media(u"photo-3.png"_s) } };
        const QVariantMap preview { { u"url"_s, u"https://acme.test/notes"_s },
                                    { u"siteName"_s, u"Acme"_s },
                                    { u"title"_s, u"Release notes for the winter update, with every change"_s },
                                    { u"description"_s, u"What changed, what moved and what to try first."_s },
                                    { u"image"_s, media(u"preview-1.png"_s) } };
        const QVariantList rows {
            Row { msg(u"\U0001F389\U0001F44D"_s, kAnn) },
            Row { msg(u"Love it :party:"_s, kAda), true },
            Row { msg(u"Yes, this one"_s, kBo, { { u"replyTo"_s, reply } }) },
            Row { msg(u"Notes: https://acme.test/notes"_s, kAda, { { u"linkPreview"_s, preview } }), true },
            Row { msg(u"Reactions here"_s, kBo,
                      { { u"reactions"_s,
                          QVariantList { reaction(u"a"_s, u"\U0001F44D"_s, 5, true),
                                         reaction(u"b"_s, u"\U0001F525"_s, 1, false),
                                         reaction(u"c"_s, QVariant(), 2, false, partyEmoji()),
                                         reaction(u"d"_s, QVariant(), 1, false) } } }) },
            Row { msg(u"And on mine"_s, kAda,
                      { { u"reactions"_s,
                          QVariantList { reaction(u"a"_s, u"\U0001F44D"_s, 2, true),
                                         reaction(u"b"_s, u"\U0001F525"_s, 1, false) } } }),
                  true },
        };
        QVERIFY(show(rows));
        // The picture arrives from the server after the window is shown, so this polls instead of
        // checking once. The emptiness test comes first because first() must not be called on an
        // empty list.
        QTRY_VERIFY(!items("linkImage").isEmpty() && items("linkImage").first()->property("status").toInt() == 2);
        // The jumbo form: no fill, no border.
        QCOMPARE(items("jumboText").size(), 1);
        QCOMPARE(items("bubbleFill").size(), 5);
        QCOMPARE(items("emojiText").size(), 1);
        QCOMPARE(items("quotePreviewLine").first()->property("text").toString(), u"Photo"_s);
        QCOMPARE(items("quotePhotoIcon").size(), 1);
        QCOMPARE(items("quoteThumbnail").size(), 1);
        // Counts from two up; "?" for a reaction with nothing to show.
        QStringList counts;
        for (QQuickItem* c : items("badgeCount"))
            counts.append(c->property("text").toString());
        // Bo's badges count 5, 1, 2 and 1, and the user's own 2 and 1. The ones show no number,
        // which leaves 5, 2, 2.
        QCOMPARE(counts, (QStringList { u"5"_s, u"2"_s, u"2"_s }));
        // The custom emoji is a picture and has no badgeEmoji text, so "?" is third here although
        // its capsule is the fourth, index 3 below.
        QCOMPARE(items("badgeEmoji").at(2)->property("text").toString(), u"?"_s);
        shoot(u"accessories"_s);

        // Clicks: the quote, a unicode badge, a custom badge, the "?" badge, the card.
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(items("quoteBlock").first()));
        QCOMPARE(list("quoteTaps"), QVariantList { u"m0"_s });
        const auto badges = items("badgeCapsule");
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(badges.at(0)));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(badges.at(2)));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(badges.at(3)));
        // Three badges were clicked but each list has one entry: a unicode reaction reports its
        // character, a custom one its id, and "?" reports nothing.
        QCOMPARE(list("reactions"), QVariantList { u"\U0001F44D"_s });
        QCOMPARE(list("customReactions"), QVariantList { u"emo_party"_s });
        // Deleted from the workspace: the badge does nothing.
        EmojiRegistryStore::shared().apply(EmojiRegistry::empty());
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(badges.at(2)));
        QCOMPARE(list("customReactions").size(), 1);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(items("linkTitle").first()));
        QCOMPARE(opener.opened, QList<QUrl> { QUrl(u"https://acme.test/notes"_s) });
    }

    // Every badge's capsule shows against what lies under it, in both
    // appearances: on other people's bubbles (whose fill is the control
    // colour too), on the user's own and on a jumbo message without a bubble.
    void everyReactionCapsuleStandsOut()
    {
        // One reaction by others and one that includes the user, so both looks of a capsule are
        // checked. On three messages that makes six capsules.
        const QVariantList both { reaction(u"p"_s, u"\U0001F389"_s, 1, false),
                                  reaction(u"t"_s, u"\U0001F44D"_s, 2, true) };
        const QVariantList rows {
            Row { msg(u"Shipped"_s, kBo, { { u"reactions"_s, both } }) },
            Row { msg(u"Mine"_s, kAda, { { u"reactions"_s, both } }), true },
            Row { msg(u"\U0001F680"_s, kAnn, { { u"reactions"_s, both } }) },
        };
        QVERIFY(show(rows));
        QCOMPARE(items("jumboText").size(), 1);
        const auto capsules = items("badgeCapsule");
        QCOMPARE(capsules.size(), 6);
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            QTest::qWait(50);
            const QImage with = view->grabWindow();
            // Opacity, unlike visibility, keeps the capsules' place in the layout, so the two
            // pictures differ only in the capsules and what they contain.
            for (QQuickItem* c : capsules)
                c->setOpacity(0);
            const QImage without = view->grabWindow();
            for (QQuickItem* c : capsules)
                c->setOpacity(1);
            for (qsizetype i = 0; i < capsules.size(); ++i) {
                // In the padding beside the label, on both ends.
                const QRectF r = capsules.at(i)->mapRectToScene(capsules.at(i)->boundingRect());
                for (const qreal x : { r.left() + 4, r.right() - 4 }) {
                    // Scene coordinates are used directly as image pixels, which holds at a device
                    // pixel ratio of 1.
                    const QPoint p = QPointF(x, r.center().y()).toPoint();
                    const QColor a = with.pixelColor(p);
                    const QColor b = without.pixelColor(p);
                    // The differences of the three channels added up, from 0 to 765. A grey 10
                    // levels away from what lies under it gives 30 and just passes; 9 levels gives
                    // 27 and fails.
                    const int difference
                        = std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
                    QVERIFY2(difference >= 30,
                             qPrintable(u"badge %1 %2: %3 over %4"_s.arg(i).arg(dark ? u"dark"_s : u"light"_s, a.name(),
                                                                                b.name())));
                }
            }
        }
        // The appearance is shared, so the forced value is lifted before the screenshots and the
        // tests that follow.
        AppAppearance::shared().setForcedDark(std::nullopt);
        shoot(u"reaction_capsules"_s);
    }

    void markupShowsLiterallyAndLinksStillWork()
    {
        const QString text = u"<b>not bold</b> <img src=\"file:///etc/hosts\"> see https://acme.test/x"_s;
        // Links are given as a start and a length in the QString. Here the address starts at 50
        // and is 19 long, in a text of 69.
        const qsizetype at = text.indexOf(u"https"_s);
        const QVariantList links { QVariantMap { { u"start"_s, at },
                                                 { u"length"_s, text.size() - at },
                                                 { u"url"_s, text.mid(at) },
                                                 { u"underline"_s, false } } };
        const QVariantList rows { Row { msg(text, kBo, { { u"text"_s, text }, { u"links"_s, links } }) },
                                  Row { msg(text, kAda, { { u"text"_s, text }, { u"links"_s, links } }), true } };
        QVERIFY(show(rows));
        const auto edits = items("richText");
        QCOMPARE(edits.size(), 2);
        for (QQuickItem* edit : edits) {
            QString shown;
            QMetaObject::invokeMethod(edit, "getText", Q_RETURN_ARG(QString, shown), Q_ARG(int, 0),
                                      Q_ARG(int, edit->property("length").toInt()));
            // getText returns the text without formatting. Had the tags been taken as markup they
            // would be missing from it, so equality shows that every character is drawn as typed.
            QCOMPARE(shown, text);
        }
        shoot(u"markup"_s);
        // A click on the link opens it through the opener.
        QRectF r;
        // Three characters into the address, so the click lands well inside the link and not on
        // its edge. The message clicked is the user's own, the second row.
        QMetaObject::invokeMethod(edits.at(1), "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, int(at + 3)));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, edits.at(1)->mapToScene(r.center()).toPoint());
        QTRY_COMPARE(opener.opened, QList<QUrl> { QUrl(text.mid(at)) });
    }

    // The bubble is measured for its text without asking the text view, and
    // must come out as wide as the view would have made it: plain text,
    // kept spaces and breaks, markup characters, a link, other scripts and
    // a line too long for the bubble.
    void aBubbleIsAsWideAsItsTextView()
    {
        const QString linked = u"the notes at https://acme.test/notes/winter"_s;
        const qsizetype at = linked.indexOf(u"https"_s);
        const QVariantList links { QVariantMap {
            { u"start"_s, at }, { u"length"_s, linked.size() - at }, { u"url"_s, linked.mid(at) } } };
        const QStringList texts {
            u"Morning all: the release notes are up."_s,
            u"two  spaces,\tthen a tab and   three"_s,
            u"first line\nand a second, longer line\n\n"_s,
            u"<b>not bold</b> & \"quoted\" <br/> text"_s,
            linked,
            u"\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 and back"_s,
            u"\u4eca\u65e5\u306f\u6674\u308c\u3067\u3059 with words after"_s,
            u"Ship it \U0001F680 today, then rest \U0001F634"_s,
            u"a line far too long to fit in one bubble: "_s.repeated(3)
        };
        QVariantList rows;
        QList<QVariantMap> messages;
        for (const QString& text : texts) {
            QVariantMap extra { { u"text"_s, text } };
            if (text == linked)
                extra.insert(u"links"_s, links);
            // Kept so that the look computed below comes from the very same map that the scene was
            // given.
            messages.append(msg(text, kBo, extra));
            // Not the first of a run: no sender's name to widen it.
            rows.append(Row { messages.last(), false, false, true });
        }
        QVERIFY(show(rows));
        const auto edits = items("richText");
        const auto bubbles = items("bubble");
        QCOMPARE(edits.size(), texts.size());
        QCOMPARE(bubbles.size(), texts.size());
        BubblePresenter presenter;
        // The widest a bubble may be: 65% of the width inside the margins, held between 200 and
        // 420. A scene 600 wide gives 0.65 * 568 = 369.2, one 800 wide would give 499.2 and gets
        // 420, and one 300 wide would give 174.2 and gets 200.
        const qreal widest = std::min(420.0, std::max(200.0, 0.65 * (view->rootObject()->width() - 32)));
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const BubbleLook look
                = BubblePresenter::look(messages.at(i), { false, true, false, true }, EmojiRegistryStore::shared());
            const qreal own = edits.at(i)->implicitWidth();
            // The font is taken from the text view itself, since the two widths can only agree
            // when measured in the same font.
            QCOMPARE(presenter.markupWidth(look.markup, look.plainText, edits.at(i)->property("font").value<QFont>()),
                     own);
            // The bubble adds 24 to its text and is rounded up: a text of 101.3 makes 125.3, so
            // 126. Rounded down to 125, only 101 would be left for the text and its last word
            // could wrap.
            QCOMPARE(bubbles.at(i)->width(), std::ceil(std::min(widest, own + 24)));
        }
    }

    // A bubble's text view is told its width before its text is laid out:
    // Qt lays a text given before the view is complete out at no width first,
    // then again at the view's. Counted on the view's own document, from
    // before the bubble is complete.
    void aBubblesTextIsLaidOutOnceAsItIsMade()
    {
        QQmlEngine engine;
        engine.addImportPath(u"qrc:/qt/qml"_s);
        engine.addImageProvider(u"icon"_s, new IconProvider);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Zelk.Message\nMessageBubble { width: 400 }",
                          QUrl(u"qrc:/laidOutOnce.qml"_s));
        const QString wraps = u"a line far too long to fit in one bubble, "_s.repeated(4);
        for (const bool own : { false, true }) {
            // beginCreate stops before the bubble is complete. That gap is where the properties
            // are set and the document's signal is connected, and completeCreate has to follow.
            QObject* made = component.beginCreate(engine.rootContext());
            QVERIFY2(made, qPrintable(component.errorString()));
            // Owned inside the loop, so each bubble is destroyed before the component and the
            // engine it came from.
            std::unique_ptr<QObject> bubble(made);
            component.setInitialProperties(made,
                                           { { u"message"_s, msg(wraps, own ? kAda : kBo) },
                                             { u"isFromCurrentUser"_s, own },
                                             { u"maxBubbleWidth"_s, 260 } });
            auto* edit = made->findChild<QQuickItem*>(u"richText"_s);
            QVERIFY(edit);
            QTextDocument* document = edit->property("textDocument").value<QQuickTextDocument*>()->textDocument();
            // Counts changes of the document's size while it holds text. Laid out at no width
            // first and then at the real one, this long line would change size twice and give 2.
            int layouts = 0;
            // Laying out the empty document as the width settles costs nothing.
            connect(document->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                    [&layouts, document] { layouts += document->isEmpty() ? 0 : 1; });
            component.completeCreate();
            QCOMPARE(layouts, 1);
            // And at the view's width, wrapped: what the reader sees.
            QCOMPARE(document->textWidth(), edit->width());
            // More than one line shows that the text really met the limit of 260. Without
            // wrapping, the single layout would prove little.
            QVERIFY(edit->property("lineCount").toInt() > 1);
        }
    }

    void rightClickOpensTheMenuAndNothingElse()
    {
        const QVariantList rows { Row { msg(u"Select some of this text, then right-click me"_s, kBo) },
                                  Row { msg(u"Mine"_s, kAda), true } };
        QVERIFY(show(rows));
        QQuickItem* bubble = items("bubble").first();
        QTest::mouseClick(view.get(), Qt::RightButton, {}, centre(bubble));
        const QVariantList frames = list("menuFrames");
        QCOMPARE(frames.size(), 1);
        // The menu is given the whole bubble's rectangle in scene coordinates, not the point that
        // was clicked.
        QCOMPARE(frames.first().toRectF(), bubble->mapRectToScene(QRectF(0, 0, bubble->width(), bubble->height())));
        // The bubble keeps the right click to itself: nothing underneath has counted a press.
        QCOMPARE(view->rootObject()->property("pressesBelow").toInt(), 0);
        // Outside every bubble the click reaches what lies below.
        QTest::mouseClick(view.get(), Qt::RightButton, {}, QPoint(int(view->width()) - 4, 4));
        QCOMPARE(view->rootObject()->property("pressesBelow").toInt(), 1);
        QCOMPARE(list("menuFrames").size(), 1);
        // A left drag still selects the text under the catcher.
        QQuickItem* edit = items("richText").first();
        const QPoint from = edit->mapToScene(QPointF(2, edit->height() / 2)).toPoint();
        const QPoint to = edit->mapToScene(QPointF(edit->width() / 2, edit->height() / 2)).toPoint();
        QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
        // The drag goes in steps, press, a short move, then the full distance, because a selection
        // grows from move events while the button is held.
        QTest::mouseMove(view.get(), from + QPoint(10, 0));
        QTest::mouseMove(view.get(), to);
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, to);
        QVERIFY(!edit->property("selectedText").toString().isEmpty());
        // Still the one frame from the first right click: neither the click outside nor the drag
        // asked for a menu.
        QCOMPARE(list("menuFrames").size(), 1);
    }
};

// The class with Q_OBJECT lives in this source file, so the moc output has to be included here,
// after its definition.
ZELK_TEST_MAIN(TestBubbleViews)
#include "tst_bubble_views.moc"
