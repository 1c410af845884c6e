#pragma once

#include "api/AuthService.h"
#include "api/OrganizationService.h"
#include "model/MessageParts.h"
#include "model/Organization.h"
#include "model/User.h"
#include "platform/Clock.h"
#include "session/CallPlatform.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class APIClient;
class AppActivationMonitor;
class CallRepository;
class Clock;
class ConversationRepository;
class DockBadge;
class EmojiRegistryStore;
class IWebSocketFactory;
class MemberRepository;
class NetworkPathMonitor;
class NotificationService;
class PendingMessages;
class PersistenceController;
class SleepWakeMonitor;
class WebSocketService;
class EmojiRegistryStore;

// The session every screen reads: who is signed in, the workspaces and the
// active one with its billing state, the flags that steer the root view, and
// the services and repositories the screens use. One per process, on the main
// thread, never recreated; sign-out empties it and keeps its objects.
class AppState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY isInitializedChanged)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY currentUserChanged)
    Q_PROPERTY(QString currentUserId READ currentUserId NOTIFY currentUserChanged)
    Q_PROPERTY(bool needsProfileCompletion READ needsProfileCompletion NOTIFY currentUserChanged)
    Q_PROPERTY(
        bool shouldShowNotificationPrompt READ shouldShowNotificationPrompt NOTIFY shouldShowNotificationPromptChanged)
    Q_PROPERTY(QString activeOrganizationId READ activeOrganizationId NOTIFY activeOrganizationChanged)
    Q_PROPERTY(QString activeOrganizationName READ activeOrganizationName NOTIFY activeOrganizationChanged)
    Q_PROPERTY(bool billingEnabled READ billingEnabled NOTIFY billingChanged)
    Q_PROPERTY(QString billingStatus READ billingStatusText NOTIFY billingChanged)
    Q_PROPERTY(QString billingGracePeriodEndsAt READ billingGracePeriodText NOTIFY billingChanged)
    Q_PROPERTY(
        QString pendingDeepLinkChannelId READ pendingDeepLinkChannelIdText NOTIFY pendingDeepLinkChannelIdChanged)
    // The server ended the session of this run (it refused the token): the
    // sign-in screen says so, until the next sign-in.
    Q_PROPERTY(bool sessionEnded READ sessionEnded NOTIFY sessionEndedChanged)
    // The launch has waited the splash's minimum for the keychain's token
    // and waits on: the keyring is locked and its unlock window is open.
    Q_PROPERTY(bool isWaitingForKeyring READ isWaitingForKeyring NOTIFY isWaitingForKeyringChanged)
    Q_PROPERTY(CallRepository* callRepository READ callRepositoryObject CONSTANT)
    Q_MOC_INCLUDE("session/CallRepository.h")

public:
    // What the state is built over. Anything left empty is the process-wide
    // default; tests hand in a local server's client, a temporary store,
    // virtual time and fakes.
    struct Dependencies {
        APIClient* api = nullptr;
        NotificationService* notificationService = nullptr;
        PersistenceController* persistence = nullptr;
        Clock* clock = nullptr;
        std::shared_ptr<IWebSocketFactory> socketFactory;
        // The launcher's unread badge; the desktop's when empty.
        std::shared_ptr<DockBadge> dockBadge;
        // Tells an offline launch when to check the session again, and the
        // sockets when to come back.
        std::shared_ptr<NetworkPathMonitor> networkPath;
        std::shared_ptr<SleepWakeMonitor> sleepWake;
        std::shared_ptr<AppActivationMonitor> activation;
        // The workspace's custom emoji: the shared store when the state runs
        // over the shared client; a state over another client has none unless
        // handed one. The socket's emoji notices invalidate it.
        EmojiRegistryStore* emojiRegistry = nullptr;
        // Replaces the store's load, when set.
        std::function<QCoro::Task<void>(QString organizationId)> loadEmojiRegistry;
        // The media room client, audio devices, microphone and sounds of calls.
        CallPlatform callPlatform;
    };

    // Settings keys.
    static constexpr QLatin1StringView kHasSeenNotificationPromptKey { "hasSeenNotificationPrompt" };
    static constexpr QLatin1StringView kDeviceTokenKey { "apnsDeviceToken" };
    // The signed-in user as last confirmed by the server, so a launch without
    // network starts signed in; removed at sign-out.
    static constexpr QLatin1StringView kLastSessionUserKey { "lastSessionUser" };
    // Whose rows the cache holds; kept when a session is lost, so the next
    // account to sign in never sees them.
    static constexpr QLatin1StringView kCacheOwnerKey { "cacheOwnerUserId" };

    // The reply record of the notification procedures: any JSON value, but
    // not an empty body.
    using EmptyResponse = rec::OwnEmptyResponse<AppState>;

    static constexpr qint64 kMinimumSplashMs = 2000;
    static constexpr qint64 kForegroundResyncIntervalMs = 30000;
    // A socket or request refused after the server confirmed the session is
    // not asked about again before this long (a socket refused for another
    // reason, or a route that answers 401 of its own).
    static constexpr qint64 kRefusalRecheckIntervalMs = 60000;

    AppState();
    explicit AppState(Dependencies dependencies, QObject* parent = nullptr);
    ~AppState() override;

    // ---- Observable fields ----
    const std::optional<User>& currentUser() const { return m_currentUser; }
    void setCurrentUser(std::optional<User> user);
    const std::optional<Organization>& activeOrganization() const { return m_activeOrganization; }
    const QList<Organization>& organizations() const { return m_organizations; }
    bool isInitialized() const { return m_isInitialized; }
    // The launch's session check and workspace loading are done; only the
    // splash's minimum may still be running.
    bool isSessionChecked() const { return m_isSessionChecked; }
    bool shouldShowNotificationPrompt() const { return m_shouldShowNotificationPrompt; }
    const std::optional<Attachment>& viewingAttachment() const { return m_viewingAttachment; }
    void setViewingAttachment(std::optional<Attachment> attachment);
    const std::optional<QString>& pendingDeepLinkChannelId() const { return m_pendingDeepLinkChannelId; }
    void setPendingDeepLinkChannelId(std::optional<QString> channelId);
    bool billingEnabled() const { return m_billingEnabled; }
    const std::optional<QString>& billingStatus() const { return m_billingStatus; }
    const std::optional<QString>& billingGracePeriodEndsAt() const { return m_billingGracePeriodEndsAt; }
    // On the state's clock, in milliseconds.
    std::optional<qint64> lastForegroundResyncAt() const { return m_lastForegroundResyncAt; }

    bool isSignedIn() const { return m_currentUser.has_value(); }
    bool sessionEnded() const { return m_sessionEnded; }
    bool isWaitingForKeyring() const { return m_isWaitingForKeyring; }
    QString currentUserId() const { return m_currentUser ? m_currentUser->id : QString(); }
    QString activeOrganizationId() const { return m_activeOrganization ? m_activeOrganization->id : QString(); }
    QString activeOrganizationName() const { return m_activeOrganization ? m_activeOrganization->name : QString(); }
    QString billingStatusText() const { return m_billingStatus.value_or(QString()); }
    QString billingGracePeriodText() const { return m_billingGracePeriodEndsAt.value_or(QString()); }
    QString pendingDeepLinkChannelIdText() const { return m_pendingDeepLinkChannelId.value_or(QString()); }

    // ---- Owned objects ----
    AuthService& authService() { return m_authService; }
    OrganizationService& organizationService() { return m_organizationService; }
    NotificationService& notificationService() const { return *m_notificationService; }
    PersistenceController& persistence() const { return *m_persistence; }
    WebSocketService& webSocketService() const { return *m_webSocketService; }
    MemberRepository& memberRepository() const { return *m_memberRepository; }
    ConversationRepository& conversationRepository() const { return *m_conversationRepository; }
    PendingMessages& pendingMessages() const { return *m_pendingMessages; }
    CallRepository& callRepository() const { return *m_callRepository; }
    CallRepository* callRepositoryObject() const { return m_callRepository.get(); }
    Clock& clock() const { return *m_clock; }
    // The one the sockets follow; the chat screen asks it whether the
    // application is in front.
    AppActivationMonitor& activation() const { return *m_deps.activation; }

    // ---- The three providers the repositories read; none keeps the state alive ----
    std::function<std::optional<QString>()> provideCurrentUserId;
    std::function<std::optional<QString>()> provideActiveOrganizationId;
    std::function<std::optional<QString>()> provideActiveChannelId;

    // ---- Session ----
    // The launch behind the splash: the session check, then at least
    // kMinimumSplashMs in all, then initialised.
    QCoro::Task<void> initialize();
    // After every sign-in: permission, prompt flag, preference, the hooks.
    QCoro::Task<void> setupNotificationsAndRelays();
    Q_INVOKABLE bool needsProfileCompletion() const;
    QCoro::Task<void> requestNotificationPermission();
    Q_INVOKABLE void dismissNotificationPrompt();
    QCoro::Task<void> updateNotificationPreference(bool enabled);
    QCoro::Task<void> performForegroundResync();
    // Never fails; afterwards nothing of the account is left.
    QCoro::Task<void> signOut();
    // The local half of sign-out: every object emptied, every socket closed,
    // the cache cleared; the server is not told.
    void resetSession();

    // The socket and notification hooks.
    void handleNotificationRelay(QString channelId, QString senderName, QString content,
                                 std::optional<QString> messageId, std::optional<QDateTime> createdAt);
    void scheduleNotificationTap(QString channelId);
    void handleNotificationTap(QString channelId);
    void handlePresenceReconnected();
    void handleRemoteMarkRead(QString channelId, QDateTime readAt);
    // A socket closed for its credentials, or a request with the token
    // answered 401: the session is checked once; a refusal signs out here.
    void handleSessionRefusal();

    // ---- Workspaces ----
    QCoro::Task<void> loadOrganizations();
    QCoro::Task<void> setActiveOrganization(Organization organization);
    // Throws the workspace service's error unchanged.
    QCoro::Task<Organization> createOrganization(QString name);
    QCoro::Task<void> refreshConversations();

Q_SIGNALS:
    void currentUserChanged();
    void activeOrganizationChanged();
    void organizationsChanged();
    void isInitializedChanged();
    void isSessionCheckedChanged();
    void shouldShowNotificationPromptChanged();
    void viewingAttachmentChanged();
    void pendingDeepLinkChannelIdChanged();
    void billingChanged();
    // The session was reset (sign-out): emitted once everything else is
    // emptied, for the state that lives outside this object.
    void sessionReset();
    void sessionEndedChanged();
    void isWaitingForKeyringChanged();

private:
    void wireRepositoryProviders();
    void setActiveOrganizationValue(std::optional<Organization> organization);
    void setOrganizations(QList<Organization> organizations);
    void setShouldShowNotificationPrompt(bool value);
    void setBilling(bool enabled, std::optional<QString> status, std::optional<QString> gracePeriodEndsAt);
    void rememberSessionUser(const std::optional<User>& user);
    std::optional<User> rememberedSessionUser() const;

    // How a workspace load ended: done (or handed over to a newer one), or
    // failed with an answer that stands, or without reaching the server.
    enum class WorkspaceLoad { settled, refused, unreachable };
    static WorkspaceLoad failedLoad(const std::exception_ptr& error);

    QCoro::Task<void> checkSession();
    QCoro::Task<void> loadNotificationPreferences();
    QCoro::Task<WorkspaceLoad> loadWorkspaces();
    void loadOrganizationsFromCache();
    bool cacheBelongsToAnotherUser(const QString& userId) const;
    QCoro::Task<WorkspaceLoad> activate(Organization organization);
    QCoro::Task<WorkspaceLoad> refreshActiveOrganization();
    QCoro::Task<void> loadBillingStatus();
    // Members, conversations, billing and custom emoji at the same time.
    QCoro::Task<void> loadWorkspace(QString organizationId);
    QCoro::Task<void> loadMembersQuietly(QString organizationId);
    QCoro::Task<void> loadEmojiRegistry(QString organizationId);
    void switchRepositories(const Organization& organization);
    void connectPresenceIfSignedIn(const QString& organizationId);
    // Whether a workspace load begun at `generation` still speaks for the
    // session and the workspace now shown.
    bool isCurrentActivation(quint64 generation, const QString& organizationId) const;
    void networkPathChanged(bool usable);
    // What a launch that missed the server still owes: the session check,
    // else the workspaces. Now (the network is back, the application came
    // to the front) or on the timer.
    void recover();
    QCoro::Task<void> recheckSession();
    QCoro::Task<void> checkSessionAfterRefusal();
    // Sign-out without the server, whose session is gone already.
    QCoro::Task<void> endSessionLocally();
    void setSessionEnded(bool ended);
    void setWaitingForKeyring(bool waiting);
    QCoro::Task<void> retryWorkspaces();
    // The next recovery after the sockets' back-off for the attempts made so far.
    void scheduleRecovery();
    void cancelRecovery();

    Dependencies m_deps;

    std::optional<User> m_currentUser;
    std::optional<Organization> m_activeOrganization;
    QList<Organization> m_organizations;
    bool m_isInitialized = false;
    bool m_isSessionChecked = false;
    bool m_shouldShowNotificationPrompt = false;
    std::optional<Attachment> m_viewingAttachment;
    std::optional<QString> m_pendingDeepLinkChannelId;
    bool m_billingEnabled = false;
    std::optional<QString> m_billingStatus;
    std::optional<QString> m_billingGracePeriodEndsAt;
    std::optional<qint64> m_lastForegroundResyncAt;

    std::unique_ptr<Clock> m_ownClock;
    Clock* m_clock = nullptr;
    APIClient* m_api = nullptr;
    AuthService m_authService;
    OrganizationService m_organizationService;
    NotificationService* m_notificationService = nullptr;
    PersistenceController* m_persistence = nullptr;
    std::unique_ptr<WebSocketService> m_webSocketService;
    std::unique_ptr<MemberRepository> m_memberRepository;
    std::unique_ptr<ConversationRepository> m_conversationRepository;
    std::unique_ptr<PendingMessages> m_pendingMessages;
    std::unique_ptr<CallRepository> m_callRepository;
    std::shared_ptr<NetworkPathMonitor> m_networkPath;

    // Bumped by every activation and refresh the server answered, and by
    // sign-out: an older load stops at its next step instead of acting for a
    // workspace no longer shown. A switch the server refuses changes nothing.
    quint64 m_activationGeneration = 0;
    // Bumped by every switch asked for: of two in flight, the later one wins.
    quint64 m_activationAsks = 0;
    // Bumped by sign-out: a reply for the account that left is dropped.
    quint64 m_sessionGeneration = 0;
    // The session check could not reach the server: check again once the
    // network is back.
    bool m_sessionUnconfirmed = false;
    // Likewise the workspaces (list, activation or refresh), and with them
    // the presence connection.
    bool m_workspacesPending = false;
    bool m_recoveryRunning = false;
    bool m_refusalCheckRunning = false;
    // When the server last confirmed the session after a refusal.
    std::optional<qint64> m_refusalConfirmedAt;
    bool m_sessionEnded = false;
    bool m_isWaitingForKeyring = false;
    int m_recoveryAttempts = 0;
    TaskHandle m_recoveryTimer;
};
