#pragma once

#include "api/ConversationService.h"
#include "model/Conversation.h"
#include "model/Organization.h"
#include "platform/Clock.h"
#include "realtime/WebSocketService.h"
#include "store/PersistenceController.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class APIClient;
class DockBadge;
class MemberRepository;

// The sidebar's conversations of the active workspace. The list is always
// built from the cached rows: every writer (local patches, server
// corrections, refreshes, user actions) writes the rows, saves and reloads,
// and the reload refreshes the record objects the views already hold in
// place. Local patches are guesses that a snapshot of the server corrects a
// moment later; a per-conversation counter of local changes lets that
// correction tell a change made meanwhile from stale server data.
//
// Main thread only. One instance lives for the whole run; sign-out resets it.
class ConversationRepository final : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 conversationChangeToken READ conversationChangeToken NOTIFY conversationChangeTokenChanged)
    Q_PROPERTY(
        std::optional<QString> restoredConversationId READ restoredConversationId NOTIFY restoredConversationIdChanged)

public:
    using Provider = std::function<std::optional<QString>()>;

    static constexpr qint64 kOptimisticReconcileDelayMs = 180;
    static constexpr qint64 kSnapshotUnknownChannelDelayMs = 150;
    static constexpr qint64 kMissingSnapshotDelayMs = 200;
    static constexpr qint64 kReconcileFailedDelayMs = 350;

    // What the application gives it besides the three services; the
    // defaults are the process-wide client, a clock of its own on real time
    // and the desktop's launcher badge.
    struct Environment {
        APIClient* api;
        Clock* clock;
        std::shared_ptr<DockBadge> dockBadge;
    };

    // Rebuilds the list on every presence change of the socket service and
    // every identity change of the member repository.
    ConversationRepository(PersistenceController& persistence, WebSocketService& webSocketService,
                           MemberRepository& memberRepository, Environment environment = {}, QObject* parent = nullptr);
    ~ConversationRepository() override;

    // ---- Observed state; each setter is silent when the value is unchanged ----
    const QList<ConversationPtr>& conversations() const { return m_conversations; }
    qint64 conversationChangeToken() const { return m_conversationChangeToken; }
    const std::optional<QString>& restoredConversationId() const { return m_restoredConversationId; }
    const QList<CachedConversationPtr>& cachedConversations() const { return m_cachedConversations; }
    const QHash<QString, qint64>& sidebarOptimisticGeneration() const { return m_sidebarOptimisticGeneration; }
    const QSet<QString>& pendingSidebarReconcileChannels() const { return m_pendingSidebarReconcileChannels; }

    // What tests read of the repository's inner workings; no view needs it.
    struct Diagnostics {
        // The deferred tasks as last stored (a cancelled one stays).
        std::optional<TaskHandle> sidebarReconcileTask;
        std::optional<TaskHandle> fullConversationRefreshTask;
        qint64 sidebarRelayEventCount = 0;
        qint64 sidebarReconcileCount = 0;
        qint64 sidebarCorrectionCount = 0;
    };
    const Diagnostics& diagnostics() const { return m_diagnostics; }

    PersistenceController& persistence() const { return m_persistence; }
    WebSocketService& webSocketService() const { return m_webSocketService; }
    ConversationService& conversationService() { return m_conversationService; }
    MemberRepository& memberRepository() const { return m_memberRepository; }

    // Current user id, active workspace id, conversation on screen. The
    // functions must not keep the application state alive.
    void configureProviders(Provider currentUserId, Provider activeOrganizationId, Provider activeChannelId);

    ConversationPtr conversationById(const QString& id) const;
    // Sign-out: waiting work cancelled, lists and counters of local changes
    // emptied; providers, listeners and diagnostics stay.
    void reset();

    // ---- Cache ----
    void loadCachedConversations(std::optional<QString> organizationId);
    void rebuildConversations();
    // Throws StoreError.
    CachedConversationPtr fetchCachedConversation(const QString& id);
    // Writes the server's conversation into its row; the caller saves.
    // Whether the row is new or took a new value.
    bool upsertCachedConversation(const Conversation& conversation, ModelContext& context);
    // The same, but keeps the preview, the unread count and the pin this
    // client knows; then saves and reloads.
    void upsertConversationPreservingLocalState(const Conversation& conversation);
    void syncMemberIdentities(const Conversation& conversation);
    void updateDockBadge();
    // No badge, whatever the counts: the chat screen's on opening a conversation.
    void clearDockBadge();

    // ---- Local patches ----
    void applyOptimisticSidebarUpdate(QString channelId, Message message, bool incrementUnread, QString reason);
    void handleSidebarRelay(QString channelId, QString senderName, QString content, std::optional<QString> messageId,
                            std::optional<QDateTime> createdAt);
    void markConversationRead(QString channelId, bool sendToServer);

    // ---- Server corrections ----
    void scheduleSidebarReconcile(const QSet<QString>& conversationIds, QString reason, qint64 delayMs);
    // A message of `conversationId` sent at `createdAt` was deleted: when the
    // row's preview is that message, the next snapshot's preview replaces it
    // though it is older (the message before it, or none).
    void previewMessageDeleted(const QString& conversationId, const QDateTime& createdAt);
    void scheduleFullConversationRefresh(QString reason, qint64 delayMs);
    // Answers `conversations` as it is when the refresh ends, also after a
    // failure. A reply that arrives after its workspace stopped being the
    // active one, or after a sign-out, is dropped.
    QCoro::Task<QList<ConversationPtr>> refreshConversations(QString organizationId);
    void backgroundRefreshAfterOpenDM(QString organizationId);
    QCoro::Task<ConversationPtr> ensureSavedMessages();

    // ---- Actions ----
    QCoro::Task<void> togglePin(ConversationPtr conversation);
    QCoro::Task<void> reorderPins(QList<QString> channelIds);
    QCoro::Task<void> closeConversation(ConversationPtr conversation);
    // Throws the server's error after reloading the workspace.
    QCoro::Task<void> deleteGroup(ConversationPtr conversation);
    // Throws AppError "No active organization" without a workspace, and the
    // server's error unchanged.
    QCoro::Task<ConversationPtr> openDM(OrganizationMember member);
    void updateCachedChannelImage(const QString& channelId, std::optional<QString> image);

Q_SIGNALS:
    void conversationsChanged();
    void conversationChangeTokenChanged();
    void restoredConversationIdChanged();
    void cachedConversationsChanged();
    void sidebarOptimisticGenerationChanged();
    void pendingSidebarReconcileChannelsChanged();
    void providersChanged();

private:
    enum class DeferredKind { sidebarReconcile, fullRefresh };

    void startObservingPresence();
    void observeMemberIdentityChanges();
    void handleMemberIdentityChange();

    // Row to record (ConversationCacheMapping.cpp).
    ConversationPtr makeConversationFromCache(const CachedConversation& row,
                                              const WebSocketService::PresenceMap& presence) const;
    // Whether any field took a new value.
    bool updateConversationFromCache(Conversation& conversation, const CachedConversation& row,
                                     const WebSocketService::PresenceMap& presence) const;
    std::optional<User> resolveOtherUser(const CachedConversation& row,
                                         const WebSocketService::PresenceMap& presence) const;
    std::optional<Message> makeCachedLastMessage(const CachedConversation& row, const std::optional<User>& otherUser,
                                                 const WebSocketService::PresenceMap& presence) const;
    std::optional<User> resolveLastMessageAuthor(const CachedConversation& row,
                                                 const WebSocketService::PresenceMap& presence) const;
    // MemberRepository::userById, asked once per user within a rebuild.
    std::optional<User> cachedUser(const QString& userId) const;

    CachedConversationPtr lookUpRow(const QString& id);
    bool shouldAdvanceSidebarPreview(const Message& message, const CachedConversation& row) const;
    // Copies a user's identity into the member row of that workspace.
    void syncMemberIdentity(const User& user, const QString& organizationId);
    void raiseGeneration(const QString& channelId);
    void saveQuietly();
    void reloadActive();

    TaskHandle replaceDeferredTask(DeferredKind kind);
    static QCoro::Task<void> runDeferred(QPointer<ConversationRepository> self, Clock* clock, TaskHandle handle,
                                         DeferredKind kind, QString reason, qint64 delayMs);
    QCoro::Task<void> performSidebarReconcile(QString reason);
    void applySidebarSnapshot(const ConversationSidebarSnapshot& snapshot, const QString& id,
                              qint64 capturedGeneration);
    QCoro::Task<void> performFullRefresh(QString reason);
    static QCoro::Task<void> runBackgroundRefresh(QPointer<ConversationRepository> self, QString organizationId);
    static QCoro::Task<void> sendReadMark(QPointer<ConversationRepository> self, QString channelId);
    void restoreLastOpenConversation();
    void clearActiveConversationPreference(const QString& conversationId);
    void removeCachedRow(const QString& conversationId);
    // The failure of a close or delete (none when it went through), after
    // its log line and reload.
    struct Refusal {
        std::exception_ptr error;
    };
    QCoro::Task<Refusal> answerRemoval(QCoro::Task<void> request, QString failureText);

    ModelContext& context() const { return m_persistence.container().mainContext(); }
    std::optional<QString> activeOrganizationId() const;

    void setConversations(QList<ConversationPtr> conversations);
    void bumpChangeToken();
    void setRestoredConversationId(std::optional<QString> id);
    void setCachedConversations(QList<CachedConversationPtr> rows);

    QList<ConversationPtr> m_conversations;
    qint64 m_conversationChangeToken = 0;
    std::optional<QString> m_restoredConversationId;
    // The first refresh since creation or reset restores the last open
    // conversation, also when the cache had filled the list before it.
    bool m_restoreDone = false;
    // The workspace whose cached rows the conversations were last built from.
    std::optional<QString> m_loadedOrganizationId;
    PersistenceController& m_persistence;
    WebSocketService& m_webSocketService;
    ConversationService m_conversationService;
    MemberRepository& m_memberRepository;
    Provider m_activeChannelIdProvider;
    Provider m_currentUserIdProvider;
    Provider m_activeOrganizationIdProvider;
    QList<CachedConversationPtr> m_cachedConversations;
    QHash<QString, qint64> m_sidebarOptimisticGeneration;
    QHash<QString, QDateTime> m_deletedPreviewAt;
    QSet<QString> m_pendingSidebarReconcileChannels;
    Diagnostics m_diagnostics;

    Clock* m_clock;
    std::unique_ptr<Clock> m_ownClock;
    std::shared_ptr<DockBadge> m_dockBadge;
    // Counts sign-outs, so work begun before one is known for stale.
    quint64 m_session = 0;
    // Set while a rebuild runs: the member look-ups of its rows.
    mutable QHash<QString, std::optional<User>>* m_rebuildUsers = nullptr;
};
