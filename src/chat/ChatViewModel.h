#pragma once

#include "api/ConversationResults.h"
#include "chat/ChatMessagesModel.h"
#include "chat/ChatSharedState.h"
#include "chat/MessageLayout.h"
#include "chat/StagedAttachment.h"
#include "model/Conversation.h"
#include "model/Message.h"
#include "model/SocketEvents.h"
#include "platform/Clock.h"
#include "session/AppState.h"
#include "session/PendingMessages.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class AppState;
class ConversationService;
class WebSocketService;
class DayLabelFormatter;
class LinkDetector;
class MessageTimeFormatter;
class VideoFrameExtractor;

// The state behind one open conversation: its messages with their layout
// and list model, the composer's text, reply, edit and staged attachments,
// and the loading and paging of messages and members. The chat screen makes
// one per open conversation and drops it with the screen. Main thread only.
//
// Setters notify only on a real change, except messageLayout,
// channelMembers and stagedAttachments, which notify on every assignment.
// An optional text reaches QML as a plain string, empty for none, beside the
// C++ accessor that keeps the optional.
class ChatViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by ChatViewModels.create for a conversation")
    Q_PROPERTY(Conversation* conversation READ conversationObject CONSTANT)
    Q_PROPERTY(QList<Message> messages READ messages NOTIFY messagesChanged)
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString loadError READ loadErrorText NOTIFY loadErrorChanged)
    Q_PROPERTY(QString sendError READ sendErrorText NOTIFY sendErrorChanged)
    Q_PROPERTY(QStringList typingUsers READ typingUserList NOTIFY typingUsersChanged)
    Q_PROPERTY(QStringList newlyAddedMessageIds READ newlyAddedMessageIdList NOTIFY newlyAddedMessageIdsChanged)
    Q_PROPERTY(std::optional<Message> replyingTo READ replyingTo NOTIFY replyingToChanged)
    Q_PROPERTY(bool isCurrentUserChannelAdmin READ isCurrentUserChannelAdmin NOTIFY isCurrentUserChannelAdminChanged)
    Q_PROPERTY(QList<ChannelMember> channelMembers READ channelMembers NOTIFY channelMembersChanged)
    Q_PROPERTY(bool isLoadingOlder READ isLoadingOlder NOTIFY isLoadingOlderChanged)
    Q_PROPERTY(bool hasMoreOlder READ hasMoreOlder NOTIFY hasMoreOlderChanged)
    Q_PROPERTY(QString oldestCursor READ oldestCursorText NOTIFY oldestCursorChanged)
    Q_PROPERTY(QList<StagedAttachment*> stagedAttachments READ stagedAttachmentObjects NOTIFY stagedAttachmentsChanged)
    Q_PROPERTY(AppState* appState READ appState NOTIFY appStateChanged)
    // The session's client, for the panels beside the chat.
    Q_PROPERTY(QObject* apiClient READ apiClientObject NOTIFY appStateChanged)
    Q_PROPERTY(
        std::optional<TaskHandle> newMessageCleanupTask READ newMessageCleanupTask NOTIFY newMessageCleanupTaskChanged)
    Q_PROPERTY(std::optional<TaskHandle> cacheSyncTask READ cacheSyncTask NOTIFY cacheSyncTaskChanged)
    Q_PROPERTY(bool isRecoveringFromRelay READ isRecoveringFromRelay NOTIFY isRecoveringFromRelayChanged)
    Q_PROPERTY(QList<MessageLayoutInfo> messageLayout READ messageLayout NOTIFY messageLayoutChanged)
    Q_PROPERTY(QString editingMessageId READ editingMessageIdText NOTIFY editingMessageIdChanged)
    // The rows of the message list, newest first.
    Q_PROPERTY(ChatMessagesModel* messagesModel READ messagesModel CONSTANT)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    // Empty when nobody is signed in or the application state is gone.
    Q_PROPERTY(QString currentUserId READ currentUserIdText NOTIFY currentUserIdChanged)
    // The file types the open panel offers.
    Q_PROPERTY(QStringList filePickerNameFilters READ filePickerNameFilters CONSTANT)

public:
    using MessageLayoutInfo = ::MessageLayoutInfo;

    static constexpr qint64 kRetryDelayMs = 300;
    static constexpr qint64 kCacheSyncDelayMs = 100;
    static constexpr int kLoadAttempts = 2;
    // How far before an optimistic entry a page's copy of it may be dated.
    static constexpr qint64 kEchoLeewayMs = 60'000;
    // How long arrivals stay highlighted after the last one.
    static constexpr qint64 kNewMessageHighlightMs = 600;
    static constexpr qint64 kSendErrorMs = 4'000;
    // User-perceived characters of a reply quote.
    static constexpr int kReplyPreviewLength = 100;
    static QString sendFailedText() { return QStringLiteral("Message failed to send. Please try again."); }

    // The server's upload limit: a larger file is never read, nor sent.
    static constexpr qint64 kMaxAttachmentBytes = 50 * 1024 * 1024;
    // A pasted image stays lossless up to this many bytes of PNG.
    static constexpr qsizetype kPastedImagePngLimit = 8'388'608;
    static constexpr double kPastedImageJpegQuality = 0.9;
    static constexpr qint64 kVideoFrameAtMs = 1000;
    static constexpr int kVideoFrameMaxSide = 480;
    static constexpr double kVideoFrameJpegQuality = 0.7;
    // A frame that has not come by then is given up, and the video goes
    // without one.
    static constexpr qint64 kVideoFrameTimeoutMs = 5000;
    // The staged picture of a file is kept at most this many pixels on its
    // longer side: enough for the strip and the sent bubble, far less memory
    // than a camera's full picture.
    static constexpr int kStagedThumbnailMaxSide = 1024;
    static QString fileTooLargeText() { return QStringLiteral("The file is too large to send."); }

    // The clock must outlive the view model's waits; the chat screen hands
    // in the application state's.
    ChatViewModel(ConversationPtr conversation, std::optional<QString> currentUserId, Clock& clock,
                  QObject* parent = nullptr);
    ~ChatViewModel() override;

    // ---- Shared by every chat view model of the process ----
    static QHash<QString, QList<Message>>& messageCache();
    static LocalThumbnails& thumbnailCache();
    static std::optional<QString>& lastKnownCurrentUserId();
    static const LinkDetector& linkDetector();
    static MessageTimeFormatter& messageTimeFormatter();
    static DayLabelFormatter& dayLabelFormatter();

    // ---- Fields ----
    const ConversationPtr& conversation() const { return m_conversation; }
    Conversation* conversationObject() const;
    const QList<Message>& messages() const { return m_messages; }
    void setMessages(QList<Message> messages);
    const QString& inputText() const { return m_inputText; }
    void setInputText(const QString& text);
    bool isLoading() const { return m_isLoading; }
    void setIsLoading(bool value);
    const std::optional<QString>& loadError() const { return m_loadError; }
    void setLoadError(std::optional<QString> value);
    const std::optional<QString>& sendError() const { return m_sendError; }
    void setSendError(std::optional<QString> value);
    const QSet<QString>& typingUsers() const { return m_typingUsers; }
    void setTypingUsers(QSet<QString> users);
    const QSet<QString>& newlyAddedMessageIds() const { return m_newlyAddedMessageIds; }
    void setNewlyAddedMessageIds(QSet<QString> ids);
    const std::optional<Message>& replyingTo() const { return m_replyingTo; }
    void setReplyingTo(std::optional<Message> message);
    bool isCurrentUserChannelAdmin() const { return m_isCurrentUserChannelAdmin; }
    void setIsCurrentUserChannelAdmin(bool value);
    const QList<ChannelMember>& channelMembers() const { return m_channelMembers; }
    void setChannelMembers(QList<ChannelMember> members);
    bool isLoadingOlder() const { return m_isLoadingOlder; }
    void setIsLoadingOlder(bool value);
    bool hasMoreOlder() const { return m_hasMoreOlder; }
    void setHasMoreOlder(bool value);
    const std::optional<QString>& oldestCursor() const { return m_oldestCursor; }
    void setOldestCursor(std::optional<QString> cursor);
    const QList<StagedAttachmentPtr>& stagedAttachments() const { return m_stagedAttachments; }
    void setStagedAttachments(QList<StagedAttachmentPtr> attachments);
    const std::shared_ptr<ConversationService>& conversationService() const { return m_conversationService; }
    AppState* appState() const { return m_appState; }
    // The session's client; null before configure().
    APIClient* apiClient() const;
    QObject* apiClientObject() const;
    const std::optional<TaskHandle>& newMessageCleanupTask() const { return m_newMessageCleanupTask; }
    void setNewMessageCleanupTask(std::optional<TaskHandle> task);
    const std::optional<TaskHandle>& cacheSyncTask() const { return m_cacheSyncTask; }
    void setCacheSyncTask(std::optional<TaskHandle> task);
    bool isRecoveringFromRelay() const { return m_isRecoveringFromRelay; }
    void setIsRecoveringFromRelay(bool value);
    const QList<MessageLayoutInfo>& messageLayout() const { return m_messageLayout; }
    void setMessageLayout(QList<MessageLayoutInfo> layout);
    const std::optional<QString>& editingMessageId() const { return m_editingMessageId; }
    void setEditingMessageId(std::optional<QString> id);

    ChatMessagesModel* messagesModel() const { return m_messagesModel; }
    Clock& clock() const { return m_clock; }

    // QML's side of the optional and set fields.
    QString loadErrorText() const { return m_loadError.value_or(QString()); }
    QString sendErrorText() const { return m_sendError.value_or(QString()); }
    QStringList typingUserList() const;
    QStringList newlyAddedMessageIdList() const;
    QString oldestCursorText() const { return m_oldestCursor.value_or(QString()); }
    QList<StagedAttachment*> stagedAttachmentObjects() const;
    QString editingMessageIdText() const { return m_editingMessageId.value_or(QString()); }
    QString currentUserIdText() const { return currentUserId().value_or(QString()); }

    // ---- Operations ----
    void configure(AppState* appState);
    // The application state's current user; never the last known one.
    std::optional<QString> currentUserId() const;
    // Trimmed text, or staged attachments that have all finished uploading.
    bool canSend() const;

    // Shows the cached list, then fetches the newest page (one retry after
    // kRetryDelayMs) and applies it. Never fails.
    QCoro::Task<void> loadMessages();
    // The success part of loadMessages: merges the newest page with the
    // entries it does not hold.
    void applyLoadedPage(QList<Message> page, std::optional<QString> nextCursor);
    // Fetches the page before oldestCursor and puts its new entries first.
    QCoro::Task<void> loadOlderMessages();
    // The success part of loadOlderMessages: the page's unknown, undeleted
    // entries go first and the cursor moves on.
    void applyOlderPage(QList<Message> page, std::optional<QString> nextCursor);
    QCoro::Task<void> fetchChannelMembers();
    // Writes messages into the memory cache kCacheSyncDelayMs later,
    // replacing a write still waiting.
    void scheduleCacheSync();
    // Always builds and assigns the layout, which notifies.
    void rebuildMessageLayout();

    // The prepared text of a message's content; "own" underlines its links.
    static RichText linkifiedContent(const QString& text, bool isOwn);

    // ---- Live events ----
    // Opens the conversation's chat connection; its events then reach this
    // view model, and no other, until another one connects.
    Q_INVOKABLE void connectChat();
    Q_INVOKABLE void disconnectChat();
    // Marks every loaded message of other users read: over the socket, or by
    // procedure when there is no chat connection.
    Q_INVOKABLE void markAsRead();
    // Reconnects and reloads once, for this conversation's id; a request
    // during a recovery is dropped.
    Q_INVOKABLE void recoverIfStale(const QString& conversationId);
    // The chat socket is back after a drop: the newest page is merged by id
    // (what came meanwhile joins the list, nothing doubles or moves), then
    // read marks and the sidebar row follow. One at a time; a request during
    // one runs once it ends.
    void catchUp(const QString& conversationId);

    void handleMessageReceived(const QString& conversationId, const Message& message,
                               const std::optional<QString>& tempId = std::nullopt);
    void handleTypingChange(const QString& conversationId, const QString& userId, bool isTyping);
    void handleMessageUpdated(const QString& conversationId, const QString& messageId, const LinkPreview& preview);
    void handleMessageRead(const QString& conversationId, const QString& messageId, const QDateTime& readAt);
    void handleMessageEdited(const QString& conversationId, const QString& messageId, const QString& content,
                             const std::optional<QDateTime>& editedAt);
    void handleMessageDeleted(const QString& conversationId, const QString& messageId);

    // ---- Sending and editing ----
    // Shows the message at once, then sends it over the socket, else by
    // procedure; when both fail the composer gets it back.
    Q_INVOKABLE void sendMessage();
    // An edit of a message still pending waits for its confirmation and
    // then goes out under the server's id.
    Q_INVOKABLE void submitEdit();
    // The Delete action: at once, or once a pending message is confirmed.
    // The entry leaves when the server's deletion comes back.
    Q_INVOKABLE void deleteMessage(const QString& messageId);
    // The quote of a reply to `repliedTo`.
    static ReplyInfo replyPreview(const Message& repliedTo);

    // ---- Attachments ----
    struct EncodedImage {
        QByteArray data;
        QString filename;
        QString mimeType;
    };
    enum class PastedFormat { png, jpeg, none };

    // By the file name's extension, in any case; "application/octet-stream"
    // for anything unlisted.
    static QString mimeType(const QString& filename);
    static bool isVideoMimeType(const QString& mimeType) { return mimeType.startsWith(QLatin1StringView("video/")); }
    static QStringList filePickerNameFilters();
    // PNG while it fits the limit, else JPEG, else PNG of any size; none
    // when neither encoding exists (no PNG size).
    static PastedFormat pastedImageFormat(std::optional<qsizetype> pngBytes, bool hasJpeg, qsizetype limit);
    static std::optional<EncodedImage> encodePastedImage(const QImage& image, qsizetype limit);

    // Asks the screen to show its open panel (filePickerRequested).
    Q_INVOKABLE void presentFilePicker();
    // The panel's choice: staged one after the other in its order, until
    // the view model goes.
    Q_INVOKABLE void stageChosenFiles(const QList<QUrl>& urls);
    QCoro::Task<void> stageFiles(QList<QUrl> urls);
    // Reads the file off the main thread; an unreadable one is skipped, one
    // over kMaxAttachmentBytes staged as failed without being read.
    QCoro::Task<void> stageFile(QUrl url);
    // Decodes off the main thread, then stages and uploads.
    QCoro::Task<void> stageImage(QByteArray data, QString filename, QString mimeType);
    // Stages at once; the upload starts after the frame step.
    void stageVideo(QByteArray data, QString filename, QString mimeType, QUrl fileUrl);
    // Encodes off the main thread; nothing is staged when it cannot be.
    QCoro::Task<void> stagePastedImage(QImage image);
    // One upload, never retried; its result lands on the object even after
    // it has left the list.
    void uploadStagedAttachment(StagedAttachmentPtr attachment);
    Q_INVOKABLE void removeStagedAttachment(StagedAttachment* attachment);
    // The system's (the multimedia plugin) unless a test sets another.
    void setVideoFrameExtractor(std::shared_ptr<VideoFrameExtractor> extractor);

    // ---- Reactions ----
    void toggleReaction(const QString& messageId, const std::optional<QString>& emoji,
                        const std::optional<CustomEmoji>& customEmoji);
    Q_INVOKABLE void toggleUnicodeReaction(const QString& messageId, const QString& emoji);
    // The workspace emoji of that id; nothing when the registry lacks it.
    Q_INVOKABLE void toggleCustomReaction(const QString& messageId, const QString& customEmojiId);
    void applyReactionChange(qsizetype index, const std::optional<QString>& emoji,
                             const std::optional<QString>& customEmojiId, std::optional<CustomEmoji> customEmoji,
                             const QString& userId, const QString& userName, bool remove);
    // `installedUserId` is the user signed in when the handlers went in.
    void handleReactionEvent(const QString& conversationId, const QString& messageId, const ReactionEvent& event,
                             bool remove, const QString& installedUserId);
    void applyReactionEvent(qsizetype index, const ReactionEvent& event, bool remove);

Q_SIGNALS:
    void messagesChanged();
    void inputTextChanged();
    void isLoadingChanged();
    void loadErrorChanged();
    void sendErrorChanged();
    // Each failure the send error is shown for, the same text again included.
    void sendFailed();
    // A deletion this screen asked for came back from the server.
    void deletionConfirmed();
    // The server has the user's reply, or the edit the user asked for.
    void replyConfirmed();
    void editConfirmed();
    void typingUsersChanged();
    void newlyAddedMessageIdsChanged();
    void replyingToChanged();
    void isCurrentUserChannelAdminChanged();
    void channelMembersChanged();
    void isLoadingOlderChanged();
    void hasMoreOlderChanged();
    void oldestCursorChanged();
    void stagedAttachmentsChanged();
    void appStateChanged();
    void newMessageCleanupTaskChanged();
    void cacheSyncTaskChanged();
    void isRecoveringFromRelayChanged();
    void messageLayoutChanged();
    void editingMessageIdChanged();
    void canSendChanged();
    void currentUserIdChanged();
    void filePickerRequested();

private:
    // What a send needs after sendMessage returned, and what the composer
    // gets back when it fails.
    struct SendJob {
        QString conversationId;
        QString content;
        QString tempId;
        std::optional<QString> replyToId;
        std::optional<QStringList> attachmentIds;
        std::optional<Message> replyingTo;
        QList<StagedAttachmentPtr> staged;
    };

    using HeldAction = PendingMessages::Change;

    QCoro::Task<void> runCacheSync(TaskHandle task);
    QCoro::Task<void> runNewMessageCleanup(TaskHandle task);
    QCoro::Task<void> runRecovery();
    QCoro::Task<void> runCatchUp();
    static QCoro::Task<void> runSend(QPointer<ChatViewModel> self, QPointer<WebSocketService> sockets,
                                     QPointer<PendingMessages> pending, std::shared_ptr<ConversationService> service,
                                     SendJob job);
    void applyFallbackReply(const SendJob& job, Message reply);
    void withdrawFailedSend(const SendJob& job, const QList<HeldAction>& held);
    // Holds a change to a pending message until the server knows it.
    void holdChange(const QString& tempId, HeldAction change);
    // The pending entry `tempId` became the server's `serverId`: what was
    // held for it goes out now.
    void confirmPending(const QString& tempId, const QString& serverId);
    bool isPending(const QString& id) const;
    // The entry's id for an id the user acted on, which may be the display
    // id of a row that has been confirmed since.
    QString currentIdOf(const QString& id) const;
    // Highlights arrivals until kNewMessageHighlightMs after the last one.
    void restartNewMessageCleanup();
    void showSendError();
    // The entry at `index` replaced, the layout left as it is.
    void replaceMessage(qsizetype index, Message message);
    // The prepared text and reply thumbnail of a message about to go in.
    void prepareIncoming(Message& message) const;
    // Whether a chat event is for this screen.
    bool isMine(const QString& conversationId) const { return conversationId == m_conversation->id(); }
    qsizetype indexOfId(const QString& id) const;
    // The two reaction events, heard with a copy of the current user's id.
    QList<QMetaObject::Connection> installReactionHandlers();
    // Writes the list into the memory cache, unless the session it was
    // loaded in has been reset since.
    void storeInCache();
    // Each entry's prepared text, computed only where the content or the
    // "own" flag changed since it was last prepared.
    void prepareContent(QList<Message>& messages) const;
    // Returns the range of the entries it changed, empty when none.
    static std::pair<qsizetype, qsizetype> fillReplyThumbnails(QList<Message>& messages);
    void updateCanSend();
    // What a layout is built from. The list is told by its revision: every
    // change of messages goes through adoptMessages, which bumps it.
    struct LayoutInputs {
        quint64 revision = 0;
        const Message* data = nullptr;
        qsizetype size = 0;
        bool isSelfChat = false;
        std::optional<QString> currentUserId;
        QTimeZone zone;
        friend bool operator==(const LayoutInputs&, const LayoutInputs&) = default;
    };
    LayoutInputs layoutInputs() const;
    // The layout, with what it was built from when known.
    void assignLayout(QList<MessageLayoutInfo> layout, std::optional<LayoutInputs> inputs);
    // rebuildMessageLayout, unless the layout shown was built from these
    // very inputs and so would come out the same.
    void refreshMessageLayout();
    // setMessages by swapping: `next` is left holding the previous list.
    void swapInMessages(QList<Message>& next);
    // The same for a list known to differ.
    void adoptMessages(QList<Message>& next);
    // The same, told whether every entry kept its place and what the list
    // model may take as unchanged.
    void adoptMessages(QList<Message>& next, bool inPlace, std::optional<ChatMessagesModel::Hint> hint);
    // The list with entries [from, from + removed) replaced by `inserted`,
    // built in the shared spare without copying the entries that stay when
    // the spare still holds this view model's previous list. False when
    // nothing changed.
    bool spliceMessages(qsizetype from, qsizetype removed, std::optional<Message> inserted);
    // The spare, holding a list equal to messages().
    QList<Message>& followingList();
    // Removes every entry of that id; returns how many went.
    qsizetype removeMessagesWithId(const QString& id);
    // The shared spare list, emptied, with room for `count` entries.
    static QList<Message>& spareMessages(qsizetype count);
    // Hands the spare's entries back while keeping its storage, once the
    // cache and the list model have let go of them.
    static void releaseSpareMessages();
    void appendStaged(StagedAttachmentPtr attachment);
    void stageTooLarge(const QString& filename, const QString& mimeType, qint64 size);
    static QCoro::Task<void> runUpload(StagedAttachmentPtr attachment, std::shared_ptr<ConversationService> service);
    static QCoro::Task<void> runVideoFrame(StagedAttachmentPtr attachment,
                                           std::shared_ptr<VideoFrameExtractor> extractor, Clock* clock, QUrl file,
                                           std::shared_ptr<ConversationService> service);
    void followStagedAttachments();

    const ConversationPtr m_conversation;
    QList<Message> m_messages;
    QString m_inputText;
    bool m_isLoading = false;
    std::optional<QString> m_loadError;
    std::optional<QString> m_sendError;
    QSet<QString> m_typingUsers;
    QSet<QString> m_newlyAddedMessageIds;
    QSet<QString> m_deletionsAsked;
    std::optional<Message> m_replyingTo;
    bool m_isCurrentUserChannelAdmin = false;
    QList<ChannelMember> m_channelMembers;
    bool m_isLoadingOlder = false;
    bool m_hasMoreOlder = false;
    std::optional<QString> m_oldestCursor;
    QList<StagedAttachmentPtr> m_stagedAttachments;
    // Shared, so a fire-and-forget task can keep it past the view model.
    const std::shared_ptr<ConversationService> m_conversationService;
    QPointer<AppState> m_appState;
    std::optional<TaskHandle> m_newMessageCleanupTask;
    std::optional<TaskHandle> m_cacheSyncTask;
    bool m_isRecoveringFromRelay = false;
    bool m_isCatchingUp = false;
    bool m_catchUpAgain = false;
    QList<MessageLayoutInfo> m_messageLayout;
    quint64 m_messagesRevision = 0;
    // None when the layout was assigned from elsewhere.
    std::optional<LayoutInputs> m_laidOutFrom;
    // The layout before the current one, its storage reused by the next rebuild.
    QList<MessageLayoutInfo> m_spareLayout;
    std::optional<QString> m_editingMessageId;
    // Edits sent and not yet echoed, by message id.
    QSet<QString> m_editsAsked;

    ChatMessagesModel* m_messagesModel;
    // What the list model's next update may take from the change that
    // led to it.
    std::optional<ChatMessagesModel::Hint> m_modelHint;
    Clock& m_clock;
    // Cancelled when the view model goes, so its waits end with it.
    TaskHandle m_life;
    // Bumped by every loadMessages: only the latest may apply its page.
    quint64 m_loadGeneration = 0;
    // The shared state's session this view model belongs to.
    quint64 m_session;
    bool m_canSend = false;
    std::optional<QString> m_lastCurrentUserId;
    std::shared_ptr<VideoFrameExtractor> m_frameExtractor;
};
