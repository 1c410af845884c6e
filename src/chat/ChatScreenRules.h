#pragma once

#include "model/Conversation.h"

#include <QString>

#include <optional>

// What the chat screen and its headers show, decided without a window.
namespace chatscreen {

enum class HeaderKind { savedMessages, chat, groupChannel };
// The self chat wins over its type; groups and channels get theirs.
HeaderKind headerKind(const Conversation& conversation);
// Only a direct message calls, even with no other user to call.
bool showsCallButton(const Conversation& conversation);

// The other user's name (shown even when empty), else the e-mail, else
// "Unknown" without an other user.
QString directDisplayName(const Conversation& conversation);
// Away and busy count as online.
QString statusText(bool isOnline);

// Public and private channels show their icon square; the rest a picture.
bool showsChannelIcon(ChannelType type);
// The channel's emoji, or none for the "#" mark.
std::optional<QString> channelEmoji(const std::optional<QString>& icon);
bool isAdminOnly(const std::optional<QString>& postingMode);
// "N members", or none while the count is unknown.
std::optional<QString> memberCountText(const std::optional<qint64>& count);
// The description when there is one to show after the dot.
std::optional<QString> descriptionText(const std::optional<QString>& description);

enum class Banner { none, edit, reply };
Banner banner(bool isEditing, bool isReplying);

enum class StateRow { none, loading, error, empty };
StateRow stateRow(bool isLoading, bool hasLoadError, bool hasMessages);

inline constexpr double kInitialContainerWidth = 500;
double maxBubbleWidth(double containerWidth);

// A header button: its open state beats its hover.
enum class ButtonLook { idle, hovered, open };
ButtonLook buttonLook(bool isOpen, bool isHovered);

// "Unknown" stands in for a missing name.
QString callDisplayName(const User& otherUser);

} // namespace chatscreen
