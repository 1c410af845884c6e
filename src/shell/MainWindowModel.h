#pragma once

#include "model/Conversation.h"
#include "session/AppState.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class UrlOpener;
class WindowFront;

// What the signed-in window shows and does: the first-workspace screen or
// the main layout, the selected conversation and sidebar item, which screen
// fills the detail card, and the window's answers to the keyboard's chat
// switch, to a conversation opened by id and to the repository's changes.
// One per showing of the window, so every session starts afresh.
class MainWindowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    // A SidebarItem value.
    Q_PROPERTY(int sidebarSelection READ sidebarSelection WRITE setSidebarSelection NOTIFY sidebarSelectionChanged)
    // Empty when nothing is selected.
    Q_PROPERTY(QString selectedConversationId READ selectedConversationId NOTIFY selectedConversationChanged)
    Q_PROPERTY(Conversation* selectedConversation READ selectedConversationObject NOTIFY selectedConversationChanged)
    Q_PROPERTY(bool showSettings READ showSettings NOTIFY showSettingsChanged)
    Q_PROPERTY(bool showRecap READ showRecap NOTIFY showRecapChanged)
    Q_PROPERTY(bool isCreatingOrg READ isCreatingOrg NOTIFY isCreatingOrgChanged)
    Q_PROPERTY(QString newOrgName READ newOrgName WRITE setNewOrgName NOTIFY newOrgNameChanged)
    // The first-workspace screen's button: enabled, and at full opacity.
    Q_PROPERTY(bool canCreateOrganization READ canCreateOrganization NOTIFY createStateChanged)
    Q_PROPERTY(bool createButtonDimmed READ createButtonDimmed NOTIFY newOrgNameChanged)
    Q_PROPERTY(bool showsFirstWorkspaceScreen READ showsFirstWorkspaceScreen NOTIFY showsFirstWorkspaceScreenChanged)
    Q_PROPERTY(Detail detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(bool isBillingReadOnly READ isBillingReadOnly NOTIFY billingChanged)
    // The billing page's address when the browser did not open it, to
    // copy; empty otherwise.
    Q_PROPERTY(QString unopenedBillingAddress READ unopenedBillingAddress NOTIFY unopenedBillingAddressChanged)
    Q_PROPERTY(QString currentUserId READ currentUserId NOTIFY currentUserChanged)

public:
    enum class Detail { Recap, Settings, Chat, Placeholder };
    Q_ENUM(Detail)

    static constexpr QLatin1StringView kTag { "[MainView]" };

    explicit MainWindowModel(QObject* parent = nullptr);
    ~MainWindowModel() override;

    // The window's services; the desktop's when none is handed in.
    void setUrlOpener(UrlOpener* opener) { m_urlOpener = opener; }
    void setWindowFront(WindowFront* front) { m_windowFront = front; }
    // The wall clock the read-only rule compares the grace period with.
    void setNow(std::function<QDateTime()> now);

    AppState* appState() const { return m_appState; }
    // Once: the hooks follow the repository from here on.
    void setAppState(AppState* appState);

    int sidebarSelection() const { return m_sidebarSelection; }
    void setSidebarSelection(int item);
    const ConversationPtr& selectedConversation() const { return m_selected; }
    Conversation* selectedConversationObject() const;
    QString selectedConversationId() const { return m_selected ? m_selected->id() : QString(); }
    bool showSettings() const { return m_showSettings; }
    bool showRecap() const { return m_showRecap; }
    bool isCreatingOrg() const { return m_isCreatingOrg; }
    const QString& newOrgName() const { return m_newOrgName; }
    void setNewOrgName(const QString& name);
    bool canCreateOrganization() const { return !m_isCreatingOrg && !m_newOrgName.isEmpty(); }
    bool createButtonDimmed() const { return m_newOrgName.isEmpty(); }
    bool showsFirstWorkspaceScreen() const;
    Detail detail() const;
    // As the detail column last read it: no timer watches the grace period,
    // so one that runs out shows when the column next renders.
    bool isBillingReadOnly() const { return m_billingReadOnly; }
    QString currentUserId() const { return m_appState ? m_appState->currentUserId() : QString(); }

    // ---- What the sidebar and the screens ask for ----
    Q_INVOKABLE void selectConversation(const QString& conversationId);
    Q_INVOKABLE void selectCreatedGroup(const QString& conversationId);
    // The member the sidebar's row holds, as an OrganizationMember.
    Q_INVOKABLE void openDirectMessage(const QVariant& member);
    void openDirectMessage(OrganizationMember member);
    Q_INVOKABLE void showSettingsPage();
    Q_INVOKABLE void showRecapScreen();
    Q_INVOKABLE void closeSettingsPage();
    Q_INVOKABLE void clearSelection();
    // The button and Return in the name field alike; nothing while a
    // creation runs or the name is empty.
    Q_INVOKABLE void createOrganization();
    Q_INVOKABLE void openBillingPage();
    // The detail column renders again (the window shown again, say): the
    // rule is read anew. The model's own changes of view state do this too.
    Q_INVOKABLE void rereadBillingRule();

    // ---- The process-wide notifications, while the main layout shows ----
    // A null direction does nothing.
    void switchChat(const QString& direction);
    void navigateToConversation(const QString& channelId);

    QString unopenedBillingAddress() const { return m_unopenedBillingAddress; }

Q_SIGNALS:
    void unopenedBillingAddressChanged();
    void appStateChanged();
    void sidebarSelectionChanged();
    void selectedConversationChanged();
    void showSettingsChanged();
    void showRecapChanged();
    void isCreatingOrgChanged();
    void newOrgNameChanged();
    void createStateChanged();
    void showsFirstWorkspaceScreenChanged();
    void detailChanged();
    void billingChanged();
    void currentUserChanged();

private:
    void setSelected(ConversationPtr conversation);
    void setShowSettings(bool value);
    void setShowRecap(bool value);
    void setIsCreatingOrg(bool value);
    void updateDetail();
    void updateLayout();
    ConversationPtr listed(const QString& id) const;
    bool readBillingRule() const;
    void persistActiveConversation(const QString& id);

    void syncSelectedConversation();
    void clearMissingSelection();
    void retryPendingDeepLink();
    void restoreOnFirstShow();

    static QCoro::Task<void> runOpenDirectMessage(QPointer<MainWindowModel> self, OrganizationMember member);
    static QCoro::Task<void> runCreateOrganization(QPointer<MainWindowModel> self, QString name);

    QPointer<AppState> m_appState;
    UrlOpener* m_urlOpener = nullptr;
    QString m_unopenedBillingAddress;
    std::function<QDateTime()> m_now;
    bool m_billingReadOnly = false;
    WindowFront* m_windowFront = nullptr;

    ConversationPtr m_selected;
    int m_sidebarSelection;
    bool m_showSettings = false;
    bool m_showRecap = false;
    bool m_isCreatingOrg = false;
    QString m_newOrgName;

    Detail m_detail = Detail::Placeholder;
    bool m_showsFirstWorkspaceScreen = false;
    bool m_mainLayoutShownOnce = false;
    // The list's length as the count hook last saw it.
    qsizetype m_conversationCount = 0;
};
