/*
 * Shows a message list as rows in reverse layout order: row 0 is the layout's last entry. Each row
 * holds a key, display flags and an index into m_messages, which data uses to answer the message
 * roles. update matches old and new rows by key, removes, moves and inserts what differs, and only
 * then compares contents and reports changed roles. setNewMessageIds alters one flag without a new
 * layout. Both gather neighbouring rows into runs, so views get few signals.
 */
#include "ChatMessagesModel.h"

#include "message/DateFormatters.h"
#include "model/QmlValue.h"

#include <QVariantList>
#include <QVariantMap>

#include <utility>

namespace {

// The prepared text, or the content while none was prepared.
const QString& displayText(const Message& m)
{
    // Returns a reference into the message, valid only as long as the message is.
    return m.cachedAttributedContent ? m.cachedAttributedContent->text() : m.content;
}

const QList<RichText::LinkSpan>& linkSpans(const Message& m)
{
    // Static, so that a message without prepared text can still return a reference.
    static const QList<RichText::LinkSpan> none;
    return m.cachedAttributedContent ? m.cachedAttributedContent->links() : none;
}

QVariant linksValue(const Message& m)
{
    QVariantList list;
    for (const RichText::LinkSpan& span : linkSpans(m)) {
        list.append(QVariantMap { { QStringLiteral("start"), span.start },
                                  { QStringLiteral("length"), span.length },
                                  { QStringLiteral("url"), span.url },
                                  { QStringLiteral("underline"), span.underline == RichText::Underline::single } });
    }
    return list;
}

// Most rows hold the very copy they held before: their strings are shared,
// so the comparison ends early.
bool sameMessage(const Message& a, const Message& b) { return &a == &b || a == b; }

} // namespace

ChatMessagesModel::ChatMessagesModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

// The list must be the one the layout was computed from, since messageIndex points into it. New
// marks go by the message's id, not by the row's key.
ChatMessagesModel::Row ChatMessagesModel::makeRow(const MessageLayoutInfo& info, const QList<Message>& messages) const
{
    return { info.id,
             info.messageIndex,
             info.isFromCurrentUser,
             info.isFirstInGroup,
             info.isLastInGroup,
             info.showDateSeparator,
             !m_newIds.isEmpty() && m_newIds.contains(messages.at(info.messageIndex).id) };
}

// Compares the old row and message (a, m) with the new pair (b, n). The key is not compared, as
// rows are matched by it. Changed reactions alone give ReactionsRole and MessageRole, while a
// changed group flag alone gives just that flag's role.
QList<int> ChatMessagesModel::changedRoles(const Row& a, const Message& m, const Row& b, const Message& n,
                                           bool sameMessages)
{
    QList<int> roles;
    const auto check = [&roles](bool differs, int role) {
        if (differs)
            roles.append(role);
    };
    check(a.isFromCurrentUser != b.isFromCurrentUser, IsFromCurrentUserRole);
    check(a.isFirstInGroup != b.isFirstInGroup, IsFirstInGroupRole);
    check(a.isLastInGroup != b.isLastInGroup, IsLastInGroupRole);
    check(a.showDateSeparator != b.showDateSeparator, ShowDateSeparatorRole);
    check(a.isNew != b.isNew, IsNewRole);
    // Row flags can change under an equal message, for instance when a neighbour arrives, so they
    // are checked before this return.
    if (sameMessages || m == n)
        return roles;
    check(m.id != n.id, MessageIdRole);
    check(m.content != n.content, ContentRole);
    check(m.authorId != n.authorId, AuthorIdRole);
    check(m.author != n.author, AuthorRole);
    // The time text is made from createdAt, so both roles change together.
    if (m.createdAt != n.createdAt) {
        roles.append(CreatedAtRole);
        roles.append(TimeTextRole);
    }
    check(m.source != n.source, SourceRole);
    check(m.isOptimistic != n.isOptimistic, IsOptimisticRole);
    check(m.reactions != n.reactions, ReactionsRole);
    check(m.replyToId != n.replyToId, ReplyToIdRole);
    check(m.replyTo != n.replyTo, ReplyToRole);
    check(m.linkPreview != n.linkPreview, LinkPreviewRole);
    check(m.attachments != n.attachments, AttachmentsRole);
    check(m.isRead != n.isRead, IsReadRole);
    check(m.editedAt != n.editedAt, EditedAtRole);
    check(m.deletedAt != n.deletedAt, DeletedAtRole);
    // Compared apart from content, because both are taken from the prepared text when there is
    // one.
    check(displayText(m) != displayText(n), TextRole);
    check(linkSpans(m) != linkSpans(n), LinksRole);
    // Some field without a role of its own changed (the display id, the
    // channel): the whole message still reads differently.
    roles.append(MessageRole);
    return roles;
}

void ChatMessagesModel::emitChanged(int first, int last, const QList<int>& roles)
{
    Q_EMIT dataChanged(index(first), index(last), roles);
}

void ChatMessagesModel::update(const QList<MessageLayoutInfo>& layout, const QList<Message>& messages,
                               const std::optional<Hint>& hint)
{
    const qsizetype newCount = layout.size();
    const qsizetype oldCount = m_rows.size();
    if (oldCount == 0) {
        // A screen opening on a cached list: nothing to match, every row is new.
        m_messages = messages;
        // The inclusive range below would otherwise run from 0 to -1.
        if (newCount == 0)
            return;
        beginInsertRows(QModelIndex(), 0, int(newCount - 1));
        m_rows.reserve(newCount);
        // Walks the layout backwards, since row 0 is its last entry.
        for (qsizetype r = newCount - 1; r >= 0; --r)
            m_rows.append(makeRow(layout.at(r), messages));
        endInsertRows();
        return;
    }
    // A hint counts only if it was made against the very list held now, told by its storage. This
    // must be tested before m_messages is replaced below.
    const bool hinted = hint && hint->base == m_messages.constData();
    // Turns a row into its layout entry: with five entries row 0 reads entry 4 and row 4 reads
    // entry 0.
    const auto newKey = [&](qsizetype row) -> const QString& { return layout.at(newCount - 1 - row).id; };
    const auto newRow = [&](qsizetype row) { return makeRow(layout.at(newCount - 1 - row), messages); };
    // Rows not inserted compare their message with the one they showed.
    for (Row& row : m_rows)
        row.stale = true;
    // A stale row's messageIndex still refers to the old list, so that list is kept until the
    // comparison at the end is done.
    m_previous = std::exchange(m_messages, messages);
    const QList<Message>& oldMessages = m_previous;

    // What stayed at both ends is left alone; only the middle is matched by key.
    const qsizetype shorter = std::min(oldCount, newCount);
    // For old keys A B C D and new keys A X C D, head is 1 and tail is 2, which leaves B against
    // X. One message added to the end of the layout leaves just row 0 in the middle.
    qsizetype head = 0;
    while (head < shorter && m_rows.at(head).key == newKey(head))
        ++head;
    qsizetype tail = 0;
    // The limit of shorter - head keeps the two ends from claiming the same row twice.
    while (tail < shorter - head && m_rows.at(oldCount - 1 - tail).key == newKey(newCount - 1 - tail))
        ++tail;
    const qsizetype oldEnd = oldCount - tail;
    const qsizetype newEnd = newCount - tail;

    // Rows inserted below are already up to date: marked over the middle.
    std::vector<char> fresh(std::max<qsizetype>(0, newEnd - head), 0);
    if (head < oldEnd || head < newEnd) {
        QSet<QString> oldKeys;
        QSet<QString> newKeys;
        oldKeys.reserve(oldEnd - head);
        newKeys.reserve(newEnd - head);
        bool duplicates = false;
        for (qsizetype r = head; r < oldEnd; ++r) {
            const qsizetype before = oldKeys.size();
            oldKeys.insert(m_rows.at(r).key);
            // A set that did not grow already held this key.
            duplicates |= oldKeys.size() == before;
        }
        for (qsizetype r = head; r < newEnd; ++r) {
            const qsizetype before = newKeys.size();
            newKeys.insert(newKey(r));
            duplicates |= newKeys.size() == before;
        }
        if (duplicates) {
            // Keys are unique as long as the server's ids are; should two
            // rows share one, the middle is replaced as a whole.
            oldKeys.clear();
            // With both sets empty, the steps below find no common key: they remove the old
            // middle, move nothing and insert the new middle.
            newKeys.clear();
        }

        // Rows that left, bottom up, in runs.
        for (qsizetype r = oldEnd - 1; r >= head; --r) {
            // Going from the bottom up, a removal does not shift the rows still to be visited. If
            // B and C leave A B C D, r stops at 2, walks back to 1, and rows 1 to 2 go in one
            // signal.
            if (newKeys.contains(m_rows.at(r).key))
                continue;
            const qsizetype last = r;
            while (r - 1 >= head && !newKeys.contains(m_rows.at(r - 1).key))
                --r;
            beginRemoveRows(QModelIndex(), int(r), int(last));
            m_rows.remove(r, last - r + 1);
            endRemoveRows();
        }

        // Rows that stayed, into their new order.
        QList<QString> order;
        // The removals have left exactly these keys in the middle, in their old order, so the
        // search further down always finds its row.
        for (qsizetype r = head; r < newEnd; ++r) {
            if (oldKeys.contains(newKey(r)))
                order.append(newKey(r));
        }
        // Rows before at are final, so a move always goes upwards. To turn A B C into C A B, C
        // moves from 2 to 0, and A and B are then already in place.
        for (qsizetype i = 0; i < order.size(); ++i) {
            const qsizetype at = head + i;
            if (m_rows.at(at).key == order.at(i))
                continue;
            qsizetype from = at + 1;
            while (m_rows.at(from).key != order.at(i))
                ++from;
            // For an upward move Qt's destination row equals the final index, so the same numbers
            // serve QList::move.
            beginMoveRows(QModelIndex(), int(from), int(from), QModelIndex(), int(at));
            m_rows.move(from, at);
            endMoveRows();
        }

        // Rows that arrived, in runs.
        for (qsizetype r = head; r < newEnd; ++r) {
            // Going from the top down, the rows above r are already final, so a row's number in
            // the new layout is also its place in the model.
            if (oldKeys.contains(newKey(r)))
                continue;
            const qsizetype first = r;
            while (r + 1 < newEnd && !oldKeys.contains(newKey(r + 1)))
                ++r;
            beginInsertRows(QModelIndex(), int(first), int(r));
            QList<Row> run;
            run.reserve(r - first + 1);
            for (qsizetype k = first; k <= r; ++k)
                run.append(newRow(k));
            // Opens the gap for the whole run at once, so the rows below shift a single time.
            m_rows.insert(first, run.size(), Row());
            std::move(run.begin(), run.end(), m_rows.begin() + first);
            endInsertRows();
            std::fill(fresh.begin() + (first - head), fresh.begin() + (r + 1 - head), 1);
        }
    }

    // Changed data of the rows that were there before, in runs of equal roles.
    qsizetype runFirst = -1;
    QList<int> runRoles;
    // Reports the open run, which ends before the given row; a runFirst of -1 means that none is
    // open.
    const auto flush = [&](qsizetype end) {
        if (runFirst >= 0)
            emitChanged(int(runFirst), int(end - 1), runRoles);
        runFirst = -1;
    };
    for (qsizetype r = 0; r < newCount; ++r) {
        const bool inserted = r >= head && r < newEnd && fresh[r - head];
        const MessageLayoutInfo& info = layout.at(newCount - 1 - r);
        const Message& message = messages.at(info.messageIndex);
        Row& row = m_rows[r];
        // An inserted row was announced with its current data and needs no dataChanged, but it
        // does break a run.
        if (inserted || !row.stale) {
            flush(r);
            continue;
        }
        // Read by the old index in the old list, so it must come before messageIndex is updated.
        const Message& before = oldMessages.at(row.messageIndex);
        const bool isNew = !m_newIds.isEmpty() && m_newIds.contains(message.id);
        // A copy shares its id's storage with the entry it was made from,
        // which tells it from a second entry under the same row id.
        const bool known = hinted && (info.messageIndex < hint->from || info.messageIndex >= hint->to)
            && before.id.constData() == message.id.constData();
        const bool same = known || sameMessage(before, message);
        if (row.isFromCurrentUser == info.isFromCurrentUser && row.isFirstInGroup == info.isFirstInGroup
            && row.isLastInGroup == info.isLastInGroup && row.showDateSeparator == info.showDateSeparator
            && row.isNew == isNew && same) {
            // An unchanged message may still have moved in the list, for example when others were
            // added before it.
            row.messageIndex = info.messageIndex;
            row.stale = false;
            flush(r);
            continue;
        }
        Row next = makeRow(info, messages);
        // Computed before the row is overwritten, because the row is the old side of the
        // comparison.
        const QList<int> roles = changedRoles(row, before, next, message, same);
        row = std::move(next);
        // If rows 2 and 3 changed only their read mark and row 4 its content, rows 2 to 3 go out
        // in one signal and row 4 in another.
        if (runFirst >= 0 && roles != runRoles)
            flush(r);
        if (runFirst < 0) {
            runFirst = r;
            runRoles = roles;
        }
    }
    // Closes a run that reaches the last row.
    flush(newCount);
    // Releases the old list, which is needed only for the comparison.
    m_previous = QList<Message>();
}

void ChatMessagesModel::setNewMessageIds(const QSet<QString>& ids)
{
    if (ids == m_newIds)
        return;
    // Leaves the ids that are in just one of the two sets. From a, b to b, c the union is a, b, c,
    // the common b is taken out, and a and c flip.
    QSet<QString> flipped = ids;
    flipped.unite(m_newIds);
    flipped.subtract(QSet<QString>(ids).intersect(m_newIds));
    m_newIds = ids;
    qsizetype runFirst = -1;
    // One step past the end, where flips is false, closes a run that reaches the last row.
    for (qsizetype r = 0; r <= m_rows.size(); ++r) {
        const bool flips = r < m_rows.size() && flipped.contains(messageAt(int(r)).id);
        if (flips) {
            Row& row = m_rows[r];
            // Turning the flag over is enough because each row's flag agreed with the former set:
            // makeRow and update derive it from m_newIds.
            row.isNew = !row.isNew;
            if (runFirst < 0)
                runFirst = r;
            continue;
        }
        if (runFirst >= 0)
            emitChanged(int(runFirst), int(r - 1), { IsNewRole });
        runFirst = -1;
    }
}

int ChatMessagesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant ChatMessagesModel::data(const QModelIndex& index, int role) const
{
    // Turns away indexes that are invalid, out of range, from another model or under a parent, so
    // the row lookup stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows.at(index.row());
    const Message& m = m_messages.at(row.messageIndex);
    switch (role) {
    case TextRole:
        return displayText(m);
    case RowIdRole:
        return row.key;
    case IsFromCurrentUserRole:
        return row.isFromCurrentUser;
    case IsFirstInGroupRole:
        return row.isFirstInGroup;
    case IsLastInGroupRole:
        return row.isLastInGroup;
    case ShowDateSeparatorRole:
        return row.showDateSeparator;
    case MessageIdRole:
        return m.id;
    case ContentRole:
        return m.content;
    case AuthorIdRole:
        return m.authorId;
    case AuthorRole:
        return m.authorValue();
    case CreatedAtRole:
        return m.createdAt;
    case TimeTextRole:
        // Empty until a formatter has been set.
        return m_timeFormatter ? m_timeFormatter->string(m.createdAt) : QString();
    case SourceRole:
        return m.source;
    case IsOptimisticRole:
        return m.isOptimistic;
    case ReactionsRole:
        return m.reactionsValue();
    case ReplyToIdRole:
        return m.replyToIdValue();
    case ReplyToRole:
        return m.replyToValue();
    case LinkPreviewRole:
        return m.linkPreviewValue();
    case AttachmentsRole:
        return m.attachmentsValue();
    case IsReadRole:
        return m.isRead;
    case EditedAtRole:
        return m.editedAtValue();
    case DeletedAtRole:
        return m.deletedAtValue();
    case LinksRole:
        return linksValue(m);
    case IsNewRole:
        return row.isNew;
    case MessageRole:
        return QVariant::fromValue(m);
    default:
        return {};
    }
}

int ChatMessagesModel::rowOf(const QString& id) const
{
    // Keys are searched through all rows before any message id is tried, so a matching key wins
    // even if an earlier row holds a message with that id.
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).key == id)
            return int(i);
    }
    // A row that grew from a pending entry keeps that entry's id as its key,
    // while a quote names the message by the server's id.
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_messages.at(m_rows.at(i).messageIndex).id == id)
            return int(i);
    }
    // Neither a key nor a message id matched.
    return -1;
}

QHash<int, QByteArray> ChatMessagesModel::roleNames() const
{
    // Delegates read roles by these names. A new role needs an entry here, a case in data and a
    // check in changedRoles, or views will not see it change.
    return {
        { RowIdRole, "rowId" },
        { IsFromCurrentUserRole, "isFromCurrentUser" },
        { IsFirstInGroupRole, "isFirstInGroup" },
        { IsLastInGroupRole, "isLastInGroup" },
        { ShowDateSeparatorRole, "showDateSeparator" },
        { MessageIdRole, "messageId" },
        { ContentRole, "content" },
        { AuthorIdRole, "authorId" },
        { AuthorRole, "author" },
        { CreatedAtRole, "createdAt" },
        { TimeTextRole, "timeText" },
        { SourceRole, "source" },
        { IsOptimisticRole, "isOptimistic" },
        { ReactionsRole, "reactions" },
        { ReplyToIdRole, "replyToId" },
        { ReplyToRole, "replyTo" },
        { LinkPreviewRole, "linkPreview" },
        { AttachmentsRole, "attachments" },
        { IsReadRole, "isRead" },
        { EditedAtRole, "editedAt" },
        { DeletedAtRole, "deletedAt" },
        { TextRole, "text" },
        { LinksRole, "links" },
        { IsNewRole, "isNew" },
        { MessageRole, "message" },
    };
}
