/*
 * Turns the wire's date text into a UTC time and back. parse() checks the fixed positions, then
 * the ranges, then an optional fraction and the zone, and counts the seconds itself through
 * daysFromCivil(). Any failed step gives nullopt, so no partly read time gets out.
 */
#include "DateRule.h"

namespace {

// Accepts ASCII digits only and sets `out` only on success. The caller must make sure that the
// range lies inside the text.
bool digits(QStringView s, qsizetype at, qsizetype count, int& out)
{
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    out = value;
    return true;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m)
{
    static constexpr int kDays[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    // The month indexes the table unchecked, so it must be 1 to 12; parse() tests it earlier in
    // the same condition.
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
qint64 daysFromCivil(int y, int m, int d)
{
    // Years are counted from March, which puts the leap day last. For 1970-01-01 the year becomes
    // 1969, era 4, year of era 369, day of year 306 and day of era 135080; 4 * 146097 + 135080 -
    // 719468 is 0.
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = int(y - era * 400);
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

namespace DateRule {

std::optional<QDateTime> parse(QStringView s)
{
    // YYYY-MM-DDTHH:MM:SS is 19 characters, and a zone follows.
    if (s.size() < 20)
        return std::nullopt;
    int year, month, day, hour, minute, second;
    if (!digits(s, 0, 4, year) || s[4] != u'-' || !digits(s, 5, 2, month) || s[7] != u'-' || !digits(s, 8, 2, day)
        || s[10] != u'T' || !digits(s, 11, 2, hour) || s[13] != u':' || !digits(s, 14, 2, minute) || s[16] != u':'
        || !digits(s, 17, 2, second))
        return std::nullopt;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59
        || second > 59)
        return std::nullopt;

    qsizetype at = 19;
    int millis = 0;
    if (s[at] == u'.') {
        ++at;
        const qsizetype start = at;
        while (at < s.size() && s[at] >= u'0' && s[at] <= u'9')
            ++at;
        const qsizetype count = at - start;
        if (count < 1 || count > 9)
            return std::nullopt;
        // Sub-millisecond digits are dropped, not rounded.
        int scaled = 0;
        // Missing places count as zero: ".5" gives 500 and ".123456" gives 123.
        for (qsizetype i = 0; i < 3; ++i)
            scaled = scaled * 10 + (i < count ? s[start + i].unicode() - u'0' : 0);
        millis = scaled;
    }

    int offsetSeconds = 0;
    if (at == s.size())
        return std::nullopt;
    if (s[at] == u'Z') {
        if (at + 1 != s.size())
            return std::nullopt;
    } else if (s[at] == u'+' || s[at] == u'-') {
        int oh, om;
        // The length is tested first, so the reads after it stay inside the text.
        if (s.size() - at != 6 || !digits(s, at + 1, 2, oh) || s[at + 3] != u':' || !digits(s, at + 4, 2, om) || oh > 23
            || om > 59)
            return std::nullopt;
        offsetSeconds = (oh * 3600 + om * 60) * (s[at] == u'-' ? -1 : 1);
    } else {
        return std::nullopt;
    }

    // A zone ahead of UTC is subtracted: 12:00:00+02:00 has an offset of 7200 and becomes 10:00:00
    // UTC.
    const qint64 seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + millis, Qt::UTC);
}

QString format(const QDateTime& time) { return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")); }

} // namespace DateRule
