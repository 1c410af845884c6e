/*
 * Keeps a list of conversations built from rows in a local store, patches the rows at once on
 * local events and lets server replies correct them later. A typical change writes the row, saves,
 * and calls reloadActive(), which fetches the rows again and has rebuildConversations() turn them
 * into objects, reusing those already listed. Reconciles, refreshes and opened direct messages
 * compare m_session before and after the wait and drop the reply of an earlier session. Generation
 * counters per channel keep a snapshot from overwriting an unread count that was patched while the
 * request was on its way.
 */
#include "session/ConversationRepository.h"

#include "api/APIClient.h"
#include "api/APIError.h"
#include "api/AuthError.h"
#include "model/AppError.h"
#include "model/ClientError.h"
#include "model/Log.h"
#include "platform/DockBadge.h"
#include "platform/SystemClock.h"
#include "session/MemberRepository.h"

#include <QPointer>
#include <QScopeGuard>
#include <QUuid>

#include <limits>

namespace {

const QLatin1StringView kConversationRepositoryTag("[ConversationRepository]");

// How a server call ended: its value, or its failure for the log line.
template <class T> struct Attempt {
    // A void call has no value to keep, so a bool takes its place. For other calls the optional
    // stays empty on failure, so failure() or error must be checked before value is dereferenced.
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value {};
    std::exception_ptr error;

    std::optional<QString> failure() const { return error ? std::optional(describeError(error)) : std::nullopt; }
};

// Catches whatever the task throws and hands it back as data, so a caller can go on after its wait
// with a plain test. QCoro tasks start when called, not when awaited, so the request is already
// under way before the caller reaches its co_await.
template <class T> QCoro::Task<Attempt<T>> attempt(QCoro::Task<T> task)
{
    Attempt<T> out;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            out.value = co_await std::move(task);
    } catch (...) {
        out.error = std::current_exception();
    }
    co_return out;
}

// Order counts: the lists A, B and B, A differ, so a mere reordering is reported as a change.
bool sameIds(const QList<ConversationPtr>& a, const QList<ConversationPtr>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!rec::textEq(a[i]->id(), b[i]->id()))
            return false;
    }
    return true;
}

// An absent time counts as the distant past.
qint64 instant(const std::optional<QDateTime>& time)
{
    // The smallest value sorts before every real time, and two absent times compare as equal.
    return time ? time->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    // Two absent texts are the same, but an absent text and an empty one are not.
    if (!a || !b)
        return bool(a) == bool(b);
    return rec::textEq(*a, *b);
}

std::optional<QString> authorName(const std::optional<User>& author)
{
    if (!author)
        return std::nullopt;
    // An author without a name is shown by e-mail address.
    return author->name ? author->name : std::optional(author->email);
}

} // namespace

// The three providers begin as functions that answer with no value. Until configureProviders()
// replaces them there is no active workspace, and reloadActive() produces an empty list.
ConversationRepository::ConversationRepository(PersistenceController& persistence, WebSocketService& webSocketService,
                                               MemberRepository& memberRepository, Environment environment,
                                               QObject* parent)
    : QObject(parent)
    , m_persistence(persistence)
    , m_webSocketService(webSocketService)
    , m_conversationService(environment.api ? *environment.api : APIClient::shared())
    , m_memberRepository(memberRepository)
    , m_activeChannelIdProvider([] { return std::optional<QString>(); })
    , m_currentUserIdProvider([] { return std::optional<QString>(); })
    , m_activeOrganizationIdProvider([] { return std::optional<QString>(); })
    , m_clock(environment.clock)
    , m_dockBadge(std::move(environment.dockBadge))
{
    // A clock from the environment is only borrowed and has to outlive its use here. m_ownClock
    // owns the fallback, and m_clock merely points to it.
    if (!m_clock) {
        m_ownClock = std::make_unique<SystemClock>();
        m_clock = m_ownClock.get();
    }
    if (!m_dockBadge)
        m_dockBadge = std::make_shared<UnityLauncherBadge>();
    startObservingPresence();
    observeMemberIdentityChanges();
}

ConversationRepository::~ConversationRepository()
{
    // The deferred waits end now, not when the clock goes.
    if (m_diagnostics.sidebarReconcileTask)
        m_diagnostics.sidebarReconcileTask->cancel();
    if (m_diagnostics.fullConversationRefreshTask)
        m_diagnostics.fullConversationRefreshTask->cancel();
}

// Nothing is reloaded here; listeners learn of the new providers through the signal. An empty
// Provider may be passed, since each place that calls one tests it first and takes it as no value.
void ConversationRepository::configureProviders(Provider currentUserId, Provider activeOrganizationId,
                                                Provider activeChannelId)
{
    m_currentUserIdProvider = std::move(currentUserId);
    m_activeOrganizationIdProvider = std::move(activeOrganizationId);
    m_activeChannelIdProvider = std::move(activeChannelId);
    Q_EMIT providersChanged();
}

// Returns null when the id is not in the list, which covers conversations of a workspace that is
// not loaded.
ConversationPtr ConversationRepository::conversationById(const QString& id) const
{
    for (const ConversationPtr& conversation : m_conversations) {
        if (rec::textEq(conversation->id(), id))
            return conversation;
    }
    return nullptr;
}

void ConversationRepository::reset()
{
    if (m_diagnostics.sidebarReconcileTask)
        m_diagnostics.sidebarReconcileTask->cancel();
    if (m_diagnostics.fullConversationRefreshTask)
        m_diagnostics.fullConversationRefreshTask->cancel();
    // Requests already sent cannot be called back by cancelling the waits. The new number makes
    // their replies recognisable as belonging to the earlier session.
    ++m_session;
    if (!m_pendingSidebarReconcileChannels.isEmpty()) {
        m_pendingSidebarReconcileChannels.clear();
        Q_EMIT pendingSidebarReconcileChannelsChanged();
    }
    if (!m_sidebarOptimisticGeneration.isEmpty()) {
        m_sidebarOptimisticGeneration.clear();
        Q_EMIT sidebarOptimisticGenerationChanged();
    }
    setCachedConversations({});
    setConversations({});
    m_loadedOrganizationId.reset();
    setRestoredConversationId(std::nullopt);
    // Lets the first successful refresh of the next session restore its last open conversation
    // again.
    m_restoreDone = false;
    bumpChangeToken();
}

// ---- Observations -------------------------------------------------------------

void ConversationRepository::startObservingPresence()
{
    // The member repository, which exists before this one, connected first:
    // its members are rebuilt before these conversations.
    connect(&m_webSocketService, &WebSocketService::presenceChange, this,
            &ConversationRepository::rebuildConversations);
}

void ConversationRepository::observeMemberIdentityChanges()
{
    connect(&m_memberRepository, &MemberRepository::identityChanged, this,
            &ConversationRepository::handleMemberIdentityChange);
}

void ConversationRepository::handleMemberIdentityChange() { rebuildConversations(); }

// ---- Cache --------------------------------------------------------------------

void ConversationRepository::rebuildConversations()
{
    // One copy of presence serves the whole rebuild, so all rows see the same state.
    const WebSocketService::PresenceMap presence = m_webSocketService.onlineUsers();
    QHash<QString, ConversationPtr> existing;
    existing.reserve(m_conversations.size());
    // Objects are found again by id, so whoever holds a ConversationPtr sees it updated in place
    // instead of replaced.
    for (const ConversationPtr& conversation : m_conversations)
        existing.insert(conversation->id(), conversation);

    QList<ConversationPtr> rebuilt;
    rebuilt.reserve(m_cachedConversations.size());
    bool changed = false;
    {
        QHash<QString, std::optional<User>> users;
        // Points cachedUser() to a local table. The guard clears the pointer on each way out,
        // exceptions included, because it would dangle once the block ends.
        m_rebuildUsers = &users;
        const auto done = qScopeGuard([this] { m_rebuildUsers = nullptr; });
        for (const CachedConversationPtr& row : m_cachedConversations) {
            // Taken out when used, so a repeated id gets an object of its own.
            if (ConversationPtr kept = existing.take(row->id)) {
                // The call stands before the || on purpose: the other way round, the first change
                // would short-circuit it and later rows would never be applied.
                changed = updateConversationFromCache(*kept, *row, presence) || changed;
                rebuilt.append(std::move(kept));
            } else {
                rebuilt.append(makeConversationFromCache(*row, presence));
                changed = true;
            }
        }
    }
    // Catches what the loop cannot see: rows that went away and rows that merely changed places.
    changed = changed || !sameIds(m_conversations, rebuilt);
    setConversations(std::move(rebuilt));
    // A rebuild that changed nothing (presence or members that no row
    // shows) asks no one to recompute.
    if (changed)
        bumpChangeToken();
}

void ConversationRepository::loadCachedConversations(std::optional<QString> organizationId)
{
    // Recorded before the fetch; refreshConversations() compares it to learn whether the list on
    // show was built for its workspace.
    m_loadedOrganizationId = organizationId;
    if (!organizationId) {
        setCachedConversations({});
        setConversations({});
        bumpChangeToken();
        return;
    }
    try {
        const QString id = *organizationId;
        // The store returns the latest updatedAt first, and the rebuild keeps that order for the
        // conversation list.
        setCachedConversations(context().fetch<CachedConversation>(
            [&id](const CachedConversation& row) { return row.organizationId == id; },
            store::descending(&CachedConversation::updatedAt)));
    } catch (const StoreError& e) {
        Log::line(kConversationRepositoryTag,
                  QStringLiteral("Failed to fetch cached conversations: ") + e.errorDescription());
        setCachedConversations({});
        // Not built from that workspace's rows: the next list builds them.
        m_loadedOrganizationId.reset();
    }
    // Runs after a failed fetch too: with no rows left it empties the list, so conversations of
    // the previous workspace do not stay on show.
    rebuildConversations();
}

CachedConversationPtr ConversationRepository::fetchCachedConversation(const QString& id)
{
    return context().fetchById<CachedConversation>(id);
}

// A row the store cannot read counts as missing everywhere it is looked up.
CachedConversationPtr ConversationRepository::lookUpRow(const QString& id)
{
    try {
        return fetchCachedConversation(id);
    } catch (const StoreError& e) {
        Log::line(kConversationRepositoryTag,
                  QStringLiteral("Failed to read cached conversation ") + id + QStringLiteral(": ")
                      + e.errorDescription());
        return nullptr;
    }
}

// Writes all of the conversation's values over the row, or makes a new one. The result tells
// refreshConversations() whether a reload is needed; a new row counts as a change even when the
// insert failed. Saving is left to the caller.
bool ConversationRepository::upsertCachedConversation(const Conversation& conversation, ModelContext& context)
{
    CachedConversationPtr row = lookUpRow(conversation.id());
    bool changed = true;
    if (!row) {
        row = std::make_shared<CachedConversation>(conversation.id(), rec::rawValue(conversation.type()),
                                                   conversation.organizationId().value_or(QString::fromLatin1("")),
                                                   conversation.isSelfChat(), conversation.unreadCount(),
                                                   conversation.updatedAt());
        row->update(conversation);
        try {
            context.insert(row);
        } catch (const StoreError& e) {
            Log::line(kConversationRepositoryTag,
                      QStringLiteral("Failed to cache conversation ") + conversation.id() + QStringLiteral(": ")
                          + e.errorDescription());
        }
    } else {
        // A copy by value, since update() writes into the row itself and there would be nothing
        // left to compare with.
        const CachedConversation before = *row;
        row->update(conversation);
        changed = !store::sameValues(before, *row);
    }
    syncMemberIdentities(conversation);
    return changed;
}

// For replies to opening a direct message, which may lack what the cache already knows. Unlike
// upsertCachedConversation(), it puts local values back after the update, then saves and reloads
// by itself.
void ConversationRepository::upsertConversationPreservingLocalState(const Conversation& conversation)
{
    CachedConversationPtr row = lookUpRow(conversation.id());
    if (!row) {
        upsertCachedConversation(conversation, context());
    } else {
        const CachedConversation before = *row;
        row->update(conversation);
        // The four preview fields go back together, so that the old text never appears with
        // another author or time.
        if (!conversation.lastMessage()) {
            row->lastMessageContent = before.lastMessageContent;
            row->lastMessageAt = before.lastMessageAt;
            row->lastMessageAuthorId = before.lastMessageAuthorId;
            row->lastMessageAuthorName = before.lastMessageAuthorName;
        }
        // This reply's unread count is never taken.
        row->unreadCount = before.unreadCount;
        // A pin can be gained here but not lost: a row pinned at position 2 stays pinned at 2 when
        // the reply says unpinned and gives no position. A position or pin time in the reply does
        // replace the old one.
        row->isPinned = before.isPinned || row->isPinned;
        if (!row->pinnedAt)
            row->pinnedAt = before.pinnedAt;
        if (!row->pinPosition)
            row->pinPosition = before.pinPosition;
        if (!row->updatedAt)
            row->updatedAt = before.updatedAt;
        syncMemberIdentities(conversation);
    }
    saveQuietly();
    reloadActive();
}

void ConversationRepository::syncMemberIdentities(const Conversation& conversation)
{
    const QString organizationId = conversation.organizationId().value_or(QString());
    if (const std::optional<User>& other = conversation.otherUser())
        syncMemberIdentity(*other, organizationId);
    if (const std::optional<Message>& last = conversation.lastMessage(); last && last->author)
        syncMemberIdentity(*last->author, organizationId);
}

void ConversationRepository::syncMemberIdentity(const User& user, const QString& organizationId)
{
    // Without both ids no member row can be picked. Conversations without an organization end
    // here, as syncMemberIdentities() passes an empty text for them.
    if (user.id.isEmpty() || organizationId.isEmpty())
        return;
    QList<CachedMemberPtr> rows;
    try {
        rows = m_memberRepository.fetchCachedMembers(user.id, organizationId);
    } catch (const StoreError& e) {
        Log::line(kConversationRepositoryTag,
                  QStringLiteral("Failed to read cached member ") + user.id + QStringLiteral(": ")
                      + e.errorDescription());
        return;
    }
    // Only members already cached are updated; a message from an unknown author does not create
    // one.
    if (rows.isEmpty())
        return;
    // Sidebar replies carry an author's id and name only, and their users an
    // empty e-mail: that is no address, and must not blank the one we know.
    const std::optional<QString> email = user.email.isEmpty() ? std::nullopt : std::optional(user.email);
    // Stops when the identity is unchanged, which spares the save and the reload of members and
    // conversations for each further message by the same author.
    if (!rows.first()->updateIdentity(user.name, email, user.image, user.avatarGradient, user.handle))
        return;
    saveQuietly();
    // Rebuilds this list too, through identityChanged.
    m_memberRepository.loadCachedMembers();
}

// Adds up the loaded rows only, so the badge counts the workspace on show. Unread counts of 2, 0
// and 3 give the label 5; a total of 0 removes the label.
void ConversationRepository::updateDockBadge()
{
    qint64 total = 0;
    for (const CachedConversationPtr& row : m_cachedConversations)
        total += row->unreadCount;
    m_dockBadge->setBadgeLabel(total >= 1 ? std::optional(QString::number(total)) : std::nullopt);
}

void ConversationRepository::clearDockBadge() { m_dockBadge->setBadgeLabel(std::nullopt); }

// ---- Local patches ------------------------------------------------------------

bool ConversationRepository::shouldAdvanceSidebarPreview(const Message& message, const CachedConversation& row) const
{
    // An equal time still advances. Against a preview from 10:00 a message from 10:00 passes and
    // one from 09:59 does not; a row without a time accepts any message.
    return !row.lastMessageAt || message.createdAt >= *row.lastMessageAt;
}

// Shows a message in the sidebar before the server confirms it. The row is patched and saved, the
// list rebuilt, and a reconcile scheduled that later fetches the server's own state for the
// channel.
void ConversationRepository::applyOptimisticSidebarUpdate(QString channelId, Message message, bool incrementUnread,
                                                          QString reason)
{
    CachedConversationPtr row = lookUpRow(channelId);
    if (!row) {
        // There is no row to patch, so the whole list is fetched. With a delay of 0 the request
        // starts within this call.
        scheduleFullConversationRefresh(QStringLiteral("optimistic_missing_") + reason, 0);
        return;
    }
    const bool advance = shouldAdvanceSidebarPreview(message, *row);
    // Raised even when the preview is too old to show, so a snapshot already on its way cannot
    // replace the unread count afterwards.
    raiseGeneration(channelId);

    bool written = false;
    if (advance) {
        // The same message can come in twice. If text, time and author id all match, the preview
        // is not written again; the unread count below is decided separately.
        const bool alreadyShown = row->lastMessageContent && row->lastMessageAt && row->lastMessageAuthorId
            && rec::textEq(*row->lastMessageContent, message.previewText()) && *row->lastMessageAt == message.createdAt
            && rec::textEq(*row->lastMessageAuthorId, message.authorId);
        if (!alreadyShown) {
            row->lastMessageContent = message.previewText();
            row->lastMessageAt = message.createdAt;
            // An empty id is stored as absent, which lets makeCachedLastMessage() fall back to the
            // other user.
            row->lastMessageAuthorId = message.authorId.isEmpty() ? std::nullopt : std::optional(message.authorId);
            row->lastMessageAuthorName = authorName(message.author);
            written = true;
        }
        if (message.author && !message.author->id.isEmpty() && !row->organizationId.isEmpty())
            syncMemberIdentity(*message.author, row->organizationId);
        // The time only moves forward, so a message older than the row's last update cannot push
        // the conversation down the list.
        if (instant(row->updatedAt) < message.createdAt.toMSecsSinceEpoch()) {
            row->updatedAt = message.createdAt;
            written = true;
        }
    }
    // Counts late messages too: one that is too old for the preview is still unread.
    if (incrementUnread) {
        row->unreadCount += 1;
        written = true;
    }
    if (written) {
        saveQuietly();
        reloadActive();
        updateDockBadge();
    }
    // Scheduled whether or not something was written, since the server may know more than this one
    // message.
    scheduleSidebarReconcile({ channelId },
                             (advance ? QStringLiteral("optimistic_") : QStringLiteral("stale_")) + reason,
                             kOptimisticReconcileDelayMs);
}

// Builds a message from the few fields of a relay and hands it to applyOptimisticSidebarUpdate().
// The relay names its sender but gives no user id, so no member identity is updated from it.
void ConversationRepository::handleSidebarRelay(QString channelId, QString senderName, QString content,
                                                std::optional<QString> messageId, std::optional<QDateTime> createdAt)
{
    ++m_diagnostics.sidebarRelayEventCount;
    CachedConversationPtr row = lookUpRow(channelId);
    if (!row) {
        scheduleFullConversationRefresh(QStringLiteral("unknown_channel_relay"), 0);
        return;
    }
    const std::optional<QString> onScreen = m_activeChannelIdProvider ? m_activeChannelIdProvider() : std::nullopt;
    // The channel on screen is being read, so it gains no unread count. With no channel open, each
    // relay counts.
    const bool incrementUnread = !onScreen || !rec::textEq(*onScreen, channelId);

    User author;
    author.email = QString::fromLatin1("");
    author.name = senderName;
    Message message;
    // A relay without an id gets a fresh one.
    message.id = messageId.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    message.content = content;
    message.channelId = channelId;
    message.authorId = QString::fromLatin1("");
    message.author = author;
    // Without a time of its own, the message counts as sent now.
    message.createdAt = createdAt.value_or(QDateTime::currentDateTimeUtc());
    message.source = QStringLiteral("USER");
    applyOptimisticSidebarUpdate(channelId, std::move(message), incrementUnread, QStringLiteral("presence_relay"));
}

// Clears the count locally first and tells the server afterwards without waiting for it. An
// unknown channel ends the call before anything is sent.
void ConversationRepository::markConversationRead(QString channelId, bool sendToServer)
{
    CachedConversationPtr row = lookUpRow(channelId);
    if (!row)
        return;
    if (row->unreadCount != 0) {
        row->unreadCount = 0;
        saveQuietly();
        // A snapshot requested before this moment may still carry the old count; the raised
        // generation keeps it from bringing that back.
        raiseGeneration(channelId);
        reloadActive();
    }
    updateDockBadge();
    // Sent even when the local count was already 0, as the server's count may differ.
    if (sendToServer)
        sendReadMark(QPointer(this), channelId);
}

// Nobody waits for this task, so it holds a QPointer and its own copy of the id. After the wait it
// uses no member, which lets it finish although the repository is gone.
QCoro::Task<void> ConversationRepository::sendReadMark(QPointer<ConversationRepository> self, QString channelId)
{
    if (!self)
        co_return;
    // The service touches itself only before its first suspension.
    auto request = attempt(self->m_conversationService.markAsRead(channelId));
    const auto reply = co_await std::move(request);
    if (const std::optional<QString> failure = reply.failure())
        Log::line(kConversationRepositoryTag,
                  QStringLiteral("REST mark-as-read failed for ") + channelId + QStringLiteral(": ") + *failure);
}

// Starts a channel at 1, since a missing entry reads as 0. performSidebarReconcile() notes the
// number before its request and applySidebarSnapshot() compares it afterwards.
void ConversationRepository::raiseGeneration(const QString& channelId)
{
    m_sidebarOptimisticGeneration[channelId] += 1;
    Q_EMIT sidebarOptimisticGenerationChanged();
}

// ---- Deferred work ------------------------------------------------------------

void ConversationRepository::scheduleSidebarReconcile(const QSet<QString>& conversationIds, QString reason,
                                                      qint64 delayMs)
{
    if (conversationIds.isEmpty())
        return;
    // Channels add up while the wait starts afresh. If A is scheduled and then B before the delay
    // is over, the first wait is cancelled and a single run asks for both.
    m_pendingSidebarReconcileChannels.unite(conversationIds);
    Q_EMIT pendingSidebarReconcileChannelsChanged();
    const TaskHandle handle = replaceDeferredTask(DeferredKind::sidebarReconcile);
    runDeferred(QPointer(this), m_clock, handle, DeferredKind::sidebarReconcile, std::move(reason), delayMs);
}

// Remembers when the deleted message was created, so that the next snapshot may replace a preview
// with that time by an older message. A later deletion in the same conversation overwrites the
// mark; an invalid time leaves none.
void ConversationRepository::previewMessageDeleted(const QString& conversationId, const QDateTime& createdAt)
{
    if (createdAt.isValid())
        m_deletedPreviewAt.insert(conversationId, createdAt);
}

// A new request replaces one still waiting, so several reasons in quick succession lead to one
// refresh, logged under the last reason.
void ConversationRepository::scheduleFullConversationRefresh(QString reason, qint64 delayMs)
{
    const TaskHandle handle = replaceDeferredTask(DeferredKind::fullRefresh);
    runDeferred(QPointer(this), m_clock, handle, DeferredKind::fullRefresh, std::move(reason), delayMs);
}

// Each kind has one slot, so a new sidebar reconcile does not cancel a waiting full refresh, nor
// the reverse.
TaskHandle ConversationRepository::replaceDeferredTask(DeferredKind kind)
{
    std::optional<TaskHandle>& stored = kind == DeferredKind::sidebarReconcile
        ? m_diagnostics.sidebarReconcileTask
        : m_diagnostics.fullConversationRefreshTask;
    if (stored)
        stored->cancel();
    TaskHandle handle;
    // The slot and the waiting coroutine hold copies of one handle and rely on cancel() through
    // either being seen by both.
    stored = handle;
    return handle;
}

// Waits, then runs the work of the given kind. The parameters are taken by value because the
// coroutine outlives the call that started it, and the QPointer tells whether the repository
// survived the wait.
QCoro::Task<void> ConversationRepository::runDeferred(QPointer<ConversationRepository> self, Clock* clock,
                                                      TaskHandle handle, DeferredKind kind, QString reason,
                                                      qint64 delayMs)
{
    // Ended early also when the clock went: then nothing more may wait on it.
    bool ended = false;
    // With a delay of 0 there is no suspension here, and the work begins inside the scheduling
    // call.
    if (delayMs >= 1)
        ended = co_await clock->sleep(delayMs, handle);
    // The last point at which cancelling has an effect. Work that has begun runs on, and its own
    // session check decides what becomes of the reply.
    if (ended || handle.isCancelled() || !self)
        co_return;
    if (kind == DeferredKind::sidebarReconcile) {
        QCoro::Task<void> work = self->performSidebarReconcile(std::move(reason));
        co_await std::move(work);
    } else {
        QCoro::Task<void> work = self->performFullRefresh(std::move(reason));
        co_await std::move(work);
    }
}

QCoro::Task<void> ConversationRepository::performSidebarReconcile(QString reason)
{
    // reset() or an earlier run may have emptied the set.
    if (m_pendingSidebarReconcileChannels.isEmpty())
        co_return;
    ++m_diagnostics.sidebarReconcileCount;
    const QList<QString> ids = m_pendingSidebarReconcileChannels.values();
    // Emptied before the request, so channels scheduled during the wait gather for the next run
    // and are not lost when this one ends.
    m_pendingSidebarReconcileChannels.clear();
    Q_EMIT pendingSidebarReconcileChannelsChanged();
    QHash<QString, qint64> captured;
    // Notes each channel's generation at the time of asking. If it is 4 here and a local patch
    // makes it 5 during the wait, the snapshot's unread count is passed over.
    for (const QString& id : ids)
        captured.insert(id, m_sidebarOptimisticGeneration.value(id, 0));
    const quint64 session = m_session;

    // The coroutine belongs to this object, which may be destroyed during the wait; no member may
    // be used afterwards before self has been tested.
    QPointer self(this);
    auto request = attempt(m_conversationService.fetchSidebarSnapshots(ids));
    const auto reply = co_await std::move(request);
    // Snapshots asked for by a session that has signed out since belong to nobody here.
    if (!self || m_session != session)
        co_return;
    if (const std::optional<QString> failure = reply.failure()) {
        Log::line(kConversationRepositoryTag,
                  QStringLiteral("Sidebar reconcile failed (") + reason + QStringLiteral("): ") + *failure);
        // The ids were already taken out of the pending set. They are not put back, because a full
        // refresh covers all channels of the workspace.
        scheduleFullConversationRefresh(QStringLiteral("reconcile_failed_") + reason, kReconcileFailedDelayMs);
        co_return;
    }
    QHash<QString, ConversationSidebarSnapshot> byId;
    for (const ConversationSidebarSnapshot& snapshot : *reply.value) {
        // The first snapshot of a channel wins if the reply repeats it.
        if (!byId.contains(snapshot.channelId))
            byId.insert(snapshot.channelId, snapshot);
    }
    // Goes through the ids that were asked for, not the reply, so that a channel the server left
    // out is noticed. Each channel left out replaces the refresh still waiting from the one
    // before.
    for (const QString& id : ids) {
        if (const auto it = byId.constFind(id); it != byId.constEnd())
            applySidebarSnapshot(*it, id, captured.value(id));
        else
            scheduleFullConversationRefresh(QStringLiteral("missing_snapshot_") + reason, kMissingSnapshotDelayMs);
    }
    updateDockBadge();
}

// Brings one row in line with the server in two independent parts: the unread count, guarded by
// the generation, and the preview, guarded by its time. One may be taken while the other is
// refused.
void ConversationRepository::applySidebarSnapshot(const ConversationSidebarSnapshot& snapshot, const QString& id,
                                                  qint64 capturedGeneration)
{
    CachedConversationPtr row = lookUpRow(id);
    if (!row) {
        scheduleFullConversationRefresh(QStringLiteral("snapshot_unknown_channel"), kSnapshotUnknownChannelDelayMs);
        return;
    }
    bool changed = false;

    // A local patch made after this run began wins over the server's count.
    if (capturedGeneration >= m_sidebarOptimisticGeneration.value(id, 0)) {
        const std::optional<QString> onScreen = m_activeChannelIdProvider ? m_activeChannelIdProvider() : std::nullopt;
        // The channel on screen counts as read, whatever number the server still reports.
        const qint64 target = onScreen && rec::textEq(*onScreen, id) ? 0 : snapshot.unreadCount;
        if (row->unreadCount != target) {
            row->unreadCount = target;
            changed = true;
        }
    }

    const std::optional<Message>& message = snapshot.lastMessage;
    // Empty when the server has no last message, which instant() places before any real time. Such
    // a snapshot does not clear a dated preview unless that message was marked as deleted.
    const std::optional<QDateTime> snapshotTime = message ? std::optional(message->createdAt) : std::nullopt;
    // An older snapshot leaves the newer cached preview and its time alone,
    // unless the preview is a message deleted since.
    const std::optional<QDateTime> deleted
        = m_deletedPreviewAt.contains(id) ? std::optional(m_deletedPreviewAt.take(id)) : std::nullopt;
    // The mark has been taken out by now and serves one snapshot only. It counts only if the row
    // still shows the deleted message: a newer preview has another time and keeps its protection.
    const bool previewDeleted = deleted && row->lastMessageAt && *deleted == *row->lastMessageAt;
    // With a preview from 10:05, a snapshot from 10:03 is refused and one from 10:05 accepted. If
    // the 10:05 message was deleted, the one from 10:03 is accepted as well.
    if (previewDeleted || instant(snapshotTime) >= instant(row->lastMessageAt)) {
        const std::optional<QString> content = message ? std::optional(message->previewText()) : std::nullopt;
        // Text and time decide whether the preview is rewritten; with both equal, the stored
        // author stays.
        if (!sameText(row->lastMessageContent, content) || row->lastMessageAt != snapshotTime) {
            row->lastMessageContent = content;
            row->lastMessageAt = snapshotTime;
            row->lastMessageAuthorId = message ? std::optional(message->authorId) : std::nullopt;
            row->lastMessageAuthorName = message ? authorName(message->author) : std::nullopt;
            if (message && message->author && !message->author->id.isEmpty() && !row->organizationId.isEmpty())
                syncMemberIdentity(*message->author, row->organizationId);
            changed = true;
        }
        if (row->updatedAt != snapshot.updatedAt) {
            row->updatedAt = snapshot.updatedAt;
            changed = true;
        }
    }
    // A snapshot that confirms the row costs no save and no reload, and does not count as a
    // correction.
    if (!changed)
        return;
    saveQuietly();
    ++m_diagnostics.sidebarCorrectionCount;
    Log::line(kConversationRepositoryTag,
              QStringLiteral("Sidebar corrected from authoritative snapshot (") + id + QStringLiteral(")"));
    reloadActive();
}

QCoro::Task<void> ConversationRepository::performFullRefresh(QString reason)
{
    Log::line(kConversationRepositoryTag,
              QStringLiteral("Performing full conversation refresh (") + reason + QStringLiteral(")"));
    // Read only now, after the delay, so the refresh is for the workspace active at this moment
    // and not the one that was active when it was scheduled.
    const std::optional<QString> organizationId = activeOrganizationId();
    if (!organizationId)
        co_return;
    QCoro::Task<QList<ConversationPtr>> refresh = refreshConversations(*organizationId);
    co_await std::move(refresh);
}

// A member named in co_return would be moved out: QCoro 0.8 takes any
// non-const lvalue there as its own. The list goes out as a copy.
QCoro::Task<QList<ConversationPtr>> ConversationRepository::refreshConversations(QString organizationId)
{
    // Kept to recognise a sign-out during the wait. The organization id alone would miss a user
    // who signs in again to the same workspace.
    const quint64 session = m_session;
    QPointer self(this);
    auto request = attempt(m_conversationService.listConversations(organizationId));
    const auto reply = co_await std::move(request);
    if (!self)
        co_return {};
    if (const std::optional<QString> failure = reply.failure()) {
        Log::line(kConversationRepositoryTag, QStringLiteral("Failed to refresh conversations: ") + *failure);
        co_return QList<ConversationPtr>(m_conversations);
    }
    // The user switched workspace or signed out while the list was on its way.
    if (m_session != session || activeOrganizationId() != organizationId) {
        Log::line(kConversationRepositoryTag,
                  QStringLiteral("Dropped conversation refresh of an inactive workspace (") + organizationId
                      + QStringLiteral(")"));
        co_return QList<ConversationPtr>(m_conversations);
    }

    const QList<ConversationPtr>& listed = *reply.value;
    // Read before m_restoreDone is set below; only the first refresh after a start or reset()
    // restores a conversation.
    const bool firstLoad = !m_restoreDone;
    bool changed = true;
    QSet<QString> listedIds;
    // Gathered first so that the rows the server no longer lists can be told apart below.
    for (const ConversationPtr& conversation : listed)
        listedIds.insert(conversation->id());
    try {
        ModelContext& ctx = context();
        const QList<CachedConversationPtr> rows = ctx.fetch<CachedConversation>(
            [&organizationId](const CachedConversation& row) { return row.organizationId == organizationId; });
        changed = false;
        // Only rows of this workspace were fetched, so those of others stay cached. An empty reply
        // removes each row of this one.
        for (const CachedConversationPtr& row : rows) {
            if (!listedIds.contains(row->id)) {
                ctx.remove(row);
                changed = true;
            }
        }
        // The server wins on every field here.
        for (const ConversationPtr& conversation : listed)
            changed = upsertCachedConversation(*conversation, ctx) || changed;
        // One save covers the removals and all upserts.
        ctx.save();
    } catch (const StoreError& e) {
        Log::line(kConversationRepositoryTag,
                  QStringLiteral("Failed to refresh conversations: ") + e.errorDescription());
        co_return QList<ConversationPtr>(m_conversations);
    }

    // A list that changed no row leaves the conversations built from the
    // cache as they stand, and the sidebar computed from them once.
    if (changed || m_loadedOrganizationId != organizationId)
        loadCachedConversations(organizationId);
    // Set only after the list was stored, so a failed or dropped first refresh leaves the restore
    // to the next one.
    m_restoreDone = true;
    // Comes after the reload, because the restore looks the conversation up in the finished list.
    if (firstLoad && !m_restoredConversationId)
        restoreLastOpenConversation();
    // Runs once the list is current; on an outdated one an existing self-chat could be missed and
    // asked for again.
    QCoro::Task<ConversationPtr> savedMessages = ensureSavedMessages();
    co_await std::move(savedMessages);
    if (!self)
        co_return {};
    co_return QList<ConversationPtr>(m_conversations);
}

void ConversationRepository::restoreLastOpenConversation()
{
    AppPreferencesPtr preferences;
    try {
        preferences = m_persistence.fetchOrCreatePreferences();
    } catch (const StoreError& e) {
        Log::line(kConversationRepositoryTag,
                  QStringLiteral("Failed to read the last open conversation: ") + e.errorDescription());
        return;
    }
    // The stored id is taken only if the conversation is in the loaded list, so one that was
    // closed elsewhere or belongs to another workspace is not restored.
    if (preferences && preferences->activeConversationId && conversationById(*preferences->activeConversationId))
        setRestoredConversationId(preferences->activeConversationId);
}

// Not awaited, so openDM() can return its conversation at once. The full list that follows also
// brings the unread count, which the upsert there leaves out.
void ConversationRepository::backgroundRefreshAfterOpenDM(QString organizationId)
{
    runBackgroundRefresh(QPointer(this), std::move(organizationId));
}

QCoro::Task<void> ConversationRepository::runBackgroundRefresh(QPointer<ConversationRepository> self,
                                                               QString organizationId)
{
    if (!self)
        co_return;
    QCoro::Task<QList<ConversationPtr>> refresh = self->refreshConversations(std::move(organizationId));
    co_await std::move(refresh);
}

// Returns the self-chat from the list, or has the server find or create it as a direct message of
// the user with themselves. A null result means that no user or workspace was known, the call
// failed, or the session changed.
QCoro::Task<ConversationPtr> ConversationRepository::ensureSavedMessages()
{
    for (const ConversationPtr& conversation : m_conversations) {
        if (conversation->isSelfChat())
            co_return ConversationPtr(conversation);
    }
    const std::optional<QString> userId = m_currentUserIdProvider ? m_currentUserIdProvider() : std::nullopt;
    const std::optional<QString> organizationId = activeOrganizationId();
    if (!userId || !organizationId)
        co_return ConversationPtr();
    const quint64 session = m_session;

    QPointer self(this);
    auto request = attempt(m_conversationService.getOrCreateDM(*userId, *organizationId));
    const auto reply = co_await std::move(request);
    if (!self)
        co_return ConversationPtr();
    if (const std::optional<QString> failure = reply.failure()) {
        Log::line(kConversationRepositoryTag, QStringLiteral("Failed to create Saved Messages: ") + *failure);
        co_return ConversationPtr();
    }
    // Another user's chat is not cached for whoever signed in since.
    if (m_session != session)
        co_return ConversationPtr();
    const ConversationPtr created = *reply.value;
    // Saves and reloads the list too, so the look-up below can find the object built from the row.
    upsertConversationPreservingLocalState(*created);
    // Prefers the listed object, which later rebuilds keep up to date; the one from the reply is
    // returned only if the list lacks it.
    if (ConversationPtr listed = conversationById(created->id()))
        co_return listed;
    co_return created;
}

// ---- Actions ------------------------------------------------------------------

QCoro::Task<void> ConversationRepository::togglePin(ConversationPtr conversation)
{
    // The direction is fixed before the row changes, because the reload below updates this same
    // object when it is listed.
    const bool pinning = !conversation->isPinned();
    CachedConversationPtr row = lookUpRow(conversation->id());
    // Without a row nothing is sent to the server either.
    if (!row)
        co_return;
    // The old values are kept for the case that the server refuses; the new ones are shown without
    // waiting for it.
    const bool wasPinned = row->isPinned;
    const std::optional<QDateTime> wasPinnedAt = row->pinnedAt;
    const std::optional<qint64> wasPinPosition = row->pinPosition;

    row->isPinned = pinning;
    row->pinnedAt = pinning ? std::optional(QDateTime::currentDateTimeUtc()) : std::nullopt;
    if (pinning) {
        // A new pin goes to the end. With positions 0, 1 and 4 taken it gets 5, and the very first
        // pin gets 0. Gaps do no harm, as only the highest counts.
        std::optional<qint64> highest;
        for (const CachedConversationPtr& cached : m_cachedConversations) {
            if (cached->pinPosition && (!highest || *cached->pinPosition > *highest))
                highest = cached->pinPosition;
        }
        row->pinPosition = highest ? *highest + 1 : 0;
    } else {
        row->pinPosition = std::nullopt;
    }
    saveQuietly();
    reloadActive();

    QPointer self(this);
    auto request = attempt(pinning ? m_conversationService.pin(conversation->id())
                                   : m_conversationService.unpin(conversation->id()));
    const auto reply = co_await std::move(request);
    const std::optional<QString> failure = reply.failure();
    // On success the local state already matches. If the repository is gone, there is no cache
    // left to put back through it.
    if (!self || !failure)
        co_return;
    Log::line(kConversationRepositoryTag,
              QStringLiteral("Failed to ") + (pinning ? QStringLiteral("pin") : QStringLiteral("unpin"))
                  + QStringLiteral(" conversation: ") + *failure);
    // All three fields go back together, so an unpinned row does not keep a position that would
    // raise the highest one for later pins.
    row->isPinned = wasPinned;
    row->pinnedAt = wasPinnedAt;
    row->pinPosition = wasPinPosition;
    saveQuietly();
    reloadActive();
}

// Numbers the given channels 0, 1, 2 and so on in list order. An id without a row is skipped but
// still uses up its number, so the positions match the list that goes to the server.
QCoro::Task<void> ConversationRepository::reorderPins(QList<QString> channelIds)
{
    for (qsizetype index = 0; index < channelIds.size(); ++index) {
        CachedConversationPtr row = lookUpRow(channelIds[index]);
        if (row)
            row->pinPosition = index;
    }
    saveQuietly();
    reloadActive();

    // After this wait only the log is used and no member, which is why no QPointer is needed here.
    auto request = attempt(m_conversationService.reorderPins(channelIds));
    // The new order stays.
    const auto reply = co_await std::move(request);
    if (const std::optional<QString> failure = reply.failure())
        Log::line(kConversationRepositoryTag, QStringLiteral("Failed to reorder pins: ") + *failure);
}

// Takes the row out of the store and the sidebar without asking the server. If the store refuses,
// the method stops before the reload and the conversation stays listed.
void ConversationRepository::removeCachedRow(const QString& conversationId)
{
    CachedConversationPtr row = lookUpRow(conversationId);
    if (!row)
        return;
    try {
        context().remove(row);
    } catch (const StoreError& e) {
        Log::line(kConversationRepositoryTag,
                  QStringLiteral("Failed to remove cached conversation ") + conversationId + QStringLiteral(": ")
                      + e.errorDescription());
        return;
    }
    saveQuietly();
    reloadActive();
}

void ConversationRepository::clearActiveConversationPreference(const QString& conversationId)
{
    AppPreferencesPtr preferences;
    try {
        preferences = m_persistence.fetchOrCreatePreferences();
    } catch (const StoreError& e) {
        Log::line(kConversationRepositoryTag,
                  QStringLiteral("Failed to read the last open conversation: ") + e.errorDescription());
        return;
    }
    // Clears the preference only if it names this conversation; closing some other one must not
    // forget the one that is open.
    if (!preferences || !preferences->activeConversationId
        || !rec::textEq(*preferences->activeConversationId, conversationId))
        return;
    preferences->activeConversationId = std::nullopt;
    saveQuietly();
}

QCoro::Task<void> ConversationRepository::closeConversation(ConversationPtr conversation)
{
    // A copy, since the id is used before and after the list is reloaded and again for the
    // request.
    const QString id = conversation->id();
    removeCachedRow(id);
    clearActiveConversationPreference(id);
    QCoro::Task<Refusal> removal
        = answerRemoval(m_conversationService.closeConversation(id), QStringLiteral("Failed to close conversation: "));
    // The refusal is dropped here on purpose of the flow: answerRemoval() has logged it and
    // reloaded the list, and the caller sees no exception.
    co_await std::move(removal);
}

QCoro::Task<void> ConversationRepository::deleteGroup(ConversationPtr conversation)
{
    const QString id = conversation->id();
    removeCachedRow(id);
    clearActiveConversationPreference(id);
    QCoro::Task<Refusal> removal
        = answerRemoval(m_conversationService.deleteChannel(id), QStringLiteral("Failed to delete group: "));
    // Unlike closing, a refused deletion reaches the caller as an exception. It is thrown only
    // after answerRemoval() has finished its reload, so a handler finds the list already restored
    // as far as the server allows.
    const Refusal refusal = co_await std::move(removal);
    if (refusal.error)
        std::rethrow_exception(refusal.error);
}

// A refused removal reloads the workspace from the server, which brings the
// row back when the server still lists it.
QCoro::Task<ConversationRepository::Refusal> ConversationRepository::answerRemoval(QCoro::Task<void> request,
                                                                                   QString failureText)
{
    QPointer self(this);
    auto awaited = attempt(std::move(request));
    const auto reply = co_await std::move(awaited);
    // Success returns an empty error. If the repository was destroyed meanwhile, the error is
    // still passed on, but without the reload, which needs this object.
    if (!reply.error || !self)
        co_return Refusal { reply.error };
    Log::line(kConversationRepositoryTag, failureText + describeError(reply.error));
    if (const std::optional<QString> organizationId = activeOrganizationId()) {
        QCoro::Task<QList<ConversationPtr>> refresh = refreshConversations(*organizationId);
        co_await std::move(refresh);
    }
    co_return Refusal { reply.error };
}

// Failures of the request are not caught here and reach the caller as exceptions, as does the lack
// of an active workspace. A null result is no failure: it means that the session or workspace
// changed during the wait, so callers must test for it.
QCoro::Task<ConversationPtr> ConversationRepository::openDM(OrganizationMember member)
{
    const std::optional<QString> organizationId = activeOrganizationId();
    if (!organizationId)
        throw AppError::unknown(QStringLiteral("No active organization"));
    QPointer self(this);
    const quint64 session = m_session;
    QCoro::Task<ConversationPtr> request = m_conversationService.getOrCreateDM(member.userId, *organizationId);
    ConversationPtr conversation = co_await std::move(request);
    if (!self)
        co_return conversation;
    // The user signed out or switched workspace while it was on its way:
    // neither cached nor opened.
    if (m_session != session || activeOrganizationId() != organizationId) {
        Log::line(kConversationRepositoryTag,
                  QStringLiteral("Dropped direct message of an inactive workspace (") + *organizationId
                      + QStringLiteral(")"));
        co_return ConversationPtr();
    }
    // Puts the conversation into the cache and the list before the background refresh, so the
    // look-up below need not wait for the server.
    upsertConversationPreservingLocalState(*conversation);
    backgroundRefreshAfterOpenDM(*organizationId);
    if (ConversationPtr listed = conversationById(conversation->id()))
        co_return listed;
    co_return conversation;
}

// Changes the cached image only and sends nothing to the server. An empty optional removes the
// image; an unknown channel is ignored.
void ConversationRepository::updateCachedChannelImage(const QString& channelId, std::optional<QString> image)
{
    CachedConversationPtr row = lookUpRow(channelId);
    if (!row)
        return;
    row->channelImage = std::move(image);
    saveQuietly();
    reloadActive();
}

// ---- Helpers and setters ------------------------------------------------------

std::optional<QString> ConversationRepository::activeOrganizationId() const
{
    return m_activeOrganizationIdProvider ? m_activeOrganizationIdProvider() : std::nullopt;
}

void ConversationRepository::saveQuietly()
{
    // What was written stays on the rows and goes with the next save.
    try {
        context().save();
    } catch (const StoreError& e) {
        Log::line(kConversationRepositoryTag, QStringLiteral("Failed to save the cache: ") + e.errorDescription());
    }
}

// Without an active workspace this empties the list, as loadCachedConversations() does for an
// absent id.
void ConversationRepository::reloadActive() { loadCachedConversations(activeOrganizationId()); }

void ConversationRepository::setConversations(QList<ConversationPtr> conversations)
{
    // Compared before the move, and by ids alone. The new list is stored in any case, but the
    // signal marks only added, removed or reordered conversations; changes inside one are
    // announced by its own setters and the change token.
    const bool same = sameIds(m_conversations, conversations);
    m_conversations = std::move(conversations);
    if (!same)
        Q_EMIT conversationsChanged();
}

void ConversationRepository::bumpChangeToken()
{
    ++m_conversationChangeToken;
    Q_EMIT conversationChangeTokenChanged();
}

void ConversationRepository::setRestoredConversationId(std::optional<QString> id)
{
    if (sameText(m_restoredConversationId, id))
        return;
    m_restoredConversationId = std::move(id);
    Q_EMIT restoredConversationIdChanged();
}

void ConversationRepository::setCachedConversations(QList<CachedConversationPtr> rows)
{
    // The lists compare by pointer, not by content, so a row edited in place does not count as a
    // change here. rebuildConversations() is what notices edited fields.
    if (m_cachedConversations == rows)
        return;
    m_cachedConversations = std::move(rows);
    Q_EMIT cachedConversationsChanged();
}
