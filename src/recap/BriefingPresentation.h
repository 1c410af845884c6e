#pragma once

#include "api/RecapRecords.h"
#include "recap/InboxPresentation.h"
#include "recap/RecapRowsModel.h"

#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

// What the briefing and debrief cards and the briefing chat show, decided
// without a window.
namespace briefing {

// A recap's times: the wire's date rule, and a fraction of a second must be
// there too.
std::optional<QDateTime> parseTime(QStringView text);

// "Mar 3 — Mar 4" in the given locale and zone; when either end does not
// read, the first ten characters of each.
QString formatPeriod(const QString& start, const QString& end, const QLocale& locale = QLocale(),
                     const QTimeZone& zone = QTimeZone::systemTimeZone());

// `at` told from `now` in short units: "5 min. ago", "in 2 hr.", "now".
QString relativeTime(const QDateTime& at, const QDateTime& now);

// "Generated <when> · <model>"; <when> is empty when createdAt does not read.
QString generatedLine(const RecapPayload& recap, const QDateTime& now);

// A key thread's status chip: "decision_made" reads "DECISION MADE".
QString chipText(const QString& status);
// Green for exactly "resolved", blue for exactly "decision_made", else amber.
QColor chipColor(const QString& status);

// "YOU" for exactly "user"; any other role is the agent's.
bool isUserRole(const QString& role);
QString roleLabel(const QString& role);

// Whether the send button may send: the input without spaces and tabs at
// both ends is not empty. Line breaks count here; the view model drops them.
bool canSend(const QString& input);

// Rows keyed by position, so equal texts make separate rows.
QList<RecapRowsModel::Row> bulletRows(const QList<QString>& texts);
QList<QByteArray> bulletRoles();
QList<RecapRowsModel::Row> keyThreadRows(const QList<RecapKeyThread>& threads, const inbox::ChannelMarked& marked);
QList<QByteArray> keyThreadRoles();
QList<RecapRowsModel::Row> transcriptRows(const QList<RecapChatMessage>& messages);
QList<QByteArray> transcriptRoles();

} // namespace briefing
