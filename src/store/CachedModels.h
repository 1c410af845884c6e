/*
 * Declares what the local store keeps, one struct per table. The templates in Columns.h walk each
 * columns() list to create the table and to select, upsert, read and compare rows, so a field left
 * out of it is neither stored nor seen as a change. The C++ type of a field shapes its column:
 * const makes the primary key, std::optional allows NULL, and anything else is NOT NULL. Messages
 * hang on conversations, and reactions and attachments on messages, through columns that hold the
 * parent's id.
 */
#pragma once

// The cached model classes, one table each, in schema order. A row is a plain
// struct held by shared pointer: one stored row is one object, so two rows are
// the same row exactly when they are the same pointer. `id` is fixed when the
// row is made; the context notices every other change when it saves.
//
// The one-argument constructor makes a row with its id and the schema
// defaults only; the store fills it from its backing data.

#include "store/Columns.h"

#include "model/Conversation.h"
#include "model/Organization.h"
#include "model/User.h"

#include <memory>

struct CachedOrganization {
    // The const does two jobs. Column::isKey reads it to mark the PRIMARY KEY and to keep the id
    // out of the update half of an upsert; it also removes the struct's assignment operator, so
    // values go from row to row through store::copyValues().
    const QString id;
    QString name;
    std::optional<QString> slug;
    std::optional<QString> logo;
    std::optional<QDateTime> createdAt;
    // update() moves this only when a value changed, so it does not tell when a sync last ran.
    QDateTime lastSyncedAt;

    explicit CachedOrganization(QString id);
    CachedOrganization(QString id, QString name, std::optional<QString> slug, std::optional<QString> logo,
                       std::optional<QDateTime> createdAt);

    // Overwrites every field from the workspace; an absent value clears.
    void update(const Organization& organization);

    using Parent = void;
    // Serves as the SQL table name, and its data() is read as a C string, so it has to stay a
    // null-terminated literal. Another name here means another table.
    static constexpr QLatin1StringView kModelName { "CachedOrganization" };
    static const auto& columns()
    {
        using namespace store;
        using R = CachedOrganization;
        // The id must come first, because readRow() makes the row from value 0 of the query. The
        // other positions follow this list for binding and reading alike, and it is built once, on
        // the first call.
        static const auto table = rec::FieldTable {
            column("id", &R::id),     column("name", &R::name),           column("slug", &R::slug),
            column("logo", &R::logo), column("createdAt", &R::createdAt), column("lastSyncedAt", &R::lastSyncedAt),
        };
        return table;
    }
};

// No column links this row to CachedMember, which keeps its own copy of the identity fields; a
// write to one does not reach the other.
struct CachedUser {
    const QString id;
    QString email;
    // For the optional fields nullopt is stored as NULL and differs from an empty text in
    // sameValues().
    std::optional<QString> name;
    std::optional<QString> handle;
    std::optional<QString> image;
    QDateTime lastSyncedAt;

    explicit CachedUser(QString id);

    using Parent = void;
    static constexpr QLatin1StringView kModelName { "CachedUser" };
    static const auto& columns()
    {
        using namespace store;
        using R = CachedUser;
        static const auto table = rec::FieldTable {
            column("id", &R::id),         column("email", &R::email), column("name", &R::name),
            column("handle", &R::handle), column("image", &R::image), column("lastSyncedAt", &R::lastSyncedAt),
        };
        return table;
    }
};

// Its messages are the CachedMessage rows whose `conversation` is this row's
// id (ModelContext::messages); deleting the row deletes them.
struct CachedConversation {
    const QString id;
    QString type;
    // Empty when the conversation has no organization, as the column cannot be NULL.
    QString organizationId;
    bool isSelfChat = false;
    qint64 unreadCount = 0;
    std::optional<QDateTime> updatedAt;
    QDateTime lastSyncedAt;
    // No foreign key ties this to CachedUser, so the user it names may have no row.
    std::optional<QString> otherUserId;
    // What the row shows of the last message: its text, or its photo and
    // video label when it has none (the attachments are not kept here).
    std::optional<QString> lastMessageContent;
    std::optional<QDateTime> lastMessageAt;
    std::optional<QString> lastMessageAuthorId;
    // Can be nullopt while lastMessageAuthorId is set, when the message came without its author.
    std::optional<QString> lastMessageAuthorName;
    bool isPinned = false;
    std::optional<QDateTime> pinnedAt;
    // No position and position 0 are stored as NULL and 0, so going from one to the other counts
    // as a change.
    std::optional<qint64> pinPosition;
    std::optional<QString> name;
    std::optional<QString> conversationDescription;
    std::optional<QString> icon;
    std::optional<QString> channelImage;
    std::optional<qint64> memberCount;
    std::optional<QString> postingMode;

    explicit CachedConversation(QString id);
    CachedConversation(QString id, QString type, QString organizationId, bool isSelfChat, qint64 unreadCount,
                       std::optional<QDateTime> updatedAt);

    // Overwrites every field but the id from the conversation; an absent value clears.
    void update(const Conversation& conversation);

    using Parent = void;
    static constexpr QLatin1StringView kModelName { "CachedConversation" };
    static const auto& columns()
    {
        using namespace store;
        using R = CachedConversation;
        // The DEFAULT of isPinned acts only when an insert leaves the column out.
        // upsertStatement() names every column, so rows written through it carry the struct's own
        // value. defaultsTo() takes SQL text, here "0" to agree with the false above.
        static const auto table = rec::FieldTable {
            column("id", &R::id),
            column("type", &R::type),
            column("organizationId", &R::organizationId),
            column("isSelfChat", &R::isSelfChat),
            column("unreadCount", &R::unreadCount),
            column("updatedAt", &R::updatedAt),
            column("lastSyncedAt", &R::lastSyncedAt),
            column("otherUserId", &R::otherUserId),
            column("lastMessageContent", &R::lastMessageContent),
            column("lastMessageAt", &R::lastMessageAt),
            column("lastMessageAuthorId", &R::lastMessageAuthorId),
            column("lastMessageAuthorName", &R::lastMessageAuthorName),
            column("isPinned", &R::isPinned).defaultsTo("0"),
            column("pinnedAt", &R::pinnedAt),
            column("pinPosition", &R::pinPosition),
            column("name", &R::name),
            column("conversationDescription", &R::conversationDescription),
            column("icon", &R::icon),
            column("channelImage", &R::channelImage),
            column("memberCount", &R::memberCount),
            column("postingMode", &R::postingMode),
        };
        return table;
    }
};

struct CachedMessage {
    const QString id;
    QString content;
    // Plain text without a foreign key. The link to the cached conversation is `conversation`, so
    // a message can name a channel that has no row here.
    QString channelId;
    QString authorId;
    QDateTime createdAt;
    std::optional<QDateTime> updatedAt;
    QDateTime lastSyncedAt;
    // These are three separate columns that nothing in the struct ties together, so code that
    // moves a message from one state to another has to set each of them.
    bool isSynced = false;
    bool isPending = false;
    bool isFailed = false;
    std::optional<QString> authorName;
    std::optional<QString> authorEmail;
    std::optional<QString> authorImage;
    // This and threadRootId have no foreign key: deleting the message they name leaves this row in
    // place.
    std::optional<QString> replyToMessageId;
    std::optional<QString> threadRootId;
    qint64 replyCount = 0;
    bool isEdited = false;
    std::optional<QDateTime> editedAt;
    // Marks a message whose row stays in the table; deleting the row itself would cascade to its
    // reactions and attachments.
    bool isDeleted = false;
    std::optional<QDateTime> deletedAt;
    // Has to agree with the 'USER' default in columns(), or a row the database completes would
    // differ from one made here.
    QString source = QStringLiteral("USER");
    // The id of the owning CachedConversation, if any.
    std::optional<QString> conversation;

    explicit CachedMessage(QString id);

    using Parent = CachedConversation;
    // Must point at the same member that cascadesFrom() marks below, with Parent being the table
    // named there; otherwise the C++ side and the database would disagree on which row owns this
    // one.
    static constexpr auto kParentKey = &CachedMessage::conversation;
    static constexpr QLatin1StringView kModelName { "CachedMessage" };
    static const auto& columns()
    {
        using namespace store;
        using R = CachedMessage;
        // The inner quotes in 'USER' belong to the SQL literal. A NULL in `conversation` satisfies
        // the foreign key, so a message without an owner can be stored, and no cascade removes it.
        static const auto table = rec::FieldTable {
            column("id", &R::id),
            column("content", &R::content),
            column("channelId", &R::channelId),
            column("authorId", &R::authorId),
            column("createdAt", &R::createdAt),
            column("updatedAt", &R::updatedAt),
            column("lastSyncedAt", &R::lastSyncedAt),
            column("isSynced", &R::isSynced),
            column("isPending", &R::isPending),
            column("isFailed", &R::isFailed),
            column("authorName", &R::authorName),
            column("authorEmail", &R::authorEmail),
            column("authorImage", &R::authorImage),
            column("replyToMessageId", &R::replyToMessageId),
            column("threadRootId", &R::threadRootId),
            column("replyCount", &R::replyCount),
            column("isEdited", &R::isEdited),
            column("editedAt", &R::editedAt),
            column("isDeleted", &R::isDeleted),
            column("deletedAt", &R::deletedAt),
            column("source", &R::source).defaultsTo("'USER'"),
            column("conversation", &R::conversation).cascadesFrom("CachedConversation"),
        };
        return table;
    }
};

// Only the id is unique. No constraint covers message, user and emoji together, so keeping out a
// repeated reaction is up to the code that adds rows.
struct CachedReaction {
    const QString id;
    // Not the column that cascades; that is `message`. Deleting a conversation reaches a reaction
    // in two steps, by way of its message.
    QString messageId;
    QString userId;
    QString emoji;
    QDateTime createdAt;
    std::optional<QString> userName;
    // The id of the owning CachedMessage, if any.
    std::optional<QString> message;

    explicit CachedReaction(QString id);

    using Parent = CachedMessage;
    static constexpr auto kParentKey = &CachedReaction::message;
    static constexpr QLatin1StringView kModelName { "CachedReaction" };
    static const auto& columns()
    {
        using namespace store;
        using R = CachedReaction;
        static const auto table = rec::FieldTable {
            column("id", &R::id),
            column("messageId", &R::messageId),
            column("userId", &R::userId),
            column("emoji", &R::emoji),
            column("createdAt", &R::createdAt),
            column("userName", &R::userName),
            column("message", &R::message).cascadesFrom("CachedMessage"),
        };
        return table;
    }
};

struct CachedAttachment {
    const QString id;
    // May be absent, unlike CachedReaction::messageId, so an attachment can be stored without
    // naming a message.
    std::optional<QString> messageId;
    QString type;
    QString url;
    QString filename;
    QString mimeType;
    // Cannot be NULL and starts at 0, while width and height can be absent, which keeps an unknown
    // dimension apart from a real 0.
    qint64 size = 0;
    std::optional<qint64> width;
    std::optional<qint64> height;
    std::optional<QString> thumbnailUrl;
    // The id of the owning CachedMessage, if any.
    std::optional<QString> message;

    explicit CachedAttachment(QString id);

    using Parent = CachedMessage;
    static constexpr auto kParentKey = &CachedAttachment::message;
    static constexpr QLatin1StringView kModelName { "CachedAttachment" };
    static const auto& columns()
    {
        using namespace store;
        using R = CachedAttachment;
        static const auto table = rec::FieldTable {
            column("id", &R::id),
            column("messageId", &R::messageId),
            column("type", &R::type),
            column("url", &R::url),
            column("filename", &R::filename),
            column("mimeType", &R::mimeType),
            column("size", &R::size),
            column("width", &R::width),
            column("height", &R::height),
            column("thumbnailUrl", &R::thumbnailUrl),
            column("message", &R::message).cascadesFrom("CachedMessage"),
        };
        return table;
    }
};

// Carries a copy of the user's identity, so toUser() needs no CachedUser row. The id is that of
// the membership and userId that of the person, so the same userId can stand in several rows.
struct CachedMember {
    const QString id;
    QString organizationId;
    QString userId;
    QString role;
    QDateTime lastSyncedAt;
    std::optional<QString> userName;
    std::optional<QString> userEmail;
    std::optional<QString> userImage;
    std::optional<QString> userAvatarGradient;
    std::optional<QString> userHandle;

    explicit CachedMember(QString id);
    CachedMember(QString id, QString organizationId, QString userId, QString role);

    // Role and identity from the membership; the ids stay.
    void update(const OrganizationMember& member);
    // Writes only the given values that differ from the stored ones; never
    // clears. Answers whether anything was written.
    bool updateIdentity(const std::optional<QString>& name, const std::optional<QString>& email,
                        const std::optional<QString>& image, const std::optional<QString>& avatarGradient,
                        const std::optional<QString>& handle);
    User toUser(std::optional<UserStatus> status) const;
    // The result has a user even when no identity is stored; that user then holds just the userId,
    // an empty e-mail and the given status.
    OrganizationMember toOrganizationMember(std::optional<UserStatus> status) const;

    using Parent = void;
    static constexpr QLatin1StringView kModelName { "CachedMember" };
    static const auto& columns()
    {
        using namespace store;
        using R = CachedMember;
        // The odd spelling passed to formerly() has to stay as it is: it must match the column in
        // tables that carry the earlier name.
        static const auto table = rec::FieldTable {
            column("id", &R::id),
            column("organizationId", &R::organizationId).formerly("odganizationId"),
            column("userId", &R::userId),
            column("role", &R::role),
            column("lastSyncedAt", &R::lastSyncedAt),
            column("userName", &R::userName),
            column("userEmail", &R::userEmail),
            column("userImage", &R::userImage),
            column("userAvatarGradient", &R::userAvatarGradient),
            column("userHandle", &R::userHandle),
        };
        return table;
    }
};

// At most one row, "main".
struct AppPreferences {
    static constexpr QLatin1StringView kMainId { "main" };

    const QString id;
    // Neither active id has a foreign key, so the row it names may be gone from the cache and a
    // reader must cope with finding none.
    std::optional<QString> activeOrganizationId;
    std::optional<QString> activeConversationId;
    // The defaults of this and the three switches live only in these initialisers. Their columns
    // have no SQL DEFAULT, so 280.0 reaches the table by being bound when the row is saved.
    double sidebarWidth = 280.0;
    bool showMemberStatus = true;
    bool notificationsEnabled = true;
    bool soundEnabled = true;
    // Stored as NULL both when absent and when the time is invalid; a required date would be
    // written as 0 instead.
    std::optional<QDateTime> lastFullSyncAt;

    // The "main" row with its defaults.
    AppPreferences();
    // readRow() needs this form, since it makes a row from the id it has just read.
    explicit AppPreferences(QString id);

    using Parent = void;
    static constexpr QLatin1StringView kModelName { "AppPreferences" };
    static const auto& columns()
    {
        using namespace store;
        using R = AppPreferences;
        static const auto table = rec::FieldTable {
            column("id", &R::id),
            column("activeOrganizationId", &R::activeOrganizationId),
            column("activeConversationId", &R::activeConversationId),
            column("sidebarWidth", &R::sidebarWidth),
            column("showMemberStatus", &R::showMemberStatus),
            column("notificationsEnabled", &R::notificationsEnabled),
            column("soundEnabled", &R::soundEnabled),
            column("lastFullSyncAt", &R::lastFullSyncAt),
        };
        return table;
    }
};

using CachedOrganizationPtr = std::shared_ptr<CachedOrganization>;
using CachedUserPtr = std::shared_ptr<CachedUser>;
using CachedConversationPtr = std::shared_ptr<CachedConversation>;
using CachedMessagePtr = std::shared_ptr<CachedMessage>;
using CachedReactionPtr = std::shared_ptr<CachedReaction>;
using CachedAttachmentPtr = std::shared_ptr<CachedAttachment>;
using CachedMemberPtr = std::shared_ptr<CachedMember>;
using AppPreferencesPtr = std::shared_ptr<AppPreferences>;
