/*
 * Pure decisions behind the chat screen and its headers: each function maps conversation fields or
 * flags to an enum value, text or width and keeps no state. Optional results use nullopt for "show
 * nothing", and an empty emoji or description is folded into that case. Where several conditions
 * hold at once, the order of the tests settles which one shows.
 */
#include "ChatScreenRules.h"

#include <QCoreApplication>

#include <algorithm>

namespace chatscreen {

namespace {
// The English key doubles as the fallback, since translate returns it when no translation is found
// in the "ChatHeader" context.
QString tr(const char* key) { return QCoreApplication::translate("ChatHeader", key); }
} // namespace

HeaderKind headerKind(const Conversation& conversation)
{
    if (conversation.isSelfChat())
        return HeaderKind::savedMessages;
    return conversation.isGroupOrChannel() ? HeaderKind::groupChannel : HeaderKind::chat;
}

bool showsCallButton(const Conversation& conversation)
{
    // Going through headerKind keeps the button off a self chat even when its type is dm.
    return headerKind(conversation) == HeaderKind::chat && conversation.type() == ChannelType::dm;
}

QString directDisplayName(const Conversation& conversation)
{
    const std::optional<User>& other = conversation.otherUser();
    if (!other)
        return QStringLiteral("Unknown");
    return other->name ? *other->name : other->email;
}

QString statusText(bool isOnline) { return isOnline ? tr("ONLINE") : tr("OFFLINE"); }

bool showsChannelIcon(ChannelType type)
{
    return type == ChannelType::publicChannel || type == ChannelType::privateChannel;
}

std::optional<QString> channelEmoji(const std::optional<QString>& icon)
{
    if (!icon || icon->isEmpty())
        return std::nullopt;
    return icon;
}

bool isAdminOnly(const std::optional<QString>& postingMode)
{
    return postingMode && *postingMode == QLatin1StringView("ADMIN_ONLY");
}

std::optional<QString> memberCountText(const std::optional<qint64>& count)
{
    if (!count)
        return std::nullopt;
    // The number goes in after the lookup, so a translation has to keep "%lld" literally.
    return tr("%lld members").replace(QLatin1StringView("%lld"), QString::number(*count));
}

std::optional<QString> descriptionText(const std::optional<QString>& description)
{
    if (!description || description->isEmpty())
        return std::nullopt;
    return description;
}

Banner banner(bool isEditing, bool isReplying)
{
    if (isEditing)
        return Banner::edit;
    return isReplying ? Banner::reply : Banner::none;
}

StateRow stateRow(bool isLoading, bool hasLoadError, bool hasMessages)
{
    // Loading hides an earlier error, and an error shows even above messages already there.
    if (isLoading)
        return StateRow::loading;
    if (hasLoadError)
        return StateRow::error;
    return hasMessages ? StateRow::none : StateRow::empty;
}

// 65% of the width, held within 200 to 420: 500 gives 325, 300 gives 200 (not 195), 800 gives 420
// (not 520).
double maxBubbleWidth(double containerWidth) { return std::min(std::max(containerWidth * 0.65, 200.0), 420.0); }

ButtonLook buttonLook(bool isOpen, bool isHovered)
{
    if (isOpen)
        return ButtonLook::open;
    return isHovered ? ButtonLook::hovered : ButtonLook::idle;
}

QString callDisplayName(const User& otherUser) { return otherUser.name.value_or(QStringLiteral("Unknown")); }

} // namespace chatscreen
