#pragma once

#include <QHash>
#include <QString>

// Texts compare as Unicode text: canonically equivalent spellings (a
// precomposed "é" and "e" + U+0301) are equal and hash equally.
namespace rec {

// Every character below U+0300 has combining class 0 and no canonical
// decomposition, so such a text is already in NFC and needs no copy.
inline bool isTriviallyNormal(const QString& s) noexcept
{
    for (QChar c : s) {
        if (c.unicode() >= 0x0300)
            return false;
    }
    return true;
}

inline bool textEq(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    if (isTriviallyNormal(a) && isTriviallyNormal(b))
        return false;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

inline size_t textHash(const QString& s, size_t seed = 0)
{
    if (isTriviallyNormal(s))
        return qHash(s, seed);
    return qHash(s.normalized(QString::NormalizationForm_C), seed);
}

// Bounds on what the client keeps of a text from outside: the server takes a
// message of at most 8,000 characters, and a name or a preview far less. A
// longer text is cut with an ellipsis as it is decoded, so nothing after
// (the store, the models, the layout) ever holds more.
inline constexpr qsizetype kMaxMessageText = 8000;
inline constexpr qsizetype kMaxNameText = 200;
inline constexpr qsizetype kMaxPreviewText = 1000;
// An address of RFC 5321's longest form.
inline constexpr qsizetype kMaxEmailText = 254;
// A reaction's emoji: the longest sequences (families with skin tones) are
// a dozen code points.
inline constexpr qsizetype kMaxEmojiText = 64;

// The text itself when it fits; else its beginning and "…", `max`
// characters in all, never cutting a surrogate pair in two.
inline QString boundedText(QString text, qsizetype max)
{
    if (max <= 0 || text.size() <= max)
        return text;
    qsizetype keep = max - 1;
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    QString out;
    out.reserve(keep + 1);
    out.append(QStringView(text).left(keep));
    out.append(QChar(0x2026));
    return out;
}

} // namespace rec
