/*
 * Turns conversation, call and member records into the texts, symbols and tints that the sidebar's
 * rows show. The functions keep no state and answer from their arguments alone, apart from the
 * texts they look up through text::localized. Small rules feed larger ones: rowVariant picks which
 * spoken label accessibilityLabel builds, previewLine comes first in channelSecondLine, and
 * formatElapsed ends both texts of a connected call.
 */
#include "sidebar/RowRules.h"

#include "model/Initials.h"
#include "model/LocalizedText.h"

#include <cmath>

namespace kit {

namespace {

// Zero and negative counts add nothing to a label; 3 adds ", 3 unread". The comma belongs to the
// suffix, so callers append it directly to the name.
QString unreadSuffix(qint64 unreadCount)
{
    return unreadCount >= 1 ? text::localized("Sidebar", ", %lld unread", { unreadCount }) : QString();
}

} // namespace

// Public and private channels share one variant. Direct messages, self chats and groups break out
// of the switch to the final return.
RowVariant rowVariant(ChannelType type)
{
    switch (type) {
    case ChannelType::publicChannel:
    case ChannelType::privateChannel:
        return RowVariant::channel;
    case ChannelType::clientChannel:
        return RowVariant::clientChannel;
    case ChannelType::dm:
    case ChannelType::selfChat:
    case ChannelType::group:
        break;
    }
    return RowVariant::conversation;
}

// 0 gives an empty badge, 99 gives "99" and 100 gives "99+", so the text never exceeds three
// characters in English.
QString badgeText(qint64 unreadCount)
{
    if (unreadCount < 1)
        return {};
    if (unreadCount >= 100)
        return text::localized("Sidebar", "99+");
    return QString::number(unreadCount);
}

QString conversationAccessibilityLabel(const QString& name, qint64 unreadCount)
{
    return name + unreadSuffix(unreadCount);
}

QString channelAccessibilityLabel(const QString& name, qint64 unreadCount)
{
    // The localized word carries its own leading space: "design" with 3 unread reads "design
    // channel, 3 unread".
    return name + text::localized("Sidebar", " channel") + unreadSuffix(unreadCount);
}

QString clientChannelAccessibilityLabel(const QString& name, qint64 unreadCount)
{
    return name + text::localized("Sidebar", " client channel") + unreadSuffix(unreadCount);
}

QString accessibilityLabel(ChannelType type, const QString& name, qint64 unreadCount)
{
    switch (rowVariant(type)) {
    case RowVariant::channel:
        return channelAccessibilityLabel(name, unreadCount);
    case RowVariant::clientChannel:
        return clientChannelAccessibilityLabel(name, unreadCount);
    case RowVariant::conversation:
        break;
    }
    return conversationAccessibilityLabel(name, unreadCount);
}

std::optional<QString> previewLine(const std::optional<Message>& lastMessage)
{
    if (!lastMessage)
        return std::nullopt;
    QString preview = lastMessage->previewText();
    if (preview.isEmpty())
        return std::nullopt;
    return preview;
}

std::optional<QString> channelSecondLine(const std::optional<Message>& lastMessage,
                                         const std::optional<qint64>& memberCount)
{
    if (auto preview = previewLine(lastMessage))
        return preview;
    // Only the presence of the count is tested, so a known count of 0 still yields a members line.
    if (memberCount)
        return text::localized("Sidebar", "%lld members", { *memberCount });
    return std::nullopt;
}

// An unset mode shows no megaphone, and the comparison is case-sensitive.
bool showsMegaphone(const std::optional<QString>& postingMode) { return postingMode && *postingMode == u"ADMIN_ONLY"; }

bool showsCloseEntry(ChannelType type, bool hasOnClose) { return type == ChannelType::dm && hasOnClose; }

// A call in progress is matched by user id, not by conversation, so a group or channel never shows
// it, even when the peer is a member there.
std::optional<Call> activeCallFor(const Conversation& conversation, const std::optional<Call>& call)
{
    if (conversation.type() != ChannelType::dm || !conversation.otherUser() || !call)
        return std::nullopt;
    if (call->peer.userId != conversation.otherUser()->id)
        return std::nullopt;
    return call;
}

QString callSymbol(CallState state)
{
    switch (state) {
    case CallState::outgoing:
        return QStringLiteral("phone.arrow.up.right.fill");
    case CallState::ringing:
        return QStringLiteral("phone.arrow.down.left.fill");
    case CallState::connecting:
        return QStringLiteral("phone.connection.fill");
    case CallState::connected:
        break;
    }
    return QStringLiteral("phone.fill");
}

// Only the connected state reads durationSeconds: 75 seconds give "In call · 1:15".
QString callShortText(const Call& call)
{
    switch (call.state) {
    case CallState::outgoing:
        return QStringLiteral("Calling\u2026");
    case CallState::ringing:
        return QStringLiteral("Incoming call\u2026");
    case CallState::connecting:
        return QStringLiteral("Connecting\u2026");
    case CallState::connected:
        break;
    }
    return QStringLiteral("In call \u00B7 ") + formatElapsed(call.durationSeconds);
}

QString callLongText(const Call& call)
{
    switch (call.state) {
    case CallState::outgoing:
        return QStringLiteral("Calling ") + call.peer.name;
    case CallState::ringing:
        return QStringLiteral("Incoming call from ") + call.peer.name;
    case CallState::connecting:
        return QStringLiteral("Connecting to ") + call.peer.name;
    case CallState::connected:
        break;
    }
    return QStringLiteral("In call with ") + call.peer.name + QStringLiteral(", ")
        + formatElapsed(call.durationSeconds);
}

QString formatElapsed(qint64 seconds)
{
    // Negative input is clamped first, since the remainders below would otherwise carry a minus
    // sign. 75 gives "1:15", 3599 gives "59:59" and 3675 gives "1:01:15"; the leading unit is
    // never padded.
    const qint64 s = std::max<qint64>(0, seconds);
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (s < 3600)
        return QString::number(s % 3600 / 60) + u':' + two(s % 60);
    return QString::number(s / 3600) + u':' + two(s % 3600 / 60) + u':' + two(s % 60);
}

QString memberDisplayName(const OrganizationMember& member)
{
    if (!member.user)
        return QStringLiteral("Unknown");
    // The e-mail stands in only for an absent name; a name that is present but empty is returned
    // as it is.
    return member.user->name.value_or(member.user->email);
}

// Unlike memberDisplayName, a member without a user gives none here, so no initials are taken from
// the word "Unknown".
std::optional<QString> memberAvatarName(const OrganizationMember& member)
{
    if (!member.user)
        return std::nullopt;
    return member.user->name.value_or(member.user->email);
}

QString roleText(MemberRole role) { return rec::rawValue(role).toUpper(); }

// Selection matters only to Saved Messages, where it wins over hovering. Radar and agent rows
// ignore isSelected and differ only in their hover tint.
Tint utilityTint(UtilityRow row, bool isHovered, bool isSelected)
{
    switch (row) {
    case UtilityRow::savedMessages:
        if (isSelected)
            return Tint::accent;
        return isHovered ? Tint::primary : Tint::secondary;
    case UtilityRow::radar:
        return isHovered ? Tint::radarBlue : Tint::secondary;
    case UtilityRow::agent:
        break;
    }
    return isHovered ? Tint::accent : Tint::secondary;
}

bool utilityShowsPlate(UtilityRow row, bool isHovered, bool isSelected)
{
    return isHovered && !(row == UtilityRow::savedMessages && isSelected);
}

} // namespace kit
