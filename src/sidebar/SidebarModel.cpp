/*
 * Drives the sidebar: it listens to the app state's repositories and services, sorts conversations
 * into sections and turns those, or the members and invitations, into rows. A conversation change
 * schedules a delayed recompute, which replaces m_sections, rebuilds the rows and then recycles
 * presenters no longer listed. Selection, presence and call changes take a shorter path that
 * updates flags or presenters without new sections. User actions either emit signals for the owner
 * or start coroutines on the conversation repository. setAppState must supply the state before
 * there is data to show, and appear makes the first recompute for a state set earlier.
 */
#include "sidebar/SidebarModel.h"

#include "feedback/FeedbackView.h"
#include "realtime/NotificationService.h"
#include "session/CallRepository.h"
#include "session/ConversationRepository.h"
#include "session/MemberRepository.h"
#include "sidebar/ConversationRowPresenter.h"
#include "sidebar/RowRules.h"
#include "sidebar/SidebarItem.h"

#include <QQuickWindow>
#include <QSet>

namespace {

// Fixed rows need keys that no record can share; records use the prefixes "conversation:",
// "member:" and "invitation:".
constexpr auto kClientsTitleKey = "title:clients";
constexpr auto kClientsSeparatorKey = "separator:clients";
constexpr auto kOnboardingTitleKey = "title:onboarding";

SidebarRowsModel::Row fixedRow(SidebarRowsModel::Kind kind, const char* key)
{
    SidebarRowsModel::Row row;
    row.kind = kind;
    row.key = QLatin1String(key);
    return row;
}

// An absent text becomes an invalid QVariant, which QML sees as undefined, while a present but
// empty text stays a string.
QVariant optionalText(const std::optional<QString>& value) { return value ? QVariant(*value) : QVariant(); }

} // namespace

SidebarModel::SidebarModel(QObject* parent)
    : QObject(parent)
    , m_rows(new SidebarRowsModel(this))
    , m_savedPresenter(new ConversationRowPresenter(this))
{
    // The rows model asks for presenters through this callback, so they are made on demand;
    // building a row only updates one that already exists.
    m_rows->setPresenterSource([this](const ConversationPtr& c) { return presenterFor(c); });
}

// Pending waits are cancelled here. Their continuations also check a QPointer to this object, so
// one that still resumes does nothing.
SidebarModel::~SidebarModel()
{
    if (m_recomputeTask)
        m_recomputeTask->cancel();
    if (m_lossTimer)
        m_lossTimer->cancel();
}

void SidebarModel::setAppState(AppState* appState)
{
    if (m_appState == appState)
        return;
    // The old state's senders may live on, so all their connections to this object are dropped.
    // Otherwise a return to that state would connect everything twice. A service newly listened to
    // below needs its disconnect here too.
    if (m_appState) {
        disconnect(m_appState, nullptr, this, nullptr);
        disconnect(&m_appState->conversationRepository(), nullptr, this, nullptr);
        disconnect(&m_appState->memberRepository(), nullptr, this, nullptr);
        disconnect(&m_appState->webSocketService(), nullptr, this, nullptr);
        disconnect(&m_appState->callRepository(), nullptr, this, nullptr);
        disconnect(&m_appState->notificationService(), nullptr, this, nullptr);
    }
    m_appState = appState;
    if (appState) {
        // Neither watch fires for the value it starts with.
        ConversationRepository& conversations = appState->conversationRepository();
        // Both conversation signals share one delayed recompute, so a change that fires both still
        // costs a single pass.
        const auto schedule = [this] { scheduleSectionRecompute(kSectionRecomputeDelayMs); };
        connect(&conversations, &ConversationRepository::conversationsChanged, this, schedule);
        connect(&conversations, &ConversationRepository::conversationChangeTokenChanged, this, schedule);

        // Member changes matter only while the member list is shown; setSelection rebuilds the
        // rows on a switch to it, so nothing is missed meanwhile.
        const auto membersChanged = [this] {
            if (!isConversationMode())
                rebuildRows();
        };
        MemberRepository& members = appState->memberRepository();
        connect(&members, &MemberRepository::membersChanged, this, membersChanged);
        connect(&members, &MemberRepository::pendingInvitationsChanged, this, membersChanged);
        connect(appState, &AppState::currentUserChanged, this, membersChanged);

        WebSocketService& sockets = appState->webSocketService();
        connect(&sockets, &WebSocketService::onlineUsersChanged, this, &SidebarModel::refreshFlags);
        connect(&sockets, &WebSocketService::isPresenceConnectedChanged, this,
                &SidebarModel::presenceConnectionChanged);
        connect(&sockets, &WebSocketService::isPresenceConnectedChanged, this, &SidebarModel::followConnection);
        connect(appState, &AppState::activeOrganizationChanged, this, &SidebarModel::workspaceChanged);
        connect(&appState->callRepository(), &CallRepository::currentCallChanged, this, &SidebarModel::refreshCalls);
        // The row's badge is all the window shows of it.
        connect(&appState->notificationService(), &NotificationService::messageLeftToWindow, this,
                [this](const QString& title, const QString& body, const QString& channelId) {
                    Q_EMIT notice(arrivalText(title, body, channelId));
                });
    }
    // The connections above report only later changes, so the values that depend on the new state
    // are announced and read once by hand.
    Q_EMIT appStateChanged();
    Q_EMIT workspaceChanged();
    Q_EMIT presenceConnectionChanged();
    followConnection();
    // Before appear has run, the sections are left alone; appear computes them itself.
    if (m_appeared)
        recomputeSections();
}

QString SidebarModel::connectionLostText() { return tr("Connection lost. Trying to reconnect."); }

QString SidebarModel::connectionBackText() { return tr("Connected again"); }

// Tells the user of a lost connection only when the loss lasts, and of its return only when the
// loss was told. A drop that ends before kLastingLossMs cancels the timer and stays silent; a
// longer one gives one notice, then another on reconnecting.
void SidebarModel::followConnection()
{
    if (isPresenceConnected()) {
        m_everConnected = true;
        if (m_lossTimer) {
            m_lossTimer->cancel();
            m_lossTimer.reset();
        }
        // The exchange clears the flag while reading it, so the return is announced once per
        // announced loss.
        if (std::exchange(m_lossTold, false))
            Q_EMIT notice(connectionBackText());
        return;
    }
    // The first connection attempt is not a loss, hence m_everConnected. A running timer or a loss
    // already told also stops here, so repeated signals neither restart the wait nor repeat the
    // notice.
    if (!m_appState || !m_everConnected || m_lossTimer || m_lossTold)
        return;
    TaskHandle handle;
    m_lossTimer = handle;
    QPointer self(this);
    // The callback can run after this object has gone, so it holds a QPointer and its own copy of
    // the handle instead of a bare this.
    m_appState->clock().schedule(kLastingLossMs, handle, [self, handle](bool cancelled) {
        if (cancelled || !self || handle.isCancelled())
            return;
        self->m_lossTimer.reset();
        // The situation is read again when the time is up: with the connection back or nobody
        // signed in, there is nothing to tell.
        if (self->isPresenceConnected() || !self->m_appState || !self->m_appState->currentUser())
            return;
        self->m_lossTold = true;
        Q_EMIT self->notice(connectionLostText());
    });
}

// A conversation the repository does not know gets the short form as well. With title "Ana" and
// body "Hi", a channel named "design" gives "Ana in design channel: Hi", and a direct message
// gives "Ana: Hi".
QString SidebarModel::arrivalText(const QString& title, const QString& body, const QString& channelId) const
{
    const ConversationPtr c = m_appState ? m_appState->conversationRepository().conversationById(channelId) : nullptr;
    // A direct message is its sender's own.
    if (!c || c->type() == ChannelType::dm)
        return title + QStringLiteral(": ") + body;
    // The count 0 keeps the unread suffix out of the label. All three texts go into one arg call,
    // so a "%1" typed in a message is not replaced in turn.
    return QStringLiteral("%1 in %2: %3").arg(title, kit::accessibilityLabel(c->type(), c->displayName(), 0), body);
}

void SidebarModel::setSelection(int selection)
{
    if (m_selection == selection)
        return;
    const bool wasConversationMode = isConversationMode();
    m_selection = selection;
    Q_EMIT selectionChanged();
    // Only Chats shows conversations. Going from Members to Settings changes the selection but
    // keeps the same rows, so they are rebuilt only when the mode flips.
    if (wasConversationMode != isConversationMode())
        rebuildRows();
}

void SidebarModel::setSelectedConversationId(const QString& id)
{
    if (m_selectedConversationId == id)
        return;
    m_selectedConversationId = id;
    Q_EMIT selectedConversationIdChanged();
    // The rows stay the same, so only their flags and that of Saved Messages are brought up to
    // date.
    refreshFlags();
}

bool SidebarModel::isConversationMode() const { return m_selection == SidebarItem::Chats; }
bool SidebarModel::isTeamMembersSelected() const { return m_selection == SidebarItem::Members; }

QStringList SidebarModel::pinnedIds() const
{
    QStringList ids;
    ids.reserve(m_sections.pinned.size());
    for (const ConversationPtr& c : m_sections.pinned)
        ids.append(c->id());
    return ids;
}

ConversationRowPresenter* SidebarModel::savedMessages() const
{
    // The presenter object exists throughout; null tells the view that the sections hold no Saved
    // Messages conversation.
    return m_sections.savedMessages ? m_savedPresenter : nullptr;
}

bool SidebarModel::isSavedMessagesSelected() const { return m_savedMessagesSelected; }

bool SidebarModel::hasWorkspace() const { return m_appState && m_appState->activeOrganization().has_value(); }

QString SidebarModel::workspaceName() const
{
    return hasWorkspace() ? m_appState->activeOrganizationName().toUpper() : QString();
}

bool SidebarModel::isPresenceConnected() const
{
    return m_appState && m_appState->webSocketService().isPresenceConnected();
}

void SidebarModel::setShowCreateGroup(bool show)
{
    if (m_showCreateGroup == show)
        return;
    // The new model is in place before the sheet is announced, so the sheet opens on an empty
    // form. Closing leaves the model alive for a creation still running.
    if (show)
        startCreateGroup();
    m_showCreateGroup = show;
    Q_EMIT showCreateGroupChanged();
}

// Replaces the sheet's model with a fresh one. The old one is deleted at once when idle, or after
// its finished signal when its creation is still running.
void SidebarModel::startCreateGroup()
{
    if (CreateGroupModel* previous = m_createGroup) {
        // A creation still running ends first, and still selects its group.
        if (previous->isCreating())
            connect(previous, &CreateGroupModel::finished, previous, &QObject::deleteLater);
        else
            previous->deleteLater();
    }
    auto* model = new CreateGroupModel(m_appState, this);
    m_createGroup = model;
    connect(model, &CreateGroupModel::created, this, [this, model](const ConversationPtr& conversation) {
        // Only the current model may close the sheet. One replaced by a later opening still
        // reports its group, but must not close the form the user is now filling in.
        if (model == m_createGroup)
            handleGroupCreated(conversation->id());
        else
            Q_EMIT groupCreated(conversation->id());
    });
    // The group exists but has no listed record to select, so the sheet closes without
    // groupCreated.
    connect(model, &CreateGroupModel::createdNotListed, this, [this, model] {
        if (model == m_createGroup)
            setShowCreateGroup(false);
    });
    Q_EMIT createGroupChanged();
}

void SidebarModel::setShowFeedback(bool show)
{
    if (m_showFeedback == show)
        return;
    m_showFeedback = show;
    Q_EMIT showFeedbackChanged();
}

// ---- Sections ----

void SidebarModel::appear()
{
    m_appeared = true;
    recomputeSections();
}

void SidebarModel::recomputeSections()
{
    if (m_appState)
        recomputeSectionsFrom(m_appState->conversationRepository().conversations());
}

// The order matters: the rows are built from m_sections, presenters are recycled only after the
// rows were rebuilt, and sectionsChanged comes last so that listeners find everything in step.
void SidebarModel::recomputeSectionsFrom(const QList<ConversationPtr>& conversations)
{
    m_sections = sidebar::computeSections(conversations);
    m_savedPresenter->setSharedConversation(m_sections.savedMessages);
    ++m_recomputeCount;
    rebuildRows();
    prunePresenters();
    Q_EMIT sectionsChanged();
}

void SidebarModel::scheduleSectionRecompute(qint64 delayMs)
{
    if (!m_appState)
        return;
    // Each new request cancels the waiting one, so a burst of changes leads to one recompute,
    // delayMs after the last of them.
    if (m_recomputeTask)
        m_recomputeTask->cancel();
    TaskHandle handle;
    m_recomputeTask = handle;
    runRecompute(QPointer(this), &m_appState->clock(), handle, delayMs);
}

// Static, with its arguments taken by value, because the wait can outlast the model: the
// coroutine's frame keeps the QPointer and the handle. A delay below 1 skips the wait and
// recomputes at once.
QCoro::Task<void> SidebarModel::runRecompute(QPointer<SidebarModel> self, Clock* clock, TaskHandle handle,
                                             qint64 delayMs)
{
    // Ended early also when the clock went.
    bool ended = false;
    if (delayMs >= 1)
        ended = co_await clock->sleep(delayMs, handle);
    // The handle is checked besides the sleep's result, so a request replaced by a newer one does
    // not recompute even if its wait ran to the end.
    if (ended || !self || handle.isCancelled())
        co_return;
    self->recomputeSections();
}

// ---- Rows ----

ConversationRowPresenter* SidebarModel::presenterFor(const ConversationPtr& conversation)
{
    // The reference is to the map's own slot, which operator[] creates as null for an unknown id,
    // so assigning to it below also stores the presenter.
    ConversationRowPresenter*& presenter = m_presenters[conversation->id()];
    if (!presenter) {
        presenter = m_spare.isEmpty() ? new ConversationRowPresenter(this) : m_spare.takeLast();
        presenter->setSharedConversation(conversation);
        // A new or reused presenter must be given the current call here, since refreshCalls
        // reaches only those in m_presenters and a spare one may hold an old call.
        if (m_appState)
            presenter->setCall(m_appState->callRepository().currentCall());
    } else if (presenter->conversation() != conversation.get()) {
        presenter->setSharedConversation(conversation);
    }
    return presenter;
}

// Presenters whose conversation left the sections are emptied and kept in m_spare for presenterFor
// to reuse. Saved Messages is not looked for, as it has a presenter of its own outside the map.
void SidebarModel::prunePresenters()
{
    QSet<QString> listed;
    for (const auto* list : { &m_sections.pinned, &m_sections.clients, &m_sections.unpinned }) {
        for (const ConversationPtr& c : *list)
            listed.insert(c->id());
    }
    for (auto it = m_presenters.begin(); it != m_presenters.end();) {
        if (listed.contains(it.key())) {
            ++it;
            continue;
        }
        it.value()->setSharedConversation(nullptr);
        m_spare.append(it.value());
        // The presenter is moved to m_spare before this, as erase ends the iterator; the returned
        // one already points to the next entry, so the loop must not advance again.
        it = m_presenters.erase(it);
    }
}

SidebarRowsModel::Row SidebarModel::entryRow(const ConversationPtr& conversation)
{
    SidebarRowsModel::Row row;
    row.kind = SidebarRowsModel::Entry;
    row.key = QStringLiteral("conversation:") + conversation->id();
    // Records are compared by address: the repository can supply a new object under the same id,
    // and the presenter would otherwise go on showing the old one.
    row.conversation = conversation;
    // A presenter already made follows a replaced record at once.
    if (ConversationRowPresenter* presenter = m_presenters.value(conversation->id());
        presenter && presenter->conversation() != conversation.get())
        presenter->setSharedConversation(conversation);
    row.conversationId = conversation->id();
    row.hasOnClose = conversation->type() == ChannelType::dm;
    if (const auto& other = conversation->otherUser())
        row.presenceUserId = other->id;
    // Without the first test, an empty selection could match a row whose id is empty.
    row.isSelected = !m_selectedConversationId.isEmpty() && row.conversationId == m_selectedConversationId;
    row.isOnline = isOnline(row.presenceUserId);
    return row;
}

QList<SidebarRowsModel::Row> SidebarModel::conversationRows()
{
    QList<SidebarRowsModel::Row> rows;
    // The 2 stands for the clients' title and separator: 2 clients, 1 pinned and 3 unpinned make 8
    // rows. Without clients both are left out and the reserve is merely larger than needed.
    rows.reserve(m_sections.clients.size() + m_sections.pinned.size() + m_sections.unpinned.size() + 2);
    if (!m_sections.clients.isEmpty()) {
        rows.append(fixedRow(SidebarRowsModel::ClientsTitle, kClientsTitleKey));
        for (const ConversationPtr& c : std::as_const(m_sections.clients))
            rows.append(entryRow(c));
        rows.append(fixedRow(SidebarRowsModel::ClientsSeparator, kClientsSeparatorKey));
    }
    // Pinned and unpinned conversations follow each other without a title or separator row between
    // them.
    for (const auto* list : { &m_sections.pinned, &m_sections.unpinned }) {
        for (const ConversationPtr& c : *list)
            rows.append(entryRow(c));
    }
    return rows;
}

QList<SidebarRowsModel::Row> SidebarModel::memberRows() const
{
    QList<SidebarRowsModel::Row> rows;
    if (!m_appState)
        return rows;
    const MemberRepository& repository = m_appState->memberRepository();
    const auto& user = m_appState->currentUser();
    const QList<OrganizationMember> members
        = sidebar::listedMembers(repository.members(), user ? std::optional(user->id) : std::nullopt);
    for (const OrganizationMember& member : members) {
        SidebarRowsModel::Row row;
        row.kind = SidebarRowsModel::Member;
        // The key uses the membership's id, while presence and taps go by the user's id; the two
        // are separate fields and must not be swapped.
        row.key = QStringLiteral("member:") + member.id;
        row.presenceUserId = member.userId;
        row.member = member;
        row.name = kit::memberDisplayName(member);
        row.avatarName = optionalText(kit::memberAvatarName(member));
        // A membership may come without its user. The row then keeps its default image, gradient
        // and e-mail, and memberDisplayName calls it "Unknown".
        if (member.user) {
            row.imageUrl = optionalText(member.user->image);
            row.avatarGradient = optionalText(member.user->avatarGradient);
            row.email = member.user->email;
        }
        row.roleText = kit::roleText(member.role);
        row.isOnline = isOnline(member.userId);
        rows.append(row);
    }
    const QList<PendingInvitation> invitations
        = sidebar::listedInvitations(repository.pendingInvitations(), repository.members());
    // The onboarding title appears only with at least one invitation to stand under it.
    if (!invitations.isEmpty()) {
        rows.append(fixedRow(SidebarRowsModel::OnboardingTitle, kOnboardingTitleKey));
        for (const PendingInvitation& invitation : invitations) {
            SidebarRowsModel::Row row;
            row.kind = SidebarRowsModel::Invitation;
            row.key = QStringLiteral("invitation:") + invitation.id;
            row.name = invitation.displayName();
            row.email = invitation.email;
            row.roleText = kit::roleText(invitation.role);
            rows.append(row);
        }
    }
    return rows;
}

void SidebarModel::rebuildRows()
{
    m_rows->apply(isConversationMode() ? conversationRows() : memberRows());
    // Needed after the rows are replaced, and also because Saved Messages has no row: its selected
    // flag may change with the sections.
    refreshFlags();
}

bool SidebarModel::isOnline(const QString& userId) const
{
    // An empty id is what a conversation without another user carries, and it counts as offline.
    return m_appState && !userId.isEmpty() && m_appState->memberRepository().isOnline(userId);
}

void SidebarModel::refreshFlags()
{
    m_rows->refreshFlags(m_selectedConversationId, [this](const QString& userId) { return isOnline(userId); });
    // Saved Messages is shown outside the rows, so its selection is worked out here and announced
    // only when it changes.
    const bool saved = m_sections.savedMessages && !m_selectedConversationId.isEmpty()
        && m_sections.savedMessages->id() == m_selectedConversationId;
    if (saved != m_savedMessagesSelected) {
        m_savedMessagesSelected = saved;
        Q_EMIT savedMessagesSelectedChanged();
    }
}

void SidebarModel::refreshCalls()
{
    if (!m_appState)
        return;
    const std::optional<Call>& call = m_appState->callRepository().currentCall();
    for (ConversationRowPresenter* presenter : std::as_const(m_presenters))
        presenter->setCall(call);
}

// ---- Actions ----

void SidebarModel::tapConversation(const QString& conversationId) { Q_EMIT selectConversation(conversationId); }

// Searches the rows on show and emits a copy of the first match. In conversation mode, or for a
// user id with no row, nothing is emitted.
void SidebarModel::tapMember(const QString& userId)
{
    // The row's own record: the repository may no longer list the person.
    for (const SidebarRowsModel::Row& row : m_rows->rows()) {
        if (row.kind == SidebarRowsModel::Member && row.member && row.member->userId == userId) {
            Q_EMIT selectMember(QVariant::fromValue(*row.member));
            return;
        }
    }
}

void SidebarModel::togglePin(const QString& conversationId)
{
    if (!m_appState)
        return;
    if (ConversationPtr c = m_appState->conversationRepository().conversationById(conversationId))
        runTogglePin(QPointer(this), std::move(c));
}

QCoro::Task<void> SidebarModel::runTogglePin(QPointer<SidebarModel> self, ConversationPtr conversation)
{
    // self is used unchecked here because a QCoro task starts running at once, while the caller
    // still holds the model. After the wait the model may be gone, hence the test below.
    co_await self->m_appState->conversationRepository().togglePin(conversation);
    if (self)
        self->recomputeSections();
}

// An unknown id returns before the selection is touched. The selection is emptied before
// selectedConversationCleared is emitted, so its listeners already find no conversation selected.
void SidebarModel::closeConversation(const QString& conversationId)
{
    if (!m_appState)
        return;
    ConversationPtr c = m_appState->conversationRepository().conversationById(conversationId);
    if (!c)
        return;
    // The detail pane empties before the server is asked.
    if (!m_selectedConversationId.isEmpty() && m_selectedConversationId == conversationId) {
        setSelectedConversationId(QString());
        Q_EMIT selectedConversationCleared();
    }
    runClose(QPointer(this), std::move(c));
}

QCoro::Task<void> SidebarModel::runClose(QPointer<SidebarModel> self, ConversationPtr conversation)
{
    co_await self->m_appState->conversationRepository().closeConversation(conversation);
    // Recomputes directly instead of waiting for the delayed pass, so the list follows as soon as
    // the repository has answered.
    if (self)
        self->recomputeSections();
}

void SidebarModel::reorderPins(const QStringList& conversationIds)
{
    if (m_appState)
        runReorderPins(QPointer(this), QList<QString>(conversationIds));
}

QCoro::Task<void> SidebarModel::runReorderPins(QPointer<SidebarModel> self, QList<QString> ids)
{
    // The repository's rebuild brings the delayed recompute.
    co_await self->m_appState->conversationRepository().reorderPins(std::move(ids));
}

// A conversation already in the sections is selected at once; otherwise the repository is asked
// for one, and selection follows only if it returns a record.
void SidebarModel::openSavedMessages()
{
    if (m_sections.savedMessages) {
        Q_EMIT selectConversation(m_sections.savedMessages->id());
        return;
    }
    if (m_appState)
        runOpenSavedMessages(QPointer(this));
}

QCoro::Task<void> SidebarModel::runOpenSavedMessages(QPointer<SidebarModel> self)
{
    const ConversationPtr saved = co_await self->m_appState->conversationRepository().ensureSavedMessages();
    if (self && saved)
        Q_EMIT self->selectConversation(saved->id());
}

void SidebarModel::presentFeedback(QQuickWindow* window)
{
    // Taken before the sheet exists, so the picture shows the window alone.
    m_feedbackScreenshot = FeedbackView::captureWindowScreenshot(window).value_or(QImage());
    Q_EMIT feedbackScreenshotChanged();
    setShowFeedback(true);
}

void SidebarModel::toggleTeamMembers()
{
    // Only Members leads back to Chats. None and Settings go to Members, although they already
    // show the member list, so the rows are not rebuilt then.
    const int next = m_selection == SidebarItem::Members ? int(SidebarItem::Chats) : int(SidebarItem::Members);
    setSelection(next);
    // selectionChanged follows every change of the value, while this signal marks one made with
    // the toggle.
    Q_EMIT selectionEdited(next);
}

void SidebarModel::handleGroupCreated(const QString& conversationId)
{
    // The sheet is closed first, so listeners selecting the new group find it already dismissed.
    setShowCreateGroup(false);
    Q_EMIT groupCreated(conversationId);
}
