// The bubble's decisions without a window: the jumbo form, the sender line,
// where the footer goes, the delivery marks, the name colours, the outline,
// the reaction and quote helpers, which addresses may be opened or loaded,
// and the escaped markup of a message text.
#include "message/BubbleOutline.h"
#include "message/BubblePath.h"
#include "message/BubblePresenter.h"
#include "platform/UrlOpener.h"
#include "session/EmojiRegistryStore.h"
#include "support/TestMain.h"

#include <QPainterPath>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The id is built from the shortcode, so "party" becomes "emo_party", the id that
// reactionHelpers() looks up. Only the small picture's address is filled in.
CustomEmoji emoji(const QString& shortcode, const QString& url = u"https://cdn.test/e.png"_s)
{
    CustomEmoji e;
    e.id = u"emo_"_s + shortcode;
    e.shortcode = shortcode;
    e.urls.sm = url;
    return e;
}

// It carries no id on purpose of the colour check: the sender's colour has to come from the
// message's authorId.
const QVariantMap kAuthor { { u"name"_s, u"Ann"_s }, { u"email"_s, u"ann@acme.test"_s } };

// Entries in extra replace the defaults of the same key, so a case can override the author or the
// time as well as add fields.
QVariantMap message(const QString& content, QVariantMap extra = {})
{
    QVariantMap m { { u"content"_s, content }, { u"authorId"_s, u"usr_ann"_s }, { u"timeText"_s, u"9:41 AM"_s } };
    m.insert(extra);
    return m;
}

// The smallest message parts that count as a reply, an attachment, a link preview and a reaction.
// Each is merged into a message through the extra argument.
const QVariantMap kReply { { u"replyTo"_s, QVariantMap { { u"id"_s, u"m0"_s }, { u"content"_s, u"hi"_s } } } };
const QVariantMap kAttachment { { u"attachments"_s, QVariantList { QVariantMap { { u"id"_s, u"a1"_s } } } } };
const QVariantMap kPreview { { u"linkPreview"_s, QVariantMap { { u"url"_s, u"https://acme.test"_s } } } };
const QVariantMap kReactions { { u"reactions"_s,
                                 QVariantList { QVariantMap { { u"reactionKey"_s, u"k"_s }, { u"count"_s, 1 } } } } };

// The plain text a rich text view shows for the markup, with the anchors
// and underlines it carries.
struct Rendered {
    QString text;
    QStringList anchors;
    QStringList underlined;
    int images = 0;
};

// Lets Qt's own rich text parser read the markup, so the tests compare what a reader would see and
// not how the tags are written. A fragment is a run of characters in one format, so a link in a
// uniform format gives one anchor entry.
Rendered render(const QString& markup)
{
    QTextDocument doc;
    doc.setHtml(markup);
    Rendered r;
    // toPlainText() turns non-breaking spaces into plain ones and line separators into line
    // breaks, so markup may use either to keep the layout and still match the typed text.
    r.text = doc.toPlainText();
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().isImageFormat())
                ++r.images;
            if (f.charFormat().isAnchor())
                r.anchors.append(f.charFormat().anchorHref());
            if (f.charFormat().fontUnderline())
                r.underlined.append(f.text());
        }
    }
    return r;
}

} // namespace

// Most checks come as a pair: the slot ending in _data fills a table, and the slot of the same
// name runs once for each row. A new case is usually just a new row. The emoji registry is shared
// by all of them and is filled once at the start.
class TestBubblePresenter : public QObject {
    Q_OBJECT

    EmojiRegistryStore registry { EmojiRegistryStore::Environment {} };

    // The flags are given by position: own message, group conversation, first of a run, show the
    // time. Those left out keep their defaults.
    BubbleLook look(const QVariantMap& m, BubblePresenter::Flags flags = {})
    {
        return BubblePresenter::look(m, flags, registry);
    }

private Q_SLOTS:
    // Only these two shortcodes are known, which is what makes ":nope:" in the table below plain
    // text.
    void initTestCase() { registry.apply(EmojiRegistry { {}, { emoji(u"party"_s), emoji(u"cat"_s) }, {} }); }

    void textForm_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QVariantMap>("extra");
        QTest::addColumn<QString>("form");
        // White space around the emoji is ignored when the form is chosen.
        QTest::newRow("one emoji") << u"  \U0001F600\n"_s << QVariantMap() << u"jumbo"_s;
        // Four code points but three emoji: the last one is a skin tone that belongs to the thumb
        // before it. Counting code points would wrongly go over the limit of three.
        QTest::newRow("three emoji") << u"\U0001F600\U0001F389\U0001F44D\U0001F3FD"_s << QVariantMap() << u"jumbo"_s;
        QTest::newRow("four emoji") << u"\U0001F600\U0001F389\U0001F44D\U0001F525"_s << QVariantMap() << u"rich"_s;
        QTest::newRow("emoji and a word") << u"\U0001F600 yes"_s << QVariantMap() << u"rich"_s;
        // A space between Unicode emoji ends the jumbo form, while the next row shows that custom
        // emoji may be spaced apart.
        QTest::newRow("two emoji, a space between") << u"\U0001F600 \U0001F389"_s << QVariantMap() << u"rich"_s;
        QTest::newRow("custom emoji with spaces") << u":party: :cat:"_s << QVariantMap() << u"jumbo"_s;
        // One known shortcode among words is enough for the custom form, as it needs a picture
        // inside the text.
        QTest::newRow("custom emoji in words") << u"well :party: done"_s << QVariantMap() << u"custom"_s;
        QTest::newRow("unknown shortcode") << u":nope:"_s << QVariantMap() << u"rich"_s;
        // In this row and the next two the same single emoji stays at normal size, because the
        // bubble also holds a quote, an attachment or a preview.
        QTest::newRow("emoji as a reply") << u"\U0001F600"_s << kReply << u"rich"_s;
        QTest::newRow("emoji with an attachment") << u"\U0001F600"_s << kAttachment << u"rich"_s;
        QTest::newRow("emoji with a link preview") << u"\U0001F600"_s << kPreview << u"rich"_s;
        // White space alone counts as no text at all.
        QTest::newRow("blank") << u" \n "_s << QVariantMap() << u"none"_s;
    }
    void textForm()
    {
        QFETCH(QString, content);
        QFETCH(QVariantMap, extra);
        QFETCH(QString, form);
        const BubbleLook l = look(message(content, extra));
        QCOMPARE(l.textForm, form);
        // The flag and the form say the same thing twice, so they must never disagree.
        QCOMPARE(l.jumbo, form == u"jumbo"_s);
    }

    void senderName_data()
    {
        QTest::addColumn<QVariantMap>("author");
        QTest::addColumn<bool>("group");
        QTest::addColumn<bool>("first");
        QTest::addColumn<bool>("own");
        QTest::addColumn<QString>("name");
        // The name appears only when three things hold together: a group, the first message of a
        // run and somebody else's message. Each of the next three rows breaks one of them.
        QTest::newRow("group, first of a run") << kAuthor << true << true << false << u"Ann"_s;
        QTest::newRow("not first of a run") << kAuthor << true << false << false << QString();
        QTest::newRow("direct conversation") << kAuthor << false << true << false << QString();
        QTest::newRow("own message") << kAuthor << true << true << true << QString();
        QTest::newRow("no author") << QVariantMap() << true << true << false << QString();
        // A null name falls back to the e-mail address. The row after it shows that an empty name
        // is a value of its own and does not.
        QTest::newRow("e-mail only") << QVariantMap { { u"email"_s, u"ann@acme.test"_s }, { u"name"_s, QVariant() } }
                                     << true << true << false << u"ann@acme.test"_s;
        QTest::newRow("an empty name stays empty")
            << QVariantMap { { u"email"_s, u"ann@acme.test"_s }, { u"name"_s, u""_s } } << true << true << false
            << QString();
    }
    void senderName()
    {
        QFETCH(QVariantMap, author);
        QFETCH(bool, group);
        QFETCH(bool, first);
        QFETCH(bool, own);
        QFETCH(QString, name);
        QVariantMap m = message(u"hello"_s);
        // For the "no author" row the key is left out altogether, so the message has no author
        // entry rather than an empty one.
        if (!author.isEmpty())
            m.insert(u"author"_s, author);
        const BubbleLook l = look(m, { own, group, first, true });
        QCOMPARE(l.senderName, name);
        // The colour belonging to "usr_ann", the authorId that message() puts in. It is checked
        // only where a name is drawn.
        if (!name.isEmpty())
            QCOMPARE(l.senderColor, QColor(u"#EC4899"_s));
    }

    void footerPlace_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QVariantMap>("extra");
        QTest::addColumn<bool>("showTimestamp");
        QTest::addColumn<QString>("footer");
        // The footer sits beside the text if that is the last thing in the bubble, in the preview
        // card if there is one, and by itself if there is no text.
        QTest::newRow("text") << u"hi"_s << QVariantMap() << true << u"text"_s;
        QTest::newRow("text and link preview") << u"see https://acme.test"_s << kPreview << true << u"card"_s;
        QTest::newRow("attachments, no text") << u""_s << kAttachment << true << u"alone"_s;
        // With neither a time nor reactions the footer would be empty, so it has no place.
        // Reactions alone, as in the next row, are enough to keep it.
        QTest::newRow("no time, no reactions") << u"hi"_s << QVariantMap() << false << u"none"_s;
        QTest::newRow("no time, reactions") << u""_s << kReactions << false << u"alone"_s;
    }
    void footerPlace()
    {
        QFETCH(QString, content);
        QFETCH(QVariantMap, extra);
        QFETCH(bool, showTimestamp);
        QFETCH(QString, footer);
        // Neither own, in a group nor first of a run, so the time is the only flag that changes
        // between the rows.
        const BubbleLook l = look(message(content, extra), { false, false, false, showTimestamp });
        QCOMPARE(l.footer, footer);
        QCOMPARE(l.showsTime, showTimestamp);
    }

    void deliveryMark_data()
    {
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("optimistic");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("mark");
        // Read is set here as well, to show that a message still being sent is pending whatever
        // else it claims.
        QTest::newRow("sending") << true << true << true << u"pending"_s;
        QTest::newRow("read") << true << false << true << u"read"_s;
        QTest::newRow("delivered") << true << false << false << u"delivered"_s;
        // The mark describes the fate of one's own messages, so even a read message of somebody
        // else has none.
        QTest::newRow("other people's") << false << false << true << u"none"_s;
    }
    void deliveryMark()
    {
        QFETCH(bool, own);
        QFETCH(bool, optimistic);
        QFETCH(bool, read);
        QFETCH(QString, mark);
        // The fourth flag is left at its default, and the time text must come through unchanged
        // all the same.
        const BubbleLook l = look(message(u"hi"_s, { { u"isOptimistic"_s, optimistic }, { u"isRead"_s, read } }),
                                  { own, false, true });
        QCOMPARE(l.deliveryMark, mark);
        QCOMPARE(l.timeText, u"9:41 AM"_s);
        QVERIFY(!l.edited);
        // A valid editedAt is what marks a message as edited; the message above has no such key
        // and is not.
        QVERIFY(look(message(u"hi"_s, { { u"editedAt"_s, QDateTime::currentDateTimeUtc() } })).edited);
    }

    void senderNameColor_data()
    {
        QTest::addColumn<QString>("authorId");
        QTest::addColumn<QString>("hex");
        // An empty id still gets a fixed colour rather than none.
        QTest::newRow("empty") << QString() << u"#3B82F6"_s;
        QTest::newRow("short") << u"a"_s << u"#22C55E"_s;
        QTest::newRow("usr_ada") << u"usr_ada"_s << u"#EF4444"_s;
        QTest::newRow("usr_bob") << u"usr_bob"_s << u"#8B5CF6"_s;
        // The hash wraps negative; its magnitude picks the colour.
        QTest::newRow("overflows") << u"usr_0123456789abcdefghij"_s << u"#EF4444"_s;
        // Unicode scalars, not UTF-16 halves.
        QTest::newRow("outside the BMP") << u"\U0001F389x"_s << u"#14B8A6"_s;
    }
    void senderNameColor()
    {
        QFETCH(QString, authorId);
        QFETCH(QString, hex);
        QCOMPARE(BubblePresenter().senderNameColor(authorId), QColor(hex));
    }

    void paletteIndexOfTheMostNegativeHash()
    {
        // The most negative value has no positive counterpart in 64 bits, so simply negating it
        // would overflow. Its magnitude is 2 to the power of 63, which divides evenly by the eight
        // colours and gives 0.
        QCOMPARE(BubblePresenter::paletteIndex(std::numeric_limits<qint64>::min()), 0);
        // The magnitude 11 leaves 3 when divided by 8. A remainder that follows the sign would be
        // -3, outside the palette.
        QCOMPARE(BubblePresenter::paletteIndex(-11), 3);
        // One less than a multiple of 8, so the last colour.
        QCOMPARE(BubblePresenter::paletteIndex(std::numeric_limits<qint64>::max()), 7);
    }

    void outline()
    {
        using S = BubblePathSegment;
        // Flattens a path to its points, with the control point of a curve ahead of its end point.
        // That lets a whole outline be compared as one list.
        const auto points = [](const QList<S>& path) {
            QList<QPointF> out;
            for (const S& s : path) {
                if (s.kind == S::Quad)
                    out << s.control;
                out << s.to;
            }
            return out;
        };
        // Clockwise from the end of the top left corner, with corners of 12. The body ends at 38,
        // and the tail uses the last 2 points of height and reaches 8 beyond the left edge, to
        // (-8, 40).
        const QList<QPointF> left { { 12, 0 },   { 88, 0 },  { 100, 0 }, { 100, 12 }, { 100, 26 },
                                    { 100, 38 }, { 88, 38 }, { 8, 38 },  { 2, 40 },   { -8, 40 },
                                    { 0, 40 },   { 0, 32 },  { 0, 12 },  { 0, 0 },    { 12, 0 } };
        QCOMPARE(points(bubblePath(100, 40, false, true)), left);
        // The mirror image, each x becoming 100 - x. As this path also runs clockwise, the tail's
        // points come in the opposite order: (-8, 40) is matched by (108, 40).
        const QList<QPointF> right { { 12, 0 },   { 88, 0 },   { 100, 0 }, { 100, 12 }, { 100, 32 },
                                     { 100, 40 }, { 108, 40 }, { 98, 40 }, { 92, 38 },  { 12, 38 },
                                     { 0, 38 },   { 0, 26 },   { 0, 12 },  { 0, 0 },    { 12, 0 } };
        QCOMPARE(points(bubblePath(100, 40, true, true)), right);
        // Without a tail: the same rounded rectangle for both sides.
        const QList<S> plain = bubblePath(100, 40, true, false);
        QCOMPARE(plain, bubblePath(100, 40, false, false));
        QCOMPARE(plain.first().to, QPointF(12, 0));
        // No point may leave the 100 by 40 box once there is no tail to stick out.
        QVERIFY(std::all_of(plain.begin(), plain.end(), [](const S& s) {
            return s.to.x() >= 0 && s.to.x() <= 100 && s.to.y() >= 0 && s.to.y() <= 40;
        }));
        QCOMPARE(bubblePathSvg(bubblePath(100, 40, true, true)).left(22), u"M 12 0 L 88 0 Q 100 0 "_s);
        // Whole and fractional numbers, a negative zero and sizes past the
        // whole numbers' short form are written as the general form has them.
        const QList<S> odd { { S::Move, { -0.0, 12 }, {}, 0 },
                             { S::Line, { 88.5, -3 }, {}, 0 },
                             { S::Quad, { 1e9, 2e10 }, { 0.1 + 0.2, 4.242640687119285 }, 0 },
                             { S::Arc, { 1234567890, -987654321 }, {}, 12.25 } };
        // Numbers have ten significant digits at most: 4.242640687119285 is cut to 4.242640687,
        // 1e9 is still written out, and 2e10 needs eleven digits and turns to 2e+10. Negative zero
        // loses its sign, and 0.1 + 0.2 reads as 0.3. A curve names its control point before its
        // end, the reverse of the order in the segment, and an arc repeats its radius for both
        // axes.
        QCOMPARE(bubblePathSvg(odd),
                 u"M 0 12 L 88.5 -3 Q 0.3 4.242640687 1000000000 2e+10 "
                 u"A 12.25 12.25 0 0 1 1234567890 -987654321 Z"_s);
        // The closing command is written even for a path without segments.
        QCOMPARE(bubblePathSvg({}), u"Z"_s);
    }

    // The fill is the outline cut at the bubble's bounds: the same inside
    // them, nothing of the tail's tip outside.
    void fillIsTheOutlineWithinTheBounds()
    {
        // Turns the segments into a closed path that can be asked about single points. Any kind
        // other than Move and Quad becomes a straight line, so an Arc would lose its curve here.
        const auto painted = [](const QList<BubblePathSegment>& segments) {
            QPainterPath path;
            for (const BubblePathSegment& s : segments) {
                if (s.kind == BubblePathSegment::Move)
                    path.moveTo(s.to);
                else if (s.kind == BubblePathSegment::Quad)
                    path.quadTo(s.control, s.to);
                else
                    path.lineTo(s.to);
            }
            path.closeSubpath();
            return path;
        };
        for (const bool own : { false, true }) {
            const QPainterPath outline = painted(bubblePath(100, 40, own, true));
            const QPainterPath fill = painted(bubbleFillPath(100, 40, own, true));
            // The samples lie half a point apart and start at a quarter, so none falls on a
            // straight edge, where inside and outside are ambiguous. Across they run from -9.75 to
            // 109.75, past the tail's reach on either side. Steps of 0.5 are exact in binary and
            // do not drift.
            for (qreal y = 0.25; y < 40.5; y += 0.5) {
                for (qreal x = -9.75; x < 110; x += 0.5) {
                    const QPointF p(x, y);
                    const bool inBounds = x > 0 && x < 100;
                    // For example, a point in the own tail beyond x = 100 is inside the outline,
                    // yet the fill must not contain it.
                    QVERIFY2(fill.contains(p) == (inBounds && outline.contains(p)),
                             qPrintable(u"%1 at %2, %3"_s.arg(own ? u"own"_s : u"other"_s).arg(x).arg(y)));
                }
            }
        }
        // Without a tail nothing sticks out, so there is nothing to cut and the two paths are
        // equal segment by segment.
        QCOMPARE(bubbleFillPath(100, 40, true, false), bubblePath(100, 40, true, false));
    }

    // The right click's region is the drawn outline: round corners, the
    // tail's tip on the sender's side, nothing beside it.
    void outlineHitRegion_data()
    {
        QTest::addColumn<bool>("own");
        QTest::addColumn<bool>("tail");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("inside");
        QTest::newRow("middle") << false << false << QPointF(50, 20) << true;
        // Each corner is tested at the same two distances: 4 points in from both edges is inside
        // the rounding, 2 points in is cut off by it. For the bottom right that is (96, 36) and
        // (98, 38), measured from (100, 40).
        for (const auto& [name, in, out] : { std::tuple { "top left", QPointF(4, 4), QPointF(2, 2) },
                                             std::tuple { "top right", QPointF(96, 4), QPointF(98, 2) },
                                             std::tuple { "bottom right", QPointF(96, 36), QPointF(98, 38) },
                                             std::tuple { "bottom left", QPointF(4, 36), QPointF(2, 38) } }) {
            QTest::newRow((QByteArray(name) + " corner, in").constData()) << false << false << in << true;
            QTest::newRow((QByteArray(name) + " corner, out").constData()) << false << false << out << false;
        }
        QTest::newRow("beside the right edge") << true << false << QPointF(101, 20) << false;
        // The tail narrows to a thin tip at the bottom, so a point at x = 104 hits at y = 39.7 and
        // misses at 37.
        QTest::newRow("own tail's tip") << true << true << QPointF(104, 39.7) << true;
        QTest::newRow("above the own tail") << true << true << QPointF(104, 37) << false;
        // Mirrored from the tip above, to show that the tail follows the sender's side and is not
        // present on both.
        QTest::newRow("own tail is not on the left") << true << true << QPointF(-4, 39.7) << false;
        QTest::newRow("other's tail's tip") << false << true << QPointF(-4, 39.7) << true;
    }
    void outlineHitRegion()
    {
        QFETCH(bool, own);
        QFETCH(bool, tail);
        QFETCH(QPointF, point);
        QFETCH(bool, inside);
        // Used without a window or a scene. The size and the two switches are set by property
        // name, and contains() takes a point in the item's own coordinates.
        BubbleOutline outline;
        outline.setProperty("width", 100.0);
        outline.setProperty("height", 40.0);
        outline.setProperty("isFromCurrentUser", own);
        outline.setProperty("showTail", tail);
        QCOMPARE(outline.contains(point), inside);
    }

    void tooltipText_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("none") << QStringList() << QString();
        QTest::newRow("two") << QStringList { u"Ann"_s, u"Bo"_s } << u"Ann, Bo"_s;
        QTest::newRow("three") << QStringList { u"Ann"_s, u"Bo"_s, u"Cy"_s } << u"Ann, Bo, Cy"_s;
        // Three names are written out and the rest are counted: four people leave 1 more, five
        // leave 2.
        QTest::newRow("four") << QStringList { u"Ann"_s, u"Bo"_s, u"Cy"_s, u"Di"_s } << u"Ann, Bo, Cy and 1 more"_s;
        QTest::newRow("five") << QStringList { u"Ann"_s, u"Bo"_s, u"Cy"_s, u"Di"_s, u"Ed"_s }
                              << u"Ann, Bo, Cy and 2 more"_s;
    }
    void tooltipText()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, tooltip);
        QVariantList users;
        for (const QString& n : names)
            users.append(QVariantMap { { u"id"_s, n.toLower() }, { u"name"_s, n } });
        QCOMPARE(BubblePresenter().tooltipText(users), tooltip);
    }

    void reactionHelpers()
    {
        const BubblePresenter p;
        const QVariantMap custom { { u"id"_s, u"emo_party"_s }, { u"sm"_s, u"https://cdn.test/p.png"_s } };
        // Joins the kind and the value as "kind=value", so one comparison covers both. A missing
        // value shows as an empty right-hand side.
        const auto toggle = [&](QVariant emoji, QVariant customEmoji) {
            const QVariantMap r
                = p.reactionToggle({ { u"emoji"_s, emoji }, { u"customEmoji"_s, customEmoji } }).toMap();
            return r.value(u"kind"_s).toString() + u'=' + r.value(u"value"_s).toString();
        };
        QCOMPARE(toggle(u"\U0001F44D"_s, QVariant()), u"emoji=\U0001F44D"_s);
        // When a reaction carries both, the custom emoji wins and is identified by its id, not by
        // its picture.
        QCOMPARE(toggle(u"\U0001F44D"_s, custom), u"custom=emo_party"_s);
        QCOMPARE(toggle(QVariant(), QVariant()), u"none="_s);
        // A single reaction needs no number beside it; counting starts to show at two.
        QVERIFY(!p.showsCount(1));
        QVERIFY(p.showsCount(2));
        // Looked up at the moment of the tap: a deleted emoji gives nothing.
        QCOMPARE(BubblePresenter::customReaction(u"emo_party"_s, registry).toMap().value(u"shortcode"_s),
                 QVariant(u"party"_s));
        QVERIFY(!BubblePresenter::customReaction(u"emo_gone"_s, registry).isValid());
    }

    void previewLine_data()
    {
        QTest::addColumn<QVariantMap>("reply");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << QVariantMap { { u"content"_s, u"see you"_s } } << u"text"_s << u"see you"_s;
        // Text comes before the picture: the word "Photo" stands in only if the quoted message has
        // no text, as in the next row.
        QTest::newRow("text beside a thumbnail")
            << QVariantMap { { u"content"_s, u"look"_s }, { u"thumbnailUrl"_s, u"https://cdn.test/t.png"_s } }
            << u"text"_s << u"look"_s;
        QTest::newRow("picture only") << QVariantMap { { u"content"_s, u""_s },
                                                       { u"thumbnailUrl"_s, u"https://cdn.test/t.png"_s } }
                                      << u"photo"_s << u"Photo"_s;
        // A null thumbnail counts as no picture, which leaves the line empty.
        QTest::newRow("nothing") << QVariantMap { { u"content"_s, u""_s }, { u"thumbnailUrl"_s, QVariant() } }
                                 << u"empty"_s << QString();
    }
    void previewLine()
    {
        QFETCH(QVariantMap, reply);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        const QuotePreviewLine line = BubblePresenter().previewLine(reply);
        QCOMPARE(line.kind, kind);
        QCOMPARE(line.text, text);
    }

    void addressAllowList_data()
    {
        // opens says whether a click may hand the address on, and loads whether it may be used as
        // a picture's source. The second is narrower than the first.
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("loads");
        QTest::newRow("https") << u"https://acme.test/a?b=1"_s << true << true;
        QTest::newRow("http") << u"http://acme.test"_s << true << true;
        // A mail address can be opened, but it is never a picture.
        QTest::newRow("mailto") << u"mailto:ann@acme.test"_s << true << false;
        QTest::newRow("file") << u"file:///etc/passwd"_s << false << false;
        QTest::newRow("javascript") << u"javascript:alert(1)"_s << false << false;
        QTest::newRow("custom scheme") << u"zoommtg://join?x=1"_s << false << false;
        // Without a scheme the address could be taken for a local path, so it is refused both
        // ways.
        QTest::newRow("relative") << u"/etc/passwd"_s << false << false;
        // The scheme alone is not enough; there has to be somebody to write to.
        QTest::newRow("empty mailto") << u"mailto:"_s << false << false;
    }
    void addressAllowList()
    {
        QFETCH(QString, address);
        QFETCH(bool, opens);
        QFETCH(bool, loads);
        FakeUrlOpener recorder;
        // Replaces the opener for all presenters, so that no browser or mail program starts and
        // every address handed on is recorded.
        BubblePresenter::setUrlOpener(&recorder);
        const BubblePresenter p;
        QCOMPARE(p.openLink(address), opens);
        // The return value alone would not do: a refused address must not have reached the opener
        // either.
        QCOMPARE(recorder.opened.size(), opens ? 1 : 0);
        QCOMPARE(p.imageSource(address).isEmpty(), !loads);
        // The recorder lives on this function's stack, so the shared pointer to it is cleared
        // here.
        BubblePresenter::setUrlOpener(nullptr);
    }

    void markupShowsTagsLiterally()
    {
        const QString text = u"<b>bold</b> <img src=\"file:///etc/hosts\"> & see https://acme.test/?a=1&b=\"2\"\n"
                             u"<a href=\"file:///x\">x</a> file:///etc/passwd"_s;
        // The first span runs from the web address to the end of its line, quotes and ampersand
        // included, so the characters that need escaping occur inside a link too.
        const qsizetype at = text.indexOf(u"https"_s);
        const qsizetype length = text.indexOf(u'\n') - at;
        // Searching from the end finds the bare address, not the one inside the typed href.
        const qsizetype fileAt = text.lastIndexOf(u"file:"_s);
        const QList<RichText::LinkSpan> links { { at, length, text.mid(at, length), RichText::Underline::none },
                                                { fileAt, 16, text.mid(fileAt), RichText::Underline::none } };
        for (bool own : { false, true }) {
            const Rendered r = render(BubblePresenter::markup(text, links, own));
            // Every character as typed, the line break kept, no picture.
            QCOMPARE(r.text, text);
            // The typed img tag must come out as letters. Had it been parsed, it would count as a
            // picture here.
            QCOMPARE(r.images, 0);
            // Only the allowed address became a link; the file one stays text.
            QCOMPARE(r.anchors, QStringList { u"https://acme.test/?a=1&b=%222%22"_s });
            // Links are underlined in one's own messages only. The underlined text keeps its
            // quotes as typed, whereas the anchor above has them encoded as %22.
            QCOMPARE(r.underlined, own ? QStringList { text.mid(at, length) } : QStringList());
        }
    }

    void markupKeepsBlankLinesAndSpaces()
    {
        // Leading, doubled and trailing white space is what HTML would normally collapse, so each
        // kind is present.
        const QString text = u"\n  two  spaces\n\n"_s;
        QCOMPARE(render(BubblePresenter::markup(text, {}, false)).text, text);
        // Spans that run past the text or overlap are dropped, not drawn wrong.
        const QList<RichText::LinkSpan> bad { { 2, 100, u"https://a.test"_s, {} },
                                              { 3, 2, u"https://b.test"_s, {} },
                                              { 2, 3, u"https://c.test"_s, {} } };
        // The text has 16 characters, so a span of 100 from position 2 runs past its end. Of the
        // two that overlap, the one starting at 2 survives and the one starting at 3 is dropped,
        // although it comes earlier in the list: position decides, not list order.
        QCOMPARE(render(BubblePresenter::markup(text, bad, false)).anchors, QStringList { u"https://c.test"_s });
    }
};

ZELK_TEST_MAIN(TestBubblePresenter)
#include "tst_bubble_presenter.moc"
