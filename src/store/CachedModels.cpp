/*
 * Builds the cached rows, refreshes them from model objects and turns member rows back into model
 * objects. The id-only constructors set required dates to the epoch, ready for store::readRow to
 * fill, while those that take values stamp the current time. The update methods write through
 * syncValues, which moves lastSyncedAt only when a column value changed; updateIdentity keeps the
 * same rule with a flag of its own. Nothing here runs a statement: a changed row waits for the
 * next save.
 */
#include "CachedModels.h"

#include "model/Text.h"

namespace {

// Required dates start at the epoch so that a row is always storable.
QDateTime epoch() { return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC); }

QDateTime now() { return QDateTime::currentDateTimeUtc(); }

// A sync that brings nothing new leaves the row as it was: the next save
// then has nothing to write for it.
template <class Row, class Assign> void syncValues(Row& row, Assign&& assign)
{
    // The copy has to be taken first, because assign() writes straight into row. lastSyncedAt is a
    // compared column too, so assign() must leave it alone.
    const Row before = row;
    assign();
    if (!store::sameValues(before, row))
        row.lastSyncedAt = now();
}

} // namespace

// The parameter hides the member of the same name, so std::move(id) empties the argument; a
// constructor body must not read it afterwards.
CachedOrganization::CachedOrganization(QString id)
    : id(std::move(id))
    , lastSyncedAt(epoch())
{
}

CachedOrganization::CachedOrganization(QString id, QString name, std::optional<QString> slug,
                                       std::optional<QString> logo, std::optional<QDateTime> createdAt)
    : id(std::move(id))
    , name(std::move(name))
    , slug(std::move(slug))
    , logo(std::move(logo))
    , createdAt(std::move(createdAt))
    , lastSyncedAt(now())
{
}

void CachedOrganization::update(const Organization& organization)
{
    syncValues(*this, [&] {
        name = organization.name;
        slug = organization.slug;
        logo = organization.logo;
        createdAt = organization.createdAt;
    });
}

CachedUser::CachedUser(QString id)
    : id(std::move(id))
    , lastSyncedAt(epoch())
{
}

CachedConversation::CachedConversation(QString id)
    : id(std::move(id))
    , lastSyncedAt(epoch())
{
}

CachedConversation::CachedConversation(QString id, QString type, QString organizationId, bool isSelfChat,
                                       qint64 unreadCount, std::optional<QDateTime> updatedAt)
    : id(std::move(id))
    , type(std::move(type))
    , organizationId(std::move(organizationId))
    , isSelfChat(isSelfChat)
    , unreadCount(unreadCount)
    , updatedAt(std::move(updatedAt))
    , lastSyncedAt(now())
{
}

void CachedConversation::update(const Conversation& c)
{
    syncValues(*this, [&] {
        const std::optional<Message>& last = c.lastMessage();
        type = rec::rawValue(c.type());
        // The column is NOT NULL, so a conversation without an organization is stored with an
        // empty text.
        organizationId = c.organizationId().value_or(QString::fromLatin1(""));
        isSelfChat = c.isSelfChat();
        unreadCount = c.unreadCount();
        updatedAt = c.updatedAt();
        otherUserId = c.otherUser() ? std::optional(c.otherUser()->id) : std::nullopt;
        // Without a last message the content, time, author id and author name all become nullopt,
        // so no stale preview stays behind.
        lastMessageContent = last ? std::optional(last->previewText()) : std::nullopt;
        lastMessageAt = last ? std::optional(last->createdAt) : std::nullopt;
        lastMessageAuthorId = last ? std::optional(last->authorId) : std::nullopt;
        // A message that carries only an authorId clears the stored name; an author without a name
        // is shown by e-mail.
        if (last && last->author)
            lastMessageAuthorName = last->author->name.value_or(last->author->email);
        else
            lastMessageAuthorName = std::nullopt;
        isPinned = c.isPinned();
        pinnedAt = c.pinnedAt();
        pinPosition = c.pinPosition();
        name = c.name();
        conversationDescription = c.description();
        icon = c.icon();
        channelImage = c.image();
        memberCount = c.memberCount();
        postingMode = c.postingMode();
    });
}

CachedMessage::CachedMessage(QString id)
    : id(std::move(id))
    , createdAt(epoch())
    , lastSyncedAt(epoch())
{
}

CachedReaction::CachedReaction(QString id)
    : id(std::move(id))
    , createdAt(epoch())
{
}

CachedAttachment::CachedAttachment(QString id)
    : id(std::move(id))
{
}

CachedMember::CachedMember(QString id)
    : id(std::move(id))
    , lastSyncedAt(epoch())
{
}

CachedMember::CachedMember(QString id, QString organizationId, QString userId, QString role)
    : id(std::move(id))
    , organizationId(std::move(organizationId))
    , userId(std::move(userId))
    , role(std::move(role))
    , lastSyncedAt(now())
{
}

void CachedMember::update(const OrganizationMember& member)
{
    syncValues(*this, [&] {
        const std::optional<User>& user = member.user;
        role = rec::rawValue(member.role);
        // Without a user the five identity fields are cleared, whereas updateIdentity() keeps what
        // is stored when a value is absent.
        userName = user ? user->name : std::nullopt;
        userEmail = user ? std::optional(user->email) : std::nullopt;
        userImage = user ? user->image : std::nullopt;
        userAvatarGradient = user ? user->avatarGradient : std::nullopt;
        userHandle = user ? user->handle : std::nullopt;
    });
}

bool CachedMember::updateIdentity(const std::optional<QString>& name, const std::optional<QString>& email,
                                  const std::optional<QString>& image, const std::optional<QString>& avatarGradient,
                                  const std::optional<QString>& handle)
{
    bool changed = false;
    const auto take = [&](std::optional<QString>& field, const std::optional<QString>& value) {
        // With "Ann" stored, a given "Ann" or nullopt changes nothing, while "Anna" is written and
        // sets changed. A field with nothing stored takes any given value.
        if (!value || (field && rec::textEq(*field, *value)))
            return;
        field = value;
        changed = true;
    };
    take(userName, name);
    take(userEmail, email);
    take(userImage, image);
    take(userAvatarGradient, avatarGradient);
    take(userHandle, handle);
    if (changed)
        lastSyncedAt = now();
    return changed;
}

// The status comes from the caller because the row has no column for it. The user gets userId, not
// the id of the membership row.
User CachedMember::toUser(std::optional<UserStatus> status) const
{
    User user;
    user.id = userId;
    user.email = userEmail.value_or(QString::fromLatin1(""));
    user.name = userName;
    user.handle = userHandle;
    user.image = userImage;
    user.avatarGradient = userAvatarGradient;
    user.status = status;
    return user;
}

OrganizationMember CachedMember::toOrganizationMember(std::optional<UserStatus> status) const
{
    OrganizationMember member;
    member.id = id;
    member.userId = userId;
    member.organizationId = organizationId;
    // A stored text that parses to no MemberRole counts as a plain member, so the row still
    // converts.
    member.role = rec::parseRaw<MemberRole>(role).value_or(MemberRole::member);
    member.user = toUser(status);
    return member;
}

// With the id fixed, saving a second default-made object through an upsert updates the one stored
// row instead of adding another.
AppPreferences::AppPreferences()
    : id(kMainId)
{
}

AppPreferences::AppPreferences(QString id)
    : id(std::move(id))
{
}
