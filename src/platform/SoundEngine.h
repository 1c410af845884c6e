#pragma once

#include <QString>
#include <QtPlugin>

#include <functional>
#include <memory>

// What the sound plugin hands out. Plain interfaces with no meta-object, so
// nothing of this library is built a second time into the plugin. A
// channel's calls return at once: its player lives on a thread of its own,
// where it is also torn down.
class SoundChannel {
public:
    virtual ~SoundChannel() = default;
    virtual void setLoopsForever() = 0;
    virtual void setPosition(qint64 ms) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
};

class SoundEngine {
public:
    virtual ~SoundEngine() = default;
    // Blocks until the engine can open channels without stalling their
    // thread (the first time, seconds). Called once, off the GUI thread.
    virtual void start() = 0;
    // `onError` may come at any later time and on any thread, never after
    // the channel is gone.
    virtual std::unique_ptr<SoundChannel> open(const QString& path,
                                               std::function<void(const QString& description)> onError)
        = 0;
    // Channels whose threads still run, those being torn down included: the
    // exit handlers must not unload the sound libraries beneath them. Asked
    // on any thread.
    virtual int liveChannels() const = 0;
};

#define ZelkSoundEngine_iid "app.zelk.SoundEngine/4"
Q_DECLARE_INTERFACE(SoundEngine, ZelkSoundEngine_iid)
