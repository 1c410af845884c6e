/*
 * Works out, for each message in a list, whether it opens or closes a run by one author and
 * whether a day separator goes above it. buildInto() walks the list once, comparing each message
 * with both neighbours by local day, author and time gap. LocalDays supplies the day numbers and
 * keeps the last zone offset with the span it holds for, so messages close in time share a lookup.
 */
#include "MessageLayout.h"

#include <limits>

namespace {

constexpr qint64 kMsPerDay = 86'400'000;

// Rounds down where plain division rounds towards zero: -1 ms over a day gives -1, not 0, so
// instants just before 1970 do not share a day with those just after.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// The local day of an instant, as a day number. The zone's offset is
// looked up once per stretch between two of its transitions, not once per
// message: a list is mostly one stretch.
class LocalDays {
public:
    explicit LocalDays(const QTimeZone& zone)
        : m_zone(zone)
        , m_hasTransitions(zone.hasTransitions())
    {
    }

    // At an offset of one hour, 84,600,000 ms (23:30 UTC on day 0) becomes 88,200,000, which is
    // day 1.
    qint64 dayOf(qint64 ms)
    {
        if (ms < m_from || ms >= m_until)
            lookUp(ms);
        return floorDiv(ms + m_offsetMs, kMsPerDay);
    }

private:
    void lookUp(qint64 ms)
    {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        m_offsetMs = qint64(m_zone.offsetFromUtc(at)) * 1000;
        m_from = std::numeric_limits<qint64>::min();
        m_until = std::numeric_limits<qint64>::max();
        if (!m_hasTransitions)
            return;
        // previousTransition() looks strictly before its argument, so the extra millisecond lets a
        // transition exactly at this instant count as the start of the span.
        const QTimeZone::OffsetData before = m_zone.previousTransition(at.addMSecs(1));
        const QTimeZone::OffsetData after = m_zone.nextTransition(at);
        if (before.atUtc.isValid())
            m_from = before.atUtc.toMSecsSinceEpoch();
        if (after.atUtc.isValid())
            m_until = after.atUtc.toMSecsSinceEpoch();
    }

    QTimeZone m_zone;
    bool m_hasTransitions;
    qint64 m_offsetMs = 0;
    // The span starts out empty, from above until, so the first dayOf() has to look the offset up.
    qint64 m_from = std::numeric_limits<qint64>::max();
    qint64 m_until = std::numeric_limits<qint64>::min();
};

bool splitsGroup(const Message& earlier, qint64 earlierMs, const Message& later, qint64 laterMs)
{
    if (earlier.authorId != later.authorId)
        return true;
    // An unknown time is no gap, as QDateTime::msecsTo has it.
    if (!earlier.createdAt.isValid() || !later.createdAt.isValid())
        return false;
    // A gap of exactly 60 s keeps the run together and 60.001 s splits it; a later message with an
    // earlier time gives a negative gap and does not split.
    const double gap = double(laterMs - earlierMs) / 1000.0;
    return gap > MessageLayout::kGroupGapSeconds;
}

} // namespace

QList<MessageLayoutInfo> MessageLayout::build(const QList<Message>& messages, bool isSelfChat,
                                              const std::optional<QString>& currentUserId, const QTimeZone& zone)
{
    QList<MessageLayoutInfo> layout;
    buildInto(layout, messages, isSelfChat, currentUserId, zone);
    return layout;
}

void MessageLayout::buildInto(QList<MessageLayoutInfo>& layout, const QList<Message>& messages, bool isSelfChat,
                              const std::optional<QString>& currentUserId, const QTimeZone& zone)
{
    const qsizetype n = messages.size();
    // Resizing a shared list would copy entries that are all overwritten.
    if (!layout.isDetached())
        layout = QList<MessageLayoutInfo>();
    layout.resize(n);
    if (n == 0)
        return;
    // Each message's time and day are read once and handed along to its
    // neighbours.
    LocalDays days(zone);
    qint64 previousDay = 0;
    qint64 previousMs = 0;
    qint64 ms = messages.first().createdAt.toMSecsSinceEpoch();
    qint64 day = days.dayOf(ms);
    for (qsizetype i = 0; i < n; ++i) {
        const Message& m = messages.at(i);
        const bool hasNext = i + 1 < n;
        // The zeros for the last message are never compared, because hasNext is checked first.
        const qint64 nextMs = hasNext ? messages.at(i + 1).createdAt.toMSecsSinceEpoch() : 0;
        const qint64 nextDay = hasNext ? days.dayOf(nextMs) : 0;
        const bool sameDayAsPrevious = i > 0 && previousDay == day;
        const bool sameDayAsNext = hasNext && nextDay == day;

        // A reused entry still holds old values, so every field must be assigned below, any newly
        // added one included.
        MessageLayoutInfo& info = layout[i];
        info.id = m.displayId();
        info.messageIndex = i;
        info.isFromCurrentUser = isSelfChat || (currentUserId && *currentUserId == m.authorId);
        info.showDateSeparator = !sameDayAsPrevious;
        // For the first message sameDayAsPrevious is false, so the || stops before at(i - 1) is
        // read; the last message is guarded the same way. A change of day also splits a run, even
        // between 23:59:50 and 00:00:10.
        info.isFirstInGroup = !sameDayAsPrevious || splitsGroup(messages.at(i - 1), previousMs, m, ms);
        info.isLastInGroup = !sameDayAsNext || splitsGroup(m, ms, messages.at(i + 1), nextMs);
        previousDay = day;
        day = nextDay;
        previousMs = ms;
        ms = nextMs;
    }
}
