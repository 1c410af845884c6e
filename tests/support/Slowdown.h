#pragma once
// Instrumented builds run several times slower: waits on a condition, and
// time-outs that are not what a test checks, get longer bounds there.
#ifdef ZELK_SANITIZED
inline constexpr int kSlowdown = 4;
#else
inline constexpr int kSlowdown = 1;
#endif
