#pragma once

#include "model/CustomEmoji.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <variant>

class EmojiRegistryStore;

// One piece of a message text: a run of the text as written, or a custom
// emoji the registry resolved for a name between colons.
class EmojiToken {
public:
    static EmojiToken text(QString run) { return EmojiToken(std::move(run)); }
    static EmojiToken custom(CustomEmoji emoji) { return EmojiToken(std::move(emoji)); }

    bool isCustom() const { return std::holds_alternative<CustomEmoji>(m_value); }
    const QString* textRun() const { return std::get_if<QString>(&m_value); }
    const CustomEmoji* customEmoji() const { return std::get_if<CustomEmoji>(&m_value); }

    friend bool operator==(const EmojiToken& a, const EmojiToken& b) { return a.m_value == b.m_value; }
    friend size_t qHash(const EmojiToken& t, size_t seed = 0)
    {
        seed = rec::combine(seed, qHash(t.m_value.index()));
        if (const CustomEmoji* e = t.customEmoji())
            return qHash(*e, seed);
        return rec::combine(seed, qHash(*t.textRun()));
    }

    // ":name:" with 2 to 64 of [A-Za-z0-9_-/]; built once, shared by threads.
    static const QRegularExpression& tokenRegex();

    // Cuts at the names the registry knows; everything else stays text. The
    // pieces rebuild the text; no text piece is empty or follows another.
    // Main thread (it reads the store).
    static QList<EmojiToken> tokenize(const QString& text, const EmojiRegistryStore& registry);
    // One to three emoji and nothing else, blanks around text runs aside.
    static bool isJumbo(const QList<EmojiToken>& tokens);

private:
    explicit EmojiToken(QString run)
        : m_value(std::move(run))
    {
    }
    explicit EmojiToken(CustomEmoji emoji)
        : m_value(std::move(emoji))
    {
    }
    std::variant<QString, CustomEmoji> m_value;
};

// Whether one user-perceived character (a grapheme cluster) is an emoji:
// single emoji, modifier, joined sequence, U+FE0F form or flag; not digits,
// "#", "©" or keycaps.
bool isEmojiLike(QStringView grapheme);
