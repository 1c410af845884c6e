/*
 * Turns a recap's raw fields into the strings, colours and rows that its cards and chat show.
 * Nothing is kept between calls: the clock, locale, zone or channel test a function needs comes in
 * as an argument. Times pass through parseTime first, and a text it rejects leads to a fallback
 * rather than an error. Each row builder has a matching role list, and the names in both must
 * agree, because RecapRowsModel looks a value up by its role's name.
 */
#include "recap/BriefingPresentation.h"

#include "model/DateRule.h"
#include "model/LocalizedText.h"
#include "ui/Theme.h"

namespace briefing {

namespace {

// Must equal the context spelled out in the QT_TRANSLATE_NOOP entries below: the macro only marks
// a text for extraction and yields the bare text, so the lookup has to name the context again.
constexpr const char* kContext = "RecapView";
const QString kPeriodJoin = QStringLiteral(" \u2014 ");

// Each unit's length in seconds, and its keys for the past and the future.
struct Unit {
    qint64 seconds;
    const char* past;
    const char* future;
    // For the units whose short form takes a plural.
    const char* pastMany = nullptr;
    const char* futureMany = nullptr;
};

constexpr qint64 kMinute = 60;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;
constexpr qint64 kWeek = 7 * kDay;
// Months and years are fixed lengths, not calendar ones: 364 days reads as 12 months, since 364 /
// 365 is 0 and 364 / 30 is 12.
constexpr qint64 kMonth = 30 * kDay;
constexpr qint64 kYear = 365 * kDay;

// Largest first: the first unit that fits whole is the one told.
const Unit kUnits[] = {
    { kYear, QT_TRANSLATE_NOOP("RecapView", "%lld yr. ago"), QT_TRANSLATE_NOOP("RecapView", "in %lld yr.") },
    { kMonth, QT_TRANSLATE_NOOP("RecapView", "%lld mo. ago"), QT_TRANSLATE_NOOP("RecapView", "in %lld mo.") },
    { kWeek, QT_TRANSLATE_NOOP("RecapView", "%lld wk. ago"), QT_TRANSLATE_NOOP("RecapView", "in %lld wk.") },
    { kDay, QT_TRANSLATE_NOOP("RecapView", "%lld day ago"), QT_TRANSLATE_NOOP("RecapView", "in %lld day"),
      QT_TRANSLATE_NOOP("RecapView", "%lld days ago"), QT_TRANSLATE_NOOP("RecapView", "in %lld days") },
    { kHour, QT_TRANSLATE_NOOP("RecapView", "%lld hr. ago"), QT_TRANSLATE_NOOP("RecapView", "in %lld hr.") },
    { kMinute, QT_TRANSLATE_NOOP("RecapView", "%lld min. ago"), QT_TRANSLATE_NOOP("RecapView", "in %lld min.") },
    { 1, QT_TRANSLATE_NOOP("RecapView", "%lld sec. ago"), QT_TRANSLATE_NOOP("RecapView", "in %lld sec.") },
};

RecapRowsModel::Row keyed(qsizetype position)
{
    RecapRowsModel::Row r;
    r.insert(QStringLiteral("id"), QString::number(position));
    return r;
}

} // namespace

std::optional<QDateTime> parseTime(QStringView text)
{
    // The rule takes whole seconds too; the position after them must hold
    // the fraction's point.
    constexpr qsizetype kFractionAt = 19;
    // The length test comes first so that index 19 exists. In "2025-03-03T10:15:30.123Z" the date,
    // the T and the time fill 0 to 18, which puts the point at 19.
    if (text.size() <= kFractionAt || text[kFractionAt] != u'.')
        return std::nullopt;
    return DateRule::parse(text);
}

QString formatPeriod(const QString& start, const QString& end, const QLocale& locale, const QTimeZone& zone)
{
    const std::optional<QDateTime> from = parseTime(start);
    const std::optional<QDateTime> to = parseTime(end);
    // Both ends fall back together, so a label never mixes a formatted day with a raw one.
    if (!from || !to)
        return start.left(10) + kPeriodJoin + end.left(10);
    const QString pattern = QStringLiteral("MMM d");
    // The zone can change the day: 02:00 UTC on March 4 reads "Mar 3" in a zone five hours behind.
    return locale.toString(from->toTimeZone(zone), pattern) + kPeriodJoin
        + locale.toString(to->toTimeZone(zone), pattern);
}

QString relativeTime(const QDateTime& at, const QDateTime& now)
{
    // Positive when `at` lies in the past. The sign picks the wording and the size picks the unit.
    const qint64 ago = at.secsTo(now);
    const qint64 span = ago < 0 ? -ago : ago;
    for (const Unit& unit : kUnits) {
        // The division drops the remainder: 90 seconds gives 90 / 60 = 1, "1 min. ago", and 13
        // days gives one week.
        const qint64 count = span / unit.seconds;
        if (count < 1)
            continue;
        // Units without plural keys use the same text for every count. `ago` cannot be 0 here,
        // because a span of 0 gives no unit a count of 1.
        const bool many = count > 1 && unit.pastMany;
        const char* key = ago > 0 ? (many ? unit.pastMany : unit.past) : (many ? unit.futureMany : unit.future);
        return text::localized(kContext, key, { count });
    }
    return text::localized(kContext, "now");
}

QString generatedLine(const RecapPayload& recap, const QDateTime& now)
{
    const std::optional<QDateTime> created = parseTime(recap.createdAt);
    return text::localized(kContext, "Generated %@ · %@",
                           { created ? relativeTime(*created, now) : QString(), recap.model });
}

QString chipText(const QString& status)
{
    // Works on a copy, as replace changes the string in place.
    return QString(status).replace(QLatin1Char('_'), QLatin1Char(' ')).toUpper();
}

QColor chipColor(const QString& status)
{
    // Compares the raw status, not the chip's text, so "Resolved" with a capital falls through to
    // amber.
    if (status == QLatin1StringView("resolved"))
        return Theme::statusGreen();
    if (status == QLatin1StringView("decision_made"))
        return Theme::colorFromHex(u"3B82F6");
    return Theme::statusAmber();
}

bool isUserRole(const QString& role) { return role == QLatin1StringView("user"); }

QString roleLabel(const QString& role)
{
    return isUserRole(role) ? text::localized(kContext, "YOU") : text::localized(kContext, "AGENT");
}

bool canSend(const QString& input)
{
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // The first character that is neither space nor tab settles it: "\n" can be sent, "" and " \t"
    // cannot.
    for (const QChar c : input) {
        if (!blank(c))
            return true;
    }
    return false;
}

QList<QByteArray> bulletRoles() { return { "id", "text" }; }

QList<RecapRowsModel::Row> bulletRows(const QList<QString>& texts)
{
    QList<RecapRowsModel::Row> rows;
    rows.reserve(texts.size());
    for (qsizetype i = 0; i < texts.size(); ++i) {
        // With positions as ids, going from [a, b] to [x, a, b] rewrites rows 0 and 1 in place and
        // inserts row 2; no row moves.
        RecapRowsModel::Row r = keyed(i);
        r.insert(QStringLiteral("text"), texts.at(i));
        rows.append(std::move(r));
    }
    return rows;
}

QList<QByteArray> keyThreadRoles()
{
    return { "id", "channelId", "subject", "summary", "chipText", "chipColor", "channel" };
}

QList<RecapRowsModel::Row> keyThreadRows(const QList<RecapKeyThread>& threads, const inbox::ChannelMarked& marked)
{
    QList<RecapRowsModel::Row> rows;
    rows.reserve(threads.size());
    // Keyed by position as well: a thread's id is only expected to be unique.
    for (qsizetype i = 0; i < threads.size(); ++i) {
        const RecapKeyThread& t = threads.at(i);
        RecapRowsModel::Row r = keyed(i);
        r.insert(QStringLiteral("channelId"), t.channelId);
        r.insert(QStringLiteral("subject"), t.subject);
        r.insert(QStringLiteral("summary"), t.aiSummary);
        r.insert(QStringLiteral("chipText"), chipText(t.status));
        r.insert(QStringLiteral("chipColor"), chipColor(t.status));
        // The mark is looked up by channel id, while the name is only shown. `marked` must hold a
        // callable once there is a thread, as calling an empty std::function throws.
        r.insert(QStringLiteral("channel"), inbox::inConversation(t.channelName, marked(t.channelId)));
        rows.append(std::move(r));
    }
    return rows;
}

QList<QByteArray> transcriptRoles() { return { "id", "label", "isUser", "content" }; }

QList<RecapRowsModel::Row> transcriptRows(const QList<RecapChatMessage>& messages)
{
    QList<RecapRowsModel::Row> rows;
    rows.reserve(messages.size());
    for (const RecapChatMessage& m : messages) {
        RecapRowsModel::Row r;
        // Keyed by the message's own id, unlike the lists above, so a message added at the end
        // leaves the rows before it alone.
        r.insert(QStringLiteral("id"), m.id);
        r.insert(QStringLiteral("label"), roleLabel(m.role));
        r.insert(QStringLiteral("isUser"), isUserRole(m.role));
        r.insert(QStringLiteral("content"), m.content);
        rows.append(std::move(r));
    }
    return rows;
}

} // namespace briefing
