// Cached row to sidebar record: the kind, the self-chat flag, the other user
// with presence, and the stand-in last message for the preview.
#include "session/ConversationRepository.h"

#include "session/MemberRepository.h"

namespace {

// Every preview built from a row carries this id; it was never a real message.
const QString kCachedMessageId = QStringLiteral("cached");

// A user that no cached member row knows.
User bareUser(const QString& id, std::optional<QString> name, const WebSocketService::PresenceMap& presence)
{
    // The empty e-mail means that no address is known; syncMemberIdentity() reads it that way and
    // leaves a stored address alone.
    User user;
    user.id = id;
    user.email = QString::fromLatin1("");
    user.name = std::move(name);
    if (const auto it = presence.constFind(id); it != presence.constEnd())
        user.status = *it;
    return user;
}

} // namespace

// Neither the member rows nor presence change while a rebuild runs, so one
// answer per user serves all its rows; each look-up is a scan of the members.
std::optional<User> ConversationRepository::cachedUser(const QString& userId) const
{
    // m_rebuildUsers points to a table that lives only while rebuildConversations() runs. Outside
    // a rebuild the answer comes straight from the member repository, so it cannot be stale.
    if (!m_rebuildUsers)
        return m_memberRepository.userById(userId);
    auto it = m_rebuildUsers->constFind(userId);
    // An unknown user is stored too, as an empty optional. With 30 rows by the same unknown author
    // the members are scanned once, not 30 times.
    if (it == m_rebuildUsers->constEnd())
        it = m_rebuildUsers->insert(userId, m_memberRepository.userById(userId));
    return *it;
}

std::optional<User> ConversationRepository::resolveOtherUser(const CachedConversation& row,
                                                             const WebSocketService::PresenceMap& presence) const
{
    if (!row.otherUserId)
        return std::nullopt;
    // A known member is returned as it stands; the presence map is read only for the bare user
    // below.
    if (std::optional<User> member = cachedUser(*row.otherUserId))
        return member;
    return bareUser(*row.otherUserId, std::nullopt, presence);
}

std::optional<User> ConversationRepository::resolveLastMessageAuthor(
    const CachedConversation& row, const WebSocketService::PresenceMap& presence) const
{
    if (!row.lastMessageAuthorId)
        return std::nullopt;
    if (std::optional<User> member = cachedUser(*row.lastMessageAuthorId))
        return member;
    // The row carries the author's name, so an unknown author still shows one, while an unknown
    // other user above gets none.
    return bareUser(*row.lastMessageAuthorId, row.lastMessageAuthorName, presence);
}

std::optional<Message> ConversationRepository::makeCachedLastMessage(
    const CachedConversation& row, const std::optional<User>& otherUser,
    const WebSocketService::PresenceMap& presence) const
{
    // The content decides whether there is a preview at all: a row with a time or an author but no
    // content yields no message.
    if (!row.lastMessageContent)
        return std::nullopt;
    Message message;
    message.id = kCachedMessageId;
    message.content = *row.lastMessageContent;
    message.channelId = row.id;
    // The author falls back in steps: the row's author id, then the other user's id, then an empty
    // id.
    message.authorId = row.lastMessageAuthorId.value_or(row.otherUserId.value_or(QString::fromLatin1("")));
    message.author = resolveLastMessageAuthor(row, presence);
    // Without an author id on the row there is no author yet, so the other user stands in. In a
    // row without either, the message keeps no author.
    if (!message.author)
        message.author = otherUser;
    message.createdAt = row.lastMessageAt.value_or(QDateTime::currentDateTimeUtc());
    message.source = QStringLiteral("USER");
    return message;
}

ConversationPtr ConversationRepository::makeConversationFromCache(const CachedConversation& row,
                                                                  const WebSocketService::PresenceMap& presence) const
{
    Conversation::Fields fields;
    // Resolved before the last message, which takes this user as its fallback author.
    fields.otherUser = resolveOtherUser(row, presence);
    fields.lastMessage = makeCachedLastMessage(row, fields.otherUser, presence);
    fields.id = row.id;
    // A type text that does not parse is treated as a direct message, so an unknown kind still
    // gives a usable conversation.
    fields.type = rec::parseRaw<ChannelType>(row.type).value_or(ChannelType::dm);
    fields.organizationId = row.organizationId;
    // Either sign is enough: the row's own flag or the parsed channel type. ensureSavedMessages()
    // later looks for this flag.
    fields.isSelfChat = row.isSelfChat || fields.type == ChannelType::selfChat;
    fields.memberCount = row.memberCount;
    fields.postingMode = row.postingMode;
    fields.unreadCount = row.unreadCount;
    fields.updatedAt = row.updatedAt;
    fields.isPinned = row.isPinned;
    fields.pinnedAt = row.pinnedAt;
    fields.pinPosition = row.pinPosition;
    fields.name = row.name;
    fields.description = row.conversationDescription;
    fields.icon = row.icon;
    fields.image = row.channelImage;
    return Conversation::create(std::move(fields));
}

// The setters notify only on a real change, so an unchanged row is silent.
// The fixed fields stay as the object was built.
bool ConversationRepository::updateConversationFromCache(Conversation& conversation, const CachedConversation& row,
                                                         const WebSocketService::PresenceMap& presence) const
{
    // Both values are computed first because they serve twice: for the comparison, then moved into
    // the setters.
    std::optional<User> otherUser = resolveOtherUser(row, presence);
    std::optional<Message> lastMessage = makeCachedLastMessage(row, otherUser, presence);
    // The comparison has to come before the setters, since afterwards the object would equal the
    // row and nothing would count as changed. rebuildConversations() uses the result to decide
    // whether to bump the change token, so a field added to the setters below belongs in this list
    // as well.
    const bool changed = conversation.otherUser() != otherUser || conversation.lastMessage() != lastMessage
        || conversation.unreadCount() != row.unreadCount || conversation.updatedAt() != row.updatedAt
        || conversation.isPinned() != row.isPinned || conversation.pinnedAt() != row.pinnedAt
        || conversation.pinPosition() != row.pinPosition || conversation.name() != row.name
        || conversation.description() != row.conversationDescription || conversation.icon() != row.icon
        || conversation.image() != row.channelImage;
    conversation.setOtherUser(std::move(otherUser));
    conversation.setLastMessage(std::move(lastMessage));
    conversation.setUnreadCount(row.unreadCount);
    conversation.setUpdatedAt(row.updatedAt);
    conversation.setIsPinned(row.isPinned);
    conversation.setPinnedAt(row.pinnedAt);
    conversation.setPinPosition(row.pinPosition);
    conversation.setName(row.name);
    conversation.setDescription(row.conversationDescription);
    conversation.setIcon(row.icon);
    conversation.setImage(row.channelImage);
    return changed;
}
