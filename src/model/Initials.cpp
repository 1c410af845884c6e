/*
 * Cuts the placeholder letters for avatars out of names, by grapheme cluster and not by code unit.
 */
#include "Initials.h"

#include <QTextBoundaryFinder>

QString firstCharacterCapitalized(const QString& text)
{
    if (text.isEmpty())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    // The finder gives -1 when it has no further boundary; the whole text is then used.
    return text.left(end > 0 ? end : text.size()).toUpper();
}

QString avatarInitials(const std::optional<QString>& name)
{
    if (!name || name->isEmpty())
        return QStringLiteral("?");
    return firstCharacterCapitalized(*name);
}

QString nameInitials(const std::optional<QString>& name)
{
    if (!name || name->isEmpty())
        return QStringLiteral("?");
    const QStringList pieces = name->split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // "Ann Lee Kim" gives "AL", while "Ann" has one piece and gives "A".
    if (pieces.size() < 2)
        return firstCharacterCapitalized(*name);
    return firstCharacterCapitalized(pieces[0]) + firstCharacterCapitalized(pieces[1]);
}
