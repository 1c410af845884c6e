/*
 * Holds the state that QML binds to for a group's side panel, and the operations behind its
 * controls. QML sets the app state, the conversation and the cached members; the rights and texts
 * are computed when read, so a change reaches the screen only through the matching signal. One
 * rightsChanged stands for all six rights, and one conversationFieldsChanged for the name,
 * description and picture. The flags for loading, deleting, editing, saving and uploading change
 * through private setters that emit only on a real change. Members and their per-row marks live in
 * a separate list model owned by the panel.
 */
#pragma once

#include "AddMemberModel.h"
#include "GroupMembersModel.h"

#include "api/ConversationService.h"
#include "model/Conversation.h"
#include "session/AppState.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSet>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

// The side panel of a group or channel: its members with their rights,
// adding, removing, deleting, editing the name and description, and the
// picture. The chat screen keeps one per conversation on screen, also
// while hidden, so the member list loads whenever such a conversation opens.
//
// QCoro cannot cancel, so each load carries a generation: a reply for an
// earlier conversation, or one that comes after the panel went, is dropped.
class GroupInfoPanelModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(Conversation* conversation READ conversationObject WRITE setConversation NOTIFY conversationChanged)
    Q_PROPERTY(QList<ChannelMember> cachedMembers READ cachedMembers WRITE setCachedMembers NOTIFY cachedMembersChanged)
    // The conversation's fields the panel shows, followed as they change.
    Q_PROPERTY(QString displayName READ displayName NOTIFY conversationFieldsChanged)
    Q_PROPERTY(QString descriptionText READ descriptionText NOTIFY conversationFieldsChanged)
    Q_PROPERTY(QVariant image READ image NOTIFY conversationFieldsChanged)
    Q_PROPERTY(GroupMembersModel* members READ membersModel CONSTANT)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)

    // Rights, derived on every change of what they read.
    Q_PROPERTY(bool canManage READ canManage NOTIFY rightsChanged)
    Q_PROPERTY(bool isWorkspaceAdmin READ isWorkspaceAdmin NOTIFY rightsChanged)
    Q_PROPERTY(bool showsAddButton READ showsAddButton NOTIFY rightsChanged)
    Q_PROPERTY(bool showsDeleteButton READ showsDeleteButton NOTIFY rightsChanged)
    Q_PROPERTY(bool showsCameraBadge READ showsCameraBadge NOTIFY rightsChanged)
    Q_PROPERTY(bool canRemovePhoto READ canRemovePhoto NOTIFY rightsChanged)

    // Texts.
    Q_PROPERTY(QString memberCountText READ memberCountText NOTIFY conversationChanged)
    Q_PROPERTY(QString listedCountText READ listedCountText NOTIFY listedCountChanged)
    Q_PROPERTY(QString deleteButtonText READ deleteButtonText NOTIFY conversationChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY conversationChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY conversationChanged)
    Q_PROPERTY(QString removeTitle READ removeTitle NOTIFY memberToRemoveChanged)

    // View state.
    Q_PROPERTY(bool showAddMember READ showAddMember WRITE setShowAddMember NOTIFY showAddMemberChanged)
    Q_PROPERTY(AddMemberModel* addMemberSheet READ addMemberSheet NOTIFY showAddMemberChanged)
    Q_PROPERTY(bool showDeleteConfirm READ showDeleteConfirm WRITE setShowDeleteConfirm NOTIFY showDeleteConfirmChanged)
    Q_PROPERTY(bool isDeleting READ isDeleting NOTIFY isDeletingChanged)
    Q_PROPERTY(bool hasMemberToRemove READ hasMemberToRemove NOTIFY memberToRemoveChanged)
    Q_PROPERTY(bool isEditing READ isEditing NOTIFY isEditingChanged)
    Q_PROPERTY(QString editedName READ editedName WRITE setEditedName NOTIFY editedNameChanged)
    Q_PROPERTY(
        QString editedDescription READ editedDescription WRITE setEditedDescription NOTIFY editedDescriptionChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY isSavingChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
    Q_PROPERTY(bool isUploadingImage READ isUploadingImage NOTIFY isUploadingImageChanged)
    Q_PROPERTY(QUrl selectedPhoto READ selectedPhoto NOTIFY selectedPhotoChanged)
    Q_PROPERTY(QStringList photoNameFilters READ photoNameFilters CONSTANT)

public:
    static constexpr QLatin1StringView kTag { "[GroupInfoPanel]" };
    // Used for every picture that goes up, since each one is encoded anew, whatever its original
    // format.
    static constexpr double kJpegQuality = 0.85;

    explicit GroupInfoPanelModel(QObject* parent = nullptr);
    ~GroupInfoPanelModel() override;

    // Nothing to prepare: the work waits for componentComplete, when the initial properties are
    // there.
    void classBegin() override { }
    void componentComplete() override;

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* appState);
    // The bare pointer for QML, which cannot hold the shared one; C++ callers use conversation()
    // and share ownership.
    Conversation* conversationObject() const { return m_conversation.get(); }
    const ConversationPtr& conversation() const { return m_conversation; }
    // QML hands the shared record; the repository's owning pointer is looked up.
    void setConversation(Conversation* conversation);
    // The overload both ways end in. It does nothing for the pointer already held, otherwise it
    // moves the watches, recomputes the rights and tries to load.
    void setConversation(ConversationPtr conversation);
    const QList<ChannelMember>& cachedMembers() const { return m_cachedMembers; }
    void setCachedMembers(const QList<ChannelMember>& members);
    // Points into the panel itself, so it stays the same for the panel's whole life and is valid
    // no longer than that.
    GroupMembersModel* membersModel() { return &m_members; }
    QString displayName() const { return m_conversation ? m_conversation->displayName() : QString(); }
    QString descriptionText() const
    {
        return m_conversation ? m_conversation->description().value_or(QString()) : QString();
    }
    QVariant image() const { return m_conversation ? m_conversation->imageValue() : QVariant(); }
    const QList<ChannelMember>& members() const { return m_members.members(); }
    bool isLoading() const { return m_isLoading; }

    bool canManage() const;
    bool isWorkspaceAdmin() const;
    // Answers from the stored rights, so it is only as fresh as the last updateRights.
    bool canRemove(const QString& userId) const;
    QList<OrganizationMember> availableMembers() const;
    // Hidden when the whole workspace is already in the group, as the sheet would have no
    // candidates.
    bool showsAddButton() const { return canManage() && !availableMembers().isEmpty(); }
    bool showsDeleteButton() const;
    // Goes during a picture operation, when pickPhoto would refuse a new choice anyway.
    bool showsCameraBadge() const { return canManage() && !m_isUploadingImage; }
    // Unavailable during an upload, so that the two cannot race.
    bool canRemovePhoto() const;

    QString memberCountText() const;
    QString listedCountText() const;
    QString deleteButtonText() const;
    QString deleteTitle() const;
    QString deleteMessage() const;
    QString removeTitle() const;

    bool showAddMember() const { return m_showAddMember; }
    void setShowAddMember(bool show);
    // Null while no sheet is open. A released sheet may still be finishing its additions, but is
    // no longer reachable here.
    AddMemberModel* addMemberSheet() const { return m_addMemberSheet; }
    bool showDeleteConfirm() const { return m_showDeleteConfirm; }
    void setShowDeleteConfirm(bool show);
    bool isDeleting() const { return m_isDeleting; }
    bool hasMemberToRemove() const { return m_memberToRemove.has_value(); }
    const std::optional<ChannelMember>& memberToRemove() const { return m_memberToRemove; }
    bool isEditing() const { return m_isEditing; }
    const QString& editedName() const { return m_editedName; }
    void setEditedName(const QString& name);
    const QString& editedDescription() const { return m_editedDescription; }
    void setEditedDescription(const QString& description);
    bool isSaving() const { return m_isSaving; }
    bool canSave() const;
    bool isUploadingImage() const { return m_isUploadingImage; }
    const QUrl& selectedPhoto() const { return m_selectedPhoto; }
    QStringList photoNameFilters() const;
    bool isRemoving(const QString& userId) const { return m_removingMemberIds.contains(userId); }

    // ---- Operations ----
    QCoro::Task<void> loadMembers();
    // Appends the person if not yet listed, closes the sheet and gives the notice; the last two
    // happen for a duplicate as well.
    void memberAdded(const ChannelMember& member);
    Q_INVOKABLE void requestRemoval(const QString& userId);
    // Every close of the remove confirmation.
    Q_INVOKABLE void clearMemberToRemove();
    // The confirmation's "Remove": the member captured when it opened.
    Q_INVOKABLE void confirmRemoval();
    // Keeps the row until the server agrees, and marks it busy meanwhile through isRemoving.
    QCoro::Task<void> removeMember(ChannelMember member);
    Q_INVOKABLE void confirmDelete();
    // Asks for closing only after a success; after a failure the panel stays and isDeleting falls
    // back to false.
    QCoro::Task<void> deleteGroup();
    Q_INVOKABLE void beginEditing();
    Q_INVOKABLE void cancelEditing();
    Q_INVOKABLE void save();
    // Expects a name already trimmed and not empty, as save() passes it; the description is
    // trimmed inside.
    QCoro::Task<void> saveEdits(QString trimmedName);
    // Each accepted choice of the file dialog.
    Q_INVOKABLE void pickPhoto(const QUrl& file);
    // Outlives the panel if need be: once the upload has begun, its result still reaches the
    // cached conversation.
    QCoro::Task<void> uploadImage(QUrl file);
    Q_INVOKABLE void startRemoveImage();
    QCoro::Task<void> removeImage();

Q_SIGNALS:
    void appStateChanged();
    void conversationChanged();
    void conversationFieldsChanged();
    void cachedMembersChanged();
    void isLoadingChanged();
    // Also emitted when an upload or removal of the picture starts or ends, since two of the
    // rights depend on that.
    void rightsChanged();
    void listedCountChanged();
    void showAddMemberChanged();
    void showDeleteConfirmChanged();
    void isDeletingChanged();
    void memberToRemoveChanged();
    void isEditingChanged();
    void editedNameChanged();
    void editedDescriptionChanged();
    void isSavingChanged();
    void canSaveChanged();
    void isUploadingImageChanged();
    void selectedPhotoChanged();
    // The chat screen hides the panel.
    void closeRequested();
    // Something the person did went, told to a reader.
    void notice(const QString& text);
    // After a load or a removal: the chat screen keeps the list.
    void membersRefreshed(const QList<ChannelMember>& members);

private:
    // Safe to call at any time in the sense that it does nothing until all conditions are met, or
    // when this conversation's load was already started.
    void startLoad();
    void watchConversation();
    // Stores the two rights for the rows, refreshes their remove marks and then emits
    // rightsChanged.
    void updateRights();
    void setIsLoading(bool value);
    void setIsDeleting(bool value);
    void setIsEditing(bool value);
    void setIsSaving(bool value);
    void setIsUploadingImage(bool value);
    void setSelectedPhoto(QUrl file);
    void setRemoving(const QString& userId, bool removing);
    ConversationService* service();
    std::optional<QString> currentUserId() const;

    // Guarded, because the panel does not own it and the coroutines look at it again after a wait.
    QPointer<AppState> m_appState;
    // Owns a share of the record when the repository knows its id; otherwise it may be a plain
    // reference with no ownership.
    ConversationPtr m_conversation;
    // The connections to the current record only, replaced together when the conversation changes.
    QList<QMetaObject::Connection> m_fieldWatches;
    // What the chat screen handed in last; the rows shown are in m_members and may be newer.
    QList<ChannelMember> m_cachedMembers;
    GroupMembersModel m_members;
    // Bound to the API of one app state, so setAppState has to reset it.
    std::unique_ptr<ConversationService> m_service;
    bool m_complete = false;
    // Starts true, so the panel shows as loading until cached members or the first load's end say
    // otherwise.
    bool m_isLoading = true;
    // Set by a load that ends, well or not, and not lowered again. From then on cached lists are
    // stored without touching the rows.
    bool m_firstLoadEnded = false;
    // Raised by one for each load; a reply carrying an older number is dropped.
    quint64 m_loadGeneration = 0;
    // The conversation whose load was last started, not necessarily finished.
    QString m_loadedId;
    bool m_showAddMember = false;
    // Guarded, as the sheet can end on its own after its release.
    QPointer<AddMemberModel> m_addMemberSheet;
    bool m_showDeleteConfirm = false;
    bool m_isDeleting = false;
    // Set while the confirmation is open; it decides the dialog's title and hasMemberToRemove.
    std::optional<ChannelMember> m_memberToRemove;
    // Survives the closing of the dialog, which may come before its button's action.
    std::optional<ChannelMember> m_capturedForRemoval;
    // One entry for each removal in flight, taken out when its reply comes.
    QSet<QString> m_removingMemberIds;
    bool m_isEditing = false;
    // The drafts are apart from the conversation, which keeps its old values until a save
    // succeeds.
    QString m_editedName;
    QString m_editedDescription;
    bool m_isSaving = false;
    // Covers the removal of the picture as well, despite its name.
    bool m_isUploadingImage = false;
    // The file picked for the upload, empty again when that ends.
    QUrl m_selectedPhoto;
    // The rights as of the last change, read by every row.
    bool m_lastCanManage = false;
    // Either of the two is enough for canRemove; both are false until the first updateRights.
    bool m_lastWorkspaceAdmin = false;
};
