#pragma once

#include "api/ConversationResults.h"
#include "model/Conversation.h"
#include "model/Organization.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The panel's pure decisions, testable without a window.
namespace GroupInfoRules {

// What stands at a member row's trailing end.
enum class TrailingControl { none, spinner, removeButton };

// "ADMIN" or "OWNER" for exactly "admin" or "owner"; empty otherwise.
QString roleBadge(const QString& role);
TrailingControl trailingControl(bool canRemove, bool isRemoving, bool hovered);

// Spaces and tabs off both ends; a line break stays.
QString trimSpacesAndTabs(const QString& text);

// Decomposed, without combining marks, case-folded: both sides of a search.
QString foldForSearch(const QString& text);

// The member's name, else the e-mail, else "Unknown".
QString memberDisplayName(const ChannelMember& member);
// The remove confirmation's title for the pending member, if any.
QString removeTitle(const std::optional<ChannelMember>& member);
// What a reader is told once the server has added the member.
QString addedNotice(const ChannelMember& member);
// What a reader hears once a save of the name and description landed.
QString savedNotice(const QString& name);
QString deleteTitle(ChannelType type);
QString deleteMessage(ChannelType type);
QString deleteButtonText(ChannelType type);
// Groups and channels have a delete control; direct messages do not.
bool isDeletable(ChannelType type);
bool isManagerRole(const QString& channelRole);
bool isWorkspaceAdminRole(MemberRole role);

} // namespace GroupInfoRules

// The row rules as QML calls them.
class GroupInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum Trailing { NoControl, SpinnerControl, RemoveControl };
    Q_ENUM(Trailing)

    explicit GroupInfo(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
    Q_INVOKABLE int trailingControl(bool canRemove, bool isRemoving, bool hovered) const
    {
        return int(GroupInfoRules::trailingControl(canRemove, isRemoving, hovered));
    }
};
