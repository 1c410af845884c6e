/*
 * Describes the JSON bodies and replies of the conversation and channel procedures as structs,
 * each with a static fields() table that ties wire keys to members. Shapes used by more than one
 * procedure are defined once and reached through aliases, and each procedure's namespace calls its
 * complete result Reply. A reply is decoded into these structs and then passed to the converters
 * of ConversationService, which read the members by name. A change to a member therefore touches
 * its table row and its converter.
 */
#pragma once

// Request and reply records of the conversation procedures. Each operation of
// ConversationService has a namespace of its own holding the records it sends
// and reads, so equal names ("Input", "Response") never meet. Reply records
// are read strictly and carry no defaults: every default belongs to the
// mapping. Kind and presence texts stay text here, because an unknown value
// must not fail the reply.

#include "model/CustomEmoji.h"
#include "model/MessageParts.h"
#include "model/Record.h"

namespace ConversationRecords {

// Shapes that several procedures send alike. Each procedure still reaches
// them under its own names (DMResponse::UserResponse, ...).
namespace shape {

// A user of a conversation-list element or of a direct message's members.
struct UserResponse {
    QString id;
    // May be missing, while the e-mail is required, so a user without a name can still be shown by
    // address.
    std::optional<QString> name;
    QString email;
    std::optional<QString> image;
    std::optional<QString> avatarGradient;
    // Parsed by userStatus() in the mapping, where an unknown text gives no status.
    std::optional<QString> status;

    static const auto& fields()
    {
        using namespace rec;
        // A third argument passes a text limit for that row. Here the name and the e-mail have
        // one; id, image, gradient and status pass none.
        static const auto table = rec::FieldTable {
            req("id", &UserResponse::id),
            opt("name", &UserResponse::name, rec::kMaxNameText),
            req("email", &UserResponse::email, rec::kMaxEmailText),
            opt("image", &UserResponse::image),
            opt("avatarGradient", &UserResponse::avatarGradient),
            opt("status", &UserResponse::status),
        };
        return table;
    }
};

// The author of a sent or paged message.
struct AuthorResponse {
    QString id;
    std::optional<QString> name;
    QString email;
    std::optional<QString> image;
    std::optional<QString> avatarGradient;

    static const auto& fields()
    {
        using namespace rec;
        // These five rows are the fields that profileFrom copies, so a message author needs no
        // converter of its own.
        static const auto table = rec::FieldTable {
            req("id", &AuthorResponse::id),
            opt("name", &AuthorResponse::name, rec::kMaxNameText),
            req("email", &AuthorResponse::email, rec::kMaxEmailText),
            opt("image", &AuthorResponse::image),
            opt("avatarGradient", &AuthorResponse::avatarGradient),
        };
        return table;
    }
};

// An attachment whose file may not be stored yet (sidebar forms).
struct ShortAttachmentResponse {
    QString id;
    // Compared with "VIDEO" by the mapping; a kind it does not know becomes an image instead of an
    // error.
    QString type;
    // A missing URL does not drop the attachment: the mapping keeps it with an empty one.
    std::optional<QString> url;
    QString filename;
    QString mimeType;
    // The row is required, so the 0 is just the value before decoding and does not stand in for a
    // missing key. The same holds for the other initialised members whose rows use req.
    qint64 size = 0;
    // Width and height are separate optionals; code that needs the pair has to check both.
    std::optional<qint64> width;
    std::optional<qint64> height;
    std::optional<QString> thumbnailUrl;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("id", &ShortAttachmentResponse::id),
            req("type", &ShortAttachmentResponse::type),
            opt("url", &ShortAttachmentResponse::url),
            req("filename", &ShortAttachmentResponse::filename),
            req("mimeType", &ShortAttachmentResponse::mimeType),
            req("size", &ShortAttachmentResponse::size),
            opt("width", &ShortAttachmentResponse::width),
            opt("height", &ShortAttachmentResponse::height),
            opt("thumbnailUrl", &ShortAttachmentResponse::thumbnailUrl),
        };
        return table;
    }
};

// An attachment of a message page or of the media gallery: url required.
struct AttachmentResponse {
    QString id;
    QString type;
    // A plain string, where ShortAttachmentResponse has an optional one. attachmentFrom reads both
    // structs through the same member names, so the two must keep their names in step.
    QString url;
    QString filename;
    QString mimeType;
    qint64 size = 0;
    std::optional<qint64> width;
    std::optional<qint64> height;
    std::optional<QString> thumbnailUrl;

    static const auto& fields()
    {
        using namespace rec;
        // The media item joins this table to its own rows, so a row added or changed here also
        // changes what conversation.media accepts.
        static const auto table = rec::FieldTable {
            req("id", &AttachmentResponse::id),
            req("type", &AttachmentResponse::type),
            req("url", &AttachmentResponse::url),
            req("filename", &AttachmentResponse::filename),
            req("mimeType", &AttachmentResponse::mimeType),
            req("size", &AttachmentResponse::size),
            opt("width", &AttachmentResponse::width),
            opt("height", &AttachmentResponse::height),
            opt("thumbnailUrl", &AttachmentResponse::thumbnailUrl),
        };
        return table;
    }
};

// The newest message of a sidebar row: no conversation id, no author id.
struct ShortMessageResponse {
    // Hides shape::AuthorResponse inside this struct: the author of a sidebar message has an id
    // and perhaps a name, but no e-mail or image.
    struct AuthorResponse {
        QString id;
        std::optional<QString> name;

        static const auto& fields()
        {
            using namespace rec;
            static const auto table = rec::FieldTable {
                req("id", &AuthorResponse::id),
                opt("name", &AuthorResponse::name, rec::kMaxNameText),
            };
            return table;
        }
    };
    using AttachmentResponse = ShortAttachmentResponse;

    QString id;
    QString content;
    QDateTime createdAt;
    // The mapping has no other source for the author's id in this form, so a message without an
    // author has no author id either.
    std::optional<AuthorResponse> author;
    // Uses the short attachment form, so a newest message whose file has no URL yet still decodes.
    std::optional<QList<AttachmentResponse>> attachments;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("id", &ShortMessageResponse::id),
            req("content", &ShortMessageResponse::content, rec::kMaxMessageText),
            req("createdAt", &ShortMessageResponse::createdAt),
            opt("author", &ShortMessageResponse::author),
            opt("attachments", &ShortMessageResponse::attachments),
        };
        return table;
    }
};

// The message replied to, as a page message or a send reply quotes it.
struct ReplyToResponse {
    // All three keys are optional, because the quote needs just a label for its author: the
    // mapping takes the name, else the e-mail, else "Unknown".
    struct ReplyAuthorResponse {
        std::optional<QString> id;
        std::optional<QString> name;
        std::optional<QString> email;

        static const auto& fields()
        {
            using namespace rec;
            static const auto table = rec::FieldTable {
                opt("id", &ReplyAuthorResponse::id),
                opt("name", &ReplyAuthorResponse::name, rec::kMaxNameText),
                opt("email", &ReplyAuthorResponse::email, rec::kMaxEmailText),
            };
            return table;
        }
    };

    QString id;
    QString content;
    // Required, so the mapping takes the author's id from here and not from the optional id inside
    // author.
    QString authorId;
    std::optional<ReplyAuthorResponse> author;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("id", &ReplyToResponse::id),
            req("content", &ReplyToResponse::content, rec::kMaxMessageText),
            req("authorId", &ReplyToResponse::authorId),
            opt("author", &ReplyToResponse::author),
        };
        return table;
    }
};

// Bodies of one conversation id or of a list of them. The tag keeps the
// record of each procedure a type of its own.
template <class Procedure> struct ChannelIdInput {
    QString channelId;

    static const auto& fields()
    {
        // Within the template the bare name means the current instantiation, so each tag gets its
        // own static table with pointers into its own type.
        static const auto table = rec::FieldTable { rec::req("channelId", &ChannelIdInput::channelId) };
        return table;
    }
};

template <class Procedure> struct ChannelIdsInput {
    // Ids keep the order in which the caller put them in; nothing here sorts them or removes
    // duplicates.
    QList<QString> channelIds;

    static const auto& fields()
    {
        static const auto table = rec::FieldTable { rec::req("channelIds", &ChannelIdsInput::channelIds) };
        return table;
    }
};

// Replies whose one flag only has to be there.
template <class Procedure> struct PinnedResponse {
    // Shared by pin and unpin. The key has to come with either value; the record does not check
    // that it fits the request.
    bool pinned = false;

    // In this header a record carries a type name if it is a whole reply or the element of a reply
    // that is a list; inputs and nested records have none. The text is the alias the procedures
    // use, not the name of the template.
    static constexpr const char* kTypeName = "Response";
    static const auto& fields()
    {
        static const auto table = rec::FieldTable { rec::req("pinned", &PinnedResponse::pinned) };
        return table;
    }
};

template <class Procedure> struct SuccessResponse {
    bool success = false;

    static constexpr const char* kTypeName = "Response";
    static const auto& fields()
    {
        static const auto table = rec::FieldTable { rec::req("success", &SuccessResponse::success) };
        return table;
    }
};

} // namespace shape

// ---- conversation.list -------------------------------------------------------

namespace listConversations {

struct ListDMsInput {
    QString organizationId;

    static const auto& fields()
    {
        static const auto table = rec::FieldTable { rec::req("organizationId", &ListDMsInput::organizationId) };
        return table;
    }
};

// One conversation of any kind, despite the name.
struct DMResponse {
    using UserResponse = shape::UserResponse;
    using MessageResponse = shape::ShortMessageResponse;

    QString id;
    // Parsed by channelType() in the mapping. It also decides whether this is a self chat when
    // isSelfChat is missing.
    QString type;
    std::optional<QString> name;
    std::optional<QString> organizationId;
    std::optional<QDateTime> updatedAt;
    // Independent of members below: the mapping copies both and derives neither from the other.
    std::optional<UserResponse> otherUser;
    std::optional<MessageResponse> lastMessage;
    // Required, so a reply that lacks the count is not mistaken for a conversation with nothing
    // unread.
    qint64 unreadCount = 0;
    std::optional<bool> isSelfChat;
    // The three pin keys are read one by one. A missing isPinned becomes false in the mapping,
    // while pinnedAt and pinPosition are passed on as they came, even if the flag is false.
    std::optional<bool> isPinned;
    std::optional<QDateTime> pinnedAt;
    std::optional<qint64> pinPosition;
    std::optional<QString> description;
    std::optional<QString> icon;
    std::optional<QString> image;
    // Can come without the member list, so a row can show a count while members is absent. Nothing
    // compares the two.
    std::optional<qint64> memberCount;
    // Copied to the conversation as text. It is optional here but required in the reply of
    // channel.update.
    std::optional<QString> postingMode;
    std::optional<QList<UserResponse>> members;

    static constexpr const char* kTypeName = "DMResponse";
    static const auto& fields()
    {
        using namespace rec;
        // Three rows are required: id, type and unreadCount. A row with nothing else, such as a
        // new conversation without a message, still decodes.
        static const auto table = rec::FieldTable {
            req("id", &DMResponse::id),
            req("type", &DMResponse::type),
            opt("name", &DMResponse::name, rec::kMaxNameText),
            opt("organizationId", &DMResponse::organizationId),
            opt("updatedAt", &DMResponse::updatedAt),
            opt("otherUser", &DMResponse::otherUser),
            opt("lastMessage", &DMResponse::lastMessage),
            req("unreadCount", &DMResponse::unreadCount),
            opt("isSelfChat", &DMResponse::isSelfChat),
            opt("isPinned", &DMResponse::isPinned),
            opt("pinnedAt", &DMResponse::pinnedAt),
            opt("pinPosition", &DMResponse::pinPosition),
            opt("description", &DMResponse::description),
            opt("icon", &DMResponse::icon),
            opt("image", &DMResponse::image),
            opt("memberCount", &DMResponse::memberCount),
            opt("postingMode", &DMResponse::postingMode),
            opt("members", &DMResponse::members),
        };
        return table;
    }
};

using Reply = QList<DMResponse>;

} // namespace listConversations

// ---- conversation.dm ---------------------------------------------------------

namespace getOrCreateDM {

struct GetOrCreateInput {
    // The caller needs this id again after the reply: conversationFromChannel uses it to find the
    // other person among the members.
    QString otherUserId;
    QString organizationId;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("otherUserId", &GetOrCreateInput::otherUserId),
            req("organizationId", &GetOrCreateInput::organizationId),
        };
        return table;
    }
};

struct ChannelResponse {
    // Carries a user id and perhaps a profile, but no role; the member record of
    // conversation.members is a different type that does have one.
    struct MemberResponse {
        using UserResponse = shape::UserResponse;

        QString userId;
        // If the entry for the other person lacks this, the conversation is built without an
        // otherUser.
        std::optional<UserResponse> user;

        static const auto& fields()
        {
            using namespace rec;
            static const auto table = rec::FieldTable {
                req("userId", &MemberResponse::userId),
                opt("user", &MemberResponse::user),
            };
            return table;
        }
    };

    QString id;
    QString type;
    std::optional<QString> organizationId;
    // Required, and read twice by the mapping: exactly one entry marks a self chat, and the entry
    // whose userId is the one asked for gives the other user. With entries u1 and u2 and u2 asked
    // for, u2 becomes the other user. An empty list gives neither.
    QList<MemberResponse> members;

    static constexpr const char* kTypeName = "ChannelResponse";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("id", &ChannelResponse::id),
            req("type", &ChannelResponse::type),
            opt("organizationId", &ChannelResponse::organizationId),
            req("members", &ChannelResponse::members),
        };
        return table;
    }
};

using Reply = ChannelResponse;

} // namespace getOrCreateDM

// ---- conversation.sidebar-snapshots --------------------------------------------

namespace fetchSidebarSnapshots {

using Input = shape::ChannelIdsInput<struct SidebarSnapshots>;

// Wraps the list in an object under "snapshots", whereas the reply of conversation.list is the
// bare list.
struct Response {
    // Repeats the parts of a list row that follow its messages: time, unread count and newest
    // message. Name, members and pins are not in it.
    struct SnapshotResponse {
        using MessageResponse = shape::ShortMessageResponse;

        // Named channelId here but id in DMResponse. The mapping also hands it to the last
        // message, which has no conversation id of its own.
        QString channelId;
        std::optional<QDateTime> updatedAt;
        qint64 unreadCount = 0;
        // If missing, the mapped snapshot has no last message; no older one is put in its place.
        std::optional<MessageResponse> lastMessage;

        static const auto& fields()
        {
            using namespace rec;
            static const auto table = rec::FieldTable {
                req("channelId", &SnapshotResponse::channelId),
                opt("updatedAt", &SnapshotResponse::updatedAt),
                req("unreadCount", &SnapshotResponse::unreadCount),
                opt("lastMessage", &SnapshotResponse::lastMessage),
            };
            return table;
        }
    };

    // Entries name their conversation, so match them by channelId and not by their position in the
    // request.
    QList<SnapshotResponse> snapshots;

    static constexpr const char* kTypeName = "Response";
    static const auto& fields()
    {
        static const auto table = rec::FieldTable { rec::req("snapshots", &Response::snapshots) };
        return table;
    }
};

using Reply = Response;

} // namespace fetchSidebarSnapshots

// ---- conversation.read ---------------------------------------------------------

namespace markAsRead {
using MarkAsReadInput = shape::ChannelIdInput<struct MarkAsRead>;
using Reply = EmptyResponse;
} // namespace markAsRead

// ---- conversation.pin / .unpin / .reorder-pins / .close ----------------------------

namespace pin {
using Input = shape::ChannelIdInput<struct Pin>;
using Response = shape::PinnedResponse<struct Pin>;
using Reply = Response;
} // namespace pin

namespace unpin {
using Input = shape::ChannelIdInput<struct Unpin>;
using Response = shape::PinnedResponse<struct Unpin>;
using Reply = Response;
} // namespace unpin

namespace reorderPins {
using Input = shape::ChannelIdsInput<struct ReorderPins>;
using Response = shape::SuccessResponse<struct ReorderPins>;
using Reply = Response;
} // namespace reorderPins

namespace closeConversation {

using Input = shape::ChannelIdInput<struct Close>;

// Works like the shared one-flag shapes but stands alone because its key is "closed".
struct Response {
    bool closed = false;

    static constexpr const char* kTypeName = "Response";
    static const auto& fields()
    {
        static const auto table = rec::FieldTable { rec::req("closed", &Response::closed) };
        return table;
    }
};

using Reply = Response;

} // namespace closeConversation

// ---- conversation.send -----------------------------------------------------------

namespace sendMessage {

struct SendMessageInput {
    // With the empty initialisers here and below, a caller can fill in some members and leave the
    // rest: texts are then empty and optionals absent.
    QString channelId {};
    QString content {};
    // The request says replyToId, while the reply calls the same link parentId; storedMessageFrom
    // turns it back into replyToId.
    std::optional<QString> replyToId {};
    // Carries ids, not the files themselves. An absent list and an empty one are different values.
    std::optional<QList<QString>> attachmentIds {};

    static const auto& fields()
    {
        using namespace rec;
        // No text limit is passed for content here, though the same key has one in the replies.
        static const auto table = rec::FieldTable {
            req("channelId", &SendMessageInput::channelId),
            req("content", &SendMessageInput::content),
            opt("replyToId", &SendMessageInput::replyToId),
            opt("attachmentIds", &SendMessageInput::attachmentIds),
        };
        return table;
    }
};

// The stored message; whatever else the server adds is ignored.
struct MessageResponse {
    using AuthorResponse = shape::AuthorResponse;
    using ParentResponse = shape::ReplyToResponse;

    QString id;
    QString content;
    QString channelId;
    // Required although author is not, so a stored message names its author even when the profile
    // is missing.
    QString authorId;
    QDateTime createdAt;
    std::optional<AuthorResponse> author;
    std::optional<QString> parentId;
    // Optional apart from parentId: a reply can name the quoted message without bringing its text.
    std::optional<ParentResponse> parent;

    static constexpr const char* kTypeName = "MessageResponse";
    static const auto& fields()
    {
        using namespace rec;
        // These eight members also exist in the page's MessageResponse, and storedMessageFrom
        // reads both through one template. Names and meanings must stay the same in the two
        // structs.
        static const auto table = rec::FieldTable {
            req("id", &MessageResponse::id),
            req("content", &MessageResponse::content, rec::kMaxMessageText),
            req("channelId", &MessageResponse::channelId),
            req("authorId", &MessageResponse::authorId),
            req("createdAt", &MessageResponse::createdAt),
            opt("author", &MessageResponse::author),
            opt("parentId", &MessageResponse::parentId),
            opt("parent", &MessageResponse::parent),
        };
        return table;
    }
};

using Reply = MessageResponse;

} // namespace sendMessage

// ---- conversation.members ----------------------------------------------------------

namespace fetchMembers {

using Input = shape::ChannelIdInput<struct Members>;

// Has no status, and puts the e-mail before the name.
struct MemberUser {
    QString id;
    QString email;
    std::optional<QString> name;
    std::optional<QString> image;
    std::optional<QString> avatarGradient;

    static const auto& fields()
    {
        using namespace rec;
        // The different row order does not matter to the mapping, since profileFrom reads by
        // member name.
        static const auto table = rec::FieldTable {
            req("id", &MemberUser::id),
            req("email", &MemberUser::email, rec::kMaxEmailText),
            opt("name", &MemberUser::name, rec::kMaxNameText),
            opt("image", &MemberUser::image),
            opt("avatarGradient", &MemberUser::avatarGradient),
        };
        return table;
    }
};

struct MemberResponse {
    QString userId;
    // Passed to ChannelMember as text, so a role that is new on the server does not fail the
    // reply.
    QString role;
    // A member without a profile stays in the list; the mapping leaves its user empty.
    std::optional<MemberUser> user;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("userId", &MemberResponse::userId),
            req("role", &MemberResponse::role),
            opt("user", &MemberResponse::user),
        };
        return table;
    }
};

struct Response {
    QList<MemberResponse> members;

    static constexpr const char* kTypeName = "Response";
    static const auto& fields()
    {
        static const auto table = rec::FieldTable { rec::req("members", &Response::members) };
        return table;
    }
};

using Reply = Response;

} // namespace fetchMembers

// ---- conversation.messages ---------------------------------------------------------

namespace fetchMessages {

struct GetMessagesInput {
    QString channelId {};
    // Optional, so the first page can be asked for without one; the nextCursor of a reply is the
    // value for the page after it.
    std::optional<QString> cursor {};
    // The record has no page size of its own: a caller that leaves this alone asks for 0.
    qint64 limit = 0;
    // Every page fetched, older ones too, marks the conversation read.
    bool markAsRead = true;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("channelId", &GetMessagesInput::channelId),
            opt("cursor", &GetMessagesInput::cursor),
            req("limit", &GetMessagesInput::limit),
            req("markAsRead", &GetMessagesInput::markAsRead),
        };
        return table;
    }
};

// The shared records read the same keys by the same rules.
using ReactionUserResponse = ReactionUser;
using LinkPreviewResponse = LinkPreview;

// All six keys are optional and the mapping fills the gaps: a count of 0, no users, not reacted,
// and a key made from the custom emoji or else the plain one. A reaction with just an emoji
// therefore still gets a key.
struct ReactionResponse {
    std::optional<QString> reactionKey;
    std::optional<QString> emoji;
    // Read by the shared record's rules: all of its keys are required.
    std::optional<CustomEmoji> customEmoji;
    std::optional<qint64> count;
    std::optional<QList<ReactionUserResponse>> users;
    std::optional<bool> hasReacted;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            opt("reactionKey", &ReactionResponse::reactionKey, kMaxNameText),
            opt("emoji", &ReactionResponse::emoji, kMaxEmojiText),
            opt("customEmoji", &ReactionResponse::customEmoji),
            opt("count", &ReactionResponse::count),
            opt("users", &ReactionResponse::users),
            opt("hasReacted", &ReactionResponse::hasReacted),
        };
        return table;
    }
};

using ReplyToResponse = shape::ReplyToResponse;

struct APIMessagesResponse {
    // The full form of a message. To the eight members it shares with the send reply it adds
    // seven: reactions, preview, read flag, edit and deletion times, source and attachments. All
    // seven are optional, so a plain text message can leave them out.
    struct MessageResponse {
        using AuthorResponse = shape::AuthorResponse;
        using AttachmentResponse = shape::AttachmentResponse;

        QString id;
        QString content;
        QString channelId;
        QString authorId;
        QDateTime createdAt;
        std::optional<AuthorResponse> author;
        std::optional<QList<ReactionResponse>> reactions;
        std::optional<QString> parentId;
        std::optional<ReplyToResponse> parent;
        std::optional<LinkPreviewResponse> linkPreview;
        // A missing flag is mapped to not read.
        std::optional<bool> isRead;
        std::optional<QDateTime> editedAt;
        // Does not relax the other rows: a deleted message must still bring its content key, so
        // readers have to look at this time to know.
        std::optional<QDateTime> deletedAt;
        // A missing source becomes "USER" in the mapping; a present one is kept.
        std::optional<QString> source;
        // Uses the full attachment form, so unlike in a sidebar message each URL is required.
        std::optional<QList<AttachmentResponse>> attachments;

        static const auto& fields()
        {
            using namespace rec;
            static const auto table = rec::FieldTable {
                req("id", &MessageResponse::id),
                req("content", &MessageResponse::content, rec::kMaxMessageText),
                req("channelId", &MessageResponse::channelId),
                req("authorId", &MessageResponse::authorId),
                req("createdAt", &MessageResponse::createdAt),
                opt("author", &MessageResponse::author),
                opt("reactions", &MessageResponse::reactions),
                opt("parentId", &MessageResponse::parentId),
                opt("parent", &MessageResponse::parent),
                opt("linkPreview", &MessageResponse::linkPreview),
                opt("isRead", &MessageResponse::isRead),
                opt("editedAt", &MessageResponse::editedAt),
                opt("deletedAt", &MessageResponse::deletedAt),
                opt("source", &MessageResponse::source),
                opt("attachments", &MessageResponse::attachments),
            };
            return table;
        }
    };

    QList<MessageResponse> messages;
    // This reply has no hasMore key, so the cursor is all it says about further pages.
    std::optional<QString> nextCursor;

    static constexpr const char* kTypeName = "APIMessagesResponse";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("messages", &APIMessagesResponse::messages),
            opt("nextCursor", &APIMessagesResponse::nextCursor),
        };
        return table;
    }
};

using Reply = APIMessagesResponse;

} // namespace fetchMessages

// ---- channel.update / channel.delete / channel.remove-member ----------------------

namespace updateChannel {

struct Input {
    QString channelId {};
    // For the name and the description an absent value and an empty string are different, so code
    // that fills this in must not use empty text to mean no change.
    std::optional<QString> name {};
    std::optional<QString> description {};

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("channelId", &Input::channelId),
            opt("name", &Input::name),
            opt("description", &Input::description),
        };
        return table;
    }
};

// The name and posting mode are required even if the request changed just the description: the
// reply describes the channel as it stands, not the change.
struct Response {
    QString id;
    QString name;
    std::optional<QString> description;
    std::optional<QString> icon;
    QString postingMode;

    static constexpr const char* kTypeName = "Response";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("id", &Response::id),
            req("name", &Response::name, rec::kMaxNameText),
            opt("description", &Response::description),
            opt("icon", &Response::icon),
            req("postingMode", &Response::postingMode),
        };
        return table;
    }
};

using Reply = Response;

} // namespace updateChannel

namespace deleteChannel {

struct Input {
    QString channelId {};
    // Archives for everyone; nothing here asks for a hard delete.
    bool hard = false;

    static const auto& fields()
    {
        using namespace rec;
        // hard is a required row, so the false is part of the request and the choice is not left
        // to the server.
        static const auto table = rec::FieldTable {
            req("channelId", &Input::channelId),
            req("hard", &Input::hard),
        };
        return table;
    }
};

struct Response {
    bool success = false;
    // The extra key that keeps this reply from using shape::SuccessResponse. It is optional, so
    // code must not rely on it to learn whether the call worked.
    std::optional<QString> action;

    static constexpr const char* kTypeName = "Response";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("success", &Response::success),
            opt("action", &Response::action),
        };
        return table;
    }
};

using Reply = Response;

} // namespace deleteChannel

namespace removeMember {

struct Input {
    QString channelId {};
    QString userId {};

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("channelId", &Input::channelId),
            req("userId", &Input::userId),
        };
        return table;
    }
};

using Response = shape::SuccessResponse<struct RemoveMember>;
using Reply = Response;

} // namespace removeMember

// ---- conversation.media ------------------------------------------------------------

namespace fetchMedia {

// Pages like GetMessagesInput but has no markAsRead key, so asking for media carries no request to
// mark the conversation read.
struct Input {
    QString channelId {};
    std::optional<QString> cursor {};
    qint64 limit = 0;

    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("channelId", &Input::channelId),
            opt("cursor", &Input::cursor),
            req("limit", &Input::limit),
        };
        return table;
    }
};

// A page attachment with the message that carries it, in one object.
struct AttachmentItem : shape::AttachmentResponse {
    QString messageId;
    QDateTime createdAt;

    // Hides the base's fields(), so a reader that asks this type gets the joined table: nine
    // attachment rows and the two below, eleven in all. Without it the message id and time would
    // have no row.
    static const auto& fields()
    {
        using namespace rec;
        // The base rows can be reused because a pointer to a member of the base also applies to an
        // object of the derived type.
        static const auto table = rec::joinFields(shape::AttachmentResponse::fields(),
                                                  rec::FieldTable {
                                                      req("messageId", &AttachmentItem::messageId),
                                                      req("createdAt", &AttachmentItem::createdAt),
                                                  });
        return table;
    }
};

struct APIResponse {
    QList<AttachmentItem> attachments;
    std::optional<QString> nextCursor;
    // Required next to an optional cursor. The record does not check the two against each other,
    // so true can come without a cursor.
    bool hasMore = false;

    static constexpr const char* kTypeName = "APIResponse";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("attachments", &APIResponse::attachments),
            opt("nextCursor", &APIResponse::nextCursor),
            req("hasMore", &APIResponse::hasMore),
        };
        return table;
    }
};

using Reply = APIResponse;

} // namespace fetchMedia

// ---- conversation.read-by ------------------------------------------------------------

namespace fetchReadBy {

struct Input {
    // This procedure asks about one message; the other inputs here that name a target use a
    // channel id or a user id.
    QString messageId {};

    static const auto& fields()
    {
        static const auto table = rec::FieldTable { rec::req("messageId", &Input::messageId) };
        return table;
    }
};

// Holds the reader's profile flat beside the read time, with the id under userId. profileFrom
// expects a member called id, so receiptFromResponse copies the fields one by one.
struct ReadByResponse {
    QString userId;
    std::optional<QString> name;
    QString email;
    std::optional<QString> image;
    std::optional<QString> avatarGradient;
    // Required, so an entry without a read time does not pass as a receipt.
    QDateTime readAt;

    static constexpr const char* kTypeName = "ReadByResponse";
    static const auto& fields()
    {
        using namespace rec;
        static const auto table = rec::FieldTable {
            req("userId", &ReadByResponse::userId),
            opt("name", &ReadByResponse::name, rec::kMaxNameText),
            req("email", &ReadByResponse::email, rec::kMaxEmailText),
            opt("image", &ReadByResponse::image),
            opt("avatarGradient", &ReadByResponse::avatarGradient),
            req("readAt", &ReadByResponse::readAt),
        };
        return table;
    }
};

using Reply = QList<ReadByResponse>;

} // namespace fetchReadBy

} // namespace ConversationRecords
