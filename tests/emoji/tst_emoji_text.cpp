/*
 * Checks how message text is split into text runs and custom emoji, when a message counts as
 * jumbo, and what the built-in emoji table holds and finds. The tokenizing and jumbo tests share
 * one store, filled once before they run with four emoji from two packs, and only read it. Jumbo
 * rows go through the tokenizer first, so they depend on the same names resolving. The table and
 * search tests use no store.
 */
#include "session/EmojiRegistryStore.h"
#include "session/EmojiToken.h"
#include "session/StandardEmoji.h"
#include "support/TestMain.h"

#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The id spells out both pack and name, so an expected piece shows which pack won: slug "other"
// and shortcode "Kk" give "emo_other_Kk".
CustomEmoji custom(const QString& slug, const QString& shortcode)
{
    CustomEmoji e;
    e.id = u"emo_"_s + slug + u'_' + shortcode;
    e.packId = u"pack_"_s + slug;
    e.packSlug = slug;
    e.shortcode = shortcode;
    return e;
}

// "t:<text>" or "c:<id>" per piece, joined by "|".
QString shape(const QList<EmojiToken>& tokens)
{
    // The text run is dereferenced only for a token that is not custom. No tokens give an empty
    // string, while a single empty run would show as "t:".
    QStringList out;
    for (const EmojiToken& t : tokens)
        out << (t.isCustom() ? u"c:"_s + t.customEmoji()->id : u"t:"_s + *t.textRun());
    return out.join(u'|');
}

QString ucs4(std::initializer_list<char32_t> points)
{
    // Building from code points makes joiners and variation selectors visible in the rows, where a
    // literal would hide them.
    return QString::fromUcs4(std::data(points), qsizetype(points.size()));
}

} // namespace

class TestEmojiText : public QObject {
    Q_OBJECT

    QTemporaryDir caches;
    // Declared after the temporary directory, so it is destroyed first, while its cache path still
    // exists.
    std::unique_ptr<EmojiRegistryStore> store;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        store
            = std::make_unique<EmojiRegistryStore>(EmojiRegistryStore::Environment { nullptr, nullptr, caches.path() });
        EmojiRegistry r;
        // The longest name the tokenizer accepts; a row below tries one character more.
        const QString long64(64, u'k');
        r.emojis = { custom(u"zelk"_s, u"K"_s + u"k"_s), custom(u"zelk"_s, u"cd"_s), custom(u"other"_s, u"Kk"_s),
                     custom(u"zelk"_s, long64) };
        store->apply(r);
    }

    // K is "Kk" (pack zelk, shadowing pack other's), N is unknown.
    void tokenize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pieces");
        QTest::newRow("empty") << u""_s << u""_s;
        QTest::newRow("no colon") << u"plain text"_s << u"t:plain text"_s;
        // Only custom emoji become tokens of their own; a built-in shortcode stays in the text.
        QTest::newRow("built-in shortcode") << u":smile:"_s << u"t::smile:"_s;
        QTest::newRow("K inside") << u"hi :Kk: there"_s << u"t:hi |c:emo_zelk_Kk|t: there"_s;
        QTest::newRow("K alone") << u":Kk:"_s << u"c:emo_zelk_Kk"_s;
        // The unknown name is not split off: it joins the blank after it in one text run.
        QTest::newRow("N then K") << u":nn: :Kk:"_s << u"t::nn: |c:emo_zelk_Kk"_s;
        // Two neighbours leave no empty text run between them.
        QTest::newRow("K K") << u":Kk::Kk:"_s << u"c:emo_zelk_Kk|c:emo_zelk_Kk"_s;
        // The colon that closes Kk is used up, so "cd:" is left as text although cd is a known
        // name.
        QTest::newRow("closing colon never opens") << u":Kk:cd:"_s << u"c:emo_zelk_Kk|t:cd:"_s;
        // One letter is too short for a name, so nothing is matched at the first colon and the
        // second is still free to open ":Kk:".
        QTest::newRow("one-letter name skipped") << u":x:Kk:"_s << u"t::x|c:emo_zelk_Kk"_s;
        QTest::newRow("64 allowed") << u":"_s + QString(64, u'k') + u":"_s << u"c:emo_zelk_"_s + QString(64, u'k');
        QTest::newRow("65 not a name") << u":"_s + QString(65, u'k') + u":"_s << u"t::"_s + QString(65, u'k') + u":"_s;
        // A slug before the slash reaches the emoji that the plain name would not.
        QTest::newRow("qualified first") << u":other/Kk:"_s << u"c:emo_other_Kk"_s;
        QTest::newRow("case matters") << u":kk:"_s << u"t::kk:"_s;
        QTest::newRow("blank in name") << u":K k:"_s << u"t::K k:"_s;
        QTest::newRow("accent, dot, plus") << u":Kké: :K.k: :K+k:"_s << u"t::Kké: :K.k: :K+k:"_s;
        QTest::newRow("line breaks and joined emoji kept")
            << u"👨‍👩‍👧\n:Kk:\n🇫🇷"_s << u"t:👨‍👩‍👧\n|c:emo_zelk_Kk|t:\n🇫🇷"_s;
        // Blanks still make a token; only empty text gives an empty list.
        QTest::newRow("blanks only") << u"   "_s << u"t:   "_s;
    }
    void tokenize()
    {
        QFETCH(QString, text);
        QFETCH(QString, pieces);
        const QList<EmojiToken> tokens = EmojiToken::tokenize(text, *store);
        QCOMPARE(shape(tokens), pieces);
        QCOMPARE(tokens.isEmpty(), text.isEmpty());
    }

    void isJumbo_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("jumbo");
        const QString grin = ucs4({ 0x1F600 });
        QTest::newRow("empty") << u""_s << false;
        QTest::newRow("one face") << grin << true;
        QTest::newRow("three faces") << grin + grin + grin << true;
        // Three emoji are the limit.
        QTest::newRow("four faces") << grin + grin + grin + grin << false;
        QTest::newRow("blank between faces") << grin + u" "_s + grin << false;
        QTest::newRow("one custom") << u":Kk:"_s << true;
        // Custom and standard emoji are counted together: 1 + 3 = 4, one over the limit.
        QTest::newRow("custom and three faces") << u":Kk:"_s + grin + grin + grin << false;
        // Here the blank is a text run of its own between two custom tokens and does no harm.
        // Between two faces it sits inside a single run, and that row is not jumbo.
        QTest::newRow("two customs, blank between") << u":Kk: :cd:"_s << true;
        QTest::newRow("blanks and line break around") << u"  \n"_s + grin + u" \n"_s << true;
        QTest::newRow("emoji and letter") << grin + u"a"_s << false;
        QTest::newRow("digit") << u"1"_s << false;
        QTest::newRow("keycap") << ucs4({ 0x23, 0xFE0F, 0x20E3 }) << false;
        QTest::newRow("flag") << ucs4({ 0x1F1EB, 0x1F1F7 }) << true;
        QTest::newRow("skin tone") << ucs4({ 0x1F44D, 0x1F3FD }) << true;
        QTest::newRow("heart with FE0F") << ucs4({ 0x2764, 0xFE0F }) << true;
        // Five code points joined into one visible character, three times over: 15 code points,
        // yet within the limit of three.
        QTest::newRow("family, one character")
            << ucs4({ 0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467 }).repeated(3) << true;
        QTest::newRow("copyright") << u"©"_s << false;
        QTest::newRow("blanks only") << u"   "_s << false;
        QTest::newRow("unknown name") << u":nn:"_s << false;
    }
    void isJumbo()
    {
        QFETCH(QString, text);
        QFETCH(bool, jumbo);
        // The jumbo check sees tokens, not raw text, so an unknown name arrives as plain letters
        // and colons and fails it.
        QCOMPARE(EmojiToken::isJumbo(EmojiToken::tokenize(text, *store)), jumbo);
    }

    // ---- The built-in table ----

    void tableInvariants()
    {
        using namespace StandardEmoji;
        QCOMPARE(all().size(), 258);
        // In the order of the categories, adding up to the 258 entries. The last category, flags,
        // exists but is empty.
        const QList<qsizetype> counts { 60, 24, 32, 36, 22, 22, 29, 33, 0 };
        QCOMPARE(entriesByCategory().size(), 9);
        for (qsizetype i = 0; i < 9; ++i) {
            QCOMPARE(entriesByCategory()[i].first, allCategories()[i]);
            QCOMPARE(entriesByCategory()[i].second.size(), counts[i]);
        }
        QCOMPARE(entriesByCategory().last().first, Category::flags);

        // Sets drop duplicates, so their sizes reach 258 only if no shortcode and no emoji occurs
        // twice.
        QSet<QString> shortcodes, emoji;
        int fe0f = 0, single = 0;
        // Of the digits only 0, 1 and 2 are allowed, enough for "+1" and "100". A keyword has no
        // digits and cannot be empty.
        const QRegularExpression shortcodeRule(u"^[a-z012_+\\-]{1,30}$"_s), keywordRule(u"^[a-z_]+$"_s);
        for (const Entry& e : all()) {
            shortcodes.insert(e.shortcode);
            emoji.insert(e.emoji);
            QVERIFY2(shortcodeRule.match(e.shortcode).hasMatch(), qPrintable(e.shortcode));
            QVERIFY(e.keywords.size() <= 4);
            for (const QString& k : e.keywords)
                QVERIFY2(keywordRule.match(k).hasMatch(), qPrintable(k));
            const auto points = e.emoji.toUcs4();
            // A true comparison adds 1.
            single += points.size() == 1;
            fe0f += points.size() == 2 && points[1] == 0xFE0F;
        }
        QCOMPARE(shortcodes.size(), 258);
        QCOMPARE(emoji.size(), 258);
        // 234 single code points and 23 followed by FE0F make 257. The one entry left is the
        // longer joined sequence checked below.
        QCOMPARE(single, 234);
        QCOMPARE(fe0f, 23);
        const auto clouds = std::find_if(all().cbegin(), all().cend(),
                                         [](const Entry& e) { return e.shortcode == u"face_in_clouds"_s; });
        QCOMPARE(clouds->emoji, ucs4({ 0x1F636, 0x200D, 0x1F32B, 0xFE0F }));

        // Category names are matched with their capitals; an unknown one gives no category.
        QCOMPARE(categoryFromName(u"Smileys"), Category::smileys);
        QCOMPARE(categoryFromName(u"smileys"), std::nullopt);
        QCOMPARE(name(Category::flags), u"Flags"_s);
    }

    void search_data()
    {
        QTest::addColumn<QString>("query");
        // The shortcodes expected at the head of the result, in order. An empty list leaves only
        // the count to be checked.
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<int>("count");
        QTest::newRow("empty") << u""_s << QStringList() << 0;
        QTest::newRow("a blank") << u" "_s << QStringList() << 0;
        // The query is not trimmed: the blank in front is enough to find nothing.
        QTest::newRow("leading blank") << u" smile"_s << QStringList() << 0;
        // Case is ignored. "grinning" and "blush" do not contain the query, so matching is not
        // limited to shortcodes.
        QTest::newRow("capitals") << u"SMILE"_s
                                  << QStringList { u"grinning"_s, u"smiley"_s,      u"smile"_s,
                                                   u"grin"_s,     u"sweat_smile"_s, u"slightly_smiling_face"_s,
                                                   u"blush"_s }
                                  << 7;
        QTest::newRow("1") << u"1"_s << QStringList { u"+1"_s, u"-1"_s, u"100"_s } << 3;
        // An exact shortcode is not moved to the front: "birthday" comes before "cake".
        QTest::newRow("cake") << u"cake"_s << QStringList { u"birthday"_s, u"cake"_s } << 2;
        QTest::newRow("bike") << u"bike"_s << QStringList { u"biking"_s, u"bike"_s } << 2;
        QTest::newRow("heart") << u"heart"_s << QStringList() << 15;
        QTest::newRow("face") << u"face"_s << QStringList() << 13;
        QTest::newRow("sad") << u"sad"_s << QStringList() << 9;
        QTest::newRow("flag") << u"flag"_s << QStringList() << 0;
        QTest::newRow("an emoji") << u"😀"_s << QStringList() << 0;
    }
    void search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, first);
        QFETCH(int, count);
        QStringList found;
        for (const StandardEmoji::Entry& e : StandardEmoji::search(query))
            found << e.shortcode;
        QCOMPARE(found.size(), count);
        // An empty expected list compares two empty lists, so such a row passes here on its count
        // alone.
        QCOMPARE(found.mid(0, first.size()), first);
    }
};

ZELK_TEST_MAIN(TestEmojiText)
#include "tst_emoji_text.moc"
