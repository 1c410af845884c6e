/*
 * Runs the side panel of a group: loads its members, derives what the signed-in person may do, and
 * carries out removals, deletion, edits and picture changes on the server. A load needs the
 * completed component, an app state and a conversation, and starts with whichever arrives last.
 * Changes to the list go into m_members, after which updateRights recomputes the rights and
 * refreshes the rows that depend on them. The server coroutines copy what they need into locals,
 * await, and test a guarded pointer to the panel before touching its members again. A failed
 * request is logged and not passed on to the caller.
 */
#include "GroupInfoPanelModel.h"

#include "GroupInfoRules.h"

#include "api/APIClient.h"
#include "model/AppError.h"
#include "model/ClientError.h"
#include "model/LocalizedText.h"
#include "model/Log.h"
#include "session/ConversationRepository.h"
#include "session/MemberRepository.h"
#include "store/StoreError.h"
#include "ui/images/ImageCache.h"

#include <QBuffer>
#include <QFile>
#include <QFuture>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace {

constexpr const char* kContext = "GroupInfoPanel";

// What the worker thread hands back to uploadImage. Exactly one of the two fields is filled: an
// empty problem means that jpeg holds bytes ready to send.
struct PreparedPicture {
    QByteArray jpeg;
    QString problem;
};

// Reads the file and makes the JPEG of its picture, under the image cache's
// decoding bound. Any thread: a camera's photo takes a second or more, and
// a file on a slow disk longer.
PreparedPicture preparePicture(const QString& path, double quality)
{
    PreparedPicture out;
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        out.problem = QStringLiteral("Could not read the file: ") + source.errorString();
        return out;
    }
    const QByteArray bytes = source.readAll();
    // Tested apart from decoding, so that a file of zero bytes gets its own message and not the
    // reader's.
    if (bytes.isEmpty()) {
        out.problem = QStringLiteral("The file is empty");
        return out;
    }
    // Has to be set before the read below, since a small file can unfold into a very large image
    // in memory.
    ImageCache::applyDecodeLimit();
    QBuffer buffer;
    // QBuffer takes new data only while it is closed; QImageReader opens it for reading by itself.
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    const QImage image = reader.read();
    // One chain for both steps: jpeg is assigned only from a decoded image, and an empty encoding
    // also becomes a problem, so the caller has a single field to test.
    if (image.isNull())
        out.problem = QStringLiteral("The file is not a picture: ") + reader.errorString();
    else if ((out.jpeg = jpegData(image, quality)).isEmpty())
        out.problem = QStringLiteral("The picture could not be encoded");
    return out;
}

} // namespace

// Gives the row model its derived answers as callbacks. They capture the panel without a guard,
// which holds because m_members is part of the panel and goes with it.
GroupInfoPanelModel::GroupInfoPanelModel(QObject* parent)
    : QObject(parent)
{
    // Without an app state nobody shows as online; m_appState reads null once the state object is
    // destroyed.
    m_members.isOnline
        = [this](const QString& userId) { return m_appState && m_appState->memberRepository().isOnline(userId); };
    m_members.canRemove = [this](const QString& userId) { return canRemove(userId); };
    m_members.isRemoving = [this](const QString& userId) { return isRemoving(userId); };
    connect(&m_members, &GroupMembersModel::countChanged, this, &GroupInfoPanelModel::listedCountChanged);
}

GroupInfoPanelModel::~GroupInfoPanelModel()
{
    // A sheet's additions may still run; they end without a panel.
    if (m_addMemberSheet) {
        // Unparenting must come first: QObject's destructor deletes its children, which would take
        // the sheet away under its running additions.
        m_addMemberSheet->setParent(nullptr);
        m_addMemberSheet->release();
    }
}

void GroupInfoPanelModel::componentComplete()
{
    // QML calls this after the initial properties are set, so setters that ran earlier have only
    // stored their values, and the load starts here if they gave enough.
    m_complete = true;
    startLoad();
}

void GroupInfoPanelModel::setAppState(AppState* appState)
{
    if (m_appState == appState)
        return;
    if (m_appState)
        disconnect(m_appState, nullptr, this, nullptr);
    m_appState = appState;
    if (m_appState) {
        MemberRepository& members = m_appState->memberRepository();
        // The rights hang on who is signed in and on that person's workspace role, so these three
        // sources lead to the same recomputation.
        connect(m_appState, &AppState::currentUserChanged, this, &GroupInfoPanelModel::updateRights);
        connect(&members, &MemberRepository::membersChanged, this, &GroupInfoPanelModel::updateRights);
        connect(&members, &MemberRepository::cachedMembersChanged, this, &GroupInfoPanelModel::updateRights);
        // Presence touches the online mark alone; the rows and their rights stay as they are.
        connect(&m_appState->webSocketService(), &WebSocketService::presenceChange, this,
                [this] { m_members.refreshDerived({ GroupMembersModel::IsOnlineRole }); });
    }
    // The service was built on the API of the previous app state. Dropping it makes the next
    // service() call build one for the new state.
    m_service.reset();
    Q_EMIT appStateChanged();
    updateRights();
    startLoad();
}

void GroupInfoPanelModel::setConversation(Conversation* conversation)
{
    if (conversation == m_conversation.get())
        return;
    ConversationPtr owned;
    if (conversation && m_appState)
        owned = m_appState->conversationRepository().conversationById(conversation->id());
    // The deleter does nothing, so holding this pointer keeps nothing alive: the caller's object
    // has to outlive its use here.
    if (conversation && !owned) {
        // Not in the list (yet): the panel still reads it, without owning it.
        owned = ConversationPtr(conversation, [](Conversation*) {});
    }
    // A null conversation arrives as an empty pointer and leaves the panel without one.
    setConversation(std::move(owned));
}

void GroupInfoPanelModel::setConversation(ConversationPtr conversation)
{
    if (conversation == m_conversation)
        return;
    m_conversation = std::move(conversation);
    watchConversation();
    // Both signals are needed: the first covers the record and the texts made from its type and
    // count, the second the name, description and picture read through it.
    Q_EMIT conversationChanged();
    Q_EMIT conversationFieldsChanged();
    updateRights();
    startLoad();
}

void GroupInfoPanelModel::watchConversation()
{
    // The previous record can live on elsewhere and would go on updating this panel, so its
    // connections are kept as handles and cut one by one.
    for (const QMetaObject::Connection& c : std::as_const(m_fieldWatches))
        disconnect(c);
    m_fieldWatches.clear();
    if (!m_conversation)
        return;
    Conversation* c = m_conversation.get();
    // canRemovePhoto asks whether there is a picture, so a picture change has to reach
    // rightsChanged as well as the fields signal wired below.
    m_fieldWatches << connect(c, &Conversation::imageChanged, this, &GroupInfoPanelModel::updateRights);
    for (auto signal : { &Conversation::imageChanged, &Conversation::nameChanged, &Conversation::descriptionChanged,
                         &Conversation::displayNameChanged })
        m_fieldWatches << connect(c, signal, this, &GroupInfoPanelModel::conversationFieldsChanged);
}

void GroupInfoPanelModel::setCachedMembers(const QList<ChannelMember>& members)
{
    // Stored in every case, even when the rows are left alone.
    m_cachedMembers = members;
    // Only a list that comes before the first load seeds the panel; later
    // ones are the chat screen handing back what the panel told it.
    if (!m_firstLoadEnded && m_members.count() == 0 && !members.isEmpty()) {
        // The cached rows show while the load still runs, so the loading state can end now; a
        // successful load replaces them later.
        m_members.replace(members);
        updateRights();
        setIsLoading(false);
    }
    Q_EMIT cachedMembersChanged();
}

// ---- Rights ------------------------------------------------------------------

std::optional<QString> GroupInfoPanelModel::currentUserId() const
{
    if (!m_appState || !m_appState->currentUser())
        return std::nullopt;
    return m_appState->currentUser()->id;
}

// Looks for the signed-in person's own row among the listed members. With an empty list the answer
// is false, and it can turn true only once that row is in with a manager role.
bool GroupInfoPanelModel::canManage() const
{
    const std::optional<QString> me = currentUserId();
    if (!me)
        return false;
    for (const ChannelMember& m : members()) {
        if (m.userId == *me && GroupInfoRules::isManagerRole(m.role))
            return true;
    }
    return false;
}

// Takes the role from the workspace membership, not from this group's list, so it does not depend
// on the member load. A person without a membership there is no admin.
bool GroupInfoPanelModel::isWorkspaceAdmin() const
{
    const std::optional<QString> me = currentUserId();
    if (!me)
        return false;
    const std::optional<OrganizationMember> membership = m_appState->memberRepository().memberByUserId(*me);
    return membership && GroupInfoRules::isWorkspaceAdminRole(membership->role);
}

// Asked for single rows, so it reads what updateRights stored and does not scan the list again.
// People cannot remove themselves: for the signed-in user u1, u1 gives false even with both
// rights, while u2 gives true with either.
bool GroupInfoPanelModel::canRemove(const QString& userId) const
{
    const std::optional<QString> me = currentUserId();
    return me && userId != *me && (m_lastCanManage || m_lastWorkspaceAdmin);
}

// The workspace's members less those already listed: with a, b and c in the workspace and a and c
// in the group, only b comes back. The set saves a scan of the group for each candidate.
QList<OrganizationMember> GroupInfoPanelModel::availableMembers() const
{
    if (!m_appState)
        return {};
    QSet<QString> listed;
    for (const ChannelMember& m : members())
        listed.insert(m.userId);
    QList<OrganizationMember> out;
    for (const OrganizationMember& m : m_appState->memberRepository().members()) {
        if (!listed.contains(m.userId))
            out.append(m);
    }
    return out;
}

bool GroupInfoPanelModel::showsDeleteButton() const
{
    return canManage() && m_conversation && GroupInfoRules::isDeletable(m_conversation->type());
}

// Needs a picture to remove and no picture operation under way; a removal raises the same flag as
// an upload.
bool GroupInfoPanelModel::canRemovePhoto() const
{
    return canManage() && m_conversation && m_conversation->image() && !m_isUploadingImage;
}

// Has to run after a change to the list, the session or the roles. The stored values are written
// first, because the refreshed rows ask canRemove, which reads them.
void GroupInfoPanelModel::updateRights()
{
    m_lastCanManage = canManage();
    m_lastWorkspaceAdmin = isWorkspaceAdmin();
    m_members.refreshDerived({ GroupMembersModel::CanRemoveRole });
    Q_EMIT rightsChanged();
}

// ---- Texts -------------------------------------------------------------------

QString GroupInfoPanelModel::memberCountText() const
{
    // This is the conversation's own count and may be unknown, which gives an empty text.
    // listedCountText counts the rows held here, so the two can differ.
    if (!m_conversation || !m_conversation->memberCount())
        return QString();
    return text::localized(kContext, "%lld members", { *m_conversation->memberCount() });
}

QString GroupInfoPanelModel::listedCountText() const
{
    return text::localized(kContext, "%lld", { qint64(m_members.count()) });
}

QString GroupInfoPanelModel::deleteButtonText() const
{
    return m_conversation ? GroupInfoRules::deleteButtonText(m_conversation->type()) : QString();
}

QString GroupInfoPanelModel::deleteTitle() const
{
    return m_conversation ? GroupInfoRules::deleteTitle(m_conversation->type()) : QString();
}

QString GroupInfoPanelModel::deleteMessage() const
{
    return m_conversation ? GroupInfoRules::deleteMessage(m_conversation->type()) : QString();
}

QString GroupInfoPanelModel::removeTitle() const { return GroupInfoRules::removeTitle(m_memberToRemove); }

// ---- Loading -----------------------------------------------------------------

ConversationService* GroupInfoPanelModel::service()
{
    // Callers have to handle null, which they get while there is no app state. Otherwise the
    // service is made on first need and reused.
    if (!m_appState)
        return nullptr;
    if (!m_service)
        m_service = std::make_unique<ConversationService>(m_appState->authService().api());
    return m_service.get();
}

void GroupInfoPanelModel::startLoad()
{
    if (!m_complete || !m_appState || !m_conversation || m_loadedId == m_conversation->id())
        return;
    // Noted before the request and not after its reply, so that another trigger in the meantime
    // does not load the same conversation twice.
    m_loadedId = m_conversation->id();
    loadMembers();
}

QCoro::Task<void> GroupInfoPanelModel::loadMembers()
{
    ConversationService* svc = service();
    if (!svc || !m_conversation)
        co_return;
    // Copied into the frame along with the id, so that the reply can be compared with what the
    // panel holds by then.
    const quint64 generation = ++m_loadGeneration;
    const QString id = m_conversation->id();
    QPointer self(this);
    std::exception_ptr error;
    QList<ChannelMember> loaded;
    try {
        QCoro::Task<QList<ChannelMember>> request = svc->fetchMembers(id);
        loaded = co_await std::move(request);
    } catch (...) {
        error = std::current_exception();
    }
    // If A loads as 1 and B then as 2, A's reply finds 1 against 2 and stops. Clearing the
    // conversation starts no load and leaves the number at 1, which the last two tests catch. The
    // test of self comes first because the others read members of the panel.
    if (!self || generation != m_loadGeneration || !m_conversation || m_conversation->id() != id)
        co_return;
    if (error) {
        Log::line(kTag, QStringLiteral("Failed to load members: ") + describeError(error));
    } else {
        // Only a success replaces the rows; after a failure, cached ones stay on screen.
        m_members.replace(loaded);
        updateRights();
        Q_EMIT membersRefreshed(members());
    }
    // Reached after a failure too, so the loading state ends either way. A dropped reply has
    // returned earlier and touches neither flag.
    m_firstLoadEnded = true;
    setIsLoading(false);
}

void GroupInfoPanelModel::setIsLoading(bool value)
{
    if (m_isLoading == value)
        return;
    m_isLoading = value;
    Q_EMIT isLoadingChanged();
}

// ---- Adding ------------------------------------------------------------------

void GroupInfoPanelModel::setShowAddMember(bool show)
{
    if (show == m_showAddMember)
        return;
    if (show && m_appState && m_conversation) {
        // The candidates as they stand when the sheet is built.
        m_addMemberSheet
            = new AddMemberModel(m_appState->authService().api(), availableMembers(), m_conversation->id(), this);
        // The connection stays after the sheet is released, so a success that comes after closing
        // still gets into the list.
        connect(m_addMemberSheet, &AddMemberModel::added, this, &GroupInfoPanelModel::memberAdded);
    } else if (!show && m_addMemberSheet) {
        // Released and not deleted, since additions may be in flight; the panel only lets go of
        // its pointer.
        m_addMemberSheet->release();
        m_addMemberSheet = nullptr;
    }
    m_showAddMember = show;
    Q_EMIT showAddMemberChanged();
}

void GroupInfoPanelModel::memberAdded(const ChannelMember& member)
{
    // Two additions of one person must not list them twice.
    if (!m_members.contains(member.userId)) {
        m_members.append(member);
        updateRights();
    }
    // Closes the open sheet. When the addition outlived its sheet and none is open, this returns
    // at once.
    setShowAddMember(false);
    Q_EMIT notice(GroupInfoRules::addedNotice(member));
}

// ---- Removing ----------------------------------------------------------------

void GroupInfoPanelModel::requestRemoval(const QString& userId)
{
    // Two copies with different lives: the first drives the dialog and its title and is cleared on
    // closing, the second stays for confirmRemoval until another request overwrites it.
    m_memberToRemove = m_members.member(userId);
    m_capturedForRemoval = m_memberToRemove;
    Q_EMIT memberToRemoveChanged();
}

void GroupInfoPanelModel::clearMemberToRemove()
{
    if (!m_memberToRemove)
        return;
    m_memberToRemove.reset();
    Q_EMIT memberToRemoveChanged();
}

void GroupInfoPanelModel::confirmRemoval()
{
    // The dialog's close may clear the pending member before its button's
    // action runs: the member captured on opening is the one removed.
    if (const std::optional<ChannelMember> member = m_capturedForRemoval)
        removeMember(*member);
}

// Removals of different people can run side by side, so the busy state is a set of ids and not one
// flag.
void GroupInfoPanelModel::setRemoving(const QString& userId, bool removing)
{
    if (removing)
        m_removingMemberIds.insert(userId);
    else
        m_removingMemberIds.remove(userId);
    m_members.refreshDerived({ GroupMembersModel::IsRemovingRole });
}

// Takes the member by value: the coroutine's frame keeps its own copy, while a reference could
// dangle after the first suspension.
QCoro::Task<void> GroupInfoPanelModel::removeMember(ChannelMember member)
{
    ConversationService* svc = service();
    // The id in the set acts as the lock: a second request for the same person ends here while the
    // first is running.
    if (!svc || !m_conversation || m_removingMemberIds.contains(member.userId))
        co_return;
    const QString userId = member.userId;
    setRemoving(userId, true);
    QPointer self(this);
    std::exception_ptr error;
    bool success = false;
    try {
        QCoro::Task<bool> request = svc->removeMember(m_conversation->id(), userId);
        success = co_await std::move(request);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    // A reply of false counts as a failure and is made into an error, so that one branch below
    // handles both.
    if (!error && !success)
        error = std::make_exception_ptr(AppError::unknown(QStringLiteral("The server refused the removal")));
    if (error) {
        Log::line(kTag, QStringLiteral("Failed to remove member: ") + describeError(error));
    } else {
        // The row goes only after the server agreed; a refused or failed removal leaves it in
        // place.
        m_members.removeAll(userId);
        updateRights();
        Q_EMIT membersRefreshed(members());
    }
    // Both outcomes pass here, so a failed removal can be tried again.
    setRemoving(userId, false);
}

// ---- Deleting ----------------------------------------------------------------

void GroupInfoPanelModel::setShowDeleteConfirm(bool show)
{
    if (show == m_showDeleteConfirm)
        return;
    m_showDeleteConfirm = show;
    Q_EMIT showDeleteConfirmChanged();
}

void GroupInfoPanelModel::confirmDelete() { deleteGroup(); }

QCoro::Task<void> GroupInfoPanelModel::deleteGroup()
{
    if (m_isDeleting || !m_appState || !m_conversation)
        co_return;
    setIsDeleting(true);
    QPointer self(this);
    std::exception_ptr error;
    try {
        QCoro::Task<void> request = m_appState->conversationRepository().deleteGroup(m_conversation);
        co_await std::move(request);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (error)
        Log::line(kTag, QStringLiteral("Failed to delete group: ") + describeError(error));
    else
        Q_EMIT closeRequested();
    // A directly connected handler of closeRequested runs inside the emit and may destroy the
    // panel, hence the second test.
    if (self)
        self->setIsDeleting(false);
}

void GroupInfoPanelModel::setIsDeleting(bool value)
{
    if (m_isDeleting == value)
        return;
    m_isDeleting = value;
    Q_EMIT isDeletingChanged();
}

// ---- Editing -----------------------------------------------------------------

void GroupInfoPanelModel::beginEditing()
{
    if (!m_conversation)
        return;
    // Starts from the conversation's present values, so a cancelled draft does not come back.
    // Without a name of its own, the conversation lends its display name.
    setEditedName(m_conversation->name() ? *m_conversation->name() : m_conversation->displayName());
    setEditedDescription(m_conversation->description().value_or(QString()));
    setIsEditing(true);
}

void GroupInfoPanelModel::cancelEditing() { setIsEditing(false); }

void GroupInfoPanelModel::setEditedName(const QString& name)
{
    if (name == m_editedName)
        return;
    m_editedName = name;
    Q_EMIT editedNameChanged();
    Q_EMIT canSaveChanged();
}

void GroupInfoPanelModel::setEditedDescription(const QString& description)
{
    if (description == m_editedDescription)
        return;
    m_editedDescription = description;
    Q_EMIT editedDescriptionChanged();
}

bool GroupInfoPanelModel::canSave() const
{
    // A name of nothing but spaces and tabs trims to empty and cannot be saved.
    return !m_isSaving && !GroupInfoRules::trimSpacesAndTabs(m_editedName).isEmpty();
}

void GroupInfoPanelModel::save()
{
    const QString name = GroupInfoRules::trimSpacesAndTabs(m_editedName);
    if (name.isEmpty() || m_isSaving)
        return;
    // Raised before the coroutine starts, so that a second press is turned away. saveEdits raises
    // it again for callers that come to it directly; on this path that changes nothing.
    setIsSaving(true);
    saveEdits(name);
}

QCoro::Task<void> GroupInfoPanelModel::saveEdits(QString trimmedName)
{
    ConversationService* svc = service();
    if (!svc || !m_conversation) {
        // save has already raised the flag, so leaving early has to lower it.
        setIsSaving(false);
        co_return;
    }
    const QString description = GroupInfoRules::trimSpacesAndTabs(m_editedDescription);
    // An empty field clears a description the conversation had; with none
    // before, the key stays out.
    std::optional<QString> sent;
    if (!description.isEmpty())
        sent = description;
    else if (m_conversation->description())
        sent = QString();
    // Taken before the wait, as m_conversation may be another one when the reply comes; the cached
    // row is looked up by this id.
    const QString id = m_conversation->id();
    setIsSaving(true);
    QPointer self(this);
    std::exception_ptr error;
    try {
        QCoro::Task<void> request = svc->updateChannel(id, trimmedName, sent);
        co_await std::move(request);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (error) {
        Log::line(kTag, QStringLiteral("Failed to update channel: ") + describeError(error));
        // Editing stays on with the typed text in place, so the person can try again.
        setIsSaving(false);
        co_return;
    }
    // The cache follows only after the server accepted the edit. The app state is tested again
    // because it may have gone during the wait.
    if (m_appState) {
        ConversationRepository& repository = m_appState->conversationRepository();
        // Stays null when the lookup throws; the cache is then left alone and the edit still
        // counts as saved.
        CachedConversationPtr row;
        try {
            row = repository.fetchCachedConversation(id);
        } catch (const StoreError&) {
        }
        if (row) {
            row->name = trimmedName;
            // The cache marks a missing description with nullopt, although clearing one sends an
            // empty text to the server.
            row->conversationDescription = description.isEmpty() ? std::nullopt : std::optional<QString>(description);
            try {
                repository.persistence().container().mainContext().save();
            } catch (const StoreError&) {
                // The server has the new values; the cache catches up at the next refresh.
            }
            const QString organizationId = m_appState->activeOrganizationId();
            // Reads the cached list again, also when the save above threw. An empty organization
            // id is passed as no id.
            repository.loadCachedConversations(organizationId.isEmpty() ? std::nullopt : std::optional(organizationId));
        }
    }
    setIsEditing(false);
    setIsSaving(false);
    // The edit block goes from under the keys with no word of the result.
    Q_EMIT notice(GroupInfoRules::savedNotice(trimmedName));
}

void GroupInfoPanelModel::setIsEditing(bool value)
{
    if (m_isEditing == value)
        return;
    m_isEditing = value;
    Q_EMIT isEditingChanged();
}

void GroupInfoPanelModel::setIsSaving(bool value)
{
    if (m_isSaving == value)
        return;
    m_isSaving = value;
    // canSave reads this flag, so a change has to announce both properties.
    Q_EMIT isSavingChanged();
    Q_EMIT canSaveChanged();
}

// ---- The picture -------------------------------------------------------------

QStringList GroupInfoPanelModel::photoNameFilters() const
{
    return { tr("Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.heic)") };
}

void GroupInfoPanelModel::pickPhoto(const QUrl& file)
{
    // Refused during an upload and during a picture removal, since both raise this flag.
    if (file.isEmpty() || m_isUploadingImage)
        return;
    setSelectedPhoto(file);
    uploadImage(file);
}

void GroupInfoPanelModel::setSelectedPhoto(QUrl file)
{
    if (file == m_selectedPhoto)
        return;
    m_selectedPhoto = std::move(file);
    Q_EMIT selectedPhotoChanged();
}

QCoro::Task<void> GroupInfoPanelModel::uploadImage(QUrl file)
{
    if (!m_appState || !m_conversation)
        co_return;
    setIsUploadingImage(true);
    const QString id = m_conversation->id();
    // Only a picture that decodes goes up, and only as the JPEG made of it.
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    QPointer self(this);
    // Decoding and encoding a photo would block the interface, so they run on a pool thread. The
    // function gets its own copies of the path and quality and touches nothing of the panel.
    QFuture<PreparedPicture> preparing = QtConcurrent::run(preparePicture, path, kJpegQuality);
    const PreparedPicture prepared = co_await preparing;
    if (!self)
        co_return;
    if (!prepared.problem.isEmpty()) {
        Log::line(kTag, QStringLiteral("Failed to upload image: ") + prepared.problem);
        setSelectedPhoto(QUrl());
        setIsUploadingImage(false);
        co_return;
    }
    const QByteArray jpeg = prepared.jpeg;
    // A guarded pointer held in the frame, usable after the upload even when the panel and its
    // m_appState are gone.
    const QPointer<AppState> state = m_appState;
    if (!state) {
        setSelectedPhoto(QUrl());
        setIsUploadingImage(false);
        co_return;
    }
    std::exception_ptr error;
    std::optional<QString> address;
    try {
        QCoro::Task<std::optional<QString>> request
            = state->authService().api().uploadChannelImage(id, jpeg, QStringLiteral("channel.jpg"));
        address = co_await std::move(request);
    } catch (...) {
        error = std::current_exception();
    }
    // The picture is up even when the panel closed meanwhile: the list
    // shows it, not the old one until the next refresh.
    if (error)
        Log::line(kTag, QStringLiteral("Failed to upload image: ") + describeError(error));
    else if (state)
        state->conversationRepository().updateCachedChannelImage(id, address);
    if (!self)
        co_return;
    // The choice is dropped after success and failure alike.
    setSelectedPhoto(QUrl());
    setIsUploadingImage(false);
}

void GroupInfoPanelModel::startRemoveImage()
{
    // Covers the right to manage, a picture being there and no running picture operation in one
    // test.
    if (canRemovePhoto())
        removeImage();
}

QCoro::Task<void> GroupInfoPanelModel::removeImage()
{
    if (!m_appState || !m_conversation || m_isUploadingImage)
        co_return;
    // Sharing the upload's flag makes the two exclude each other: while it is raised, pickPhoto
    // returns at once and canRemovePhoto is false.
    setIsUploadingImage(true);
    const QString id = m_conversation->id();
    QPointer self(this);
    const QPointer<AppState> state = m_appState;
    std::exception_ptr error;
    try {
        QCoro::Task<void> request = m_appState->authService().api().deleteChannelImage(id);
        co_await std::move(request);
    } catch (...) {
        error = std::current_exception();
    }
    // Needs only the id and the guarded state from the frame, so the cached picture is cleared
    // even if the panel closed during the wait.
    if (error)
        Log::line(kTag, QStringLiteral("Failed to remove image: ") + describeError(error));
    else if (state)
        state->conversationRepository().updateCachedChannelImage(id, std::nullopt);
    if (!self)
        co_return;
    setIsUploadingImage(false);
}

void GroupInfoPanelModel::setIsUploadingImage(bool value)
{
    if (m_isUploadingImage == value)
        return;
    m_isUploadingImage = value;
    // showsCameraBadge and canRemovePhoto read this flag and are announced by rightsChanged. The
    // stored rights do not depend on it, so updateRights is not needed.
    Q_EMIT isUploadingImageChanged();
    Q_EMIT rightsChanged();
}
