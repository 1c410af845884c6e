#pragma once

#include "platform/MediaLog.h"
#include "platform/MediaRoom.h"

#include <QString>
#include <QtPlugin>

#include <memory>

class AudioDevicePropertySource;

// What the media plugin hands out. Plain interfaces with no meta-object, so
// nothing of this library is built a second time into the plugin; the
// plugin has its own copy of the log level, set through here.
class MediaEngine {
public:
    virtual ~MediaEngine() = default;

    virtual void setLogLevel(MediaLogLevel level) = 0;
    // Rooms that capture from and play to the current devices.
    virtual std::shared_ptr<MediaRoomFactory> roomFactory() = 0;
    // Pulse names (empty: the system's default). Moves the streams of every
    // live room at once, and the rooms made later start on it.
    virtual void setInputDevice(const QString& name) = 0;
    virtual void setOutputDevice(const QString& name) = 0;
    // The sound server's devices. Main thread only: its callbacks run in
    // the main loop.
    virtual std::shared_ptr<AudioDevicePropertySource> deviceSource() = 0;
};

#define ZelkMediaEngine_iid "app.zelk.MediaEngine/2"
Q_DECLARE_INTERFACE(MediaEngine, ZelkMediaEngine_iid)
