#pragma once

#include <QObject>

#include <functional>

// Start-up work that the first window does not need waits for that window's
// first frame. With no window on its way (tests, tools), work runs on the
// next turn of the event loop. Main thread only.
namespace AfterFirstFrame {

inline constexpr int kFallbackMs = 1000;

// A window is coming: hold work from now until release(), or until
// `fallbackMs` have passed (none when 0) in case the desktop never shows it.
void hold(int fallbackMs = kFallbackMs);
// The first frame is out (or there will be none): held work runs, each on
// its own later turn of the event loop, in the order it was asked for.
void release();
bool isHeld();
// Runs `job` later, unless `context` has gone by then.
void run(QObject* context, std::function<void()> job);

} // namespace AfterFirstFrame
