#include "platform/SoundEngine.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QObject>
#include <QUrl>

#include <gst/gst.h>

namespace {

class MediaPlayerChannel final : public SoundChannel {
public:
    MediaPlayerChannel(const QString& path, std::function<void(const QString&)> onError)
    {
        m_player.setAudioOutput(&m_output);
        QObject::connect(&m_player, &QMediaPlayer::errorOccurred, &m_player,
                         [onError = std::move(onError)](QMediaPlayer::Error, const QString& text) { onError(text); });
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

} // namespace

class MultimediaSoundEngine final : public QObject, public SoundEngine {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ZelkSoundEngine_iid)
    Q_INTERFACES(SoundEngine)

public:
    // Qt Multimedia's backend starts GStreamer on the thread of the first
    // player; started here first, that start finds it done.
    void start() override { gst_init(nullptr, nullptr); }

    std::unique_ptr<SoundChannel> open(const QString& path, std::function<void(const QString&)> onError) override
    {
        return std::make_unique<MediaPlayerChannel>(path, std::move(onError));
    }
};

#include "MultimediaSoundEngine.moc"
