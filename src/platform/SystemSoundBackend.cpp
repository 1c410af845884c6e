#include "platform/SoundEngine.h"
#include "platform/SoundPlayback.h"

#include "model/Log.h"
#include "platform/PluginFile.h"
#include "platform/ThreadHandover.h"

#include <QFile>
#include <QHash>
#include <QPluginLoader>
#include <QThread>
#include <QTimer>

#include <optional>

namespace {

constexpr QLatin1StringView kSystemSoundBackendTag { "[Sound]" };
constexpr QLatin1StringView kPluginFile { "zelk_sound_multimedia.so" };

// The engine of one plugin file, loaded and started on the plugins' thread:
// its first start can take seconds, and the call media's load may come
// first; the GUI thread never waits for either. Kept for
// the life of the process (and the plugin never unmapped), so a load still
// running at exit touches nothing that is gone.
class EngineLoad final : public QObject {
    Q_OBJECT
public:
    static EngineLoad& of(const QString& pluginPath)
    {
        static QHash<QString, EngineLoad*>* loads = new QHash<QString, EngineLoad*>;
        EngineLoad*& load = (*loads)[pluginPath];
        if (!load)
            load = new EngineLoad(pluginPath);
        return *load;
    }

    bool isReady() const { return m_ready; }
    SoundEngine* engine() const { return m_engine; }
    const QString& error() const { return m_error; }

Q_SIGNALS:
    void ready();

private:
    explicit EngineLoad(const QString& pluginPath)
        : m_loader(pluginPath)
    {
        m_loader.setLoadHints(QLibrary::PreventUnloadHint);
        runOnPluginThread([this, gui = thread()] { load(gui); });
        // Asked at exit, on the GUI thread, where the engine is set.
        addPluginWork([this] { return m_engine && m_engine->liveChannels() > 0; });
    }

    void load(QThread* gui)
    {
        SoundEngine* engine = nullptr;
        QString error;
        if (m_loader.fileName().isEmpty()) {
            error = QStringLiteral("sound plugin %1 not found").arg(kPluginFile);
        } else if (QObject* root = m_loader.instance()) {
            root->moveToThread(gui);
            engine = qobject_cast<SoundEngine*>(root);
            if (engine)
                engine->start();
            else
                error = QStringLiteral("%1 is not a sound plugin").arg(m_loader.fileName());
        } else {
            error = QStringLiteral("cannot load sound plugin %1: %2").arg(m_loader.fileName(), m_loader.errorString());
        }
        ThreadHandover::postQueued(this, [this, engine, error] {
            m_engine = engine;
            m_error = error;
            m_ready = true;
            Log::line(kSystemSoundBackendTag, m_engine ? QStringLiteral("Loaded ") + m_loader.fileName() : m_error);
            Q_EMIT ready();
        });
    }

    QPluginLoader m_loader;
    bool m_ready = false;
    SoundEngine* m_engine = nullptr;
    QString m_error;
};

// Takes what is asked before the engine is ready and hands it on once it is.
class ChannelPlayer final : public SoundPlayer {
public:
    ChannelPlayer(EngineLoad& load, QString path)
        : m_path(std::move(path))
    {
        if (load.isReady())
            open(load);
        else
            connect(
                &load, &EngineLoad::ready, this, [this, &load] { open(load); }, Qt::SingleShotConnection);
    }

    void setLoopsForever() override
    {
        m_loops = true;
        if (m_channel)
            m_channel->setLoopsForever();
    }
    void setPosition(qint64 ms) override
    {
        m_position = ms;
        if (m_channel)
            m_channel->setPosition(ms);
    }
    void play() override
    {
        m_playing = true;
        if (m_channel)
            m_channel->play();
    }
    void stop() override
    {
        m_playing = false;
        if (m_channel)
            m_channel->stop();
    }

private:
    void open(EngineLoad& load)
    {
        SoundEngine* engine = load.engine();
        if (!engine) {
            // As a player that fails to decode would: after it is made.
            QTimer::singleShot(0, this, [this, error = load.error()] { Q_EMIT errorOccurred(error); });
            return;
        }
        // Reported on the channel's thread; heard on this one, never after
        // this player is gone.
        m_channel = engine->open(m_path, [this](const QString& text) {
            ThreadHandover::postQueued(this, [this, text] { Q_EMIT errorOccurred(text); });
        });
        // What was asked before the engine was there.
        if (m_loops)
            m_channel->setLoopsForever();
        if (m_position)
            m_channel->setPosition(*m_position);
        if (m_playing)
            m_channel->play();
    }

    QString m_path;
    std::unique_ptr<SoundChannel> m_channel;
    bool m_loops = false;
    bool m_playing = false;
    std::optional<qint64> m_position;
};

class PluginSoundBackend final : public SoundBackend {
public:
    explicit PluginSoundBackend(QString pluginPath)
        : m_pluginPath(std::move(pluginPath))
    {
    }

    bool hasResource(const QString& path) const override { return QFile::exists(path); }

    // The first player starts the engine's load.
    std::unique_ptr<SoundPlayer> createPlayer(const QString& path) override
    {
        return std::make_unique<ChannelPlayer>(EngineLoad::of(m_pluginPath), path);
    }

private:
    QString m_pluginPath;
};

} // namespace

std::shared_ptr<SoundBackend> soundBackendFromPlugin(const QString& pluginPath)
{
    return std::make_shared<PluginSoundBackend>(pluginPath);
}

std::shared_ptr<SoundBackend> systemSoundBackend()
{
    return soundBackendFromPlugin(findPluginFile(
        kPluginFile, { QStringLiteral(ZELK_SOUND_PLUGIN_INSTALL_DIR), QStringLiteral(ZELK_SOUND_PLUGIN_BUILD_DIR) }));
}

#include "SystemSoundBackend.moc"
