#pragma once

#include "model/Record.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// An input or output device as the system lists it. `id` is the device's
// persistent name (never empty); `audioDeviceID` its index while connected.
struct PulseAudioDevice {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(bool isSystemDefault MEMBER isSystemDefault CONSTANT)

public:
    QString id;
    QString name;
    quint32 audioDeviceID = 0;
    bool isSystemDefault = false;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            local(&PulseAudioDevice::id),
            local(&PulseAudioDevice::name),
            local(&PulseAudioDevice::audioDeviceID),
            local(&PulseAudioDevice::isSystemDefault),
        };
        return table;
    }
    friend bool operator==(const PulseAudioDevice& a, const PulseAudioDevice& b) { return rec::equal(a, b); }
    friend size_t qHash(const PulseAudioDevice& d, size_t seed = 0) { return rec::hash(d, seed); }
};

// The system's device lists, each with its default first. Emits `changed`
// on its owner's thread, only when a list really changed.
class AudioDeviceEnumerator : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QList<PulseAudioDevice> inputDevices() const = 0;
    virtual QList<PulseAudioDevice> outputDevices() const = 0;

Q_SIGNALS:
    void changed();
};

// Makes a device the system's default for every application.
class SystemDefaultAudioDevice {
public:
    virtual ~SystemDefaultAudioDevice() = default;
    virtual void setDefaultInput(const PulseAudioDevice& device) = 0;
    virtual void setDefaultOutput(const PulseAudioDevice& device) = 0;
};

// A device as the media client knows it; the id matches PulseAudioDevice::id.
struct MediaAudioDevice {
    QString deviceId;
    QString name;

    friend bool operator==(const MediaAudioDevice&, const MediaAudioDevice&) = default;
};

// The media client's process-wide audio devices: what a call captures
// from and plays to. `devicesUpdated` may be emitted on any thread.
class MediaAudioManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QList<MediaAudioDevice> inputDevices() const = 0;
    virtual QList<MediaAudioDevice> outputDevices() const = 0;
    // Always a device; its id may be empty (the system's default).
    virtual MediaAudioDevice currentInput() const = 0;
    virtual MediaAudioDevice currentOutput() const = 0;
    virtual void setCurrentInput(const MediaAudioDevice& device) = 0;
    virtual void setCurrentOutput(const MediaAudioDevice& device) = 0;

Q_SIGNALS:
    void devicesUpdated();
};

// What this build offers until the media client and the system's device
// lists are in: no devices, and a default that cannot be changed.
std::shared_ptr<AudioDeviceEnumerator> noAudioDeviceEnumerator();
std::shared_ptr<SystemDefaultAudioDevice> noSystemDefaultAudioDevice();
std::shared_ptr<MediaAudioManager> noMediaAudioManager();
