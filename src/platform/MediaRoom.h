#pragma once

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>

// The media room client that carries a call's audio: what the call
// repository asks of it. Rooms are made by a factory with a delegate that
// hears the room's link state and the other party's tracks.

// A failure of the media client. Its own failures carry kDomain; in that
// domain kCancelled means a disconnect came during the connect and
// kRoomDeleted that the server deleted the room; the codes of a media
// server that never answered follow.
class MediaError : public std::exception {
public:
    static constexpr QLatin1StringView kDomain { "ZelkMediaError" };
    static constexpr int kCancelled = 100;
    static constexpr int kRoomDeleted = 503;
    static constexpr int kUnavailable = 1; // the media client could not be loaded
    static constexpr int kSignallingLost = 2;
    static constexpr int kTimedOut = 408;

    MediaError(QString domain, int code, QString description);

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_domain;
    int m_code;
    QString m_description;
    QByteArray m_what;
};

enum class IceTransportPolicy { all, relay };

// The settings of one connect.
struct ConnectOptions {
    bool autoSubscribe = true;
    int reconnectAttempts = 10;
    qint64 reconnectAttemptDelayMs = 300;
    qint64 reconnectMaxDelayMs = 7000;
    qint64 socketConnectTimeoutMs = 10000;
    qint64 primaryTransportConnectTimeoutMs = 3000;
    qint64 publisherTransportConnectTimeoutMs = 3000;
    // TURN or STUN servers of our own, beside those the server offers.
    QStringList iceServers;
    IceTransportPolicy iceTransportPolicy = IceTransportPolicy::all;
    bool isDscpEnabled = false;
    bool enableMicrophone = false;
    int protocolVersion = 16;

    friend bool operator==(const ConnectOptions&, const ConnectOptions&) = default;
};

// In the client's order.
enum class MediaConnectionState { disconnected, connecting, reconnecting, connected, disconnecting };

enum class MediaTrackKind { audio, video };

struct MediaTrackPublication {
    QString sid;
    MediaTrackKind kind = MediaTrackKind::audio;
    bool isSubscribed = false;

    friend bool operator==(const MediaTrackPublication&, const MediaTrackPublication&) = default;
};

struct MediaRemoteParticipant {
    QString identity;
    QList<MediaTrackPublication> audioTracks;

    friend bool operator==(const MediaRemoteParticipant&, const MediaRemoteParticipant&) = default;
};

class MediaRoom;

// Called on any thread of the client; an implementation hands each call to
// its own thread before it touches anything.
class MediaRoomDelegate {
public:
    virtual ~MediaRoomDelegate() = default;
    virtual void roomDidUpdateConnectionState(MediaRoom& room, MediaConnectionState state,
                                              MediaConnectionState previous)
        = 0;
    virtual void roomDidSubscribeTrack(MediaRoom& room, const MediaRemoteParticipant& participant,
                                       const MediaTrackPublication& publication)
        = 0;
    virtual void roomDidUnsubscribeTrack(MediaRoom& room, const MediaRemoteParticipant& participant,
                                         const MediaTrackPublication& publication)
        = 0;
    // The room's microphone or speaker stopped for good (the sound server
    // went away); the link itself may still stand.
    virtual void roomDidLoseAudio(MediaRoom& room, const QString& description)
    {
        (void)room;
        (void)description;
    }
};

class MediaRoom {
public:
    virtual ~MediaRoom() = default;

    // Ends once connected; throws MediaError (or another failure) otherwise.
    virtual QCoro::Task<void> connect(QString url, QString token, ConnectOptions options) = 0;
    // Publishes or mutes the local microphone; may throw.
    virtual QCoro::Task<void> setMicrophoneEnabled(bool enabled) = 0;
    // Never throws; safe to repeat.
    virtual QCoro::Task<void> disconnect() = 0;
    // May be read on the client's threads (from a delegate call).
    virtual QList<MediaRemoteParticipant> remoteParticipants() const = 0;
};

class MediaRoomFactory {
public:
    virtual ~MediaRoomFactory() = default;

    // The room keeps the delegate for as long as it may call it.
    virtual std::shared_ptr<MediaRoom> createRoom(std::shared_ptr<MediaRoomDelegate> delegate) = 0;
    // Loads what the first room would otherwise load during a call: one
    // room with default settings, made and released. May run on any thread.
    virtual void warmUp() = 0;
};

// What this build offers until the media client is in: every connect fails
// at once with an error of its own (neither cancelled nor room deleted).
std::shared_ptr<MediaRoomFactory> unavailableMediaRoomFactory();
