/*
 * Drops messages below a shared atomic threshold and passes the rest to Qt's logging at the
 * matching severity.
 */
#include "platform/MediaLog.h"

#include "model/Log.h"

#include <QDebug>

#include <atomic>

namespace {
std::atomic<MediaLogLevel> g_level { MediaLogLevel::warning };
}

void setMediaLogLevel(MediaLogLevel level) { g_level = level; }

MediaLogLevel mediaLogLevel() { return g_level; }

void mediaLog(MediaLogLevel level, const QString& text)
{
    // Relies on the enumerators rising in severity; a message exactly at the threshold passes.
    if (level < g_level)
        return;
    // A line of its own whatever the library's text holds.
    const QByteArray line = "[MediaRoom] " + Log::escaped(text).toUtf8();
    switch (level) {
    case MediaLogLevel::debug:
        // The fixed format keeps percent signs in the text from being read as conversions.
        qDebug("%s", line.constData());
        break;
    case MediaLogLevel::info:
        qInfo("%s", line.constData());
        break;
    case MediaLogLevel::warning:
        qWarning("%s", line.constData());
        break;
    case MediaLogLevel::error:
        qCritical("%s", line.constData());
        break;
    }
}
