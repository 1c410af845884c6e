#pragma once

#include <QDateTime>

#include <functional>
#include <memory>

class AudioDeviceEnumerator;
class MediaAudioManager;
class MediaRoomFactory;
class MicrophonePermission;
class SoundBackend;
class SystemDefaultAudioDevice;

// What the call repository uses of the machine. An empty member gets the
// system's own; tests hand in fakes.
struct CallPlatform {
    std::shared_ptr<MediaRoomFactory> mediaRooms;
    std::shared_ptr<MediaAudioManager> audioManager;
    std::shared_ptr<AudioDeviceEnumerator> deviceEnumerator;
    std::shared_ptr<SystemDefaultAudioDevice> systemDefaultDevice;
    std::shared_ptr<MicrophonePermission> microphone;
    std::shared_ptr<SoundBackend> sounds;
    // The time of day a call record carries (its durations are measured on
    // the repository's clock).
    std::function<QDateTime()> wallClock;
};
