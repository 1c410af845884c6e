/*
 * Separates the interface a screen calls from the implementation that talks to the API client, so
 * another RecapServicing can take its place. The nested input structs describe the request bodies
 * with the same kind of field table as the replies. Arguments are taken by value because a
 * coroutine may still need them after the caller's own variables are gone.
 */
#pragma once

#include "api/RecapRecords.h"

#include <QHash>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <stop_token>

class APIClient;

// The agent screen's three procedures. A stop aborts the request at the
// source; the call then fails as cancelled.
class RecapServicing {
public:
    virtual ~RecapServicing() = default;

    // A default-made stop token has no stop state, so a call without one cannot be stopped.
    // Default arguments follow the static type of the object, not the override, so those in
    // RecapService must stay equal to these.
    virtual QCoro::Task<AgentInbox> fetchInbox(QString organizationId, std::stop_token stop = {}) = 0;
    // Nothing when the server has no such recap (a JSON null).
    virtual QCoro::Task<std::optional<RecapPayload>> fetchLatest(QString organizationId, std::optional<QString> type,
                                                                 std::stop_token stop = {})
        = 0;
    virtual QCoro::Task<RecapChatResponse> chat(QString recapId, QList<QHash<QString, QString>> messages,
                                                std::stop_token stop = {})
        = 0;
};

class RecapService final : public RecapServicing {
public:
    struct InboxInput {
        QString organizationId;

        static constexpr const char* kTypeName = "Input";
        static const auto& fields()
        {
            static const auto table = rec::FieldTable { rec::req("organizationId", &InboxInput::organizationId) };
            return table;
        }
    };
    struct LatestInput {
        QString organizationId;
        // Left out of the JSON when absent.
        std::optional<QString> type;

        static constexpr const char* kTypeName = "Input";
        static const auto& fields()
        {
            static const auto table = rec::FieldTable { rec::req("organizationId", &LatestInput::organizationId),
                                                        rec::opt("type", &LatestInput::type) };
            return table;
        }
    };
    struct ChatInput {
        QString recapId;
        // One hash per message, from key to text. QHash keeps no order, so the order of keys
        // within a message is not fixed; the order of messages is.
        QList<QHash<QString, QString>> messages;

        static constexpr const char* kTypeName = "Input";
        static const auto& fields()
        {
            static const auto table = rec::FieldTable { rec::req("recapId", &ChatInput::recapId),
                                                        rec::req("messages", &ChatInput::messages) };
            return table;
        }
    };

    // Keeps only the address of the client, which is therefore never null but must outlive the
    // service and its running calls.
    explicit RecapService(APIClient& api);

    QCoro::Task<AgentInbox> fetchInbox(QString organizationId, std::stop_token stop = {}) override;
    QCoro::Task<std::optional<RecapPayload>> fetchLatest(QString organizationId, std::optional<QString> type,
                                                         std::stop_token stop = {}) override;
    QCoro::Task<RecapChatResponse> chat(QString recapId, QList<QHash<QString, QString>> messages,
                                        std::stop_token stop = {}) override;

    APIClient& api() const { return *m_api; }

private:
    APIClient* m_api;
};
