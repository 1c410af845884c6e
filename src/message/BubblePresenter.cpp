/*
 * Works out what a message bubble shows and says, so that QML only has to lay it out. look() reads
 * a message map, picks a text form, builds the markup, footer, time and delivery mark, and ends
 * with the spoken texts made from those results. The other methods serve single parts: links and
 * images, reactions, quotes, emoji runs, outlines and text width. The link opener, the measuring
 * document and the width table are shared by every presenter.
 */
#include "BubblePresenter.h"

#include "BubblePath.h"
#include "DateFormatters.h"
#include "model/LocalizedText.h"
#include "model/QmlValue.h"
#include "platform/UrlOpener.h"
#include "session/CustomEmojiRuns.h"
#include "session/EmojiRegistryStore.h"
#include "session/EmojiToken.h"
#include "ui/Theme.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <limits>

namespace {

// Not owned: nothing here deletes it, so it must outlive its use. Null means the desktop opener.
UrlOpener* g_opener = nullptr;

UrlOpener& opener() { return g_opener ? *g_opener : UrlOpener::desktop(); }

// A missing key gives an invalid variant and a QML null gives a null one; both count as absent. An
// empty string counts as present.
bool present(const QVariant& v) { return v.isValid() && !v.isNull(); }

bool nonEmptyList(const QVariant& v) { return present(v) && !v.toList().isEmpty(); }

QString stringOf(const QVariant& v) { return present(v) ? v.toString() : QString(); }

// Missing fields become 0 or an empty address. Ranges are not checked here: look() and markup()
// each skip the spans that do not fit their text.
QList<RichText::LinkSpan> spansOf(const QVariant& links)
{
    QList<RichText::LinkSpan> out;
    for (const QVariant& item : links.toList()) {
        const QVariantMap m = item.toMap();
        RichText::LinkSpan span;
        span.start = m.value(QStringLiteral("start")).toLongLong();
        span.length = m.value(QStringLiteral("length")).toLongLong();
        span.url = m.value(QStringLiteral("url")).toString();
        span.underline
            = m.value(QStringLiteral("underline")).toBool() ? RichText::Underline::single : RichText::Underline::none;
        out.append(span);
    }
    return out;
}

QString escapedRun(QStringView run)
{
    // Escaping comes first; the other way round the inserted break tags would be escaped too and
    // show as text.
    QString out = run.toString().toHtmlEscaped();
    out.replace(u'\n', QStringLiteral("<br/>"));
    return out;
}

// The e-mail address stands in only for a name the author has none of: an
// empty name stays empty.
QString senderName(const QVariant& author)
{
    const QVariantMap a = qmlFields(author);
    const QVariant name = a.value(QStringLiteral("name"));
    return present(name) ? name.toString() : stringOf(a.value(QStringLiteral("email")));
}

QVariantMap emojiMap(const CustomEmoji& e)
{
    return { { QStringLiteral("id"), e.id },
             { QStringLiteral("shortcode"), e.shortcode },
             { QStringLiteral("isAnimated"), e.isAnimated },
             { QStringLiteral("sm"), e.urls.sm },
             { QStringLiteral("md"), e.urls.md },
             { QStringLiteral("lg"), e.urls.lg } };
}

// The index is used unchecked and must come from paletteIndex, which gives 0 to 7.
QColor paletteColor(int index)
{
    return Theme::colorFromHex(QString::fromLatin1(BubblePresenter::kSenderPalette[index]));
}

QString spokenBody(const BubbleLook& look, const QVariantMap& message)
{
    // Text wins over attachments, so a captioned picture is spoken by its caption. With neither,
    // the result is empty.
    if (!look.trimmedText.isEmpty())
        return look.trimmedText;
    const qsizetype files = message.value(QStringLiteral("attachments")).toList().size();
    if (files == 1)
        return text::localized("Chat", "1 attachment");
    if (files > 1)
        return text::localized("Chat", "%lld attachments", { qint64(files) });
    return {};
}

// Gives "👍 3" for a standard emoji and ":party: 2" for a custom one, whose shortcode is used only
// when the emoji field is absent or empty.
QString spokenReaction(const QVariant& reaction)
{
    const QVariantMap r = qmlFields(reaction);
    QString face = stringOf(r.value(QStringLiteral("emoji")));
    if (face.isEmpty())
        face = u':' + stringOf(qmlFields(r.value(QStringLiteral("customEmoji"))).value(QStringLiteral("shortcode")))
            + u':';
    return face + u' ' + QString::number(r.value(QStringLiteral("count")).toLongLong());
}

// Reads the quote, time, delivery and edited fields of the look, so these must be filled before
// the call.
void speak(BubbleLook& look, const QVariantMap& message, bool isFromCurrentUser)
{
    const QVariant author = message.value(QStringLiteral("author"));
    QString who = present(author) ? senderName(author) : QString();
    if (who.isEmpty() && isFromCurrentUser)
        who = text::localized("Chat", "You");
    QStringList name;
    // Empty parts are left out so that no stray comma is spoken: "Ann, Hello, 10:42" becomes "Ann,
    // Hello" without a time.
    for (const QString& part : { who, spokenBody(look, message), look.timeText }) {
        if (!part.isEmpty())
            name << part;
    }
    look.spokenName = name.join(QStringLiteral(", "));

    QStringList details;
    const QVariantMap quoted = qmlFields(message.value(QStringLiteral("replyTo")));
    const QString quotedAuthor = stringOf(quoted.value(QStringLiteral("authorName")));
    if (look.showsQuote)
        details << (quotedAuthor.isEmpty() ? text::localized("Chat", "Reply")
                                           : text::localized("Chat", "Reply to %@", { quotedAuthor }));
    // The mark is empty on other people's messages, which therefore get no delivery word.
    if (look.deliveryMark == u"pending")
        details << text::localized("Chat", "Sending");
    else if (look.deliveryMark == u"read")
        details << text::localized("Chat", "Read");
    else if (look.deliveryMark == u"delivered")
        details << text::localized("Chat", "Delivered");
    if (look.edited)
        details << text::localized("Chat", "Edited");
    for (const QVariant& reaction : message.value(QStringLiteral("reactions")).toList())
        details << spokenReaction(reaction);
    look.spokenDetails = details.join(QStringLiteral(", "));
}

} // namespace

BubblePresenter::BubblePresenter(QObject* parent)
    : QObject(parent)
{
}

void BubblePresenter::setUrlOpener(UrlOpener* opener) { g_opener = opener; }

BubbleLook BubblePresenter::look(const QVariantMap& message, Flags flags, const EmojiRegistryStore& registry)
{
    BubbleLook look;
    // Rows built by hand may carry only the prepared text.
    const QVariant given = message.value(QStringLiteral("content"));
    // Content that is present but empty still wins over the prepared text.
    const QString content = stringOf(present(given) ? given : message.value(QStringLiteral("text")));
    look.trimmedText = content.trimmed();
    const bool hasText = !look.trimmedText.isEmpty();
    const bool hasReactions = nonEmptyList(message.value(QStringLiteral("reactions")));
    look.showsAttachments = nonEmptyList(message.value(QStringLiteral("attachments")));
    look.showsQuote = present(message.value(QStringLiteral("replyTo")));
    look.showsLinkPreview = present(message.value(QStringLiteral("linkPreview")));
    look.showsReactions = hasReactions;
    look.showsTime = flags.showTimestamp;

    const QVariant author = message.value(QStringLiteral("author"));
    // The name appears only on the first bubble of someone else's run in a group chat; otherwise
    // the name and colour keep their defaults.
    if (flags.isGroupChat && !flags.isFromCurrentUser && flags.isFirstInGroup && present(author)) {
        look.senderName = senderName(author);
        // The colour follows the author's id, so a change of name does not alter it.
        look.senderColor = paletteColor(senderNameIndex(stringOf(message.value(QStringLiteral("authorId")))));
    }

    if (hasText) {
        const QList<EmojiToken> tokens = EmojiToken::tokenize(look.trimmedText, registry);
        // Large emoji need a bubble to themselves: an attachment, link preview or quote brings the
        // text back to a normal form.
        look.jumbo
            = !look.showsAttachments && !look.showsLinkPreview && !look.showsQuote && EmojiToken::isJumbo(tokens);
        // Jumbo is tested before custom, so a jumbo text with custom emoji stays jumbo. Only the
        // rich form fills markup, textLinks and plainText.
        if (look.jumbo) {
            look.textForm = QStringLiteral("jumbo");
        } else if (std::any_of(tokens.begin(), tokens.end(), [](const EmojiToken& t) { return t.isCustom(); })) {
            look.textForm = QStringLiteral("custom");
        } else {
            look.textForm = QStringLiteral("rich");
            // The prepared text keeps the content's outer blank lines.
            const QVariant prepared = message.value(QStringLiteral("text"));
            const QString shown = present(prepared) ? prepared.toString() : content;
            const QList<RichText::LinkSpan> spans = spansOf(message.value(QStringLiteral("links")));
            // Link offsets count in the shown text, not the trimmed one. With two line breaks
            // before "see docs", a span at 6 of length 4 ends at size 10 and cuts out "docs"; in
            // the trimmed text, of size 8, it would not fit.
            look.markup = markup(shown, spans, flags.isFromCurrentUser);
            for (const RichText::LinkSpan& span : spans) {
                if (span.start < 0 || span.length <= 0 || span.start + span.length > shown.size())
                    continue;
                look.textLinks.append(QVariantMap { { QStringLiteral("url"), span.url },
                                                    { QStringLiteral("label"), shown.mid(span.start, span.length) },
                                                    { QStringLiteral("start"), span.start },
                                                    { QStringLiteral("length"), span.length } });
            }
            // Set only when there are no links, which lets markupWidth measure the plain text
            // instead of parsing the markup.
            if (look.textLinks.isEmpty())
                look.plainText = shown;
        }
    }

    const bool footerWanted = flags.showTimestamp || hasReactions;
    // A link preview takes the footer even when there is text. Without a time or reactions the
    // footer stays empty.
    if (footerWanted)
        look.footer = look.showsLinkPreview ? QStringLiteral("card")
            : hasText                       ? QStringLiteral("text")
                                            : QStringLiteral("alone");

    QString time = stringOf(message.value(QStringLiteral("timeText")));
    // A ready-made time text wins; createdAt is formatted only without one, and an invalid date
    // leaves the time empty.
    if (time.isEmpty()) {
        const QDateTime at = message.value(QStringLiteral("createdAt")).toDateTime();
        if (at.isValid())
            time = MessageTimeFormatter().string(at);
    }
    look.timeText = time;
    look.edited = present(message.value(QStringLiteral("editedAt")));
    if (flags.isFromCurrentUser) {
        // Pending outranks read, so an optimistic message is never marked read.
        look.deliveryMark = message.value(QStringLiteral("isOptimistic")).toBool() ? QStringLiteral("pending")
            : message.value(QStringLiteral("isRead")).toBool()                     ? QStringLiteral("read")
                                                                                   : QStringLiteral("delivered");
    }
    // Has to stay last, as it speaks the fields set above.
    speak(look, message, flags.isFromCurrentUser);
    return look;
}

QString BubblePresenter::arrivalText(const QVariantMap& message) const
{
    // Asked as a direct message from someone else without a time, so the look carries no sender
    // name; it is taken from the author below. The result reads like "Ann: 2 attachments".
    const BubbleLook shown = look(message, false, false, true, false);
    const QString body = spokenBody(shown, message);
    const QString who = senderName(message.value(QStringLiteral("author")));
    return who.isEmpty() ? body : who + QStringLiteral(": ") + body;
}

BubbleLook BubblePresenter::look(const QVariantMap& message, bool isFromCurrentUser, bool isGroupChat,
                                 bool isFirstInGroup, bool showTimestamp) const
{
    return look(message, { isFromCurrentUser, isGroupChat, isFirstInGroup, showTimestamp },
                EmojiRegistryStore::shared());
}

int BubblePresenter::senderNameIndex(QStringView authorId)
{
    // Unsigned arithmetic wraps as the signed sum would.
    quint64 h = 0;
    // Runs over code points, so a surrogate pair counts once. "ab" gives 97 * 31 + 98 = 3105,
    // which is palette entry 1.
    for (char32_t scalar : authorId.toUcs4())
        h = h * 31 + scalar;
    return paletteIndex(qint64(h));
}

int BubblePresenter::paletteIndex(qint64 h)
{
    // The lowest value has no positive counterpart and negating it would overflow. Others use
    // their magnitude: -13 gives 5.
    if (h == std::numeric_limits<qint64>::min())
        return 0;
    return int((h < 0 ? -h : h) % 8);
}

QColor BubblePresenter::senderNameColor(const QString& authorId) const
{
    return paletteColor(senderNameIndex(authorId));
}

QString BubblePresenter::markup(const QString& text, const QList<RichText::LinkSpan>& links, bool isFromCurrentUser)
{
    QList<RichText::LinkSpan> spans = links;
    // The loop below moves forward through the text only, so it needs the spans in order of their
    // start; the caller's list is left as it was.
    std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    const QString linkColor = isFromCurrentUser ? QStringLiteral("#FFFFFF") : QStringLiteral("#3B82F6");
    QString out = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    qsizetype at = 0;
    for (const RichText::LinkSpan& span : spans) {
        // `at` is the end of what has been written. A span that starts before it overlaps an
        // earlier link and is skipped, as are empty spans and those running past the text.
        if (span.start < at || span.length <= 0 || span.start + span.length > text.size())
            continue;
        const QUrl url(span.url);
        // `at` does not move, so the words of a refused link come out as ordinary text with the
        // next run.
        if (!isOpenableLink(url))
            continue;
        out += escapedRun(QStringView(text).mid(at, span.start - at));
        const bool underline = isFromCurrentUser || span.underline == RichText::Underline::single;
        // One arg() call with all four values fills the places in a single pass. Chained calls
        // could take a "%1" in the message, or an encoded "%20" in the address, for a place to
        // fill.
        out += QStringLiteral("<a href=\"%1\"><span style=\"color:%2;text-decoration:%3\">%4</span></a>")
                   .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), linkColor,
                        underline ? QStringLiteral("underline") : QStringLiteral("none"),
                        escapedRun(QStringView(text).mid(span.start, span.length)));
        // In "see docs now" a link at 4 of length 4 leaves this at 8, and " now" follows as the
        // next run.
        at = span.start + span.length;
    }
    out += escapedRun(QStringView(text).mid(at));
    return out + QStringLiteral("</span>");
}

bool BubblePresenter::isOpenableLink(const QUrl& url) { return UrlOpener::isOpenableLink(url); }

bool BubblePresenter::isLoadableImage(const QUrl& url) { return UrlOpener::isOpenable(url); }

bool BubblePresenter::openLink(const QString& address) const
{
    // Strict parsing makes a malformed address invalid instead of repairing it. A refused link
    // returns false without reaching the opener.
    const QUrl url(address, QUrl::StrictMode);
    if (!isOpenableLink(url))
        return false;
    return opener().openLink(url);
}

QUrl BubblePresenter::imageSource(const QVariant& address) const
{
    const QUrl url(stringOf(address), QUrl::StrictMode);
    // An absent or refused address gives an empty URL.
    return isLoadableImage(url) ? url : QUrl();
}

QString BubblePresenter::tooltipText(const QStringList& names)
{
    // Three names are listed in full and the rest counted: five names end in "and 2 more".
    QString out = names.mid(0, 3).join(QStringLiteral(", "));
    if (names.size() >= 4)
        out += QStringLiteral(" and %1 more").arg(names.size() - 3);
    return out;
}

QString BubblePresenter::tooltipText(const QVariantList& users) const
{
    QStringList names;
    for (const QVariant& u : users)
        names.append(qmlFields(u).value(QStringLiteral("name")).toString());
    return tooltipText(names);
}

// The row's records come as gadgets, other views' as maps.
QVariant BubblePresenter::reactionToggle(const QVariant& reaction) const { return reactionToggle(qmlFields(reaction)); }

QVariant BubblePresenter::reactionToggle(const QVariantMap& reaction) const
{
    const QVariant custom = reaction.value(QStringLiteral("customEmoji"));
    // A custom emoji wins when both fields are present, and is identified by its id rather than
    // its shortcode.
    if (present(custom))
        return QVariantMap { { QStringLiteral("kind"), QStringLiteral("custom") },
                             { QStringLiteral("value"), custom.toMap().value(QStringLiteral("id")) } };
    const QVariant emoji = reaction.value(QStringLiteral("emoji"));
    if (present(emoji))
        return QVariantMap { { QStringLiteral("kind"), QStringLiteral("emoji") }, { QStringLiteral("value"), emoji } };
    return QVariantMap { { QStringLiteral("kind"), QStringLiteral("none") } };
}

QVariant BubblePresenter::customReaction(const QString& id, const EmojiRegistryStore& registry)
{
    for (const CustomEmoji& e : registry.emojis()) {
        if (e.id == id)
            return emojiMap(e);
    }
    // An unknown id gives an invalid variant.
    return {};
}

QVariant BubblePresenter::customReaction(const QString& id) const
{
    return customReaction(id, EmojiRegistryStore::shared());
}

QuotePreviewLine BubblePresenter::previewLine(const QVariant& replyInfo) const
{
    return previewLine(qmlFields(replyInfo));
}

QuotePreviewLine BubblePresenter::previewLine(const QVariantMap& replyInfo) const
{
    const QString content = stringOf(replyInfo.value(QStringLiteral("content")));
    // Quoted text comes first, even when it is only spaces; a thumbnail matters only without it.
    if (!content.isEmpty())
        return { QStringLiteral("text"), content };
    const QUrl thumb(stringOf(replyInfo.value(QStringLiteral("thumbnailUrl"))), QUrl::StrictMode);
    if (present(replyInfo.value(QStringLiteral("thumbnailUrl"))) && thumb.isValid() && !thumb.isEmpty())
        return { QStringLiteral("photo"), tr("Photo") };
    return { QStringLiteral("empty"), QString() };
}

QVariantList BubblePresenter::emojiRuns(const QString& text) const
{
    QVariantList out;
    for (const CustomEmojiRun& p : customEmojiRuns(EmojiToken::tokenize(text, EmojiRegistryStore::shared()))) {
        // Indexed by the run's kind, so the order here must follow the values of the
        // CustomEmojiRun enum.
        static const char* kKinds[] = { "word", "emoji", "break" };
        QVariantMap m { { QStringLiteral("kind"), QLatin1StringView(kKinds[p.kind]) },
                        { QStringLiteral("text"), p.text } };
        // Only emoji runs carry a source, and it is an empty URL when imageSource refuses the
        // address.
        if (p.kind == CustomEmojiRun::Emoji)
            m.insert(QStringLiteral("source"), imageSource(p.imageUrl));
        out.append(m);
    }
    return out;
}

QString BubblePresenter::bubblePath(double w, double h, bool isFromCurrentUser, bool showTail) const
{
    // The leading :: selects the free function; a bare name would find this method instead.
    return bubblePathSvg(::bubblePath(w, h, isFromCurrentUser, showTail));
}

QString BubblePresenter::bubbleFillPath(double w, double h, bool isFromCurrentUser, bool showTail) const
{
    return bubblePathSvg(::bubbleFillPath(w, h, isFromCurrentUser, showTail));
}

double BubblePresenter::markupWidth(const QString& markup, const QString& plainText, const QFont& font) const
{
    // Set up as the text view sets up its own document, so that both agree
    // to the pixel; kept, as rows are made a dozen at a time.
    static QTextDocument* const document = [] {
        // The application owns the document, so it must exist before the first call. The document
        // and the table below are shared without a lock, so calls belong on the GUI thread.
        auto* d = new QTextDocument(qApp);
        d->setDocumentMargin(0);
        d->setUndoRedoEnabled(false);
        QTextOption option = d->defaultTextOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setUseDesignMetrics(true);
        d->setDefaultTextOption(option);
        return d;
    }();
    QFont shown = font;
    // The view keeps point sizes to halves.
    if (shown.pointSizeF() > 0)
        shown.setPointSizeF(qRound(shown.pointSizeF() * 2.0) / 2.0);
    // A conversation opened again shows the same texts: a few hundred widths
    // kept spare measuring them again, and the table never grows past that.
    static QHash<QString, double> widths;
    // The font is part of the key because the same text has another width in another font; "h" and
    // "p" keep markup and plain text with equal characters apart.
    const QString key
        = shown.key() + (plainText.isEmpty() ? QStringLiteral("\nh") + markup : QStringLiteral("\np") + plainText);
    if (const auto known = widths.constFind(key); known != widths.constEnd())
        return *known;
    // The whole table is dropped at 512 entries, before the new width goes in.
    if (widths.size() >= 512)
        widths.clear();
    document->setDefaultFont(shown);
    // The markup of a text without links marks nothing but its spaces and
    // line breaks, which plain text keeps as they are.
    if (plainText.isEmpty())
        document->setHtml(markup);
    else
        document->setPlainText(plainText);
    // Without a width limit no line wraps, so idealWidth is that of the longest line.
    document->setTextWidth(-1);
    const double width = document->idealWidth();
    // Clearing has to wait until the width is read; it leaves no text behind in the kept document.
    document->clear();
    widths.insert(key, width);
    return width;
}
