/*
 * Keeps one conversation's messages: loads the newest page and older ones, merges them with what
 * is shown, and writes the result to the cache shared by all chat screens. A new list is built in
 * the shared spare storage, adoptMessages() swaps it in, and the layout rebuilt after it brings
 * the list model up to date. The loads are coroutines that hold a QPointer to the view model and
 * look at it again after each wait. A load counter and the paging cursor tell a late answer from a
 * current one.
 */
#include "ChatViewModel.h"

#include "api/ConversationService.h"
#include "chat/Assign.h"
#include "chat/ChatLog.h"
#include "chat/ChatSharedState.h"
#include "message/LocalTimeZone.h"
#include "model/ClientError.h"
#include "model/Log.h"
#include "session/AppState.h"
#include "session/ConversationRepository.h"

#include <QJSEngine>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

void logChatViewModel(const QString& text) { chatLog(text); }

QString flagText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

ChatSharedState& shared() { return ChatSharedState::instance(); }

// Whether two lists hold the same entries at the same places, whatever
// their contents: a change of that kind leaves the layout valid.
bool sameIds(const QList<Message>& a, const QList<Message>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i).id != b.at(i).id)
            return false;
    }
    return true;
}

} // namespace

// Shows the cached list, if there is one, before any load has run. No app state is set yet, so the
// layout built here takes the user from lastKnownCurrentUserId(), which is why that id is stored
// first; without an id passed in, the one from an earlier screen is used.
ChatViewModel::ChatViewModel(ConversationPtr conversation, std::optional<QString> currentUserId, Clock& clock,
                             QObject* parent)
    : QObject(parent)
    , m_conversation(std::move(conversation))
    , m_conversationService(std::make_shared<ConversationService>())
    , m_messagesModel(new ChatMessagesModel(this))
    , m_clock(clock)
    , m_session(shared().session())
{
    Q_ASSERT(m_conversation);
    m_messagesModel->setTimeFormatter(&messageTimeFormatter());
    if (currentUserId)
        lastKnownCurrentUserId() = std::move(currentUserId);
    QList<Message> cached = messageCache().value(m_conversation->id());
    if (!cached.isEmpty()) {
        setMessages(std::move(cached));
        rebuildMessageLayout();
    }
}

ChatViewModel::~ChatViewModel()
{
    // Ends the retry wait in loadMessages(), which sleeps on a copy of this handle.
    m_life.cancel();
    // Its loads are on the process-wide client, which stays.
    m_conversationService->endReads();
    if (m_newMessageCleanupTask)
        m_newMessageCleanupTask->cancel();
    // The lag names its owner by address. Left behind, it could be taken for that of a later view
    // model created at the same place.
    if (shared().spareLag() && shared().spareLag()->owner == this)
        shared().spareLag().reset();
    if (m_appState)
        m_appState->pendingMessages().forgetScreen(this, m_conversation->id());
    // A write still waiting is done now rather than lost with the screen.
    if (m_cacheSyncTask && !m_cacheSyncTask->isCancelled()) {
        m_cacheSyncTask->cancel();
        storeInCache();
    }
}

// ---- Shared state ----

QHash<QString, QList<Message>>& ChatViewModel::messageCache() { return shared().messageCache(); }
LocalThumbnails& ChatViewModel::thumbnailCache() { return shared().thumbnailCache(); }
// Handed out by reference: an assignment through it is seen by the other view models too.
std::optional<QString>& ChatViewModel::lastKnownCurrentUserId() { return shared().lastKnownCurrentUserId(); }
const LinkDetector& ChatViewModel::linkDetector() { return shared().linkDetector(); }
MessageTimeFormatter& ChatViewModel::messageTimeFormatter() { return shared().messageTimeFormatter(); }
DayLabelFormatter& ChatViewModel::dayLabelFormatter() { return shared().dayLabelFormatter(); }

// ---- Fields ----

Conversation* ChatViewModel::conversationObject() const
{
    // The repository holds it too: the JavaScript collector must never take it.
    QJSEngine::setObjectOwnership(m_conversation.get(), QJSEngine::CppOwnership);
    return m_conversation.get();
}

void ChatViewModel::setMessages(QList<Message> messages) { swapInMessages(messages); }

// After a swap `next` holds the list that was shown before. An equal list changes nothing: the
// revision stays, no signal goes out, and a later refreshMessageLayout() can keep the layout it
// has.
void ChatViewModel::swapInMessages(QList<Message>& next)
{
    if (next == m_messages)
        return;
    adoptMessages(next);
}

void ChatViewModel::adoptMessages(QList<Message>& next)
{
    adoptMessages(next, sameIds(m_messages, next), std::nullopt);
}

void ChatViewModel::adoptMessages(QList<Message>& next, bool inPlace, std::optional<ChatMessagesModel::Hint> hint)
{
    // Whatever the spare held of this list no longer follows it.
    std::optional<ChatSharedState::SpareLag>& lag = shared().spareLag();
    if (lag && lag->owner == this)
        lag.reset();
    // Kept until the list model is next updated, here or in assignLayout(), whichever first finds
    // a layout as long as the list. It is taken out with std::exchange, so it serves a single
    // update and cannot describe a later one.
    m_modelHint = hint;
    m_messages.swap(next);
    ++m_messagesRevision;
    Q_EMIT messagesChanged();
    // A change that moves no entry shows at once; one that does waits for
    // the rebuild that follows it.
    if (inPlace && m_messageLayout.size() == m_messages.size())
        m_messagesModel->update(m_messageLayout, m_messages, std::exchange(m_modelHint, std::nullopt));
}

// Returns the spare filled with the entries of m_messages, ready for one edit. When the spare
// still holds this view model's previous list, only the entries that differ are written; otherwise
// the whole list is copied into it.
QList<Message>& ChatViewModel::followingList()
{
    ChatSharedState& state = shared();
    QList<Message>& spare = state.spareMessages();
    // The cache's write is due anyway; done now, it lets go of the spare's
    // entries instead of leaving them to be copied afresh.
    if (!spare.isDetached() && m_cacheSyncTask && !m_cacheSyncTask->isCancelled()) {
        // Only worthwhile when it is the cache that shares the spare's storage. Should
        // storeInCache() refuse because the session has changed, the spare stays shared and the
        // full copy below is taken.
        const auto cached = messageCache().constFind(m_conversation->id());
        if (cached != messageCache().constEnd() && cached->constData() == spare.constData())
            storeInCache();
    }
    const std::optional<ChatSharedState::SpareLag>& lag = state.spareLag();
    // The lag is trusted only while the shown list still has the storage it was recorded for,
    // nobody else shares the spare, and the lengths add up. After inserting one entry at 5 into a
    // list of 10, the lag is from 5, behind 0, ahead 1, and 10 - 0 + 1 matches the 11 shown.
    if (lag && lag->owner == this && lag->follows == m_messages.constData() && spare.isDetached()
        && spare.size() - lag->behind + lag->ahead == m_messages.size()) {
        const qsizetype from = lag->from;
        const qsizetype common = std::min(lag->behind, lag->ahead);
        // First overwrites the places both lists have, then evens out the length, then fills what
        // was added. In the example above nothing is in common, so one empty entry goes in at 5
        // and is filled from the shown list's entry 5.
        std::copy_n(m_messages.cbegin() + from, common, spare.begin() + from);
        if (lag->behind > common)
            spare.remove(from + common, lag->behind - common);
        else if (lag->ahead > common)
            spare.insert(from + common, lag->ahead - common, Message());
        std::copy_n(m_messages.cbegin() + from + common, lag->ahead - common, spare.begin() + from + common);
        state.spareLag().reset();
        return spare;
    }
    // The extra place leaves room for the one entry spliceMessages() may insert.
    QList<Message>& fresh = spareMessages(m_messages.size() + 1);
    fresh.append(m_messages);
    return fresh;
}

// Replaces `removed` entries at `from` by `inserted`, or by nothing, and returns whether the list
// changed. It does not rebuild the layout: unless the edit was in place, the list model waits
// until the caller has done so.
bool ChatViewModel::spliceMessages(qsizetype from, qsizetype removed, std::optional<Message> inserted)
{
    const qsizetype ahead = inserted ? 1 : 0;
    // Nothing for nothing, or an entry for an equal one. Past this point equal counts mean that
    // `inserted` is set, which the next line relies on.
    if (removed == ahead && (ahead == 0 || *inserted == m_messages.at(from)))
        return false;
    // Compared by displayId(), not id: an entry that gets a new id but keeps its displayId() stays
    // in its place, and the list model is updated at once.
    const bool inPlace = removed == ahead && inserted->displayId() == m_messages.at(from).displayId();
    QList<Message>& next = followingList();
    if (removed > ahead)
        next.remove(from + ahead, removed - ahead);
    else if (ahead > removed)
        next.insert(from + removed, ahead - removed, Message());
    if (inserted)
        next[from] = std::move(*inserted);
    // The hint is made before the swap, so its pointer names the storage of the list being
    // replaced. The lag set afterwards names the new one, and must come after this call because
    // adoptMessages() drops any lag this view model owns.
    adoptMessages(next, inPlace, ChatMessagesModel::Hint { m_messages.constData(), from, from + ahead });
    // `next` is the spare again, now holding the list just replaced.
    shared().spareLag() = ChatSharedState::SpareLag { this, m_messages.constData(), from, removed, ahead };
    return true;
}

qsizetype ChatViewModel::removeMessagesWithId(const QString& id)
{
    qsizetype found = -1;
    qsizetype count = 0;
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        if (m_messages.at(i).id == id) {
            found = i;
            ++count;
        }
    }
    // One match, the usual case, goes through the spare and costs little. Several matches need not
    // be neighbours, which a single splice cannot express, so they are removed from a full copy.
    if (count == 1) {
        spliceMessages(found, 1, std::nullopt);
    } else if (count > 1) {
        QList<Message> next = m_messages;
        next.removeIf([&](const Message& m) { return m.id == id; });
        setMessages(std::move(next));
    }
    return count;
}

void ChatViewModel::releaseSpareMessages()
{
    shared().spareLag().reset();
    QList<Message>& spare = shared().spareMessages();
    // Clearing storage nobody else holds keeps its capacity for the next list. Shared storage is
    // let go instead, which leaves the other holder's entries alone.
    if (spare.isDetached())
        spare.clear();
    else
        spare = QList<Message>();
}

// Returns the spare empty and with room for at least `count` entries, dropping whatever it held
// together with its lag. Growing to 80 entries reserves 100; storage that is already large enough
// is kept as it is.
QList<Message>& ChatViewModel::spareMessages(qsizetype count)
{
    releaseSpareMessages();
    QList<Message>& spare = shared().spareMessages();
    // Some room to spare, so that a few older pages go in before it grows.
    if (spare.capacity() < count)
        spare.reserve(count + count / 4);
    return spare;
}

void ChatViewModel::setInputText(const QString& text)
{
    if (!assign(m_inputText, text))
        return;
    Q_EMIT inputTextChanged();
    updateCanSend();
}

void ChatViewModel::setIsLoading(bool value)
{
    if (assign(m_isLoading, value))
        Q_EMIT isLoadingChanged();
}

void ChatViewModel::setLoadError(std::optional<QString> value)
{
    if (assign(m_loadError, std::move(value)))
        Q_EMIT loadErrorChanged();
}

void ChatViewModel::setSendError(std::optional<QString> value)
{
    if (assign(m_sendError, std::move(value)))
        Q_EMIT sendErrorChanged();
}

void ChatViewModel::setTypingUsers(QSet<QString> users)
{
    if (assign(m_typingUsers, std::move(users)))
        Q_EMIT typingUsersChanged();
}

void ChatViewModel::setNewlyAddedMessageIds(QSet<QString> ids)
{
    if (!assign(m_newlyAddedMessageIds, std::move(ids)))
        return;
    // The list model gets the ids before the signal, so that a reader reacting to it finds the
    // model up to date.
    m_messagesModel->setNewMessageIds(m_newlyAddedMessageIds);
    Q_EMIT newlyAddedMessageIdsChanged();
}

void ChatViewModel::setReplyingTo(std::optional<Message> message)
{
    if (assign(m_replyingTo, std::move(message)))
        Q_EMIT replyingToChanged();
}

void ChatViewModel::setIsCurrentUserChannelAdmin(bool value)
{
    if (assign(m_isCurrentUserChannelAdmin, value))
        Q_EMIT isCurrentUserChannelAdminChanged();
}

void ChatViewModel::setChannelMembers(QList<ChannelMember> members)
{
    // Not compared with the previous members: the signal goes out on each call, even for an equal
    // list.
    m_channelMembers = std::move(members);
    Q_EMIT channelMembersChanged();
}

void ChatViewModel::setIsLoadingOlder(bool value)
{
    if (assign(m_isLoadingOlder, value))
        Q_EMIT isLoadingOlderChanged();
}

void ChatViewModel::setHasMoreOlder(bool value)
{
    if (assign(m_hasMoreOlder, value))
        Q_EMIT hasMoreOlderChanged();
}

void ChatViewModel::setOldestCursor(std::optional<QString> cursor)
{
    if (assign(m_oldestCursor, std::move(cursor)))
        Q_EMIT oldestCursorChanged();
}

void ChatViewModel::setStagedAttachments(QList<StagedAttachmentPtr> attachments)
{
    m_stagedAttachments = std::move(attachments);
    // New attachments may still be uploading, so they are followed from here on, and
    // updateCanSend() below works out the answer for the new set.
    followStagedAttachments();
    Q_EMIT stagedAttachmentsChanged();
    updateCanSend();
}

void ChatViewModel::setNewMessageCleanupTask(std::optional<TaskHandle> task)
{
    if (assign(m_newMessageCleanupTask, std::move(task)))
        Q_EMIT newMessageCleanupTaskChanged();
}

void ChatViewModel::setCacheSyncTask(std::optional<TaskHandle> task)
{
    // Replacing the handle does not cancel the earlier task; scheduleCacheSync() does that before
    // it comes here.
    if (assign(m_cacheSyncTask, std::move(task)))
        Q_EMIT cacheSyncTaskChanged();
}

void ChatViewModel::setIsRecoveringFromRelay(bool value)
{
    if (assign(m_isRecoveringFromRelay, value))
        Q_EMIT isRecoveringFromRelayChanged();
}

// Without inputs there is no record of what the layout was built from, so the next
// refreshMessageLayout() rebuilds it.
void ChatViewModel::setMessageLayout(QList<MessageLayoutInfo> layout) { assignLayout(std::move(layout), std::nullopt); }

void ChatViewModel::assignLayout(QList<MessageLayoutInfo> layout, std::optional<LayoutInputs> inputs)
{
    // The replaced layout is kept for its storage, which rebuildMessageLayout() builds the next
    // one in; the two take turns.
    m_spareLayout = std::exchange(m_messageLayout, std::move(layout));
    // Set before the readers hear of it, so that one assigning again meanwhile
    // leaves its own inputs.
    m_laidOutFrom = std::move(inputs);
    Q_EMIT messageLayoutChanged();
    // Checked after the signal, since a reader may have changed the messages or the layout
    // meanwhile. Lists of different length wait for the next rebuild, and so does the hint.
    if (m_messageLayout.size() == m_messages.size())
        m_messagesModel->update(m_messageLayout, m_messages, std::exchange(m_modelHint, std::nullopt));
}

void ChatViewModel::setEditingMessageId(std::optional<QString> id)
{
    if (assign(m_editingMessageId, std::move(id)))
        Q_EMIT editingMessageIdChanged();
}

QStringList ChatViewModel::typingUserList() const
{
    QStringList list(m_typingUsers.cbegin(), m_typingUsers.cend());
    // A set has no fixed order; sorting gives the same list for the same users.
    list.sort();
    return list;
}

QStringList ChatViewModel::newlyAddedMessageIdList() const
{
    QStringList list(m_newlyAddedMessageIds.cbegin(), m_newlyAddedMessageIds.cend());
    list.sort();
    return list;
}

QList<StagedAttachment*> ChatViewModel::stagedAttachmentObjects() const
{
    QList<StagedAttachment*> objects;
    objects.reserve(m_stagedAttachments.size());
    for (const StagedAttachmentPtr& a : m_stagedAttachments) {
        QJSEngine::setObjectOwnership(a.get(), QJSEngine::CppOwnership);
        objects.append(a.get());
    }
    return objects;
}

void ChatViewModel::followStagedAttachments()
{
    // Attachments carried over from the previous list are already connected; the unique connection
    // keeps them from reporting twice.
    for (const StagedAttachmentPtr& a : std::as_const(m_stagedAttachments))
        connect(a.get(), &StagedAttachment::uploadedIdChanged, this, &ChatViewModel::updateCanSend,
                Qt::UniqueConnection);
}

void ChatViewModel::updateCanSend()
{
    // m_canSend is the answer last announced, so typing more into a text that can already be sent
    // raises no signal.
    if (assign(m_canSend, canSend()))
        Q_EMIT canSendChanged();
}

// ---- Operations ----

APIClient* ChatViewModel::apiClient() const { return m_appState ? &m_appState->authService().api() : nullptr; }

QObject* ChatViewModel::apiClientObject() const { return apiClient(); }

void ChatViewModel::configure(AppState* appState)
{
    if (m_appState != appState) {
        if (m_appState)
            disconnect(m_appState, nullptr, this, nullptr);
        m_appState = appState;
        if (appState) {
            // The user can change while the id stays the same, as when other details are updated.
            // The id last announced is kept so that only a different one is signalled.
            connect(appState, &AppState::currentUserChanged, this, [this] {
                if (assign(m_lastCurrentUserId, currentUserId()))
                    Q_EMIT currentUserIdChanged();
            });
        }
        Q_EMIT appStateChanged();
    }
    shared().follow(appState);
    // With no app state or no user this clears the shared id as well, and layoutInputs() then has
    // nothing to fall back on.
    lastKnownCurrentUserId() = currentUserId();
    if (assign(m_lastCurrentUserId, currentUserId()))
        Q_EMIT currentUserIdChanged();
    // The layout built in the constructor may have assumed another user. If the id turns out the
    // same and nothing else has changed, refreshMessageLayout() leaves it alone.
    if (!m_messages.isEmpty())
        refreshMessageLayout();
}

std::optional<QString> ChatViewModel::currentUserId() const
{
    if (!m_appState || !m_appState->currentUser())
        return std::nullopt;
    return m_appState->currentUser()->id;
}

bool ChatViewModel::canSend() const
{
    // Text that is more than white space is enough by itself, whatever the state of the
    // attachments.
    if (!m_inputText.trimmed().isEmpty())
        return true;
    // Needed before all_of, which is true for an empty list and would let an empty message
    // through.
    if (m_stagedAttachments.isEmpty())
        return false;
    return std::all_of(m_stagedAttachments.cbegin(), m_stagedAttachments.cend(),
                       [](const StagedAttachmentPtr& a) { return a->uploadedId().has_value(); });
}

RichText ChatViewModel::linkifiedContent(const QString& text, bool isOwn)
{
    return linkDetector().linkified(text, isOwn);
}

void ChatViewModel::prepareContent(QList<Message>& messages) const
{
    // With no known user each message counts as someone else's and its links get no underline.
    const std::optional<QString>& me = lastKnownCurrentUserId();
    for (Message& m : messages) {
        const bool own = me && m.authorId == *me;
        // Links already worked out are kept if the text is the same and each link has the
        // underline its author calls for. Content without links passes this test for either
        // author, so a change of user only redoes the messages that have links.
        if (m.cachedAttributedContent && m.cachedAttributedContent->text() == m.content) {
            const QList<RichText::LinkSpan>& links = m.cachedAttributedContent->links();
            const auto wanted = own ? RichText::Underline::single : RichText::Underline::none;
            if (std::all_of(links.cbegin(), links.cend(),
                            [wanted](const RichText::LinkSpan& s) { return s.underline == wanted; }))
                continue;
        }
        m.cachedAttributedContent = linkifiedContent(m.content, own);
    }
}

// Gives quotes without a thumbnail the picture of the message they reply to, if that message is in
// the list. Returns the half-open range spanning the entries touched, or an empty one: filling
// entries 2 and 7 gives first {2, 3}, then {2, 8}. Entries in between belong to the range though
// they did not change.
std::pair<qsizetype, qsizetype> ChatViewModel::fillReplyThumbnails(QList<Message>& messages)
{
    const auto needsThumbnail = [](const Message& m) { return m.replyTo && !m.replyTo->thumbnailUrl; };
    std::pair<qsizetype, qsizetype> changed { 0, 0 };
    if (std::none_of(messages.cbegin(), messages.cend(), needsThumbnail))
        return changed;
    // By id, a later duplicate winning. Only a message with a picture can
    // lend a quote its thumbnail, and few have one.
    const auto hasImage = [](const Message& m) {
        return m.attachments && std::any_of(m.attachments->cbegin(), m.attachments->cend(), [](const Attachment& a) {
                   return a.type == AttachmentType::image;
               });
    };
    QHash<QString, qsizetype> indexById;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (hasImage(messages.at(i)))
            indexById.insert(messages.at(i).id, i);
    }
    if (indexById.isEmpty())
        return changed;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const Message& m = messages.at(i);
        if (!needsThumbnail(m))
            continue;
        const auto it = indexById.constFind(m.replyTo->id);
        if (it == indexById.constEnd())
            continue;
        const Message repliedTo = messages.at(it.value());
        messages[i].fillReplyThumbnail(QList<Message> { repliedTo });
        // An empty range means that this is the first entry filled; later ones only move the end.
        if (changed.first == changed.second)
            changed.first = i;
        changed.second = i + 1;
    }
    return changed;
}

void ChatViewModel::storeInCache()
{
    // The view model began in an earlier session, whose messages must not get into the cache of
    // the present one.
    if (m_session != shared().session())
        return;
    // The cache shares the list's storage; entries are copied only when one of the two is written
    // to while both hold it.
    messageCache().insert(m_conversation->id(), m_messages);
}

// Everything the layout is built from, compared by refreshMessageLayout() to tell whether it still
// holds. The time zone is among it, so after a change of zone the next refresh builds anew even
// when no message has changed.
ChatViewModel::LayoutInputs ChatViewModel::layoutInputs() const
{
    std::optional<QString> me = currentUserId();
    if (!me)
        me = lastKnownCurrentUserId();
    return { m_messagesRevision,           m_messages.constData(), m_messages.size(),
             m_conversation->isSelfChat(), std::move(me),          LocalTimeZone::current() };
}

void ChatViewModel::rebuildMessageLayout()
{
    // Taken before building, so that the record kept with the layout is that of the very values it
    // was built from.
    LayoutInputs inputs = layoutInputs();
    QList<MessageLayoutInfo> layout = std::move(m_spareLayout);
    MessageLayout::buildInto(layout, m_messages, inputs.isSelfChat, inputs.currentUserId, inputs.zone);
    assignLayout(std::move(layout), std::move(inputs));
}

void ChatViewModel::refreshMessageLayout()
{
    if (m_laidOutFrom && *m_laidOutFrom == layoutInputs())
        return;
    rebuildMessageLayout();
}

// Shows the cached list at once, then fetches the newest page and merges it in, trying up to
// kLoadAttempts times. Calls may overlap: each takes a new number, and one that finds a higher
// number after a wait leaves without touching the state.
QCoro::Task<void> ChatViewModel::loadMessages()
{
    const QPointer<ChatViewModel> self(this);
    const QString channelId = m_conversation->id();
    logChatViewModel(QStringLiteral("loadMessages() called for channel: ") + channelId);
    if (m_appState)
        m_appState->conversationRepository().markConversationRead(channelId, true);

    const quint64 generation = ++m_loadGeneration;
    setLoadError(std::nullopt);
    // Without a cursor loadOlderMessages() returns at once, and one already waiting finds its
    // cursor gone and discards its page.
    setOldestCursor(std::nullopt);
    setHasMoreOlder(false);
    QList<Message> cached = messageCache().value(channelId);
    if (!cached.isEmpty()) {
        const qsizetype count = cached.size();
        setMessages(std::move(cached));
        refreshMessageLayout();
        logChatViewModel(QStringLiteral("Showing %1 cached messages for channel: ").arg(count) + channelId);
    } else {
        setIsLoading(true);
    }

    // Kept in the coroutine itself, because the view model may be destroyed while a fetch or a
    // sleep is waiting and its members are out of reach then.
    const std::shared_ptr<ConversationService> service = m_conversationService;
    Clock* const clock = &m_clock;
    const TaskHandle life = m_life;
    for (int attempt = 1; attempt <= kLoadAttempts; ++attempt) {
        // Carries the error out of the handler: co_await is not allowed inside a catch block, and
        // the retry has to sleep.
        QString failure;
        try {
            ConversationService::MessagesPage page
                = co_await service->fetchMessages(channelId, std::nullopt, ConversationService::kPageSize);
            // A newer load has started: its page is the one to show.
            if (!self || generation != m_loadGeneration)
                co_return;
            applyLoadedPage(std::move(page.messages), std::move(page.nextCursor));
            co_return;
        } catch (...) {
            failure = describeError(std::current_exception());
        }
        if (!self)
            co_return;
        logChatViewModel(QStringLiteral("Failed to load messages (attempt %1): ").arg(attempt) + failure);
        if (attempt < kLoadAttempts) {
            const bool ended = co_await clock->sleep(kRetryDelayMs, life);
            if (ended || !self || generation != m_loadGeneration)
                co_return;
        }
    }
    // No sleep follows the last attempt, so this is where it learns of a newer load, before it
    // could set an error or end that load's loading state.
    if (generation != m_loadGeneration)
        co_return;
    // With messages on screen a failed refresh is only logged; the error is for an empty list.
    if (m_messages.isEmpty())
        setLoadError(QStringLiteral("Failed to load messages"));
    setIsLoading(false);
}

// Merges the newest page into the shown list. It marks the shown entries the page does not account
// for, lets the page's copies replace optimistic entries, joins the two in order of time, and
// adopts the result only if it differs from what is shown. The cache, the cursor and the layout
// are brought up to date in either case.
void ChatViewModel::applyLoadedPage(QList<Message> page, std::optional<QString> nextCursor)
{
    const QString channelId = m_conversation->id();
    const qsizetype received = page.size();

    // What the page stands for: every id in it, deleted or not, and the time
    // it spans.
    QSet<QString> pageIds;
    pageIds.reserve(page.size());
    std::optional<QDateTime> oldest, newest;
    for (const Message& m : std::as_const(page)) {
        pageIds.insert(m.id);
        if (!oldest || m.createdAt < *oldest)
            oldest = m.createdAt;
        if (!newest || m.createdAt > *newest)
            newest = m.createdAt;
    }
    // A deleted message stays in the server's pages with its content
    // emptied; the list leaves it out, as the live delete does.
    page.removeIf([](const Message& m) { return m.deletedAt.has_value(); });
    if (m_conversation->isSelfChat()) {
        for (Message& m : page)
            m.isRead = true;
    }

    // The entries the page does not hold, marked in place: the list is
    // shared with the cache and the list model, so nothing is copied until
    // the merged list is written.
    const qsizetype count = m_messages.size();
    std::vector<char> survives(count, 0);
    qsizetype survivorCount = 0;
    QSet<QString> matchedIds;
    for (qsizetype i = 0; i < count; ++i) {
        const Message& entry = m_messages.at(i);
        const QString* matched = pageIds.contains(entry.id) ? &entry.id : nullptr;
        if (!matched && entry._displayId && pageIds.contains(*entry._displayId))
            matched = &*entry._displayId;
        if (matched) {
            // The page's version replaces this entry, or nothing does if the message was deleted.
            // The id is noted so that the same page message cannot stand in for an optimistic
            // entry as well.
            matchedIds.insert(*matched);
            continue;
        }
        // Not optimistic and inside the page's span, yet not in it: deleted
        // on the server while this client was not listening.
        if (!entry.isOptimistic && oldest && *oldest < entry.createdAt && entry.createdAt < *newest)
            continue;
        // With a page from 10:00 to 10:30, a missing entry of 10:15 was dropped above, while one
        // of 9:50 or of exactly 10:00 stays, as the span leaves out its ends. An empty page has no
        // span, so all entries stay.
        survives[i] = 1;
        ++survivorCount;
    }

    // An optimistic entry whose echo never came: the page's copy by the same
    // author with the same content takes its place, one copy for one entry.
    QHash<QPair<QString, QString>, QList<qsizetype>> copies;
    for (qsizetype i = 0; i < page.size(); ++i) {
        const Message& m = page.at(i);
        if (!matchedIds.contains(m.id))
            copies[{ m.authorId, m.content }].append(i);
    }
    for (qsizetype i = 0; i < count && !copies.isEmpty(); ++i) {
        const Message& entry = m_messages.at(i);
        if (!survives[i] || !entry.isOptimistic)
            continue;
        auto it = copies.find({ entry.authorId, entry.content });
        if (it == copies.end())
            continue;
        // A copy may carry a time up to kEchoLeewayMs before the entry's own. One older than that
        // is an earlier message that happens to say the same.
        const QDateTime earliest = entry.createdAt.addMSecs(-kEchoLeewayMs);
        QList<qsizetype>& candidates = it.value();
        for (qsizetype k = 0; k < candidates.size(); ++k) {
            if (page.at(candidates.at(k)).createdAt >= earliest) {
                // Used up: with two optimistic entries saying "ok" and one copy in the page, the
                // first entry is replaced and the second stays.
                candidates.removeAt(k);
                survives[i] = 0;
                --survivorCount;
                break;
            }
        }
    }

    QList<Message>& merged = spareMessages(page.size() + survivorCount);
    // The shown entry each merged entry is a copy of, or -1 for the page's.
    std::vector<qsizetype> sourceOf;
    sourceOf.reserve(page.size() + survivorCount);
    const auto byTime = [](const Message& a, const Message& b) { return a.createdAt < b.createdAt; };
    const auto appendSurvivors = [&] {
        for (qsizetype i = 0; i < count; ++i) {
            if (!survives[i])
                continue;
            sourceOf.push_back(i);
            merged.append(m_messages.at(i));
        }
    };
    // Survivors in order and all older than a sorted page: the usual case,
    // older pages before the newest, what the sort would give.
    bool survivorsFirst = !page.isEmpty() && std::is_sorted(page.cbegin(), page.cend(), byTime);
    const Message* lastSurvivor = nullptr;
    for (qsizetype i = 0; i < count && survivorsFirst; ++i) {
        if (!survives[i])
            continue;
        const Message& entry = m_messages.at(i);
        // Each survivor must be no older than the one before it and strictly older than the page's
        // first entry. Equal times go to the sort below, which puts the page's entry first.
        survivorsFirst = (!lastSurvivor || !byTime(entry, *lastSurvivor)) && byTime(entry, page.first());
        lastSurvivor = &entry;
    }
    // With nothing to merge the page keeps the order it came in.
    if (survivorCount == 0) {
        std::move(page.begin(), page.end(), std::back_inserter(merged));
    } else if (survivorsFirst) {
        appendSurvivors();
        std::move(page.begin(), page.end(), std::back_inserter(merged));
    } else {
        // Sorted by reference, so the entries themselves move once.
        page.detach();
        // The page was detached before any address is taken, so indexing it for the moves below
        // does not change its storage under these pointers.
        std::vector<const Message*> order;
        order.reserve(page.size() + survivorCount);
        // The page goes in first: the sort is stable, so at equal times its entries come before
        // the survivors.
        for (const Message& m : std::as_const(page))
            order.push_back(&m);
        for (qsizetype i = 0; i < count; ++i) {
            if (survives[i])
                order.push_back(&m_messages.at(i));
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](const Message* a, const Message* b) { return byTime(*a, *b); });
        const Message* const pageBegin = page.constData();
        const Message* const pageEnd = pageBegin + page.size();
        for (const Message* m : order) {
            // The address tells which list an entry comes from. The page's entries are moved, but
            // shown ones are copied, as m_messages must stay whole for the comparison below.
            if (m >= pageBegin && m < pageEnd) {
                sourceOf.push_back(-1);
                merged.append(std::move(page[m - pageBegin]));
            } else {
                sourceOf.push_back(m - m_messages.constData());
                merged.append(*m);
            }
        }
    }
    // Only the sorting branch notes the page's entries as it goes. In the other two they come
    // last, so filling up with -1 completes the list.
    sourceOf.resize(merged.size(), -1);
    fillReplyThumbnails(merged);
    prepareContent(merged);
    // A copy can differ from the entry it was made from only in what was
    // prepared again; the page's entries may differ in anything. What lies
    // outside [first, last) of those is all the list model need not compare.
    qsizetype first = merged.size();
    qsizetype last = 0;
    // A different length is a change in itself. It also keeps the loop from reading m_messages
    // beyond its end, since the entries are compared only while `changed` is false.
    bool changed = merged.size() != count;
    for (qsizetype i = 0; i < merged.size(); ++i) {
        const Message& now = merged.at(i);
        const qsizetype source = sourceOf[i];
        const bool differs = source < 0 || now.replyTo != m_messages.at(source).replyTo
            || now.cachedAttributedContent != m_messages.at(source).cachedAttributedContent;
        if (differs) {
            first = std::min(first, i);
            last = i + 1;
        }
        // A copy at its old place has changed only if `differs` says so; any other entry is
        // compared in full with the one shown at that place.
        if (!changed)
            changed = source == i ? differs : !(now == m_messages.at(i));
    }
    // If each merged entry is an unchanged copy, `first` is still the list's length and `last` is
    // 0; the minimum makes that the empty range [0, 0).
    if (changed)
        adoptMessages(merged, sameIds(m_messages, merged),
                      ChatMessagesModel::Hint { m_messages.constData(), std::min(first, last), last });
    storeInCache();
    // Read before the next line moves the cursor away. No cursor means that there is no older page
    // to ask for.
    setHasMoreOlder(nextCursor.has_value());
    setOldestCursor(std::move(nextCursor));
    refreshMessageLayout();
    // Done after the cache has taken the new list: the replaced one may then have no other holder,
    // and its storage can be kept for the next load.
    releaseSpareMessages();
    setLoadError(std::nullopt);
    setIsLoading(false);
    logChatViewModel(QStringLiteral("Loaded %1 messages for channel: ").arg(received) + channelId
                     + QStringLiteral(" (hasMoreOlder=") + flagText(m_hasMoreOlder) + QLatin1Char(')'));
}

// Fetches the page before the oldest one loaded, one request at a time. The loading flag is
// cleared on each way out after a wait, unless the view model is gone.
QCoro::Task<void> ChatViewModel::loadOlderMessages()
{
    if (m_isLoadingOlder || !m_hasMoreOlder || !m_oldestCursor)
        co_return;
    const QPointer<ChatViewModel> self(this);
    const QString channelId = m_conversation->id();
    // Compared with the current cursor after the wait. A reload in between has cleared or replaced
    // that one, and a page fetched for the old position could leave a gap.
    const QString sent = *m_oldestCursor;
    setIsLoadingOlder(true);

    const std::shared_ptr<ConversationService> service = m_conversationService;
    ConversationService::MessagesPage page;
    QString failure;
    bool failed = false;
    try {
        page = co_await service->fetchMessages(channelId, sent, ConversationService::kPageSize);
    } catch (...) {
        failed = true;
        failure = describeError(std::current_exception());
    }
    if (!self)
        co_return;
    if (failed) {
        logChatViewModel(QStringLiteral("Failed to load older messages: ") + failure);
        // The cursor stays as it was, so the next call asks for the same page again.
        setIsLoadingOlder(false);
        co_return;
    }
    // A newer load replaced the cursor meanwhile: this page no longer fits.
    if (m_oldestCursor != sent) {
        setIsLoadingOlder(false);
        co_return;
    }

    applyOlderPage(std::move(page.messages), std::move(page.nextCursor));
    // Cleared last, so that whoever waits for the end of loading finds the older messages and
    // their layout in place.
    setIsLoadingOlder(false);
}

void ChatViewModel::applyOlderPage(QList<Message> page, std::optional<QString> nextCursor)
{
    // Looked up from the page's side: a handful of ids against the list,
    // rather than a set of the whole list.
    QSet<QString> pageIds;
    pageIds.reserve(page.size());
    for (const Message& m : std::as_const(page))
        pageIds.insert(m.id);
    for (const Message& m : std::as_const(m_messages)) {
        // Ids already shown are taken out, so those left are new: for a page of a, b and c with c
        // shown, a and b remain. The search ends as soon as none is left.
        if (pageIds.remove(m.id) && pageIds.isEmpty())
            break;
    }
    page.removeIf([&](const Message& m) { return !pageIds.contains(m.id) || m.deletedAt.has_value(); });
    const bool more = nextCursor.has_value();
    // A page may hold nothing new, only deleted or known messages. The cursor still moves on, or
    // the next call would fetch the same page again.
    if (page.isEmpty()) {
        setOldestCursor(std::move(nextCursor));
        setHasMoreOlder(more);
        return;
    }
    const qsizetype count = page.size();
    // Only the page needs this.
    prepareContent(page);
    QList<Message>& merged = spareMessages(count + m_messages.size());
    std::move(page.begin(), page.end(), std::back_inserter(merged));
    merged.append(m_messages);
    const auto [filledFrom, filledTo] = fillReplyThumbnails(merged);
    // The shown entries follow the page unchanged, unless one got a quote's
    // thumbnail from it.
    const qsizetype changedTo = filledFrom == filledTo ? count : std::max(count, filledTo);
    adoptMessages(merged, false, ChatMessagesModel::Hint { m_messages.constData(), 0, changedTo });
    setOldestCursor(std::move(nextCursor));
    setHasMoreOlder(more);
    storeInCache();
    rebuildMessageLayout();
    releaseSpareMessages();
    logChatViewModel(QStringLiteral("Loaded %1 older messages for channel: ").arg(count) + m_conversation->id()
                     + QStringLiteral(" (hasMoreOlder=") + flagText(more) + QLatin1Char(')'));
}

QCoro::Task<void> ChatViewModel::fetchChannelMembers()
{
    if (!m_conversation->isGroupOrChannel())
        co_return;
    const QPointer<ChatViewModel> self(this);
    const std::shared_ptr<ConversationService> service = m_conversationService;
    QList<ChannelMember> members;
    QString failure;
    bool failed = false;
    try {
        members = co_await service->fetchMembers(m_conversation->id());
    } catch (...) {
        failed = true;
        failure = describeError(std::current_exception());
    }
    if (!self)
        co_return;
    // Members and admin state stay as they were after a failure.
    if (failed) {
        logChatViewModel(QStringLiteral("Failed to fetch channel members: ") + failure);
        co_return;
    }
    setChannelMembers(std::move(members));
    // Searched in m_channelMembers, as the fetched list has been moved there. A user who is not
    // among the members is no admin; with no known user the flag keeps its value.
    if (const std::optional<QString> me = currentUserId()) {
        const auto it = std::find_if(m_channelMembers.cbegin(), m_channelMembers.cend(),
                                     [&](const ChannelMember& member) { return member.userId == *me; });
        setIsCurrentUserChannelAdmin(it != m_channelMembers.cend() && it->role == QLatin1StringView("admin"));
    }
}

// Puts the cache write off until the changes pause: each call cancels the wait before it and
// starts a new one, so a burst of changes ends in one write.
void ChatViewModel::scheduleCacheSync()
{
    if (m_cacheSyncTask)
        m_cacheSyncTask->cancel();
    const TaskHandle task;
    // Stored before the wait begins, so that followingList() and the destructor can see that a
    // write is due.
    setCacheSyncTask(task);
    runCacheSync(task);
}

QCoro::Task<void> ChatViewModel::runCacheSync(TaskHandle task)
{
    const QPointer<ChatViewModel> self(this);
    const bool cancelled = co_await m_clock.sleep(kCacheSyncDelayMs, task);
    // The task is asked again because it may have been cancelled after the sleep ended but before
    // this point was reached.
    if (!self || cancelled || task.isCancelled())
        co_return;
    storeInCache();
    // Only this task's own handle is cleared, not that of a newer one. Once it is gone, the
    // destructor knows that no write is pending.
    if (m_cacheSyncTask == task)
        setCacheSyncTask(std::nullopt);
}
