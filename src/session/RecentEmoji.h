/*
 * Keeps a pick in one variant that holds either plain text or a custom emoji, and derives the id,
 * equality and hash from whichever it holds. The converting constructors are private, so a new
 * pick is made through the two named factories.
 */
#pragma once

#include "model/CustomEmoji.h"

#include <QString>

#include <variant>

// One recent pick: a built-in emoji's text or a custom emoji.
class RecentEmoji {
public:
    static RecentEmoji unicode(QString text) { return RecentEmoji(std::move(text)); }
    static RecentEmoji custom(CustomEmoji emoji) { return RecentEmoji(std::move(emoji)); }

    bool isCustom() const { return std::holds_alternative<CustomEmoji>(m_value); }
    // Null for a custom pick, as customEmoji() is for a text one; callers can test the pointer
    // instead of asking isCustom() first.
    const QString* text() const { return std::get_if<QString>(&m_value); }
    const CustomEmoji* customEmoji() const { return std::get_if<CustomEmoji>(&m_value); }

    // "u:<text>" or "c:<emoji id>".
    QString id() const
    {
        if (const CustomEmoji* e = customEmoji())
            return QStringLiteral("c:") + e->id;
        return QStringLiteral("u:") + *text();
    }

    friend bool operator==(const RecentEmoji& a, const RecentEmoji& b) { return a.m_value == b.m_value; }
    friend size_t qHash(const RecentEmoji& r, size_t seed = 0)
    {
        // The kind goes into the hash first, matching operator==, which never treats a text and a
        // custom emoji as equal.
        seed = rec::combine(seed, qHash(r.m_value.index()));
        if (const CustomEmoji* e = r.customEmoji())
            return qHash(*e, seed);
        return rec::combine(seed, qHash(*r.text()));
    }

private:
    explicit RecentEmoji(QString text)
        : m_value(std::move(text))
    {
    }
    explicit RecentEmoji(CustomEmoji emoji)
        : m_value(std::move(emoji))
    {
    }
    std::variant<QString, CustomEmoji> m_value;
};
