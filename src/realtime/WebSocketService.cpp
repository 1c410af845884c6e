/*
 * Keeps one presence connection and one chat connection per conversation alive, turning their JSON
 * frames into signals and calls into frames. A connect records its parameters, opens a socket,
 * arms its handlers and starts a heartbeat; a failure or too many missed pings drops the socket
 * and schedules a delayed reconnect, which calls the same connect again. Network return, wake and
 * activation restore from the recorded parameters, while the intentional-disconnect marks and
 * m_suspendReconnect hold scheduled reconnects back. The heartbeat and reconnect coroutines check
 * their TaskHandle and a QPointer after waiting, as the connection may be replaced or the service
 * deleted meanwhile.
 */
#include "WebSocketService.h"

#include "model/DateRule.h"
#include "model/DecodeError.h"
#include "model/Log.h"
#include "model/SocketEvents.h"
#include "platform/AppActivation.h"
#include "platform/NetworkPath.h"
#include "platform/SleepWake.h"
#include "platform/SystemClock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>

namespace {

constexpr QLatin1StringView kWebSocketServiceTag { "[WebSocket]" };

void logLine(const QString& text) { Log::line(kWebSocketServiceTag, text); }

// Missing text and text DateRule cannot read both come out empty; a caller that needs a date
// supplies the current UTC time itself.
std::optional<QDateTime> parseDate(const std::optional<QString>& text)
{
    return text ? DateRule::parse(*text) : std::nullopt;
}

// The common front end of both connection kinds: a JSON object with a
// string "type"; the payload when it is an object.
struct Envelope {
    QString type;
    std::optional<QJsonObject> payload;
};

// {"type":"room:joined"} gives an envelope without payload, and so does a payload that is an array
// or null. {"type":5}, a bare array and broken JSON give nothing, and the event handlers then drop
// the frame.
std::optional<Envelope> readEnvelope(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();
    const QJsonValue type = root.value(QLatin1StringView("type"));
    if (!type.isString())
        return std::nullopt;
    Envelope e { type.toString(), std::nullopt };
    if (const QJsonValue p = root.value(QLatin1StringView("payload")); p.isObject())
        e.payload = p.toObject();
    return e;
}

// Typing in a chat, for example, becomes {"payload":{"isTyping":true},"type":"typing:update"};
// QJsonObject keeps its keys sorted, so payload comes first.
std::optional<QString> envelopeText(const QString& type, const QJsonObject& payload)
{
    const QByteArray bytes
        = QJsonDocument(QJsonObject { { QStringLiteral("type"), type }, { QStringLiteral("payload"), payload } })
              .toJson(QJsonDocument::Compact);
    if (bytes.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

// "a/b c" becomes "a%2Fb%20c"; the result is plain ASCII, which is why fromLatin1 loses nothing.
QString percent(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

} // namespace

// A platform part or factory left null is replaced by the system's own, so a caller passes just
// those it wants to substitute. They are used without null checks from then on.
WebSocketService::WebSocketService(const QUrl& apiBase, Credentials credentials,
                                   std::shared_ptr<IWebSocketFactory> factory, Platform platform, QObject* parent)
    : QObject(parent)
    , m_credentials(std::move(credentials))
    , m_factory(factory ? std::move(factory) : std::make_shared<QtWebSocketFactory>())
    , m_wsBaseURL(socketBaseURL(apiBase))
    , m_clock(platform.clock ? std::move(platform.clock) : std::make_shared<SystemClock>())
    , m_network(platform.network ? std::move(platform.network) : std::make_shared<SystemNetworkPath>())
    , m_sleepWake(platform.sleepWake ? std::move(platform.sleepWake) : std::make_shared<LogindSleepWake>())
    , m_activation(platform.activation ? std::move(platform.activation) : std::make_shared<GuiAppActivation>())
{
    // The connection URLs are built on this base, so a bad one ends the process here instead of
    // failing at each connect.
    if (!m_wsBaseURL.isValid())
        qFatal("[WebSocket] Cannot form the socket base URL");
    logLine(QStringLiteral("Using WS URL: ") + m_wsBaseURL.toString());

    // Each monitor is connected before it starts, so a report made from within start is not
    // missed.
    connect(m_network.get(), &NetworkPathMonitor::pathChanged, this, &WebSocketService::handleNetworkPathChange);
    m_network->start();
    connect(m_sleepWake.get(), &SleepWakeMonitor::willSleep, this, &WebSocketService::handleWillSleep);
    connect(m_sleepWake.get(), &SleepWakeMonitor::didWake, this, &WebSocketService::handleDidWake);
    m_sleepWake->start();
    connect(m_activation.get(), &AppActivationMonitor::didBecomeActive, this, &WebSocketService::handleDidBecomeActive);
    m_activation->start();
}

WebSocketService::~WebSocketService()
{
    // The waiting loops and reconnects wake, find the service gone and end.
    if (m_presencePingTask)
        m_presencePingTask->cancel();
    if (m_presenceReconnectTask)
        m_presenceReconnectTask->cancel();
    for (const TaskHandle& task : std::as_const(m_chatPingTasks))
        task.cancel();
    for (const TaskHandle& task : std::as_const(m_chatReconnectTasks))
        task.cancel();
    // The server is told: a close frame each, written before the socket
    // goes; its answer is not waited for.
    if (m_presenceSocket)
        closeAndRelease(m_presenceSocket, kCloseNormal);
    // The sockets are children of the service, so its QObject destructor deletes them; the
    // deferred deletion asked for here does not get its turn.
    for (IWebSocket* socket : std::as_const(m_chatSockets))
        closeAndRelease(socket, kCloseNormal);
}

QUrl WebSocketService::socketBaseURL(const QUrl& apiBase)
{
    QUrl url = apiBase;
    url.setScheme(apiBase.scheme() == QLatin1StringView("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    return url;
}

// The base's own path, query and fragment are replaced. Kind "chat", id "a/b" and user "u+1" give
// "/api/ws/chat:a%2Fb?userId=u%2B1". Without a user name the userName field is left out, not sent
// empty.
QUrl WebSocketService::connectionURL(const QUrl& wsBase, const QString& kind, const QString& id, const QString& userId,
                                     const std::optional<QString>& userName)
{
    QUrl url = wsBase;
    // The id is encoded so that a "/" or "?" in it cannot change the path.
    url.setPath(QStringLiteral("/api/ws/") + kind + QLatin1Char(':') + percent(id), QUrl::TolerantMode);
    // Encoded by hand: a literal "+" must not read as a space.
    QString query = QStringLiteral("userId=") + percent(userId);
    if (userName)
        query += QStringLiteral("&userName=") + percent(*userName);
    url.setQuery(query, QUrl::TolerantMode);
    url.setFragment(QString());
    return url;
}

// ---- Connections -------------------------------------------------------------

IWebSocket* WebSocketService::openSocket(const QUrl& url)
{
    // The credentials are asked for on each opening, so a reconnect uses those current at that
    // time. The caller must record the socket as the current one, since the handlers armed on it
    // ignore any other.
    IWebSocket* socket = m_factory->create();
    socket->setParent(this);
    socket->open(url, m_credentials ? m_credentials(url) : IWebSocket::Headers());
    return socket;
}

// For a socket that failed or is being replaced: no close frame goes out. The handlers are cut
// first so nothing more reaches the service, and deletion is deferred because the failed handlers
// call this from inside the socket's own signal.
void WebSocketService::discard(IWebSocket* socket)
{
    if (!socket)
        return;
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->cancel();
    socket->deleteLater();
}

// The polite counterpart of discard, with a close frame carrying the code. The socket must not be
// null; callers test it or take it from the recorded ones.
void WebSocketService::closeAndRelease(IWebSocket* socket, int code)
{
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->close(code);
    socket->deleteLater();
}

void WebSocketService::connectChat(QString conversationId, QString userId, std::optional<QString> userName)
{
    // Asking for the conversation again lifts the mark disconnectChat left, without which a later
    // failure would not be followed by a reconnect.
    m_intentionalDisconnects.remove(conversationId);
    // Kept for the reconnect paths, and compared later: a waiting reconnect whose parameters
    // differ from these gives up.
    m_chatParams.insert(conversationId, { userId, userName });
    // A waiting reconnect would replace this socket with older parameters.
    cancelChatReconnect(conversationId);
    const QUrl url = connectionURL(m_wsBaseURL, QStringLiteral("chat"), conversationId, userId, userName);
    if (!url.isValid()) {
        logLine(QStringLiteral("Failed to build chat URL for channel: ") + conversationId);
        return;
    }
    logLine(QStringLiteral("Connecting to chat: ") + url.toString());
    // The old loop has to end with its socket; left running it would count misses on the discarded
    // one and then force a reconnect over the new one.
    stopChatHeartbeat(conversationId);
    if (IWebSocket* old = m_chatSockets.take(conversationId))
        discard(old);
    IWebSocket* socket = openSocket(url);
    m_chatSockets.insert(conversationId, socket);
    Q_EMIT chatSocketsChanged();
    armChat(conversationId, socket);
    startChatHeartbeat(conversationId, socket);
}

void WebSocketService::disconnectChat(const QString& conversationId)
{
    // The mark outlives this call: reconnects already under way and later ones for this id stop at
    // it until connectChat removes it.
    m_intentionalDisconnects.insert(conversationId);
    m_chatParams.remove(conversationId);
    m_chatReconnectAttempts.remove(conversationId);
    m_chatDropped.remove(conversationId);
    stopChatHeartbeat(conversationId);
    cancelChatReconnect(conversationId);
    // take gives null when the conversation was merely waiting to reconnect; then there is no
    // socket to close and no change to announce.
    if (IWebSocket* socket = m_chatSockets.take(conversationId)) {
        closeAndRelease(socket, kCloseNormal);
        Q_EMIT chatSocketsChanged();
    }
    if (m_typingUsers.remove(conversationId))
        Q_EMIT typingUsersChanged();
}

void WebSocketService::disconnectAll()
{
    disconnectPresence();
    // Conversations waiting to reconnect have no socket but must end too.
    QSet<QString> ids(m_chatSockets.keyBegin(), m_chatSockets.keyEnd());
    for (auto it = m_chatParams.keyBegin(); it != m_chatParams.keyEnd(); ++it)
        ids.insert(*it);
    for (auto it = m_chatReconnectTasks.keyBegin(); it != m_chatReconnectTasks.keyEnd(); ++it)
        ids.insert(*it);
    for (auto it = m_chatPingTasks.keyBegin(); it != m_chatPingTasks.keyEnd(); ++it)
        ids.insert(*it);
    // The ids were gathered into a set of their own because disconnectChat removes entries from
    // the very hashes they came from. An id found in several of them is handled once.
    for (const QString& id : std::as_const(ids))
        disconnectChat(id);
}

void WebSocketService::connectPresence(QString orgId, QString userId, std::optional<QString> userName)
{
    m_presenceIntentionalDisconnect = false;
    m_presenceParams = PresenceParams { orgId, userId, userName };
    // After a workspace switch the old workspace's reconnect must not come back.
    cancelPresenceReconnect();
    const QUrl url = connectionURL(m_wsBaseURL, QStringLiteral("presence"), orgId, userId, userName);
    if (!url.isValid()) {
        logLine(QStringLiteral("Failed to build presence URL"));
        return;
    }
    logLine(QStringLiteral("Connecting to presence: ") + url.toString());
    stopPresenceHeartbeat();
    if (m_presenceSocket)
        discard(m_presenceSocket);
    IWebSocket* socket = openSocket(url);
    m_presenceSocket = socket;
    Q_EMIT presenceSocketChanged();
    // Connected once the handshake is through (armPresence), not before.
    setPresenceConnected(false);
    armPresence(socket);
    // The handshake is not through yet; QtWebSocket queues the text and sends it on connecting, so
    // there is no need to wait for the signal here.
    sendPresenceStatus(UserStatus::online);
    startPresenceHeartbeat(socket);
}

void WebSocketService::disconnectPresence()
{
    m_presenceIntentionalDisconnect = true;
    m_presenceParams.reset();
    m_presenceReconnectAttempts = 0;
    m_pendingPresenceReconnect = false;
    closePresence(kCloseNormal);
    setOnlineUsers({});
}

// Leaves the parameters and the intentional mark alone: handleWillSleep uses it for a pause that
// wake undoes, and disconnectPresence sets them itself for a lasting end. Without a socket it
// still stops the timers and reports not connected.
void WebSocketService::closePresence(int code)
{
    stopPresenceHeartbeat();
    cancelPresenceReconnect();
    if (IWebSocket* socket = m_presenceSocket.data()) {
        closeAndRelease(socket, code);
        m_presenceSocket.clear();
        Q_EMIT presenceSocketChanged();
    }
    setPresenceConnected(false);
}

void WebSocketService::restoreSockets()
{
    // A socket still on record is left alone, so repeated activations do not disturb a running
    // connection; judging a dead one is the heartbeat's work.
    if (!m_presenceSocket && m_presenceParams && !m_presenceIntentionalDisconnect) {
        m_presenceReconnectAttempts = 0;
        // Makes the next room:joined emit presenceReconnected, which a first connect by the caller
        // does not.
        m_pendingPresenceReconnect = true;
        const PresenceParams p = *m_presenceParams;
        connectPresence(p.orgId, p.userId, p.userName);
    }
    const auto params = m_chatParams; // connectChat rewrites the entries
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        if (m_intentionalDisconnects.contains(it.key()) || m_chatSockets.contains(it.key()))
            continue;
        m_chatReconnectAttempts.insert(it.key(), 0);
        connectChat(it.key(), it->userId, it->userName);
    }
}

// Signals arrive one at a time on the main thread, so each socket has one
// frame in hand at a time. A socket that is no longer the one on record for
// its connection is ignored whatever it delivers.
void WebSocketService::armChat(const QString& conversationId, IWebSocket* socket)
{
    connect(socket, &IWebSocket::connected, this, [this, conversationId, socket] {
        // remove answers true just for a conversation marked as dropped, so the first connection
        // of a chat does not emit chatReconnected and each drop is answered once.
        if (m_chatSockets.value(conversationId) == socket && m_chatDropped.remove(conversationId))
            Q_EMIT chatReconnected(conversationId);
    });
    connect(socket, &IWebSocket::textReceived, this, [this, conversationId, socket](const QString& text) {
        if (m_chatSockets.value(conversationId) != socket)
            return;
        // Reset by a frame, not by the handshake: a server that accepts connections and ends them
        // at once keeps the delays growing.
        m_chatReconnectAttempts.insert(conversationId, 0);
        handleChatEvent(conversationId, text);
    });
    connect(socket, &IWebSocket::binaryReceived, this, [this, conversationId, socket](const QByteArray&) {
        if (m_chatSockets.value(conversationId) == socket)
            m_chatReconnectAttempts.insert(conversationId, 0);
    });
    connect(socket, &IWebSocket::failed, this, [this, conversationId, socket](const QString& description) {
        if (m_chatSockets.value(conversationId) != socket)
            return;
        logLine(QStringLiteral("Chat receive error for ") + conversationId + QStringLiteral(": ") + description);
        const bool refused = socket->peerCloseCode() == kClosePolicyViolation;
        // The record is cleared before the reconnect is scheduled, because chatReconnect gives up
        // when it finds a socket under this id. Clearing it also makes this handler deaf to
        // anything the old socket might still deliver.
        m_chatSockets.remove(conversationId);
        m_chatDropped.insert(conversationId);
        Q_EMIT chatSocketsChanged();
        discard(socket);
        scheduleChatReconnect(conversationId);
        // A refusal is reported last, after the reconnect has been scheduled. A listener that
        // answers with disconnectChat or disconnectAll therefore cancels that reconnect too.
        if (refused)
            Q_EMIT socketRefused();
    });
}

void WebSocketService::armPresence(IWebSocket* socket)
{
    connect(socket, &IWebSocket::connected, this, [this, socket] {
        if (m_presenceSocket == socket)
            setPresenceConnected(true);
    });
    connect(socket, &IWebSocket::textReceived, this, [this, socket](const QString& text) {
        if (m_presenceSocket != socket)
            return;
        m_presenceReconnectAttempts = 0;
        handlePresenceEvent(text);
    });
    connect(socket, &IWebSocket::binaryReceived, this, [this, socket](const QByteArray&) {
        if (m_presenceSocket == socket)
            m_presenceReconnectAttempts = 0;
    });
    connect(socket, &IWebSocket::failed, this, [this, socket](const QString& description) {
        if (m_presenceSocket != socket)
            return;
        logLine(QStringLiteral("Presence receive error: ") + description);
        const bool refused = socket->peerCloseCode() == kClosePolicyViolation;
        // Same order as for a chat: the record is empty before schedulePresenceReconnect, and
        // listeners hear of a refusal with the reconnect already waiting.
        setPresenceConnected(false);
        m_presenceSocket.clear();
        Q_EMIT presenceSocketChanged();
        discard(socket);
        schedulePresenceReconnect();
        if (refused)
            Q_EMIT socketRefused();
    });
}

void WebSocketService::setPresenceConnected(bool value)
{
    if (m_isPresenceConnected == value)
        return;
    m_isPresenceConnected = value;
    Q_EMIT isPresenceConnectedChanged();
}

// Used where the whole map is set, by room:joined and disconnectPresence. An equal map is dropped
// without a signal; presence:update edits the map directly and announces it itself.
void WebSocketService::setOnlineUsers(PresenceMap users)
{
    if (m_onlineUsers == users)
        return;
    m_onlineUsers = std::move(users);
    Q_EMIT onlineUsersChanged();
}

// ---- Heartbeat and reconnection ---------------------------------------------

void WebSocketService::startPresenceHeartbeat(IWebSocket* socket)
{
    stopPresenceHeartbeat();
    TaskHandle handle;
    // Both copies of the handle stand for the same wait, so cancelling the stored one stops the
    // loop that holds the other. Stored before heartbeat is called, since that starts running at
    // once.
    m_presencePingTask = handle;
    heartbeat(QStringLiteral("presence"), std::nullopt, socket, handle);
}

void WebSocketService::stopPresenceHeartbeat()
{
    if (m_presencePingTask)
        std::exchange(m_presencePingTask, std::nullopt)->cancel();
}

void WebSocketService::startChatHeartbeat(const QString& conversationId, IWebSocket* socket)
{
    stopChatHeartbeat(conversationId);
    TaskHandle handle;
    m_chatPingTasks.insert(conversationId, handle);
    heartbeat(QStringLiteral("chat:") + conversationId, conversationId, socket, handle);
}

void WebSocketService::stopChatHeartbeat(const QString& conversationId)
{
    if (const auto it = m_chatPingTasks.constFind(conversationId); it != m_chatPingTasks.cend()) {
        it->cancel();
        m_chatPingTasks.erase(it);
    }
}

// Keeps to the socket it was given: a connect that replaces the socket
// cancels the loop first. A socket let go after a failure misses each ping
// until the third gives the connection up.
QCoro::Task<void> WebSocketService::heartbeat(QString label, std::optional<QString> conversationId,
                                              QPointer<IWebSocket> socket, TaskHandle handle)
{
    if (handle.isCancelled() || !socket)
        co_return;
    QPointer<WebSocketService> self(this);
    // Held here so the clock lives through the sleep even when the service that owns it does not.
    const std::shared_ptr<Clock> clock = m_clock;
    int misses = 0;
    while (true) {
        QCoro::Task<bool> wait = clock->sleep(kPingPeriodMs, handle);
        const bool cancelled = co_await std::move(wait);
        // The handle is tested besides the sleep's result, as it may be cancelled after the sleep
        // has ended and before this line runs.
        if (cancelled || handle.isCancelled() || !self)
            co_return;
        QCoro::Task<bool> ping = sendPing(socket);
        const bool answered = co_await std::move(ping);
        // A ping can take up to its time-out, and a miss on a socket replaced meanwhile must not
        // be charged to the new one.
        if (handle.isCancelled() || !self)
            co_return;
        if (answered) {
            // Only misses in a row count: two misses, a pong and another miss leave the count at
            // one.
            misses = 0;
            continue;
        }
        ++misses;
        logLine(QStringLiteral("Ping failed for %1 (%2/%3)").arg(label).arg(misses).arg(kMissedPingLimit));
        if (misses >= kMissedPingLimit) {
            if (conversationId)
                forceChatReconnect(*conversationId);
            else
                forcePresenceReconnect();
            co_return;
        }
    }
}

QCoro::Task<bool> WebSocketService::sendPing(QPointer<IWebSocket> socket)
{
    // A deleted socket is a missed ping, not the end of the loop. One still in its handshake
    // misses too, because IWebSocket::ping answers false when not open, so a handshake that hangs
    // is given up as well.
    if (!socket)
        co_return false;
    const std::shared_ptr<Clock> clock = m_clock;
    QCoro::Task<bool> ping = socket->ping(*clock, kPingTimeoutMs);
    co_return co_await std::move(ping);
}

qint64 WebSocketService::reconnectDelayMs(int attemptsMade)
{
    // The wait doubles with each failure: attemptsMade 0 gives the base, 1 twice and 3 eight times
    // the base, until a limit is reached. The shift count is limited as well, or a long outage
    // would shift the value out of range. The jitter is added after the cap, so the longest wait
    // can exceed it, and it spreads out clients that lost the server together.
    const qint64 doubled = kReconnectBaseDelayMs << std::min(attemptsMade, kReconnectMaxDoublings);
    // Both ends of the jitter included.
    return std::min(doubled, kReconnectMaxDelayMs) + QRandomGenerator::global()->bounded(kReconnectJitterMs + 1);
}

void WebSocketService::cancelPresenceReconnect()
{
    if (m_presenceReconnectTask)
        std::exchange(m_presenceReconnectTask, std::nullopt)->cancel();
}

void WebSocketService::cancelChatReconnect(const QString& conversationId)
{
    if (const auto it = m_chatReconnectTasks.constFind(conversationId); it != m_chatReconnectTasks.cend()) {
        it->cancel();
        m_chatReconnectTasks.erase(it);
    }
}

void WebSocketService::schedulePresenceReconnect()
{
    // During sleep the wake handler takes over, and after a disconnect there is nothing to return
    // to. The attempt is not counted either way.
    if (m_presenceIntentionalDisconnect || m_suspendReconnect || !m_presenceParams)
        return;
    const int attempts = m_presenceReconnectAttempts;
    // Past the limit it goes on at the longest delay: a server back after a
    // long restart must find the connection again even while the window stays
    // hidden and the network never changed.
    if (attempts == kReconnectAttemptLimit)
        logLine(QStringLiteral("Presence reconnect: %1 attempts failed — trying every %2 s from now on")
                    .arg(attempts)
                    .arg(kReconnectMaxDelayMs / 1000));
    // The delay is reckoned from the failures before this one, so the first reconnect uses 0 and
    // waits the base delay plus jitter. A received frame sets the counter back.
    m_presenceReconnectAttempts = attempts + 1;
    const qint64 delay = reconnectDelayMs(attempts);
    cancelPresenceReconnect();
    TaskHandle handle;
    m_presenceReconnectTask = handle;
    // The parameters are copied now and compared when the delay is over, which reveals a switch of
    // workspace in between.
    presenceReconnect(handle, delay, attempts, *m_presenceParams);
}

// Logs the attempt and waits for its delay; false when cancelled meanwhile or
// the service is gone.
QCoro::Task<bool> WebSocketService::reconnectDelay(QString what, qint64 delayMs, int attemptsMade, TaskHandle handle)
{
    // Past the limit every wait is the longest one, said once.
    if (attemptsMade < kReconnectAttemptLimit)
        logLine(QStringLiteral("Reconnecting %1 in %2s (attempt %3/%4)...")
                    .arg(what)
                    .arg(double(delayMs) / 1000.0, 0, 'f', 2)
                    .arg(attemptsMade + 1)
                    .arg(kReconnectAttemptLimit));
    QPointer<WebSocketService> self(this);
    const std::shared_ptr<Clock> clock = m_clock;
    QCoro::Task<bool> wait = clock->sleep(delayMs, handle);
    const bool cancelled = co_await std::move(wait);
    // self comes into it because the caller touches members next. A cancel that arrives after the
    // sleep ended is caught by the handle.
    co_return !cancelled && !handle.isCancelled() && self;
}

QCoro::Task<void> WebSocketService::presenceReconnect(TaskHandle handle, qint64 delayMs, int attemptsMade,
                                                      PresenceParams params)
{
    QPointer<WebSocketService> self(this);
    QCoro::Task<bool> delay = reconnectDelay(QStringLiteral("presence"), delayMs, attemptsMade, handle);
    const bool due = co_await std::move(delay);
    if (!due || !self || m_presenceIntentionalDisconnect)
        co_return;
    // Nothing while the machine sleeps, over a socket opened meanwhile, or
    // for a workspace that is no longer the one wanted.
    if (m_suspendReconnect || m_presenceSocket || m_presenceParams != params)
        co_return;
    // connectPresence does not set this itself, which is how a reconnect differs from a first
    // connect when room:joined arrives.
    m_pendingPresenceReconnect = true;
    connectPresence(params.orgId, params.userId, params.userName);
}

void WebSocketService::scheduleChatReconnect(const QString& conversationId)
{
    if (m_intentionalDisconnects.contains(conversationId) || m_suspendReconnect
        || !m_chatParams.contains(conversationId))
        return;
    const int attempts = m_chatReconnectAttempts.value(conversationId, 0);
    if (attempts == kReconnectAttemptLimit)
        logLine(QStringLiteral("Chat reconnect for %1: %2 attempts failed — trying every %3 s from now on")
                    .arg(conversationId)
                    .arg(attempts)
                    .arg(kReconnectMaxDelayMs / 1000));
    m_chatReconnectAttempts.insert(conversationId, attempts + 1);
    const qint64 delay = reconnectDelayMs(attempts);
    cancelChatReconnect(conversationId);
    TaskHandle handle;
    m_chatReconnectTasks.insert(conversationId, handle);
    chatReconnect(handle, conversationId, delay, attempts, m_chatParams.value(conversationId));
}

QCoro::Task<void> WebSocketService::chatReconnect(TaskHandle handle, QString conversationId, qint64 delayMs,
                                                  int attemptsMade, ChatParams params)
{
    QPointer<WebSocketService> self(this);
    QCoro::Task<bool> delay = reconnectDelay(QStringLiteral("chat ") + conversationId, delayMs, attemptsMade, handle);
    const bool due = co_await std::move(delay);
    if (!due || !self || m_intentionalDisconnects.contains(conversationId))
        co_return;
    // Looked up after the wait and compared whole: a connectChat with another user id or name
    // meanwhile has made this reconnect obsolete.
    const auto current = m_chatParams.constFind(conversationId);
    if (m_suspendReconnect || m_chatSockets.contains(conversationId) || current == m_chatParams.cend()
        || *current != params)
        co_return;
    // connectChat cancels the waiting reconnect of this id, here the handle of this very
    // coroutine; the wait is over by now, so that changes nothing.
    connectChat(conversationId, params.userId, params.userName);
}

void WebSocketService::forcePresenceReconnect()
{
    if (m_presenceIntentionalDisconnect || m_suspendReconnect)
        return;
    logLine(QStringLiteral("Forcing presence reconnect — heartbeat threshold breached"));
    // Empty when the socket failed earlier and its reconnect is still waiting; then just the
    // schedule below is renewed.
    if (IWebSocket* socket = m_presenceSocket.data()) {
        m_presenceSocket.clear();
        Q_EMIT presenceSocketChanged();
        discard(socket);
    }
    setPresenceConnected(false);
    schedulePresenceReconnect();
}

void WebSocketService::forceChatReconnect(const QString& conversationId)
{
    if (m_intentionalDisconnects.contains(conversationId) || m_suspendReconnect)
        return;
    logLine(QStringLiteral("Forcing chat reconnect for %1 — heartbeat threshold breached").arg(conversationId));
    if (IWebSocket* socket = m_chatSockets.take(conversationId)) {
        // So the next handshake emits chatReconnected. When the socket had failed earlier, its
        // failed handler has set the mark already.
        m_chatDropped.insert(conversationId);
        Q_EMIT chatSocketsChanged();
        discard(socket);
    }
    scheduleChatReconnect(conversationId);
}

// ---- Network, sleep, wake and activation ----------------------------------

void WebSocketService::handleNetworkPathChange(bool usable)
{
    // Only the step from unusable to usable matters. Reports of true, true do nothing the second
    // time; true, false, true reconnects on the last.
    const bool wasUsable = std::exchange(m_lastPathSatisfied, usable);
    if (!usable || wasUsable)
        return;
    if (m_suspendReconnect) {
        logLine(QStringLiteral("Network path became satisfied — ignoring, sleep/background in progress"));
        return;
    }
    logLine(QStringLiteral("Network path became satisfied — waking reconnect tasks"));
    // Waiting reconnects are called off rather than hurried: the code below connects at once
    // whatever has no socket, and their delays grew while there was no network.
    cancelPresenceReconnect();
    m_presenceReconnectAttempts = 0;
    for (const TaskHandle& task : std::as_const(m_chatReconnectTasks))
        task.cancel();
    m_chatReconnectTasks.clear();
    for (int& attempts : m_chatReconnectAttempts)
        attempts = 0;
    if (!m_presenceSocket && m_presenceParams && !m_presenceIntentionalDisconnect) {
        m_pendingPresenceReconnect = true;
        const PresenceParams p = *m_presenceParams;
        connectPresence(p.orgId, p.userId, p.userName);
    }
    const auto params = m_chatParams; // connectChat rewrites the entries
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        // Sockets still on record are kept, even if the network change broke them; their heartbeat
        // finds that out.
        if (!m_intentionalDisconnects.contains(it.key()) && !m_chatSockets.contains(it.key()))
            connectChat(it.key(), it->userId, it->userName);
    }
}

void WebSocketService::handleWillSleep()
{
    // Set first, so the schedule methods turn away any reconnect asked for between here and wake.
    m_suspendReconnect = true;
    closePresence(kCloseGoingAway);
    const QStringList ids = m_chatSockets.keys();
    for (const QString& id : ids) {
        stopChatHeartbeat(id);
        closeAndRelease(m_chatSockets.take(id), kCloseGoingAway);
        // Lets the connection after wake count as a reconnect and emit chatReconnected.
        m_chatDropped.insert(id);
    }
    if (!ids.isEmpty())
        Q_EMIT chatSocketsChanged();
    // Those still waiting too, or they would fire while asleep; wake
    // restores every conversation that has parameters.
    for (const TaskHandle& task : std::as_const(m_chatReconnectTasks))
        task.cancel();
    m_chatReconnectTasks.clear();
    logLine(QStringLiteral("System will sleep — sent goingAway close frames, will reconnect on wake"));
    // Last, when the close frames have been handed to the sockets: from here the machine may go to
    // sleep.
    m_sleepWake->readyToSleep();
}

void WebSocketService::handleDidWake()
{
    logLine(QStringLiteral("System did wake — restoring sockets"));
    m_suspendReconnect = false;
    // The next usable report counts as the network's return.
    m_lastPathSatisfied = false;
    restoreSockets();
}

void WebSocketService::handleDidBecomeActive()
{
    // An open connection repeats the status; a missing one is opened by restoreSockets, and
    // connectPresence sends it there.
    if (m_presenceSocket)
        sendPresenceStatus(UserStatus::online);
    restoreSockets();
}

// ---- Outgoing ----------------------------------------------------------------

void WebSocketService::sendOn(IWebSocket* socket, const QString& type, const QJsonObject& payload)
{
    // Without a socket the frame is dropped without a word: typing, read marks, edits, reactions
    // and voice signals are not kept for later. A socket in its handshake takes it, as QtWebSocket
    // queues text.
    if (!socket)
        return;
    if (const std::optional<QString> text = envelopeText(type, payload))
        socket->send(*text);
}

void WebSocketService::markMessagesRead(const QString& conversationId, const QStringList& messageIds)
{
    if (messageIds.isEmpty())
        return;
    sendOn(chatSocket(conversationId), QStringLiteral("message:mark-read"),
           { { QStringLiteral("messageIds"), QJsonArray::fromStringList(messageIds) } });
}

// Unlike the other sends this one reports its outcome: a missing socket or a lost connection is
// thrown as SocketError to whoever awaits the task. Returning normally means the frame was
// written, not that the server took it.
QCoro::Task<void> WebSocketService::sendMessage(QString conversationId, QString content, std::optional<QString> tempId,
                                                std::optional<QString> replyToId,
                                                std::optional<QStringList> attachmentIds)
{
    QPointer<IWebSocket> socket = chatSocket(conversationId);
    if (!socket)
        throw SocketError(SocketError::notConnectedToInternet,
                          QStringLiteral("The Internet connection appears to be offline."));
    QJsonObject payload { { QStringLiteral("content"), content } };
    if (tempId)
        payload.insert(QStringLiteral("tempId"), *tempId);
    if (replyToId)
        payload.insert(QStringLiteral("replyToId"), *replyToId);
    if (attachmentIds && !attachmentIds->isEmpty())
        payload.insert(QStringLiteral("attachmentIds"), QJsonArray::fromStringList(*attachmentIds));
    const std::optional<QString> text = envelopeText(QStringLiteral("message:send"), payload);
    if (!text)
        throw SocketError(SocketError::cannotParseResponse, QStringLiteral("cannot parse response"));
    const std::optional<SocketError> error = co_await socket->sendAwaitable(*text);
    if (error)
        throw *error;
}

void WebSocketService::sendTyping(const QString& conversationId, bool isTyping)
{
    sendOn(chatSocket(conversationId), QStringLiteral("typing:update"), { { QStringLiteral("isTyping"), isTyping } });
}

void WebSocketService::editMessage(const QString& conversationId, const QString& messageId, const QString& content)
{
    sendOn(chatSocket(conversationId), QStringLiteral("message:edit"),
           { { QStringLiteral("messageId"), messageId }, { QStringLiteral("content"), content } });
}

void WebSocketService::deleteMessage(const QString& conversationId, const QString& messageId)
{
    sendOn(chatSocket(conversationId), QStringLiteral("message:delete"),
           { { QStringLiteral("messageId"), messageId } });
}

void WebSocketService::sendReaction(const QString& conversationId, const QString& messageId,
                                    const std::optional<QString>& emoji, const std::optional<QString>& customEmojiId,
                                    bool remove)
{
    QJsonObject payload { { QStringLiteral("messageId"), messageId } };
    if (emoji)
        payload.insert(QStringLiteral("emoji"), *emoji);
    if (customEmojiId)
        payload.insert(QStringLiteral("customEmojiId"), *customEmojiId);
    sendOn(chatSocket(conversationId), remove ? QStringLiteral("reaction:remove") : QStringLiteral("reaction:add"),
           payload);
}

void WebSocketService::sendPresenceStatus(UserStatus status)
{
    sendOn(m_presenceSocket, QStringLiteral("presence:set"), { { QStringLiteral("status"), rec::rawValue(status) } });
}

void WebSocketService::sendVoiceSignal(const QString& type, const QString& key, const QString& value)
{
    // Calls belong to no conversation, so their signals travel on the presence socket and are lost
    // when it is missing.
    sendOn(m_presenceSocket, type, { { key, value } });
}

void WebSocketService::sendVoiceCall(const QString& targetUserId)
{
    sendVoiceSignal(QStringLiteral("voice:call"), QStringLiteral("targetUserId"), targetUserId);
}
void WebSocketService::sendVoiceAnswer(const QString& callId)
{
    sendVoiceSignal(QStringLiteral("voice:answer"), QStringLiteral("callId"), callId);
}
void WebSocketService::sendVoiceDecline(const QString& callId)
{
    sendVoiceSignal(QStringLiteral("voice:decline"), QStringLiteral("callId"), callId);
}
void WebSocketService::sendVoiceCancel(const QString& callId)
{
    sendVoiceSignal(QStringLiteral("voice:cancel"), QStringLiteral("callId"), callId);
}
void WebSocketService::sendVoiceEnd(const QString& callId, const std::optional<QString>& reason)
{
    if (!reason)
        return sendVoiceSignal(QStringLiteral("voice:end"), QStringLiteral("callId"), callId);
    sendOn(m_presenceSocket, QStringLiteral("voice:end"),
           { { QStringLiteral("callId"), callId }, { QStringLiteral("reason"), *reason } });
}

// ---- Incoming: chat ------------------------------------------------------------

void WebSocketService::handleChatEvent(const QString& conversationId, const QString& text)
{
    using namespace socketevent;
    const std::optional<Envelope> e = readEnvelope(text);
    // Chat events all need their payload. A type without a branch below and a payload that does
    // not fit its type are ignored without a log line.
    if (!e || !e->payload)
        return;
    const QJsonObject& p = *e->payload;
    const QString& type = e->type;

    if (type == QLatin1StringView("message:new")) {
        if (const auto message = readPayload<Message>(p)) {
            // The sender's own echo names the pending entry it confirms.
            const QJsonValue tempId = p.value(QLatin1StringView("tempId"));
            // A tempId that is missing or not a string becomes an empty optional; the message is
            // delivered either way.
            Q_EMIT messageReceived(conversationId, *message,
                                   tempId.isString() ? std::optional<QString>(tempId.toString()) : std::nullopt);
        }
    } else if (type == QLatin1StringView("message:update")) {
        if (const auto event = readPayload<MessageUpdate>(p))
            Q_EMIT messageUpdated(conversationId, event->messageId, event->linkPreview.toLinkPreview());
    } else if (type == QLatin1StringView("message:read")) {
        // An unreadable readAt becomes the current UTC time, so the message still counts as read.
        if (const auto event = readPayload<MessageRead>(p))
            Q_EMIT messageRead(conversationId, event->messageId,
                               DateRule::parse(event->readAt).value_or(QDateTime::currentDateTimeUtc()));
    } else if (type == QLatin1StringView("message:edit")) {
        if (const auto event = readPayload<MessageEdit>(p))
            Q_EMIT messageEdited(conversationId, event->messageId, event->content, parseDate(event->editedAt));
    } else if (type == QLatin1StringView("message:delete")) {
        if (const auto event = readPayload<MessageDelete>(p))
            Q_EMIT messageDeleted(conversationId, event->messageId);
    } else if (type == QLatin1StringView("typing:start") || type == QLatin1StringView("typing:stop")) {
        const auto event = readPayload<Typing>(p);
        if (!event)
            return;
        const bool typing = type == QLatin1StringView("typing:start");
        if (typing) {
            m_typingUsers[conversationId].insert(event->userId);
            Q_EMIT typingUsersChanged();
        } else if (auto it = m_typingUsers.find(conversationId); it != m_typingUsers.end()) {
            it->remove(event->userId);
            Q_EMIT typingUsersChanged();
        }
        // Emitted even for a stop from someone not known to be typing, where the stored set has
        // not changed.
        Q_EMIT typingChange(conversationId, event->userId, typing);
    } else if (type == QLatin1StringView("reaction:added") || type == QLatin1StringView("reaction:removed")) {
        const auto event = readPayload<ReactionChange>(p);
        if (!event)
            return;
        if (type == QLatin1StringView("reaction:added"))
            Q_EMIT reactionAdded(conversationId, event->messageId, event->toEvent(true));
        else
            Q_EMIT reactionRemoved(conversationId, event->messageId, event->toEvent(false));
    }
}

// ---- Incoming: presence --------------------------------------------------------

void WebSocketService::handlePresenceEvent(const QString& text)
{
    using namespace socketevent;
    const std::optional<Envelope> e = readEnvelope(text);
    // The payload is checked branch by branch here: a room:joined, an emoji change or a
    // notification:new has its effect or its log line even without one.
    if (!e)
        return;
    const QString& type = e->type;

    if (type == QLatin1StringView("room:joined")) {
        const auto event = e->payload ? readPayload<RoomJoined>(*e->payload) : std::nullopt;
        if (event && event->users) {
            PresenceMap map;
            for (const PresenceEntry& entry : *event->users) {
                // Entries lacking id or status are skipped; for an id listed twice the later
                // status wins.
                if (entry.userId && entry.status)
                    map.insert(*entry.userId, *entry.status);
            }
            setOnlineUsers(std::move(map));
            // Emitted for each roster, while setOnlineUsers announces a changed one alone.
            Q_EMIT presenceChange(m_onlineUsers);
        }
        // Outside the roster test, so a roster that cannot be read does not hold back the
        // catch-up. The flag is cleared before the signal, which thus fires once per reconnect.
        if (m_pendingPresenceReconnect) {
            m_pendingPresenceReconnect = false;
            logLine(QStringLiteral("Presence reconnected — firing catch-up callback"));
            Q_EMIT presenceReconnected();
        }
        return;
    }
    if (type == QLatin1StringView("emoji:registry-updated") || type == QLatin1StringView("emoji:pack-deleted")) {
        const auto event = e->payload ? readPayload<EmojiRegistryChange>(*e->payload) : std::nullopt;
        const std::optional<QString> orgId = event ? event->organizationId : std::nullopt;
        // Sent on a later turn, with the service as context so that it is dropped if the service
        // goes first. A payload that cannot be read still invalidates, with an empty organization
        // id for the listener to interpret.
        QTimer::singleShot(0, this, [this, orgId] { Q_EMIT emojiRegistryInvalidated(orgId); });
        return;
    }
    if (type == QLatin1StringView("notification:new")) {
        logLine(QStringLiteral("Received notification:new from presence socket"));
        const auto event = e->payload ? readPayload<NotificationNew>(*e->payload) : std::nullopt;
        if (!event) {
            logLine(QStringLiteral("  Failed to parse notification:new payload"));
            return;
        }
        // Ids and lengths only: what people wrote stays out of the log.
        logLine(QStringLiteral("  channel: %1, message: %2, content: %3 characters")
                    .arg(event->channelId, event->messageId.value_or(QStringLiteral("none")))
                    .arg(event->content.size()));
        Q_EMIT notificationRelayed(event->channelId, event->senderName, event->content, event->messageId,
                                   parseDate(event->createdAt));
        return;
    }
    if (!e->payload)
        return;
    const QJsonObject& p = *e->payload;

    if (type == QLatin1StringView("presence:update")) {
        const auto event = readPayload<PresenceUpdate>(p);
        if (!event)
            return;
        // An offline user is taken out of the map, not stored with that status; a status for an
        // unknown user adds them.
        if (event->status == UserStatus::offline)
            m_onlineUsers.remove(event->userId);
        else
            m_onlineUsers.insert(event->userId, event->status);
        // The map was edited in place, past setOnlineUsers, so both signals follow here even when
        // the status was the same.
        Q_EMIT onlineUsersChanged();
        Q_EMIT presenceChange(m_onlineUsers);
    } else if (type == QLatin1StringView("notification:mark-read")) {
        if (const auto event = readPayload<NotificationMarkRead>(p))
            Q_EMIT remoteMarkRead(event->channelId,
                                  parseDate(event->lastReadAt).value_or(QDateTime::currentDateTimeUtc()));
    } else if (type == QLatin1StringView("voice:token")) {
        // Nothing of this event is logged: it holds the call's access token.
        if (const auto event = readPayload<VoiceToken>(p))
            Q_EMIT voiceToken(event->url, event->token, event->roomName);
    } else if (type == QLatin1StringView("voice:ring")) {
        if (const auto event = readPayload<VoiceRing>(p))
            Q_EMIT voiceRing(event->callId, event->callerId, event->callerName);
    } else if (type == QLatin1StringView("voice:call-state")) {
        if (const auto event = readPayload<VoiceCallState>(p))
            Q_EMIT voiceCallState(event->callId, event->status);
    } else if (type == QLatin1StringView("voice:call-ended")) {
        // Voice events are just passed on; no call state is kept here, so listeners match ring,
        // state and end by callId.
        if (const auto event = readPayload<VoiceCallEnded>(p))
            Q_EMIT voiceCallEnded(event->callId, event->reason, event->duration);
    }
}
