#pragma once

#include <QTimeZone>

#include <optional>

// The time zone that message days and times are shown in: the system's,
// read anew on every call so a change of zone shows at the next use. Tests
// pin it to a fixed zone. Main thread only.
namespace LocalTimeZone {

QTimeZone current();
void setOverride(std::optional<QTimeZone> zone);

} // namespace LocalTimeZone
