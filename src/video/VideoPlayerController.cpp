/*
 * Owns at most one media player and decides when it exists. Property changes before show() are
 * only recorded; after it, a change of presentation or attachment id goes through setupPlayer(),
 * which builds, keeps or releases the player. Player signals are passed on as the controller's
 * own, and without a player the getters report not playing and zero times.
 */
#include "VideoPlayerController.h"

#include "ui/images/ImageAddress.h"

#include <QAudioOutput>
#include <QMediaPlayer>

VideoPlayerController::VideoPlayerController(QObject* parent)
    : QObject(parent)
{
}

VideoPlayerController::~VideoPlayerController() { teardownPlayer(); }

void VideoPlayerController::setUrl(const QString& url)
{
    if (m_url == url)
        return;
    // A new address leaves a running player as it is; the next player built reads it, so set it
    // before the attachment id that goes with it.
    m_url = url;
    Q_EMIT urlChanged();
}

void VideoPlayerController::setAttachmentId(const QString& id)
{
    if (m_attachmentId == id)
        return;
    m_attachmentId = id;
    Q_EMIT attachmentIdChanged();
    // setupPlayer() keeps an existing player, so the old one must go first for the new video to
    // load.
    if (m_shown) {
        teardownPlayer();
        setupPlayer();
    }
}

void VideoPlayerController::setIsPresented(bool presented)
{
    if (m_isPresented == presented)
        return;
    m_isPresented = presented;
    Q_EMIT isPresentedChanged();
    // Serves both directions, since setupPlayer() tears the player down when not presented.
    if (m_shown)
        setupPlayer();
}

void VideoPlayerController::setVideoOutput(QObject* output)
{
    if (m_videoOutput == output)
        return;
    m_videoOutput = output;
    if (m_player)
        m_player->setVideoOutput(output);
    Q_EMIT videoOutputChanged();
}

void VideoPlayerController::show()
{
    m_shown = true;
    setupPlayer();
}

QUrl VideoPlayerController::playableUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    return images::isFetchable(url) ? url : QUrl();
}

void VideoPlayerController::setupPlayer()
{
    if (!m_isPresented) {
        teardownPlayer();
        return;
    }
    if (m_player)
        return;
    const QUrl url = playableUrl(m_url);
    if (url.isEmpty())
        return;
    m_player = new QMediaPlayer(this);
    m_player->setAudioOutput(new QAudioOutput(m_player));
    m_player->setVideoOutput(m_videoOutput.data());
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &VideoPlayerController::playbackChanged);
    connect(m_player, &QMediaPlayer::positionChanged, this, &VideoPlayerController::positionChanged);
    connect(m_player, &QMediaPlayer::durationChanged, this, &VideoPlayerController::durationChanged);
    // timeText also contains the duration but is notified by positionChanged, so a new duration
    // must raise that too.
    connect(m_player, &QMediaPlayer::durationChanged, this, &VideoPlayerController::positionChanged);
    m_player->setSource(url);
    m_player->play();
    Q_EMIT playerChanged();
    Q_EMIT playbackChanged();
}

void VideoPlayerController::teardownPlayer()
{
    if (!m_player)
        return;
    // At once, so that no sound outlives the dismissal's fade.
    m_player->pause();
    // Cleared before the signals below, so that their listeners already read no player and zero
    // times.
    QMediaPlayer* old = std::exchange(m_player, nullptr);
    old->disconnect(this);
    old->setVideoOutput(static_cast<QObject*>(nullptr));
    old->deleteLater();
    Q_EMIT playerChanged();
    Q_EMIT playbackChanged();
    Q_EMIT positionChanged();
    Q_EMIT durationChanged();
}

bool VideoPlayerController::isPlaying() const
{
    return m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
}

qint64 VideoPlayerController::position() const { return m_player ? m_player->position() : 0; }

qint64 VideoPlayerController::duration() const { return m_player ? m_player->duration() : 0; }

QString VideoPlayerController::timeText() const { return formatTime(position(), duration()); }

QString VideoPlayerController::formatTime(qint64 positionMs, qint64 durationMs)
{
    // Decided once for both halves so they match: 65,000 of 3,600,000 ms gives "0:01:05 /
    // 1:00:00".
    const bool hours = std::max(positionMs, durationMs) >= 3'600'000;
    const auto one = [hours](qint64 ms) {
        const qint64 s = std::max<qint64>(0, ms) / 1000;
        if (hours)
            return QStringLiteral("%1:%2:%3")
                .arg(s / 3600)
                .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                .arg(s % 60, 2, 10, QLatin1Char('0'));
        return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    };
    return one(positionMs) + QStringLiteral(" / ") + one(durationMs);
}

void VideoPlayerController::togglePlayback()
{
    if (!m_player)
        return;
    if (isPlaying())
        m_player->pause();
    else
        m_player->play();
}

void VideoPlayerController::seek(double positionMs)
{
    // The inner max keeps the upper bound from falling below 0, as clamp requires; while the
    // duration is 0, every seek lands at the start.
    if (m_player)
        m_player->setPosition(std::clamp<qint64>(qint64(positionMs), 0, std::max<qint64>(0, m_player->duration())));
}
