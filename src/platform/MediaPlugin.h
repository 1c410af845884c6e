#pragma once

#include "platform/AudioDevices.h"
#include "platform/MediaRoom.h"

#include <QString>

#include <memory>

// The media client as the application gets it: the media plugin, loaded by
// the first warm-up or room, behind the call repository's interfaces.
// Until it is loaded the device lists are empty; they fill once it is.
struct MediaPlatform {
    std::shared_ptr<MediaRoomFactory> rooms;
    std::shared_ptr<MediaAudioManager> audioManager;
    std::shared_ptr<AudioDeviceEnumerator> deviceEnumerator;
    std::shared_ptr<SystemDefaultAudioDevice> systemDefaultDevice;
};

// Over the plugin file given; a missing or broken one gives rooms that fail
// at once with the reason. Made on the main thread.
MediaPlatform mediaPlatformFromPlugin(const QString& pluginPath);
// The plugin beside the executable, installed, or in the build tree.
MediaPlatform systemMediaPlatform();
