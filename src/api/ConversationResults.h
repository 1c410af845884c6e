#pragma once

// What the conversation service hands on where no shared record fits. Plain
// values, built whole and never changed; none of them goes on the wire.

#include "model/Message.h"
#include "model/User.h"

// One member of a conversation. The role is the server's text: callers
// compare it with "admin" and "owner" themselves.
struct ChannelMember {
    QString userId;
    QString role;
    std::optional<User> user;

    const QString& id() const { return userId; }
};

// The server's current view of one sidebar row.
struct ConversationSidebarSnapshot {
    QString channelId;
    std::optional<QDateTime> updatedAt;
    qint64 unreadCount = 0;
    std::optional<Message> lastMessage;
};

// One reader of a message.
struct ReadReceipt {
    QString userId;
    std::optional<QString> name;
    QString email;
    std::optional<QString> image;
    std::optional<QString> avatarGradient;
    QDateTime readAt;

    const QString& id() const { return userId; }
};

// One tile of a conversation's media gallery. Its identity is the
// attachment's id, while equality looks at every field: two items of one
// attachment that differ elsewhere share an identity yet are unequal.
struct MediaGalleryItem {
    Attachment attachment;
    QString messageId;
    QDateTime createdAt;

    const QString& id() const { return attachment.id; }

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            local(&MediaGalleryItem::attachment),
            local(&MediaGalleryItem::messageId),
            local(&MediaGalleryItem::createdAt),
        };
        return table;
    }

    friend bool operator==(const MediaGalleryItem& a, const MediaGalleryItem& b) { return rec::equal(a, b); }
    friend size_t qHash(const MediaGalleryItem& m, size_t seed = 0) { return rec::hash(m, seed); }
};
