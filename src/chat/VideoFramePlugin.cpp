#include "chat/VideoFrameExtractor.h"

#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QTransform>
#include <QVideoFrame>
#include <QVideoSink>

namespace {

// A job that never gets a frame frees its player after this long; the
// caller has stopped waiting well before.
constexpr int kGiveUpMs = 15'000;
// A frame this close before the requested time is taken: a seek lands on the
// nearest key frame at or before it.
constexpr qint64 kToleranceUs = 100'000;

// The frame turned as the recording asks. Qt 6.4's toImage() applies the
// turn and mirror the frame carries; a frame that carries none while the
// metadata names one is turned here.
QImage upright(const QVideoFrame& frame, int metadataDegrees)
{
    QImage image = frame.toImage();
    if (image.isNull() || frame.rotationAngle() != QVideoFrame::Rotation0 || frame.mirrored()
        || metadataDegrees % 360 == 0)
        return image;
    return image.transformed(QTransform().rotate(metadataDegrees % 360));
}

// One player with no audio output (so nothing is heard) and a sink of its
// own. Playing from the requested time is the path Qt 6.4's GStreamer backend
// takes reliably; a paused seek may deliver no frame there.
class FrameJob final : public QObject {
public:
    FrameJob(QObject* owner, const QUrl& file, qint64 atMs, VideoFrameExtractor::Done done)
        : QObject(owner)
        , m_owner(owner)
        , m_atMs(atMs)
        , m_done(std::move(done))
    {
        m_player.setVideoSink(&m_sink);
        connect(&m_sink, &QVideoSink::videoFrameChanged, this, &FrameJob::frameArrived);
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, &FrameJob::statusChanged);
        connect(&m_player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString& text) { finish(QImage(), text); });
        QTimer::singleShot(kGiveUpMs, this, [this] { finish(QImage(), QStringLiteral("the player gave no frame")); });
        m_player.setSource(file);
    }

private:
    void statusChanged(QMediaPlayer::MediaStatus status)
    {
        switch (status) {
        case QMediaPlayer::LoadedMedia:
            if (!m_started) {
                m_started = true;
                if (!m_player.hasVideo()) {
                    finish(QImage(), QStringLiteral("no video track"));
                    return;
                }
                // A clip shorter than the requested time gives its last frame.
                const qint64 duration = m_player.duration();
                m_targetMs = duration > 0 ? std::min(m_atMs, std::max<qint64>(0, duration - 1)) : m_atMs;
                if (m_targetMs > 0)
                    m_player.setPosition(m_targetMs);
                m_player.play();
            }
            break;
        case QMediaPlayer::EndOfMedia:
            finish(m_last.isValid() ? upright(m_last, orientation()) : QImage(), QStringLiteral("the video ended without a frame"));
            break;
        case QMediaPlayer::InvalidMedia:
            finish(QImage(), m_player.errorString().isEmpty() ? QStringLiteral("invalid media") : m_player.errorString());
            break;
        default:
            break;
        }
    }

    void frameArrived(const QVideoFrame& frame)
    {
        if (!frame.isValid() || !m_started)
            return;
        m_last = frame;
        if (frame.startTime() < 0 || frame.startTime() + kToleranceUs >= m_targetMs * 1000)
            finish(upright(frame, orientation()), QString());
    }

    // Degrees clockwise; the backend passes GStreamer's tag text on
    // ("rotate-90"), another may give the number.
    int orientation() const
    {
        const QVariant value = m_player.metaData().value(QMediaMetaData::Orientation);
        QString text = value.toString();
        if (text.startsWith(QLatin1StringView("rotate-")))
            text = text.mid(7);
        bool ok = false;
        const int degrees = text.toInt(&ok);
        return ok ? degrees : 0;
    }

    void finish(const QImage& image, const QString& error)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_player.stop();
        // Never inside the caller's own call, and never from a player signal
        // that is still running.
        QTimer::singleShot(0, m_owner, [done = std::move(m_done), image, error] {
            done(image, image.isNull() ? error : QString());
        });
        deleteLater();
    }

    QPointer<QObject> m_owner;
    const qint64 m_atMs;
    qint64 m_targetMs = 0;
    VideoFrameExtractor::Done m_done;
    QMediaPlayer m_player;
    QVideoSink m_sink;
    QVideoFrame m_last;
    bool m_started = false;
    bool m_finished = false;
};

} // namespace

class MultimediaFrameExtractor final : public QObject, public VideoFrameExtractor {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ZelkVideoFrameExtractor_iid)
    Q_INTERFACES(VideoFrameExtractor)

public:
    void extractFrame(const QUrl& file, qint64 atMs, Done done) override
    {
        new FrameJob(this, file, atMs, std::move(done));
    }
};

#include "VideoFramePlugin.moc"
