/*
 * Decides which screen the root view shows and runs launch, overlays and sign-in. content() is
 * computed from the application state and the deep-link flag, while splash, profile form, release
 * list and notification prompt are flags of their own. The overlays follow one another: profile
 * completion, then releases, then the prompt, each closing handler going on to the next step.
 * Sign-in enters through the sign-in view model or a callback URL; both ways set the user, then
 * notifications, then organizations. The coroutines test a QPointer to the model before touching
 * it after a wait, as it may be deleted meanwhile.
 */
#include "shell/ContentViewModel.h"

#include "api/AppConfig.h"
#include "model/ClientError.h"
#include "model/Log.h"
#include "platform/AfterFirstFrame.h"
#include "platform/Clock.h"
#include "platform/DeepLink.h"
#include "session/AppEvents.h"
#include "session/AppState.h"
#include "session/ConversationRepository.h"
#include "session/FrameMarks.h"
#include "shell/RootSingletons.h"
#include "shell/ZelkApp.h"

#include <QPointer>
#include <QQmlEngine>
#include <QUrlQuery>

namespace {

const QLatin1StringView kContentViewModelTag("[ContentView]");

void logContentViewModel(const QString& text) { Log::line(kContentViewModelTag, text); }

} // namespace

ContentViewModel::ContentViewModel(AppState& appState, ReleaseNotesService& releaseNotes, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_appState(appState)
    , m_releaseNotes(releaseNotes)
    , m_clock(clock)
{
    // First, so that the mark comes before the main view is built.
    connect(&appState, &AppState::isInitializedChanged, this,
            [] { FrameMarks::stamp(QLatin1StringView("Splash lifted")); });
    connect(&appState, &AppState::isInitializedChanged, this, &ContentViewModel::contentChanged);
    connect(&appState, &AppState::currentUserChanged, this, &ContentViewModel::contentChanged);
    connect(&appState, &AppState::isSessionCheckedChanged, this, &ContentViewModel::preparesMainChanged);
    connect(&appState, &AppState::isInitializedChanged, this, &ContentViewModel::preparesMainChanged);
    connect(&appState, &AppState::currentUserChanged, this, &ContentViewModel::preparesMainChanged);
    connect(&appState, &AppState::currentUserChanged, this, &ContentViewModel::splashChanged);
    connect(&appState, &AppState::activeOrganizationChanged, this, &ContentViewModel::splashChanged);
    connect(&appState, &AppState::isWaitingForKeyringChanged, this, &ContentViewModel::splashChanged);
    connect(&appState, &AppState::shouldShowNotificationPromptChanged, this, &ContentViewModel::handlePromptFlagChange);
    connect(&appState, &AppState::viewingAttachmentChanged, this, &ContentViewModel::keepLastViewedAttachment);
    connect(&AppEvents::shared(), &AppEvents::authCallback, this, &ContentViewModel::handleCallbackURL);
    // canSwitchChat() rests on content() as well, so it follows contentChanged, which
    // setProcessingDeepLink also emits.
    connect(this, &ContentViewModel::contentChanged, this, &ContentViewModel::canSwitchChatChanged);
    connect(&appState.conversationRepository(), &ConversationRepository::conversationsChanged, this,
            &ContentViewModel::canSwitchChatChanged);
}

bool ContentViewModel::canSwitchChat() const
{
    return content() == Content::Main && !m_appState.conversationRepository().conversations().isEmpty();
}

ContentViewModel* ContentViewModel::create(QQmlEngine*, QJSEngine*)
{
    ZelkApp* app = ZelkApp::running();
    return RootSingletons::handOut(app ? app->contentViewModel() : nullptr, "ContentViewModel");
}

// The user comes before the deep-link flag: a link followed while signed in leaves the main view
// up, and Loading takes the place of the sign-in screen only when nobody is signed in.
ContentViewModel::Content ContentViewModel::content() const
{
    if (!m_appState.isInitialized())
        return Content::Nothing;
    if (m_appState.currentUser())
        return Content::Main;
    return m_isProcessingDeepLink ? Content::Loading : Content::Auth;
}

// True only between the session check and the end of initialization, with a user found, so the
// main view can be got ready before content() turns to Main.
bool ContentViewModel::preparesMain() const
{
    return !m_appState.isInitialized() && m_appState.isSessionChecked() && m_appState.currentUser();
}

bool ContentViewModel::splashIsLoggedIn() const { return m_appState.currentUser().has_value(); }

QString ContentViewModel::splashOrganizationName() const { return m_appState.activeOrganizationName(); }

bool ContentViewModel::splashWaitsForKeyring() const { return m_appState.isWaitingForKeyring(); }

QString ContentViewModel::appURLScheme()
{
    // Looked up once, on the first call; "zelk" stands in when the configuration has no value.
    static const QString scheme = AppConfig::value(QLatin1StringView("AppURLScheme")).value_or(QStringLiteral("zelk"));
    return scheme;
}

void ContentViewModel::setShowSplash(bool value)
{
    if (value == m_showSplash)
        return;
    m_showSplash = value;
    Q_EMIT showSplashChanged();
}

void ContentViewModel::setShowProfileCompletion(bool value)
{
    if (value == m_showProfileCompletion)
        return;
    m_showProfileCompletion = value;
    Q_EMIT showProfileCompletionChanged();
}

void ContentViewModel::setShowWhatsNew(bool value)
{
    if (value == m_showWhatsNew)
        return;
    m_showWhatsNew = value;
    Q_EMIT showWhatsNewChanged();
}

void ContentViewModel::setShowNotificationPrompt(bool value)
{
    if (value == m_showNotificationPrompt)
        return;
    m_showNotificationPrompt = value;
    Q_EMIT showNotificationPromptChanged();
}

void ContentViewModel::setProcessingDeepLink(bool value)
{
    if (value == m_isProcessingDeepLink)
        return;
    m_isProcessingDeepLink = value;
    Q_EMIT contentChanged();
}

// ---- Launch sequence ----

void ContentViewModel::start()
{
    if (m_started)
        return;
    // Set before the branch, so a second call while the first is still held for the first frame
    // adds no second launch.
    m_started = true;
    // The keychain's session and the server's reply can wait for the
    // splash's first frame, and its two seconds then count from there.
    if (AfterFirstFrame::isHeld()) {
        AfterFirstFrame::run(this, [this] { startLaunchSequence(); });
        return;
    }
    startLaunchSequence();
}

void ContentViewModel::startLaunchSequence()
{
    FrameMarks::stamp(QLatin1StringView("Launch started"));
    // QCoro starts a task at once and lets it run on when the returned object is dropped, so this
    // does not wait. The handlers below rely on the same.
    runLaunchSequence();
}

QCoro::Task<void> ContentViewModel::runLaunchSequence()
{
    const QPointer<ContentViewModel> self(this);
    co_await m_appState.initialize();
    if (!self)
        co_return;
    // The release list and the prompt wait here until handleProfileCompleted goes on with them.
    if (m_appState.needsProfileCompletion()) {
        setShowSplash(false);
        setShowProfileCompletion(true);
        co_return;
    }
    setShowSplash(false);
    if (!m_appState.currentUser()) {
        if (m_appState.shouldShowNotificationPrompt())
            co_await showPromptAfter(kPromptDelayMs);
        co_return;
    }
    co_await showWhatsNewOrPrompt(kPromptDelayMs);
}

// At most one overlay comes of a call: with releases, the prompt is left to
// handleWhatsNewDismissed. The parameter delays only the prompt; the release list has its fixed
// delay.
QCoro::Task<void> ContentViewModel::showWhatsNewOrPrompt(qint64 promptDelayMs)
{
    const QPointer<ContentViewModel> self(this);
    const std::optional<QList<Release>> releases = co_await m_releaseNotes.fetchUnseenReleases();
    if (!self)
        co_return;
    if (releases) {
        m_whatsNewReleases = *releases;
        Q_EMIT whatsNewReleasesChanged();
        co_await m_clock.sleep(kOverlayDelayMs);
        if (self)
            setShowWhatsNew(true);
        co_return;
    }
    if (m_appState.shouldShowNotificationPrompt())
        co_await showPromptAfter(promptDelayMs);
}

QCoro::Task<void> ContentViewModel::showPromptAfter(qint64 delayMs)
{
    const QPointer<ContentViewModel> self(this);
    co_await m_clock.sleep(delayMs);
    if (self)
        setShowNotificationPrompt(true);
}

void ContentViewModel::handleProfileCompleted()
{
    setShowProfileCompletion(false);
    showWhatsNewOrPrompt(kOverlayDelayMs);
}

void ContentViewModel::handleWhatsNewDismissed()
{
    // Stored on dismissal and not on showing, so an application ended with the list still open has
    // not recorded this version here.
    m_releaseNotes.settings()->setValue(m_releaseNotes.lastSeenKey, ReleaseNotesService::currentAppVersion());
    setShowWhatsNew(false);
    if (m_appState.shouldShowNotificationPrompt())
        showPromptAfter(kOverlayDelayMs);
}

void ContentViewModel::handlePromptEnable() { enableNotifications(); }

QCoro::Task<void> ContentViewModel::enableNotifications()
{
    const QPointer<ContentViewModel> self(this);
    // The prompt stays up until the request has finished, and then goes whatever the answer: no
    // result is read here.
    co_await m_appState.requestNotificationPermission();
    if (self)
        setShowNotificationPrompt(false);
}

void ContentViewModel::handlePromptDismiss()
{
    m_appState.dismissNotificationPrompt();
    setShowNotificationPrompt(false);
}

void ContentViewModel::handlePromptFlagChange()
{
    // While one of these is up the prompt is left to the launch sequence, handleProfileCompleted
    // or handleWhatsNewDismissed, which come to test the flag themselves.
    if (!m_appState.shouldShowNotificationPrompt() || m_showSplash || m_showProfileCompletion || m_showWhatsNew)
        return;
    showPromptAfter(kPromptDelayMs);
}

void ContentViewModel::keepLastViewedAttachment()
{
    // An emptied attachment is not taken over, so the last one stays available after the viewer
    // closes. Opening A, closing it and opening A again changes only isViewingAttachment.
    if (m_appState.viewingAttachment() && m_appState.viewingAttachment() != m_lastViewedAttachment) {
        m_lastViewedAttachment = m_appState.viewingAttachment();
        Q_EMIT lastViewedAttachmentChanged();
    }
    Q_EMIT isViewingAttachmentChanged();
}

bool ContentViewModel::isViewingAttachment() const { return m_appState.viewingAttachment().has_value(); }

void ContentViewModel::closeAttachmentViewer() { m_appState.setViewingAttachment(std::nullopt); }

// ---- The screens ----

void ContentViewModel::adoptSignIn(SignInViewModel* viewModel)
{
    if (!viewModel)
        return;
    viewModel->setAuthService(&m_appState.authService());
    viewModel->setClock(&m_clock);
    if (m_appState.sessionEnded())
        viewModel->showSessionEnded();
    const QPointer<ContentViewModel> weak(this);
    // The lambda is no coroutine itself: it only passes on the task of completeSignIn, so its
    // capture need not outlive the call.
    viewModel->onSignedIn = [weak](User user) -> QCoro::Task<void> {
        if (weak)
            return weak->completeSignIn(std::move(user));
        // The return type demands a task even when this model is gone, so the caller gets one that
        // is already finished.
        return []() -> QCoro::Task<void> { co_return; }();
    };
}

void ContentViewModel::adoptProfileCompletion(ProfileCompletionViewModel* viewModel)
{
    if (!viewModel)
        return;
    viewModel->setApi(&m_appState.authService().api());
    // These callbacks need the application state alone, so they guard that and go on working
    // without this model.
    const QPointer<AppState> state(&m_appState);
    viewModel->currentUser = [state]() -> std::optional<User> { return state ? state->currentUser() : std::nullopt; };
    viewModel->setCurrentUser = [state](User user) {
        if (state)
            state->setCurrentUser(std::move(user));
    };
}

SignInViewModel* ContentViewModel::newSignInViewModel()
{
    auto* viewModel = new SignInViewModel();
    adoptSignIn(viewModel);
    // The object has no parent, so it is the QML engine's garbage collector that deletes it; C++
    // code must not.
    QQmlEngine::setObjectOwnership(viewModel, QQmlEngine::JavaScriptOwnership);
    return viewModel;
}

ProfileCompletionViewModel* ContentViewModel::newProfileCompletionViewModel()
{
    auto* viewModel = new ProfileCompletionViewModel();
    adoptProfileCompletion(viewModel);
    QQmlEngine::setObjectOwnership(viewModel, QQmlEngine::JavaScriptOwnership);
    return viewModel;
}

QCoro::Task<void> ContentViewModel::completeSignIn(User user)
{
    const QPointer<ContentViewModel> self(this);
    // The poll already holds the new account's token: whoever else is
    // signed in leaves locally, so no state of the two accounts mixes.
    if (m_appState.currentUser() && m_appState.currentUser()->id != user.id)
        m_appState.resetSession();
    // Moves the user away, so the comparison of ids has to come first. From here content() can
    // give Main, before relays and organizations are there.
    m_appState.setCurrentUser(std::move(user));
    co_await m_appState.setupNotificationsAndRelays();
    if (!self)
        co_return;
    co_await m_appState.loadOrganizations();
}

// ---- Sign-in deep link ----

void ContentViewModel::handleCallbackURL(const QUrl& url)
{
    if (!url.isValid())
        return;
    logContentViewModel(QStringLiteral("Received callback URL: ") + DeepLinkInbox::loggable(url));
    const QString expected = appURLScheme();
    if (url.scheme().isEmpty() || url.scheme() != expected) {
        logContentViewModel(QStringLiteral("Wrong scheme, ignoring (expected ") + expected + QStringLiteral(")"));
        return;
    }
    // Either is enough: host "auth" with any path, or host "open" with path "/callback"; host
    // "open" with "/chat" is ignored.
    if (url.host() != QLatin1StringView("auth") && !url.path().contains(QLatin1StringView("callback"))) {
        logContentViewModel(QStringLiteral("Not an auth callback, ignoring"));
        return;
    }
    // The first "token" item; "token=" counts (empty), a bare "token" does not.
    // Its value as the URL's components give it: percent escapes undone, a
    // "+" kept (a query is no form; a raw base64 token holds them).
    const QStringList items = url.query(QUrl::FullyEncoded).split(u'&', Qt::SkipEmptyParts);
    for (const QString& item : items) {
        // Split and cut while still encoded, decoded after: in "token=a%26b+c==" the first "="
        // ends the name, and the value becomes "a&b+c==".
        const qsizetype equals = item.indexOf(u'=');
        const QString name = QUrl::fromPercentEncoding((equals < 0 ? item : item.left(equals)).toUtf8());
        if (name != QLatin1StringView("token"))
            continue;
        // Ends the search, so in "token&token=x" the second item is not looked at.
        if (equals < 0)
            break;
        setProcessingDeepLink(true);
        exchangeDeepLinkToken(QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8()));
        return;
    }
    logContentViewModel(
        QStringLiteral("Deep link received without token — relying on AuthView polling to detect session"));
}

// The token is taken by value: it must live in the coroutine's frame, as the caller's temporary is
// gone after the first wait.
QCoro::Task<void> ContentViewModel::exchangeDeepLinkToken(QString token)
{
    const QPointer<ContentViewModel> self(this);
    AuthService& auth = m_appState.authService();
    // A link can come from any page: its token is checked before it may
    // replace anything, and a refusal leaves the current session alone.
    User user;
    try {
        user = co_await auth.sessionForToken(token);
    } catch (...) {
        if (!self)
            co_return;
        logContentViewModel(QStringLiteral("Session fetch failed: ") + describeError(std::current_exception()));
        // With the flag lowered, content() goes back to Auth, or stays at Main for a user already
        // signed in.
        setProcessingDeepLink(false);
        co_return;
    }
    if (!self)
        co_return;

    // Another account: the one signed in leaves completely first, so no
    // state of the two mixes.
    if (m_appState.currentUser() && m_appState.currentUser()->id != user.id) {
        // Awaited to its end before the new token is assigned below, so the old account's sign-out
        // and the new session do not overlap.
        co_await m_appState.signOut();
        if (!self)
            co_return;
    }
    auth.api().assignSessionToken(token);
    logContentViewModel(QStringLiteral("Stored session token from deep link"));
    m_appState.setCurrentUser(user);
    co_await m_appState.setupNotificationsAndRelays();
    if (!self)
        co_return;
    co_await m_appState.loadOrganizations();
    if (!self)
        co_return;
    logContentViewModel(QStringLiteral("Auth via session token successful!"));
    if (m_appState.needsProfileCompletion())
        setShowProfileCompletion(true);
    // Kept up until now, so that while the old account is gone and the new user not yet set,
    // content() gives Loading and not the sign-in screen.
    setProcessingDeepLink(false);
}
