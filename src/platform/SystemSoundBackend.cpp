#include "platform/SoundEngine.h"
#include "platform/SoundPlayback.h"

#include "model/Log.h"
#include "platform/PluginFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QPluginLoader>
#include <QTimer>

namespace {

constexpr QLatin1StringView kSystemSoundBackendTag { "[Sound]" };
constexpr QLatin1StringView kPluginFile { "zelk_sound_multimedia.so" };

class ChannelPlayer final : public SoundPlayer {
public:
    ChannelPlayer(SoundEngine* engine, const QString& path, const QString& loadError)
    {
        if (engine) {
            m_channel = engine->open(path, [this](const QString& text) { Q_EMIT errorOccurred(text); });
        } else {
            // As a player that fails to decode would: after it is made.
            QTimer::singleShot(0, this, [this, loadError] { Q_EMIT errorOccurred(loadError); });
        }
    }

    void setLoopsForever() override
    {
        if (m_channel)
            m_channel->setLoopsForever();
    }
    void setPosition(qint64 ms) override
    {
        if (m_channel)
            m_channel->setPosition(ms);
    }
    void play() override
    {
        if (m_channel)
            m_channel->play();
    }
    void stop() override
    {
        if (m_channel)
            m_channel->stop();
    }

private:
    std::unique_ptr<SoundChannel> m_channel;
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
        return std::make_unique<ChannelPlayer>(engine(), path, m_error);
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
