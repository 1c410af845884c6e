#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

typedef struct _GstElement GstElement;

namespace media {

// Where a room's audio comes from and goes to. The application captures
// and plays through PulseAudio; tests swap in a tone and a probe.
class AudioIo {
public:
    virtual ~AudioIo() = default;
    // A launch description of the capture source, e.g. "pulsesrc device=x".
    virtual QString sourceDescription() const = 0;
    // The bin made from the description, once it is in the pipeline.
    virtual void sourceMade(GstElement* bin) { (void)bin; }
    // A sink for one received stream (raw audio). Called on a streaming thread.
    virtual GstElement* makeOutput() = 0;
};

// pulsesrc and pulsesink on the devices named (empty: the default). A new
// device moves the streams already playing; Pulse does that live.
class PulseAudioIo final : public AudioIo {
public:
    PulseAudioIo(QString inputDevice, QString outputDevice);
    ~PulseAudioIo() override;

    QString sourceDescription() const override;
    void sourceMade(GstElement* bin) override;
    GstElement* makeOutput() override;

    void setInputDevice(const QString& name);
    void setOutputDevice(const QString& name);

    // Asked of the sound server once, at the first stream.
    bool hasSoundServer() const;

private:
    mutable std::once_flag m_probed;
    mutable bool m_reachable = false;
    mutable std::mutex m_lock;
    QString m_input;
    QString m_output;
    // Weak references: the pipeline owns the elements.
    struct WeakElement;
    std::vector<std::unique_ptr<WeakElement>> m_sources;
    std::vector<std::unique_ptr<WeakElement>> m_sinks;
};

std::shared_ptr<AudioIo> pulseAudioIo(QString inputDevice, QString outputDevice);

} // namespace media
