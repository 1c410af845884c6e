#pragma once

#include "platform/MediaRoom.h"
#include "platform/media/AudioIo.h"
#include "platform/media/PeerConnection.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <mutex>

class QWebSocket;

namespace zelk::media {
class SignalResponse;
class SignalRequest;
class JoinResponse;
class ParticipantInfo;
} // namespace zelk::media

namespace media {

struct RoomSettings {
    // Where audio is captured and played; made anew for each room.
    std::function<std::shared_ptr<AudioIo>()> audio;
    int latencyMs = 100;
    QString appVersion;
    // Gather only 127.0.0.1 even for a server elsewhere (tests).
    bool forceLoopback = false;
};

// A room of the media server: the signalling state machine over one
// WebSocket, with a subscriber and a publisher peer connection in one
// pipeline. Lives on the Qt thread.
class LiveKitRoom final : public QObject, public MediaRoom {
    Q_OBJECT
public:
    // Other failures than kCancelled and kRoomDeleted.
    static constexpr int kTimedOut = MediaError::kTimedOut;
    static constexpr int kRefused = 401;
    static constexpr int kSignallingLost = MediaError::kSignallingLost;
    static constexpr int kTransportFailed = 3;

    LiveKitRoom(std::shared_ptr<MediaRoomDelegate> delegate, RoomSettings settings);
    ~LiveKitRoom() override;

    QCoro::Task<void> connect(QString url, QString token, ConnectOptions options) override;
    QCoro::Task<void> setMicrophoneEnabled(bool enabled) override;
    QCoro::Task<void> disconnect() override;
    QList<MediaRemoteParticipant> remoteParticipants() const override;

    MediaConnectionState state() const { return m_state; }
    // The ICE candidates gathered and received so far, for checks.
    QStringList candidates() const { return m_candidates; }
    QString localParticipantSid() const { return m_sid; }

    // Hands the pipeline's errors from its streaming threads to this one.
    struct BusRelay;
    // A Pulse element of the room failed: the sound system stopped. Once a
    // session; on this object's thread.
    void onAudioLost(const QString& description);

Q_SIGNALS:
    void connectFinished();
    void microphoneFinished();

private:
    struct Remote {
        QString sid;
        QString identity;
        QHash<QString, MediaTrackPublication> tracks; // by track sid
    };

    void setState(MediaConnectionState state);
    void openSignalling();
    void closeSession();
    void onFrame(const QByteArray& frame);
    void onJoin(const zelk::media::JoinResponse& join);
    void onParticipant(const zelk::media::ParticipantInfo& info);
    void send(const zelk::media::SignalRequest& request);
    void sendTrickle(int target, int mline, const QString& candidate);
    void onSubscriberOffer(const QString& sdp, quint32 id, const QHash<QString, QString>& midToTrack);
    void onIncomingStream(const QString& mid);
    void negotiatePublisher();
    void offerPublisher();
    void onPrimaryConnected();
    void fail(int code, const QString& description);
    void finishConnect(std::optional<MediaError> error);
    void finishMicrophone(QString error);
    void onDropped(const QString& why);
    void scheduleReconnect();
    void log(int level, const QString& text) const;

    std::shared_ptr<MediaRoomDelegate> m_delegate;
    RoomSettings m_settings;
    ConnectOptions m_options;
    QUrl m_url;
    QString m_token;
    MediaConnectionState m_state = MediaConnectionState::disconnected;

    // One session: the socket and both connections of one join.
    QWebSocket* m_socket = nullptr;
    GstElement* m_pipeline = nullptr;
    std::shared_ptr<BusRelay> m_busRelay;
    bool m_audioLost = false;
    std::shared_ptr<AudioIo> m_audio;
    std::unique_ptr<PeerConnection> m_subscriber;
    std::unique_ptr<PeerConnection> m_publisher;
    GstElement* m_microphone = nullptr;
    QString m_sid;
    bool m_subscriberPrimary = true;
    bool m_joined = false;
    QString m_lastSubscriberOffer;
    QHash<QString, QString> m_midToTrack;
    QStringList m_subscriberMids;
    QStringList m_publisherMids;
    quint32 m_publisherOfferId = 0;
    bool m_publisherNegotiating = false;
    bool m_publisherWaitsForCaps = false;
    bool m_publisherConnected = false;
    QTimer m_signallingTimer;
    QTimer m_transportTimer;
    QTimer m_pingTimer;
    QElapsedTimer m_lastReceived;
    int m_pingTimeoutMs = 15000;
    QStringList m_candidates;

    // Microphone.
    bool m_micWanted = false;
    QString m_micCid;
    QString m_micTrackSid;
    bool m_micPublished = false;
    std::optional<QString> m_micResult;

    // Connect and reconnect.
    std::optional<std::optional<MediaError>> m_connectResult;
    bool m_connecting = false;
    bool m_wasConnected = false;
    int m_reconnectAttempt = 0;
    QTimer m_reconnectTimer;

    mutable std::mutex m_remotesLock;
    QHash<QString, Remote> m_remotes; // by participant sid
};

// Rooms over GStreamer; the factory the application hands the call
// repository once the media library is loaded.
std::shared_ptr<MediaRoomFactory> gstMediaRoomFactory(RoomSettings settings);

} // namespace media
