#pragma once

#include "chat/ChatScreenRules.h"
#include "chat/ChatViewModel.h"
#include "chat/MessageActionPanel.h"
#include "chat/MessageClipboard.h"
#include "message/composer/ChatInputController.h"
#include "model/Conversation.h"

#include <QCoro/QCoroTask>

#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppState;
class ChatViewModel;
class WebSocketService;

// The chat screen of one open conversation, decided away from its view: the
// view model it makes and ends with, the opening task, the observers while
// it is shown, the leaving, every hook its children call and every choice of
// what shows. Texts and flags reach QML as plain properties, following the
// conversation's change signals. Main thread only.
//
// QML sets appState, conversation and currentUserId, then calls appear()
// once it is complete and handleDisappear() when it goes; from appear() on,
// the conversation stays the one it appeared with.
class ChatScreenController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* appState READ appStateObject WRITE setAppStateObject NOTIFY appStateChanged)
    Q_PROPERTY(
        Conversation* conversation READ conversationObject WRITE setConversationObject NOTIFY conversationChanged)
    Q_PROPERTY(QString currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserIdChanged)
    Q_PROPERTY(ChatViewModel* viewModel READ viewModel NOTIFY viewModelChanged)

    // ---- Headers ----
    Q_PROPERTY(HeaderKind headerKind READ headerKind NOTIFY conversationChanged)
    Q_PROPERTY(bool showsCallButton READ showsCallButton NOTIFY conversationChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY headerChanged)
    Q_PROPERTY(QString otherUserImage READ otherUserImage NOTIFY headerChanged)
    Q_PROPERTY(QString otherUserGradient READ otherUserGradient NOTIFY headerChanged)
    Q_PROPERTY(bool isOtherUserOnline READ isOtherUserOnline NOTIFY presenceChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY presenceChanged)
    Q_PROPERTY(QString groupName READ groupName NOTIFY headerChanged)
    Q_PROPERTY(QString groupImage READ groupImage NOTIFY headerChanged)
    Q_PROPERTY(bool showsChannelIcon READ showsChannelIcon NOTIFY conversationChanged)
    // Empty for the "#" mark.
    Q_PROPERTY(QString channelEmoji READ channelEmoji NOTIFY headerChanged)
    Q_PROPERTY(bool isBroadcast READ isAdminOnly NOTIFY conversationChanged)
    // Empty while the count is unknown.
    Q_PROPERTY(QString memberCountText READ memberCountText NOTIFY conversationChanged)
    // Empty when there is none; the dot goes with it.
    Q_PROPERTY(QString descriptionText READ descriptionText NOTIFY headerChanged)

    // ---- The screen ----
    Q_PROPERTY(bool isSavedMessages READ isSavedMessages NOTIFY conversationChanged)
    Q_PROPERTY(bool isGroupChat READ isGroupChat NOTIFY conversationChanged)
    // The posting notice in place of the composer, for every user.
    Q_PROPERTY(bool showsPostingNotice READ isAdminOnly NOTIFY conversationChanged)
    Q_PROPERTY(Banner banner READ banner NOTIFY bannerChanged)
    Q_PROPERTY(StateRow stateRow READ stateRow NOTIFY stateRowChanged)
    // The reply target as a Message, invalid without one.
    Q_PROPERTY(QVariant replyingTo READ replyingTo NOTIFY bannerChanged)
    // The staged attachments, in the view model's order.
    Q_PROPERTY(QVariantList stagedAttachments READ stagedAttachments NOTIFY attachmentsChanged)
    Q_PROPERTY(bool showsStrip READ showsStrip NOTIFY attachmentsChanged)
    Q_PROPERTY(bool showsUploadFailure READ showsUploadFailure NOTIFY attachmentsChanged)
    Q_PROPERTY(QString uploadFailureText READ uploadFailureText CONSTANT)
    Q_PROPERTY(bool isUploadingAttachments READ isUploadingAttachments NOTIFY attachmentsChanged)
    Q_PROPERTY(bool showsSendFailure READ showsSendFailure NOTIFY sendErrorChanged)
    Q_PROPERTY(double containerWidth READ containerWidth WRITE setContainerWidth NOTIFY containerWidthChanged)
    Q_PROPERTY(double maxBubbleWidth READ maxBubbleWidth NOTIFY containerWidthChanged)
    Q_PROPERTY(bool hasGroupInfoPanel READ isGroupChat NOTIFY conversationChanged)
    Q_PROPERTY(double groupInfoWidth MEMBER kGroupInfoWidth CONSTANT)
    Q_PROPERTY(double mediaGalleryWidth MEMBER kMediaGalleryWidth CONSTANT)
    Q_PROPERTY(bool showGroupInfo READ showGroupInfo WRITE setShowGroupInfo NOTIFY showGroupInfoChanged)
    Q_PROPERTY(bool showMediaGallery READ showMediaGallery WRITE setShowMediaGallery NOTIFY showMediaGalleryChanged)
    Q_PROPERTY(QString menuMessageId READ menuMessageIdText WRITE setMenuMessageIdText NOTIFY menuMessageIdChanged)
    // The window the action panel shows in; none, and no panel shows.
    Q_PROPERTY(QQuickWindow* hostWindow READ hostWindow WRITE setHostWindow NOTIFY hostWindowChanged)
    // The open message's action panel; null while none is open.
    Q_PROPERTY(MessageActionPanel* actionPanel READ actionPanel NOTIFY actionPanelChanged)

public:
    enum class HeaderKind { SavedMessages, Chat, GroupChannel };
    Q_ENUM(HeaderKind)
    enum class Banner { None, Edit, Reply };
    Q_ENUM(Banner)
    enum class StateRow { None, Loading, Error, Empty };
    Q_ENUM(StateRow)
    enum class ButtonLook { Idle, Hovered, Open };
    Q_ENUM(ButtonLook)

    explicit ChatScreenController(QObject* parent = nullptr);
    // Leaves, if still shown.
    ~ChatScreenController() override;

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    QObject* appStateObject() const;
    void setAppStateObject(QObject* state);
    Conversation* conversationObject() const { return m_conversation.get(); }
    // The repository's record of that id: the screen shares it.
    void setConversationObject(Conversation* conversation);
    const ConversationPtr& conversation() const { return m_conversation; }
    void setConversation(ConversationPtr conversation);
    QString currentUserId() const { return m_currentUserId; }
    void setCurrentUserId(const QString& id);
    ChatViewModel* viewModel() const { return m_viewModel; }

    HeaderKind headerKind() const;
    bool showsCallButton() const;
    QString displayName() const;
    QString otherUserImage() const;
    QString otherUserGradient() const;
    Q_INVOKABLE bool isOtherUserOnline() const;
    QString statusText() const { return chatscreen::statusText(isOtherUserOnline()); }
    QString groupName() const;
    QString groupImage() const;
    bool showsChannelIcon() const;
    QString channelEmoji() const;
    bool isAdminOnly() const;
    QString memberCountText() const;
    QString descriptionText() const;
    Q_INVOKABLE ButtonLook buttonLook(bool isOpen, bool isHovered) const;

    bool isSavedMessages() const { return m_conversation && m_conversation->isSelfChat(); }
    bool isGroupChat() const { return m_conversation && m_conversation->isGroupOrChannel(); }
    Banner banner() const;
    StateRow stateRow() const;
    QVariant replyingTo() const;
    QVariantList stagedAttachments() const;
    bool showsStrip() const;
    bool showsUploadFailure() const;
    static QString uploadFailureText();
    bool isUploadingAttachments() const;
    bool showsSendFailure() const;
    double containerWidth() const { return m_containerWidth; }
    void setContainerWidth(double width);
    double maxBubbleWidth() const { return chatscreen::maxBubbleWidth(m_containerWidth); }
    bool showGroupInfo() const { return m_showGroupInfo; }
    void setShowGroupInfo(bool show);
    bool showMediaGallery() const { return m_showMediaGallery; }
    void setShowMediaGallery(bool show);
    const std::optional<QString>& menuMessageId() const { return m_menuMessageId; }
    void setMenuMessageId(std::optional<QString> id);
    QString menuMessageIdText() const { return m_menuMessageId.value_or(QString()); }
    void setMenuMessageIdText(const QString& id);
    QQuickWindow* hostWindow() const { return m_hostWindow; }
    void setHostWindow(QQuickWindow* window);
    MessageActionPanel* actionPanel() const { return m_actionPanel; }
    MessageClipboard& messageClipboard() { return m_clipboard; }

    // ---- Lifecycle ----
    // Makes the view model, starts the observers and the opening task.
    // Once per screen.
    Q_INVOKABLE void appear();
    QCoro::Task<void> startConversationTask();
    Q_INVOKABLE void handleDisappear();
    void handleAppDidBecomeActive();
    // An empty id stands for a notice without a conversation.
    void handleSocketRecoveryNeeded(const QString& channelId);
    void handleForegroundResync();

    // ---- The action menu ----
    // A right click on a bubble (its rectangle in window coordinates): the
    // same message again closes its menu, another one replaces it.
    Q_INVOKABLE void showActionMenu(const QString& messageId, const QRectF& bubbleFrame);
    void showActionMenu(const Message& message, bool isFromCurrentUser, const QRectF& bubbleFrame);
    // Where the menu may go, in window coordinates: the messages' own area,
    // so that its picker covers neither the menu bar nor the chat's header.
    // Empty: the whole window.
    Q_INVOKABLE void setMenuRoom(const QRectF& room) { m_menuRoom = room; }
    Q_INVOKABLE void dismissActionMenu();
    // The row's report that its menu closed; the panel is left alone.
    Q_INVOKABLE void closeMenuFromRow();
    Q_INVOKABLE void reactFromMenu(const QString& messageId, const QString& emoji);
    // A custom emoji as the bubble hands it over, or its id.
    Q_INVOKABLE void reactCustomFromMenu(const QString& messageId, const QVariant& emoji);
    Q_INVOKABLE void replyToMessage(const QString& messageId);
    Q_INVOKABLE void startEditing(const QString& messageId);
    // No confirmation and no local removal: the server's deletion event
    // takes the row away.
    Q_INVOKABLE void deleteMessage(const QString& messageId);
    Q_INVOKABLE void copyMessageText(const QString& messageId);
    Q_INVOKABLE void copyImageAttachments(const QString& messageId);

    // ---- Hooks ----
    Q_INVOKABLE void toggleGroupInfo() { setShowGroupInfo(!m_showGroupInfo); }
    Q_INVOKABLE void toggleMediaGallery() { setShowMediaGallery(!m_showMediaGallery); }
    Q_INVOKABLE void startVoiceCall();
    Q_INVOKABLE void cancelEdit();
    Q_INVOKABLE void cancelReply();
    Q_INVOKABLE void forwardTypingChange(bool isTyping);
    // The bar's typing reports, taken as an action of the bar's own: its
    // pending stop runs after the bar, and maybe this screen, have gone.
    Q_INVOKABLE void takeTypingReports(ChatInputController* input);
    // The composer's Return: the edit while one is open, else a new message.
    Q_INVOKABLE void send();
    // An attachment as the list's rows carry it (a map of its fields).
    Q_INVOKABLE void openAttachment(const QVariant& attachment);
    Q_INVOKABLE void retryLoad();
    Q_INVOKABLE void handleListTap();
    // The group information panel's refreshed member list.
    Q_INVOKABLE void writeChannelMembers(const QVariant& members);
    // The composer's attach button: the open panel.
    Q_INVOKABLE void attachTap();
    Q_INVOKABLE void handlePasteImage(const QImage& image);

Q_SIGNALS:
    void appStateChanged();
    void conversationChanged();
    void currentUserIdChanged();
    void viewModelChanged();
    void headerChanged();
    void presenceChanged();
    void bannerChanged();
    void stateRowChanged();
    void attachmentsChanged();
    void sendErrorChanged();
    void containerWidthChanged();
    void showGroupInfoChanged();
    void showMediaGalleryChanged();
    void menuMessageIdChanged();
    void hostWindowChanged();
    void actionPanelChanged();
    // A failure a reader is told of where the keys are: a send, once for
    // each, and the uploads' notice as it appears.
    void notice(const QString& text);
    // Each step of the opening task as it is taken, in order: "configure",
    // "activeChannelId", "dockBadge", "notifications", "connectChat",
    // "load", "loaded", "members", "markAsRead".
    void taskStep(const QString& step);

private:
    void followConversation();
    void followViewModel();
    void followStagedAttachments();
    void tellUploadFailure();
    void stopObserving();
    std::optional<Message> messageById(const QString& id) const;
    void setActionPanel(MessageActionPanel* panel);

    QPointer<AppState> m_appState;
    // Where the last typing report went, for a stop that outlives the screen.
    struct TypingTarget {
        QPointer<WebSocketService> sockets;
        QString conversationId;
    };
    std::shared_ptr<TypingTarget> m_typingTarget = std::make_shared<TypingTarget>();
    ConversationPtr m_conversation;
    QPointer<Conversation> m_pendingConversation;
    QString m_currentUserId;
    ChatViewModel* m_viewModel = nullptr;
    const double kGroupInfoWidth = 260;
    const double kMediaGalleryWidth = 280;
    double m_containerWidth = chatscreen::kInitialContainerWidth;
    bool m_showGroupInfo = false;
    bool m_showMediaGallery = false;
    std::optional<QString> m_menuMessageId;
    QPointer<QQuickWindow> m_hostWindow;
    QRectF m_menuRoom;
    QPointer<MessageActionPanel> m_actionPanel;
    MessageClipboard m_clipboard;
    bool m_appeared = false;
    bool m_disappeared = false;
    QList<QMetaObject::Connection> m_observers;
    QList<QMetaObject::Connection> m_conversationLinks;
    QList<QMetaObject::Connection> m_attachmentLinks;
    bool m_showedUploadFailure = false;
};
