#pragma once

#include <QString>

// The media room client's log level: one setting for the whole process.
enum class MediaLogLevel { debug, info, warning, error };

void setMediaLogLevel(MediaLogLevel level);
MediaLogLevel mediaLogLevel();

// One "[MediaRoom]" line, written when `level` is at or above the setting.
// Callers never pass tokens, TURN credentials or SDP text.
void mediaLog(MediaLogLevel level, const QString& text);
