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

} // namespace rec
