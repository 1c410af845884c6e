/*
 * Drives one chat screen: it derives the header, banner, state row and notices from a conversation
 * and its view model, and passes the user's actions on to the view model, the clipboard and the
 * app's services. App state and conversation may arrive in either order, but appear() needs both;
 * it then builds the view model, connects to it and starts the loading task. Before that, the
 * getters return empty or default values and most actions do nothing. handleDisappear() takes
 * effect once, after which the controller can't appear again. Menu actions carry a message id, not
 * a message, and go by what the view model holds when they run.
 */
#include "ChatScreenController.h"

#include "chat/ChatViewModel.h"
#include "chat/MessageActionMenuModel.h"
#include "chat/StagedAttachment.h"
#include "model/LocalizedText.h"
#include "model/Log.h"
#include "platform/AppActivation.h"
#include "platform/Clipboard.h"
#include "realtime/NotificationService.h"
#include "realtime/WebSocketService.h"
#include "session/AppEvents.h"
#include "session/AppState.h"
#include "session/CallRepository.h"
#include "session/ConversationRepository.h"
#include "session/MemberRepository.h"

#include <QJSEngine>
#include <QJsonObject>

#include <algorithm>

namespace {

void logChatScreenController(const QString& text) { Log::line(QLatin1StringView("[ChatView]"), text); }

// The list's rows carry an attachment as a gadget; other views may hand one
// over as a map of its JSON fields.
std::optional<Attachment> attachmentFrom(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<Attachment>())
        return value.value<Attachment>();
    // A value that can't convert gives an empty map, so it ends as nullopt without a log line; the
    // log is kept for maps that hold something but fail to decode.
    QVariantMap map = value.toMap();
    if (map.isEmpty())
        return std::nullopt;
    // Invalid entries stand for absent optionals.
    for (auto it = map.begin(); it != map.end();) {
        // erase() returns the following iterator, so only the other branch steps forward. A map of
        // id "a" and a null width reaches the decoder as just id "a".
        if (!it.value().isValid() || it.value().isNull())
            it = map.erase(it);
        else
            ++it;
    }
    // The decoder reports bad input by throwing. Catching it here keeps the exception from passing
    // through Qt's call from QML, and openAttachment() then opens nothing.
    try {
        return rec::JsonCodec<Attachment>::decode(QJsonObject::fromVariantMap(map));
    } catch (...) {
        logChatScreenController(QStringLiteral("Ignored an attachment that does not decode"));
        return std::nullopt;
    }
}

} // namespace

ChatScreenController::ChatScreenController(QObject* parent)
    : QObject(parent)
    , m_clipboard(Clipboard::system())
{
}

// Covers a controller destroyed without being told that its screen went; after an earlier
// handleDisappear() this does nothing. It has to run in this body, because QObject deletes the
// children, the view model among them, only afterwards.
ChatScreenController::~ChatScreenController() { handleDisappear(); }

void ChatScreenController::setAppState(AppState* state)
{
    if (m_appState == state)
        return;
    m_appState = state;
    Q_EMIT appStateChanged();
    // isOtherUserOnline() asks the member repository of the app state, so its answer can change
    // along with the state.
    Q_EMIT presenceChanged();
    // QML may set the conversation first.
    if (m_pendingConversation && !m_conversation)
        setConversationObject(m_pendingConversation);
}

QObject* ChatScreenController::appStateObject() const { return m_appState.data(); }

// An object of another type casts to null and so clears the app state, just as passing null does.
void ChatScreenController::setAppStateObject(QObject* state) { setAppState(qobject_cast<AppState*>(state)); }

// Takes the raw object that QML hands over and swaps it for the repository's shared record of the
// same id, so that the controller shares ownership of what it shows.
void ChatScreenController::setConversationObject(Conversation* conversation)
{
    if (conversation == m_conversation.get() || m_appeared)
        return;
    // Remembered so that setAppState() can repeat the call once there is a repository to search. A
    // null conversation needs no lookup and goes straight on to clear the current one.
    m_pendingConversation = conversation;
    if (conversation && !m_appState)
        return;
    ConversationPtr shared;
    if (conversation && m_appState)
        shared = m_appState->conversationRepository().conversationById(conversation->id());
    // An id the repository doesn't know leaves the shared pointer null, so the call below clears
    // the conversation. The pending one stays remembered, and a later change of app state tries
    // the lookup again.
    if (conversation && !shared)
        logChatScreenController(QStringLiteral("No shared record for conversation: ") + conversation->id());
    setConversation(std::move(shared));
}

void ChatScreenController::setConversation(ConversationPtr conversation)
{
    // A shown screen keeps the conversation it appeared with to the end: the
    // view's binding follows the selection, which moves on (to none when the
    // agent screen replaces the chat) before the screen is torn down, and
    // its view model, observers and leaving all belong to the first one.
    if (conversation == m_conversation || m_appeared)
        return;
    m_conversation = std::move(conversation);
    // QML may otherwise claim an object without a parent and let its garbage collector delete it,
    // while shared pointers still count on it.
    if (m_conversation)
        QJSEngine::setObjectOwnership(m_conversation.get(), QJSEngine::CppOwnership);
    // The links move to the new conversation before anyone is told, so handlers of the signals
    // below already find them in place.
    followConversation();
    Q_EMIT conversationChanged();
    Q_EMIT headerChanged();
}

// The id is read once, when appear() builds the view model. A change after that is announced but
// doesn't reach the existing view model, so set it first.
void ChatScreenController::setCurrentUserId(const QString& id)
{
    if (m_currentUserId == id)
        return;
    m_currentUserId = id;
    Q_EMIT currentUserIdChanged();
}

void ChatScreenController::followConversation()
{
    // Without this, a conversation shown earlier would go on refreshing the header after another
    // has taken its place.
    for (const QMetaObject::Connection& c : std::as_const(m_conversationLinks))
        disconnect(c);
    m_conversationLinks.clear();
    if (!m_conversation)
        return;
    Conversation* c = m_conversation.get();
    // Header getters read the conversation directly and share one notify signal, so a new header
    // value needs its own change signal added to this list.
    for (auto signal : { &Conversation::otherUserChanged, &Conversation::nameChanged, &Conversation::descriptionChanged,
                         &Conversation::iconChanged, &Conversation::imageChanged, &Conversation::displayNameChanged })
        m_conversationLinks.append(connect(c, signal, this, &ChatScreenController::headerChanged));
    // A change of the other user emits both headerChanged, through the loop above, and
    // presenceChanged, because the online state belongs to that user's id.
    m_conversationLinks.append(
        connect(c, &Conversation::otherUserChanged, this, &ChatScreenController::presenceChanged));
}

// ---- Headers ----

ChatScreenController::HeaderKind ChatScreenController::headerKind() const
{
    if (!m_conversation)
        return HeaderKind::Chat;
    // Maps the plain enum of the chatscreen rules to the one this class exposes. There is no
    // default case, so a compiler with switch warnings on points out an enumerator that was added
    // there but not here.
    switch (chatscreen::headerKind(*m_conversation)) {
    case chatscreen::HeaderKind::savedMessages:
        return HeaderKind::SavedMessages;
    case chatscreen::HeaderKind::groupChannel:
        return HeaderKind::GroupChannel;
    case chatscreen::HeaderKind::chat:
        break;
    }
    return HeaderKind::Chat;
}

bool ChatScreenController::showsCallButton() const
{
    return m_conversation && chatscreen::showsCallButton(*m_conversation);
}

QString ChatScreenController::displayName() const
{
    return m_conversation ? chatscreen::directDisplayName(*m_conversation) : QString();
}

QString ChatScreenController::otherUserImage() const
{
    if (!m_conversation || !m_conversation->otherUser())
        return {};
    return m_conversation->otherUser()->image.value_or(QString());
}

QString ChatScreenController::otherUserGradient() const
{
    if (!m_conversation || !m_conversation->otherUser())
        return {};
    return m_conversation->otherUser()->avatarGradient.value_or(QString());
}

bool ChatScreenController::isOtherUserOnline() const
{
    if (!m_appState || !m_conversation)
        return false;
    const std::optional<User>& other = m_conversation->otherUser();
    // Without another user the repository is still asked, with an empty optional, and its answer
    // stands.
    return m_appState->memberRepository().isOnline(other ? std::optional(other->id) : std::nullopt);
}

QString ChatScreenController::groupName() const { return m_conversation ? m_conversation->displayName() : QString(); }

QString ChatScreenController::groupImage() const
{
    return m_conversation ? m_conversation->image().value_or(QString()) : QString();
}

bool ChatScreenController::showsChannelIcon() const
{
    return m_conversation && chatscreen::showsChannelIcon(m_conversation->type());
}

QString ChatScreenController::channelEmoji() const
{
    return m_conversation ? chatscreen::channelEmoji(m_conversation->icon()).value_or(QString()) : QString();
}

bool ChatScreenController::isAdminOnly() const
{
    return m_conversation && chatscreen::isAdminOnly(m_conversation->postingMode());
}

QString ChatScreenController::memberCountText() const
{
    return m_conversation ? chatscreen::memberCountText(m_conversation->memberCount()).value_or(QString()) : QString();
}

QString ChatScreenController::descriptionText() const
{
    return m_conversation ? chatscreen::descriptionText(m_conversation->description()).value_or(QString()) : QString();
}

ChatScreenController::ButtonLook ChatScreenController::buttonLook(bool isOpen, bool isHovered) const
{
    switch (chatscreen::buttonLook(isOpen, isHovered)) {
    case chatscreen::ButtonLook::open:
        return ButtonLook::Open;
    case chatscreen::ButtonLook::hovered:
        return ButtonLook::Hovered;
    case chatscreen::ButtonLook::idle:
        break;
    }
    return ButtonLook::Idle;
}

// ---- The screen ----

ChatScreenController::Banner ChatScreenController::banner() const
{
    if (!m_viewModel)
        return Banner::None;
    // Both flags can be true, since replyToMessage() doesn't itself end a running edit;
    // chatscreen::banner() decides which of them shows.
    switch (chatscreen::banner(m_viewModel->editingMessageId().has_value(), m_viewModel->replyingTo().has_value())) {
    case chatscreen::Banner::edit:
        return Banner::Edit;
    case chatscreen::Banner::reply:
        return Banner::Reply;
    case chatscreen::Banner::none:
        break;
    }
    return Banner::None;
}

ChatScreenController::StateRow ChatScreenController::stateRow() const
{
    if (!m_viewModel)
        return StateRow::None;
    // These three inputs are the ones whose signals followViewModel() ties to stateRowChanged. A
    // further input needs its signal connected there too, or the row goes stale.
    switch (chatscreen::stateRow(m_viewModel->isLoading(), m_viewModel->loadError().has_value(),
                                 !m_viewModel->messages().isEmpty())) {
    case chatscreen::StateRow::loading:
        return StateRow::Loading;
    case chatscreen::StateRow::error:
        return StateRow::Error;
    case chatscreen::StateRow::empty:
        return StateRow::Empty;
    case chatscreen::StateRow::none:
        break;
    }
    return StateRow::None;
}

QVariant ChatScreenController::replyingTo() const
{
    if (!m_viewModel || !m_viewModel->replyingTo())
        return {};
    return QVariant::fromValue(*m_viewModel->replyingTo());
}

QVariantList ChatScreenController::stagedAttachments() const
{
    QVariantList list;
    if (m_viewModel) {
        // Wrapped as plain QObject pointers, which QML reads as live objects, so delegates can
        // bind to an attachment's upload state.
        for (StagedAttachment* a : m_viewModel->stagedAttachmentObjects())
            list.append(QVariant::fromValue<QObject*>(a));
    }
    return list;
}

bool ChatScreenController::showsStrip() const { return m_viewModel && !m_viewModel->stagedAttachments().isEmpty(); }

bool ChatScreenController::showsUploadFailure() const
{
    if (!m_viewModel)
        return false;
    const auto& staged = m_viewModel->stagedAttachments();
    return std::any_of(staged.cbegin(), staged.cend(),
                       [](const StagedAttachmentPtr& a) { return a->uploadError().has_value(); });
}

QString ChatScreenController::uploadFailureText()
{
    return text::localized("ChatView", "Some uploads failed. Remove and try again.");
}

// Gives one notice when the staged set goes from no failure to some failure, not one per failed
// upload. With two failing in turn, the first call sees true after false and notifies, the second
// sees true after true and stays quiet. Once the failed ones are gone the flag falls back to
// false, and the next failure is announced again.
void ChatScreenController::tellUploadFailure()
{
    const bool shows = showsUploadFailure();
    if (shows && !m_showedUploadFailure)
        Q_EMIT notice(uploadFailureText());
    m_showedUploadFailure = shows;
}

bool ChatScreenController::isUploadingAttachments() const
{
    if (!m_viewModel)
        return false;
    const auto& staged = m_viewModel->stagedAttachments();
    return std::any_of(staged.cbegin(), staged.cend(), [](const StagedAttachmentPtr& a) { return a->isUploading(); });
}

bool ChatScreenController::showsSendFailure() const { return m_viewModel && m_viewModel->sendError().has_value(); }

void ChatScreenController::setContainerWidth(double width)
{
    // The comparison is relative, to about one part in 10^12, so going from 800 to 800.5 counts as
    // a change. Against 0 nothing but an exact 0 matches, so the first real width always gets
    // through.
    if (qFuzzyCompare(m_containerWidth, width))
        return;
    m_containerWidth = width;
    Q_EMIT containerWidthChanged();
}

void ChatScreenController::setShowGroupInfo(bool show)
{
    if (m_showGroupInfo == show)
        return;
    m_showGroupInfo = show;
    Q_EMIT showGroupInfoChanged();
}

void ChatScreenController::setShowMediaGallery(bool show)
{
    if (m_showMediaGallery == show)
        return;
    m_showMediaGallery = show;
    Q_EMIT showMediaGalleryChanged();
}

void ChatScreenController::setMenuMessageId(std::optional<QString> id)
{
    if (m_menuMessageId == id)
        return;
    m_menuMessageId = std::move(id);
    Q_EMIT menuMessageIdChanged();
}

// The text form of the setter: an empty id stands for no menu, as nullopt does in the other one.
void ChatScreenController::setMenuMessageIdText(const QString& id)
{
    setMenuMessageId(id.isEmpty() ? std::nullopt : std::optional(id));
}

// Needs m_viewModel to be set and is called once, from appear(). The lambdas read m_viewModel when
// they run, so the failure notice carries the error text of that moment.
void ChatScreenController::followViewModel()
{
    ChatViewModel* vm = m_viewModel;
    connect(vm, &ChatViewModel::editingMessageIdChanged, this, &ChatScreenController::bannerChanged);
    connect(vm, &ChatViewModel::replyingToChanged, this, &ChatScreenController::bannerChanged);
    connect(vm, &ChatViewModel::isLoadingChanged, this, &ChatScreenController::stateRowChanged);
    connect(vm, &ChatViewModel::loadErrorChanged, this, &ChatScreenController::stateRowChanged);
    connect(vm, &ChatViewModel::messagesChanged, this, &ChatScreenController::stateRowChanged);
    connect(vm, &ChatViewModel::sendErrorChanged, this, &ChatScreenController::sendErrorChanged);
    connect(vm, &ChatViewModel::sendFailed, this, [this] { Q_EMIT notice(m_viewModel->sendErrorText()); });
    connect(vm, &ChatViewModel::deletionConfirmed, this, [this] { Q_EMIT notice(tr("Message deleted")); });
    connect(vm, &ChatViewModel::replyConfirmed, this, [this] { Q_EMIT notice(tr("Reply sent")); });
    connect(vm, &ChatViewModel::editConfirmed, this, [this] { Q_EMIT notice(tr("Message edited")); });
    // Connected before followStagedAttachments() runs below, so that its first attachmentsChanged
    // already reaches the failure check. A unique connection needs a member function as its slot;
    // a lambda would not do.
    connect(this, &ChatScreenController::attachmentsChanged, this, &ChatScreenController::tellUploadFailure,
            Qt::UniqueConnection);
    connect(vm, &ChatViewModel::stagedAttachmentsChanged, this, &ChatScreenController::followStagedAttachments);
    // Picks up attachments that are staged already, since no change signal will come for those.
    followStagedAttachments();
}

void ChatScreenController::followStagedAttachments()
{
    // The links are rebuilt from scratch on each change of the list. Otherwise an attachment that
    // stays staged would gain a second pair of links and report every change twice.
    for (const QMetaObject::Connection& c : std::as_const(m_attachmentLinks))
        disconnect(c);
    m_attachmentLinks.clear();
    for (const StagedAttachmentPtr& a : m_viewModel->stagedAttachments()) {
        m_attachmentLinks.append(
            connect(a.get(), &StagedAttachment::uploadErrorChanged, this, &ChatScreenController::attachmentsChanged));
        m_attachmentLinks.append(
            connect(a.get(), &StagedAttachment::isUploadingChanged, this, &ChatScreenController::attachmentsChanged));
    }
    // Emitted for an empty list too: removing the last attachment has to hide the strip and let
    // tellUploadFailure() reset its flag.
    Q_EMIT attachmentsChanged();
}

// ---- Lifecycle ----

void ChatScreenController::appear()
{
    if (m_appeared || !m_appState || !m_conversation)
        return;
    // From here on both conversation setters return early, so m_conversation stays non-null and
    // unchanged for the code that works with the view model.
    m_appeared = true;
    // An unset id goes over as "no user" rather than as a user whose id is empty.
    const std::optional<QString> userId
        = m_currentUserId.isEmpty() ? std::nullopt : std::optional<QString>(m_currentUserId);
    m_viewModel = new ChatViewModel(m_conversation, userId, m_appState->clock(), this);
    QJSEngine::setObjectOwnership(m_viewModel, QJSEngine::CppOwnership);
    followViewModel();
    // Getters read before this point answered with their defaults, such as Banner::None, so
    // everything that depends on the view model is announced anew.
    Q_EMIT viewModelChanged();
    Q_EMIT bannerChanged();
    Q_EMIT stateRowChanged();
    Q_EMIT sendErrorChanged();

    AppEvents& events = AppEvents::shared();
    // Kept as a list so that stopObserving() can cut these links when the screen goes, which may
    // be well before the controller is destroyed.
    m_observers = {
        connect(&m_appState->activation(), &AppActivationMonitor::didBecomeActive, this,
                &ChatScreenController::handleAppDidBecomeActive),
        connect(&events, &AppEvents::chatSocketRecoveryNeeded, this, &ChatScreenController::handleSocketRecoveryNeeded),
        connect(&events, &AppEvents::appForegroundResyncDidRun, this, &ChatScreenController::handleForegroundResync),
        connect(&m_appState->webSocketService(), &WebSocketService::onlineUsersChanged, this,
                &ChatScreenController::presenceChanged),
    };
    // The returned task is dropped on purpose of no one waiting for it: a QCoro coroutine runs at
    // once up to its first wait and carries on without its task object.
    startConversationTask();
}

QCoro::Task<void> ChatScreenController::startConversationTask()
{
    // The controller can be destroyed during a wait, after which even reading a member would be
    // invalid. The weak pointer lives in the coroutine's own frame and is therefore checked before
    // m_disappeared.
    const QPointer<ChatScreenController> self(this);
    const QString id = m_conversation->id();
    logChatScreenController(QStringLiteral(".task fired for conversation: ") + id);
    ChatViewModel* const vm = m_viewModel;
    AppState* const state = m_appState;

    Q_EMIT taskStep(QStringLiteral("configure"));
    vm->configure(state);
    Q_EMIT taskStep(QStringLiteral("activeChannelId"));
    // Names this chat as the open one; handleDisappear() takes the name back if it still stands.
    state->notificationService().activeChannelId = id;
    Q_EMIT taskStep(QStringLiteral("dockBadge"));
    state->conversationRepository().clearDockBadge();
    Q_EMIT taskStep(QStringLiteral("notifications"));
    state->notificationService().removeAllDeliveredNotifications();
    Q_EMIT taskStep(QStringLiteral("connectChat"));
    vm->connectChat();

    // Both start here and interleave at their waits.
    Q_EMIT taskStep(QStringLiteral("load"));
    QCoro::Task<void> load = vm->loadMessages();
    QCoro::Task<void> members = vm->fetchChannelMembers();
    // Awaiting the load first fixes the order of the steps: if the members arrive earlier,
    // "loaded" is still reported before "members", and the second wait then ends at once.
    co_await std::move(load);
    // The screen may have gone meanwhile; nothing can cancel the waits.
    if (!self || m_disappeared)
        co_return;
    Q_EMIT taskStep(QStringLiteral("loaded"));
    co_await std::move(members);
    if (!self || m_disappeared)
        co_return;
    Q_EMIT taskStep(QStringLiteral("members"));
    Q_EMIT taskStep(QStringLiteral("markAsRead"));
    // Comes last, so a screen left during either wait never gets this far and its messages aren't
    // marked as read from here.
    vm->markAsRead();
}

void ChatScreenController::handleDisappear()
{
    if (!m_appeared || m_disappeared)
        return;
    // Besides guarding against a second run, this flag stops startConversationTask() when it next
    // resumes.
    m_disappeared = true;
    // Done before the chat disconnects, so that a late activation, recovery or resync signal can't
    // start work on a chat that is being left.
    stopObserving();
    if (m_viewModel)
        m_viewModel->disconnectChat();
    // A screen that opened after this one has named its own conversation.
    if (m_appState) {
        // A reference, so reset() clears the service's own value. If chat B opened before chat A
        // went, the value is B's id, doesn't match A's and stays.
        std::optional<QString>& active = m_appState->notificationService().activeChannelId;
        if (active == m_conversation->id())
            active.reset();
    }
    dismissActionMenu();
}

void ChatScreenController::stopObserving()
{
    for (const QMetaObject::Connection& c : std::as_const(m_observers))
        disconnect(c);
    m_observers.clear();
}

// Linked only from appear() until handleDisappear(), so returning to the app doesn't mark a chat
// that was already left.
void ChatScreenController::handleAppDidBecomeActive()
{
    if (m_viewModel)
        m_viewModel->markAsRead();
}

// The signal is app-wide and may name another channel. The id isn't compared here but handed to
// the view model; an empty one is dropped.
void ChatScreenController::handleSocketRecoveryNeeded(const QString& channelId)
{
    if (m_viewModel && !channelId.isEmpty())
        m_viewModel->recoverIfStale(channelId);
}

void ChatScreenController::handleForegroundResync()
{
    if (m_viewModel)
        m_viewModel->loadMessages();
}

// ---- Hooks ----

// ---- The action menu ----

void ChatScreenController::setHostWindow(QQuickWindow* window)
{
    if (m_hostWindow == window)
        return;
    m_hostWindow = window;
    Q_EMIT hostWindowChanged();
}

void ChatScreenController::setActionPanel(MessageActionPanel* panel)
{
    if (m_actionPanel == panel)
        return;
    // Its popup may still be closing on it.
    if (m_actionPanel)
        m_actionPanel->deleteLater();
    // The old panel is deleted later, from the event loop, because this setter is also called from
    // the panel's own closing callback, where deleting it directly would destroy an object still
    // in use.
    m_actionPanel = panel;
    Q_EMIT actionPanelChanged();
}

// Searches the loaded messages one by one and returns a copy, which stays valid when the list
// changes. It finds nothing without a view model, so callers that got a message may use
// m_viewModel unchecked.
std::optional<Message> ChatScreenController::messageById(const QString& id) const
{
    if (!m_viewModel || id.isEmpty())
        return std::nullopt;
    for (const Message& m : m_viewModel->messages()) {
        if (m.id == id)
            return m;
    }
    return std::nullopt;
}

void ChatScreenController::showActionMenu(const QString& messageId, const QRectF& bubbleFrame)
{
    const std::optional<Message> message = messageById(messageId);
    if (!message)
        return;
    bool isOwn = false;
    // Layout entries are keyed by the message's displayId(), not by its id, so that is what gets
    // compared. If no entry matches, the menu opens as for someone else's message.
    for (const MessageLayoutInfo& entry : m_viewModel->messageLayout()) {
        if (entry.id == message->displayId()) {
            isOwn = entry.isFromCurrentUser;
            break;
        }
    }
    showActionMenu(*message, isOwn, bubbleFrame);
}

void ChatScreenController::showActionMenu(const Message& message, bool isFromCurrentUser, const QRectF& bubbleFrame)
{
    // Asking again for the message whose menu is open closes it, so the same gesture works as a
    // toggle.
    if (m_menuMessageId == message.id) {
        dismissActionMenu();
        return;
    }
    // Must come before the id is set, since dismissing clears m_menuMessageId. With no host window
    // the id is still set, though no panel opens.
    dismissActionMenu();
    setMenuMessageId(message.id);
    if (!m_hostWindow || !m_viewModel)
        return;

    auto* menu = new MessageActionMenuModel(message, isFromCurrentUser, m_viewModel->isCurrentUserChannelAdmin(),
                                            m_conversation->isGroupOrChannel(), m_viewModel->apiClient());
    auto* panel = new MessageActionPanel(menu, m_hostWindow, bubbleFrame, isFromCurrentUser, this);
    panel->setRoom(m_menuRoom);
    QJSEngine::setObjectOwnership(panel, QJSEngine::CppOwnership);
    QJSEngine::setObjectOwnership(menu, QJSEngine::CppOwnership);
    // The handlers keep the id alone. Copying, replying and editing look the message up when
    // chosen, so they use its current content and do nothing if it has gone by then.
    const QString id = message.id;
    connect(menu, &MessageActionMenuModel::reaction, this, [this, id](const QString& e) { reactFromMenu(id, e); });
    connect(menu, &MessageActionMenuModel::customReaction, this,
            [this, id](const QString& emojiId) { reactCustomFromMenu(id, emojiId); });
    connect(menu, &MessageActionMenuModel::reply, this, [this, id] { replyToMessage(id); });
    connect(menu, &MessageActionMenuModel::copy, this, [this, id] { copyMessageText(id); });
    connect(menu, &MessageActionMenuModel::copyImage, this, [this, id] { copyImageAttachments(id); });
    connect(menu, &MessageActionMenuModel::edit, this, [this, id] { startEditing(id); });
    connect(menu, &MessageActionMenuModel::deleteMessage, this, [this, id] { deleteMessage(id); });
    // Held weakly: nothing once the panel is gone.
    connect(menu, &MessageActionMenuModel::dismiss, panel, &MessageActionPanel::dismiss);

    const QPointer<ChatScreenController> self(this);
    // Tells a late close from a current one. If A's menu is replaced by B's and A's popup finishes
    // closing afterwards, m_actionPanel is already B's panel, the two differ, and B's menu is left
    // alone.
    const QPointer<MessageActionPanel> shown(panel);
    panel->show([self, shown] {
        if (!self || self->m_actionPanel != shown)
            return;
        self->setMenuMessageId(std::nullopt);
        self->setActionPanel(nullptr);
    });
    setActionPanel(panel);
    // Started last, when its signals are connected and the panel is the current one, so nothing it
    // emits is missed.
    menu->start();
}

void ChatScreenController::dismissActionMenu()
{
    // Comes before the panel is let go below, which schedules its deletion. Should the closing
    // callback run during this call, the two setters find their values already cleared and return.
    if (m_actionPanel)
        m_actionPanel->dismiss();
    setActionPanel(nullptr);
    setMenuMessageId(std::nullopt);
}

// Clears just the id and leaves any panel as it is, unlike dismissActionMenu().
void ChatScreenController::closeMenuFromRow() { setMenuMessageId(std::nullopt); }

void ChatScreenController::reactFromMenu(const QString& messageId, const QString& emoji)
{
    if (m_viewModel)
        m_viewModel->toggleReaction(messageId, emoji, std::nullopt);
}

// Accepts three forms: a CustomEmoji gadget is passed on whole, while a text or a map is reduced
// to an id. The menu's own signal delivers the text form.
void ChatScreenController::reactCustomFromMenu(const QString& messageId, const QVariant& emoji)
{
    if (!m_viewModel)
        return;
    if (emoji.metaType() == QMetaType::fromType<CustomEmoji>()) {
        m_viewModel->toggleReaction(messageId, std::nullopt, emoji.value<CustomEmoji>());
        return;
    }
    // The text "42" and a map whose id is "42" both give "42". Anything else converts to an empty
    // map, hence an empty id, and is ignored.
    const QString id = emoji.metaType() == QMetaType::fromType<QString>()
        ? emoji.toString()
        : emoji.toMap().value(QStringLiteral("id")).toString();
    if (!id.isEmpty())
        m_viewModel->toggleCustomReaction(messageId, id);
}

void ChatScreenController::replyToMessage(const QString& messageId)
{
    if (std::optional<Message> m = messageById(messageId))
        m_viewModel->setReplyingTo(std::move(m));
}

void ChatScreenController::startEditing(const QString& messageId)
{
    const std::optional<Message> m = messageById(messageId);
    if (!m)
        return;
    // send() looks at this id to choose between submitting an edit and sending a new message. The
    // message's content then replaces whatever the input held, and a pending reply is dropped.
    m_viewModel->setEditingMessageId(m->id);
    m_viewModel->setInputText(m->content);
    m_viewModel->setReplyingTo(std::nullopt);
}

void ChatScreenController::deleteMessage(const QString& messageId)
{
    if (m_viewModel)
        m_viewModel->deleteMessage(messageId);
}

void ChatScreenController::copyMessageText(const QString& messageId)
{
    if (std::optional<Message> m = messageById(messageId))
        m_clipboard.copyMessageText(*m);
}

void ChatScreenController::copyImageAttachments(const QString& messageId)
{
    if (std::optional<Message> m = messageById(messageId))
        m_clipboard.copyImageAttachments(std::move(*m));
}

void ChatScreenController::startVoiceCall()
{
    if (!m_appState || !m_conversation || !m_conversation->otherUser())
        return;
    const User& other = *m_conversation->otherUser();
    m_appState->callRepository().startCall(other.id, chatscreen::callDisplayName(other));
}

void ChatScreenController::cancelEdit()
{
    if (!m_viewModel)
        return;
    // Clearing the id returns send() to new messages. The input is emptied; a draft that
    // startEditing() replaced doesn't come back.
    m_viewModel->setEditingMessageId(std::nullopt);
    m_viewModel->setInputText(QString());
}

void ChatScreenController::cancelReply()
{
    if (m_viewModel)
        m_viewModel->setReplyingTo(std::nullopt);
}

void ChatScreenController::forwardTypingChange(bool isTyping)
{
    if (!m_viewModel || !m_viewModel->appState())
        return;
    // The target is recorded before sending, so that the callback set in takeTypingReports() can
    // still reach the same conversation once this controller is gone.
    WebSocketService& sockets = m_viewModel->appState()->webSocketService();
    *m_typingTarget = { &sockets, m_conversation->id() };
    sockets.sendTyping(m_conversation->id(), isTyping);
}

void ChatScreenController::takeTypingReports(ChatInputController* input)
{
    if (!input)
        return;
    // The input may outlive the controller, so the callback holds the controller weakly and shares
    // the typing target. If "typing" went out through the controller and the controller is then
    // destroyed, the closing "not typing" goes straight to the recorded socket service and
    // conversation. With a null service the report is dropped.
    input->setOnTypingChange([self = QPointer(this), target = m_typingTarget](bool isTyping) {
        if (self)
            self->forwardTypingChange(isTyping);
        else if (target->sockets)
            target->sockets->sendTyping(target->conversationId, isTyping);
    });
}

void ChatScreenController::send()
{
    if (!m_viewModel)
        return;
    if (m_viewModel->editingMessageId())
        m_viewModel->submitEdit();
    else
        m_viewModel->sendMessage();
}

void ChatScreenController::openAttachment(const QVariant& attachment)
{
    if (!m_appState)
        return;
    if (std::optional<Attachment> a = attachmentFrom(attachment))
        m_appState->setViewingAttachment(std::move(a));
}

void ChatScreenController::retryLoad()
{
    // The same call the foreground resync makes; its task isn't awaited, and the outcome shows
    // through the state row's signals.
    if (m_viewModel)
        m_viewModel->loadMessages();
}

void ChatScreenController::handleListTap()
{
    if (m_menuMessageId)
        dismissActionMenu();
}

void ChatScreenController::writeChannelMembers(const QVariant& members)
{
    // The exact type is required because value() on another type would give an empty list, and
    // writing that would wipe the members already there.
    if (m_viewModel && members.metaType() == QMetaType::fromType<QList<ChannelMember>>())
        m_viewModel->setChannelMembers(members.value<QList<ChannelMember>>());
}

void ChatScreenController::attachTap()
{
    if (m_viewModel)
        m_viewModel->presentFilePicker();
}

void ChatScreenController::handlePasteImage(const QImage& image)
{
    if (m_viewModel)
        m_viewModel->stagePastedImage(image);
}
