#pragma once

#include "platform/Clock.h"
#include "session/AppState.h"
#include "sidebar/ConversationRowPresenter.h"
#include "sidebar/CreateGroupModel.h"
#include "sidebar/SidebarRowsModel.h"
#include "sidebar/SidebarRules.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

// What the sidebar shows and does: the sections, recomputed when it comes on
// screen and once per burst of list changes; the flattened rows; the header's
// values; the actions through the conversation repository; the two sheets.
// The window owns the selection: the model asks for changes through its
// signals and follows what it is handed.
class SidebarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(int selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedConversationId READ selectedConversationId WRITE setSelectedConversationId NOTIFY
                   selectedConversationIdChanged)
    Q_PROPERTY(SidebarRowsModel* rows READ rows CONSTANT)
    Q_PROPERTY(bool isConversationMode READ isConversationMode NOTIFY selectionChanged)
    Q_PROPERTY(bool isTeamMembersSelected READ isTeamMembersSelected NOTIFY selectionChanged)
    Q_PROPERTY(int clientCount READ clientCount NOTIFY sectionsChanged)
    Q_PROPERTY(bool showsRadar READ showsRadar NOTIFY sectionsChanged)
    Q_PROPERTY(QList<QString> pinnedIds READ pinnedIds NOTIFY sectionsChanged)
    Q_PROPERTY(ConversationRowPresenter* savedMessages READ savedMessages NOTIFY sectionsChanged)
    Q_PROPERTY(bool isSavedMessagesSelected READ isSavedMessagesSelected NOTIFY savedMessagesSelectedChanged)
    Q_PROPERTY(bool hasWorkspace READ hasWorkspace NOTIFY workspaceChanged)
    Q_PROPERTY(QString workspaceName READ workspaceName NOTIFY workspaceChanged)
    Q_PROPERTY(bool isPresenceConnected READ isPresenceConnected NOTIFY presenceConnectionChanged)
    Q_PROPERTY(bool showCreateGroup READ showCreateGroup WRITE setShowCreateGroup NOTIFY showCreateGroupChanged)
    // A fresh one at each opening of the sheet.
    Q_PROPERTY(CreateGroupModel* createGroup READ createGroup NOTIFY createGroupChanged)
    Q_PROPERTY(bool showFeedback READ showFeedback WRITE setShowFeedback NOTIFY showFeedbackChanged)
    // A QImage, or nothing when the window could not be taken.
    Q_PROPERTY(QVariant feedbackScreenshot READ feedbackScreenshotValue NOTIFY feedbackScreenshotChanged)
    Q_PROPERTY(int recomputeCount READ recomputeCount NOTIFY sectionsChanged)

public:
    static constexpr qint64 kSectionRecomputeDelayMs = 40;
    // A loss of the workspace's connection this long is told to readers
    // (the header's mark turns amber in silence); a shorter drop is not.
    static constexpr qint64 kLastingLossMs = 10000;
    static QString connectionLostText();
    static QString connectionBackText();

    explicit SidebarModel(QObject* parent = nullptr);
    ~SidebarModel() override;

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* appState);
    int selection() const { return m_selection; }
    void setSelection(int selection);
    QString selectedConversationId() const { return m_selectedConversationId; }
    void setSelectedConversationId(const QString& id);

    SidebarRowsModel* rows() const { return m_rows; }
    const sidebar::Sections& sections() const { return m_sections; }
    bool isConversationMode() const;
    bool isTeamMembersSelected() const;
    int clientCount() const { return int(m_sections.clients.size()); }
    bool showsRadar() const { return !m_sections.clients.isEmpty(); }
    QStringList pinnedIds() const;
    ConversationRowPresenter* savedMessages() const;
    bool isSavedMessagesSelected() const;
    bool hasWorkspace() const;
    QString workspaceName() const;
    bool isPresenceConnected() const;
    bool showCreateGroup() const { return m_showCreateGroup; }
    void setShowCreateGroup(bool show);
    CreateGroupModel* createGroup() const { return m_createGroup; }
    bool showFeedback() const { return m_showFeedback; }
    void setShowFeedback(bool show);
    QImage feedbackScreenshot() const { return m_feedbackScreenshot; }
    QVariant feedbackScreenshotValue() const
    {
        return m_feedbackScreenshot.isNull() ? QVariant() : QVariant(m_feedbackScreenshot);
    }
    int recomputeCount() const { return m_recomputeCount; }
    // The recompute waiting for its delay, if any (a cancelled one stays).
    std::optional<TaskHandle> pendingRecompute() const { return m_recomputeTask; }

    // The sidebar came on screen: the sections at once.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void recomputeSections();
    // The recompute over a given list, as if the repository held it.
    void recomputeSectionsFrom(const QList<ConversationPtr>& conversations);
    void scheduleSectionRecompute(qint64 delayMs);

    // Row taps.
    Q_INVOKABLE void tapConversation(const QString& conversationId);
    Q_INVOKABLE void tapMember(const QString& userId);
    // The actions.
    Q_INVOKABLE void togglePin(const QString& conversationId);
    Q_INVOKABLE void closeConversation(const QString& conversationId);
    Q_INVOKABLE void reorderPins(const QStringList& conversationIds);
    Q_INVOKABLE void openSavedMessages();
    Q_INVOKABLE void presentFeedback(QQuickWindow* window);
    Q_INVOKABLE void toggleTeamMembers();
    Q_INVOKABLE void handleGroupCreated(const QString& conversationId);
    // What a reader is told of a message in another conversation, from the
    // title and body a desktop notification would show.
    QString arrivalText(const QString& title, const QString& body, const QString& channelId) const;

Q_SIGNALS:
    void appStateChanged();
    void selectionChanged();
    void selectedConversationIdChanged();
    void sectionsChanged();
    void savedMessagesSelectedChanged();
    void workspaceChanged();
    void presenceConnectionChanged();
    void showCreateGroupChanged();
    void createGroupChanged();
    void showFeedbackChanged();
    void feedbackScreenshotChanged();

    // Requests to the window that owns the selection.
    void selectionEdited(int item);
    void selectedConversationCleared();
    void selectConversation(const QString& conversationId);
    // An OrganizationMember.
    void selectMember(const QVariant& member);
    void groupCreated(const QString& conversationId);
    // Something a reader is told, wherever the keys are.
    void notice(const QString& text);

private:
    void rebuildRows();
    void startCreateGroup();
    QList<SidebarRowsModel::Row> conversationRows();
    QList<SidebarRowsModel::Row> memberRows() const;
    SidebarRowsModel::Row entryRow(const ConversationPtr& conversation);
    ConversationRowPresenter* presenterFor(const ConversationPtr& conversation);
    void prunePresenters();
    void refreshFlags();
    void refreshCalls();
    bool isOnline(const QString& userId) const;
    void followConnection();

    static QCoro::Task<void> runRecompute(QPointer<SidebarModel> self, Clock* clock, TaskHandle handle, qint64 delayMs);
    static QCoro::Task<void> runTogglePin(QPointer<SidebarModel> self, ConversationPtr conversation);
    static QCoro::Task<void> runClose(QPointer<SidebarModel> self, ConversationPtr conversation);
    static QCoro::Task<void> runReorderPins(QPointer<SidebarModel> self, QList<QString> ids);
    static QCoro::Task<void> runOpenSavedMessages(QPointer<SidebarModel> self);

    QPointer<AppState> m_appState;
    // The loss being timed, and whether a loss was told (its end is told
    // too); only a connection that once held can be lost.
    std::optional<TaskHandle> m_lossTimer;
    bool m_lossTold = false;
    bool m_everConnected = false;
    int m_selection = 0;
    QString m_selectedConversationId;
    SidebarRowsModel* m_rows;
    sidebar::Sections m_sections;
    QHash<QString, ConversationRowPresenter*> m_presenters;
    ConversationRowPresenter* m_savedPresenter;
    // Presenters of conversations that left, emptied: a leaving delegate
    // may still read one, so they are reused rather than deleted.
    QList<ConversationRowPresenter*> m_spare;
    std::optional<TaskHandle> m_recomputeTask;
    bool m_savedMessagesSelected = false;
    bool m_showCreateGroup = false;
    QPointer<CreateGroupModel> m_createGroup;
    bool m_showFeedback = false;
    QImage m_feedbackScreenshot;
    int m_recomputeCount = 0;
    bool m_appeared = false;
};
