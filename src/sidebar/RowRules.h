#pragma once

#include "model/Conversation.h"
#include "model/Organization.h"
#include "session/Call.h"
#include "ui/ViewRules.h"

#include <QPointF>
#include <QString>

#include <optional>

// What the sidebar's rows show, decided without a window.
namespace kit {

enum class RowVariant { conversation, channel, clientChannel };
RowVariant rowVariant(ChannelType type);

// Empty for no unread messages; "99+" from 100.
QString badgeText(qint64 unreadCount);
// The spoken labels, their count never capped.
QString conversationAccessibilityLabel(const QString& name, qint64 unreadCount);
QString channelAccessibilityLabel(const QString& name, qint64 unreadCount);
QString clientChannelAccessibilityLabel(const QString& name, qint64 unreadCount);
// The one of the three a conversation of that type is read with.
QString accessibilityLabel(ChannelType type, const QString& name, qint64 unreadCount);

// The last message's preview, or none when it is absent or empty.
std::optional<QString> previewLine(const std::optional<Message>& lastMessage);
// A channel's second line: the preview, else "N members", else none.
std::optional<QString> channelSecondLine(const std::optional<Message>& lastMessage,
                                         const std::optional<qint64>& memberCount);
bool showsMegaphone(const std::optional<QString>& postingMode);
// The close entry belongs to direct messages whose owner can close them.
bool showsCloseEntry(ChannelType type, bool hasOnClose);

// The current call when it is with this direct message's other user.
std::optional<Call> activeCallFor(const Conversation& conversation, const std::optional<Call>& call);
QString callSymbol(CallState state);
QString callShortText(const Call& call);
QString callLongText(const Call& call);
// "m:ss" under an hour, then "h:mm:ss"; negative counts as 0.
QString formatElapsed(qint64 seconds);

// The user's name, else the e-mail, else "Unknown" without a user.
QString memberDisplayName(const OrganizationMember& member);
// What the member's avatar takes its initials from.
std::optional<QString> memberAvatarName(const OrganizationMember& member);
QString roleText(MemberRole role);

enum class UtilityRow { savedMessages, radar, agent };
enum class Tint { secondary, primary, accent, radarBlue };
Tint utilityTint(UtilityRow row, bool isHovered, bool isSelected);
// The hover plate of a utility row; never over the selected Saved Messages.
bool utilityShowsPlate(UtilityRow row, bool isHovered, bool isSelected);

} // namespace kit
