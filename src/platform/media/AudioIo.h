#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstObject GstObject;

namespace media {

// Where a room's audio comes from and goes to. The application captures
// and plays through PulseAudio; tests swap in a tone and a probe.
class AudioIo {
public:
    virtual ~AudioIo() = default;
    // A launch description of the capture source, e.g. "audiotestsrc", which
    // starts at once on any thread: never one that waits for a sound server.
    virtual QString sourceDescription() const = 0;
    // The bin made from the description, once it is in the pipeline.
    virtual void sourceMade(GstElement* bin) { (void)bin; }
    // A sink for one received stream (raw audio). Called on a streaming thread.
    virtual GstElement* makeOutput() = 0;
    // An element of the pipeline posted an error (a Pulse element whose
    // sound server went away): whether it is one of ours. Called on the
    // element's thread, which may be letting go of it meanwhile, so the
    // source is only compared with the elements held, never read.
    virtual bool elementFailed(const GstObject* source)
    {
        (void)source;
        return false;
    }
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
        if (reachable && m_reachable != true)
            ++m_comings;
        m_reachable = reachable;
    }
    // How many times the server has been heard coming (back): a stream that
    // failed under one coming waits for the next before it tries again.
    std::uint64_t comings() const
    {
        std::lock_guard lock(m_lock);
        return m_comings;
    }

private:
    mutable std::mutex m_lock;
    std::optional<bool> m_reachable;
    std::uint64_t m_comings = 0;
};

// pulsesrc and pulsesink on the devices named (empty: the default), or
// silence and nowhere without a sound server or a microphone. What a call
// records from and plays to follows the server and its devices during the
// call: an element that no longer fits, or that failed, is replaced on the
// media thread, and a server that comes back is used again.
class PulseAudioIo final : public AudioIo, public std::enable_shared_from_this<PulseAudioIo> {
public:
    PulseAudioIo(QString inputDevice, QString outputDevice, std::shared_ptr<const CaptureChoice> choice = nullptr,
                 std::shared_ptr<const SoundServerPresence> presence = nullptr);
    ~PulseAudioIo() override;

    QString sourceDescription() const override;
    void sourceMade(GstElement* bin) override;
    GstElement* makeOutput() override;
    bool elementFailed(const GstObject* source) override;

    // What a call records from once that source has sound (empty: the
    // default; none: silence). It starts on silence whatever this says.
    std::optional<QString> recordsFrom() const;

    void setInputDevice(const QString& name);
    void setOutputDevice(const QString& name);
    // The sound server, its devices or its default changed.
    void refresh();

private:
    struct WeakElement;
    // A Pulse element of a room, or what stands in for one; the pipeline
    // owns it. `device` none: silence or nowhere.
    struct Slot {
        std::shared_ptr<WeakElement> element;
        std::optional<QString> device;
        bool failed = false;
    };

    // A source that records until the next one has given its first sound,
    // which plays into `holder` meanwhile.
    struct Priming {
        Slot source;
        std::shared_ptr<WeakElement> holder;
    };

    // All under the lock.
    bool serverUsable() const;
    std::optional<QString> wantedInput() const;
    std::optional<QString> wantedOutput() const;
    void queueRefresh();
    void replaceStale();
    // On the media thread, under the lock.
    // Both give the elements the caller starts, or stops and drops, once
    // the lock is let go.
    std::vector<GstElement*> startPriming(GstElement* current, const QString& device);
    std::vector<GstElement*> dropPriming();
    // On the media thread: the priming source had its first buffer.
    void primed(const std::shared_ptr<WeakElement>& source);

    mutable std::once_flag m_probed;
    mutable bool m_probedReachable = false;
    mutable std::mutex m_lock;
    QString m_input;
    QString m_output;
    std::shared_ptr<const CaptureChoice> m_choice;
    std::shared_ptr<const SoundServerPresence> m_presence;
    std::optional<Slot> m_capture;
    std::optional<Priming> m_priming;
    std::vector<Slot> m_outputs;
    // An element failed while the server had come this many times.
    std::optional<std::uint64_t> m_failedAt;
    bool m_refreshQueued = false;
};

std::shared_ptr<AudioIo> pulseAudioIo(QString inputDevice, QString outputDevice);

} // namespace media
