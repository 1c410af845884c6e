#include "platform/SoundPlayback.h"

#include <QAudioOutput>
#include <QFile>
#include <QMediaPlayer>
#include <QUrl>

namespace {

class MediaPlayerSound final : public SoundPlayer {
public:
    explicit MediaPlayerSound(const QString& path)
    {
        m_player.setAudioOutput(&m_output);
        QObject::connect(&m_player, &QMediaPlayer::errorOccurred, this,
                         [this](QMediaPlayer::Error, const QString& text) { Q_EMIT errorOccurred(text); });
        // ":/x" is "qrc:/x" to the player.
        m_player.setSource(path.startsWith(QLatin1Char(':')) ? QUrl(QStringLiteral("qrc") + path)
                                                             : QUrl::fromLocalFile(path));
    }

    void setLoopsForever() override { m_player.setLoops(QMediaPlayer::Infinite); }
    void setPosition(qint64 ms) override { m_player.setPosition(ms); }
    void play() override { m_player.play(); }
    void stop() override { m_player.stop(); }

private:
    QAudioOutput m_output; // the default device
    QMediaPlayer m_player;
};

class MediaPlayerBackend final : public SoundBackend {
public:
    bool hasResource(const QString& path) const override { return QFile::exists(path); }
    std::unique_ptr<SoundPlayer> createPlayer(const QString& path) override
    {
        return std::make_unique<MediaPlayerSound>(path);
    }
};

} // namespace

std::shared_ptr<SoundBackend> systemSoundBackend() { return std::make_shared<MediaPlayerBackend>(); }
