#pragma once

#include "CallSwitchboard.h"
#include "DevServerState.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

class QTcpSocket;
class QWebSocket;

namespace devserver {

// What the HTTP side saw of an upgrade request; the socket side gets the
// connection without it.
struct UpgradeRequest {
    QString path; // percent-decoded
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// The server's end of the chat and presence sockets: checks who connects,
// stores what is sent and relays it to the other people concerned.
class SocketHub final : public QObject {
    Q_OBJECT
public:
    static constexpr int kPolicyViolation = 1008;
    // Chat and presence frames are small; a larger one ends the socket.
    static constexpr qint64 kMaxIncomingMessageBytes = 64 * 1024;
    // Ids one "message:mark-read" frame is read for.
    static constexpr qsizetype kMaxMarkReadIds = 500;
    // Presence sockets one person may hold at once, all sessions together.
    static constexpr int kMaxPresencePerUser = 8;
    // Chat sockets one person may hold at once: a socket per open chat, on
    // a few devices.
    static constexpr int kMaxChatPerUser = 64;
    // A presence socket is pinged this often and dropped after this long
    // without a frame or a pong: two missed pings.
    static constexpr int kPingIntervalMs = 30000;
    static constexpr int kSilenceLimitMs = 65000;

    explicit SocketHub(DevServerState& state, QObject* parent = nullptr);
    ~SocketHub() override;

    static bool isSocketPath(const QString& decodedPath);

    // The HTTP side hands over the request of the upgrade that `connection`
    // is about to complete; it is forgotten when that connection ends.
    void expectUpgrade(QTcpSocket* connection, UpgradeRequest request);
    void accept(std::unique_ptr<QWebSocket> socket);
    // Upgrade requests whose handshake has not completed, for tests.
    int pendingUpgrades();

    // Open connections, for tests.
    int connectionCount() const { return int(m_connections.size()); }
    // Close codes the hub sent on refusing a connection, in order.
    QList<int> refusals() const { return m_refusals; }
    // Ends the open connections of `userId` (everyone's when empty): with a
    // close frame carrying `closeCode`, or, when it is 0, by aborting the TCP
    // connection. Answers how many were ended.
    int drop(const QString& userId, int closeCode);
    // Puts a raw text frame on the user's presence connections; answers how many.
    int sendToPresence(const QString& userId, const QString& text);
    // The same on the user's chat connections of one conversation.
    int sendToChat(const QString& userId, const QString& channelId, const QString& text);
    // The frames received, per connection ("chat:<channel>:<user>" or
    // "presence:<workspace>:<user>"), oldest first, kept only while
    // recording; for tests.
    void setRecordingFrames(bool on) { m_recordingFrames = on; }
    QHash<QString, QStringList> receivedFrames() const { return m_receivedFrames; }
    void clearReceivedFrames() { m_receivedFrames.clear(); }
    // Sends one event on every presence connection of a workspace.
    void sendToWorkspace(const QString& organizationId, const QString& type, const QJsonObject& payload);

    CallSwitchboard& calls() { return m_calls; }

    // Shorter pings and silence limits, for tests.
    void setHeartbeat(int pingIntervalMs, int silenceLimitMs);

private:
    enum class Kind { chat, presence };
    struct Connection {
        QWebSocket* socket = nullptr;
        Kind kind = Kind::chat;
        QString scope; // channel or workspace id
        QString userId;
        // The session it was opened with: it ends with it.
        QString sessionToken;
        QString status = QStringLiteral("ONLINE");
        // What its last "typing:update" said.
        bool typing = false;
        // Since the last frame or pong from it.
        QElapsedTimer heard;
        // A close frame went one way or the other before the end.
        bool closeHandshake = false;
    };
    // Call frames a connection may send per window.
    static constexpr int kCallFramesPerWindow = 20;
    static constexpr qint64 kCallWindowMs = 10000;

    void refuse(QWebSocket* socket, const QString& reason);
    void onText(QWebSocket* socket, const QString& text);
    void onClosed(QWebSocket* socket);
    void onChatEvent(Connection& from, const QString& type, const QJsonObject& p);
    void onEditOrDelete(const Connection& from, const QString& type, const QString& messageId, const QJsonObject& p);
    // Pushes read marks made over HTTP to the sockets.
    void relayRead(const QString& channelId, const QString& userId, const QList<QString>& messageIds,
                   const QDateTime& at);
    void onPresenceEvent(Connection& from, const QString& type, const QJsonObject& p);
    void storeAndEcho(const Connection& from, const QJsonObject& p);
    // The "message:new" payload of a stored message.
    QJsonObject messageJson(const DevMessage& message, const std::optional<QString>& tempId);
    // Hands a stored message to the conversation's open sockets.
    void echo(const DevMessage& message, const std::optional<QString>& tempId);
    // Tells the sender that a frame was refused, and why.
    static void sendError(const Connection& to, const QString& refusedType, const QString& message);
    // Call frames beyond the rate are dropped; true while within it. The
    // rate is the person's, over all their sockets.
    bool withinCallRate(const QString& userId);
    // Closes every socket opened with that session (1008).
    void endSessionSockets(const QString& token);
    // Ends sockets whose session expired, drops silent presence sockets and
    // pings the others.
    void heartbeat();

    static void send(const Connection& to, const QString& type, const QJsonObject& payload);
    // Chat connections of a channel; `except` (if any) left out.
    QList<const Connection*> chatConnections(const QString& channelId, const Connection* except = nullptr) const;
    QList<const Connection*> presenceConnections(const QString& userId) const;
    void sendRoom(const Connection& to);
    void broadcastPresence(const QString& orgId, const QString& userId, const QString& status);
    QString displayName(const QString& userId);

    struct Expected {
        QPointer<QTcpSocket> connection;
        UpgradeRequest request;
    };
    void forgetEndedUpgrades();

    DevServerState& m_state;
    // Keyed by the connection object and kept only while it is open: a peer
    // port alone can be reused by anyone.
    QHash<const QTcpSocket*, Expected> m_expected;
    QHash<QWebSocket*, Connection> m_connections;
    struct CallRate {
        QElapsedTimer window;
        int frames = 0;
    };
    QHash<QString, CallRate> m_callRates; // by user
    QTimer m_heartbeat;
    int m_silenceLimitMs = kSilenceLimitMs;
    CallSwitchboard m_calls;
    QList<int> m_refusals;
    bool m_recordingFrames = false;
    QHash<QString, QStringList> m_receivedFrames;
};

} // namespace devserver
