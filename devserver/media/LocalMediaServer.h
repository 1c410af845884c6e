#pragma once

#include "MediaToken.h"

#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QUrl>

#include <memory>

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

namespace devserver {

// An audio-only media server on 127.0.0.1 speaking the media server's
// signalling: rooms made on their first join, one webrtcbin per direction
// per participant, Opus forwarded from each publisher to everyone else.
class LocalMediaServer : public QObject {
    Q_OBJECT
public:
    // Faults a test can switch on.
    struct Faults {
        bool refuseToken = false;
        bool dropSocketAfterJoin = false;
        bool omitJoin = false;
        int joinDelayMs = 0;
        bool omitAnswer = false;
        int answerDelayMs = 0;
        bool badSdp = false; // subscriber offers that cannot be parsed
        bool stopMedia = false; // received media is not forwarded
        bool roomDeletedOnJoin = false; // "leave" ROOM_DELETED instead of the join
        // Subscriber connections carry a video sender beside the audio, as a
        // server's do once someone in the room shares a camera.
        bool offerVideo = false;
        // Subscriber offers name their audio in a codec no client receives
        // and a certificate of another peer, so the client refuses its own answer.
        bool unreceivableOffer = false;
        // The subscriber's answer is applied this much after it arrives.
        int subscriberAnswerDelayMs = 0;
        // A new subscription's caps stop this long at the subscriber
        // connection's pad before webrtcbin takes them, as on a busy machine.
        int senderCapsDelayMs = 0;
    };

    struct Options {
        // Jitterbuffer latency of received media, in milliseconds.
        int latencyMs = 0;
        // Seconds between "refresh_token" messages.
        int refreshTokenSeconds = 300;
        // How long a room whose last client left stays open for one to
        // come back; then it closes, with any tone in it.
        int departureTimeoutMs = 20000;
    };

    explicit LocalMediaServer(MediaSigningKey key, QObject* parent = nullptr);
    LocalMediaServer(MediaSigningKey key, Options options, QObject* parent = nullptr);
    ~LocalMediaServer() override;

    // Listens on 127.0.0.1; answers the port, or 0.
    quint16 listen(quint16 port = 0);
    // "ws://127.0.0.1:<port>"
    QUrl url() const;
    const MediaSigningKey& key() const { return m_key; }
    Faults& faults() { return m_faults; }

    QString mintToken(const QString& identity, const QString& name, const QString& room,
                      qint64 ttlSeconds = 3600) const;

    // A participant without a socket, publishing a sine tone.
    // Its name is the identity unless given.
    void startTone(const QString& room, const QString& identity = QStringLiteral("tone"), int frequencyHz = 440,
                   const QString& name = QString());
    void stopTone(const QString& room, const QString& identity = QStringLiteral("tone"));
    // Server-side moderation.
    void deleteRoom(const QString& room);
    // The room's call is over: everyone in it gets the leave, and its tokens
    // are refused from now on, until the last of them (`tokensUntil` or one
    // this server refreshed, in seconds since the epoch) would expire.
    void endRoom(const QString& room, qint64 tokensUntil);
    // Upgrades past their token check whose handshake has not completed.
    int pendingUpgrades() const { return int(m_upgrades.size()); }
    void setMuted(const QString& room, const QString& identity, bool muted);
    // Drops every signalling socket of the room's participants at once.
    void dropSockets(const QString& room);

    // [{name, sid, participants: [{identity, sid, tracks: [{sid, muted, packets}]}]}]
    QJsonArray rooms() const;
    // Received RTP packets of the identity's first track, or -1.
    qint64 packetsReceived(const QString& room, const QString& identity) const;
    // The same, with the ticks of the sender's RTP clock they span.
    struct ReceivedPackets {
        qint64 packets = -1;
        qint64 rtpTicks = 0;
    };
    ReceivedPackets receivedFrom(const QString& room, const QString& identity) const;
    // RTP packets of the tracks forwarded to the identity: held back before
    // its answer was applied, and sent since.
    struct ForwardedPackets {
        qint64 heldBack = 0;
        qint64 sent = 0;
    };
    ForwardedPackets packetsForwardedTo(const QString& room, const QString& identity) const;
    // The number of live signalling sockets, for teardown checks.
    int connectionCount() const;

    struct Room;
    struct Participant;
    struct Track;
    struct Received;

Q_SIGNALS:
    // A participant's track became live (media arrived).
    void trackLive(const QString& room, const QString& identity, const QString& trackSid);
    void trackMuted(const QString& room, const QString& identity, bool muted);
    // A participant answered its subscriber connection's offer.
    void subscriberAnswered(const QString& room, const QString& identity, const QString& sdp);
    // Its last client left and none came back in time.
    void roomClosed(const QString& room);

private:
    void onTcpConnection();
    void onHead(QTcpSocket* socket);
    void onWebSocket();
    // After a participant left: a room without clients closes unless one
    // joins before the departure time-out.
    void afterLeave(const std::shared_ptr<Room>& room);

    MediaSigningKey m_key;
    Options m_options;
    Faults m_faults;
    QTcpServer* m_tcp = nullptr;
    QWebSocketServer* m_webSockets = nullptr;
    struct PendingUpgrade;
    QHash<QString, std::shared_ptr<PendingUpgrade>> m_upgrades; // by peer "address:port"
    QHash<QString, std::shared_ptr<Room>> m_rooms;
    // Rooms whose call ended, with the time their last token expires.
    QHash<QString, qint64> m_endedRooms;
    friend struct Room;
    friend struct Participant;
};

} // namespace devserver
