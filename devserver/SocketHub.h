#pragma once

#include "CallSwitchboard.h"
#include "DevServerState.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <memory>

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

    explicit SocketHub(DevServerState& state, QObject* parent = nullptr);
    ~SocketHub() override;

    static bool isSocketPath(const QString& decodedPath);

    // The HTTP side hands over the request of the upgrade that the next
    // connection from `peerPort` completes.
    void expectUpgrade(quint16 peerPort, UpgradeRequest request);
    void accept(std::unique_ptr<QWebSocket> socket);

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

    CallSwitchboard& calls() { return m_calls; }

private:
    enum class Kind { chat, presence };
    struct Connection {
        QWebSocket* socket = nullptr;
        Kind kind = Kind::chat;
        QString scope; // channel or workspace id
        QString userId;
        QString status = QStringLiteral("ONLINE");
    };

    void refuse(QWebSocket* socket, const QString& reason);
    void onText(QWebSocket* socket, const QString& text);
    void onClosed(QWebSocket* socket);
    void onChatEvent(const Connection& from, const QString& type, const QJsonObject& p);
    void onPresenceEvent(Connection& from, const QString& type, const QJsonObject& p);
    void storeAndEcho(const Connection& from, const QJsonObject& p);
    // Hands a stored message to the conversation's open sockets.
    void echo(const DevMessage& message, const std::optional<QString>& tempId);

    static void send(const Connection& to, const QString& type, const QJsonObject& payload);
    // Chat connections of a channel; `except` (if any) left out.
    QList<const Connection*> chatConnections(const QString& channelId, const Connection* except = nullptr) const;
    QList<const Connection*> presenceConnections(const QString& userId) const;
    void sendRoom(const Connection& to);
    void broadcastPresence(const QString& orgId, const QString& userId, const QString& status);
    QString displayName(const QString& userId);

    DevServerState& m_state;
    QHash<quint16, UpgradeRequest> m_expected;
    QHash<QWebSocket*, Connection> m_connections;
    CallSwitchboard m_calls;
    QList<int> m_refusals;
};

} // namespace devserver
