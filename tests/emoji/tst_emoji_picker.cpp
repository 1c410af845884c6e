// The picker's and the strip's view models over a store of their own: the
// tabs, the grids, search, picks recorded before they are reported, and
// which picture addresses may load.
#include "emoji/EmojiViewModels.h"
#include "session/EmojiRegistryStore.h"
#include "session/ShortcodeAutocomplete.h"
#include "session/StandardEmoji.h"
#include "support/TestMain.h"

#include <QAbstractItemModelTester>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The id is built from pack and shortcode, so "wave" in p1 becomes e-p1-wave and its grid key
// c:e-p1-wave. The three addresses differ by sm, md and lg, which lets a test tell which rendition
// a view model chose.
CustomEmoji pickerEmoji(const QString& shortcode, const QString& packId = u"p1"_s)
{
    CustomEmoji e;
    e.id = u"e-"_s + packId + u"-"_s + shortcode;
    e.packId = packId;
    e.packSlug = packId;
    e.shortcode = shortcode;
    e.format = u"png"_s;
    e.urls = { u"https://cdn.test/sm/"_s + shortcode, u"https://cdn.test/md/"_s + shortcode,
               u"https://cdn.test/lg/"_s + shortcode };
    return e;
}

EmojiPack pack(const QString& id, const QString& name)
{
    EmojiPack p;
    p.id = id;
    p.slug = id;
    p.name = name;
    p.isEnabled = true;
    return p;
}

// Flattens picks to strings with c: for custom and u: for built-in, so one list comparison checks
// kind, shortcode and order together.
QStringList shortcodes(const QList<AutocompletePick>& picks)
{
    QStringList out;
    for (const AutocompletePick& p : picks)
        out.append((p.isCustom() ? u"c:"_s : u"u:"_s) + p.shortcode());
    return out;
}

// Expected built-in picks in the order the search itself gives them. n must not exceed the number
// of matches, because first(n) requires that many.
QStringList builtIn(const QString& query, qsizetype n)
{
    QStringList out;
    for (const StandardEmoji::Entry& e : StandardEmoji::search(query).first(n))
        out.append(u"u:"_s + e.shortcode);
    return out;
}

} // namespace

class TestEmojiPicker : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> caches;
    // Declared after the directory whose path it is given, so it is also destroyed before it.
    // cleanup() keeps the same order.
    std::unique_ptr<EmojiRegistryStore> store;

    // Hands the store a whole registry, not an addition: a pack or emoji left out of a later call
    // is gone from the view models.
    void apply(QList<EmojiPack> packs, QList<CustomEmoji> emojis)
    {
        EmojiRegistry r;
        r.packs = std::move(packs);
        r.emojis = std::move(emojis);
        store->apply(r);
    }
    static QStringList gridKeys(const EmojiRowsModel& m)
    {
        QStringList out;
        for (int i = 0; i < m.rowCount(); ++i)
            out.append(m.data(m.index(i), EmojiRowsModel::KeyRole).toString());
        return out;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        // Cleared before the store is built, so settings left by an earlier test are not there
        // when it starts.
        QSettings().clear();
        caches = std::make_unique<QTemporaryDir>();
        store = std::make_unique<EmojiRegistryStore>(
            EmojiRegistryStore::Environment { nullptr, nullptr, caches->path() });
    }
    void cleanup()
    {
        store.reset();
        caches.reset();
    }

    // The rows fix a limit of eight suggestions, custom ones first and built-in ones filling the
    // rest: 3 custom leave room for 5 built-in, and 10 custom are cut to 8 with no built-in at
    // all.
    void suggestions_data()
    {
        QTest::addColumn<int>("customMatches");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no custom match") << 0 << u"heart"_s << builtIn(u"heart"_s, 8);
        QTest::newRow("three custom matches")
            << 3 << u"heart"_s
            << (QStringList { u"c:heart0"_s, u"c:heart1"_s, u"c:heart2"_s } + builtIn(u"heart"_s, 5));
        QStringList eight;
        for (int i = 0; i < 8; ++i)
            eight.append(u"c:heart"_s + QString::number(i));
        QTest::newRow("ten custom matches") << 10 << u"heart"_s << eight;
        QTest::newRow("plus one") << 0 << u"+1"_s << QStringList { u"u:+1"_s };
        // The query's case is ignored. "grinning" does not contain "smile", so the built-in search
        // matches on more than the shortcode.
        QTest::newRow("capitals") << 0 << u"SMILE"_s
                                  << QStringList { u"u:grinning"_s, u"u:smiley"_s,      u"u:smile"_s,
                                                   u"u:grin"_s,     u"u:sweat_smile"_s, u"u:slightly_smiling_face"_s,
                                                   u"u:blush"_s };
        // An empty query suggests nothing, even with custom emoji at hand.
        QTest::newRow("empty") << 3 << QString() << QStringList();
        QTest::newRow("nothing matches") << 3 << u"zzzq"_s << QStringList();
    }
    void suggestions()
    {
        QFETCH(int, customMatches);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        // Present for every row and expected in none: its capital H keeps it from matching
        // "heart", although a query in capitals does match lower-case shortcodes.
        QList<CustomEmoji> emojis { pickerEmoji(u"Heartbeat"_s) };
        for (int i = 0; i < customMatches; ++i)
            emojis.append(pickerEmoji(u"heart"_s + QString::number(i)));
        // No pack is registered, yet the emoji are expected: suggestions do not depend on the pack
        // being listed.
        apply({}, emojis);
        QCOMPARE(shortcodes(ShortcodeAutocomplete::suggestions(query, *store)), expected);
    }

    void theTabsAndTheirGrids()
    {
        apply({ pack(u"p1"_s, u"Team"_s), pack(u"p2"_s, u"Q"_s), pack(u"p3"_s, u"🎉 Party"_s) },
              { pickerEmoji(u"wave"_s), pickerEmoji(u"ok"_s) });
        EmojiPickerModel picker;
        picker.setStore(store.get());
        // The testers stay attached for the rest of the test, so they also check the signals the
        // models send when the tab changes and when the registry is replaced.
        QAbstractItemModelTester tabsTester(picker.tabs());
        QAbstractItemModelTester gridTester(&picker);

        // Ten fixed tabs come first, the recent one at 0 and the built-in categories at 1 to 9,
        // then one for each pack. Pack tabs therefore start at index 10.
        QCOMPARE(picker.tabs()->count(), 10 + 3);
        QCOMPARE(picker.selectedIndex(), 0);
        QVERIFY(picker.tabs()->rows().at(0).isSelected);
        QCOMPARE(picker.tabs()->rows().at(0).glyph, u"\U0001F550"_s);
        QCOMPARE(picker.tabs()->rows().at(9).glyph, u"\U0001F3F3\uFE0F"_s);
        // A new picker on the recent tab with nothing recent: empty.
        QCOMPARE(picker.rowCount(), 0);

        // A pack with emoji shows its first one; without, two characters of
        // its name (one for a one-letter name, a cluster counting as one).
        const auto& tabs = picker.tabs()->rows();
        QCOMPARE(tabs.at(10).imageUrl, QUrl(u"https://cdn.test/sm/wave"_s));
        QVERIFY(tabs.at(10).label.isEmpty());
        QCOMPARE(tabs.at(11).label, u"Q"_s);
        // The emoji takes two UTF-16 units, so cutting the name after two units would lose the
        // space. Counted as characters, the label is the emoji and the space.
        QCOMPARE(tabs.at(12).label, u"🎉 "_s);
        QVERIFY(tabs.at(11).imageUrl.isEmpty());

        picker.selectTab(9);
        QCOMPARE(picker.rowCount(), 0); // the flags
        picker.selectTab(1);
        // Tab n shows category n - 1 of entriesByCategory(), because tab 0 is the recent one.
        QCOMPARE(picker.rowCount(), int(StandardEmoji::entriesByCategory().first().second.size()));
        QCOMPARE(picker.data(picker.index(0), EmojiRowsModel::EmojiRole).toString(),
                 StandardEmoji::entriesByCategory().first().second.first().emoji);
        QVERIFY(picker.data(picker.index(0), EmojiRowsModel::ToolTipRole).toString().isEmpty());

        picker.selectTab(10);
        QCOMPARE(gridKeys(picker), (QStringList { u"c:e-p1-wave"_s, u"c:e-p1-ok"_s }));
        // The grid's medium picture, the shortcode as the tooltip.
        QCOMPARE(picker.data(picker.index(0), EmojiRowsModel::ImageUrlRole).toUrl(),
                 QUrl(u"https://cdn.test/md/wave"_s));
        QCOMPARE(picker.data(picker.index(0), EmojiRowsModel::ToolTipRole).toString(), u":wave:"_s);

        // The registry drops the selected pack: no tab lit, an empty grid.
        apply({ pack(u"p2"_s, u"Q"_s) }, { pickerEmoji(u"wave"_s) });
        // 10 fixed tabs and the one pack left. p2 now sits at index 10, where p1 was, but the
        // selection follows the pack and not the position, so it becomes -1 and does not slide
        // onto p2.
        QCOMPARE(picker.tabs()->count(), 11);
        QCOMPARE(picker.selectedIndex(), -1);
        for (const auto& row : picker.tabs()->rows())
            QVERIFY(!row.isSelected);
        QCOMPARE(picker.rowCount(), 0);
    }

    void searchHidesTheTabsAndKeepsTheSelection()
    {
        // "aheart" contains the query without starting with it, and is missing from the expected
        // list: custom emoji match by prefix. The two that match keep their registry order.
        apply({ pack(u"p1"_s, u"Team"_s) },
              { pickerEmoji(u"heartbeat"_s), pickerEmoji(u"wave"_s), pickerEmoji(u"heart_team"_s),
                pickerEmoji(u"aheart"_s) });
        EmojiPickerModel picker;
        picker.setStore(store.get());
        QAbstractItemModelTester gridTester(&picker);
        picker.selectTab(3);
        // Attached after selectTab(), so the three signals counted at the end belong to the three
        // setQuery() calls.
        QSignalSpy searching(&picker, &EmojiPickerModel::queryChanged);

        picker.setQuery(u"HEART"_s);
        QVERIFY(picker.isSearching());
        QStringList expected { u"c:e-p1-heartbeat"_s, u"c:e-p1-heart_team"_s };
        // The grid lists every built-in match, without the strip's limit of eight: 2 custom and 15
        // built-in rows. A built-in row's key holds the emoji itself, not its shortcode.
        for (const StandardEmoji::Entry& e : StandardEmoji::search(u"heart"_s))
            expected.append(u"u:"_s + e.emoji);
        QCOMPARE(StandardEmoji::search(u"heart"_s).size(), 15);
        QCOMPARE(gridKeys(picker), expected);

        // A lone space is not trimmed to an empty query: the picker goes on searching and finds
        // nothing.
        picker.setQuery(u" "_s);
        QVERIFY(picker.isSearching());
        QCOMPARE(picker.rowCount(), 0);

        picker.setQuery(QString());
        QVERIFY(!picker.isSearching());
        // The tab chosen before the search is still selected, and its grid, category 3 - 1 = 2,
        // comes back.
        QCOMPARE(picker.selectedIndex(), 3);
        QCOMPARE(picker.rowCount(), int(StandardEmoji::entriesByCategory().at(2).second.size()));
        QCOMPARE(searching.count(), 3);
    }

    void aPickIsRecordedBeforeItIsReported()
    {
        apply({ pack(u"p1"_s, u"Team"_s) }, { pickerEmoji(u"wave"_s), pickerEmoji(u"ok"_s) });
        EmojiPickerModel picker;
        picker.setStore(store.get());
        QStringList recentAtReport;
        int reports = 0;
        // The recent list is read inside the slot, which runs during pick(). Read after pick()
        // returned, it would be filled in either order and prove nothing. A QCOMPARE that fails in
        // here leaves only the lambda, but still fails the test.
        connect(&picker, &EmojiPickerModel::pickedUnicode, this, [&](const QString& emoji) {
            ++reports;
            recentAtReport = store->recentUnicode();
            QCOMPARE(emoji, StandardEmoji::entriesByCategory().first().second.at(2).emoji);
        });
        QString customAtReport;
        connect(&picker, &EmojiPickerModel::pickedCustom, this, [&](const QVariant& emoji) {
            ++reports;
            // value(0) gives an empty string when nothing is recorded yet, which the check after
            // the pick would catch.
            customAtReport = store->recentShortcodes().value(0);
            // The whole record, as a reaction needs it.
            QCOMPARE(emoji.value<CustomEmoji>(), pickerEmoji(u"ok"_s));
        });
        picker.selectTab(1);
        picker.pick(2);
        QCOMPARE(reports, 1);
        QCOMPARE(recentAtReport.value(0), StandardEmoji::entriesByCategory().first().second.at(2).emoji);
        picker.selectTab(10);
        picker.pick(1);
        QCOMPARE(reports, 2);
        QVERIFY(!customAtReport.isEmpty());
        // The pack's grid has two rows, so row 7 is ignored and nothing is reported.
        picker.pick(7); // past the grid
        QCOMPARE(reports, 2);

        // The recent tab: built-in ones first, then the custom ones.
        picker.selectTab(0);
        QCOMPARE(
            gridKeys(picker),
            (QStringList { u"u:"_s + StandardEmoji::entriesByCategory().first().second.at(2).emoji, u"c:e-p1-ok"_s }));
        // Picking on the recent tab reorders it after the pick was taken.
        picker.pick(1);
        // Recording the pick changes the very list it was read from. The slot above still has to
        // receive "ok", and the list stays at two rows because a repeated pick adds no duplicate.
        QCOMPARE(reports, 3);
        QCOMPARE(gridKeys(picker).size(), 2);
    }

    // An address loads only with an http or https scheme and a host. "https:x.png" has the scheme
    // but no host, so it is turned down like the relative path.
    void onlyWebPicturesLoad_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("loads");
        QTest::newRow("https") << u"https://cdn.test/x.png"_s << true;
        QTest::newRow("http") << u"http://127.0.0.1:9/x.png"_s << true;
        QTest::newRow("file") << u"file:///etc/hostname"_s << false;
        QTest::newRow("qrc") << u"qrc:/icons/glyphs.txt"_s << false;
        QTest::newRow("relative") << u"/seed-media/x.png"_s << false;
        QTest::newRow("no host") << u"https:x.png"_s << false;
    }
    void onlyWebPicturesLoad()
    {
        QFETCH(QString, address);
        QFETCH(bool, loads);
        CustomEmoji e = pickerEmoji(u"wave"_s);
        // All three renditions get the address, because the tab shows the small picture and the
        // grid the medium one.
        e.urls = { address, address, address };
        apply({ pack(u"p1"_s, u"Team"_s) }, { e });
        EmojiPickerModel picker;
        picker.setStore(store.get());
        picker.selectTab(10);
        QCOMPARE(picker.data(picker.index(0), EmojiRowsModel::ImageUrlRole).toUrl().isEmpty(), !loads);
        QCOMPARE(picker.tabs()->rows().at(10).imageUrl.isEmpty(), !loads);
        ShortcodeAutocompleteModel strip;
        strip.setStore(store.get());
        // "wa" is a prefix of "wave", and custom matches come first, so row 0 is the emoji under
        // test.
        strip.setQuery(u"wa"_s);
        QCOMPARE(strip.data(strip.index(0), EmojiRowsModel::ImageUrlRole).toUrl().isEmpty(), !loads);
    }

    void theStripCommitsTheRowsInsertion()
    {
        apply({}, { pickerEmoji(u"smirkcat"_s) });
        ShortcodeAutocompleteModel strip;
        strip.setStore(store.get());
        QAbstractItemModelTester tester(&strip);
        strip.setQuery(u"smi"_s);
        QSignalSpy committed(&strip, &ShortcodeAutocompleteModel::committed);
        // Row 0 is the custom match and inserts its shortcode between colons. Row 1 is the first
        // built-in match and inserts the emoji character itself.
        strip.commit(0);
        strip.commit(1);
        QCOMPARE(committed.count(), 2);
        QCOMPARE(committed.at(0).at(0).toString(), u":smirkcat:"_s);
        QCOMPARE(committed.at(1).at(0).toString(), u"😀"_s);
        // A registry that arrives later reaches an open strip.
        strip.setQuery(u"qxj"_s);
        QCOMPARE(strip.count(), 0);
        apply({}, { pickerEmoji(u"smirkcat"_s), pickerEmoji(u"qxjk"_s) });
        // setQuery() is not called again: the strip has to run its present query anew when the
        // store changes, and now finds "qxjk".
        QCOMPARE(strip.count(), 1);
    }
};

ZELK_TEST_MAIN(TestEmojiPicker)
#include "tst_emoji_picker.moc"
