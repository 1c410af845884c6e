#include "platform/SoundEngine.h"
#include "platform/SoundPlayback.h"

#include "model/Log.h"
#include "platform/PluginFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QPluginLoader>
#include <QTimer>

#include <functional>
#include <optional>

namespace {

constexpr QLatin1StringView kSystemSoundBackendTag { "[Sound]" };
constexpr QLatin1StringView kPluginFile { "zelk_sound_multimedia.so" };

// Loading the sound engine holds the main thread for a moment (the first
// time, seconds); it waits until the frame that shows what the sound goes
// with is drawn.
constexpr int kFirstLoadDelayMs = 50;

class ChannelPlayer final : public SoundPlayer {
public:
    ChannelPlayer(std::function<SoundEngine*()> engine, QString path, std::function<QString()> loadError, bool loaded)
        : m_engine(std::move(engine))
        , m_path(std::move(path))
        , m_loadError(std::move(loadError))
    {
        if (loaded)
            open();
        else
            QTimer::singleShot(kFirstLoadDelayMs, this, [this] { open(); });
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
    void open()
    {
        SoundEngine* engine = m_engine();
        if (!engine) {
            // As a player that fails to decode would: after it is made.
            QTimer::singleShot(0, this, [this, error = m_loadError()] { Q_EMIT errorOccurred(error); });
            return;
        }
        m_channel = engine->open(m_path, [this](const QString& text) { Q_EMIT errorOccurred(text); });
        // What was asked before the engine was there.
        if (m_loops)
            m_channel->setLoopsForever();
        if (m_position)
            m_channel->setPosition(*m_position);
        if (m_playing)
            m_channel->play();
    }

    std::function<SoundEngine*()> m_engine;
    QString m_path;
    std::function<QString()> m_loadError;
    std::unique_ptr<SoundChannel> m_channel;
    bool m_loops = false;
    bool m_playing = false;
    std::optional<qint64> m_position;
};

class PluginSoundBackend final : public SoundBackend {
public:
    explicit PluginSoundBackend(QString pluginPath)
        : m_loader(std::move(pluginPath))
    {
    }

    bool hasResource(const QString& path) const override { return QFile::exists(path); }

    std::unique_ptr<SoundPlayer> createPlayer(const QString& path) override
    {
        return std::make_unique<ChannelPlayer>([this] { return engine(); }, path, [this] { return m_error; }, m_tried);
    }

private:
    // Loaded on the first player and kept for the life of the process.
    SoundEngine* engine()
    {
        if (m_tried)
            return m_engine;
        m_tried = true;
        if (m_loader.fileName().isEmpty()) {
            m_error = QStringLiteral("sound plugin %1 not found").arg(kPluginFile);
        } else if (QObject* root = m_loader.instance()) {
            m_engine = qobject_cast<SoundEngine*>(root);
            if (!m_engine)
                m_error = QStringLiteral("%1 is not a sound plugin").arg(m_loader.fileName());
        } else {
            m_error
                = QStringLiteral("cannot load sound plugin %1: %2").arg(m_loader.fileName(), m_loader.errorString());
        }
        Log::line(kSystemSoundBackendTag, m_engine ? QStringLiteral("Loaded ") + m_loader.fileName() : m_error);
        return m_engine;
    }

    QPluginLoader m_loader;
    bool m_tried = false;
    SoundEngine* m_engine = nullptr;
    QString m_error;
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
