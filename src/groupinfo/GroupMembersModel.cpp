/*
 * Holds the member list behind a Qt list view and turns each change into the narrowest row
 * notices. Stored fields come straight from the list, while presence and rights are asked of the
 * callbacks at every read. Nothing here notices when a callback's answer changes, so the owner has
 * to call refreshDerived then. Each begin/end pair must enclose its change to m_members, or
 * attached views lose track of the rows.
 */
#include "GroupMembersModel.h"

#include "GroupInfoRules.h"

GroupMembersModel::GroupMembersModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

// A flat list: a valid parent is a row, and rows have no children.
int GroupMembersModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant GroupMembersModel::data(const QModelIndex& index, int role) const
{
    // Also refuses a row outside the list, which keeps at() below in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ChannelMember& m = m_members.at(index.row());
    const std::optional<User>& u = m.user;
    switch (role) {
    case UserIdRole:
        return m.userId;
    case RoleRole:
        return m.role;
    case Qt::DisplayRole:
    case DisplayNameRole:
        return GroupInfoRules::memberDisplayName(m);
    case EmailRole:
        return u ? u->email : QString();
    case AvatarNameRole:
        // Unlike the display name, this has no "Unknown" fallback: a member without a user gives
        // an empty string.
        return u ? u->name.value_or(u->email) : QString();
    case ImageRole:
        return u && u->image ? QVariant(*u->image) : QVariant();
    case AvatarGradientRole:
        return u && u->avatarGradient ? QVariant(*u->avatarGradient) : QVariant();
    case RoleBadgeRole:
        return GroupInfoRules::roleBadge(m.role);
    case IsOnlineRole:
        // An unset callback reads as false, here and in the two roles below.
        return isOnline && isOnline(m.userId);
    case CanRemoveRole:
        return canRemove && canRemove(m.userId);
    case IsRemovingRole:
        return isRemoving && isRemoving(m.userId);
    default:
        return {};
    }
}

QHash<int, QByteArray> GroupMembersModel::roleNames() const
{
    return {
        { UserIdRole, "userId" },
        { RoleRole, "role" },
        { DisplayNameRole, "displayName" },
        { EmailRole, "email" },
        { AvatarNameRole, "avatarName" },
        { ImageRole, "image" },
        { AvatarGradientRole, "avatarGradient" },
        { RoleBadgeRole, "roleBadge" },
        { IsOnlineRole, "isOnline" },
        { CanRemoveRole, "canRemove" },
        { IsRemovingRole, "isRemoving" },
    };
}

bool GroupMembersModel::contains(const QString& userId) const { return member(userId).has_value(); }

// Returns a copy of the first match, which stays usable after the rows change.
std::optional<ChannelMember> GroupMembersModel::member(const QString& userId) const
{
    for (const ChannelMember& m : m_members) {
        if (m.userId == userId)
            return m;
    }
    return std::nullopt;
}

void GroupMembersModel::replace(const QList<ChannelMember>& members)
{
    const int before = count();
    if (m_members.isEmpty()) {
        // Filling an empty model takes one insert notice for the whole list instead of one per
        // row.
        if (members.isEmpty())
            return;
        beginInsertRows({}, 0, int(members.size()) - 1);
        m_members = members;
        endInsertRows();
        Q_EMIT countChanged();
        return;
    }
    // Drop the rows whose id is gone or that stand out of the new order,
    // walking from the end so that the indices stay right.
    QSet<QString> wanted;
    for (const ChannelMember& m : members)
        wanted.insert(m.userId);
    // This pass removes only ids missing from the new list; kept rows in the wrong place are moved
    // by the next pass. From A, B, C to C, A, D it drops B, then C moves to row 0, A matches at
    // row 1 and D is inserted at row 2.
    for (int i = count() - 1; i >= 0; --i) {
        if (!wanted.contains(m_members.at(i).userId)) {
            beginRemoveRows({}, i, i);
            m_members.removeAt(i);
            endRemoveRows();
        }
    }
    // Then make row i hold members[i]: update in place when the id matches,
    // else move an existing row there or insert a new one.
    for (int i = 0; i < members.size(); ++i) {
        const ChannelMember& next = members.at(i);
        if (i < count() && m_members.at(i).userId == next.userId) {
            m_members[i] = next;
            Q_EMIT dataChanged(index(i), index(i));
            continue;
        }
        int found = -1;
        // Rows before i are settled, so the search starts after it. A second entry of one id in
        // the new list therefore gets a row of its own.
        for (int j = i + 1; j < count(); ++j) {
            if (m_members.at(j).userId == next.userId) {
                found = j;
                break;
            }
        }
        if (found >= 0) {
            // The row moves upwards, as found is greater than i, so the destination "before row i"
            // is also its final index.
            beginMoveRows({}, found, found, {}, i);
            m_members.move(found, i);
            endMoveRows();
            // The move carried the old record along; the new one may differ in name or role.
            m_members[i] = next;
            Q_EMIT dataChanged(index(i), index(i));
        } else {
            beginInsertRows({}, i, i);
            m_members.insert(i, next);
            endInsertRows();
        }
    }
    // Duplicates of an id in the old list leave rows past the end.
    if (count() > members.size()) {
        beginRemoveRows({}, int(members.size()), count() - 1);
        m_members.resize(members.size());
        endRemoveRows();
    }
    // Rows may have been swapped for others with the total unchanged, as in the example above, and
    // then count stays silent.
    if (count() != before)
        Q_EMIT countChanged();
}

// Does not look for the id first: appending one already listed adds a second row.
void GroupMembersModel::append(const ChannelMember& member)
{
    beginInsertRows({}, count(), count());
    m_members.append(member);
    endInsertRows();
    Q_EMIT countChanged();
}

void GroupMembersModel::removeAll(const QString& userId)
{
    const int before = count();
    // Walking backwards keeps the indices still to be visited valid after a removal.
    for (int i = count() - 1; i >= 0; --i) {
        if (m_members.at(i).userId == userId) {
            beginRemoveRows({}, i, i);
            m_members.removeAt(i);
            endRemoveRows();
        }
    }
    if (count() != before)
        Q_EMIT countChanged();
}

void GroupMembersModel::refreshDerived(const QList<int>& roles)
{
    // An empty model has no first or last index to report.
    if (count() > 0)
        Q_EMIT dataChanged(index(0), index(count() - 1), roles);
}
