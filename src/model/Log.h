#pragma once

#include <QString>

#include <functional>

// One line per event on standard output, tagged by component ("[API] ...").
// Tests swap the sink to capture what would be written.
namespace Log {

using Sink = std::function<void(const QString& line)>;

void line(const QString& text);
inline void line(QLatin1StringView tag, const QString& text) { line(tag + QLatin1Char(' ') + text); }

// Installs a sink and answers the previous one; an empty sink restores stdout.
Sink setSink(Sink sink);

} // namespace Log
