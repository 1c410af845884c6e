/*
 * Holds the view state of the main window and turns requests from the sidebar, the menus and deep
 * links into changes of that state. Most paths end in a few private setters, which return early on
 * an equal value, signal the change, recompute the detail screen and read the billing rule again.
 * Setting the application state connects the repository's signals to the hooks, which restore,
 * clear or retry a selection as the conversation list changes. Network work runs in static
 * coroutines that hold the model weakly, since it can be gone before they resume.
 */
#include "shell/MainWindowModel.h"

#include "api/AppConfig.h"
#include "model/ClientError.h"
#include "model/Log.h"
#include "platform/UrlOpener.h"
#include "platform/WindowFront.h"
#include "session/AppEvents.h"
#include "session/ConversationRepository.h"
#include "session/MemberRepository.h"
#include "sidebar/SidebarItem.h"
#include "sidebar/SidebarRules.h"

#include <QQmlEngine>

MainWindowModel::MainWindowModel(QObject* parent)
    : QObject(parent)
    , m_now([] { return QDateTime::currentDateTimeUtc(); })
    , m_sidebarSelection(SidebarItem::Chats)
{
    // Both notifications come from the main thread; the window's own
    // answer waits for neither.
    connect(&AppEvents::shared(), &AppEvents::switchChat, this, [this](const QString& direction) {
        // The two layout checks sit in these handlers, not in the methods they call: a direct call
        // to switchChat or navigateToConversation acts even while the first-workspace screen
        // shows.
        if (!m_showsFirstWorkspaceScreen && m_appState)
            switchChat(direction);
    });
    connect(&AppEvents::shared(), &AppEvents::navigateToConversation, this, [this](const QString& channelId) {
        if (!m_showsFirstWorkspaceScreen && m_appState && !channelId.isNull())
            navigateToConversation(channelId);
    });
}

MainWindowModel::~MainWindowModel() = default;

void MainWindowModel::setAppState(AppState* appState)
{
    // The first non-null state stays for the model's lifetime. A second call is ignored, so no
    // hook is ever connected twice.
    if (m_appState || !appState)
        return;
    m_appState = appState;
    ConversationRepository& repository = appState->conversationRepository();
    // Only later changes: a value set before now is no change.
    connect(&repository, &ConversationRepository::restoredConversationIdChanged, this,
            &MainWindowModel::syncSelectedConversation);
    connect(&repository, &ConversationRepository::conversationChangeTokenChanged, this,
            &MainWindowModel::clearMissingSelection);
    connect(&repository, &ConversationRepository::conversationsChanged, this, &MainWindowModel::retryPendingDeepLink);
    connect(appState, &AppState::activeOrganizationChanged, this, &MainWindowModel::updateLayout);
    connect(appState, &AppState::organizationsChanged, this, &MainWindowModel::updateLayout);
    connect(appState, &AppState::billingChanged, this, &MainWindowModel::rereadBillingRule);
    connect(appState, &AppState::activeOrganizationChanged, this, &MainWindowModel::rereadBillingRule);
    connect(appState, &AppState::currentUserChanged, this, &MainWindowModel::currentUserChanged);
    m_showsFirstWorkspaceScreen = !appState->activeOrganization() && appState->organizations().isEmpty();
    // The starting length for retryPendingDeepLink: a list signal that leaves the length as it is
    // now counts as no change.
    m_conversationCount = repository.conversations().size();
    Q_EMIT appStateChanged();
    Q_EMIT showsFirstWorkspaceScreenChanged();
    m_billingReadOnly = readBillingRule();
    Q_EMIT billingChanged();
    Q_EMIT currentUserChanged();
    // Last, because restoring may select a conversation and so signal further changes; by now the
    // layout flag it tests and the billing rule are set.
    restoreOnFirstShow();
}

void MainWindowModel::setSidebarSelection(int item)
{
    if (m_sidebarSelection == item)
        return;
    m_sidebarSelection = item;
    Q_EMIT sidebarSelectionChanged();
    // The selected item plays no part in the rule. The rule depends on the clock, though, and a
    // change of view state is one of the moments at which it is read anew.
    rereadBillingRule();
}

Conversation* MainWindowModel::selectedConversationObject() const
{
    if (!m_selected)
        return nullptr;
    // The repository owns the record; the engine must never collect it.
    QQmlEngine::setObjectOwnership(m_selected.get(), QQmlEngine::CppOwnership);
    return m_selected.get();
}

void MainWindowModel::setNewOrgName(const QString& name)
{
    if (m_newOrgName == name)
        return;
    m_newOrgName = name;
    Q_EMIT newOrgNameChanged();
    // canCreateOrganization depends on the name as well as on the running creation, and it listens
    // to this signal only.
    Q_EMIT createStateChanged();
}

bool MainWindowModel::showsFirstWorkspaceScreen() const { return m_showsFirstWorkspaceScreen; }

MainWindowModel::Detail MainWindowModel::detail() const { return m_detail; }

void MainWindowModel::setNow(std::function<QDateTime()> now)
{
    m_now = std::move(now);
    rereadBillingRule();
}

bool MainWindowModel::readBillingRule() const
{
    if (!m_appState)
        return false;
    return sidebar::billingReadOnly(m_appState->billingEnabled(), m_appState->billingStatus(),
                                    m_appState->billingGracePeriodEndsAt(), m_now());
}

void MainWindowModel::rereadBillingRule()
{
    const bool readOnly = readBillingRule();
    if (readOnly == m_billingReadOnly)
        return;
    m_billingReadOnly = readOnly;
    Q_EMIT billingChanged();
}

// ---- Operations ----

void MainWindowModel::selectConversation(const QString& conversationId)
{
    // An id that is not in the repository's list changes nothing: the open page and the current
    // selection stay.
    ConversationPtr conversation = listed(conversationId);
    if (!conversation)
        return;
    setShowSettings(false);
    setShowRecap(false);
    // The pages close before the selection changes, so detail can pass through a middle value.
    // With settings open and nothing selected it goes from Settings to Placeholder to Chat, and
    // detailChanged fires twice.
    setSelected(conversation);
    persistActiveConversation(conversation->id());
}

// Differs from selectConversation in two ways: it moves the sidebar to Chats, and it does not
// store the id as the active conversation.
void MainWindowModel::selectCreatedGroup(const QString& conversationId)
{
    ConversationPtr conversation = listed(conversationId);
    if (!conversation)
        return;
    setShowSettings(false);
    setShowRecap(false);
    setSidebarSelection(SidebarItem::Chats);
    setSelected(conversation);
}

void MainWindowModel::openDirectMessage(const QVariant& member)
{
    if (!member.canConvert<OrganizationMember>()) {
        Log::line(kTag, QStringLiteral("Failed to open DM: no member"));
        return;
    }
    openDirectMessage(member.value<OrganizationMember>());
}

void MainWindowModel::openDirectMessage(OrganizationMember member)
{
    // The pages close at once, before the conversation is fetched. Until it arrives, or if it
    // fails, the detail shows the earlier selection or the placeholder.
    setShowSettings(false);
    setShowRecap(false);
    if (m_appState)
        runOpenDirectMessage(this, std::move(member));
}

// Static, with the model held in a QPointer, so that nothing after the co_await touches a
// destroyed object. The task starts running at once, in the caller, so self is still valid in the
// first line.
QCoro::Task<void> MainWindowModel::runOpenDirectMessage(QPointer<MainWindowModel> self, OrganizationMember member)
{
    QPointer<AppState> state = self->m_appState;
    try {
        ConversationPtr conversation = co_await state->conversationRepository().openDM(std::move(member));
        if (!self || !conversation)
            co_return;
        self->setSelected(std::move(conversation));
        self->setSidebarSelection(SidebarItem::Chats);
    } catch (...) {
        Log::line(kTag, QStringLiteral("Failed to open DM: ") + currentErrorText());
    }
}

void MainWindowModel::showSettingsPage()
{
    setShowSettings(true);
    setShowRecap(false);
}

void MainWindowModel::showRecapScreen()
{
    setShowSettings(false);
    // The recap flag goes up before the selection is cleared. In the other order an open chat
    // would give way to Placeholder for a moment before Recap.
    setShowRecap(true);
    setSelected(nullptr);
}

void MainWindowModel::closeSettingsPage() { setShowSettings(false); }

void MainWindowModel::clearSelection() { setSelected(nullptr); }

void MainWindowModel::createOrganization()
{
    // Return in the field would otherwise start a second creation.
    if (m_newOrgName.isEmpty() || m_isCreatingOrg || !m_appState)
        return;
    // Set before the coroutine starts: if that finished without suspending, its final reset would
    // come first and the flag would stay true.
    setIsCreatingOrg(true);
    runCreateOrganization(this, m_newOrgName);
}

QCoro::Task<void> MainWindowModel::runCreateOrganization(QPointer<MainWindowModel> self, QString name)
{
    QPointer<AppState> state = self->m_appState;
    try {
        co_await state->createOrganization(std::move(name));
        if (!self)
            co_return;
        // Only success clears the name. After a failure it stays in the field, ready for another
        // attempt.
        self->setNewOrgName(QString());
    } catch (...) {
        Log::line(kTag, QStringLiteral("Failed to create org: ") + currentErrorText());
    }
    // Reached after success and failure alike, so the button is freed either way. The check is
    // repeated because an exception skips the one above.
    if (self)
        self->setIsCreatingOrg(false);
}

void MainWindowModel::openBillingPage()
{
    const std::optional<QUrl> url = sidebar::billingPageUrl(AppConfig::webBaseURL());
    if (!url)
        return;
    UrlOpener& opener = m_urlOpener ? *m_urlOpener : UrlOpener::desktop();
    // An address left from an earlier attempt goes first, so the banner does not outlast an
    // attempt that opens the browser.
    if (!m_unopenedBillingAddress.isEmpty()) {
        m_unopenedBillingAddress.clear();
        Q_EMIT unopenedBillingAddressChanged();
    }
    // Without a browser the banner keeps the address to copy.
    const QPointer<MainWindowModel> self(this);
    opener.openOrOffer(*url, [self](const QString& address) {
        if (self && self->m_unopenedBillingAddress != address) {
            self->m_unopenedBillingAddress = address;
            Q_EMIT self->unopenedBillingAddressChanged();
        }
    });
}

void MainWindowModel::switchChat(const QString& direction)
{
    if (direction.isNull() || !m_appState)
        return;
    const QList<ConversationPtr> switching
        = sidebar::switchingList(m_appState->conversationRepository().conversations());
    const std::optional<QString> selectedId = m_selected ? std::optional<QString>(m_selected->id()) : std::nullopt;
    // The target is an index into the switching list, not into the repository's own, so both calls
    // must use the same list. The chosen conversation is not stored as the active one.
    const std::optional<qsizetype> target = sidebar::switchTarget(switching, selectedId, direction);
    if (!target)
        return;
    setShowSettings(false);
    setShowRecap(false);
    setSidebarSelection(SidebarItem::Chats);
    setSelected(switching.at(*target));
}

void MainWindowModel::navigateToConversation(const QString& channelId)
{
    if (!m_appState)
        return;
    ConversationPtr conversation = listed(channelId);
    if (!conversation) {
        // A conversation that is not listed yet is remembered in the application state, and
        // retryPendingDeepLink calls back here once the list's length changes. The current view
        // stays as it is until then.
        m_appState->setPendingDeepLinkChannelId(channelId);
        return;
    }
    setShowSettings(false);
    setShowRecap(false);
    setSidebarSelection(SidebarItem::Chats);
    setSelected(conversation);
    persistActiveConversation(conversation->id());
    // Without this, the next change in the list's length would navigate here again and pull the
    // user out of whatever they had opened since.
    m_appState->setPendingDeepLinkChannelId(std::nullopt);
    WindowFront& front = m_windowFront ? *m_windowFront : WindowFront::desktop();
    front.bringApplicationToFront();
}

// ---- Hooks ----

void MainWindowModel::syncSelectedConversation()
{
    const std::optional<QString>& restored = m_appState->conversationRepository().restoredConversationId();
    // A selection already made wins over the restored one.
    if (!restored || m_selected)
        return;
    if (ConversationPtr conversation = listed(*restored)) {
        setSelected(conversation);
        setSidebarSelection(SidebarItem::Chats);
    }
}

void MainWindowModel::clearMissingSelection()
{
    // Compared by id, so a record replaced by another with the same id keeps the selection.
    if (m_selected && !listed(m_selected->id()))
        setSelected(nullptr);
}

void MainWindowModel::retryPendingDeepLink()
{
    const qsizetype count = m_appState->conversationRepository().conversations().size();
    // Going from 3 conversations to 4 retries the link; a reordering of the same 3 does not.
    if (count == m_conversationCount)
        return;
    m_conversationCount = count;
    if (m_showsFirstWorkspaceScreen)
        return;
    if (const std::optional<QString> pending = m_appState->pendingDeepLinkChannelId())
        navigateToConversation(*pending);
}

// The repository restores the last open conversation during the launch's
// first refresh, before any window exists, so the restored-id hook never
// sees it change: the main layout takes it up the first time it shows.
void MainWindowModel::restoreOnFirstShow()
{
    if (m_mainLayoutShownOnce || m_showsFirstWorkspaceScreen || !m_appState)
        return;
    // Marked only once the main layout shows. A window that begins on the first-workspace screen
    // restores later, through updateLayout.
    m_mainLayoutShownOnce = true;
    syncSelectedConversation();
}

void MainWindowModel::updateLayout()
{
    // Both conditions must hold: an active organization with an empty list still gets the main
    // layout.
    const bool first = !m_appState->activeOrganization() && m_appState->organizations().isEmpty();
    if (first == m_showsFirstWorkspaceScreen)
        return;
    m_showsFirstWorkspaceScreen = first;
    // The count hook starts again with the main layout.
    m_conversationCount = m_appState->conversationRepository().conversations().size();
    Q_EMIT showsFirstWorkspaceScreenChanged();
    restoreOnFirstShow();
}

// ---- State ----

ConversationPtr MainWindowModel::listed(const QString& id) const
{
    if (!m_appState || id.isNull())
        return nullptr;
    for (const ConversationPtr& conversation : m_appState->conversationRepository().conversations()) {
        if (conversation->id() == id)
            return conversation;
    }
    return nullptr;
}

void MainWindowModel::persistActiveConversation(const QString& id)
{
    // A store that cannot be read or written only loses the stored id.
    try {
        PersistenceController& persistence = m_appState->persistence();
        AppPreferencesPtr preferences = persistence.fetchOrCreatePreferences();
        preferences->activeConversationId = id;
        persistence.container().mainContext().save();
    } catch (...) {
    }
}

void MainWindowModel::setSelected(ConversationPtr conversation)
{
    // Compares pointers, not ids: a new record for the same conversation counts as a change and is
    // signalled.
    if (m_selected == conversation)
        return;
    m_selected = std::move(conversation);
    Q_EMIT selectedConversationChanged();
    // Runs after the signal, so a directly connected listener of selectedConversationChanged still
    // reads the old detail. The two page setters keep the same order.
    updateDetail();
    rereadBillingRule();
}

void MainWindowModel::setShowSettings(bool value)
{
    if (m_showSettings == value)
        return;
    m_showSettings = value;
    Q_EMIT showSettingsChanged();
    updateDetail();
    rereadBillingRule();
}

void MainWindowModel::setShowRecap(bool value)
{
    if (m_showRecap == value)
        return;
    m_showRecap = value;
    Q_EMIT showRecapChanged();
    updateDetail();
    rereadBillingRule();
}

void MainWindowModel::setIsCreatingOrg(bool value)
{
    if (m_isCreatingOrg == value)
        return;
    m_isCreatingOrg = value;
    Q_EMIT isCreatingOrgChanged();
    Q_EMIT createStateChanged();
}

void MainWindowModel::updateDetail()
{
    // Recap outranks settings, and settings outrank a chat. The flags can overlap:
    // showSettingsPage raises settings while recap is still up, so detail stays Recap until that
    // flag drops, then goes straight to Settings. A selection kept beneath settings comes back
    // when they close.
    Detail detail = Detail::Placeholder;
    if (m_showRecap)
        detail = Detail::Recap;
    else if (m_showSettings)
        detail = Detail::Settings;
    else if (m_selected)
        detail = Detail::Chat;
    if (detail == m_detail)
        return;
    m_detail = detail;
    Q_EMIT detailChanged();
}
