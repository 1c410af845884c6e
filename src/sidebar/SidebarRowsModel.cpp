/*
 * Holds the rows a view shows and edits them in place until they equal each new list. apply()
 * works in a fixed order: rows whose key is gone leave, the survivors move into their new relative
 * order, then new rows go in and changed ones are updated; each step relies on the one before.
 * refreshFlags() is the shorter path when the rows stay and just selection or presence may differ.
 * Both end in noteSelection(), which signals when another selected entry is listed.
 */
#include "sidebar/SidebarRowsModel.h"

#include "sidebar/ConversationRowPresenter.h"

#include <QAccessible>
#include <QSet>

#include <algorithm>

namespace {

// Positions (into `values`) of one longest strictly increasing run; the rows
// at those positions already stand in their new relative order and stay.
QList<qsizetype> longestIncreasing(const QList<qsizetype>& values)
{
    QList<qsizetype> tails; // position of the smallest tail of each length
    QList<qsizetype> previous(values.size(), -1);
    // An equal value replaces a tail instead of extending the run, which keeps the run strict. For
    // values {2, 0, 1}, 2 opens length one, 0 takes its place and 1 extends it, so the result is
    // positions {1, 2} and just the row at 0 has to move.
    for (qsizetype i = 0; i < values.size(); ++i) {
        const auto it = std::lower_bound(tails.begin(), tails.end(), values[i],
                                         [&](qsizetype position, qsizetype v) { return values[position] < v; });
        const qsizetype length = it - tails.begin();
        if (length > 0)
            previous[i] = tails[length - 1];
        if (it == tails.end())
            tails.append(i);
        else
            *it = i;
    }
    QList<qsizetype> run;
    for (qsizetype p = tails.isEmpty() ? -1 : tails.last(); p >= 0; p = previous[p])
        run.prepend(p);
    return run;
}

} // namespace

bool SidebarRowsModel::Row::sameContent(const Row& other) const
{
    // Covers every field of Row. A field added there has to be compared here too, or a change in
    // it alone passes for no change and insertAndUpdate() keeps the old row.
    return kind == other.kind && key == other.key && conversation == other.conversation
        && conversationId == other.conversationId && hasOnClose == other.hasOnClose
        && presenceUserId == other.presenceUserId && member == other.member && name == other.name
        && avatarName == other.avatarName && imageUrl == other.imageUrl && avatarGradient == other.avatarGradient
        && roleText == other.roleText && email == other.email && isSelected == other.isSelected
        && isOnline == other.isOnline;
}

SidebarRowsModel::SidebarRowsModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int SidebarRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int SidebarRowsModel::keyStop(int from, int step) const
{
    // A step of 0 could test the same row for ever.
    if (step != 1 && step != -1)
        return -1;
    // With a title, an entry, a separator and an entry, going down from 1 skips 2 and gives 3;
    // going down from 3 runs off the end and gives -1.
    for (qsizetype i = qsizetype(from) + step; i >= 0 && i < m_rows.size(); i += step) {
        if (m_rows[i].kind == Entry || m_rows[i].kind == Member)
            return int(i);
    }
    return -1;
}

int SidebarRowsModel::entryStop() const
{
    const int selected = selectedRow();
    return selected >= 0 ? selected : keyStop(-1, 1);
}

int SidebarRowsModel::selectedRow() const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].isSelected && m_rows[i].kind == Entry)
            return int(i);
    }
    return -1;
}

void SidebarRowsModel::noteSelection()
{
    // With no selected entry listed the key is empty and is stored as such, so an entry that
    // leaves and comes back signals again. The key is stored before the signal, so a slot that
    // leads back here finds nothing new.
    const int row = selectedRow();
    const QString key = row >= 0 ? m_rows[row].key : QString();
    if (key == m_listedSelection)
        return;
    m_listedSelection = key;
    if (!key.isEmpty())
        Q_EMIT selectionListed();
}

int SidebarRowsModel::rowOfKey(const QString& key) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].key == key)
            return int(i);
    }
    return -1;
}

QVariant SidebarRowsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows[index.row()];
    switch (role) {
    case KindRole:
        return int(row.kind);
    case KeyRole:
        return row.key;
    case PresenterRole:
        // Reading this role can make the presenter. A row without a conversation, or a model with
        // no source set, gives a null presenter pointer.
        return QVariant::fromValue(row.conversation && m_presenterSource ? m_presenterSource(row.conversation)
                                                                         : nullptr);
    case IsSelectedRole:
        return row.isSelected;
    case IsOnlineRole:
        return row.isOnline;
    case HasOnCloseRole:
        return row.hasOnClose;
    case UserIdRole:
        return row.presenceUserId;
    case NameRole:
        return row.name;
    case AvatarNameRole:
        return row.avatarName;
    case ImageUrlRole:
        return row.imageUrl;
    case AvatarGradientRole:
        return row.avatarGradient;
    case RoleTextRole:
        return row.roleText;
    case EmailRole:
        return row.email;
    case ReaderRole:
        switch (row.kind) {
        case Entry:
            return int(QAccessible::ListItem);
        case Member:
            return int(QAccessible::Button);
        case Invitation:
            return int(QAccessible::StaticText);
        case ClientsTitle:
        case OnboardingTitle:
            return int(QAccessible::Heading);
        case ClientsSeparator:
            break;
        }
        return int(QAccessible::NoRole);
    case ReaderNameRole:
        if (row.kind == Entry && row.conversation && m_presenterSource) {
            if (const ConversationRowPresenter* presenter = m_presenterSource(row.conversation))
                return presenter->accessibilityLabel();
        }
        return QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> SidebarRowsModel::roleNames() const
{
    return {
        { KindRole, "kind" },
        { KeyRole, "key" },
        { PresenterRole, "presenter" },
        { IsSelectedRole, "isSelected" },
        { IsOnlineRole, "isOnline" },
        { HasOnCloseRole, "hasOnClose" },
        { UserIdRole, "userId" },
        { NameRole, "name" },
        { AvatarNameRole, "avatarName" },
        { ImageUrlRole, "imageUrl" },
        { AvatarGradientRole, "avatarGradient" },
        { RoleTextRole, "roleText" },
        { EmailRole, "email" },
        { ReaderRole, "readerRole" },
        { ReaderNameRole, "readerName" },
    };
}

qsizetype SidebarRowsModel::indexOfKey(const QString& key) const
{
    // Scanned afresh on each call, because every move in moveIntoOrder() shifts positions and
    // would outdate a prepared index.
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].key == key)
            return i;
    }
    return -1;
}

void SidebarRowsModel::apply(const QList<Row>& next)
{
    // Keys have to be unique within a list: for a repeated key just the last index is kept here.
    QHash<QString, qsizetype> nextIndex;
    nextIndex.reserve(next.size());
    for (qsizetype i = 0; i < next.size(); ++i)
        nextIndex.insert(next[i].key, i);
    removeMissing(nextIndex);
    moveIntoOrder(next, nextIndex);
    insertAndUpdate(next);
    noteSelection();
}

void SidebarRowsModel::removeMissing(const QHash<QString, qsizetype>& nextIndex)
{
    // From the bottom, one removal per run of leaving rows.
    for (qsizetype end = m_rows.size() - 1; end >= 0; --end) {
        if (nextIndex.contains(m_rows[end].key))
            continue;
        qsizetype first = end;
        while (first > 0 && !nextIndex.contains(m_rows[first - 1].key))
            --first;
        beginRemoveRows({}, int(first), int(end));
        m_rows.remove(first, end - first + 1);
        endRemoveRows();
        // The row that slid into `first` was checked before the run was found, so the loop goes on
        // above the gap. Removing rows 2 to 3 leaves `end` at 2, and the next pass looks at row 1.
        end = first;
    }
}

void SidebarRowsModel::moveIntoOrder(const QList<Row>& next, const QHash<QString, qsizetype>& nextIndex)
{
    QList<qsizetype> targets;
    targets.reserve(m_rows.size());
    QSet<QString> present;
    present.reserve(m_rows.size());
    for (const Row& row : std::as_const(m_rows)) {
        targets.append(nextIndex.value(row.key));
        present.insert(row.key);
    }
    QSet<QString> staying;
    for (qsizetype p : longestIncreasing(targets))
        staying.insert(m_rows[p].key);
    if (staying.size() == m_rows.size())
        return;
    // Every other row, in its new order, goes right after the row that
    // precedes it there; the rows placed so far then stand in order.
    QString previousKey;
    for (const Row& row : next) {
        if (!present.contains(row.key))
            continue;
        if (!staying.contains(row.key)) {
            const qsizetype from = indexOfKey(row.key);
            // `to` is counted before the move, as beginMoveRows() expects. Old order C, A, B
            // against new A, B, C leaves A and B standing, and C goes from 0 to 3, right after B.
            const qsizetype to = previousKey.isNull() ? 0 : indexOfKey(previousKey) + 1;
            // Either value means the row is already in place. beginMoveRows() refuses such a move,
            // and endMoveRows() must not follow a refusal.
            if (to != from && to != from + 1) {
                beginMoveRows({}, int(from), int(from), {}, int(to));
                // QList::move() wants the final index, counted with the row lifted out, so a
                // downward move is one less: C's 3 becomes 2.
                m_rows.move(from, to > from ? to - 1 : to);
                endMoveRows();
            }
        }
        previousKey = row.key;
    }
}

void SidebarRowsModel::insertAndUpdate(const QList<Row>& next)
{
    qsizetype i = 0;
    while (i < next.size()) {
        if (i < m_rows.size() && m_rows[i].key == next[i].key) {
            if (!m_rows[i].sameContent(next[i])) {
                m_rows[i] = next[i];
                const QModelIndex at = index(int(i));
                Q_EMIT dataChanged(at, at);
            }
            ++i;
            continue;
        }
        // The rows already here stand in order, so what differs is new.
        qsizetype end = i;
        if (i >= m_rows.size())
            end = next.size();
        // Once the present rows have run out, `end` is already next.size() and the loop stops
        // before reading m_rows[i]. With A, D present and A, B, C, D wanted, `end` goes from 1 to
        // 3, and B and C go in as one insertion.
        while (end < next.size() && next[end].key != m_rows[i].key)
            ++end;
        beginInsertRows({}, int(i), int(end - 1));
        m_rows.insert(i, end - i, Row());
        std::copy(next.begin() + i, next.begin() + end, m_rows.begin() + i);
        endInsertRows();
        i = end;
    }
}

void SidebarRowsModel::refreshFlags(const QString& selectedConversationId,
                                    const std::function<bool(const QString&)>& isOnline)
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        Row& row = m_rows[i];
        QList<int> roles;
        // An empty id selects nothing, even where a row's own conversation id is empty.
        const bool selected
            = row.kind == Entry && !selectedConversationId.isEmpty() && row.conversationId == selectedConversationId;
        if (selected != row.isSelected) {
            row.isSelected = selected;
            roles.append(IsSelectedRole);
        }
        const bool online = (row.kind == Entry || row.kind == Member) && !row.presenceUserId.isEmpty()
            && isOnline(row.presenceUserId);
        if (online != row.isOnline) {
            row.isOnline = online;
            roles.append(IsOnlineRole);
        }
        // One signal per row names just the roles that differ, so a presence change does not make
        // the view reread names or presenters.
        if (!roles.isEmpty()) {
            const QModelIndex at = index(int(i));
            Q_EMIT dataChanged(at, at, roles);
        }
    }
    noteSelection();
}
