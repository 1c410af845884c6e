/*
 * Turns each call into one remote procedure: the arguments are moved into a named input record,
 * which goes to the API client with the procedure's name and the stop token. The reply type is the
 * first template argument. Nothing is caught here, so a failure reaches whoever awaits the task.
 */
#include "api/RecapService.h"

#include "api/APIClient.h"

RecapService::RecapService(APIClient& api)
    : m_api(&api)
{
}

// Named bodies: GCC 12 destroys a temporary in a co_await operand twice.

QCoro::Task<AgentInbox> RecapService::fetchInbox(QString organizationId, std::stop_token stop)
{
    std::optional<InboxInput> input = InboxInput { std::move(organizationId) };
    co_return co_await m_api->rpc<AgentInbox, InboxInput>(QStringLiteral("recap.inbox"), std::move(input),
                                                          std::move(stop));
}

QCoro::Task<std::optional<RecapPayload>> RecapService::fetchLatest(QString organizationId, std::optional<QString> type,
                                                                   std::stop_token stop)
{
    std::optional<LatestInput> input = LatestInput { std::move(organizationId), std::move(type) };
    // The reply type is itself optional, which is how a JSON null comes back as an empty result
    // instead of a payload.
    co_return co_await m_api->rpc<std::optional<RecapPayload>, LatestInput>(QStringLiteral("recap.latest"),
                                                                            std::move(input), std::move(stop));
}

QCoro::Task<RecapChatResponse> RecapService::chat(QString recapId, QList<QHash<QString, QString>> messages,
                                                  std::stop_token stop)
{
    std::optional<ChatInput> input = ChatInput { std::move(recapId), std::move(messages) };
    co_return co_await m_api->rpc<RecapChatResponse, ChatInput>(QStringLiteral("recap.chat"), std::move(input),
                                                                std::move(stop));
}
