#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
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
    // An element of the pipeline posted an error (a Pulse element whose
    // sound server went away). Called on the element's thread.
    virtual void elementFailed(GstElement* element) { (void)element; }
};

// What a call records from when the person chose no microphone, kept by
// the device list as the sound server changes, read by any room's thread.
// The server's default source, unless that is a monitor (what the speakers
// play, which the other side would hear back): then the first source that
// is not one, and none at all (silence) when there is no such source.
class CaptureChoice {
public:
    // Empty: the server's default. Unknown until the first listing.
    std::optional<QString> unchosenInput() const
    {
        std::lock_guard lock(m_lock);
        return m_input;
    }
    void setUnchosenInput(std::optional<QString> input)
    {
        std::lock_guard lock(m_lock);
        m_input = std::move(input);
    }

private:
    mutable std::mutex m_lock;
    std::optional<QString> m_input = QString();
};

// Whether the sound server answers, as the device list last heard: read by
// any room's thread in place of asking the server there. Asking blocks the
// asking thread until the server answers, and one that went away while its
// socket stays listening (a desktop's service manager keeps it for the next
// start) answers nothing for half a minute.
class SoundServerPresence {
public:
    // Unknown until the device list's first answer.
    std::optional<bool> reachable() const
    {
        std::lock_guard lock(m_lock);
        return m_reachable;
    }
    void setReachable(bool reachable)
    {
        std::lock_guard lock(m_lock);
        m_reachable = reachable;
    }

private:
    mutable std::mutex m_lock;
    std::optional<bool> m_reachable;
};

// pulsesrc and pulsesink on the devices named (empty: the default). A new
// device moves the streams already playing; Pulse does that live.
class PulseAudioIo final : public AudioIo {
public:
    PulseAudioIo(QString inputDevice, QString outputDevice, std::shared_ptr<const CaptureChoice> choice = nullptr,
                 std::shared_ptr<const SoundServerPresence> presence = nullptr);
    ~PulseAudioIo() override;

    QString sourceDescription() const override;
    void sourceMade(GstElement* bin) override;
    GstElement* makeOutput() override;

    void setInputDevice(const QString& name);
    void setOutputDevice(const QString& name);

    // Decided once, at the first stream: by the presence when there is one
    // (never waiting), else by asking the server, which waits for it.
    bool hasSoundServer() const;

private:
    mutable std::once_flag m_probed;
    mutable bool m_reachable = false;
    mutable std::mutex m_lock;
    QString m_input;
    QString m_output;
    std::shared_ptr<const CaptureChoice> m_choice;
    std::shared_ptr<const SoundServerPresence> m_presence;
    // Weak references: the pipeline owns the elements.
    struct WeakElement;
    std::vector<std::unique_ptr<WeakElement>> m_sources;
    std::vector<std::unique_ptr<WeakElement>> m_sinks;
};

std::shared_ptr<AudioIo> pulseAudioIo(QString inputDevice, QString outputDevice);

} // namespace media
