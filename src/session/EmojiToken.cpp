/*
 * Splits message text into plain runs and known custom emoji, and decides whether a message
 * consists of so few emoji that it counts as jumbo. Tokenizing asks the registry about each
 * shortcode candidate, and the jumbo check then works on the tokens alone.
 */
#include "EmojiToken.h"

#include "session/EmojiRegistryStore.h"

#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

const QRegularExpression& EmojiToken::tokenRegex()
{
    static const QRegularExpression rule = [] {
        // Two to 64 characters between colons; the slash admits names qualified by a pack.
        QRegularExpression r(QStringLiteral(R"(:([a-zA-Z0-9_\-/]{2,64}):)"));
        if (!r.isValid())
            qFatal("%s:%d: the token pattern does not compile", __FILE__, __LINE__);
        return r;
    }();
    return rule;
}

QList<EmojiToken> EmojiToken::tokenize(const QString& text, const EmojiRegistryStore& registry)
{
    if (text.isEmpty())
        return {};
    QList<EmojiToken> out;
    qsizetype cursor = 0;
    QRegularExpressionMatchIterator matches = tokenRegex().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch m = matches.next();
        const CustomEmoji* emoji = registry.resolveShortcode(m.capturedView(1));
        // The cursor stays put, so an unknown name remains part of the surrounding text:
        // "12:30:45" matches ":30:" and still comes out as one run.
        if (!emoji)
            continue;
        if (cursor < m.capturedStart())
            out.append(EmojiToken::text(text.mid(cursor, m.capturedStart() - cursor)));
        out.append(EmojiToken::custom(*emoji));
        cursor = m.capturedEnd();
    }
    // "hi :wave: bye" has its match at 3 to 9, giving "hi ", the emoji and " bye".
    if (cursor < text.size())
        out.append(EmojiToken::text(cursor == 0 ? text : text.mid(cursor)));
    return out;
}

bool EmojiToken::isJumbo(const QList<EmojiToken>& tokens)
{
    constexpr int kMaxJumbo = 3;
    // Custom and standard emoji share this count, so two of each are too many.
    int count = 0;
    for (const EmojiToken& t : tokens) {
        if (t.isCustom()) {
            if (++count > kMaxJumbo)
                return false;
            continue;
        }
        // Only the ends are trimmed; a blank between two standard emoji in one run fails the
        // check.
        const QString run = t.textRun()->trimmed();
        if (run.isEmpty())
            continue;
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, run);
        qsizetype start = 0;
        for (qsizetype end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
            if (!isEmojiLike(QStringView(run).mid(start, end - start)) || ++count > kMaxJumbo)
                return false;
            start = end;
        }
    }
    // Blank or empty text has no emoji and is not jumbo.
    return count >= 1;
}

bool isEmojiLike(QStringView grapheme)
{
    bool pictographic = false;
    bool allEmojiParts = true;
    for (const char32_t c : grapheme.toUcs4()) {
        const UChar32 u = UChar32(c);
        const bool emoji = u_hasBinaryProperty(u, UCHAR_EMOJI);
        // Digits carry the emoji property too, but lie below this bound, so "5" alone does not
        // pass.
        if (emoji && c > 0x238C)
            pictographic = true;
        // Joiners and variation selectors count as parts but never suffice alone: U+2764 U+FE0F
        // passes because of its first character.
        const bool part = emoji || u_hasBinaryProperty(u, UCHAR_EMOJI_PRESENTATION)
            || u_hasBinaryProperty(u, UCHAR_EMOJI_MODIFIER) || u_hasBinaryProperty(u, UCHAR_EMOJI_MODIFIER_BASE)
            || u_hasBinaryProperty(u, UCHAR_JOIN_CONTROL) || c == 0x200D || c == 0xFE0F
            || (c >= 0x1F1E6 && c <= 0x1F1FF);
        allEmojiParts = allEmojiParts && part;
    }
    return pictographic && allEmojiParts;
}
