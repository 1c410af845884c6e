/*
 * Turns a moment into the time under a message or the label of a day divider. Both paths take the
 * locale's own Qt format, cut it into fields and literals with splitFormat(), drop the fields that
 * are not wanted together with one neighbouring separator, and join the rest again. The moment is
 * first moved to the set zone, or to the local one when none is set. Days next to today skip the
 * format and take their word from relativeDays(), which keeps the words of each locale in a cache
 * per thread.
 */
#include "DateFormatters.h"

#include "LocalTimeZone.h"

#include <QCoreApplication>
#include <QHash>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

#include <array>

namespace {

// Joining the text of all pieces in order gives back the format they were cut from, so dropping a
// piece removes just that part.
struct Piece {
    QString text;
    bool isField = false;
};

// A Qt date format split into its fields ("MMMM", "d") and the literal text
// between them (quoted parts kept as written).
QList<Piece> splitFormat(const QString& format)
{
    QList<Piece> pieces;
    const qsizetype n = format.size();
    // Only ASCII letters can be fields. QChar::isLetter() alone would also accept letters such as
    // 年, which are literal text in a format.
    const auto isFieldLetter = [](QChar c) { return c.unicode() < 128 && c.isLetter(); };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = format.at(i);
        qsizetype j = i + 1;
        if (c == u'\'') {
            while (j < n) {
                if (format.at(j) == u'\'') {
                    // A doubled quote inside a quoted part stands for one quote character and does
                    // not close it. A part that is never closed runs to the end of the format.
                    if (j + 1 < n && format.at(j + 1) == u'\'') {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            pieces.append({ format.mid(i, j - i), false });
        } else if (isFieldLetter(c)) {
            while (j < n && format.at(j) == c)
                ++j;
            pieces.append({ format.mid(i, j - i), true });
        } else {
            while (j < n && !isFieldLetter(format.at(j)) && format.at(j) != u'\'')
                ++j;
            pieces.append({ format.mid(i, j - i), false });
        }
        i = j;
    }
    return pieces;
}

// "Yesterday", "Today" and "Tomorrow" in the locale's words, from ICU's
// data, capitalised as a label; the English string table when ICU has
// nothing for it.
const std::array<QString, 3>& relativeDays(const QLocale& locale)
{
    // The result refers into this hash, and a later call that inserts another locale may move it,
    // so callers copy the word they need.
    thread_local QHash<QString, std::array<QString, 3>> cache;
    const QString name = locale.language() == QLocale::C ? QStringLiteral("en_US") : locale.name();
    const auto found = cache.constFind(name);
    if (found != cache.constEnd())
        return *found;
    // These words are the fallback. Each is replaced only when ICU gives a text for it, and the
    // first ICU error ends the loop with the remaining ones left as they are.
    std::array<QString, 3> words {
        QCoreApplication::translate("DateSeparator", "Yesterday"),
        QCoreApplication::translate("DateSeparator", "Today"),
        QCoreApplication::translate("DateSeparator", "Tomorrow"),
    };
    UErrorCode status = U_ZERO_ERROR;
    const icu::RelativeDateTimeFormatter formatter(icu::Locale(name.toLatin1().constData()), nullptr, UDAT_STYLE_LONG,
                                                   UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, status);
    // The order must match the words above, since string() picks by day offset plus one.
    const std::array<UDateDirection, 3> directions { UDAT_DIRECTION_LAST, UDAT_DIRECTION_THIS, UDAT_DIRECTION_NEXT };
    for (std::size_t k = 0; U_SUCCESS(status) && k < directions.size(); ++k) {
        icu::UnicodeString text;
        formatter.format(directions.at(k), UDAT_ABSOLUTE_DAY, text, status);
        // ICU's buffer need not end in a null, so its length is passed along.
        if (U_SUCCESS(status) && !text.isEmpty())
            words.at(k) = QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
    }
    return *cache.insert(name, words);
}

} // namespace

QString MessageTimeFormatter::shortTimeFormat(const QLocale& locale)
{
    // The C locale's short format is "HH:mm:ss": seconds and their
    // separator go, as do milliseconds and a zone.
    QList<Piece> pieces = splitFormat(locale.timeFormat(QLocale::ShortFormat));
    // "HH:mm:ss" splits into HH, ":", mm, ":" and ss. At ss the ":" before it goes too, leaving
    // "HH:mm".
    for (qsizetype k = 0; k < pieces.size(); ++k) {
        const Piece& p = pieces.at(k);
        if (!p.isField || !(p.text.startsWith(u's') || p.text.startsWith(u'z') || p.text.startsWith(u't')))
            continue;
        if (k > 0 && !pieces.at(k - 1).isField)
            pieces.removeAt(--k);
        else if (k + 1 < pieces.size() && !pieces.at(k + 1).isField)
            pieces.removeAt(k + 1);
        pieces.removeAt(k);
        // The next piece has moved into this place, so the index steps back before the loop
        // advances it.
        --k;
    }
    QString format;
    for (const Piece& p : std::as_const(pieces))
        format += p.text;
    // A removed field at either end can leave a space behind.
    return format.trimmed();
}

QString MessageTimeFormatter::string(const QDateTime& at) const
{
    const QTimeZone zone = m_zone ? *m_zone : LocalTimeZone::current();
    return m_locale.toString(at.toTimeZone(zone).time(), shortTimeFormat(m_locale));
}

QString DayLabelFormatter::mediumDateFormat(const QLocale& locale)
{
    QList<Piece> pieces = splitFormat(locale.dateFormat(QLocale::LongFormat));
    for (qsizetype k = 0; k < pieces.size(); ++k) {
        const Piece& p = pieces.at(k);
        // In Qt formats "d" and "dd" are the day of the month and stay; three or more are the
        // weekday's name. "dddd, MMMM d, yyyy" thus becomes "MMMM d, yyyy", and then "MMM d, yyyy"
        // below.
        if (!p.isField || !p.text.startsWith(u'd') || p.text.size() < 3)
            continue;
        // The weekday goes with the separator after it, or before it when last.
        if (k + 1 < pieces.size() && !pieces.at(k + 1).isField)
            pieces.removeAt(k + 1);
        else if (k > 0 && !pieces.at(k - 1).isField)
            pieces.removeAt(--k);
        pieces.removeAt(k);
        --k;
    }
    QString format;
    for (const Piece& p : std::as_const(pieces))
        format += p.isField && p.text.startsWith(u'M') && p.text.size() > 3 ? QStringLiteral("MMM") : p.text;
    return format;
}

QString DayLabelFormatter::string(const QDateTime& at) const
{
    const QTimeZone zone = m_zone ? *m_zone : LocalTimeZone::current();
    const QDate day = at.toTimeZone(zone).date();
    // Both dates are taken in the same zone, so the offset counts calendar days and not spans of
    // 24 hours: 23:59 and 00:01 two minutes later are one day apart.
    const QDate today = (m_now ? m_now() : QDateTime::currentDateTimeUtc()).toTimeZone(zone).date();
    const qint64 offset = today.daysTo(day);
    if (offset >= -1 && offset <= 1)
        return relativeDays(m_locale).at(std::size_t(offset + 1));
    return m_locale.toString(day, mediumDateFormat(m_locale));
}
