/*
 * Provides the media engine as a Qt plugin and keeps the audio streams of its rooms in step with
 * the chosen devices. The room factory gets a callback that builds one Pulse stream object per
 * call from the current device names. Later device changes go through the same shared registry,
 * which updates the names and then passes the change to the streams still alive. The device source
 * shares the registry's capture and presence objects and triggers its refresh.
 */
#include "platform/MediaEngine.h"
#include "platform/media/AudioIo.h"
#include "platform/media/LiveKitRoom.h"
#include "platform/media/PulseDeviceSource.h"

#include <QCoreApplication>
#include <QObject>

#include <mutex>

namespace {

// The rooms' Pulse streams, so that a new device, or the sound server's
// coming and going, reaches those playing.
class PulseStreams {
public:
    std::shared_ptr<media::AudioIo> make()
    {
        std::lock_guard lock(m_lock);
        auto io = std::make_shared<media::PulseAudioIo>(m_input, m_output, m_capture, m_presence);
        // Dropping dead entries here keeps the list from growing with every room made.
        std::erase_if(m_live, [](const std::weak_ptr<media::PulseAudioIo>& w) { return w.expired(); });
        m_live.push_back(io);
        return io;
    }
    void setInput(const QString& name)
    {
        for (const auto& io : update([&] { m_input = name; }))
            io->setInputDevice(name);
    }
    void setOutput(const QString& name)
    {
        for (const auto& io : update([&] { m_output = name; }))
            io->setOutputDevice(name);
    }

    // The sound server or its devices changed: each room's streams follow.
    void refresh()
    {
        for (const auto& io : update([] {}))
            io->refresh();
    }

    std::shared_ptr<media::CaptureChoice> capture() const { return m_capture; }
    std::shared_ptr<media::SoundServerPresence> presence() const { return m_presence; }

private:
    // Runs the change and collects the live streams under one lock, so a stream made at the same
    // moment either starts with the new name or is in the returned list. Callers loop over strong
    // references after the lock is released, so a slow stream call doesn't block make().
    template <class F> std::vector<std::shared_ptr<media::PulseAudioIo>> update(F change)
    {
        std::lock_guard lock(m_lock);
        change();
        std::vector<std::shared_ptr<media::PulseAudioIo>> live;
        for (const auto& w : m_live)
            if (auto io = w.lock())
                live.push_back(std::move(io));
        return live;
    }

    std::mutex m_lock;
    QString m_input;
    QString m_output;
    std::shared_ptr<media::CaptureChoice> m_capture = std::make_shared<media::CaptureChoice>();
    // Told by the device source once there is one; until it has heard from
    // the server, the rooms' streams go without it.
    std::shared_ptr<media::SoundServerPresence> m_presence = std::make_shared<media::SoundServerPresence>();
    // Weak, so that the registry doesn't keep a closed room's streams alive.
    std::vector<std::weak_ptr<media::PulseAudioIo>> m_live;
};

} // namespace

class GstMediaEngine final : public QObject, public MediaEngine {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ZelkMediaEngine_iid)
    Q_INTERFACES(MediaEngine)

public:
    GstMediaEngine()
    {
        media::RoomSettings settings;
        settings.appVersion = QCoreApplication::applicationVersion();
        // Captures the registry itself, not this engine, so the callback stays valid if the
        // factory outlives the engine.
        settings.audio = [streams = m_streams] { return streams->make(); };
        m_rooms = media::gstMediaRoomFactory(std::move(settings));
    }

    void setLogLevel(MediaLogLevel level) override { setMediaLogLevel(level); }
    std::shared_ptr<MediaRoomFactory> roomFactory() override { return m_rooms; }
    void setInputDevice(const QString& name) override { m_streams->setInput(name); }
    void setOutputDevice(const QString& name) override { m_streams->setOutput(name); }
    std::shared_ptr<AudioDevicePropertySource> deviceSource() override
    {
        // Made on the first request; later calls return the same source.
        if (!m_devices)
            m_devices = std::make_shared<media::PulseDeviceSource>(m_streams->capture(), m_streams->presence(),
                                                                   [streams = m_streams] { streams->refresh(); });
        return m_devices;
    }

private:
    std::shared_ptr<PulseStreams> m_streams = std::make_shared<PulseStreams>();
    std::shared_ptr<MediaRoomFactory> m_rooms;
    std::shared_ptr<AudioDevicePropertySource> m_devices;
};

#include "MediaEnginePlugin.moc"
