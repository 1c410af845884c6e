#pragma once

#include "model/CustomEmoji.h"
#include "model/MessageParts.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace devserver {

// One conversation of any kind. The first three fields are all a bare test
// channel needs; the rest have defaults.
struct DevChannel {
    QString id;
    QSet<QString> memberIds;
    std::optional<QString> image;
    QString organizationId {};
    // "DM", "SELF", "GROUP", "PUBLIC", "PRIVATE" or "CLIENT".
    QString type = QStringLiteral("GROUP");
    std::optional<QString> name {};
    std::optional<QString> description {};
    std::optional<QString> icon {};
    // "ALL", or "ADMIN_ONLY" where only owners and admins post.
    QString postingMode = QStringLiteral("ALL");
    // Members not listed here are plain "member"s.
    QHash<QString, QString> roles {};
    QDateTime createdAt {};
    // Members who closed it: hidden from their list until the next message.
    QSet<QString> closedBy {};
    bool archived = false;

    bool isDirect() const { return type == QLatin1StringView("DM") || type == QLatin1StringView("SELF"); }
    QString role(const QString& userId) const { return roles.value(userId, QStringLiteral("member")); }
    bool canManage(const QString& userId) const
    {
        const QString r = role(userId);
        return memberIds.contains(userId) && (r == QLatin1StringView("owner") || r == QLatin1StringView("admin"));
    }
};

struct DevReaction {
    QString userId;
    std::optional<QString> emoji;
    std::optional<QString> customEmojiId;

    QString key() const
    {
        return customEmojiId ? ReactionSummary::customKey(*customEmojiId)
                             : ReactionSummary::unicodeKey(emoji.value_or(QString()));
    }
};

// Attachment and emoji addresses that start with "/" are on this server and
// get its base address when they are sent.
struct DevMessage {
    QString id;
    QString channelId;
    QString authorId;
    QString content;
    QDateTime createdAt;
    std::optional<QString> parentId;
    QString source = QStringLiteral("USER");
    QList<Attachment> attachments;
    std::optional<LinkPreview> linkPreview;
    QList<DevReaction> reactions; // in the order they were added
    // Readers other than the author, with the time they read it.
    QHash<QString, QDateTime> readBy;
    std::optional<QDateTime> editedAt;
    std::optional<QDateTime> deletedAt;
};

// Why a message was not taken.
enum class PostRefusal { emptyMessage, tooLong, unknownReply, badAttachment, adminsOnly, notAMember };

// Conversations with their members, messages, read marks, reactions, pins
// and uploads. Both the HTTP procedures and the sockets work on this one
// store, so what one side changes the other shows.
class ConversationStore {
public:
    static constexpr qsizetype kMaxContentLength = 8000;
    static constexpr qsizetype kMaxAttachments = 10;
    // Distinct reactions on one message; more are refused.
    static constexpr qsizetype kMaxDistinctReactions = 50;
    // How long, and how many per sender and conversation, the tempIds of
    // stored messages are kept to recognise a resend.
    static constexpr qint64 kTempIdSeconds = 10 * 60;
    static constexpr qsizetype kTempIdsKept = 200;
    static constexpr qsizetype kMaxTempIdLength = 64;

    // ---- Conversations ----
    void add(DevChannel channel);
    // Archived conversations are gone for everyone: not found.
    DevChannel* channel(const QString& id);
    const DevChannel* channel(const QString& id) const;
    bool isMember(const QString& channelId, const QString& userId) const;
    // The user's live conversations of the workspace, closed ones included.
    QList<const DevChannel*> channelsOf(const QString& userId, const QString& organizationId) const;
    // The direct message of the two (one user: the self chat), if any.
    const DevChannel* directChannel(const QString& organizationId, const QString& userId,
                                    const QString& otherUserId) const;
    // Takes the member out, with their pin; their messages stay.
    void removeMember(const QString& channelId, const QString& userId);
    // Hides the conversation for everyone, or drops it with its messages.
    void archive(const QString& channelId);
    void destroy(const QString& channelId);

    // ---- Messages, oldest first ----
    const QList<DevMessage>& messages(const QString& channelId) const;
    const DevMessage* message(const QString& id) const;
    DevMessage* message(const QString& id);
    // Position of the message in its conversation's list, or -1.
    qsizetype indexOf(const QString& messageId) const;
    const DevMessage* lastMessage(const QString& channelId) const;

    struct Post {
        QString channelId;
        QString authorId;
        QString content;
        std::optional<QString> replyToId {};
        QList<QString> attachmentIds {};
        QDateTime createdAt = QDateTime::currentDateTimeUtc();
    };
    // Checks the post against the conversation and stores it; the members
    // who had closed the conversation see it again.
    std::variant<const DevMessage*, PostRefusal> post(Post post);
    // A seeded message, taken as it is.
    DevMessage& append(DevMessage message);

    // The message a sender already stored under this tempId in this
    // conversation, while a client may still resend it; else null.
    const DevMessage* resent(const QString& authorId, const QString& channelId, const QString& tempId);
    void rememberTempId(const QString& authorId, const QString& channelId, const QString& tempId,
                        const QString& messageId);

    // Only the author edits or deletes; a deleted message keeps its place.
    // An edit follows the rule of a post: text, or attachments to keep.
    bool edit(const QString& messageId, const QString& userId, const QString& content, const QDateTime& at);
    bool remove(const QString& messageId, const QString& userId, const QDateTime& at);

    // ---- Reactions; false when nothing changed ----
    enum class ReactionResult { added, unchanged, tooMany };
    ReactionResult addReaction(const QString& messageId, DevReaction reaction);
    bool removeReaction(const QString& messageId, const DevReaction& reaction);

    // ---- Read marks ----
    // Reading a message reads everything before it too. Answers how many
    // messages became read.
    // Answers how many messages became read; their ids go to `newlyRead` when given.
    int markReadThrough(const QString& messageId, const QString& userId, const QDateTime& at,
                        QList<QString>* newlyRead = nullptr);
    int markAllRead(const QString& channelId, const QString& userId, const QDateTime& at,
                    QList<QString>* newlyRead = nullptr);
    qint64 unreadCount(const QString& channelId, const QString& userId) const;
    static bool isReadBy(const DevMessage& message, const QString& userId);
    // Whether `a` comes before `b` in their conversation.
    bool isBefore(const DevMessage& a, const DevMessage& b) const;

    // ---- Pins, per user, in their order ----
    void pin(const QString& userId, const QString& channelId, const QDateTime& at);
    void unpin(const QString& userId, const QString& channelId);
    std::optional<QDateTime> pinnedAt(const QString& userId, const QString& channelId) const;
    // Position among the user's pins of the same workspace.
    std::optional<qint64> pinPosition(const QString& userId, const QString& channelId) const;
    // The listed pins take the listed order in the places they held.
    // Every id must be pinned by the user, once.
    bool reorderPins(const QString& userId, const QList<QString>& channelIds);

    // ---- Uploads waiting for the message that carries them ----
    // Each person's are bounded in number and bytes, and expire: a message
    // carries at most kMaxAttachments, sent soon after they are uploaded.
    static constexpr qsizetype kMaxPendingUploads = 2 * kMaxAttachments;
    static constexpr qint64 kMaxPendingUploadBytes = 256LL * 1024 * 1024;
    static constexpr qint64 kUploadLifetimeSeconds = 3600;
    // Answers the uploads let go to make room (the owner's oldest) or
    // expired by `at`, whose files the caller removes.
    QList<Attachment> addUpload(const QString& ownerId, Attachment attachment,
                                const QDateTime& at = QDateTime::currentDateTimeUtc());
    qsizetype pendingUploads(const QString& ownerId) const;

    // ---- Workspace emoji ----
    void addCustomEmoji(CustomEmoji emoji);
    const CustomEmoji* customEmoji(const QString& id) const;

    // Set by the socket side: a message posted over HTTP reaches the open
    // sockets through it.
    std::function<void(const DevMessage&)> relay;
    // Set by the socket side: read marks made over HTTP reach the sockets
    // through it (conversation, reader, newly read ids, time).
    std::function<void(const QString&, const QString&, const QList<QString>&, const QDateTime&)> readRelay;

    static QString newId(QLatin1StringView prefix);

private:
    struct Pin {
        QString channelId;
        QDateTime at;
    };
    struct Upload {
        QString ownerId;
        Attachment attachment;
        QDateTime at;
    };
    struct Location {
        QString channelId;
        qsizetype index = -1;
    };
    struct SentTempId {
        QString tempId;
        QString messageId;
        QDateTime at;
    };

    QHash<QString, DevChannel> m_channels;
    QHash<QString, QList<DevMessage>> m_messages;
    QHash<QString, Location> m_messageIndex;
    QHash<QString, QList<Pin>> m_pins; // by user
    QHash<QString, Upload> m_uploads;
    QHash<QString, CustomEmoji> m_emoji;
    // By sender and conversation, oldest first.
    QHash<QString, QList<SentTempId>> m_sentTempIds;
};

} // namespace devserver
