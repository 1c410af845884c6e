#pragma once

// The payloads of the events the server sends on a socket, one record per
// event type, decoded by the record codec like any HTTP reply. A required
// key that is missing or mistyped fails the record, which drops the event;
// the socket's optional keys are lenient (a value of the wrong type reads as
// absent). Time strings stay strings here: what an unparsable one means
// (absent, or the moment of receipt) is the event's own rule.

#include "MessageParts.h"
#include "Record.h"
#include "User.h"

#include <QString>

#include <optional>

// One reaction change seen on a chat connection, as its listeners get it.
struct ReactionEvent {
    std::optional<QString> emoji;
    std::optional<QString> customEmojiId;
    QString userId;
    std::optional<QString> userName;

    friend bool operator==(const ReactionEvent&, const ReactionEvent&) = default;
};

namespace socketevent {

#define ZELK_SOCKET_EVENT_COMPARISON(Type)                                                                             \
    friend bool operator==(const Type& a, const Type& b) { return rec::equal(a, b); }                                  \
    friend size_t qHash(const Type& r, size_t seed = 0) { return rec::hash(r, seed); }

// ---- Chat connection ----------------------------------------------------------

struct LinkPreviewPayload {
    std::optional<QString> url; // absent reads as the empty address
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> image;
    std::optional<QString> siteName;
    std::optional<QString> favicon;

    LinkPreview toLinkPreview() const
    {
        return { url.value_or(QString()), title, description, image, siteName, favicon };
    }

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            lenient("url", &LinkPreviewPayload::url),
            lenient("title", &LinkPreviewPayload::title, kMaxPreviewText),
            lenient("description", &LinkPreviewPayload::description, kMaxPreviewText),
            lenient("image", &LinkPreviewPayload::image),
            lenient("siteName", &LinkPreviewPayload::siteName, kMaxNameText),
            lenient("favicon", &LinkPreviewPayload::favicon),
        };
        return table;
    }
    ZELK_SOCKET_EVENT_COMPARISON(LinkPreviewPayload)
};

// "message:update"
struct MessageUpdate {
    QString messageId;
    LinkPreviewPayload linkPreview;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("messageId", &MessageUpdate::messageId),
            req("linkPreview", &MessageUpdate::linkPreview),
        };
        return table;
    }
    ZELK_SOCKET_EVENT_COMPARISON(MessageUpdate)
};

// "message:read"
struct MessageRead {
    QString messageId;
    QString readAt;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("messageId", &MessageRead::messageId),
            req("readAt", &MessageRead::readAt),
        };
        return table;
    }
    ZELK_SOCKET_EVENT_COMPARISON(MessageRead)
};

// "message:edit"
struct MessageEdit {
    QString messageId;
    QString content;
    std::optional<QString> editedAt;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("messageId", &MessageEdit::messageId),
            req("content", &MessageEdit::content, kMaxMessageText),
            lenient("editedAt", &MessageEdit::editedAt),
        };
        return table;
    }
    ZELK_SOCKET_EVENT_COMPARISON(MessageEdit)
};

// "message:delete"
struct MessageDelete {
    QString messageId;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable { req("messageId", &MessageDelete::messageId) };
        return table;
    }
    ZELK_SOCKET_EVENT_COMPARISON(MessageDelete)
};

// "typing:start" and "typing:stop"
struct Typing {
    QString userId;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable { req("userId", &Typing::userId) };
        return table;
    }
    ZELK_SOCKET_EVENT_COMPARISON(Typing)
};

struct Reactor {
    std::optional<QString> name;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable { lenient("name", &Reactor::name, kMaxNameText) };
        return table;
    }
    ZELK_SOCKET_EVENT_COMPARISON(Reactor)
};

// "reaction:added" and "reaction:removed"
struct ReactionChange {
    QString messageId;
    QString userId;
    std::optional<QString> emoji;
    std::optional<QString> customEmojiId;
    std::optional<Reactor> user;

    // An added reaction without a name is from "Unknown"; a removed one keeps none.
    ReactionEvent toEvent(bool added) const
    {
        std::optional<QString> name = user ? user->name : std::nullopt;
        if (!name && added)
            name = QStringLiteral("Unknown");
        return { emoji, customEmojiId, userId, std::move(name) };
    }

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("messageId", &ReactionChange::messageId),
            req("userId", &ReactionChange::userId),
            lenient("emoji", &ReactionChange::emoji, kMaxEmojiText),
            lenient("customEmojiId", &ReactionChange::customEmojiId),
            lenient("user", &ReactionChange::user),
        };
        return table;
    }
    ZELK_SOCKET_EVENT_COMPARISON(ReactionChange)
};

// ---- Presence connection ------------------------------------------------------

// One element of "room:joined": kept only with both keys usable.
struct PresenceEntry {
    std::optional<QString> userId;
    std::optional<UserStatus> status;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            lenient("userId", &PresenceEntry::userId),
            lenient("status", &PresenceEntry::status),
        };
        return table;
    }
    ZELK_SOCKET_EVENT_COMPARISON(PresenceEntry)
};

// "room:joined": without a list made only of objects, no list at all.
struct RoomJoined {
    std::optional<QList<PresenceEntry>> users;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable { lenient("users", &RoomJoined::users) };
        return table;
    }
    ZELK_SOCKET_EVENT_COMPARISON(RoomJoined)
};

// "presence:update": a status outside the four texts fails the record.
struct PresenceUpdate {
    QString userId;
    UserStatus status = UserStatus::offline;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("userId", &PresenceUpdate::userId),
            req("status", &PresenceUpdate::status),
        };
        return table;
    }
    ZELK_SOCKET_EVENT_COMPARISON(PresenceUpdate)
};

// "notification:new"
struct NotificationNew {
    QString channelId;
    QString senderName;
    QString content;
    std::optional<QString> messageId;
    std::optional<QString> createdAt;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("channelId", &NotificationNew::channelId),
            req("senderName", &NotificationNew::senderName, kMaxNameText),
            req("content", &NotificationNew::content, kMaxMessageText),
            lenient("messageId", &NotificationNew::messageId),
            lenient("createdAt", &NotificationNew::createdAt),
        };
        return table;
    }
    ZELK_SOCKET_EVENT_COMPARISON(NotificationNew)
};

// "notification:mark-read"
struct NotificationMarkRead {
    QString channelId;
    std::optional<QString> lastReadAt;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("channelId", &NotificationMarkRead::channelId),
            lenient("lastReadAt", &NotificationMarkRead::lastReadAt),
        };
        return table;
    }
    ZELK_SOCKET_EVENT_COMPARISON(NotificationMarkRead)
};

// "voice:token"
struct VoiceToken {
    QString url;
    QString token;
    QString roomName;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("url", &VoiceToken::url),
            req("token", &VoiceToken::token),
            req("roomName", &VoiceToken::roomName),
        };
        return table;
    }
    ZELK_SOCKET_EVENT_COMPARISON(VoiceToken)
};

// "voice:ring"
struct VoiceRing {
    QString callId;
    QString callerId;
    QString callerName;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("callId", &VoiceRing::callId),
            req("callerId", &VoiceRing::callerId),
            req("callerName", &VoiceRing::callerName, kMaxNameText),
        };
        return table;
    }
    ZELK_SOCKET_EVENT_COMPARISON(VoiceRing)
};

// "voice:call-state": the status text is passed on as it came.
struct VoiceCallState {
    QString callId;
    QString status;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("callId", &VoiceCallState::callId),
            req("status", &VoiceCallState::status),
        };
        return table;
    }
    ZELK_SOCKET_EVENT_COMPARISON(VoiceCallState)
};

// "voice:call-ended": a duration that is not a whole number reads as none.
struct VoiceCallEnded {
    QString callId;
    QString reason;
    std::optional<qint64> duration;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("callId", &VoiceCallEnded::callId),
            req("reason", &VoiceCallEnded::reason),
            lenient("duration", &VoiceCallEnded::duration),
        };
        return table;
    }
    ZELK_SOCKET_EVENT_COMPARISON(VoiceCallEnded)
};

// "emoji:registry-updated" and "emoji:pack-deleted"
struct EmojiRegistryChange {
    std::optional<QString> organizationId;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable { lenient("organizationId", &EmojiRegistryChange::organizationId) };
        return table;
    }
    ZELK_SOCKET_EVENT_COMPARISON(EmojiRegistryChange)
};

#undef ZELK_SOCKET_EVENT_COMPARISON

// The payload as its record, or none when a required key fails it.
template <rec::Record T> std::optional<T> readPayload(const QJsonObject& payload)
{
    try {
        return rec::decodeRecord<T>(payload);
    } catch (const rec::DecodeError&) {
        // Dropping the event is the protocol's answer; the caller decides
        // whether it is worth a line.
        return std::nullopt;
    }
}

} // namespace socketevent
