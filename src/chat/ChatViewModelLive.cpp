// The conversation kept live from its chat connection: arrivals, echoes,
// typing, link previews, read marks, edits and deletions, and recovery.
#include "ChatViewModel.h"

#include "api/ConversationService.h"
#include "chat/ChatLog.h"
#include "chat/ChatSharedState.h"
#include "model/ClientError.h"
#include "platform/AppActivation.h"
#include "realtime/WebSocketService.h"
#include "session/AppState.h"
#include "session/ConversationRepository.h"
#include "session/PendingMessages.h"

namespace {

// Fire and forget: holds the service and the id, never the view model.
QCoro::Task<void> postReadMark(std::shared_ptr<ConversationService> service, QString conversationId)
{
    // Nobody awaits this task, so a failure is logged here and goes no further.
    try {
        co_await service->markAsRead(conversationId);
    } catch (...) {
        chatLog(QStringLiteral("REST mark-as-read fallback failed: ") + describeError(std::current_exception()));
    }
}

} // namespace

// Returns the first match, or -1. The position holds only until the list is next changed, so
// callers look it up right before use.
qsizetype ChatViewModel::indexOfId(const QString& id) const
{
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        if (m_messages.at(i).id == id)
            return i;
    }
    return -1;
}

// Swaps one row for one, so the positions of the other messages do not move.
void ChatViewModel::replaceMessage(qsizetype index, Message message) { spliceMessages(index, 1, std::move(message)); }

// Fills what is derived locally and does not come with the message: the thumbnail of the message
// replied to, taken from the loaded ones, and the text with its links. While the user's id is
// unknown, the message is styled as someone else's.
void ChatViewModel::prepareIncoming(Message& message) const
{
    message.fillReplyThumbnail(m_messages);
    const std::optional<QString>& me = lastKnownCurrentUserId();
    message.cachedAttributedContent = linkifiedContent(message.content, me && message.authorId == *me);
}

// Needs a signed-in user, and otherwise connects nothing. It registers with the pending messages
// before listening for events, so sends are attached to this chat when echoes begin to arrive.
// runRecovery() calls it again after dropping the socket.
void ChatViewModel::connectChat()
{
    if (!m_appState || !m_appState->currentUser()) {
        chatLog(QStringLiteral("connectChat() skipped — no appState or user"));
        return;
    }
    const QString channelId = m_conversation->id();
    chatLog(QStringLiteral("connectChat() for channel: ") + channelId);
    const User& user = *m_appState->currentUser();
    WebSocketService& s = m_appState->webSocketService();
    m_appState->pendingMessages().openChat(this, channelId, user.id, user.name);

    // The service reports on other conversations too, so each handler here starts by dropping ids
    // that are not isMine(). The connection handles are gathered and given to ChatSharedState
    // along with the service; this object keeps none of them.
    QList<QMetaObject::Connection> heard {
        connect(&s, &WebSocketService::messageReceived, this, &ChatViewModel::handleMessageReceived),
        connect(&s, &WebSocketService::typingChange, this, &ChatViewModel::handleTypingChange),
        connect(&s, &WebSocketService::messageUpdated, this, &ChatViewModel::handleMessageUpdated),
        connect(&s, &WebSocketService::messageRead, this, &ChatViewModel::handleMessageRead),
        connect(&s, &WebSocketService::messageEdited, this, &ChatViewModel::handleMessageEdited),
        connect(&s, &WebSocketService::messageDeleted, this, &ChatViewModel::handleMessageDeleted),
    };
    heard.append(connect(&s, &WebSocketService::chatReconnected, this, &ChatViewModel::catchUp));
    heard.append(installReactionHandlers());
    ChatSharedState::instance().takeChatEvents(&s, std::move(heard));
}

// Undoes the openChat() of connectChat(). The socket and the signal connections are not touched
// here.
void ChatViewModel::disconnectChat()
{
    chatLog(QStringLiteral("disconnectChat() for channel: ") + m_conversation->id());
    if (m_appState)
        m_appState->pendingMessages().closeChat(this, m_conversation->id());
}

// Each arrival restarts the full period for all highlighted messages. With a period of 2 s,
// arrivals at 0 s and 1.5 s both lose their highlight at 3.5 s.
void ChatViewModel::restartNewMessageCleanup()
{
    if (m_newMessageCleanupTask)
        m_newMessageCleanupTask->cancel();
    const TaskHandle task;
    // Stored before the run starts, because the run compares its own handle with the stored one at
    // the end.
    setNewMessageCleanupTask(task);
    runNewMessageCleanup(task);
}

QCoro::Task<void> ChatViewModel::runNewMessageCleanup(TaskHandle task)
{
    const QPointer<ChatViewModel> self(this);
    const bool cancelled = co_await m_clock.sleep(kNewMessageHighlightMs, task);
    // The guard comes first because the members may be gone. The handle is asked as well, for a
    // cancel that came after the sleep had ended but before this resumed.
    if (!self || cancelled || task.isCancelled())
        co_return;
    setNewlyAddedMessageIds({});
    // Forgets the handle only if it is still this run's; a newer run may have stored its own by
    // now.
    if (m_newMessageCleanupTask == task)
        setNewMessageCleanupTask(std::nullopt);
}

// Either appends the message or merges it into the row it belongs to, then updates cache, sidebar
// and read state. An event that arrives twice matches by id the second time and replaces its row,
// so no duplicate appears.
void ChatViewModel::handleMessageReceived(const QString& conversationId, const Message& message,
                                          const std::optional<QString>& tempId)
{
    if (!isMine(conversationId))
        return;
    // A pending entry is confirmed by the tempId its echo carries; an echo
    // without one may take the oldest pending entry of equal content, and
    // only when it is the user's own.
    const std::optional<QString> me = currentUserId();
    const bool own = me && message.authorId == *me;
    qsizetype match = -1;
    // The first hit wins. With "hi" pending twice, an echo without a tempId takes the earlier one,
    // and the next echo the later one, since the first is no longer optimistic. A tempId that fits
    // no entry rules out matching by content.
    for (qsizetype i = 0; i < m_messages.size() && match < 0; ++i) {
        const Message& entry = m_messages.at(i);
        if (entry.id == message.id)
            match = i;
        else if (own && entry.isOptimistic && (tempId ? entry.id == *tempId : entry.content == message.content))
            match = i;
    }

    Message incoming = message;
    if (match < 0) {
        prepareIncoming(incoming);
        // A message of the user's own that matches nothing, such as one sent from another device,
        // is highlighted like any other.
        QSet<QString> ids = m_newlyAddedMessageIds;
        ids.insert(incoming.id);
        setNewlyAddedMessageIds(std::move(ids));
        spliceMessages(m_messages.size(), 0, std::move(incoming));
        rebuildMessageLayout();
        restartNewMessageCleanup();
    } else {
        const Message& entry = m_messages.at(match);
        // Local pictures give way to the server's addresses.
        if (entry.attachments) {
            for (const Attachment& a : *entry.attachments) {
                // An empty address marks a picture known only locally, with its thumbnail cached
                // under the attachment's id. It is dropped before the row is replaced, while the
                // old attachments can still be read.
                if (a.url.isEmpty())
                    thumbnailCache().remove(a.id);
            }
        }
        // The row keeps the identity of the pending entry it grew from.
        if (entry.isOptimistic || entry._displayId)
            incoming._displayId = entry.displayId();
        // Copied out now because entry refers into the list, and replaceMessage() below overwrites
        // what it refers to.
        const std::optional<QString> confirmed = entry.isOptimistic ? std::optional<QString>(entry.id) : std::nullopt;
        prepareIncoming(incoming);
        replaceMessage(match, std::move(incoming));
        rebuildMessageLayout();
        // Confirmed last, when the list already holds the message under its server id.
        if (confirmed)
            confirmPending(*confirmed, message.id);
    }

    // In a chat with oneself there is no other reader to wait for, so the message counts as read
    // at once. The row is looked up again because it was just added or replaced.
    if (m_conversation->isSelfChat()) {
        const qsizetype i = indexOfId(message.id);
        if (i >= 0 && !m_messages.at(i).isRead) {
            Message read = m_messages.at(i);
            read.isRead = true;
            replaceMessage(i, std::move(read));
        }
    }
    scheduleCacheSync();
    if (!m_appState)
        return;
    m_appState->conversationRepository().applyOptimisticSidebarUpdate(m_conversation->id(), message, false,
                                                                      QStringLiteral("active_chat_message"));
    // Messages that arrive while the app is in the background stay unread; markAsRead() can report
    // them later.
    if (m_appState->activation().isActive() && !own)
        m_appState->webSocketService().markMessagesRead(m_conversation->id(), { message.id });
}

void ChatViewModel::handleTypingChange(const QString& conversationId, const QString& userId, bool isTyping)
{
    if (!isMine(conversationId))
        return;
    // The user's own typing, for instance on another device, is not shown.
    if (m_appState && m_appState->currentUser() && m_appState->currentUser()->id == userId)
        return;
    // As a set, repeated start events for one person count once, and a stop without a start
    // changes nothing.
    QSet<QString> users = m_typingUsers;
    if (isTyping)
        users.insert(userId);
    else
        users.remove(userId);
    setTypingUsers(std::move(users));
}

void ChatViewModel::handleMessageUpdated(const QString& conversationId, const QString& messageId,
                                         const LinkPreview& preview)
{
    if (!isMine(conversationId))
        return;
    const qsizetype i = indexOfId(messageId);
    if (i < 0)
        return;
    // Messages are changed as a copy and put back through replaceMessage(), here and in the other
    // handlers, rather than edited in place.
    Message updated = m_messages.at(i);
    updated.linkPreview = preview;
    replaceMessage(i, std::move(updated));
}

void ChatViewModel::handleMessageRead(const QString& conversationId, const QString& messageId, const QDateTime&)
{
    if (!isMine(conversationId))
        return;
    const qsizetype i = indexOfId(messageId);
    if (i < 0)
        return;
    Message read = m_messages.at(i);
    read.isRead = true;
    replaceMessage(i, std::move(read));
}

void ChatViewModel::handleMessageEdited(const QString& conversationId, const QString& messageId, const QString& content,
                                        const std::optional<QDateTime>& editedAt)
{
    if (!isMine(conversationId))
        return;
    const qsizetype i = indexOfId(messageId);
    if (i < 0)
        return;
    Message edited = m_messages.at(i);
    edited.content = content;
    edited.editedAt = editedAt;
    edited.source = QStringLiteral("USER");
    // An edit event shows that the server knows the message, so the row must not be taken for a
    // pending entry by a later echo of equal content.
    edited.isOptimistic = false;
    // Links stay live and the row keeps its identity.
    const std::optional<QString>& me = lastKnownCurrentUserId();
    edited.cachedAttributedContent = linkifiedContent(content, me && edited.authorId == *me);
    replaceMessage(i, std::move(edited));
    // Only an edit asked for here is confirmed; one made elsewhere updates the row without the
    // signal. Removing the id also makes the signal come once per request.
    if (m_editsAsked.remove(messageId))
        Q_EMIT editConfirmed();
    scheduleCacheSync();
    if (m_appState)
        m_appState->conversationRepository().scheduleSidebarReconcile({ m_conversation->id() },
                                                                      QStringLiteral("message_edit"), 0);
}

void ChatViewModel::handleMessageDeleted(const QString& conversationId, const QString& messageId)
{
    if (!isMine(conversationId))
        return;
    // Taken before the row is removed, as the sidebar needs the time afterwards. It stays invalid
    // when the message is not loaded, and the sidebar is still told.
    QDateTime sentAt;
    for (const Message& m : std::as_const(m_messages)) {
        if (m.id == messageId)
            sentAt = m.createdAt;
    }
    // The request is forgotten even when no row is found, but the confirmation is sent only when
    // one was removed.
    const bool asked = m_deletionsAsked.remove(messageId);
    if (removeMessagesWithId(messageId) > 0) {
        rebuildMessageLayout();
        if (asked)
            Q_EMIT deletionConfirmed();
    }
    scheduleCacheSync();
    if (m_appState) {
        // The sidebar's preview follows the delete back to the message before.
        m_appState->conversationRepository().previewMessageDeleted(m_conversation->id(), sentAt);
        m_appState->conversationRepository().scheduleSidebarReconcile({ m_conversation->id() },
                                                                      QStringLiteral("message_delete"), 0);
    }
}

// Collects the loaded messages of others, including those already marked as read. Pending entries
// are left out because their ids are local. Over the socket the ids are sent; without a socket,
// the request names just the conversation.
void ChatViewModel::markAsRead()
{
    const std::optional<QString> me = currentUserId();
    if (!me)
        return;
    QStringList ids;
    for (const Message& m : std::as_const(m_messages)) {
        if (m.authorId != *me && !m.isOptimistic)
            ids.append(m.id);
    }
    if (ids.isEmpty())
        return;
    WebSocketService& s = m_appState->webSocketService();
    if (s.chatSocket(m_conversation->id()))
        s.markMessagesRead(m_conversation->id(), ids);
    else
        postReadMark(m_conversationService, m_conversation->id());
}

void ChatViewModel::recoverIfStale(const QString& conversationId)
{
    if (!isMine(conversationId) || m_isRecoveringFromRelay)
        return;
    // Set before the coroutine starts, since that runs at once up to its first wait. Calls that
    // come in during the recovery are dropped, not queued.
    setIsRecoveringFromRelay(true);
    runRecovery();
}

// The order matters: drop the old socket, connect, load, then mark as read, so that the marks
// cover the messages just loaded and can go over the new connection.
QCoro::Task<void> ChatViewModel::runRecovery()
{
    const QPointer<ChatViewModel> self(this);
    const QString channelId = m_conversation->id();
    chatLog(QStringLiteral("Recovering stale chat socket for channel ") + channelId);
    // A fresh connection, even when sends wait on the stale one.
    if (m_appState)
        m_appState->webSocketService().disconnectChat(channelId);
    connectChat();
    co_await loadMessages();
    if (!self)
        co_return;
    markAsRead();
    if (m_appState)
        m_appState->conversationRepository().scheduleSidebarReconcile({ channelId }, QStringLiteral("relay_recovery"),
                                                                      0);
    setIsRecoveringFromRelay(false);
}

void ChatViewModel::catchUp(const QString& conversationId)
{
    if (!isMine(conversationId))
        return;
    // Reconnects during a running fetch are folded into one more round: three of them still cause
    // a single repeat.
    if (m_isCatchingUp) {
        m_catchUpAgain = true;
        return;
    }
    m_isCatchingUp = true;
    runCatchUp();
}

QCoro::Task<void> ChatViewModel::runCatchUp()
{
    const QPointer<ChatViewModel> self(this);
    const QString channelId = m_conversation->id();
    const std::shared_ptr<ConversationService> service = m_conversationService;
    do {
        // Cleared before the fetch, so a reconnect that happens while it is under way sets it
        // again and the loop goes round once more.
        m_catchUpAgain = false;
        chatLog(QStringLiteral("Chat socket back for channel ") + channelId
                + QStringLiteral(" — fetching what it missed"));
        // A load started meanwhile brings the newest page itself.
        const quint64 generation = m_loadGeneration;
        std::optional<ConversationService::MessagesPage> page;
        // A failed fetch leaves page empty, which skips the merge but still honours a repeat that
        // was asked for meanwhile.
        try {
            page = co_await service->fetchMessages(channelId, std::nullopt, ConversationService::kPageSize);
        } catch (...) {
            if (!self)
                co_return;
            chatLog(QStringLiteral("Failed to catch up after the socket came back: ")
                    + describeError(std::current_exception()));
        }
        if (!self)
            co_return;
        // If the generation moved during the fetch, another load has taken over and this page is
        // discarded rather than laid over its result.
        if (page && generation == m_loadGeneration) {
            // Pages older than this one stay loaded: where paging goes on
            // from does not move unless the page left a gap behind it.
            bool overlaps = false;
            // Has to be found out before applyLoadedPage(), which brings the page's own ids into
            // the list. Say messages 41 to 90 are loaded: a page of 61 to 110 overlaps, so paging
            // goes on from 41. A page of 111 to 160 does not, so its own cursor stays and paging
            // back leads into the gap from 91 to 110.
            for (const Message& m : std::as_const(page->messages))
                overlaps = overlaps || indexOfId(m.id) >= 0;
            const std::optional<QString> cursor = m_oldestCursor;
            const bool more = m_hasMoreOlder;
            applyLoadedPage(std::move(page->messages), std::move(page->nextCursor));
            if (overlaps) {
                setOldestCursor(cursor);
                setHasMoreOlder(more);
            }
            if (m_appState)
                m_appState->conversationRepository().markConversationRead(channelId, false);
            markAsRead();
            if (m_appState)
                m_appState->conversationRepository().scheduleSidebarReconcile({ channelId },
                                                                              QStringLiteral("chat_reconnect"), 0);
        }
    } while (m_catchUpAgain);
    m_isCatchingUp = false;
}
