/*
 * Keeps the edits, deletions and reactions made to a message that the server has not confirmed
 * yet, and sends them once its server id is known. begin opens an entry under the temporary id,
 * hold adds changes to it, and confirm or withdraw ends it and emits settled, which serverIdOf
 * waits for. While a chat has a screen, that screen confirms its sends; after the last one closes,
 * handleEcho does. The sets of screens, lingering chats and own connections together decide when a
 * chat's connection may be closed.
 */
#include "PendingMessages.h"

#include "model/Log.h"
#include "realtime/WebSocket.h"
#include "realtime/WebSocketService.h"

#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>

namespace {

void logPending(const QString& text) { Log::line(QLatin1StringView("[PendingMessages]"), text); }

// The longest a reply waits for the message it answers.
constexpr qint64 kReplyWaitMs = 30000;

} // namespace

PendingMessages::PendingMessages(WebSocketService& sockets, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_sockets(sockets)
    , m_clock(clock)
{
    connect(&sockets, &WebSocketService::messageReceived, this, &PendingMessages::handleEcho);
}

PendingMessages::~PendingMessages()
{
    m_life.cancel();
    for (TaskHandle& linger : m_lingering)
        linger.cancel();
}

void PendingMessages::openChat(const QObject* screen, const QString& conversationId, const QString& userId,
                               const std::optional<QString>& userName)
{
    // Screens are kept as a set, so a chat shown twice stays open until both have closed.
    m_screens[conversationId].insert(screen);
    m_chatUsers.insert(conversationId, { userId, userName });
    // The screen takes over a connection opened for held changes. sendOverOwnConnection then finds
    // its count gone and leaves the closing to the screen.
    m_ownConnections.remove(conversationId);
    // The echoes still due arrive on the connection kept open: a new one
    // would miss them.
    if (auto linger = m_lingering.find(conversationId); linger != m_lingering.end()) {
        linger->cancel();
        m_lingering.erase(linger);
        if (m_sockets.chatSocket(conversationId))
            return;
    }
    m_sockets.connectChat(conversationId, userId, userName);
}

void PendingMessages::closeChat(const QObject* screen, const QString& conversationId)
{
    forgetScreen(screen, conversationId);
    if (m_screens.contains(conversationId) || m_lingering.contains(conversationId))
        return;
    // With no send waiting for its echo there is nothing to linger for.
    if (!hasSendsIn(conversationId)) {
        m_sockets.disconnectChat(conversationId);
        return;
    }
    const TaskHandle linger;
    m_lingering.insert(conversationId, linger);
    const QPointer<PendingMessages> self(this);
    m_clock.schedule(kLingerMs, linger, [self, conversationId, linger](bool cancelled) {
        // The handle tells this timer from a later one. If the chat is reopened and closed again
        // within kLingerMs, the map holds the second handle and the first timer must not cut that
        // wait short.
        if (cancelled || !self || self->m_lingering.value(conversationId) != linger)
            return;
        self->m_lingering.remove(conversationId);
        // Held changes may be going out on this connection just now; sendOverOwnConnection closes
        // it when it is done.
        if (!self->m_screens.contains(conversationId) && !self->m_ownConnections.contains(conversationId)) {
            logPending(QStringLiteral("No echo in time, closing the chat of ") + conversationId);
            self->m_sockets.disconnectChat(conversationId);
        }
    });
}

void PendingMessages::forgetScreen(const QObject* screen, const QString& conversationId)
{
    auto screens = m_screens.find(conversationId);
    if (screens == m_screens.end())
        return;
    screens->remove(screen);
    if (!screens->isEmpty())
        return;
    m_screens.erase(screens);
    // Only the last screen to leave detaches the sends. Opening the chat again does not clear the
    // flag, so their echoes are still confirmed by handleEcho.
    detachSendsIn(conversationId);
}

void PendingMessages::detachSendsIn(const QString& conversationId)
{
    for (Send& send : m_sends) {
        if (send.conversationId == conversationId)
            send.detached = true;
    }
}

void PendingMessages::begin(const QString& conversationId, const QString& tempId)
{
    // A send begun while no screen shows the chat is detached from the start.
    m_sends.insert(tempId, { conversationId, {}, !m_screens.contains(conversationId) });
}

void PendingMessages::hold(const QString& tempId, Change change)
{
    // A change to an id that is not waiting is dropped, so the caller must act on a settled
    // message by its server id.
    if (auto send = m_sends.find(tempId); send != m_sends.end())
        send->changes.append(std::move(change));
}

QList<PendingMessages::Change> PendingMessages::confirm(const QString& tempId, const QString& serverId)
{
    auto found = m_sends.find(tempId);
    if (found == m_sends.end())
        return {};
    const Send send = std::move(*found);
    // The entry goes and the server id is recorded before settled is emitted, because a waiting
    // serverIdOf looks at both when it wakes. A second confirm of the same id finds nothing and
    // returns an empty list.
    m_sends.erase(found);
    m_confirmed.insert(tempId, serverId);
    // Must come before closeIfUnused: if the changes need their own connection, the task counts it
    // in m_ownConnections before its first wait, which keeps the chat open.
    sendChanges(send.conversationId, serverId, send.changes);
    Q_EMIT settled(tempId, serverId);
    closeIfUnused(send.conversationId);
    return send.changes;
}

QList<PendingMessages::Change> PendingMessages::withdraw(const QString& tempId)
{
    auto found = m_sends.find(tempId);
    if (found == m_sends.end())
        return {};
    const Send send = std::move(*found);
    m_sends.erase(found);
    // The held changes are handed back unsent, since the server has no message to apply them to.
    m_failed.insert(tempId);
    Q_EMIT settled(tempId, std::nullopt);
    closeIfUnused(send.conversationId);
    return send.changes;
}

QCoro::Task<std::optional<QString>> PendingMessages::serverIdOf(QString id)
{
    const QPointer<PendingMessages> self(this);
    const QDeadlineTimer deadline(kReplyWaitMs);
    // settled is emitted for any send, so each wake-up checks this id again. The deadline is
    // shared by all rounds: a wake-up for another message after 10 s leaves 20 s to wait.
    while (self && m_sends.contains(id) && !deadline.hasExpired())
        co_await qCoro(this, &PendingMessages::settled, std::chrono::milliseconds(deadline.remainingTime()));
    if (!self || m_failed.contains(id))
        co_return std::nullopt;
    if (const auto confirmed = m_confirmed.constFind(id); confirmed != m_confirmed.cend())
        co_return *confirmed;
    // Never confirmed in time: its temporary id means nothing to the server.
    if (m_sends.contains(id))
        co_return std::nullopt;
    // An id that was never a waiting send is taken for a server id and returned as it is.
    co_return id;
}

void PendingMessages::reset()
{
    m_sends.clear();
    m_confirmed.clear();
    m_failed.clear();
    // Cancelled before the map is cleared, while the handles can still be reached.
    for (TaskHandle& linger : m_lingering)
        linger.cancel();
    m_lingering.clear();
    m_ownConnections.clear();
    m_screens.clear();
    m_chatUsers.clear();
}

void PendingMessages::handleEcho(const QString& conversationId, const Message& message,
                                 const std::optional<QString>& tempId)
{
    // A send whose screen is open is confirmed by that screen, which
    // shows the changes on the server's copy.
    if (!tempId)
        return;
    const auto send = m_sends.constFind(*tempId);
    // The conversation must match as well as the temporary id, so an echo from another chat
    // settles nothing.
    if (send == m_sends.cend() || !send->detached || send->conversationId != conversationId)
        return;
    confirm(*tempId, message.id);
}

void PendingMessages::sendChanges(const QString& conversationId, const QString& serverId, const QList<Change>& changes)
{
    if (changes.isEmpty())
        return;
    const IWebSocket* socket = m_sockets.chatSocket(conversationId);
    // Decided once for the whole list, so the changes stay together and go out in the order they
    // were made.
    if (!socket || !socket->isOpen()) {
        sendOverOwnConnection(conversationId, serverId, changes);
        return;
    }
    for (const Change& change : changes) {
        switch (change.kind) {
        case Change::Kind::edit:
            m_sockets.editMessage(conversationId, serverId, change.content);
            break;
        case Change::Kind::deletion:
            m_sockets.deleteMessage(conversationId, serverId);
            break;
        case Change::Kind::reaction:
            m_sockets.sendReaction(conversationId, serverId, change.emoji,
                                   change.customEmoji ? std::optional<QString>(change.customEmoji->id) : std::nullopt,
                                   change.remove);
            break;
        }
    }
}

// The arguments are taken by value because the caller's references may be gone once the task is
// suspended.
QCoro::Task<void> PendingMessages::sendOverOwnConnection(QString conversationId, QString serverId,
                                                         QList<Change> changes)
{
    const QPointer<PendingMessages> self(this);
    const TaskHandle life = m_life;
    QPointer<IWebSocket> socket = m_sockets.chatSocket(conversationId);
    if (!socket) {
        const auto user = m_chatUsers.constFind(conversationId);
        // The user is known only if a screen has opened this chat since the last reset.
        if (user == m_chatUsers.cend()) {
            logPending(QStringLiteral("Changes to ") + serverId + QStringLiteral(" not sent: no chat user"));
            co_return;
        }
        m_sockets.connectChat(conversationId, user->userId, user->userName);
        socket = m_sockets.chatSocket(conversationId);
    }
    // Kept open until these are sent.
    ++m_ownConnections[conversationId];
    if (socket && !socket->isOpen())
        co_await qCoro(socket.data(), &IWebSocket::connected, std::chrono::milliseconds(kConnectMs));
    if (!self || life.isCancelled())
        co_return;
    auto own = m_ownConnections.find(conversationId);
    // Several tasks may share the connection. With two the count goes 2, 1, 0 and only the second
    // closes; a missing entry means that a screen has taken over.
    const bool last = own != m_ownConnections.end() && --*own == 0;
    if (last)
        m_ownConnections.erase(own);
    // Looked up again, as the connection may have been replaced or closed during the wait. Found
    // open, it lets sendChanges send directly and not start another task.
    socket = m_sockets.chatSocket(conversationId);
    if (socket && socket->isOpen())
        sendChanges(conversationId, serverId, changes);
    else
        logPending(QStringLiteral("Changes to ") + serverId + QStringLiteral(" not sent: no chat connection"));
    if (last)
        closeIfUnused(conversationId, true);
}

bool PendingMessages::hasSendsIn(const QString& conversationId) const
{
    for (const Send& send : m_sends) {
        if (send.conversationId == conversationId)
            return true;
    }
    return false;
}

void PendingMessages::closeIfUnused(const QString& conversationId, bool openedHere)
{
    // A screen, an unconfirmed send or a task still sending each keeps the connection open.
    if (m_screens.contains(conversationId) || hasSendsIn(conversationId) || m_ownConnections.contains(conversationId))
        return;
    const auto linger = m_lingering.find(conversationId);
    const bool lingering = linger != m_lingering.end();
    if (lingering) {
        linger->cancel();
        m_lingering.erase(linger);
    }
    // Without a linger, and unless the connection was held for changes, the chat was not left to
    // this class to close, so it stays as it is.
    if (lingering || openedHere)
        m_sockets.disconnectChat(conversationId);
}
