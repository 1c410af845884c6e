/*
 * Supplies do-nothing versions of the three audio interfaces: device lists are empty, setters
 * ignore their argument and no change signal is emitted. Each factory call makes a new object, so
 * callers always get a usable pointer and need no special case for a build without audio devices.
 */
#include "platform/AudioDevices.h"

namespace {

class NoDevices final : public AudioDeviceEnumerator {
public:
    QList<PulseAudioDevice> inputDevices() const override { return {}; }
    QList<PulseAudioDevice> outputDevices() const override { return {}; }
};

class NoDefaultSetter final : public SystemDefaultAudioDevice {
public:
    void setDefaultInput(const PulseAudioDevice&) override { }
    void setDefaultOutput(const PulseAudioDevice&) override { }
};

class NoAudioManager final : public MediaAudioManager {
public:
    QList<MediaAudioDevice> inputDevices() const override { return {}; }
    QList<MediaAudioDevice> outputDevices() const override { return {}; }
    // A default-constructed device has an empty id, which the interface defines as the system's
    // default.
    MediaAudioDevice currentInput() const override { return {}; }
    MediaAudioDevice currentOutput() const override { return {}; }
    void setCurrentInput(const MediaAudioDevice&) override { }
    void setCurrentOutput(const MediaAudioDevice&) override { }
};

} // namespace

std::shared_ptr<AudioDeviceEnumerator> noAudioDeviceEnumerator() { return std::make_shared<NoDevices>(); }
std::shared_ptr<SystemDefaultAudioDevice> noSystemDefaultAudioDevice() { return std::make_shared<NoDefaultSetter>(); }
std::shared_ptr<MediaAudioManager> noMediaAudioManager() { return std::make_shared<NoAudioManager>(); }
