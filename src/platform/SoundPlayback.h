#pragma once

#include <QObject>
#include <QString>

#include <memory>

// One looping sound loaded from a resource. Loading goes on after the
// player is made; a source that cannot be decoded ends in errorOccurred.
class SoundPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setLoopsForever() = 0;
    virtual void setPosition(qint64 ms) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;

Q_SIGNALS:
    void errorOccurred(const QString& description);
};

// Makes the players of bundled sounds.
class SoundBackend {
public:
    virtual ~SoundBackend() = default;
    // `path` is a resource path such as ":/sounds/ringtone.mp3".
    virtual bool hasResource(const QString& path) const = 0;
    virtual std::unique_ptr<SoundPlayer> createPlayer(const QString& path) = 0;
};

// Qt Multimedia on the default output, from a plugin loaded when the first
// player is made. Without the plugin every player fails with the reason.
std::shared_ptr<SoundBackend> systemSoundBackend();
std::shared_ptr<SoundBackend> soundBackendFromPlugin(const QString& pluginPath);
