#pragma once

#include "model/Log.h"

// The view model's log lines, under its tag.
inline void chatLog(const QString& text) { Log::line(QLatin1StringView("[ChatViewModel]"), text); }
