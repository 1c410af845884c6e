#pragma once

// An agent service that answers the inbox it was given at once, and has no
// briefing or chat: what the inbox benchmarks draw from.
#include "api/RecapService.h"

namespace bench {

// Answers the inbox it was given at once.
class HeldInbox final : public RecapServicing {
public:
    explicit HeldInbox(AgentInbox inbox)
        : m_inbox(std::move(inbox))
    {
    }
    QCoro::Task<AgentInbox> fetchInbox(QString, std::stop_token) override { co_return AgentInbox(m_inbox); }
    QCoro::Task<std::optional<RecapPayload>> fetchLatest(QString, std::optional<QString>, std::stop_token) override
    {
        co_return std::nullopt;
    }
    QCoro::Task<RecapChatResponse> chat(QString, QList<QHash<QString, QString>>, std::stop_token) override
    {
        co_return RecapChatResponse {};
    }

private:
    AgentInbox m_inbox;
};

} // namespace bench
