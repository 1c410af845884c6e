#pragma once

#include <QString>

#include <memory>

typedef struct _GstElement GstElement;

namespace media {

// Where a room's audio comes from and goes to. The application captures
// and plays through PulseAudio; tests swap in a tone and a probe.
class AudioIo {
public:
    virtual ~AudioIo() = default;
    // A launch description of the capture source, e.g. "pulsesrc device=x".
    virtual QString sourceDescription() const = 0;
    // A sink for one received stream (raw audio). Called on a streaming thread.
    virtual GstElement* makeOutput() = 0;
};

// pulsesrc and pulsesink on the devices named (empty: the default).
std::shared_ptr<AudioIo> pulseAudioIo(QString inputDevice, QString outputDevice);

} // namespace media
