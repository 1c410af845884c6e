/*
 * Finds the shortcode being typed before the cursor and offers emoji for it. The token's query
 * feeds the suggestions, and its start and length mark the span that a pick's replacement text is
 * meant for.
 */
#include "ShortcodeAutocomplete.h"

#include "EmojiRegistryStore.h"
#include "StandardEmoji.h"

QString AutocompletePick::shortcode() const
{
    if (const CustomEmoji* e = customEmoji())
        return e->shortcode;
    return unicodeValue()->shortcode;
}

QString AutocompletePick::replacement() const
{
    if (const CustomEmoji* e = customEmoji())
        return QLatin1Char(':') + e->shortcode + QLatin1Char(':');
    return unicodeValue()->emoji;
}

namespace ShortcodeAutocomplete {

std::optional<Token> queryBeforeCursor(const QString& text, qsizetype cursor)
{
    if (cursor <= 0 || cursor > text.size())
        return std::nullopt;
    // Scans back from the cursor to the nearest ":". For "hi :sm" with the cursor at 6 it stops at
    // index 3 and gives the query "sm", start 3 and length 3.
    for (qsizetype i = cursor - 1; i >= 0; --i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(':')) {
            // Keeps times such as "10:30" from opening a token, and a lone ":" from giving an
            // empty query.
            if ((i > 0 && !text.at(i - 1).isSpace()) || i + 1 == cursor)
                return std::nullopt;
            return Token { text.mid(i + 1, cursor - i - 1), i, cursor - i };
        }
        if (c.isSpace() || c.isSurrogate())
            return std::nullopt;
    }
    return std::nullopt;
}

QList<AutocompletePick> suggestions(const QString& query, const EmojiRegistryStore& store)
{
    const QString q = query.toLower();
    QList<AutocompletePick> picks;
    if (q.isEmpty())
        return picks;
    for (const CustomEmoji& e : store.searchCustom(q)) {
        // Checked before each append, so eight workspace matches leave no room for built-in ones.
        if (picks.size() == kMaxSuggestions)
            return picks;
        picks.append(AutocompletePick::custom(e));
    }
    for (const StandardEmoji::Entry& e : StandardEmoji::search(q)) {
        if (picks.size() == kMaxSuggestions)
            break;
        picks.append(AutocompletePick::unicode(e.emoji, e.shortcode));
    }
    return picks;
}

} // namespace ShortcodeAutocomplete
