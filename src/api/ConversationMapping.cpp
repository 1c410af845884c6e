/*
 * Converts the reply records of the conversation procedures into model values and chooses what
 * stands in for missing reply data. The converters build on one another: a conversation maps its
 * users and its last message, and a message maps its author, the message it quotes, its reactions
 * and its attachments. Templates in the unnamed namespace serve records that differ in type but
 * share member names, so renaming a member in one record breaks its conversion. No converter keeps
 * state, so they can be called in any order.
 */
#include "api/ConversationMapping.h"
#include "api/ConversationService.h"

using ConversationMapping::mapOptional;
using ConversationMapping::mapOptionalList;

namespace {

const QString kUserSource = QStringLiteral("USER");

// An unknown kind reads as a direct message, so a new kind on the server
// still lists instead of failing the whole sidebar.
ChannelType channelType(const QString& text) { return rec::parseRaw<ChannelType>(text).value_or(ChannelType::dm); }

// A missing text and an unknown one both end as no status, so the two cannot be told apart
// afterwards.
std::optional<UserStatus> userStatus(const std::optional<QString>& text)
{
    return text ? rec::parseRaw<UserStatus>(*text) : std::nullopt;
}

AttachmentType attachmentType(const QString& text)
{
    // The comparison is exact: any text but "VIDEO", lower-case "video" included, becomes an
    // image.
    return text == QLatin1StringView("VIDEO") ? AttachmentType::video : AttachmentType::image;
}

// The type of a.url picks the overload, which lets one attachmentFrom serve both forms; a missing
// URL becomes an empty string.
QString urlOf(const QString& url) { return url; }
QString urlOf(const std::optional<QString>& url) { return url.value_or(QString()); }

// Both attachment forms; the sidebar one may come without its URL.
template <class A> Attachment attachmentFrom(const A& a)
{
    return Attachment { a.id,     attachmentType(a.type), urlOf(a.url), a.filename, a.mimeType, a.size, a.width,
                        a.height, a.thumbnailUrl };
}

template <class A> std::optional<QList<Attachment>> attachmentsFrom(const std::optional<QList<A>>& list)
{
    return mapOptionalList(list, &attachmentFrom<A>);
}

// An author or member profile: no handle, status or creation time.
template <class A> User profileFrom(const A& a)
{
    User u;
    u.id = a.id;
    u.email = a.email;
    u.name = a.name;
    u.image = a.image;
    u.avatarGradient = a.avatarGradient;
    return u;
}

template <class A> std::optional<User> profileFrom(const std::optional<A>& a)
{
    // The lambda is needed because profileFrom names two templates, and the bare name could not be
    // passed as a function.
    return mapOptional(a, [](const A& profile) { return profileFrom(profile); });
}

// The sent and the paged message share these fields and rules.
template <class M> Message storedMessageFrom(const M& m)
{
    Message out;
    out.id = m.id;
    out.content = m.content;
    out.channelId = m.channelId;
    out.authorId = m.authorId;
    out.author = profileFrom(m.author);
    out.createdAt = m.createdAt;
    // The wire's parentId becomes replyToId. It is copied apart from the quoted message, so the id
    // can be set while replyTo is empty.
    out.replyToId = m.parentId;
    out.replyTo = mapOptional(m.parent, &ConversationService::replyInfoFromResponse);
    return out;
}

} // namespace

User ConversationService::userFromResponse(const UserResponse& user)
{
    // UserResponse is the one profile record with a status, so it is added here and not in
    // profileFrom.
    User u = profileFrom(user);
    u.status = userStatus(user.status);
    return u;
}

ConversationPtr ConversationService::conversationFromDM(const DMResponse& dm)
{
    const ChannelType type = channelType(dm.type);
    Conversation::Fields f;
    f.id = dm.id;
    f.type = type;
    f.organizationId = dm.organizationId;
    // Conversation::create makes every SELF a self chat, even against the reply.
    f.isSelfChat = dm.isSelfChat.value_or(type == ChannelType::selfChat);
    f.memberCount = dm.memberCount;
    f.postingMode = dm.postingMode;
    f.members = mapOptionalList(dm.members, &ConversationService::userFromResponse);
    f.otherUser = mapOptional(dm.otherUser, &ConversationService::userFromResponse);
    // The short message does not say which conversation it belongs to, so the id of the row goes
    // along.
    if (dm.lastMessage)
        f.lastMessage = messageFromDMMessage(*dm.lastMessage, dm.id);
    f.unreadCount = dm.unreadCount;
    f.updatedAt = dm.updatedAt;
    f.isPinned = dm.isPinned.value_or(false);
    f.pinnedAt = dm.pinnedAt;
    f.pinPosition = dm.pinPosition;
    f.name = dm.name;
    f.description = dm.description;
    f.icon = dm.icon;
    f.image = dm.image;
    return Conversation::create(std::move(f));
}

// Builds a message from the sidebar form. That form has no reactions, quoted message or source, so
// the source is set to USER and the others stay as Message starts them.
Message ConversationService::messageFromDMMessage(const ShortMessageResponse& message, const QString& conversationId)
{
    Message out;
    out.id = message.id;
    out.content = message.content;
    out.channelId = conversationId;
    // The author's id is the sole source of authorId here; without an author both stay unset. The
    // User built has an id and a name but no e-mail.
    if (message.author) {
        out.authorId = message.author->id;
        User author;
        author.id = message.author->id;
        author.name = message.author->name;
        out.author = std::move(author);
    }
    out.createdAt = message.createdAt;
    out.source = kUserSource;
    out.attachments = attachmentsFrom(message.attachments);
    return out;
}

Message ConversationService::messageFromSnapshot(const ShortMessageResponse& message, const QString& conversationId)
{
    // Snapshots carry the same short form as the list, so both give the same message for the same
    // data.
    return messageFromDMMessage(message, conversationId);
}

Message ConversationService::messageFromResponse(const PageMessageResponse& message)
{
    Message out = storedMessageFrom(message);
    // A missing source counts as written by a user; any text that did come is kept as it is.
    out.source = message.source.value_or(kUserSource);
    out.reactions = mapOptionalList(message.reactions, &ConversationService::reactionFromResponse);
    out.linkPreview = message.linkPreview;
    out.attachments = attachmentsFrom(message.attachments);
    out.isRead = message.isRead.value_or(false);
    out.editedAt = message.editedAt;
    out.deletedAt = message.deletedAt;
    return out;
}

ReactionSummary ConversationService::reactionFromResponse(const ReactionResponse& reaction)
{
    ReactionSummary out;
    out.reactionKey = reactionKey(reaction);
    out.emoji = reaction.emoji;
    out.customEmoji = reaction.customEmoji;
    // A missing count reads as 0 even if users are listed; the two are not compared with each
    // other.
    out.count = reaction.count.value_or(0);
    out.users = reaction.users.value_or(QList<ReactionUser>());
    out.hasReacted = reaction.hasReacted.value_or(false);
    return out;
}

QString ConversationService::reactionKey(const ReactionResponse& reaction)
{
    // The server's key wins even when empty.
    if (reaction.reactionKey)
        return *reaction.reactionKey;
    // A custom emoji goes before a plain one: if both came and the server sent no key, the key is
    // built from the custom emoji's id. With neither, the key is empty.
    if (reaction.customEmoji)
        return ReactionSummary::customKey(reaction.customEmoji->id);
    if (reaction.emoji)
        return ReactionSummary::unicodeKey(*reaction.emoji);
    return QString();
}

ReplyInfo ConversationService::replyInfoFromResponse(const ReplyToResponse& reply)
{
    // Tried in the order name, e-mail, "Unknown". A name that is present but empty is taken as it
    // is.
    QString authorName = QStringLiteral("Unknown");
    if (const auto& a = reply.author) {
        if (a->name)
            authorName = *a->name;
        else if (a->email)
            authorName = *a->email;
    }
    // The chat screen fills the thumbnail from the replied-to message.
    return ReplyInfo { reply.id, reply.content, reply.authorId, authorName, std::nullopt };
}

ConversationPtr ConversationService::conversationFromChannel(const ChannelResponse& channel, const QString& otherUserId)
{
    Conversation::Fields f;
    f.id = channel.id;
    f.type = channelType(channel.type);
    f.organizationId = channel.organizationId;
    // A single member is enough, whatever the type says: a DM whose member list holds one entry is
    // marked as a self chat too.
    f.isSelfChat = f.type == ChannelType::selfChat || channel.members.size() == 1;
    for (const auto& member : channel.members) {
        // The first entry with the id ends the search; if it came without a user record, otherUser
        // stays empty.
        if (member.userId == otherUserId) {
            f.otherUser = mapOptional(member.user, &ConversationService::userFromResponse);
            break;
        }
    }
    // Everything else as for a conversation nobody has written in yet.
    return Conversation::create(std::move(f));
}

ConversationSidebarSnapshot ConversationService::snapshotFromResponse(const SnapshotResponse& snapshot)
{
    ConversationSidebarSnapshot out { snapshot.channelId, snapshot.updatedAt, snapshot.unreadCount, std::nullopt };
    if (snapshot.lastMessage)
        out.lastMessage = messageFromSnapshot(*snapshot.lastMessage, snapshot.channelId);
    return out;
}

Message ConversationService::messageFromSendResponse(const SentMessageResponse& message)
{
    // The send reply has no source, reactions or attachments, so the shared fields and the fixed
    // source are all that is set.
    Message out = storedMessageFrom(message);
    out.source = kUserSource;
    return out;
}

ChannelMember ConversationService::memberFromResponse(const MemberResponse& member)
{
    return ChannelMember { member.userId, member.role, profileFrom(member.user) };
}

ReadReceipt ConversationService::receiptFromResponse(const ReadByResponse& reader)
{
    return ReadReceipt { reader.userId, reader.name, reader.email, reader.image, reader.avatarGradient, reader.readAt };
}

MediaGalleryItem ConversationService::mediaItemFromResponse(const AttachmentItem& item)
{
    // The item derives from the attachment record, so attachmentFrom can read it directly; the
    // message id and time go beside the result.
    return MediaGalleryItem { attachmentFrom(item), item.messageId, item.createdAt };
}
