#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

class QMediaPlayer;

// The video overlay's one player: made and started when the overlay shows,
// paused and released the moment it is dismissed, made anew for every
// opening and every other video. Only web addresses are played.
class VideoPlayerController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QString attachmentId READ attachmentId WRITE setAttachmentId NOTIFY attachmentIdChanged)
    Q_PROPERTY(bool isPresented READ isPresented WRITE setIsPresented NOTIFY isPresentedChanged)
    // Where each new player draws: a VideoOutput, or a sink under the
    // software renderer.
    Q_PROPERTY(QObject* videoOutput READ videoOutput WRITE setVideoOutput NOTIFY videoOutputChanged)
    Q_PROPERTY(bool hasPlayer READ hasPlayer NOTIFY playerChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY playbackChanged)
    // Milliseconds, as numbers QML reads.
    Q_PROPERTY(double position READ positionMs NOTIFY positionChanged)
    Q_PROPERTY(double duration READ durationMs NOTIFY durationChanged)
    Q_PROPERTY(QString timeText READ timeText NOTIFY positionChanged)

public:
    explicit VideoPlayerController(QObject* parent = nullptr);
    // Leaving the screen releases what is left.
    ~VideoPlayerController() override;

    const QString& url() const { return m_url; }
    void setUrl(const QString& url);
    const QString& attachmentId() const { return m_attachmentId; }
    void setAttachmentId(const QString& id);
    bool isPresented() const { return m_isPresented; }
    void setIsPresented(bool presented);
    QObject* videoOutput() const { return m_videoOutput; }
    void setVideoOutput(QObject* output);

    QMediaPlayer* player() const { return m_player; }
    bool hasPlayer() const { return m_player != nullptr; }
    bool isPlaying() const;
    qint64 position() const;
    qint64 duration() const;
    double positionMs() const { return double(position()); }
    double durationMs() const { return double(duration()); }
    QString timeText() const;

    // The address a video text may be played from: http or https with a
    // host; anything else (a local file among them) gives an empty URL.
    static QUrl playableUrl(const QString& text);
    // "m:ss / m:ss", hours in front once either reaches one.
    static QString formatTime(qint64 positionMs, qint64 durationMs);

    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void seek(double positionMs);

    // Shown: the overlay came on screen (QML calls it on completion).
    void show();
    void setupPlayer();
    void teardownPlayer();

    void classBegin() override { }
    void componentComplete() override { show(); }

Q_SIGNALS:
    void urlChanged();
    void attachmentIdChanged();
    void isPresentedChanged();
    void videoOutputChanged();
    void playerChanged();
    void playbackChanged();
    void positionChanged();
    void durationChanged();

private:
    QString m_url;
    QString m_attachmentId;
    bool m_isPresented = false;
    bool m_shown = false;
    QPointer<QObject> m_videoOutput;
    QMediaPlayer* m_player = nullptr;
};
