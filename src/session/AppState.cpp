/*
 * Keeps the signed-in account and the active workspace, and wires the services and repositories
 * that work for them. At launch initialize restores the token, checkSession settles the account,
 * and loadOrganizations shows cached workspaces before asking the server and loading the active
 * one. A failure to reach the server is not a sign-out: the cached account stays, and recover asks
 * again on a timer, on a network change or on return to the foreground. Tasks outlive the state
 * they started in, so after an await they check a guarded pointer and, where it matters, a session
 * or activation counter. Sign-out, a refused session and a change of account all end in
 * resetSession.
 */
#include "session/AppState.h"

#include "api/APIClient.h"
#include "api/AccountRecords.h"
#include "model/ClientError.h"
#include "model/Conversation.h"
#include "model/Log.h"
#include "platform/AppActivation.h"
#include "platform/Clock.h"
#include "platform/NetworkPath.h"
#include "platform/SystemClock.h"
#include "realtime/NotificationService.h"
#include "realtime/WebSocketService.h"
#include "session/AppEvents.h"
#include "session/CallRepository.h"
#include "session/ConversationRepository.h"
#include "session/EmojiRegistryStore.h"
#include "session/MemberRepository.h"
#include "session/PendingMessages.h"
#include "store/PersistenceController.h"

#include <QSettings>

namespace {

const QLatin1StringView kAppStateTag("[AppState]");

void logAppState(const QString& text) { Log::line(kAppStateTag, text); }

// Spaces and tabs only: a name of line breaks still counts as written.
bool isBlankName(const std::optional<QString>& name)
{
    if (!name)
        return true;
    for (const QChar c : *name) {
        if (c != u' ' && c != u'\t')
            return false;
    }
    // An empty name gets here without entering the loop and counts as blank, like a missing one.
    return true;
}

// Finishes at once, so callers can await the emoji load without asking whether a registry exists.
QCoro::Task<void> nothingToLoad(QString) { co_return; }

} // namespace

AppState::AppState()
    : AppState(Dependencies {})
{
}

// The initializers read m_deps, since the parameter has been moved from by then. m_clock falls
// back to m_ownClock, which therefore has to be initialized before it.
AppState::AppState(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_ownClock(m_deps.clock ? nullptr : std::make_unique<SystemClock>())
    , m_clock(m_deps.clock ? m_deps.clock : m_ownClock.get())
    , m_api(m_deps.api ? m_deps.api : &APIClient::shared())
    , m_authService(*m_api)
    , m_organizationService(*m_api)
    , m_notificationService(m_deps.notificationService ? m_deps.notificationService : &NotificationService::shared())
    , m_persistence(m_deps.persistence ? m_deps.persistence : &PersistenceController::shared())
{
    // The shared registry is used only when the API client is the default one too. With an
    // injected client and no registry given, there is none.
    EmojiRegistryStore* emoji
        = m_deps.emojiRegistry ? m_deps.emojiRegistry : (m_deps.api ? nullptr : &EmojiRegistryStore::shared());
    if (!m_deps.loadEmojiRegistry && emoji) {
        // The registry is not owned here, so the loader holds a guarded pointer and loads nothing
        // once the registry is gone.
        m_deps.loadEmojiRegistry = [store = QPointer(emoji)](QString organizationId) {
            return store ? store->load(std::move(organizationId)) : nothingToLoad({});
        };
    }
    // Guarantees a callable function, which the loadEmojiRegistry method relies on when it calls
    // without a test.
    if (!m_deps.loadEmojiRegistry)
        m_deps.loadEmojiRegistry = nothingToLoad;

    m_networkPath = m_deps.networkPath ? m_deps.networkPath : std::make_shared<SystemNetworkPath>();
    WebSocketService::Platform platform;
    // The state's clock outlives the service it owns: shared without ownership.
    platform.clock = std::shared_ptr<Clock>(std::shared_ptr<Clock>(), m_clock);
    platform.network = m_networkPath;
    platform.sleepWake = m_deps.sleepWake;
    // Kept in m_deps as well as handed to the socket service, because the didBecomeActive
    // connection below needs the same monitor.
    if (!m_deps.activation)
        m_deps.activation = std::make_shared<GuiAppActivation>();
    platform.activation = m_deps.activation;
    // Built before the repositories and the pending messages, which all take a reference to it.
    m_webSocketService = std::make_unique<WebSocketService>(*m_api, std::nullopt, m_deps.socketFactory, platform);
    // The member repository installs its presence handler first, so the
    // conversation repository's handler wraps it.
    const auto noUser = []() { return std::optional<QString>(); };
    // noUser reports nobody until wireRepositoryProviders replaces it with a provider that reads
    // the current user.
    m_memberRepository = std::make_unique<MemberRepository>(*m_persistence, *m_webSocketService, noUser, *m_api);
    m_conversationRepository = std::make_unique<ConversationRepository>(
        *m_persistence, *m_webSocketService, *m_memberRepository,
        ConversationRepository::Environment { m_api, m_clock, m_deps.dockBadge });
    m_pendingMessages = std::make_unique<PendingMessages>(*m_webSocketService, *m_clock);
    // Connected directly from the socket service to the registry, without passing through this
    // object.
    if (emoji)
        connect(m_webSocketService.get(), &WebSocketService::emojiRegistryInvalidated, emoji,
                &EmojiRegistryStore::invalidate);
    m_callRepository
        = std::make_unique<CallRepository>(*m_webSocketService, *m_memberRepository, *m_clock, m_deps.callPlatform);
    // Has to follow the creation of the member, conversation and call repositories, since it
    // writes into all three.
    wireRepositoryProviders();

    // The socket service has started the monitor; its first report is queued.
    connect(m_networkPath.get(), &NetworkPathMonitor::pathChanged, this, &AppState::networkPathChanged);
    // Sockets and plain requests report a refusal to the same handler, which turns a burst of them
    // into one session check.
    connect(m_webSocketService.get(), &WebSocketService::socketRefused, this, &AppState::handleSessionRefusal);
    connect(m_api, &APIClient::sessionRefused, this, &AppState::handleSessionRefusal);
    // The user may have granted or withdrawn the permission, or the
    // notification server may have come or gone, while we were in the back.
    connect(m_deps.activation.get(), &AppActivationMonitor::didBecomeActive, this,
            [this]() { m_notificationService->checkAuthorizationStatus(); });
}

AppState::~AppState() = default;

void AppState::wireRepositoryProviders()
{
    // The providers read the state each time they are called, so a new user or workspace needs no
    // new wiring. The guarded pointer makes them answer with nothing after the state is destroyed.
    const QPointer<AppState> weak(this);
    provideCurrentUserId = [weak]() -> std::optional<QString> {
        if (!weak || !weak->m_currentUser)
            return std::nullopt;
        return weak->m_currentUser->id;
    };
    provideActiveOrganizationId = [weak]() -> std::optional<QString> {
        if (!weak || !weak->m_activeOrganization)
            return std::nullopt;
        return weak->m_activeOrganization->id;
    };
    provideActiveChannelId = [weak]() -> std::optional<QString> {
        if (!weak)
            return std::nullopt;
        // The active channel is the one the notification service has as on screen, not a field of
        // this class.
        return weak->m_notificationService->onScreenChannelId();
    };
    m_memberRepository->currentUserIdProvider = provideCurrentUserId;
    m_conversationRepository->configureProviders(provideCurrentUserId, provideActiveOrganizationId,
                                                 provideActiveChannelId);
    m_callRepository->currentUserIdProvider = provideCurrentUserId;
}

// ---- Observable fields ----

void AppState::setCurrentUser(std::optional<User> user)
{
    if (user == m_currentUser)
        return;
    // Another person's data must be gone before the new user is announced. resetSession calls this
    // setter again with no user; that inner call skips this branch, so the recursion ends after
    // one level.
    if (user && cacheBelongsToAnotherUser(user->id))
        resetSession();
    m_currentUser = std::move(user);
    if (m_currentUser) {
        // Records whose data the cache holds, for cacheBelongsToAnotherUser to compare at a later
        // sign-in.
        QSettings().setValue(kCacheOwnerKey, m_currentUser->id);
        setSessionEnded(false);
    }
    // With no user this removes the stored record, so a later launch cannot start from that
    // account.
    rememberSessionUser(m_currentUser);
    Q_EMIT currentUserChanged();
}

void AppState::setViewingAttachment(std::optional<Attachment> attachment)
{
    if (attachment == m_viewingAttachment)
        return;
    m_viewingAttachment = std::move(attachment);
    Q_EMIT viewingAttachmentChanged();
}

void AppState::setPendingDeepLinkChannelId(std::optional<QString> channelId)
{
    if (channelId == m_pendingDeepLinkChannelId)
        return;
    m_pendingDeepLinkChannelId = std::move(channelId);
    Q_EMIT pendingDeepLinkChannelIdChanged();
}

// Changes the field and signals, nothing more. The server call, the saved preference and the loads
// belong to activate.
void AppState::setActiveOrganizationValue(std::optional<Organization> organization)
{
    if (organization == m_activeOrganization)
        return;
    m_activeOrganization = std::move(organization);
    Q_EMIT activeOrganizationChanged();
}

void AppState::setOrganizations(QList<Organization> organizations)
{
    if (organizations == m_organizations)
        return;
    m_organizations = std::move(organizations);
    Q_EMIT organizationsChanged();
}

void AppState::setShouldShowNotificationPrompt(bool value)
{
    if (value == m_shouldShowNotificationPrompt)
        return;
    m_shouldShowNotificationPrompt = value;
    Q_EMIT shouldShowNotificationPromptChanged();
}

void AppState::setBilling(bool enabled, std::optional<QString> status, std::optional<QString> gracePeriodEndsAt)
{
    // The three billing values are compared and stored as one, so a listener never sees the status
    // of one reply with the grace period of another.
    if (enabled == m_billingEnabled && status == m_billingStatus && gracePeriodEndsAt == m_billingGracePeriodEndsAt)
        return;
    m_billingEnabled = enabled;
    m_billingStatus = std::move(status);
    m_billingGracePeriodEndsAt = std::move(gracePeriodEndsAt);
    Q_EMIT billingChanged();
}

void AppState::rememberSessionUser(const std::optional<User>& user)
{
    QSettings settings;
    if (user)
        settings.setValue(kLastSessionUserKey, rec::toJsonBytes(rec::encode(*user)));
    else
        settings.remove(kLastSessionUserKey);
}

std::optional<User> AppState::rememberedSessionUser() const
{
    const QByteArray json = QSettings().value(kLastSessionUserKey).toByteArray();
    if (json.isEmpty())
        return std::nullopt;
    // A record that cannot be decoded is logged and treated as absent, so it cannot stop the
    // launch.
    try {
        return rec::decode<User>(json);
    } catch (const rec::DecodeError& e) {
        logAppState(QStringLiteral("Failed to read the remembered session user: ") + e.errorDescription());
        return std::nullopt;
    }
}

// ---- Session ----

QCoro::Task<void> AppState::initialize()
{
    const QPointer<AppState> self(this);
    // The splash minimum counts from here, so time spent on the keyring and the session check is
    // part of it.
    const qint64 start = m_clock->now();
    // A locked keyring holds the token behind its unlock window, maybe
    // behind other windows: past the splash's minimum the splash says so.
    const TaskHandle keyringWait;
    m_clock->schedule(kMinimumSplashMs, keyringWait, [self](bool cancelled) {
        if (!cancelled && self)
            self->setWaitingForKeyring(true);
    });
    co_await m_api->restoreToken();
    // Comes before the check of self because the handle is local: the timer is called off even
    // when the state is gone.
    keyringWait.cancel();
    if (!self)
        co_return;
    setWaitingForKeyring(false);
    co_await checkSession();
    if (!self)
        co_return;
    // Announced as soon as the check is done, ahead of the remaining splash time; isInitialized
    // follows after it.
    if (!m_isSessionChecked) {
        m_isSessionChecked = true;
        Q_EMIT isSessionCheckedChanged();
    }
    const qint64 elapsed = m_clock->now() - start;
    // Only the rest is slept. If the minimum were 1000 ms and the work took 300, the wait would be
    // 700; longer work adds no wait.
    if (elapsed < kMinimumSplashMs) {
        co_await m_clock->sleep(kMinimumSplashMs - elapsed);
        if (!self)
            co_return;
    }
    if (!m_isInitialized) {
        m_isInitialized = true;
        Q_EMIT isInitializedChanged();
    }
}

QCoro::Task<void> AppState::checkSession()
{
    const QPointer<AppState> self(this);
    // Read before the request, since it has to tell whether the server was shown a token at all.
    const bool tokenSent = m_api->sessionToken().has_value();
    const AuthService::SessionCheck check = co_await m_authService.checkSessionOutcome();
    if (!self)
        co_return;
    switch (check.outcome) {
    case AuthService::SessionCheck::Outcome::signedIn:
        // The account by its id: the address is the person's.
        Log::line(QStringLiteral("[Auth] Session found for ") + check.user->id);
        // Cleared before loadOrganizations runs below, which leaves its retry timer alone while
        // the session is unconfirmed.
        m_sessionUnconfirmed = false;
        setCurrentUser(check.user);
        break;
    case AuthService::SessionCheck::Outcome::refused:
        Log::line(QStringLiteral("[Auth] No valid session: ") + check.errorDescription);
        // Without a token the server judged nothing: the keyring may hold
        // one it could not give (locked, gone, its prompt unanswered, all
        // read as no item), so the last session's user is kept for the
        // launch that can read it.
        if (tokenSent)
            rememberSessionUser(std::nullopt);
        // Without an account there are no notifications to set up and no workspaces to load.
        co_return;
    case AuthService::SessionCheck::Outcome::failed: {
        // Not a verdict on the token: keep the account and work from the
        // cache until the server can be asked again.
        const std::optional<User> remembered = rememberedSessionUser();
        // Starting from the cache takes both a remembered user and a token to confirm later. With
        // either missing, the launch goes on signed out.
        if (!remembered || !m_api->sessionToken()) {
            Log::line(QStringLiteral("[Auth] No valid session: ") + check.errorDescription);
            co_return;
        }
        logAppState(QStringLiteral("Session check failed (") + check.errorDescription
                    + QStringLiteral("); starting from the cache until the server is reachable"));
        // This flag makes recover ask for the session again, not just the workspaces. It also
        // keeps handleSessionRefusal from starting a second check.
        m_sessionUnconfirmed = true;
        setCurrentUser(remembered);
        scheduleRecovery();
        break;
    }
    }
    // Reached with a confirmed account and with a remembered one alike, so relays and cached
    // workspaces work in both cases.
    co_await setupNotificationsAndRelays();
    if (!self)
        co_return;
    co_await loadOrganizations();
}

// Losing the network needs no action here; only a usable path triggers a new attempt.
void AppState::networkPathChanged(bool usable)
{
    if (usable)
        recover();
}

void AppState::recover()
{
    // One attempt at a time: the timer, a network change and a foreground return may all call this
    // close together.
    if (m_recoveryRunning)
        return;
    // The session comes first, because recheckSession loads the workspaces itself once the account
    // is confirmed. With neither flag set the call does nothing, so callers need not test
    // beforehand.
    if (m_sessionUnconfirmed)
        recheckSession();
    else if (m_workspacesPending)
        retryWorkspaces();
}

void AppState::scheduleRecovery()
{
    // Replaces a timer still waiting, so there is never more than one.
    cancelRecovery();
    const TaskHandle timer;
    m_recoveryTimer = timer;
    // The counter is raised after its value is used: the first delay is computed for attempt 0,
    // the next for attempt 1. Success and resetSession set it back to 0.
    const qint64 delay = WebSocketService::reconnectDelayMs(m_recoveryAttempts++);
    const QPointer<AppState> self(this);
    m_clock->schedule(delay, timer, [self](bool cancelled) {
        if (!cancelled && self)
            self->recover();
    });
}

void AppState::cancelRecovery()
{
    m_recoveryTimer.cancel();
    // A cancelled handle is not used again, so a fresh one takes its place.
    m_recoveryTimer = TaskHandle();
}

QCoro::Task<void> AppState::recheckSession()
{
    const QPointer<AppState> self(this);
    // Set before the await, since recover tests it to turn away further attempts.
    m_recoveryRunning = true;
    cancelRecovery();
    // resetSession raises this counter. Comparing it after the reply shows whether the answer
    // still concerns the same account.
    const quint64 session = m_sessionGeneration;
    const AuthService::SessionCheck check = co_await m_authService.checkSessionOutcome();
    if (!self)
        co_return;
    if (session == m_sessionGeneration && m_sessionUnconfirmed) {
        switch (check.outcome) {
        case AuthService::SessionCheck::Outcome::signedIn:
            logAppState(QStringLiteral("Session confirmed: the server is reachable again"));
            // Must be cleared before loadOrganizations: while it is set, that method returns
            // before deciding on its retry timer.
            m_sessionUnconfirmed = false;
            m_recoveryAttempts = 0;
            // The server's record replaces the remembered one. If it names a different user, the
            // setter first resets the session.
            setCurrentUser(check.user);
            co_await loadOrganizations();
            break;
        case AuthService::SessionCheck::Outcome::refused:
            logAppState(QStringLiteral("Session refused after the network returned: ") + check.errorDescription);
            // The server has now given its verdict, so the account that was kept provisionally is
            // signed out.
            co_await signOut();
            break;
        case AuthService::SessionCheck::Outcome::failed:
            // Still unreachable: the timer, the next foreground return or the
            // next change of the network path tries again. The window meanwhile
            // shows its presence connection closed.
            scheduleRecovery();
            break;
        }
    }
    if (self)
        m_recoveryRunning = false;
}

void AppState::handleSessionRefusal()
{
    // Signed out, or a check already under way (the launch's, a recovery's
    // or this one's) answers it.
    if (!m_currentUser || m_refusalCheckRunning || m_recoveryRunning || m_sessionUnconfirmed)
        return;
    // A session confirmed less than kRefusalRecheckIntervalMs ago is not questioned again.
    // Otherwise an endpoint that keeps refusing a valid session would cause a check for each
    // refusal.
    if (m_refusalConfirmedAt && m_clock->now() - *m_refusalConfirmedAt < kRefusalRecheckIntervalMs)
        return;
    checkSessionAfterRefusal();
}

QCoro::Task<void> AppState::checkSessionAfterRefusal()
{
    const QPointer<AppState> self(this);
    // Raised before the request, so refusals that arrive during it are dropped by
    // handleSessionRefusal.
    m_refusalCheckRunning = true;
    const quint64 session = m_sessionGeneration;
    logAppState(QStringLiteral("The server refused the session's credentials; checking the session"));
    const AuthService::SessionCheck check = co_await m_authService.checkSessionOutcome();
    if (!self)
        co_return;
    // The account left or changed during the check, so the answer must not end the session that is
    // there now.
    if (session != m_sessionGeneration || !m_currentUser) {
        m_refusalCheckRunning = false;
        co_return;
    }
    // Still running while the session is ended: a request refused meanwhile
    // (its reply on the way when the token went) asks nothing more.
    switch (check.outcome) {
    case AuthService::SessionCheck::Outcome::signedIn:
        logAppState(QStringLiteral("Session still valid"));
        // Starts the interval in which handleSessionRefusal ignores further refusals.
        m_refusalConfirmedAt = m_clock->now();
        break;
    case AuthService::SessionCheck::Outcome::refused:
        logAppState(QStringLiteral("Session ended by the server: ") + check.errorDescription);
        // Ends the session here only: the server has already refused it, so signOut's requests to
        // unregister the device and sign out are left out.
        co_await endSessionLocally();
        break;
    case AuthService::SessionCheck::Outcome::failed:
        // Not a verdict: the account stays, the sockets go on trying, and
        // the next refusal asks again.
        logAppState(QStringLiteral("Session check failed (") + check.errorDescription
                    + QStringLiteral("); keeping the session"));
        break;
    }
    if (self)
        m_refusalCheckRunning = false;
}

QCoro::Task<void> AppState::endSessionLocally()
{
    const QPointer<AppState> self(this);
    // Closed first, so nothing more arrives for this account while the token is being removed.
    m_webSocketService->disconnectAll();
    // Makes workspace loads still running fail isCurrentActivation, so they do not open the
    // presence connection again.
    ++m_activationGeneration;
    cancelRecovery();
    // A session cookie still held would bring the token back with the next reply.
    m_authService.clearSessionCookies();
    co_await m_api->setSessionToken(std::nullopt);
    if (!self)
        co_return;
    // Before the user goes: the sign-in screen is built as it does.
    setSessionEnded(true);
    // Clearing the user leaves the session-ended flag set; only a new signed-in user takes it
    // back.
    resetSession();
}

void AppState::setWaitingForKeyring(bool waiting)
{
    if (waiting == m_isWaitingForKeyring)
        return;
    m_isWaitingForKeyring = waiting;
    if (waiting)
        logAppState(QStringLiteral("Waiting for the keyring to be unlocked"));
    Q_EMIT isWaitingForKeyringChanged();
}

void AppState::setSessionEnded(bool ended)
{
    if (ended == m_sessionEnded)
        return;
    m_sessionEnded = ended;
    Q_EMIT sessionEndedChanged();
}

QCoro::Task<void> AppState::retryWorkspaces()
{
    const QPointer<AppState> self(this);
    m_recoveryRunning = true;
    cancelRecovery();
    logAppState(QStringLiteral("Loading the workspaces again"));
    // loadOrganizations decides by its result whether another timer is needed, so nothing is
    // scheduled here.
    co_await loadOrganizations();
    if (self)
        m_recoveryRunning = false;
}

QCoro::Task<void> AppState::setupNotificationsAndRelays()
{
    const QPointer<AppState> self(this);
    // The prompt decision below reads authStatus, so the status has to be fetched first.
    co_await m_notificationService->checkAuthorizationStatus();
    if (!self)
        co_return;
    // The prompt is offered only while the permission is undecided and the prompt has not been
    // dismissed before.
    if (m_notificationService->authStatus() == NotificationService::AuthStatus::notDetermined
        && !QSettings().value(kHasSeenNotificationPromptKey, false).toBool())
        setShouldShowNotificationPrompt(true);

    co_await loadNotificationPreferences();
    if (!self)
        co_return;

    const QPointer<AppState> weak(this);
    m_notificationService->onNotificationTapped = [weak](QString channelId) {
        if (weak)
            weak->scheduleNotificationTap(std::move(channelId));
    };
    // This method may run again for a later session. Unique connections keep a relay from being
    // handled twice; they need member function slots, as Qt cannot compare lambdas.
    connect(m_webSocketService.get(), &WebSocketService::notificationRelayed, this, &AppState::handleNotificationRelay,
            Qt::UniqueConnection);
    connect(m_webSocketService.get(), &WebSocketService::presenceReconnected, this,
            &AppState::handlePresenceReconnected, Qt::UniqueConnection);
    connect(m_webSocketService.get(), &WebSocketService::remoteMarkRead, this, &AppState::handleRemoteMarkRead,
            Qt::UniqueConnection);
}

bool AppState::needsProfileCompletion() const
{
    if (!m_currentUser)
        return false;
    // A written name with either an image or a gradient is complete. A name of two spaces, or a
    // good name with neither picture, is not.
    return isBlankName(m_currentUser->name) || (!m_currentUser->image && !m_currentUser->avatarGradient);
}

QCoro::Task<void> AppState::requestNotificationPermission()
{
    const QPointer<AppState> self(this);
    co_await m_notificationService->requestAuthorization();
    if (!self)
        co_return;
    // The prompt goes away whatever the user answered, and the stored mark keeps it from returning
    // at the next launch.
    dismissNotificationPrompt();
}

void AppState::dismissNotificationPrompt()
{
    QSettings().setValue(kHasSeenNotificationPromptKey, true);
    setShouldShowNotificationPrompt(false);
}

QCoro::Task<void> AppState::loadNotificationPreferences()
{
    const QPointer<AppState> self(this);
    try {
        const PrefsResponse prefs = co_await m_api->rpc<PrefsResponse>(QStringLiteral("notification.preferences"));
        if (self)
            m_notificationService->isEnabled = prefs.notificationsEnabled;
    } catch (...) {
        // On failure isEnabled keeps its present value.
        logAppState(QStringLiteral("Failed to load notification prefs: ") + currentErrorText());
    }
}

QCoro::Task<void> AppState::updateNotificationPreference(bool enabled)
{
    const QPointer<AppState> self(this);
    // The new value shows at once and is taken back if the server refuses it. Going from true to
    // false, a failure restores true, but only while the value is still false: a change made
    // meanwhile is left alone.
    const bool previous = m_notificationService->isEnabled;
    m_notificationService->isEnabled = enabled;
    std::optional<QHash<QString, bool>> input
        = QHash<QString, bool> { { QStringLiteral("notificationsEnabled"), enabled } };
    try {
        co_await m_api->rpc<EmptyResponse, QHash<QString, bool>>(QStringLiteral("notification.update-preferences"),
                                                                 std::move(input));
    } catch (...) {
        logAppState(QStringLiteral("Failed to update notification pref: ") + currentErrorText());
        // The server still has the old value; showing the new one would lie.
        if (self && m_notificationService->isEnabled == enabled)
            m_notificationService->isEnabled = previous;
    }
}

void AppState::handleNotificationRelay(QString channelId, QString senderName, QString content,
                                       std::optional<QString> messageId, std::optional<QDateTime> createdAt)
{
    logAppState(QStringLiteral("Received notification:new relay — channel: ") + channelId + QStringLiteral(", sender: ")
                + senderName);
    // An unknown conversation gives null and is announced as an ordinary message; only a known
    // direct message is time sensitive.
    const ConversationPtr known = m_conversationRepository->conversationById(channelId);
    const bool timeSensitive = known && known->type() == ChannelType::dm;
    m_notificationService->showMessageNotification(senderName, content, channelId, messageId, timeSensitive);
    m_conversationRepository->handleSidebarRelay(channelId, senderName, content, messageId, createdAt);
    // When the message belongs to the chat on screen, that chat is told to recover its socket, in
    // addition to the notification and sidebar update above.
    if (m_notificationService->onScreenChannelId() == channelId)
        Q_EMIT AppEvents::shared().chatSocketRecoveryNeeded(channelId);
}

void AppState::scheduleNotificationTap(QString channelId)
{
    const QPointer<AppState> weak(this);
    // Queued, so the navigation runs from the event loop after the notification callback has
    // returned, and in this object's thread.
    QMetaObject::invokeMethod(
        this,
        [weak, channelId = std::move(channelId)]() {
            if (weak)
                weak->handleNotificationTap(channelId);
        },
        Qt::QueuedConnection);
}

void AppState::handleNotificationTap(QString channelId)
{
    // Stored before the event goes out. The event reaches only those connected at that moment,
    // while the id stays for a window that appears later. A second tap on the same conversation
    // leaves the field unchanged but still emits the event.
    setPendingDeepLinkChannelId(channelId);
    Q_EMIT AppEvents::shared().navigateToConversation(channelId);
}

void AppState::handlePresenceReconnected()
{
    logAppState(QStringLiteral("Presence reconnected — scheduling catch-up refresh"));
    // Relays sent while the presence connection was down did not arrive, so the list is fetched in
    // full.
    m_conversationRepository->scheduleFullConversationRefresh(QStringLiteral("presence_reconnect"), 0);
}

void AppState::handleRemoteMarkRead(QString channelId, QDateTime)
{
    logAppState(QStringLiteral("Remote mark-read for ") + channelId);
    m_conversationRepository->markConversationRead(channelId, false);
}

QCoro::Task<void> AppState::performForegroundResync()
{
    // A server that was down when the session or the workspaces were asked
    // for may be back.
    recover();
    const qint64 now = m_clock->now();
    // Returning to the foreground repeatedly resyncs at most once per interval. recover stands
    // above this test and therefore runs on each return.
    if (m_lastForegroundResyncAt && now - *m_lastForegroundResyncAt < kForegroundResyncIntervalMs)
        co_return;
    m_lastForegroundResyncAt = now;
    m_webSocketService->restoreSockets();
    m_conversationRepository->scheduleFullConversationRefresh(QStringLiteral("app_foregrounded"), 0);
    // Sent only when a resync was actually started, not on the throttled returns.
    Q_EMIT AppEvents::shared().appForegroundResyncDidRun();
}

QCoro::Task<void> AppState::signOut()
{
    const QPointer<AppState> self(this);
    // Before anything else: nothing the server still sends on them may reach
    // an account that is leaving, and no load still running opens them again.
    m_webSocketService->disconnectAll();
    ++m_activationGeneration;
    cancelRecovery();
    const QString deviceToken = QSettings().value(kDeviceTokenKey).toString();
    // Done while the session is still signed in, because signing out below takes away the
    // credentials for this request.
    if (!deviceToken.isEmpty()) {
        std::optional<QHash<QString, QString>> input
            = QHash<QString, QString> { { QStringLiteral("token"), deviceToken } };
        try {
            co_await m_api->rpc<EmptyResponse, QHash<QString, QString>>(
                QStringLiteral("notification.unregister-device"), std::move(input));
            // Forgotten only after the server has confirmed. After a failure the key stays, and
            // the next sign-out tries again.
            QSettings().remove(kDeviceTokenKey);
            logAppState(QStringLiteral("Unregistered push device on sign out"));
        } catch (...) {
            logAppState(QStringLiteral("Failed to unregister push device: ") + currentErrorText());
        }
        if (!self)
            co_return;
    }

    try {
        // A failure does not stop the sign-out: the token and the local data are cleared below
        // either way.
        co_await m_authService.signOut();
    } catch (...) {
        logAppState(QStringLiteral("Sign out error: ") + currentErrorText());
        logAppState(QStringLiteral("Signed out here only: the server session may stay alive until it expires"));
    }
    if (!self)
        co_return;
    // Covers the case where the service's sign-out failed or left the token in place.
    if (m_api->sessionToken())
        co_await m_api->setSessionToken(std::nullopt);
    if (!self)
        co_return;
    resetSession();
}

void AppState::resetSession()
{
    // Loads still in flight belong to the account that just left.
    ++m_activationGeneration;
    // The two counters serve different checks: this one marks a change of account, the one above a
    // change of workspace or a newer load of it.
    ++m_sessionGeneration;
    m_sessionUnconfirmed = false;
    m_workspacesPending = false;
    m_recoveryAttempts = 0;
    m_refusalConfirmedAt.reset();
    // A recovery still waiting on the server speaks for the account that left.
    m_recoveryRunning = false;
    m_refusalCheckRunning = false;
    cancelRecovery();
    // The account and workspace go before the repositories are reset, so the providers already
    // answer with nothing if they are asked during the reset.
    setCurrentUser(std::nullopt);
    setActiveOrganizationValue(std::nullopt);
    setOrganizations({});
    m_memberRepository->reset();
    m_conversationRepository->reset();
    m_callRepository->reset();
    m_pendingMessages->reset();
    // Also needed here, since setCurrentUser can call this method directly on a change of account,
    // without the disconnect in signOut.
    m_webSocketService->disconnectAll();
    // Nothing of the previous account may show for the next one.
    setPendingDeepLinkChannelId(std::nullopt);
    setViewingAttachment(std::nullopt);
    setBilling(false, std::nullopt, std::nullopt);

    try {
        m_persistence->clearAllCachedData();
        // Removed only after the cache has been cleared. If clearing throws, the owner stays on
        // record, and a different user signing in is still recognized as such.
        QSettings().remove(kCacheOwnerKey);
        logAppState(QStringLiteral("Cleared all cached data on sign out"));
    } catch (...) {
        logAppState(QStringLiteral("Failed to clear cached data: ") + currentErrorText());
    }
    // Comes last, when fields and repositories are empty, and also after a failed clearing of the
    // cache.
    Q_EMIT sessionReset();
}

// ---- Workspaces ----

AppState::WorkspaceLoad AppState::failedLoad(const std::exception_ptr& error)
{
    // Unreachable leads to another attempt through loadOrganizations; refused is taken as an
    // answer and is not repeated.
    return isTransientFailure(error) ? WorkspaceLoad::unreachable : WorkspaceLoad::refused;
}

QCoro::Task<void> AppState::loadOrganizations()
{
    const QPointer<AppState> self(this);
    const quint64 session = m_sessionGeneration;
    const WorkspaceLoad load = co_await loadWorkspaces();
    // If the account changed during the load, its result must not set the flag or the timer of the
    // session that followed.
    if (!self || session != m_sessionGeneration || !m_currentUser)
        co_return;
    // A server out of reach (or restarting) is asked again, or the window
    // would stay on the cache without its presence connection for the whole
    // run; a refusal stands.
    m_workspacesPending = load == WorkspaceLoad::unreachable;
    // An unconfirmed session's check loads them once it is confirmed.
    if (m_sessionUnconfirmed)
        co_return;
    if (m_workspacesPending) {
        scheduleRecovery();
    } else {
        // The next outage starts again with the first delay instead of continuing the earlier
        // series.
        m_recoveryAttempts = 0;
        cancelRecovery();
    }
}

QCoro::Task<AppState::WorkspaceLoad> AppState::loadWorkspaces()
{
    const QPointer<AppState> self(this);
    // Cached workspaces go up first, so the window has content while the server is asked. With a
    // list already held, the cache is not read again.
    if (m_organizations.isEmpty())
        loadOrganizationsFromCache();

    const quint64 session = m_sessionGeneration;
    QList<Organization> list;
    try {
        list = co_await m_organizationService.listOrganizations();
    } catch (...) {
        logAppState(QStringLiteral("Failed to load organizations from API: ") + currentErrorText());
        co_return failedLoad(std::current_exception());
    }
    // Reported as settled so that no retry is scheduled for an account that has left.
    if (!self || session != m_sessionGeneration)
        co_return WorkspaceLoad::settled;

    setOrganizations(list);
    logAppState(QStringLiteral("Loaded %1 organizations from API").arg(list.size()));
    try {
        // A failure to write the cache is logged only; the list in memory is already up to date.
        m_persistence->replaceOrganizations(list);
    } catch (...) {
        logAppState(QStringLiteral("Failed to cache organizations: ") + currentErrorText());
    }

    // Nothing was restored from the cache, so the first workspace of the server's list is
    // activated. An account without workspaces ends here as settled.
    if (!m_activeOrganization) {
        if (list.isEmpty())
            co_return WorkspaceLoad::settled;
        co_return co_await activate(list.first());
    }
    // A restored workspace needs no switch on the server's side, only fresh details and loads.
    co_return co_await refreshActiveOrganization();
}

// Works through the evidence in order: the user signed in now, the recorded owner, the remembered
// session user, and last whether the cache holds anything. With owner a on record and b signing in
// it returns true, and setCurrentUser clears the cache.
bool AppState::cacheBelongsToAnotherUser(const QString& userId) const
{
    if (m_currentUser && m_currentUser->id != userId)
        return true;
    const QString owner = QSettings().value(kCacheOwnerKey).toString();
    if (!owner.isEmpty())
        return owner != userId;
    // A cache from before its owner was kept: the last confirmed user's, and
    // nobody's once that session was refused.
    if (const std::optional<User> remembered = rememberedSessionUser())
        return remembered->id != userId;
    // With no hint of an owner, cached workspaces are taken to be someone else's. An empty cache,
    // or one that cannot be read, does not cause a reset.
    try {
        return !m_persistence->fetchOrganizations().isEmpty();
    } catch (...) {
        return false;
    }
}

void AppState::loadOrganizationsFromCache()
{
    QList<CachedOrganizationPtr> rows;
    try {
        rows = m_persistence->fetchOrganizations();
    } catch (...) {
        logAppState(QStringLiteral("Failed to load organizations from cache: ") + currentErrorText());
        return;
    }
    // Returns without touching the list, so an empty cache sends no signal.
    if (rows.isEmpty())
        return;

    QList<Organization> cached;
    cached.reserve(rows.size());
    for (const CachedOrganizationPtr& row : rows)
        cached.append(Organization { row->id, row->name, row->slug, row->logo, row->createdAt });
    setOrganizations(cached);
    logAppState(QStringLiteral("Loaded %1 organizations from cache").arg(cached.size()));

    AppPreferencesPtr preferences;
    try {
        preferences = m_persistence->fetchOrCreatePreferences();
    } catch (...) {
        logAppState(QStringLiteral("Failed to read the active org preference: ") + currentErrorText());
        return;
    }
    // Without a saved choice the list is shown but no workspace is active, and loadWorkspaces
    // later activates the first one from the server.
    if (!preferences->activeOrganizationId)
        return;
    for (const Organization& organization : std::as_const(m_organizations)) {
        if (organization.id == *preferences->activeOrganizationId) {
            // Set before the repositories switch, because their provider of the active
            // organization reads this field. No server call is made here;
            // refreshActiveOrganization follows once the list has loaded.
            setActiveOrganizationValue(organization);
            switchRepositories(organization);
            return;
        }
    }
}

void AppState::switchRepositories(const Organization& organization)
{
    // The id goes first: the two member calls below take no argument and depend on it. This method
    // fills the repositories from the cache; loadWorkspace brings the server's data.
    m_memberRepository->setActiveOrganizationId(organization.id);
    m_memberRepository->purgeLegacyPendingMembers();
    m_memberRepository->loadCachedMembers();
    m_conversationRepository->loadCachedConversations(organization.id);
}

bool AppState::isCurrentActivation(quint64 generation, const QString& organizationId) const
{
    // Both have to match: the counter catches a newer load of the same workspace, the id a
    // workspace that was changed or cleared.
    return generation == m_activationGeneration && activeOrganizationId() == organizationId;
}

QCoro::Task<void> AppState::setActiveOrganization(Organization organization)
{
    (void)co_await activate(std::move(organization));
}

QCoro::Task<AppState::WorkspaceLoad> AppState::activate(Organization organization)
{
    const QPointer<AppState> self(this);
    // Counts the requests to switch, before the server answers. Switching to A and then quickly to
    // B gives 1 and 2; A's reply finds 2 and stops, so the last choice wins whatever the order of
    // the replies.
    const quint64 ask = ++m_activationAsks;
    const quint64 session = m_sessionGeneration;
    try {
        co_await m_organizationService.setActiveOrganization(organization.id);
    } catch (...) {
        // Nothing changes: the loads of the workspace shown go on.
        logAppState(QStringLiteral("Failed to set active org: ") + currentErrorText());
        co_return failedLoad(std::current_exception());
    }
    // A later switch or a sign-out has taken over.
    if (!self || ask != m_activationAsks || session != m_sessionGeneration)
        co_return WorkspaceLoad::settled;
    // Raised only after the server has accepted. A failed switch thus leaves the loads of the
    // workspace still shown valid.
    const quint64 generation = ++m_activationGeneration;

    setActiveOrganizationValue(organization);
    logAppState(QStringLiteral("Set active org: ") + organization.name);
    // Saved so that the next launch restores this workspace from the cache. A failure here does
    // not undo the switch.
    try {
        const AppPreferencesPtr preferences = m_persistence->fetchOrCreatePreferences();
        preferences->activeOrganizationId = organization.id;
        m_persistence->container().mainContext().save();
    } catch (...) {
        logAppState(QStringLiteral("Failed to save the active org preference: ") + currentErrorText());
    }
    switchRepositories(organization);

    co_await loadWorkspace(organization.id);
    // The loads may take long. If another activation has taken over, connecting presence now would
    // join a workspace no longer shown.
    if (!self || !isCurrentActivation(generation, organization.id))
        co_return WorkspaceLoad::settled;
    connectPresenceIfSignedIn(organization.id);
    co_return WorkspaceLoad::settled;
}

QCoro::Task<AppState::WorkspaceLoad> AppState::refreshActiveOrganization()
{
    const QPointer<AppState> self(this);
    if (!m_activeOrganization)
        co_return WorkspaceLoad::settled;
    // Only read here, not raised: until the reply is in, the loads already running remain the
    // current ones.
    const quint64 before = m_activationGeneration;
    // Copied, since the active workspace may change or be cleared during the request.
    const QString id = m_activeOrganization->id;
    Organization fetched;
    try {
        fetched = co_await m_organizationService.getFullOrganization(id);
    } catch (...) {
        // As with a refused switch, the loads already running go on.
        logAppState(QStringLiteral("Failed to refresh active org: ") + currentErrorText());
        co_return failedLoad(std::current_exception());
    }
    // The reply is dropped if the user switched meanwhile; storing it would put the old workspace
    // back on screen.
    if (!self || !isCurrentActivation(before, id))
        co_return WorkspaceLoad::settled;
    // From here on this is the current round, and an older load of the same workspace no longer
    // reaches its presence step.
    const quint64 generation = ++m_activationGeneration;

    setActiveOrganizationValue(fetched);
    try {
        m_persistence->upsertOrganization(fetched);
    } catch (...) {
        logAppState(QStringLiteral("Failed to cache organization ") + fetched.id + QStringLiteral(": ")
                    + currentErrorText());
    }
    logAppState(QStringLiteral("Refreshed active org: ") + fetched.name);
    // Repeats the cached fill for the refreshed record, ahead of the server's data.
    switchRepositories(fetched);

    // Billing too: a restored workspace that is overdue must turn read-only.
    co_await loadWorkspace(fetched.id);
    if (!self || !isCurrentActivation(generation, fetched.id))
        co_return WorkspaceLoad::settled;
    connectPresenceIfSignedIn(fetched.id);
    co_return WorkspaceLoad::settled;
}

QCoro::Task<void> AppState::loadWorkspace(QString organizationId)
{
    const QPointer<AppState> self(this);
    // Started together, awaited in turn; none of them throws.
    QCoro::Task<void> members = loadMembersQuietly(organizationId);
    // The repository reports its own failures; its list is not needed here.
    QCoro::Task<QList<ConversationPtr>> conversations = m_conversationRepository->refreshConversations(organizationId);
    // Takes the id from the active workspace and not from an argument, so
    // setActiveOrganizationValue must have run before loadWorkspace.
    QCoro::Task<void> billing = loadBillingStatus();
    QCoro::Task<void> emoji = loadEmojiRegistry(organizationId);
    // The awaits use only local tasks, so they can finish even if the state has been destroyed
    // meanwhile.
    co_await std::move(members);
    co_await std::move(conversations);
    co_await std::move(billing);
    co_await std::move(emoji);
}

// Keeps the exception inside, so that loadWorkspace goes on to await its other tasks and its
// caller still connects presence.
QCoro::Task<void> AppState::loadMembersQuietly(QString organizationId)
{
    try {
        co_await m_memberRepository->loadMembers(organizationId);
    } catch (...) {
        logAppState(QStringLiteral("Failed to load members: ") + currentErrorText());
    }
}

QCoro::Task<void> AppState::loadEmojiRegistry(QString organizationId)
{
    try {
        // Always callable: the constructor put in either the given loader, the registry's or one
        // that does nothing.
        co_await m_deps.loadEmojiRegistry(organizationId);
    } catch (...) {
        logAppState(QStringLiteral("Failed to load emoji registry: ") + currentErrorText());
    }
}

QCoro::Task<void> AppState::loadBillingStatus()
{
    const QPointer<AppState> self(this);
    if (!m_activeOrganization)
        co_return;
    // Kept to compare after the reply, when a different workspace may be active.
    const QString id = m_activeOrganization->id;
    std::optional<QHash<QString, QString>> input = QHash<QString, QString> { { QStringLiteral("organizationId"), id } };
    try {
        const BillingResponse reply = co_await m_api->rpc<BillingResponse, QHash<QString, QString>>(
            QStringLiteral("billing.status"), std::move(input));
        // Another workspace's status must not colour this one.
        if (self && activeOrganizationId() == id)
            setBilling(reply.billingEnabled, reply.status, reply.gracePeriodEndsAt);
    } catch (...) {
        // The billing values shown before stay after a failure.
        logAppState(QStringLiteral("Failed to load billing status: ") + currentErrorText());
    }
}

void AppState::connectPresenceIfSignedIn(const QString& organizationId)
{
    // Presence is joined under the user's id and name, so without a user there is nothing to
    // connect.
    if (!m_currentUser)
        return;
    m_webSocketService->connectPresence(organizationId, m_currentUser->id, m_currentUser->name);
}

QCoro::Task<Organization> AppState::createOrganization(QString name)
{
    const QPointer<AppState> self(this);
    // A refusal by the server is not caught here and reaches the caller; the local list is then
    // unchanged.
    const Organization created = co_await m_organizationService.createOrganization(name);
    if (!self)
        co_return created;
    // Works on a copy because setOrganizations compares with the held list: appending in place
    // would look like no change and send no signal.
    QList<Organization> list = m_organizations;
    list.append(created);
    setOrganizations(std::move(list));
    try {
        m_persistence->upsertOrganization(created);
    } catch (...) {
        logAppState(QStringLiteral("Failed to cache organization ") + created.id + QStringLiteral(": ")
                    + currentErrorText());
    }
    // A failed activation is only logged on the way, so the caller gets the created workspace even
    // if the previous one stays active.
    co_await setActiveOrganization(created);
    co_return created;
}

QCoro::Task<void> AppState::refreshConversations()
{
    if (!m_activeOrganization)
        co_return;
    co_await m_conversationRepository->refreshConversations(m_activeOrganization->id);
}
