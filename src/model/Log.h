#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// One line per event on standard output, tagged by component ("[API] ...").
// Tests swap the sink to capture what would be written.
namespace Log {

using Sink = std::function<void(const QString& line)>;

void line(const QString& text);
inline void line(QLatin1StringView tag, const QString& text) { line(tag + QLatin1Char(' ') + text); }
// One event over several lines, written together: each line starts with the
// tag, and each continuation is indented by two spaces after it.
void lines(QLatin1StringView tag, const QString& first, const QStringList& continuations);

// The text with every character that could end or rewrite a line (line
// feeds, carriage returns, other controls, the Unicode line separators)
// written as an escape, so that whatever a value holds stays on its line.
// Every line written goes through it.
QString escaped(const QString& text);

// Installs a sink and answers the previous one; an empty sink restores stdout.
Sink setSink(Sink sink);

} // namespace Log
