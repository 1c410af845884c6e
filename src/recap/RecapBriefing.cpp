/*
 * Holds the display form of one recap for QML and tells it when that form changes. setRecap works
 * out all strings and rows through the briefing functions; the three lists report their changes
 * through their own models, the strings and the held flag through changed().
 */
#include "recap/RecapBriefing.h"

#include "recap/BriefingPresentation.h"

RecapBriefing::RecapBriefing(QObject* parent)
    : QObject(parent)
    , m_highlights(new RecapRowsModel(briefing::bulletRoles(), this))
    , m_keyThreads(new RecapRowsModel(briefing::keyThreadRoles(), this))
    , m_openItems(new RecapRowsModel(briefing::bulletRoles(), this))
{
}

void RecapBriefing::setRecap(const std::optional<RecapPayload>& recap, const QDateTime& now,
                             const inbox::ChannelMarked& marked)
{
    const bool held = recap.has_value();
    const QString period = held ? briefing::formatPeriod(recap->periodStart, recap->periodEnd) : QString();
    const QString summary = held ? recap->content.summary : QString();
    const QString generated = held ? briefing::generatedLine(*recap, now) : QString();
    // The lists go first and outside the comparison below, so a change in rows alone still reaches
    // QML without changed().
    m_highlights->setRows(held ? briefing::bulletRows(recap->content.highlights) : QList<RecapRowsModel::Row>());
    m_keyThreads->setRows(held ? briefing::keyThreadRows(recap->content.keyThreads, marked)
                               : QList<RecapRowsModel::Row>());
    // Open items are optional within a recap, so both the recap and the list are checked before
    // the dereference.
    m_openItems->setRows(held && recap->content.openItems ? briefing::bulletRows(*recap->content.openItems)
                                                          : QList<RecapRowsModel::Row>());
    // The generated line depends on `now`, so the same recap can differ here: "59 sec. ago"
    // becomes "1 min. ago".
    if (held == m_isHeld && period == m_periodLabel && summary == m_summary && generated == m_generatedLine)
        return;
    // All four are stored before the signal, so a handler reads one consistent set.
    m_isHeld = held;
    m_periodLabel = period;
    m_summary = summary;
    m_generatedLine = generated;
    Q_EMIT changed();
}
