/*
 * Builds a conversation from given fields or from JSON, writes it back to JSON, and tells
 * observers about changes. Both factories hand a Fields value to the private constructor, and from
 * then on the setters are what alters the object. Each setter goes through assign() and emits
 * after the value is stored, so a connected slot already reads the new one. The display name is
 * computed on demand, so setOtherUser() and setName() also announce it when their field can show
 * in it.
 */
#include "Conversation.h"

namespace {

// Stores `value` and answers whether it differed from what was there.
template <class T> bool assign(T& field, T&& value)
{
    // The comparison has to come before the move. An equal value leaves the field untouched, and
    // the false result keeps the setter silent.
    if (rec::valueEq(field, value))
        return false;
    field = std::move(value);
    return true;
}

} // namespace

Conversation::Conversation(Fields&& f)
    : m_id(std::move(f.id))
    , m_type(f.type)
    , m_organizationId(std::move(f.organizationId))
    , m_isSelfChat(f.isSelfChat)
    , m_memberCount(f.memberCount)
    , m_postingMode(std::move(f.postingMode))
    , m_members(std::move(f.members))
    , _otherUser(std::move(f.otherUser))
    , _lastMessage(std::move(f.lastMessage))
    , _unreadCount(f.unreadCount)
    , _updatedAt(std::move(f.updatedAt))
    , _isPinned(f.isPinned)
    , _pinnedAt(std::move(f.pinnedAt))
    , _pinPosition(f.pinPosition)
    , _name(std::move(f.name))
    , _description(std::move(f.description))
    , _icon(std::move(f.icon))
    , _image(std::move(f.image))
{
}

std::shared_ptr<Conversation> Conversation::create(Fields fields)
{
    // displayName() and the setters test the flag before or beside the type, so a SELF
    // conversation without it would be titled "Group Chat".
    fields.isSelfChat = fields.isSelfChat || fields.type == ChannelType::selfChat;
    return std::shared_ptr<Conversation>(new Conversation(std::move(fields)));
}

std::shared_ptr<Conversation> Conversation::fromJson(const QJsonObject& o)
{
    using namespace rec;
    Fields f;
    // Keys in the record's JSON order, which is not the declaration order.
    f.id = readRequired<QString>(o, QLatin1StringView("id"));
    f.type = readRequired<ChannelType>(o, QLatin1StringView("type"));
    f.organizationId = readOptional<QString>(o, QLatin1StringView("organizationId"));
    f.otherUser = readOptional<User>(o, QLatin1StringView("otherUser"));
    f.lastMessage = readOptional<Message>(o, QLatin1StringView("lastMessage"));
    // Absent becomes 0 here, and toJson() then writes the 0 out, so a missing count does not come
    // back as missing.
    f.unreadCount = readOptional<qint64>(o, QLatin1StringView("unreadCount")).value_or(0);
    f.updatedAt = readOptional<QDateTime>(o, QLatin1StringView("updatedAt"));
    // A present flag is taken as it is, even false on a SELF conversation.
    f.isSelfChat = readOptional<bool>(o, QLatin1StringView("isSelfChat")).value_or(f.type == ChannelType::selfChat);
    f.isPinned = readOptional<bool>(o, QLatin1StringView("isPinned")).value_or(false);
    f.pinnedAt = readOptional<QDateTime>(o, QLatin1StringView("pinnedAt"));
    f.pinPosition = readOptional<qint64>(o, QLatin1StringView("pinPosition"));
    f.name = readOptionalText(o, QLatin1StringView("name"), kMaxNameText);
    f.description = readOptionalText(o, QLatin1StringView("description"), kMaxPreviewText);
    f.icon = readOptional<QString>(o, QLatin1StringView("icon"));
    f.image = readOptional<QString>(o, QLatin1StringView("image"));
    f.memberCount = readOptional<qint64>(o, QLatin1StringView("memberCount"));
    f.postingMode = readOptional<QString>(o, QLatin1StringView("postingMode"));
    f.members = readOptional<QList<User>>(o, QLatin1StringView("members"));
    // Calls the constructor directly, since create() would turn an explicit false flag on a SELF
    // conversation into true.
    return std::shared_ptr<Conversation>(new Conversation(std::move(f)));
}

QJsonObject Conversation::toJson() const
{
    using rec::encode;
    QJsonObject o;
    // An empty optional leaves its key out instead of writing null, so reading the object again
    // finds the field absent.
    auto put = [&o](const char* key, const auto& optional) {
        if (optional)
            o.insert(QLatin1StringView(key), encode(*optional));
    };
    o.insert(QLatin1StringView("id"), m_id);
    o.insert(QLatin1StringView("type"), rec::rawValue(m_type));
    put("organizationId", m_organizationId);
    put("otherUser", otherUser());
    put("lastMessage", lastMessage());
    o.insert(QLatin1StringView("unreadCount"), unreadCount());
    put("updatedAt", updatedAt());
    // Written even when false: without the key, fromJson() would derive the flag from the type,
    // and a SELF conversation sent with false would come back as true.
    o.insert(QLatin1StringView("isSelfChat"), m_isSelfChat);
    o.insert(QLatin1StringView("isPinned"), isPinned());
    put("pinnedAt", pinnedAt());
    put("pinPosition", pinPosition());
    put("name", name());
    put("description", description());
    put("icon", icon());
    put("image", image());
    put("memberCount", m_memberCount);
    put("postingMode", m_postingMode);
    put("members", m_members);
    return o;
}

void Conversation::setOtherUser(std::optional<User> value)
{
    if (!assign(_otherUser, std::move(value)))
        return;
    Q_EMIT otherUserChanged();
    // The other user's name is the title of a direct chat that is not a self chat; elsewhere
    // displayName() ignores it. The signal follows any difference in the user, even one that
    // leaves the name alone.
    if (m_type == ChannelType::dm && !m_isSelfChat)
        Q_EMIT displayNameChanged();
}

void Conversation::setLastMessage(std::optional<Message> value)
{
    if (assign(_lastMessage, std::move(value)))
        Q_EMIT lastMessageChanged();
}

void Conversation::setUnreadCount(qint64 value)
{
    // The move is needed even for a plain number: assign() deduces T from both arguments, and a
    // named variable would make it a reference in one and a value in the other, which does not
    // compile.
    if (assign(_unreadCount, std::move(value)))
        Q_EMIT unreadCountChanged();
}

void Conversation::setUpdatedAt(std::optional<QDateTime> value)
{
    if (assign(_updatedAt, std::move(value)))
        Q_EMIT updatedAtChanged();
}

// Changes the flag alone. The pin time and pin position have their own setters and signals, so a
// caller that pins or unpins updates those separately.
void Conversation::setIsPinned(bool value)
{
    if (assign(_isPinned, std::move(value)))
        Q_EMIT isPinnedChanged();
}

void Conversation::setPinnedAt(std::optional<QDateTime> value)
{
    if (assign(_pinnedAt, std::move(value)))
        Q_EMIT pinnedAtChanged();
}

void Conversation::setPinPosition(std::optional<qint64> value)
{
    if (assign(_pinPosition, std::move(value)))
        Q_EMIT pinPositionChanged();
}

void Conversation::setName(std::optional<QString> value)
{
    if (!assign(_name, std::move(value)))
        return;
    Q_EMIT nameChanged();
    // The mirror of the test in setOtherUser(): the stored name is the title where the
    // conversation is neither direct nor a self chat.
    if (m_type != ChannelType::dm && !m_isSelfChat)
        Q_EMIT displayNameChanged();
}

void Conversation::setDescription(std::optional<QString> value)
{
    if (assign(_description, std::move(value)))
        Q_EMIT descriptionChanged();
}

void Conversation::setIcon(std::optional<QString> value)
{
    if (assign(_icon, std::move(value)))
        Q_EMIT iconChanged();
}

void Conversation::setImage(std::optional<QString> value)
{
    if (assign(_image, std::move(value)))
        Q_EMIT imageChanged();
}

QString Conversation::displayName() const
{
    // Checked first because the flag can be set on any type, including a direct chat.
    if (m_isSelfChat)
        return QStringLiteral("Saved Messages");
    if (m_type != ChannelType::dm) {
        // An empty name counts as none, so a group named "" shows as "Group Chat".
        if (_name && !_name->isEmpty())
            return *_name;
        return QStringLiteral("Group Chat");
    }
    if (_otherUser && _otherUser->name)
        return *_otherUser->name;
    return QString();
}

bool Conversation::isGroupOrChannel() const
{
    // Goes by the type alone: a GROUP conversation flagged as a self chat still answers true.
    // Without a default case, a compiler can warn when a new type is not handled here.
    switch (m_type) {
    case ChannelType::group:
    case ChannelType::publicChannel:
    case ChannelType::privateChannel:
    case ChannelType::clientChannel:
        return true;
    case ChannelType::dm:
    case ChannelType::selfChat:
        return false;
    }
    return false;
}
