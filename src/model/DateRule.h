#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The one date rule of the wire: RFC 3339 internet date-time with a zone
// ("Z" or ±HH:MM), with or without a fraction of up to nine digits, kept to
// the millisecond. Qt::ISODate accepts far more (a date alone, a space for
// "T", a missing zone), so the forms are checked here by hand.
namespace DateRule {

std::optional<QDateTime> parse(QStringView text);

// Whole seconds in UTC: "YYYY-MM-DDTHH:MM:SSZ".
QString format(const QDateTime& time);

} // namespace DateRule
