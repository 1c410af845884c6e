#pragma once

#include "chat/MessageLayout.h"
#include "model/Message.h"

#include <QAbstractListModel>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <optional>

class MessageTimeFormatter;

// The chat list: one row per layout entry, newest first (row 0 is the
// newest message), so that a bottom-to-top list stays pinned to its bottom
// as messages arrive and older pages go in at the far end.
//
// Rows are keyed by the layout entry's id. Every update turns the old and
// new rows into keyed removes, moves and inserts, then emits dataChanged
// for the changed roles of the rows whose message or flags changed. It never
// resets, so the list keeps its scroll position and can animate single rows.
class ChatMessagesModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by a ChatViewModel")

public:
    enum Role {
        // text: the row identity, the layout entry's id
        RowIdRole = Qt::UserRole + 1,
        // bool: the message is the user's own (right-hand bubble)
        IsFromCurrentUserRole,
        // bool: the message starts a run of one author's messages
        IsFirstInGroupRole,
        // bool: the message ends such a run
        IsLastInGroupRole,
        // bool: a day separator goes above the message
        ShowDateSeparatorRole,
        // text: the message's id
        MessageIdRole,
        // text: the message's plain content
        ContentRole,
        // text: the author's user id
        AuthorIdRole,
        // User gadget {id, email, name, handle, image, avatarGradient, ...}, or invalid when the server sent none
        AuthorRole,
        // date-time: when the message was created
        CreatedAtRole,
        // text: the creation time as the locale's short time, for the bubble's footer
        TimeTextRole,
        // text: "USER", or "VOICE" for a voice message
        SourceRole,
        // bool: created here and not yet confirmed by the server
        IsOptimisticRole,
        // list of ReactionSummary gadgets {reactionKey, emoji, customEmoji, count, users [{id, name}], hasReacted},
        // or invalid
        ReactionsRole,
        // text: the id of the message replied to, or invalid
        ReplyToIdRole,
        // ReplyInfo gadget {id, content, authorId, authorName, thumbnailUrl}, or invalid
        ReplyToRole,
        // LinkPreview gadget {url, title, description, image, siteName, favicon}, or invalid
        LinkPreviewRole,
        // list of Attachment gadgets {id, type ("IMAGE" or "VIDEO"), url, filename, mimeType, size, width, height,
        // thumbnailUrl}, or invalid
        AttachmentsRole,
        // bool: read by someone other than its author
        IsReadRole,
        // date-time of the last edit, or invalid
        EditedAtRole,
        // date-time of the deletion, or invalid
        DeletedAtRole,
        // text: the prepared text, plain and unescaped
        TextRole,
        // list of maps {start, length, url, underline} over `text`, in UTF-16 units
        LinksRole,
        // bool: arrived moments ago (in the view model's newlyAddedMessageIds)
        IsNewRole,
        // the whole Message as a gadget; rows read the roles above
        MessageRole,
    };
    Q_ENUM(Role)

    explicit ChatMessagesModel(QObject* parent = nullptr);

    // Formats TimeTextRole; the model does not own it. Set before the first
    // rows go in.
    void setTimeFormatter(const MessageTimeFormatter* formatter) { m_timeFormatter = formatter; }

    // What a caller knows of a change: the entries of the new list outside
    // [from, to) are unchanged copies of the entries their rows showed. It
    // holds only for a change made from `base`, the storage of the list the
    // model was last updated with; any other update compares every row.
    struct Hint {
        const Message* base = nullptr;
        qsizetype from = 0;
        qsizetype to = 0;
    };

    // The rows of `layout` (oldest first, as the view model keeps it) over
    // `messages`, which each entry's messageIndex points into.
    void update(const QList<MessageLayoutInfo>& layout, const QList<Message>& messages,
                const std::optional<Hint>& hint = std::nullopt);
    // The rows whose messages enter or leave the set change their isNew.
    void setNewMessageIds(const QSet<QString>& ids);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The message at a row, for C++ readers.
    const Message& messageAt(int row) const
    {
        const Row& r = m_rows.at(row);
        return (r.stale ? m_previous : m_messages).at(r.messageIndex);
    }
    const QString& rowIdAt(int row) const { return m_rows.at(row).key; }
    // The row with that row id, else the row showing the message of that
    // id, or -1.
    Q_INVOKABLE int rowOf(const QString& id) const;

private:
    // Small, so that rows move cheaply; the messages stay in one list shared
    // with the view model's.
    struct Row {
        QString key;
        qsizetype messageIndex = 0;
        bool isFromCurrentUser = false;
        bool isFirstInGroup = false;
        bool isLastInGroup = false;
        bool showDateSeparator = false;
        bool isNew = false;
        // Still indexes the list of the update under way's predecessor.
        bool stale = false;
    };

    Row makeRow(const MessageLayoutInfo& info, const QList<Message>& messages) const;
    static QList<int> changedRoles(const Row& a, const Message& m, const Row& b, const Message& n, bool sameMessages);
    void emitChanged(int first, int last, const QList<int>& roles);

    QList<Row> m_rows;
    QList<Message> m_messages;
    // During an update: the list the rows not yet revisited point into.
    QList<Message> m_previous;
    QSet<QString> m_newIds;
    const MessageTimeFormatter* m_timeFormatter = nullptr;
};
