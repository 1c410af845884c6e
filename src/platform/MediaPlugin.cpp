/*
 * Hands out the application's media objects at once, over a plugin that is loaded only when a room
 * or a warm-up first asks for the engine. The room factory and the audio manager share one
 * EngineLoader; the enumerator and the default setter share one DeferredDeviceSource, which
 * answers as if there were no devices until it is attached. The load runs on the asking thread,
 * but its success is posted to the main thread, where the audio manager passes on the stored
 * device choices and the deferred source takes the engine's source, which makes the enumerator
 * refresh. A failed load is remembered and becomes rooms whose connect throws the reason.
 */
#include "platform/MediaPlugin.h"

#include "model/Log.h"
#include "platform/MediaEngine.h"
#include "platform/PluginFile.h"
#include "platform/PulseAudioDeviceEnumerator.h"
#include "platform/ThreadHandover.h"

#include <QCoreApplication>
#include <QPluginLoader>
#include <QPointer>

#include <mutex>

namespace {

constexpr QLatin1StringView kMediaPluginTag { "[MediaRoom]" };
constexpr QLatin1StringView kPluginFile { "zelk_media_engine.so" };

// The device source of the plugin once it is loaded; nothing before.
class DeferredDeviceSource final : public AudioDevicePropertySource,
                                   public std::enable_shared_from_this<DeferredDeviceSource> {
public:
    // The plugin's source is the process's one: a platform made later takes
    // its hook over, and one that went hears nothing more.
    void attach(std::shared_ptr<AudioDevicePropertySource> inner)
    {
        m_inner = std::move(inner);
        // The inner source holds this callback and we hold the inner source, so a strong pointer
        // here would keep both alive for good. weak_from_this() needs this object to be owned by a
        // shared_ptr already.
        m_inner->setOnChange([weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->notify();
        });
        // The answers have just gone from empty to real without the inner source reporting a
        // change, so the listener has to be told here.
        notify();
    }

    std::optional<QList<quint32>> deviceIds() const override
    {
        // Before the load this is an empty list, not nullopt, which would mean a failed read.
        return m_inner ? m_inner->deviceIds() : QList<quint32>();
    }
    std::optional<quint32> defaultDeviceId(AudioScope scope) const override
    {
        return m_inner ? m_inner->defaultDeviceId(scope) : std::nullopt;
    }
    QList<quint32> streamIds(quint32 device, AudioScope scope) const override
    {
        return m_inner ? m_inner->streamIds(device, scope) : QList<quint32>();
    }
    int channelCount(quint32 device, AudioScope scope) const override
    {
        return m_inner ? m_inner->channelCount(device, scope) : 0;
    }
    std::optional<int> streamDirection(quint32 stream) const override
    {
        return m_inner ? m_inner->streamDirection(stream) : std::nullopt;
    }
    std::optional<quint32> streamTerminalType(quint32 stream) const override
    {
        return m_inner ? m_inner->streamTerminalType(stream) : std::nullopt;
    }
    std::optional<bool> isHidden(quint32 device) const override
    {
        return m_inner ? m_inner->isHidden(device) : std::nullopt;
    }
    bool isPrivateAggregate(quint32 device) const override { return m_inner && m_inner->isPrivateAggregate(device); }
    std::optional<QString> uid(quint32 device) const override { return m_inner ? m_inner->uid(device) : std::nullopt; }
    std::optional<QString> name(quint32 device) const override
    {
        return m_inner ? m_inner->name(device) : std::nullopt;
    }
    quint32 systemIndex(quint32 device) const override { return m_inner ? m_inner->systemIndex(device) : device; }
    void setDefault(AudioScope scope, const QString& uid) override
    {
        // A default chosen before the load is dropped, not kept for attach().
        if (m_inner)
            m_inner->setDefault(scope, uid);
    }
    // Kept here and not passed to m_inner: the enumerator registers in its constructor, when there
    // is no inner source yet, and the hook then outlasts the attach.
    void setOnChange(std::function<void()> onChange) override { m_onChange = std::move(onChange); }

private:
    void notify()
    {
        // Empty before the enumerator registers and again after its destructor clears the hook.
        if (m_onChange)
            m_onChange();
    }

    std::shared_ptr<AudioDevicePropertySource> m_inner;
    std::function<void()> m_onChange;
};

// Loads the plugin once, from whichever thread asks first.
class EngineLoader : public std::enable_shared_from_this<EngineLoader> {
public:
    explicit EngineLoader(QString path)
        : m_loader(std::move(path))
    {
        // A warm-up may still run in it while the process exits.
        m_loader.setLoadHints(QLibrary::PreventUnloadHint);
    }

    // The first caller waits for the whole load, and callers on other threads meanwhile wait with
    // it. Null means the load failed; the failure is kept, so later calls return null without
    // another try.
    MediaEngine* engine()
    {
        std::call_once(m_once, [this] { load(); });
        return m_engine;
    }
    // Meaningful once engine() has returned null; going through call_once first is also what makes
    // m_error readable from another thread.
    const QString& error() const { return m_error; }
    // Called on the main thread once the engine is there.
    std::function<void(MediaEngine&)> onLoaded;

private:
    void load()
    {
        // QPluginLoader leaves its file name empty when the path names no existing file, so this
        // covers both an empty path and a wrong one.
        if (m_loader.fileName().isEmpty()) {
            m_error = QStringLiteral("media plugin %1 not found").arg(kPluginFile);
        } else if (QObject* root = m_loader.instance()) {
            // Null when the library loads as a Qt plugin but its root object has another
            // interface.
            m_engine = qobject_cast<MediaEngine*>(root);
            if (!m_engine)
                m_error = QStringLiteral("%1 is not a media plugin").arg(m_loader.fileName());
        } else {
            m_error
                = QStringLiteral("cannot load media plugin %1: %2").arg(m_loader.fileName(), m_loader.errorString());
        }
        Log::line(kMediaPluginTag, m_engine ? QStringLiteral("Loaded ") + m_loader.fileName() : m_error);
        // Without an application object there is no event loop to post to, and onLoaded is not
        // called.
        if (m_engine && QCoreApplication::instance()) {
            // Queued even when the load runs on the main thread, so onLoaded comes after engine()
            // has returned to its caller. The weak pointer lets the loader go while the call is
            // still waiting.
            ThreadHandover::postQueued(QCoreApplication::instance(), [weak = weak_from_this()] {
                if (auto self = weak.lock(); self && self->onLoaded)
                    self->onLoaded(*self->m_engine);
            });
        }
    }

    QPluginLoader m_loader;
    std::once_flag m_once;
    MediaEngine* m_engine = nullptr;
    QString m_error;
};

// Stands in for a real room when the plugin did not load: the caller still gets a room, and learns
// the reason from connect().
class FailingRoom final : public MediaRoom {
public:
    explicit FailingRoom(QString why)
        : m_why(std::move(why))
    {
    }
    QCoro::Task<void> connect(QString, QString, ConnectOptions) override
    {
        throw MediaError(QString(MediaError::kDomain), kUnavailable, m_why);
        // Never reached, but it makes the function a coroutine: the exception then travels in the
        // task to whoever awaits it instead of leaving the call itself.
        co_return;
    }
    QCoro::Task<void> setMicrophoneEnabled(bool) override { co_return; }
    QCoro::Task<void> disconnect() override { co_return; }
    QList<MediaRemoteParticipant> remoteParticipants() const override { return {}; }

    static constexpr int kUnavailable = MediaError::kUnavailable;

private:
    QString m_why;
};

class PluginRoomFactory final : public MediaRoomFactory {
public:
    explicit PluginRoomFactory(std::shared_ptr<EngineLoader> loader)
        : m_loader(std::move(loader))
    {
    }
    // The first call may block for the length of the plugin load. A failed load gives a
    // FailingRoom, not null.
    std::shared_ptr<MediaRoom> createRoom(std::shared_ptr<MediaRoomDelegate> delegate) override
    {
        MediaEngine* engine = m_loader->engine();
        if (!engine)
            return std::make_shared<FailingRoom>(m_loader->error());
        // The plugin keeps a level of its own; it follows ours at each room.
        engine->setLogLevel(mediaLogLevel());
        return engine->roomFactory()->createRoom(std::move(delegate));
    }
    // After a failed load this does nothing more; the loader has logged the reason, and the next
    // createRoom() reports it.
    void warmUp() override
    {
        if (MediaEngine* engine = m_loader->engine()) {
            engine->setLogLevel(mediaLogLevel());
            engine->roomFactory()->warmUp();
        }
    }

private:
    std::shared_ptr<EngineLoader> m_loader;
};

// The media client's lists are the enumerator's, on the same Pulse names.
class PluginAudioManager final : public MediaAudioManager {
public:
    PluginAudioManager(std::shared_ptr<EngineLoader> loader, std::shared_ptr<AudioDeviceEnumerator> devices)
        : m_loader(std::move(loader))
        , m_devices(std::move(devices))
    {
        // Signal to signal: each change of the enumerator's lists is passed on as devicesUpdated.
        connect(m_devices.get(), &AudioDeviceEnumerator::changed, this, &MediaAudioManager::devicesUpdated);
    }

    QList<MediaAudioDevice> inputDevices() const override { return convert(m_devices->inputDevices()); }
    QList<MediaAudioDevice> outputDevices() const override { return convert(m_devices->outputDevices()); }
    MediaAudioDevice currentInput() const override { return m_input; }
    MediaAudioDevice currentOutput() const override { return m_output; }
    void setCurrentInput(const MediaAudioDevice& device) override
    {
        // Stored in every case, so that a choice made before the load is still there for attach()
        // to pass on.
        m_input = device;
        if (MediaEngine* engine = loaded())
            engine->setInputDevice(device.deviceId);
    }
    void setCurrentOutput(const MediaAudioDevice& device) override
    {
        m_output = device;
        if (MediaEngine* engine = loaded())
            engine->setOutputDevice(device.deviceId);
    }
    // With the choices made before the plugin was there.
    void attach(MediaEngine& engine)
    {
        // From here on the setters reach the engine directly. A choice never made goes through as
        // the id of a default-constructed device.
        m_isLoaded = true;
        engine.setInputDevice(m_input.deviceId);
        engine.setOutputDevice(m_output.deviceId);
    }

private:
    static QList<MediaAudioDevice> convert(const QList<PulseAudioDevice>& devices)
    {
        QList<MediaAudioDevice> out;
        for (const PulseAudioDevice& d : devices)
            out.append({ d.id, d.name });
        return out;
    }
    // Checks the flag first because engine() would itself start the load: picking a device must
    // not pull the plugin in. Once the flag is set, engine() just returns the loaded pointer.
    MediaEngine* loaded() const { return m_isLoaded ? m_loader->engine() : nullptr; }

    std::shared_ptr<EngineLoader> m_loader;
    std::shared_ptr<AudioDeviceEnumerator> m_devices;
    MediaAudioDevice m_input;
    MediaAudioDevice m_output;
    bool m_isLoaded = false;
};

} // namespace

MediaPlatform mediaPlatformFromPlugin(const QString& pluginPath)
{
    auto loader = std::make_shared<EngineLoader>(pluginPath);
    auto source = std::make_shared<DeferredDeviceSource>();
    auto enumerator = std::make_shared<PulseAudioDeviceEnumerator>(source);
    auto manager = std::make_shared<PluginAudioManager>(loader, enumerator);
    // The manager owns the loader and the loader owns this callback, so a strong manager here
    // would close a cycle; the source has no way back to the loader and can be held. Set before
    // the factory is handed out, since the load may start on another thread from then on.
    loader->onLoaded = [source, manager = std::weak_ptr(manager)](MediaEngine& engine) {
        // The manager comes first: attaching the source sends out devicesUpdated, and a listener
        // that answers by picking a device then finds the setters already forwarding.
        if (auto m = manager.lock())
            m->attach(engine);
        source->attach(engine.deviceSource());
    };
    return { std::make_shared<PluginRoomFactory>(loader), manager, enumerator, systemDefaultAudioDevice(source) };
}

MediaPlatform systemMediaPlatform()
{
    // When no folder has the file the path is empty, which shows only at the first load, as a "not
    // found" error.
    return mediaPlatformFromPlugin(findPluginFile(
        kPluginFile, { QStringLiteral(ZELK_MEDIA_PLUGIN_INSTALL_DIR), QStringLiteral(ZELK_MEDIA_PLUGIN_BUILD_DIR) }));
}
