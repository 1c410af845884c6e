#pragma once

#include "api/ConversationRecords.h"
#include "api/ConversationResults.h"
#include "model/Conversation.h"

#include <QCoro/QCoroTask>

#include <stop_token>

class APIClient;

// The client of every remote procedure on conversations, channels and
// messages. It keeps nothing but the client it calls and the stop of its
// reads, so owners make their own instance. Failures of the client (transport, APIError) pass through
// unchanged; retries, rollbacks and what the user sees are the callers' part.
//
// Each operation reads `api` only before its first suspension and maps the
// reply through static functions, so a service destroyed while a call is in
// flight is never touched again.
class ConversationService final {
public:
    static constexpr qint64 kPageSize = 50;

    struct MessagesPage {
        QList<Message> messages;
        std::optional<QString> nextCursor;
    };

    struct MediaPage {
        QList<MediaGalleryItem> items;
        std::optional<QString> nextCursor;
        bool hasMore = false;
    };

    // Over the process-wide client.
    ConversationService();
    explicit ConversationService(APIClient& client)
        : api(client)
    {
    }

    APIClient& api;

    // ---- Operations (each posts one procedure) ----
    QCoro::Task<QList<ConversationPtr>> listConversations(QString organizationId);
    QCoro::Task<ConversationPtr> getOrCreateDM(QString otherUserId, QString organizationId);
    // A conversation the server has no snapshot for is simply not in the result.
    QCoro::Task<QList<ConversationSidebarSnapshot>> fetchSidebarSnapshots(QList<QString> conversationIds);
    QCoro::Task<void> markAsRead(QString conversationId);
    QCoro::Task<void> pin(QString conversationId);
    QCoro::Task<void> unpin(QString conversationId);
    QCoro::Task<void> reorderPins(QList<QString> conversationIds);
    QCoro::Task<void> closeConversation(QString conversationId);
    QCoro::Task<Message> sendMessage(QString conversationId, QString content,
                                     std::optional<QString> replyToId = std::nullopt,
                                     std::optional<QList<QString>> attachmentIds = std::nullopt);
    QCoro::Task<QList<ChannelMember>> fetchMembers(QString conversationId);
    // Also marks the conversation read on the server, for older pages too.
    QCoro::Task<MessagesPage> fetchMessages(QString conversationId, std::optional<QString> cursor = std::nullopt,
                                            qint64 limit = kPageSize);
    QCoro::Task<void> updateChannel(QString conversationId, std::optional<QString> name,
                                    std::optional<QString> description);
    QCoro::Task<void> deleteChannel(QString conversationId);
    // The reply's "success": a server may refuse by answering false.
    QCoro::Task<bool> removeMember(QString conversationId, QString userId);
    QCoro::Task<MediaPage> fetchMedia(QString conversationId, std::optional<QString> cursor = std::nullopt,
                                      qint64 limit = kPageSize);
    // A stop aborts the request; it then throws TransportError (cancelled).
    QCoro::Task<QList<ReadReceipt>> fetchReadBy(QString messageId, std::stop_token stop = {});

    // For an owner that goes: its page and member loads still out are
    // aborted and throw TransportError (cancelled), as a load left on a
    // shared client would outlive the owner until the server answered, or
    // the application. Writes are left to finish.
    void endReads() { m_reads.request_stop(); }

    // ---- Mapping of replies (never fails) ----
    using UserResponse = ConversationRecords::shape::UserResponse;
    using DMResponse = ConversationRecords::listConversations::DMResponse;
    using ShortMessageResponse = ConversationRecords::shape::ShortMessageResponse;
    using ChannelResponse = ConversationRecords::getOrCreateDM::ChannelResponse;
    using SnapshotResponse = ConversationRecords::fetchSidebarSnapshots::Response::SnapshotResponse;
    using PageMessageResponse = ConversationRecords::fetchMessages::APIMessagesResponse::MessageResponse;
    using ReactionResponse = ConversationRecords::fetchMessages::ReactionResponse;
    using ReplyToResponse = ConversationRecords::shape::ReplyToResponse;
    using SentMessageResponse = ConversationRecords::sendMessage::MessageResponse;
    using MemberResponse = ConversationRecords::fetchMembers::MemberResponse;
    using ReadByResponse = ConversationRecords::fetchReadBy::ReadByResponse;
    using AttachmentItem = ConversationRecords::fetchMedia::AttachmentItem;

    static User userFromResponse(const UserResponse& user);
    static ConversationPtr conversationFromDM(const DMResponse& dm);
    static Message messageFromDMMessage(const ShortMessageResponse& message, const QString& conversationId);
    static Message messageFromSnapshot(const ShortMessageResponse& message, const QString& conversationId);
    static Message messageFromResponse(const PageMessageResponse& message);
    static ReactionSummary reactionFromResponse(const ReactionResponse& reaction);
    static QString reactionKey(const ReactionResponse& reaction);
    static ReplyInfo replyInfoFromResponse(const ReplyToResponse& reply);

    // The direct message found or created for `otherUserId`.
    static ConversationPtr conversationFromChannel(const ChannelResponse& channel, const QString& otherUserId);
    static ConversationSidebarSnapshot snapshotFromResponse(const SnapshotResponse& snapshot);
    static Message messageFromSendResponse(const SentMessageResponse& message);
    static ChannelMember memberFromResponse(const MemberResponse& member);
    static ReadReceipt receiptFromResponse(const ReadByResponse& reader);
    static MediaGalleryItem mediaItemFromResponse(const AttachmentItem& item);

private:
    std::stop_source m_reads;
};
