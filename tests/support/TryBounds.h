#pragma once
// QtTest's QTRY_ checks without a bound of their own wait 5 s: here they
// take the instrumented builds' factor, as the bounds the tests give do.
// Included after <QTest>, so every later use expands to these.
#include "Slowdown.h"

#include <QTest>

#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 5000 * kSlowdown)
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, 5000 * kSlowdown)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, 5000 * kSlowdown)
