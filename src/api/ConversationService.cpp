/*
 * Turns method calls into RPC requests and replies into model values. A method packs its arguments
 * into that procedure's input record, awaits the typed reply, then maps it or, where the caller
 * needs nothing back, drops it. Nothing is cached or retried here, and nothing catches, so an
 * exception from the awaited request leaves through the returned task. The shared state is the API
 * client and m_reads, whose token is handed to the member and message reads.
 */
#include "api/ConversationService.h"

#include "api/APIClient.h"
#include "api/ConversationMapping.h"
#include "model/Log.h"

namespace R = ConversationRecords;
using ConversationMapping::mapList;

namespace {

const QLatin1StringView kTag("[ConversationService]");

// Request bodies are named locals: GCC 12 destroys a braced temporary inside
// a co_await expression twice.

template <class Reply, class Input>
QCoro::Task<Reply> call(APIClient& api, const char* procedure, Input input, std::stop_token stop = {})
{
    // Not a coroutine itself: it returns the client's task directly, so the procedure name is
    // already a QString and the input already moved when the caller starts waiting. With the
    // default token, which has no stop state, a stop can never be requested.
    return api.rpc<Reply, Input>(QString::fromLatin1(procedure), std::optional<Input>(std::move(input)),
                                 std::move(stop));
}

} // namespace

// Delegates to the constructor taking a client, so default-built services use the shared one.
ConversationService::ConversationService()
    : ConversationService(APIClient::shared())
{
}

QCoro::Task<QList<ConversationPtr>> ConversationService::listConversations(QString organizationId)
{
    R::listConversations::ListDMsInput input { organizationId };
    const auto reply = co_await call<R::listConversations::Reply>(api, "conversation.list", std::move(input));
    co_return mapList(reply, &ConversationService::conversationFromDM);
}

// Parameters are taken by value so that they live in the coroutine frame; otherUserId is read
// again after the await, when a caller's reference could be gone.
QCoro::Task<ConversationPtr> ConversationService::getOrCreateDM(QString otherUserId, QString organizationId)
{
    R::getOrCreateDM::GetOrCreateInput input { otherUserId, organizationId };
    const auto reply = co_await call<R::getOrCreateDM::Reply>(api, "conversation.dm", std::move(input));
    co_return conversationFromChannel(reply, otherUserId);
}

// An empty id list is not short-circuited; the request still goes out.
QCoro::Task<QList<ConversationSidebarSnapshot>> ConversationService::fetchSidebarSnapshots(
    QList<QString> conversationIds)
{
    R::fetchSidebarSnapshots::Input input { conversationIds };
    const auto reply
        = co_await call<R::fetchSidebarSnapshots::Reply>(api, "conversation.sidebar-snapshots", std::move(input));
    co_return mapList(reply.snapshots, &ConversationService::snapshotFromResponse);
}

QCoro::Task<void> ConversationService::markAsRead(QString conversationId)
{
    R::markAsRead::MarkAsReadInput input { conversationId };
    co_await call<R::markAsRead::Reply>(api, "conversation.read", std::move(input));
}

// The flag replies only have to decode; their value is not used.
QCoro::Task<void> ConversationService::pin(QString conversationId)
{
    R::pin::Input input { conversationId };
    co_await call<R::pin::Reply>(api, "conversation.pin", std::move(input));
}

QCoro::Task<void> ConversationService::unpin(QString conversationId)
{
    R::unpin::Input input { conversationId };
    co_await call<R::unpin::Reply>(api, "conversation.unpin", std::move(input));
}

// The ids go out in the order given, without a check for duplicates or gaps.
QCoro::Task<void> ConversationService::reorderPins(QList<QString> conversationIds)
{
    R::reorderPins::Input input { conversationIds };
    co_await call<R::reorderPins::Reply>(api, "conversation.reorder-pins", std::move(input));
}

QCoro::Task<void> ConversationService::closeConversation(QString conversationId)
{
    R::closeConversation::Input input { conversationId };
    co_await call<R::closeConversation::Reply>(api, "conversation.close", std::move(input));
}

QCoro::Task<Message> ConversationService::sendMessage(QString conversationId, QString content,
                                                      std::optional<QString> replyToId,
                                                      std::optional<QList<QString>> attachmentIds)
{
    // Filled by position, and the first two are both strings, so swapping them would still
    // compile. An absent attachment list and an empty one stay distinct in this record.
    R::sendMessage::SendMessageInput input { conversationId, content, replyToId, attachmentIds };
    const auto reply = co_await call<R::sendMessage::Reply>(api, "conversation.send", std::move(input));
    co_return messageFromSendResponse(reply);
}

QCoro::Task<QList<ChannelMember>> ConversationService::fetchMembers(QString conversationId)
{
    Log::line(kTag, QStringLiteral("Fetching members for channel: ") + conversationId);
    R::fetchMembers::Input input { conversationId };
    // The token is taken when the request is made, so one stop on that source reaches this read
    // and a fetchMessages in flight together. If the await throws, the count below is not logged.
    const auto reply
        = co_await call<R::fetchMembers::Reply>(api, "conversation.members", std::move(input), m_reads.get_token());
    Log::line(kTag, QStringLiteral("Got %1 members").arg(reply.members.size()));
    co_return mapList(reply.members, &ConversationService::memberFromResponse);
}

QCoro::Task<ConversationService::MessagesPage> ConversationService::fetchMessages(QString conversationId,
                                                                                  std::optional<QString> cursor,
                                                                                  qint64 limit)
{
    R::fetchMessages::GetMessagesInput input { .channelId = conversationId, .cursor = cursor, .limit = limit };
    const auto reply
        = co_await call<R::fetchMessages::Reply>(api, "conversation.messages", std::move(input), m_reads.get_token());
    // The cursor is passed on untouched; this method keeps no paging position, so the caller has
    // to hold it between pages.
    co_return MessagesPage { mapList(reply.messages, &ConversationService::messageFromResponse), reply.nextCursor };
}

QCoro::Task<void> ConversationService::updateChannel(QString conversationId, std::optional<QString> name,
                                                     std::optional<QString> description)
{
    // Name and description share a type, so their order matters. Both may be empty optionals; that
    // case is sent too.
    R::updateChannel::Input input { conversationId, name, description };
    co_await call<R::updateChannel::Reply>(api, "channel.update", std::move(input));
}

QCoro::Task<void> ConversationService::deleteChannel(QString conversationId)
{
    R::deleteChannel::Input input { .channelId = conversationId };
    co_await call<R::deleteChannel::Reply>(api, "channel.delete", std::move(input));
}

QCoro::Task<bool> ConversationService::removeMember(QString conversationId, QString userId)
{
    R::removeMember::Input input { conversationId, userId };
    const auto reply = co_await call<R::removeMember::Reply>(api, "channel.remove-member", std::move(input));
    // A refusal reported as success = false comes back as a plain value, not an exception, so
    // callers must check the result.
    co_return reply.success;
}

QCoro::Task<ConversationService::MediaPage> ConversationService::fetchMedia(QString conversationId,
                                                                            std::optional<QString> cursor, qint64 limit)
{
    R::fetchMedia::Input input { conversationId, cursor, limit };
    const auto reply = co_await call<R::fetchMedia::Reply>(api, "conversation.media", std::move(input));
    // Unlike a message page, this one also carries the server's hasMore flag, copied rather than
    // derived from the cursor.
    co_return MediaPage { mapList(reply.attachments, &ConversationService::mediaItemFromResponse), reply.nextCursor,
                          reply.hasMore };
}

// Cancelled by the caller's own token, not m_reads, so stopping the member and message reads
// leaves this request running.
QCoro::Task<QList<ReadReceipt>> ConversationService::fetchReadBy(QString messageId, std::stop_token stop)
{
    std::optional<R::fetchReadBy::Input> input = R::fetchReadBy::Input { messageId };
    const auto reply = co_await api.rpc<R::fetchReadBy::Reply, R::fetchReadBy::Input>(
        QStringLiteral("conversation.read-by"), std::move(input), std::move(stop));
    co_return mapList(reply, &ConversationService::receiptFromResponse);
}
