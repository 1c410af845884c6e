#pragma once

#include "model/CustomEmoji.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

class EmojiRegistryStore;

// One suggestion of the shortcode strip: a built-in emoji with its
// shortcode, or a workspace emoji.
class AutocompletePick {
public:
    struct Unicode {
        QString emoji;
        QString shortcode;
        friend bool operator==(const Unicode&, const Unicode&) = default;
    };

    static AutocompletePick unicode(QString emoji, QString shortcode)
    {
        return AutocompletePick(Unicode { std::move(emoji), std::move(shortcode) });
    }
    static AutocompletePick custom(CustomEmoji emoji) { return AutocompletePick(std::move(emoji)); }

    bool isCustom() const { return std::holds_alternative<CustomEmoji>(m_value); }
    const Unicode* unicodeValue() const { return std::get_if<Unicode>(&m_value); }
    const CustomEmoji* customEmoji() const { return std::get_if<CustomEmoji>(&m_value); }
    // Without colons.
    QString shortcode() const;
    // What replaces the typed token: the emoji, or ":shortcode:".
    QString replacement() const;

    friend bool operator==(const AutocompletePick& a, const AutocompletePick& b) { return a.m_value == b.m_value; }

private:
    explicit AutocompletePick(std::variant<Unicode, CustomEmoji> value)
        : m_value(std::move(value))
    {
    }
    std::variant<Unicode, CustomEmoji> m_value;
};

namespace ShortcodeAutocomplete {

inline constexpr qsizetype kMaxSuggestions = 8;

// The shortcode token that ends at `cursor`: from its ":" to the cursor, in
// UTF-16 units (QString indices).
struct Token {
    QString query;
    qsizetype start = 0;
    qsizetype length = 0;
    friend bool operator==(const Token&, const Token&) = default;
};

// None when the cursor is 0 or past the text, when white space or half of a
// surrogate pair comes before any ":", when the ":" follows anything but
// white space (a ":" at the very start counts), or when nothing follows it.
std::optional<Token> queryBeforeCursor(const QString& text, qsizetype cursor);

// At most kMaxSuggestions for the lower-cased query: the workspace emoji
// whose shortcode starts with it, then the built-in ones that match it.
QList<AutocompletePick> suggestions(const QString& query, const EmojiRegistryStore& store);

} // namespace ShortcodeAutocomplete
