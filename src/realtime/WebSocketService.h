#pragma once

#include "WebSocket.h"

#include "model/Message.h"
#include "model/SocketEvents.h"
#include "model/User.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class APIClient;
class AppActivationMonitor;
class NetworkPathMonitor;
class SleepWakeMonitor;

// The client's live connections: one presence socket for the active
// workspace and one chat socket per open conversation. Main thread only.
class WebSocketService final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresenceConnected READ isPresenceConnected NOTIFY isPresenceConnectedChanged)
public:
    using PresenceMap = QHash<QString, UserStatus>;
    using TypingMap = QHash<QString, QSet<QString>>;

    // The extra headers of one handshake (credentials), given its address.
    using Credentials = std::function<IWebSocket::Headers(const QUrl& socketURL)>;

    // What the service waits on and watches. An empty member gets the
    // system's own: real time, the desktop's network state, logind, and the
    // application's state.
    struct Platform {
        std::shared_ptr<Clock> clock;
        std::shared_ptr<NetworkPathMonitor> network;
        std::shared_ptr<SleepWakeMonitor> sleepWake;
        std::shared_ptr<AppActivationMonitor> activation;
    };

    // Liveness: a ping after every quiet period, a bound on its pong, and the
    // misses that give a socket up.
    static constexpr qint64 kPingPeriodMs = 25'000;
    static constexpr qint64 kPingTimeoutMs = 10'000;
    static constexpr int kMissedPingLimit = 3;
    // Back-off: 1, 2, 4, 8, 16, then 30 seconds, each plus up to half a
    // second; past the limit, quietly every 30 seconds.
    static constexpr int kReconnectAttemptLimit = 12;
    static constexpr qint64 kReconnectBaseDelayMs = 1'000;
    static constexpr int kReconnectMaxDoublings = 5;
    static constexpr qint64 kReconnectMaxDelayMs = 30'000;
    static constexpr int kReconnectJitterMs = 500;
    // The wait before the next attempt, after `attemptsMade` failed ones.
    static qint64 reconnectDelayMs(int attemptsMade);

    static constexpr int kCloseNormal = 1000;
    static constexpr int kCloseGoingAway = 1001;
    // The server's answer to a socket it will not take, a token it no
    // longer knows among the reasons.
    static constexpr int kClosePolicyViolation = 1008;

    // `api` gives the socket base address (unless `baseURL` is given) and the
    // bearer token and session cookie of every handshake. A null factory
    // means real sockets.
    explicit WebSocketService(APIClient& api, std::optional<QUrl> baseURL = std::nullopt,
                              std::shared_ptr<IWebSocketFactory> factory = {}, Platform platform = {},
                              QObject* parent = nullptr);
    WebSocketService(const QUrl& apiBase, Credentials credentials, std::shared_ptr<IWebSocketFactory> factory = {},
                     Platform platform = {}, QObject* parent = nullptr);
    // The bearer token and the cookie jar's cookies for the socket's address.
    static Credentials apiCredentials(APIClient& api);
    ~WebSocketService() override;

    // "https" becomes "wss", anything else "ws"; host, port, path kept.
    static QUrl socketBaseURL(const QUrl& apiBase);
    // "/api/ws/<kind>:<id>?userId=..[&userName=..]"; invalid when it cannot be formed.
    static QUrl connectionURL(const QUrl& wsBase, const QString& kind, const QString& id, const QString& userId,
                              const std::optional<QString>& userName);
    QUrl wsBaseURL() const { return m_wsBaseURL; }

    // ---- Connections ----
    void connectChat(QString conversationId, QString userId, std::optional<QString> userName = std::nullopt);
    void disconnectChat(const QString& conversationId);
    void disconnectAll();
    void connectPresence(QString orgId, QString userId, std::optional<QString> userName = std::nullopt);
    void disconnectPresence();
    void restoreSockets();

    // ---- Outgoing ----
    void markMessagesRead(const QString& conversationId, const QStringList& messageIds);
    // Throws SocketError: notConnectedToInternet without a chat socket, or the
    // socket's own failure, so the caller can fall back to the HTTP send.
    QCoro::Task<void> sendMessage(QString conversationId, QString content, std::optional<QString> tempId = std::nullopt,
                                  std::optional<QString> replyToId = std::nullopt,
                                  std::optional<QStringList> attachmentIds = std::nullopt);
    void sendTyping(const QString& conversationId, bool isTyping);
    void editMessage(const QString& conversationId, const QString& messageId, const QString& content);
    void deleteMessage(const QString& conversationId, const QString& messageId);
    void sendReaction(const QString& conversationId, const QString& messageId, const std::optional<QString>& emoji,
                      const std::optional<QString>& customEmojiId, bool remove);
    void sendPresenceStatus(UserStatus status);
    void sendVoiceCall(const QString& targetUserId);
    void sendVoiceAnswer(const QString& callId);
    void sendVoiceDecline(const QString& callId);
    void sendVoiceCancel(const QString& callId);
    // `reason` "error": this side failed, so that the other side is told why.
    void sendVoiceEnd(const QString& callId, const std::optional<QString>& reason = std::nullopt);

    // ---- Incoming: one frame each; the receive loop and the fuzzer call these ----
    void handleChatEvent(const QString& conversationId, const QString& text);
    void handlePresenceEvent(const QString& text);

    // ---- State ----
    const PresenceMap& onlineUsers() const { return m_onlineUsers; }
    const TypingMap& typingUsers() const { return m_typingUsers; }
    bool isPresenceConnected() const { return m_isPresenceConnected; }
    IWebSocket* presenceSocket() const { return m_presenceSocket; }
    IWebSocket* chatSocket(const QString& conversationId) const { return m_chatSockets.value(conversationId); }
    QStringList chatSocketIds() const { return m_chatSockets.keys(); }
    bool pendingPresenceReconnect() const { return m_pendingPresenceReconnect; }

    // ---- Events ----
    //
    // Every event leaves the service as a signal, emitted synchronously on
    // the main thread, at most once per frame, after the state it changes
    // (typingUsers, onlineUsers) is up to date. A listener connects with
    // itself as the context object, so it is never called once it is gone:
    //
    //     connect(&sockets, &WebSocketService::voiceRing, this, &CallRepository::handleRing);
    //
    // Listeners of one signal are called in the order they connected. The
    // member repository connects presenceChange in its constructor and the
    // conversation repository, which needs the member repository to exist,
    // in its own, so members are rebuilt before conversations.
    //
    // The eight chat events (messageReceived ... reactionRemoved) reach only
    // the chat view model that called connectChat last, as they did when
    // each was a single closure. That view model keeps the eight
    // QMetaObject::Connection handles it made (itself as the context); the
    // chat layer keeps one QPointer to the current holder, and the next
    // view model's connectChat first has that holder disconnect its eight
    // handles. A holder that ends disconnects them too (its destruction
    // does anyway), so nobody hears them until the next connectChat. Its
    // other connections (presence, typing sets) are not touched. The
    // service knows nothing of this: it emits to whoever is connected.
Q_SIGNALS:
    // Chat connection; the conversation id is that of the connection.
    // `tempId` is the one the sender gave, on the sender's own echo.
    void messageReceived(const QString& conversationId, const Message& message, const std::optional<QString>& tempId);
    void messageUpdated(const QString& conversationId, const QString& messageId, const LinkPreview& preview);
    void messageRead(const QString& conversationId, const QString& messageId, const QDateTime& readAt);
    void messageEdited(const QString& conversationId, const QString& messageId, const QString& content,
                       const std::optional<QDateTime>& editedAt);
    void messageDeleted(const QString& conversationId, const QString& messageId);
    void typingChange(const QString& conversationId, const QString& userId, bool isTyping);
    void reactionAdded(const QString& conversationId, const QString& messageId, const ReactionEvent& reaction);
    void reactionRemoved(const QString& conversationId, const QString& messageId, const ReactionEvent& reaction);

    // Presence connection.
    void presenceChange(const WebSocketService::PresenceMap& onlineUsers);
    void presenceReconnected();
    void notificationRelayed(const QString& conversationId, const QString& senderName, const QString& content,
                             const std::optional<QString>& messageId, const std::optional<QDateTime>& createdAt);
    void remoteMarkRead(const QString& conversationId, const QDateTime& readAt);
    void voiceToken(const QString& url, const QString& token, const QString& roomName);
    void voiceRing(const QString& callId, const QString& callerId, const QString& callerName);
    void voiceCallState(const QString& callId, const QString& status);
    void voiceCallEnded(const QString& callId, const QString& reason, const std::optional<qint64>& duration);
    // On a later turn of the event loop than its frame, with the workspace
    // id when the frame named one.
    void emojiRegistryInvalidated(const std::optional<QString>& organizationId);

    // A socket the server closed with kClosePolicyViolation: whether the
    // session still stands is for the application to ask. The socket is
    // reconnected as after any drop meanwhile.
    void socketRefused();
    // A chat socket open again after a drop (its handshake done), while the
    // conversation stays open: what was sent meanwhile is not on it.
    void chatReconnected(const QString& conversationId);

    void isPresenceConnectedChanged();
    void onlineUsersChanged();
    void typingUsersChanged();
    void presenceSocketChanged();
    void chatSocketsChanged();

private:
    struct PresenceParams {
        QString orgId;
        QString userId;
        std::optional<QString> userName;
        friend bool operator==(const PresenceParams&, const PresenceParams&) = default;
    };
    struct ChatParams {
        QString userId;
        std::optional<QString> userName;
        friend bool operator==(const ChatParams&, const ChatParams&) = default;
    };

    IWebSocket* openSocket(const QUrl& url);
    void armChat(const QString& conversationId, IWebSocket* socket);
    void armPresence(IWebSocket* socket);
    void discard(IWebSocket* socket);
    void closeAndRelease(IWebSocket* socket, int code);
    // Ends the presence socket with its heartbeat and pending reconnect.
    void closePresence(int code);
    void setPresenceConnected(bool value);
    void setOnlineUsers(PresenceMap users);
    void sendOn(IWebSocket* socket, const QString& type, const QJsonObject& payload);
    void sendVoiceSignal(const QString& type, const QString& key, const QString& value);

    // ---- Heartbeat and reconnection ----
    void startChatHeartbeat(const QString& conversationId, IWebSocket* socket);
    void stopChatHeartbeat(const QString& conversationId);
    void startPresenceHeartbeat(IWebSocket* socket);
    void stopPresenceHeartbeat();
    QCoro::Task<void> heartbeat(QString label, std::optional<QString> conversationId, QPointer<IWebSocket> socket,
                                TaskHandle handle);
    QCoro::Task<bool> sendPing(QPointer<IWebSocket> socket);
    void schedulePresenceReconnect();
    void scheduleChatReconnect(const QString& conversationId);
    QCoro::Task<bool> reconnectDelay(QString what, qint64 delayMs, int attemptsMade, TaskHandle handle);
    QCoro::Task<void> presenceReconnect(TaskHandle handle, qint64 delayMs, int attemptsMade, PresenceParams params);
    QCoro::Task<void> chatReconnect(TaskHandle handle, QString conversationId, qint64 delayMs, int attemptsMade,
                                    ChatParams params);
    void cancelPresenceReconnect();
    void cancelChatReconnect(const QString& conversationId);
    void forcePresenceReconnect();
    void forceChatReconnect(const QString& conversationId);

    // ---- Network, sleep, wake and activation ----
    void handleNetworkPathChange(bool usable);
    void handleWillSleep();
    void handleDidWake();
    void handleDidBecomeActive();

    Credentials m_credentials;
    std::shared_ptr<IWebSocketFactory> m_factory;
    QUrl m_wsBaseURL;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<NetworkPathMonitor> m_network;
    std::shared_ptr<SleepWakeMonitor> m_sleepWake;
    std::shared_ptr<AppActivationMonitor> m_activation;

    QPointer<IWebSocket> m_presenceSocket;
    QHash<QString, IWebSocket*> m_chatSockets;
    PresenceMap m_onlineUsers;
    TypingMap m_typingUsers;
    bool m_isPresenceConnected = false;

    std::optional<PresenceParams> m_presenceParams;
    QHash<QString, ChatParams> m_chatParams;
    int m_presenceReconnectAttempts = 0;
    QHash<QString, int> m_chatReconnectAttempts;
    // Conversations whose chat socket dropped since it last opened.
    QSet<QString> m_chatDropped;
    QSet<QString> m_intentionalDisconnects;
    bool m_presenceIntentionalDisconnect = false;
    bool m_suspendReconnect = false;
    bool m_pendingPresenceReconnect = false;
    std::optional<TaskHandle> m_presencePingTask;
    QHash<QString, TaskHandle> m_chatPingTasks;
    std::optional<TaskHandle> m_presenceReconnectTask;
    QHash<QString, TaskHandle> m_chatReconnectTasks;
    bool m_lastPathSatisfied = true;
};
