/*
 * Runs the websocket side of the server. Each upgraded socket is matched with the request that
 * announced it, checked for session and membership, and kept in one table keyed by the socket.
 * Frames go from onText to the chat or presence handler, which changes the stores or the call
 * switchboard and sends events out through the same table. The stores reach the hub by callbacks
 * that the constructor sets and the destructor clears. Pointers into the table hold only until it
 * changes, so code that closes sockets collects them first.
 */
#include "SocketHub.h"

#include "model/DateRule.h"
#include "model/Log.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTextBoundaryFinder>
#include <QWebSocket>

#include <algorithm>

namespace devserver {

namespace {

constexpr QLatin1StringView kChatPrefix { "/api/ws/chat:" };
constexpr QLatin1StringView kPresencePrefix { "/api/ws/presence:" };

// A missing key and a value of another type look the same in the result, so a caller that must
// tell them apart looks at the raw value as well.
std::optional<QString> str(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1StringView(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// The first match wins, whatever its letter case, as header names have none. An absent header
// gives an empty array.
QByteArray headerValue(const QList<QPair<QByteArray, QByteArray>>& headers, QByteArrayView name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Longest emoji text of a reaction.
constexpr qsizetype kMaxReactionEmojiBytes = 64;

// One grapheme (an emoji sequence with its modifiers and joiners) or one
// ":shortcode:", in a few bytes: what a reaction shows in its badge.
bool isReactionEmoji(const QString& emoji)
{
    // A text takes at least as many UTF-8 bytes as it has UTF-16 units, so the cheap first length
    // test refuses nothing that the second would let pass, and a huge text is never converted.
    if (emoji.isEmpty() || emoji.size() > kMaxReactionEmojiBytes || emoji.toUtf8().size() > kMaxReactionEmojiBytes)
        return false;
    static const QRegularExpression shortcode(QStringLiteral(R"(^:[A-Za-z0-9_+\-]+:$)"));
    if (shortcode.match(emoji).hasMatch())
        return true;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, emoji);
    // The first boundary after the start must also be the end. Two emoji have a boundary between
    // them and are refused, while a single letter is one grapheme and passes.
    return graphemes.toNextBoundary() == emoji.size();
}

} // namespace

// Hooks the hub into the switchboard and the state. The callbacks stored in the state capture
// this, so they must be taken back before the hub is gone.
SocketHub::SocketHub(DevServerState& state, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_calls(state, [this](const QString& userId, const QString& type, const QJsonObject& payload) {
        // A person may have presence sockets from several devices and workspaces, and a call event
        // goes to each of them.
        for (const Connection* c : presenceConnections(userId))
            send(*c, type, payload);
    })
{
    m_calls.isConnected = [this](const QString& userId) { return !presenceConnections(userId).isEmpty(); };
    // A message that arrives this way has no sending socket here, so there is no temp id to hand
    // back.
    m_state.conversations.relay = [this](const DevMessage& message) { echo(message, std::nullopt); };
    m_state.conversations.readRelay = [this](const QString& channelId, const QString& userId, const QList<QString>& ids,
                                             const QDateTime& at) { relayRead(channelId, userId, ids, at); };
    m_state.sessionEnded = [this](const QString& token) { endSessionSockets(token); };
    connect(&m_heartbeat, &QTimer::timeout, this, &SocketHub::heartbeat);
    m_heartbeat.start(kPingIntervalMs);
}

// Starting a running timer restarts it, so the new interval counts from this call.
void SocketHub::setHeartbeat(int pingIntervalMs, int silenceLimitMs)
{
    m_silenceLimitMs = silenceLimitMs;
    m_heartbeat.start(pingIntervalMs);
}

void SocketHub::endSessionSockets(const QString& token)
{
    // Collected before any is closed: a close can lead to onClosed, which takes entries out of the
    // table this loop walks.
    QList<QWebSocket*> targets;
    for (const Connection& c : std::as_const(m_connections)) {
        if (c.sessionToken == token)
            targets.append(c.socket);
    }
    for (QWebSocket* socket : std::as_const(targets))
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("session ended"));
}

void SocketHub::heartbeat()
{
    // A set, since several sockets may share one session and one lookup for each token is enough.
    QSet<QString> tokens;
    QList<QWebSocket*> silent;
    for (const Connection& c : std::as_const(m_connections)) {
        tokens.insert(c.sessionToken);
        if (c.kind == Kind::presence && c.heard.elapsed() > m_silenceLimitMs)
            silent.append(c.socket);
    }
    // Looking an expired session up ends it, and its sockets with it.
    for (const QString& token : std::as_const(tokens))
        (void)m_state.session(token.toLatin1());
    for (QWebSocket* socket : std::as_const(silent)) {
        // The session lookups above may already have closed this socket and taken it out of the
        // table.
        if (m_connections.contains(socket)) {
            Log::line(QStringLiteral("[DevServer] presence socket of %1 silent, dropped")
                          .arg(m_connections.value(socket).userId));
            // Cut without a close handshake, which a silent peer is not there to answer.
            socket->abort();
        }
    }
    for (const Connection& c : std::as_const(m_connections)) {
        // Only presence sockets are pinged, which is why only they are judged by their silence
        // above. The pong restarts their clock.
        if (c.kind == Kind::presence)
            c.socket->ping();
    }
}

SocketHub::~SocketHub()
{
    m_state.conversations.relay = nullptr;
    m_state.conversations.readRelay = nullptr;
    m_state.sessionEnded = nullptr;
    for (QWebSocket* socket : m_connections.keys()) {
        // Cut from the hub before the abort, so that onClosed does not run and send events from a
        // hub that is being torn down.
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

// Wants the decoded path, because the prefixes hold a plain colon that a client may send as "%3A".
bool SocketHub::isSocketPath(const QString& decodedPath)
{
    return decodedPath.startsWith(kChatPrefix) || decodedPath.startsWith(kPresencePrefix);
}

// Keeps the upgrade request until its socket comes back from the handshake, where accept needs the
// path, query and token in it. It has to run before accept sees that socket, or the socket is
// refused as unknown.
void SocketHub::expectUpgrade(QTcpSocket* connection, UpgradeRequest request)
{
    forgetEndedUpgrades();
    m_expected.insert(connection, { connection, std::move(request) });
    // The HTTP server drops every connection of the socket's signals before it
    // hands it over, so watch its end once that is done.
    QMetaObject::invokeMethod(
        this,
        [this, guard = QPointer<QTcpSocket>(connection), key = static_cast<const QTcpSocket*>(connection)] {
            // The connection may have ended or been deleted before this queued call runs. Its
            // signals would then come too late to be heard, so the entry is cleared here.
            if (!guard || guard->state() != QAbstractSocket::ConnectedState) {
                forgetEndedUpgrades();
                return;
            }
            connect(guard, &QAbstractSocket::disconnected, this, [this] { forgetEndedUpgrades(); });
            // The key is only compared and never read through, as the object behind it is already
            // being destroyed.
            connect(guard, &QObject::destroyed, this, [this, key] { m_expected.remove(key); });
        },
        Qt::QueuedConnection);
}

void SocketHub::forgetEndedUpgrades()
{
    m_expected.removeIf([](const auto& it) {
        const QTcpSocket* connection = it.value().connection;
        return !connection || connection->state() != QAbstractSocket::ConnectedState;
    });
}

int SocketHub::pendingUpgrades()
{
    // Ended connections are dropped first, so the count covers only those that can still complete.
    forgetEndedUpgrades();
    return int(m_expected.size());
}

// A refused socket never enters the table and gets none of the hub's handlers. Its deletion is
// therefore tied to its own disconnect, and before the close, so that an immediate end is not
// missed. The client sees the reason in the close frame.
void SocketHub::refuse(QWebSocket* socket, const QString& reason)
{
    m_refusals.append(kPolicyViolation);
    Log::line(QStringLiteral("[DevServer] socket refused: ") + reason);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
}

// Decides whether an upgraded socket becomes a connection. Each failed check ends in refuse, and
// no older socket is replaced and nobody is told of the newcomer until all checks have passed.
void SocketHub::accept(std::unique_ptr<QWebSocket> owned)
{
    // From here the hub owns the socket as its child, and deleteLater frees it earlier when it
    // disconnects.
    QWebSocket* socket = owned.release();
    socket->setParent(this);
    // Both limits are needed: a message can be split over many frames, so a limit on the frame
    // alone would not bound it.
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageBytes);
    // The socket runs on the very TCP connection that sent the upgrade
    // request, which is still open: only an open connection's entry counts,
    // and no two open connections share both ends' addresses.
    forgetEndedUpgrades();
    std::optional<UpgradeRequest> request;
    for (auto it = m_expected.begin(); it != m_expected.end(); ++it) {
        const QTcpSocket* connection = it->connection;
        if (connection->peerPort() == socket->peerPort() && connection->peerAddress() == socket->peerAddress()
            && connection->localPort() == socket->localPort() && connection->localAddress() == socket->localAddress()) {
            request = std::move(it->request);
            // One announced request admits one socket. The loop must end here, as the erase makes
            // the iterator unusable.
            m_expected.erase(it);
            break;
        }
    }
    if (!request)
        return refuse(socket, QStringLiteral("unknown upgrade"));

    // The user is the one the token names; the address may only repeat it.
    const QByteArray auth = headerValue(request->headers, "Authorization");
    if (!auth.startsWith("Bearer "))
        return refuse(socket, QStringLiteral("no token"));
    // mid(7) drops the seven characters of "Bearer ", and trimmed takes off spaces around the
    // token.
    const std::optional<DevSession> session = m_state.session(auth.mid(7).trimmed());
    if (!session)
        return refuse(socket, QStringLiteral("invalid token"));
    const QString named = request->query.queryItemValue(QStringLiteral("userId"), QUrl::FullyDecoded);
    if (!named.isEmpty() && named != session->userId)
        return refuse(socket, QStringLiteral("user mismatch"));

    Connection c;
    c.socket = socket;
    c.userId = session->userId;
    // Taken from the session and not from the header, because endSessionSockets and the search for
    // older sockets below compare this field.
    c.sessionToken = session->token;
    // The clock for silence starts now, so a socket that has not sent anything yet gets the full
    // limit.
    c.heard.start();
    if (request->path.startsWith(kChatPrefix)) {
        c.kind = Kind::chat;
        // The rest of the path is the channel id: "/api/ws/chat:chn_1" gives "chn_1".
        c.scope = request->path.mid(kChatPrefix.size());
        const DevChannel* channel = m_state.channel(c.scope);
        if (!channel || !channel->memberIds.contains(c.userId))
            return refuse(socket, QStringLiteral("not a member"));
    } else {
        c.kind = Kind::presence;
        // The prefix is not tested again, so expectUpgrade must be given only paths that
        // isSocketPath accepts. Any other would be cut at the wrong place.
        c.scope = request->path.mid(kPresencePrefix.size());
        if (!m_state.workspaces.isMember(c.scope, c.userId))
            return refuse(socket, QStringLiteral("not a member"));
    }
    if (c.scope.isEmpty())
        return refuse(socket, QStringLiteral("no id"));
    // The same session's newer socket of a workspace or a chat replaces the
    // older; beyond that, one person holds a few at most.
    QList<QWebSocket*> replaced;
    int others = 0;
    for (const Connection& open : std::as_const(m_connections)) {
        if (open.kind != c.kind || open.userId != c.userId)
            continue;
        if (open.sessionToken == c.sessionToken && open.scope == c.scope)
            replaced.append(open.socket);
        else
            ++others;
    }
    const bool presence = c.kind == Kind::presence;
    // The sockets about to be replaced are not in this count, so a client that reconnects while at
    // the limit is still let in.
    if (others >= (presence ? kMaxPresencePerUser : kMaxChatPerUser))
        return refuse(socket,
                      presence ? QStringLiteral("too many presence connections")
                               : QStringLiteral("too many chat connections"));
    for (QWebSocket* old : std::as_const(replaced)) {
        // Gone from the table now, so that its end tells nobody it left.
        m_connections.remove(old);
        // This also drops the handler that would delete the socket, so its deletion is connected
        // anew on the next line.
        old->disconnect(this);
        connect(old, &QWebSocket::disconnected, old, &QObject::deleteLater);
        old->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("replaced by a newer connection"));
    }
    // A client back under the same session, or with no socket of its own
    // left, may have started again and forgotten the call it was in.
    if (presence && (!replaced.isEmpty() || others == 0))
        m_calls.partyReturned(c.userId);

    // In the table before the list is sent, so that newcomers find themselves in it.
    m_connections.insert(socket, c);
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
        // The socket is looked up each time. A pointer kept to its entry could be stale, as
        // entries come and go with other sockets.
        if (auto it = m_connections.find(socket); it != m_connections.end())
            it->heard.start();
        onText(socket, text);
    });
    connect(socket, &QWebSocket::pong, this, [this, socket] {
        if (auto it = m_connections.find(socket); it != m_connections.end())
            it->heard.start();
    });
    // Remembered for onClosed, whose log line tells a socket that was closed from one that just
    // dropped.
    connect(socket, &QWebSocket::aboutToClose, this, [this, socket] {
        if (auto it = m_connections.find(socket); it != m_connections.end())
            it->closeHandshake = true;
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onClosed(socket); });
    // Every join is answered with the workspace's list; the others hear of it.
    if (c.kind == Kind::presence) {
        sendRoom(c);
        // The table already holds the newcomer, so this update reaches its own socket too, right
        // after the list.
        broadcastPresence(c.scope, c.userId, c.status);
    }
}

// An empty userId stands for everyone. A closeCode of 0 cuts the connection with no handshake, and
// any other value is sent as the close code. The result counts the sockets told to end; one that
// waits for its handshake may still be in the table on return.
int SocketHub::drop(const QString& userId, int closeCode)
{
    QList<QWebSocket*> targets;
    for (const Connection& c : std::as_const(m_connections)) {
        if (userId.isEmpty() || c.userId == userId)
            targets.append(c.socket);
    }
    // Each end runs onClosed, which changes the table.
    for (QWebSocket* socket : targets) {
        if (closeCode == 0)
            socket->abort();
        else
            socket->close(QWebSocketProtocol::CloseCode(closeCode));
    }
    return int(targets.size());
}

void SocketHub::onClosed(QWebSocket* socket)
{
    // Taken out before anything else, so that the searches below no longer find this socket and an
    // empty result really means it was the last.
    const Connection c = m_connections.take(socket);
    socket->deleteLater();
    // What a test reads to tell a client that said goodbye from one that vanished.
    const QString what = c.kind == Kind::chat ? QStringLiteral("chat ") + c.scope : QStringLiteral("presence");
    Log::line(c.closeHandshake
                  ? QStringLiteral("[DevServer] %1 socket of %2 closed (%3)")
                        .arg(what, c.userId)
                        .arg(int(socket->closeCode()))
                  : QStringLiteral("[DevServer] %1 socket of %2 dropped without a close").arg(what, c.userId));
    if (c.kind == Kind::chat) {
        // Whoever still shows them typing would do so for good.
        if (c.typing) {
            for (const Connection* other : chatConnections(c.scope)) {
                if (other->userId != c.userId)
                    send(*other, QStringLiteral("typing:stop"), { { QStringLiteral("userId"), c.userId } });
            }
        }
        // A chat socket says nothing about being online, so its end changes neither presence nor
        // calls.
        return;
    }
    // Asked across all workspaces: the switchboard hears of a loss only when no presence socket of
    // this person is left anywhere. The loop below asks about this one workspace.
    if (presenceConnections(c.userId).isEmpty())
        m_calls.connectionLost(c.userId);
    for (const Connection& other : std::as_const(m_connections)) {
        if (other.kind == Kind::presence && other.scope == c.scope && other.userId == c.userId)
            return; // still online from another device
    }
    // Someone seeded as present stays so without a socket.
    broadcastPresence(c.scope, c.userId, m_state.seededPresence.value(c.userId, QStringLiteral("OFFLINE")));
}

// Each event leaves as one compact JSON object with a type and a payload, the same shape onText
// asks of incoming frames.
void SocketHub::send(const Connection& to, const QString& type, const QJsonObject& payload)
{
    to.socket->sendTextMessage(QString::fromUtf8(
        QJsonDocument(QJsonObject { { QStringLiteral("type"), type }, { QStringLiteral("payload"), payload } })
            .toJson(QJsonDocument::Compact)));
}

// The refused type goes into the payload, as the frame's own type is "error". This lets a client
// tell which of its requests failed.
void SocketHub::sendError(const Connection& to, const QString& refusedType, const QString& message)
{
    Log::line(QStringLiteral("[DevServer] %1 from %2 refused: %3").arg(refusedType, to.userId, message));
    send(to, QStringLiteral("error"),
         { { QStringLiteral("type"), refusedType }, { QStringLiteral("message"), message } });
}

bool SocketHub::withinCallRate(const QString& userId)
{
    const qint64 window = kCallWindowMs;
    // Dropping each window that has run out resets this person's count and also keeps the table
    // from growing with people who stopped calling.
    m_callRates.removeIf([window](const auto& it) { return it.value().window.elapsed() >= window; });
    CallRate& rate = m_callRates[userId];
    // An entry just made has a timer that was never started, so the window begins with its first
    // frame.
    if (!rate.window.isValid())
        rate.window.start();
    // The frame that brings the count to kCallFramesPerWindow is the last to pass. Refused frames
    // are counted as well but do not lengthen the window.
    return ++rate.frames <= kCallFramesPerWindow;
}

// Membership is asked again on each call, so someone removed while connected gets no further
// events. The pointers lead into the table and must be used before it changes.
QList<const SocketHub::Connection*> SocketHub::chatConnections(const QString& channelId, const Connection* except) const
{
    QList<const Connection*> out;
    for (const Connection& c : m_connections) {
        if (c.kind == Kind::chat && c.scope == channelId && (!except || c.socket != except->socket)
            && m_state.conversations.isMember(channelId, c.userId))
            out.append(&c);
    }
    return out;
}

// The workspace is not looked at: someone connected to two of them gets an event sent this way on
// both sockets. The pointers lead into the table, as those of chatConnections do.
QList<const SocketHub::Connection*> SocketHub::presenceConnections(const QString& userId) const
{
    QList<const Connection*> out;
    for (const Connection& c : m_connections) {
        if (c.kind == Kind::presence && c.userId == userId)
            out.append(&c);
    }
    return out;
}

// Someone without a name yet, as the seeded usr_dee, appears under the e-mail address.
QString SocketHub::displayName(const QString& userId)
{
    const User* user = m_state.user(userId);
    if (!user)
        return QStringLiteral("Unknown");
    return user->name.value_or(user->email);
}

void SocketHub::sendRoom(const Connection& to)
{
    QJsonArray users;
    // One entry for each person: the first socket found gives the status, and someone already
    // listed by a socket is not listed again from the seeded presence.
    QSet<QString> seen;
    for (const Connection& c : std::as_const(m_connections)) {
        if (c.kind == Kind::presence && c.scope == to.scope && !seen.contains(c.userId)) {
            seen.insert(c.userId);
            users.append(
                QJsonObject { { QStringLiteral("userId"), c.userId }, { QStringLiteral("status"), c.status } });
        }
    }
    // Sorted: the order of a hash changes from run to run.
    QList<QString> seeded = m_state.seededPresence.keys();
    std::sort(seeded.begin(), seeded.end());
    for (const QString& userId : std::as_const(seeded)) {
        if (!seen.contains(userId) && m_state.workspaces.isMember(to.scope, userId))
            users.append(QJsonObject { { QStringLiteral("userId"), userId },
                                       { QStringLiteral("status"), m_state.seededPresence.value(userId) } });
    }
    send(to, QStringLiteral("room:joined"), { { QStringLiteral("users"), users } });
}

// Reaches the person's own sockets in that workspace too, so that their other devices follow the
// change.
void SocketHub::broadcastPresence(const QString& orgId, const QString& userId, const QString& status)
{
    const QJsonObject update { { QStringLiteral("userId"), userId }, { QStringLiteral("status"), status } };
    for (const Connection& c : std::as_const(m_connections)) {
        if (c.kind == Kind::presence && c.scope == orgId)
            send(c, QStringLiteral("presence:update"), update);
    }
}

void SocketHub::onText(QWebSocket* socket, const QString& text)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    const QJsonValue type = doc.object().value(QLatin1StringView("type"));
    const QJsonValue payload = doc.object().value(QLatin1StringView("payload"));
    if (m_recordingFrames) {
        // Recorded before the checks below, so malformed frames are kept too, under names such as
        // "chat:chn_1:usr_ada".
        const QString name = (it->kind == Kind::chat ? QStringLiteral("chat:") : QStringLiteral("presence:"))
            + it->scope + QLatin1Char(':') + it->userId;
        m_receivedFrames[name].append(text);
    }
    // Text that is not JSON gives a null document, which is no object. Such a frame is dropped
    // without an answer, and so is one with no text type or no object as payload.
    if (!doc.isObject() || !type.isString() || !payload.isObject())
        return;
    // The handlers get a reference to the entry in the table, so the typing flag or status they
    // set there is still known at the next frame or at the close.
    if (it->kind == Kind::chat)
        onChatEvent(*it, type.toString(), payload.toObject());
    else
        onPresenceEvent(*it, type.toString(), payload.toObject());
}

// Handles the frames of one open conversation. Sending, typing and marking read come first, as
// they name no single message. What follows needs the messageId of a message in this channel, and
// a type that matches nothing ends without an answer.
void SocketHub::onChatEvent(Connection& from, const QString& type, const QJsonObject& p)
{
    const QString& channelId = from.scope;
    ConversationStore& store = m_state.conversations;
    // Someone removed since connecting is heard no more.
    if (!store.isMember(channelId, from.userId))
        return;
    if (type == QLatin1StringView("message:send"))
        return storeAndEcho(from, p);
    if (type == QLatin1StringView("typing:update")) {
        const QJsonValue typing = p.value(QLatin1StringView("isTyping"));
        if (!typing.isBool())
            return;
        // Kept on the connection, so that onClosed can send the stop a vanished client no longer
        // sends.
        from.typing = typing.toBool();
        for (const Connection* c : chatConnections(channelId)) {
            // Left out by person and not by socket, so nobody sees themselves typing on a second
            // device.
            if (c->userId != from.userId)
                send(*c, typing.toBool() ? QStringLiteral("typing:start") : QStringLiteral("typing:stop"),
                     { { QStringLiteral("userId"), from.userId } });
        }
        return;
    }
    if (type == QLatin1StringView("message:mark-read")) {
        // Marking through the newest named marks the rest: once, whatever
        // the frame repeats.
        const QJsonArray ids = p.value(QLatin1StringView("messageIds")).toArray();
        QSet<QString> seen;
        const DevMessage* newest = nullptr;
        for (const QJsonValue& id : ids) {
            if (!id.isString() || seen.contains(id.toString()))
                continue;
            // Repeats were skipped above, so only different ids count towards the limit. The ids
            // beyond it are ignored and the frame still takes effect.
            if (seen.size() >= kMaxMarkReadIds)
                break;
            seen.insert(id.toString());
            const DevMessage* read = store.message(id.toString());
            // An unknown id, or one of another channel, is passed over and does not spoil the
            // rest.
            if (read && read->channelId == channelId && (!newest || store.isBefore(*newest, *read)))
                newest = read;
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString readAt = now.toString(Qt::ISODateWithMs);
        QList<QString> newlyRead;
        if (newest)
            store.markReadThrough(newest->id, from.userId, now, &newlyRead);
        // Only the sending socket is left out, so the reader's other devices with this chat open
        // hear of it too.
        for (const Connection* c : chatConnections(channelId, &from)) {
            for (const QString& id : std::as_const(newlyRead))
                send(*c, QStringLiteral("message:read"),
                     { { QStringLiteral("messageId"), id }, { QStringLiteral("readAt"), readAt } });
        }
        // Sent even when nothing was newly read, unlike relayRead, which stays silent on an empty
        // list.
        for (const Connection* c : presenceConnections(from.userId))
            send(*c, QStringLiteral("notification:mark-read"),
                 { { QStringLiteral("channelId"), channelId }, { QStringLiteral("lastReadAt"), readAt } });
        return;
    }

    const std::optional<QString> messageId = str(p, "messageId");
    if (!messageId)
        return;
    const DevMessage* stored = store.message(*messageId);
    // The sender was checked for this channel only, so a message of another one is out of reach.
    // onEditOrDelete relies on this test too.
    if (!stored || stored->channelId != channelId)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (type == QLatin1StringView("message:edit") || type == QLatin1StringView("message:delete"))
        return onEditOrDelete(from, type, *messageId, p);
    if (type == QLatin1StringView("reaction:add") || type == QLatin1StringView("reaction:remove")) {
        QJsonObject out { { QStringLiteral("messageId"), *messageId },
                          { QStringLiteral("userId"), from.userId },
                          { QStringLiteral("user"),
                            QJsonObject { { QStringLiteral("name"), displayName(from.userId) } } } };
        const DevReaction reaction { from.userId, str(p, "emoji"), str(p, "customEmojiId") };
        // Only a text emoji is checked here; a customEmojiId goes to the store as it came.
        if (reaction.emoji && !isReactionEmoji(*reaction.emoji))
            return sendError(from, type, QStringLiteral("An emoji is one emoji or one shortcode"));
        if (type == QLatin1StringView("reaction:add")) {
            const auto added = store.addReaction(*messageId, reaction);
            if (added == ConversationStore::ReactionResult::tooMany)
                return sendError(from, type,
                                 QStringLiteral("A message has at most %1 different reactions")
                                     .arg(ConversationStore::kMaxDistinctReactions));
            // What the store did not add is not announced, just as the removal of a reaction that
            // was not there is not.
            if (added != ConversationStore::ReactionResult::added)
                return;
        } else if (!store.removeReaction(*messageId, reaction)) {
            return;
        }
        if (reaction.emoji)
            out.insert(QStringLiteral("emoji"), *reaction.emoji);
        if (reaction.customEmojiId)
            out.insert(QStringLiteral("customEmojiId"), *reaction.customEmojiId);
        // Everyone, the reactor included: the chat screen drops its own echo.
        const QString relayed = type == QLatin1StringView("reaction:add") ? QStringLiteral("reaction:added")
                                                                          : QStringLiteral("reaction:removed");
        for (const Connection* c : chatConnections(channelId))
            send(*c, relayed, out);
    }
}

// Applies the change in the store first and tells the channel only when that worked, so the
// clients do not show an edit that was not kept.
void SocketHub::onEditOrDelete(const Connection& from, const QString& type, const QString& messageId,
                               const QJsonObject& p)
{
    ConversationStore& store = m_state.conversations;
    const QString& channelId = from.scope;
    // Used without a null test: the caller must have found this message in the sender's channel
    // already.
    const DevMessage* stored = store.message(messageId);
    const DevChannel* channel = store.channel(channelId);
    const bool isAuthor = stored->authorId == from.userId;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonObject out { { QStringLiteral("messageId"), messageId } };
    bool done = false;
    if (type == QLatin1StringView("message:delete")) {
        // The author, or who runs a group or channel.
        const bool mayDelete = isAuthor || (channel && !channel->isDirect() && channel->canManage(from.userId));
        // The store gets the author's id even when a manager asks, because who may delete has been
        // settled on the line above.
        done = mayDelete && store.remove(messageId, stored->authorId, now);
    } else if (const std::optional<QString> content = str(p, "content"); content && isAuthor) {
        done = store.edit(messageId, from.userId, *content, now);
        out.insert(QStringLiteral("content"), *content);
        out.insert(QStringLiteral("editedAt"), now.toString(Qt::ISODateWithMs));
    }
    // An edit without a text content, an edit by someone else and a change the store turned down
    // all arrive here with done still false.
    if (!done) {
        Log::line(QStringLiteral("[DevServer] ") + type + QStringLiteral(" dropped: not allowed for ") + from.userId
                  + QStringLiteral(" on ") + messageId);
        return sendError(from, type, QStringLiteral("Not allowed, or no text and no attachments"));
    }
    // The sender too: its screen changes only when the server's event comes.
    for (const Connection* c : chatConnections(channelId))
        send(*c, type, out);
}

// Announces reads that reach the hub through the store's callback. There is no sending socket to
// leave out, so the reader's own chat sockets get the events as well.
void SocketHub::relayRead(const QString& channelId, const QString& userId, const QList<QString>& messageIds,
                          const QDateTime& at)
{
    if (messageIds.isEmpty())
        return;
    const QString readAt = at.toString(Qt::ISODateWithMs);
    for (const Connection* c : chatConnections(channelId)) {
        for (const QString& id : messageIds)
            send(*c, QStringLiteral("message:read"),
                 { { QStringLiteral("messageId"), id }, { QStringLiteral("readAt"), readAt } });
    }
    for (const Connection* c : presenceConnections(userId))
        send(*c, QStringLiteral("notification:mark-read"),
             { { QStringLiteral("channelId"), channelId }, { QStringLiteral("lastReadAt"), readAt } });
}

// Works in a fixed order: check the types, answer a resend, store, remember the temp id, echo. The
// temp id is noted only after the post succeeded, so a refused message can be sent again under the
// same id.
void SocketHub::storeAndEcho(const Connection& from, const QJsonObject& p)
{
    const std::optional<QString> content = str(p, "content");
    // A mistyped optional field drops the frame, as "conversation.send"
    // answers 400: storing it without the reply or the files is not what
    // was sent.
    const QJsonValue replyValue = p.value(QLatin1StringView("replyToId"));
    const QJsonValue tempValue = p.value(QLatin1StringView("tempId"));
    const QJsonValue idsValue = p.value(QLatin1StringView("attachmentIds"));
    // Undefined and null both count as left out. The second argument is worked out before the
    // call, so the tests in it must cope with a value of any type.
    const auto absentOr = [](const QJsonValue& v, bool ok) { return v.isUndefined() || v.isNull() || ok; };
    const bool idsOk = absentOr(
        idsValue, idsValue.isArray() && [&] {
            const QJsonArray ids = idsValue.toArray();
            // An empty array passes, as all_of holds for no elements.
            return std::all_of(ids.begin(), ids.end(), [](const QJsonValue& id) { return id.isString(); });
        }());
    // A tempId that is too long drops the frame just as one of the wrong type does.
    const bool tempOk = tempValue.isString() && tempValue.toString().size() <= ConversationStore::kMaxTempIdLength;
    if (!content || !absentOr(replyValue, replyValue.isString()) || !absentOr(tempValue, tempOk) || !idsOk) {
        Log::line(QStringLiteral("[DevServer] message:send dropped: mistyped payload from ") + from.userId);
        return;
    }
    const std::optional<QString> tempId = str(p, "tempId");

    // A client resends what it never saw echoed; the first copy may be stored.
    if (tempId) {
        if (const DevMessage* stored = m_state.conversations.resent(from.userId, from.scope, *tempId)) {
            // Only the sending socket is answered, since the others were sent the first copy. If
            // the message was deleted in the meantime, the resend gets no answer and is not stored
            // again.
            if (!stored->deletedAt)
                send(from, QStringLiteral("message:new"), messageJson(*stored, tempId));
            return;
        }
    }

    ConversationStore::Post post { from.scope, from.userId, *content };
    // A reply to a message of another conversation goes out as no reply.
    if (const auto replyToId = str(p, "replyToId")) {
        const DevMessage* parent = m_state.conversations.message(*replyToId);
        if (parent && parent->channelId == from.scope)
            post.replyToId = replyToId;
    }
    // An absent or null value reads as an empty array, and the check above made sure that each id
    // is a string.
    for (const QJsonValue& id : idsValue.toArray())
        post.attachmentIds.append(id.toString());
    const auto stored = m_state.conversations.post(std::move(post));
    const auto* message = std::get_if<const DevMessage*>(&stored);
    // A refusal by the store is only logged. The client gets no error frame, unlike for a refused
    // edit or reaction.
    if (!message) {
        Log::line(QStringLiteral("[DevServer] message:send refused from ") + from.userId + QStringLiteral(" in ")
                  + from.scope);
        return;
    }
    // From here on, a resend with the same temp id finds this message instead of posting it twice.
    if (tempId)
        m_state.conversations.rememberTempId(from.userId, from.scope, *tempId, (*message)->id);
    echo(**message, tempId);
}

// Builds the payload for a new message and for the answer to a resend, so both look alike to the
// client. Keys without a value are left out instead of being null. A link preview is not included,
// as echo sends it on its own.
QJsonObject SocketHub::messageJson(const DevMessage& m, const std::optional<QString>& tempId)
{
    QJsonObject message { { QStringLiteral("id"), m.id },
                          { QStringLiteral("content"), m.content },
                          { QStringLiteral("channelId"), m.channelId },
                          { QStringLiteral("authorId"), m.authorId },
                          { QStringLiteral("createdAt"), m.createdAt.toString(Qt::ISODateWithMs) },
                          { QStringLiteral("source"), m.source } };
    if (const User* author = m_state.user(m.authorId))
        message.insert(QStringLiteral("author"), rec::encode(*author));
    if (tempId)
        message.insert(QStringLiteral("tempId"), *tempId);
    if (m.parentId) {
        // Stays in even when the parent can no longer be found; only the quote below is then left
        // out.
        message.insert(QStringLiteral("replyToId"), *m.parentId);
        // The whole quote, so it stays when the echo replaces the sender's copy.
        if (const DevMessage* parent = m_state.conversations.message(*m.parentId)) {
            QJsonObject reply { { QStringLiteral("id"), parent->id },
                                { QStringLiteral("content"), parent->content },
                                { QStringLiteral("authorId"), parent->authorId },
                                { QStringLiteral("authorName"), displayName(parent->authorId) } };
            for (const Attachment& a : parent->attachments) {
                if (a.type == AttachmentType::image) {
                    // The first image alone stands for the quoted message, by its thumbnail or,
                    // when it has none, by the full picture.
                    reply.insert(QStringLiteral("thumbnailUrl"), a.thumbnailUrl.value_or(a.url));
                    break;
                }
            }
            message.insert(QStringLiteral("replyTo"), reply);
        }
    }
    if (!m.attachments.isEmpty())
        message.insert(QStringLiteral("attachments"), rec::encode(m.attachments));
    return message;
}

// Tells the members of a new message in three steps: the whole message to the open chats, the
// sender's included, a short notice to members who are not watching, and last the link preview.
void SocketHub::echo(const DevMessage& m, const std::optional<QString>& tempId)
{
    const QString& channelId = m.channelId;
    const QString createdAt = m.createdAt.toString(Qt::ISODateWithMs);
    // Built once for all receivers, so the temp id goes to each open chat and not to the sender
    // alone.
    const QJsonObject message = messageJson(m, tempId);

    QSet<QString> watching;
    for (const Connection* c : chatConnections(channelId)) {
        send(*c, QStringLiteral("message:new"), message);
        // Noted by person: a chat open on one device spares that person the notice on all of their
        // presence sockets.
        watching.insert(c->userId);
    }

    // Members without the conversation open hear of it on their presence socket.
    const QJsonObject notification { { QStringLiteral("channelId"), channelId },
                                     { QStringLiteral("senderName"), displayName(m.authorId) },
                                     { QStringLiteral("content"), m.content },
                                     { QStringLiteral("messageId"), m.id },
                                     { QStringLiteral("createdAt"), createdAt } };
    if (const DevChannel* channel = m_state.channel(channelId)) {
        for (const QString& member : channel->memberIds) {
            // The author gets no notice, even with the chat closed on each device.
            if (member == m.authorId || watching.contains(member))
                continue;
            for (const Connection* c : presenceConnections(member))
                send(*c, QStringLiteral("notification:new"), notification);
        }
    }

    // Follows message:new, so that a client already has the message this update names.
    if (m.linkPreview) {
        const QJsonObject update { { QStringLiteral("messageId"), m.id },
                                   { QStringLiteral("linkPreview"), rec::encode(*m.linkPreview) } };
        for (const Connection* c : chatConnections(channelId))
            send(*c, QStringLiteral("message:update"), update);
    }
}

// Handles status changes and call messages, the two kinds a presence socket may send. Other types
// are ignored.
void SocketHub::onPresenceEvent(Connection& from, const QString& type, const QJsonObject& p)
{
    if (type == QLatin1StringView("presence:set")) {
        const std::optional<QString> status = str(p, "status");
        static const QSet<QString> known { QStringLiteral("ONLINE"), QStringLiteral("AWAY"), QStringLiteral("BUSY"),
                                           QStringLiteral("OFFLINE") };
        // Compared exactly and in capitals, so "online" is dropped without an answer.
        if (!status || !known.contains(*status))
            return;
        // Kept on the entry, so that sendRoom can tell the status to people who join later.
        from.status = *status;
        broadcastPresence(from.scope, from.userId, *status);
        return;
    }

    if (type.startsWith(QLatin1StringView("voice:"))) {
        // Counted by person, so several sockets share one allowance, and so do all kinds of
        // "voice:" messages. The test comes before the switchboard sees the frame.
        if (!withinCallRate(from.userId))
            return sendError(from, type, QStringLiteral("Too many call messages"));
        return m_calls.handle(from.userId, from.scope, type, p);
    }
}

// Sends the text as it stands, without the usual type and payload around it, so any frame can be
// tried on a client. The result is the number of sockets it went to, 0 when the person has the
// chat closed or is no longer a member.
int SocketHub::sendToChat(const QString& userId, const QString& channelId, const QString& text)
{
    int sent = 0;
    for (const Connection* c : chatConnections(channelId)) {
        if (c->userId == userId) {
            c->socket->sendTextMessage(text);
            ++sent;
        }
    }
    return sent;
}

// Sends raw text too, to the person's presence sockets in all workspaces.
int SocketHub::sendToPresence(const QString& userId, const QString& text)
{
    const QList<const Connection*> targets = presenceConnections(userId);
    for (const Connection* c : targets)
        c->socket->sendTextMessage(text);
    return int(targets.size());
}

// Goes by the workspace each socket joined, so a member on two devices gets the event twice and a
// member without a presence socket misses it.
void SocketHub::sendToWorkspace(const QString& organizationId, const QString& type, const QJsonObject& payload)
{
    for (const Connection& c : std::as_const(m_connections)) {
        if (c.kind == Kind::presence && c.scope == organizationId)
            send(c, type, payload);
    }
}

} // namespace devserver
