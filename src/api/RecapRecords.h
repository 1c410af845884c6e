/*
 * Describes JSON replies as plain value records: each type's fields() table pairs a JSON key with
 * a member pointer, and the codec works from that table. The records nest, so an AgentInbox holds
 * four lists of small records, and a RecapPayload holds a RecapContent with stats, channels,
 * threads and contributors. Equality and hashing are handed to the codec as well. RecapChatMessage
 * stands apart: it has no table and is built locally by make(). A member added to a record needs
 * its line in fields() too.
 */
#pragma once

// Replies of "recap.inbox", "recap.latest" and "recap.chat", and the lines
// of the briefing chat. Needs nothing but the codec, so the fuzz target
// takes them without the client.

#include "model/Record.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// What a card of the inbox shows of a message: two or three lines.
inline constexpr qsizetype kMaxInboxPreview = 280;

// The time is kept as text, so equality compares its spelling: the same instant written with
// another offset makes a different record.
struct AgentInboxConversation {
    QString conversationId;
    QString conversationName;
    QString conversationType;
    QString lastMessagePreview;
    QString lastMessageAuthorName;
    QString lastMessageAuthorId;
    QString lastMessageAt;
    qint64 unreadCount = 0;

    // Identity is the conversation, not its last message, so the id stays the same when a new
    // message changes the preview. The reference points into this record and must not outlive it.
    const QString& id() const { return conversationId; }

    static constexpr const char* kTypeName = "AgentInboxConversation";
    // The return type is deduced, so this body must be seen before code that uses the table. The
    // table is a function-local static: built once, on the first call, with thread-safe
    // initialisation, and the returned reference stays valid from then on.
    static const auto& fields()
    {
        using namespace rec;
        using C = AgentInboxConversation;
        // Names and the preview carry a limit of their own as third argument; the ids, the type,
        // the time and the count pass none and get what req does by default.
        static const auto table = rec::FieldTable {
            req("conversationId", &C::conversationId),
            req("conversationName", &C::conversationName, rec::kMaxNameText),
            req("conversationType", &C::conversationType),
            req("lastMessagePreview", &C::lastMessagePreview, kMaxInboxPreview),
            req("lastMessageAuthorName", &C::lastMessageAuthorName, rec::kMaxNameText),
            req("lastMessageAuthorId", &C::lastMessageAuthorId),
            req("lastMessageAt", &C::lastMessageAt),
            req("unreadCount", &C::unreadCount),
        };
        return table;
    }
    // Equality and qHash have to agree, or a QSet or QHash would miss a record it holds. Both hand
    // the whole record to rec, so change them only as a pair.
    friend bool operator==(const AgentInboxConversation& a, const AgentInboxConversation& b)
    {
        return rec::equal(a, b);
    }
    friend size_t qHash(const AgentInboxConversation& r, size_t seed = 0) { return rec::hash(r, seed); }
};

struct AgentInboxMention {
    QString messageId;
    QString conversationId;
    QString conversationName;
    QString authorName;
    QString preview;
    QString createdAt;

    // Two mentions in one conversation share conversationId, so only the message tells them apart.
    const QString& id() const { return messageId; }

    static constexpr const char* kTypeName = "AgentInboxMention";
    static const auto& fields()
    {
        using namespace rec;
        using C = AgentInboxMention;
        static const auto table = rec::FieldTable {
            req("messageId", &C::messageId),
            req("conversationId", &C::conversationId),
            req("conversationName", &C::conversationName, rec::kMaxNameText),
            req("authorName", &C::authorName, rec::kMaxNameText),
            req("preview", &C::preview, kMaxInboxPreview),
            req("createdAt", &C::createdAt),
        };
        return table;
    }
    friend bool operator==(const AgentInboxMention& a, const AgentInboxMention& b) { return rec::equal(a, b); }
    friend size_t qHash(const AgentInboxMention& r, size_t seed = 0) { return rec::hash(r, seed); }
};

struct AgentInboxThread {
    QString parentMessageId;
    QString conversationId;
    QString conversationName;
    QString subject;
    qint64 newReplyCount = 0;
    QString lastReplyAuthorName;
    QString lastReplyAt;

    const QString& id() const { return parentMessageId; }

    static constexpr const char* kTypeName = "AgentInboxThread";
    static const auto& fields()
    {
        using namespace rec;
        using C = AgentInboxThread;
        static const auto table = rec::FieldTable {
            req("parentMessageId", &C::parentMessageId),
            req("conversationId", &C::conversationId),
            req("conversationName", &C::conversationName, rec::kMaxNameText),
            req("subject", &C::subject, kMaxInboxPreview),
            req("newReplyCount", &C::newReplyCount),
            req("lastReplyAuthorName", &C::lastReplyAuthorName, rec::kMaxNameText),
            req("lastReplyAt", &C::lastReplyAt),
        };
        return table;
    }
    friend bool operator==(const AgentInboxThread& a, const AgentInboxThread& b) { return rec::equal(a, b); }
    friend size_t qHash(const AgentInboxThread& r, size_t seed = 0) { return rec::hash(r, seed); }
};

struct AgentInboxDecision {
    QString parentMessageId;
    QString conversationId;
    QString conversationName;
    QString subject;
    QString aiSummary;
    QString sourceRecapId;

    // Comes from the same key as AgentInboxThread::id(), so a decision and a moved thread can have
    // equal ids. A view that merges the lists has to key on the kind of entry as well.
    const QString& id() const { return parentMessageId; }

    static constexpr const char* kTypeName = "AgentInboxDecision";
    static const auto& fields()
    {
        using namespace rec;
        using C = AgentInboxDecision;
        // subject and aiSummary share the preview limit here, whereas RecapKeyThread passes no
        // limit for its members of the same names.
        static const auto table = rec::FieldTable {
            req("parentMessageId", &C::parentMessageId),
            req("conversationId", &C::conversationId),
            req("conversationName", &C::conversationName, rec::kMaxNameText),
            req("subject", &C::subject, kMaxInboxPreview),
            req("aiSummary", &C::aiSummary, kMaxInboxPreview),
            req("sourceRecapId", &C::sourceRecapId),
        };
        return table;
    }
    friend bool operator==(const AgentInboxDecision& a, const AgentInboxDecision& b) { return rec::equal(a, b); }
    friend size_t qHash(const AgentInboxDecision& r, size_t seed = 0) { return rec::hash(r, seed); }
};

// The lists are independent and nothing here removes duplicates, so one conversation may turn up
// in several of them.
struct AgentInbox {
    QList<AgentInboxConversation> awaitingReply;
    QList<AgentInboxMention> mentions;
    QList<AgentInboxThread> threadsMoved;
    QList<AgentInboxDecision> pendingDecisions;

    // The inbox with all four lists empty.
    static const AgentInbox& empty()
    {
        // One shared const object, built on the first call, so callers may keep the reference
        // instead of a copy. It cannot be an inline static member, because the class is still
        // incomplete at that point.
        static const AgentInbox value;
        return value;
    }
    bool isEmpty() const
    {
        // True exactly when total() is 0. A fifth list would have to be added here, in total() and
        // in fields().
        return awaitingReply.isEmpty() && mentions.isEmpty() && threadsMoved.isEmpty() && pendingDecisions.isEmpty();
    }
    qint64 total() const
    {
        // Counts entries, not unread messages: two conversations with unreadCount 5 and 7 plus one
        // mention give 2 + 1 + 0 + 0 = 3. An item that stands in two lists counts twice.
        return awaitingReply.size() + mentions.size() + threadsMoved.size() + pendingDecisions.size();
    }

    static constexpr const char* kTypeName = "AgentInbox";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("awaitingReply", &AgentInbox::awaitingReply),
            req("mentions", &AgentInbox::mentions),
            req("threadsMoved", &AgentInbox::threadsMoved),
            req("pendingDecisions", &AgentInbox::pendingDecisions),
        };
        return table;
    }
    friend bool operator==(const AgentInbox& a, const AgentInbox& b) { return rec::equal(a, b); }
    friend size_t qHash(const AgentInbox& r, size_t seed = 0) { return rec::hash(r, seed); }
};

// Has no id, as it is only a part of RecapContent. The zeros matter: without them a default-built
// record would hold indeterminate numbers.
struct RecapStats {
    qint64 totalMessages = 0;
    qint64 totalChannels = 0;
    qint64 totalParticipants = 0;
    qint64 totalReactions = 0;
    qint64 totalThreads = 0;

    static constexpr const char* kTypeName = "RecapStats";
    static const auto& fields()
    {
        using namespace rec;
        using C = RecapStats;
        static const auto table = rec::FieldTable {
            req("totalMessages", &C::totalMessages),         req("totalChannels", &C::totalChannels),
            req("totalParticipants", &C::totalParticipants), req("totalReactions", &C::totalReactions),
            req("totalThreads", &C::totalThreads),
        };
        return table;
    }
    friend bool operator==(const RecapStats& a, const RecapStats& b) { return rec::equal(a, b); }
    friend size_t qHash(const RecapStats& r, size_t seed = 0) { return rec::hash(r, seed); }
};

struct RecapHotChannel {
    QString channelId;
    QString channelName;
    QString channelType;
    qint64 messageCount = 0;
    // Bare strings, where RecapContent::contributors has records with an id, a name and a count.
    QList<QString> topContributors;

    const QString& id() const { return channelId; }

    static constexpr const char* kTypeName = "RecapHotChannel";
    static const auto& fields()
    {
        using namespace rec;
        using C = RecapHotChannel;
        static const auto table = rec::FieldTable {
            req("channelId", &C::channelId),
            req("channelName", &C::channelName),
            req("channelType", &C::channelType),
            req("messageCount", &C::messageCount),
            req("topContributors", &C::topContributors),
        };
        return table;
    }
    friend bool operator==(const RecapHotChannel& a, const RecapHotChannel& b) { return rec::equal(a, b); }
    friend size_t qHash(const RecapHotChannel& r, size_t seed = 0) { return rec::hash(r, seed); }
};

struct RecapKeyThread {
    QString parentMessageId;
    QString channelId;
    QString channelName;
    QString subject;
    qint64 replyCount = 0;
    qint64 reactionCount = 0;
    // Plain text rather than an enum, so a value this build does not know still fits; code that
    // branches on it needs a default case.
    QString status;
    QString aiSummary;

    const QString& id() const { return parentMessageId; }

    static constexpr const char* kTypeName = "RecapKeyThread";
    static const auto& fields()
    {
        using namespace rec;
        using C = RecapKeyThread;
        static const auto table = rec::FieldTable {
            req("parentMessageId", &C::parentMessageId),
            req("channelId", &C::channelId),
            req("channelName", &C::channelName),
            req("subject", &C::subject),
            req("replyCount", &C::replyCount),
            req("reactionCount", &C::reactionCount),
            req("status", &C::status),
            req("aiSummary", &C::aiSummary),
        };
        return table;
    }
    friend bool operator==(const RecapKeyThread& a, const RecapKeyThread& b) { return rec::equal(a, b); }
    friend size_t qHash(const RecapKeyThread& r, size_t seed = 0) { return rec::hash(r, seed); }
};

struct RecapContributor {
    QString userId;
    QString userName;
    qint64 messageCount = 0;

    // Matches the same user across two recaps; comparing whole records would not, since
    // messageCount takes part in equality.
    const QString& id() const { return userId; }

    static constexpr const char* kTypeName = "RecapContributor";
    static const auto& fields()
    {
        using namespace rec;
        using C = RecapContributor;
        static const auto table = rec::FieldTable {
            req("userId", &C::userId),
            req("userName", &C::userName),
            req("messageCount", &C::messageCount),
        };
        return table;
    }
    friend bool operator==(const RecapContributor& a, const RecapContributor& b) { return rec::equal(a, b); }
    friend size_t qHash(const RecapContributor& r, size_t seed = 0) { return rec::hash(r, seed); }
};

struct RecapContent {
    QString summary;
    RecapStats stats;
    QList<RecapHotChannel> hotChannels;
    QList<RecapKeyThread> keyThreads;
    QList<QString> highlights;
    // An absent list and an empty one are different values and compare unequal. Test for a value
    // first: dereferencing an absent optional is undefined behaviour. The same holds for
    // contributors.
    std::optional<QList<QString>> openItems;
    std::optional<QList<RecapContributor>> contributors;

    static constexpr const char* kTypeName = "RecapContent";
    static const auto& fields()
    {
        using namespace rec;
        using C = RecapContent;
        static const auto table = rec::FieldTable {
            req("summary", &C::summary),           req("stats", &C::stats),
            req("hotChannels", &C::hotChannels),   req("keyThreads", &C::keyThreads),
            req("highlights", &C::highlights),     opt("openItems", &C::openItems),
            opt("contributors", &C::contributors),
        };
        return table;
    }
    friend bool operator==(const RecapContent& a, const RecapContent& b) { return rec::equal(a, b); }
    friend size_t qHash(const RecapContent& r, size_t seed = 0) { return rec::hash(r, seed); }
};

// One recap; its times stay the text the server sent.
struct RecapPayload {
    // A data member, not an id() method as in the list records. A class cannot have both under one
    // name, so generic code that calls id() does not compile for this type.
    QString id;
    QString type;
    QString periodStart;
    QString periodEnd;
    RecapContent content;
    QString model;
    // Absent is not the same as 0 here, while the plain tokenCount of RecapChatResponse cannot
    // express that difference.
    std::optional<qint64> tokenCount;
    QString createdAt;

    static constexpr const char* kTypeName = "RecapPayload";
    static const auto& fields()
    {
        using namespace rec;
        using C = RecapPayload;
        // content is a single entry although it holds nested lists: its inner keys stand in
        // RecapContent::fields(), so a change to the shape of the content is made there.
        static const auto table = rec::FieldTable {
            req("id", &C::id),
            req("type", &C::type),
            req("periodStart", &C::periodStart),
            req("periodEnd", &C::periodEnd),
            req("content", &C::content),
            req("model", &C::model),
            opt("tokenCount", &C::tokenCount),
            req("createdAt", &C::createdAt),
        };
        return table;
    }
    friend bool operator==(const RecapPayload& a, const RecapPayload& b) { return rec::equal(a, b); }
    friend size_t qHash(const RecapPayload& r, size_t seed = 0) { return rec::hash(r, seed); }
};

// Carries no id, role or time, so it cannot stand as a line of the chat by itself;
// RecapChatMessage has those.
struct RecapChatResponse {
    QString response;
    qint64 tokenCount = 0;

    static constexpr const char* kTypeName = "RecapChatResponse";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("response", &RecapChatResponse::response),
            req("tokenCount", &RecapChatResponse::tokenCount),
        };
        return table;
    }
    friend bool operator==(const RecapChatResponse& a, const RecapChatResponse& b) { return rec::equal(a, b); }
    friend size_t qHash(const RecapChatResponse& r, size_t seed = 0) { return rec::hash(r, seed); }
};

// One line of the briefing chat, kept only in memory.
struct RecapChatMessage {
    QString id;
    QString role; // "user" or "agent"
    QString content;
    // A real date, unlike the text times of the server's records, as it is read from the local
    // clock. That clock can be set back, so the order of lines should not rest on it.
    QDateTime createdAt;

    // A new upper-case UUID and the local time of now.
    static RecapChatMessage make(QString role, QString content)
    {
        // QUuid writes lower-case hex, hence toUpper(); the result has 36 characters, hyphens
        // included. This is aggregate initialisation in member order: swapping role and content in
        // the struct would still compile, both being QString, and would mix them up.
        return { QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), std::move(role), std::move(content),
                 QDateTime::currentDateTime() };
    }

    friend bool operator==(const RecapChatMessage& a, const RecapChatMessage& b)
    {
        // The id takes part, so two make() calls with the same role and text give unequal lines,
        // while a copy stays equal. With no fields() table the members are listed by hand, and a
        // new one must be added here.
        return a.id == b.id && a.role == b.role && a.content == b.content && a.createdAt == b.createdAt;
    }
};
