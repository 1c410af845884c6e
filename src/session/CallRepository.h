#pragma once

#include "platform/AudioDevices.h"
#include "platform/Clock.h"
#include "platform/MediaRoom.h"
#include "session/Call.h"
#include "session/CallPlatform.h"
#include "session/CallRingtonePlayer.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class MemberRepository;
class MicrophonePermission;
class WebSocketService;

// The one voice call of the process: the user's call actions and the
// server's call events on the presence connection become `currentCall`,
// with the sounds, the media room and the audio devices around it.
// Main thread only; the media client's calls are handed over to it.
class CallRepository final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant currentCall READ currentCallValue NOTIFY currentCallChanged)
    Q_PROPERTY(QVariant lastEndReason READ lastEndReasonValue NOTIFY lastEndReasonChanged)
    Q_PROPERTY(QVariantList availableInputDevices READ availableInputDeviceValues NOTIFY availableInputDevicesChanged)
    Q_PROPERTY(
        QVariantList availableOutputDevices READ availableOutputDeviceValues NOTIFY availableOutputDevicesChanged)
    Q_PROPERTY(QVariant selectedInputDeviceId READ selectedInputDeviceValue NOTIFY selectedInputDeviceIdChanged)
    Q_PROPERTY(QVariant selectedOutputDeviceId READ selectedOutputDeviceValue NOTIFY selectedOutputDeviceIdChanged)

public:
    using Platform = CallPlatform;
    enum class ConnectionState { disconnected, connecting, connected, reconnecting };
    // Why the last call ended on this side's failure, for the person.
    enum class Failure { none, mediaServerSilent, mediaNotConnected };

    static constexpr qint64 kDurationTickMs = 1000;
    static constexpr qint64 kRetryPauseMs = 300;
    static constexpr int kJoinAttempts = 2;
    static constexpr qint64 kFirstTransportTimeoutMs = 3000;
    static constexpr qint64 kRetryTransportTimeoutMs = 12000;
    // Ids of the last calls that ended here, whose late events name no
    // call of this client's.
    static constexpr qsizetype kEndedCallIdsKept = 16;
    // How long the server's answer to a call cancelled before it was named
    // is waited for; past it, or on another socket, none will come.
    static constexpr qint64 kCancelledRequestAnswerMs = 10000;

    CallRepository(WebSocketService& webSocketService, MemberRepository& memberRepository, Clock& clock,
                   Platform platform = {}, QObject* parent = nullptr);
    ~CallRepository() override;

    // ---- Observed state ----
    const std::optional<Call>& currentCall() const { return m_currentCall; }
    std::optional<CallEndReason> lastEndReason() const { return m_lastEndReason; }
    ConnectionState connectionState() const { return m_connectionState; }
    // Cleared by the next call and by sign-out.
    Failure lastFailure() const { return m_lastFailure; }
    const QString& lastFailedPeerName() const { return m_lastFailedPeerName; }
    const std::shared_ptr<MediaRoom>& room() const { return m_room; }
    bool hasDurationTimer() const { return m_callTimer.has_value(); }
    const std::optional<QString>& pendingOutgoingTargetUserId() const { return m_pendingOutgoingTargetUserId; }
    const QSet<QString>& seenRingCallIds() const { return m_seenRingCallIds; }
    const QList<PulseAudioDevice>& availableInputDevices() const { return m_availableInputDevices; }
    const QList<PulseAudioDevice>& availableOutputDevices() const { return m_availableOutputDevices; }
    const std::optional<QString>& selectedInputDeviceId() const { return m_selectedInputDeviceId; }
    const std::optional<QString>& selectedOutputDeviceId() const { return m_selectedOutputDeviceId; }
    CallRingtonePlayer& ringtonePlayer() { return m_ringtonePlayer; }

    // The signed-in user's id; the application state replaces it.
    std::function<std::optional<QString>()> currentUserIdProvider = [] { return std::optional<QString>(); };

    // Loads the media client off the main thread, once per process. Begun by
    // the first call, outgoing or ringing, not at sign-in: a window without a
    // call never needs its ~11 MiB, and the ringing leaves it time to load
    // before the answer brings the room's token; a join waits for it.
    void warmUpMedia();
    // The warm-up's end, once a repository of this process started it.
    static QFuture<void> mediaWarmUp();

    // ---- User operations; each does nothing when it does not apply ----
    Q_INVOKABLE void startCall(const QString& userId, const QString& displayName);
    Q_INVOKABLE void acceptCall();
    Q_INVOKABLE void declineCall();
    Q_INVOKABLE void cancelCall();
    Q_INVOKABLE void hangUp();
    Q_INVOKABLE void toggleMute();
    void selectInputDevice(const PulseAudioDevice& device);
    void selectOutputDevice(const PulseAudioDevice& device);
    // Sign-out: back to no call, telling nobody.
    void reset();

    // ---- Server events, in the socket service's order of arguments ----
    void handleVoiceToken(const QString& url, const QString& token, const QString& roomName);
    void handleVoiceRing(const QString& callId, const QString& callerId, const QString& callerName);
    void handleVoiceCallState(const QString& callId, const QString& status);
    void handleVoiceCallEnded(const QString& callId, const QString& reason, const std::optional<qint64>& duration);

    // "call:<smaller id>_<larger id>" of the signed-in user and the target.
    std::optional<QString> pendingCallKey(const std::optional<QString>& targetUserId) const;
    void refreshAudioDevices();
    // The media client's device when listed, else the previous choice when
    // still listed, else the system default, else the first device.
    static std::optional<QString> resolveSelectedDeviceId(const QString& mediaClientDeviceId,
                                                          const QList<PulseAudioDevice>& devices,
                                                          const std::optional<QString>& previousId);
    static ConnectOptions connectOptions(int attempt);

    // ---- For QML ----
    QVariant currentCallValue() const;
    QVariant lastEndReasonValue() const;
    QVariantList availableInputDeviceValues() const;
    QVariantList availableOutputDeviceValues() const;
    QVariant selectedInputDeviceValue() const;
    QVariant selectedOutputDeviceValue() const;

Q_SIGNALS:
    void currentCallChanged();
    void lastEndReasonChanged();
    void lastFailureChanged();
    void connectionStateChanged();
    void availableInputDevicesChanged();
    void availableOutputDevicesChanged();
    void selectedInputDeviceIdChanged();
    void selectedOutputDeviceIdChanged();

private:
    class RoomEvents;
    friend class RoomEvents;

    void installVoiceHandlers();
    void installAudioDeviceHandlers();

    static QCoro::Task<bool> requestMicrophoneAccess(std::shared_ptr<MicrophonePermission> permission);
    static QCoro::Task<void> beginOutgoingCall(QPointer<CallRepository> self, QString userId, QString displayName);
    static QCoro::Task<void> answerIncomingCall(QPointer<CallRepository> self, Call accepted);
    static QCoro::Task<void> connectToCallRoom(QPointer<CallRepository> self, QString url, QString token,
                                               QString roomName);
    static QCoro::Task<void> disconnectRoom(std::shared_ptr<MediaRoom> room);
    static QCoro::Task<void> setMicrophoneEnabled(std::shared_ptr<MediaRoom> room, bool enabled);
    static QCoro::Task<void> runDurationTimer(QPointer<CallRepository> self, Clock* clock, TaskHandle handle,
                                              QString callId);

    // Whether an event's call id names another call than the current one.
    bool isForAnotherCall(const QString& callId, bool isEnd) const;
    QString currentCallName() const;
    void rememberEnded(const QString& callId);
    // Whether the first unanswered request of a call cancelled before it
    // was named is answered by an event naming `callId` (any id for a
    // "ringing"; its pending key for a refusal), taking it if so.
    bool takeCancelledRequestAnswer(const std::optional<QString>& pendingKey);
    CallPeer resolvePeer(const QString& userId, const QString& fallbackName) const;
    void updateRingtone();
    void promoteCallIfReady();
    void startDurationTimer(const QString& callId);
    void stopDurationTimer();
    void tickDuration(const QString& callId);
    void endCall(CallEndReason reason);
    void handleCallRoomFailure(const QString& roomName, Failure why = Failure::mediaNotConnected);
    void setLastFailure(Failure failure, QString peerName = {});
    void releaseRoom();
    // Whether a join begun for call `serial` as join `generation` may still act.
    bool isCurrentJoin(quint64 generation, quint64 serial) const;

    // The current room's link and tracks, on the main thread.
    void applyRoomConnectionState(const MediaRoom* from, MediaConnectionState state, bool remoteAudioSubscribed);
    void markRemoteAudible(const MediaRoom* from);
    void handleAudioLost(const MediaRoom* from, const QString& description);
    void audioManagerDidUpdateDevices();

    void setCurrentCall(std::optional<Call> call);
    Call newCall(QString id, CallRole role, CallPeer peer, CallState state) const;
    void setLastEndReason(std::optional<CallEndReason> reason);
    void setConnectionState(ConnectionState state);
    void setAvailableInputDevices(QList<PulseAudioDevice> devices);
    void setAvailableOutputDevices(QList<PulseAudioDevice> devices);
    void setSelectedInputDeviceId(std::optional<QString> id);
    void setSelectedOutputDeviceId(std::optional<QString> id);

    WebSocketService* m_webSocketService;
    MemberRepository* m_memberRepository;
    Clock* m_clock;
    Platform m_platform;
    std::shared_ptr<RoomEvents> m_roomEvents;

    std::optional<Call> m_currentCall;
    std::optional<CallEndReason> m_lastEndReason;
    Failure m_lastFailure = Failure::none;
    QString m_lastFailedPeerName;
    std::shared_ptr<MediaRoom> m_room;
    QString m_roomName; // of `m_room`
    std::optional<TaskHandle> m_callTimer;
    // The clock's time of the promotion, from which the duration counts.
    qint64 m_connectedAtClockMs = 0;
    CallRingtonePlayer m_ringtonePlayer;
    ConnectionState m_connectionState = ConnectionState::disconnected;
    std::optional<QString> m_pendingOutgoingTargetUserId;
    QSet<QString> m_seenRingCallIds;
    QList<QString> m_endedCallIds;
    struct CancelledRequest {
        qint64 atMs;
        QString pendingKey;
    };
    // In the order sent: the server answers each request, in that order.
    QList<CancelledRequest> m_cancelledRequests;
    QList<PulseAudioDevice> m_availableInputDevices;
    QList<PulseAudioDevice> m_availableOutputDevices;
    std::optional<QString> m_selectedInputDeviceId;
    std::optional<QString> m_selectedOutputDeviceId;

    // Every new call gets the next serial: a join names its call by it, as
    // the server's id may not be known yet.
    quint64 m_callSerial = 0;
    quint64 m_joinGeneration = 0;
};
