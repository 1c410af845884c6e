#pragma once

#include <QString>
#include <QTest>

// Tests that stand in for a desktop service register it on a bus of their
// own: registering it on someone's real session bus would be rude. Their
// CTest entry runs them under dbus-run-session with ZELK_PRIVATE_BUS=1.
#define REQUIRE_PRIVATE_BUS(runner)                                                                                    \
    if (qEnvironmentVariable("ZELK_PRIVATE_BUS") != QLatin1StringView("1"))                                            \
    QSKIP("runs under dbus-run-session (" runner ")")
