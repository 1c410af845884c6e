/*
 * Puts a day's label in capitals, with one shared formatter at hand, and gives an invalid date no
 * text.
 */
#include "DateSeparatorText.h"

DayLabelFormatter& DateSeparatorText::formatter()
{
    static DayLabelFormatter shared;
    return shared;
}

QString DateSeparatorText::text(const QDateTime& date, const DayLabelFormatter& formatter)
{
    if (!date.isValid())
        return QString();
    return formatter.string(date).toUpper();
}
