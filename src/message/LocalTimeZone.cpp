/*
 * Returns the pinned zone if there is one, else the system's; setting nullopt lifts the pin.
 */
#include "LocalTimeZone.h"

namespace {

std::optional<QTimeZone>& pinned()
{
    static std::optional<QTimeZone> zone;
    return zone;
}

} // namespace

QTimeZone LocalTimeZone::current() { return pinned() ? *pinned() : QTimeZone::systemTimeZone(); }

void LocalTimeZone::setOverride(std::optional<QTimeZone> zone) { pinned() = std::move(zone); }
