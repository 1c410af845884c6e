/*
 * Serves the composer with a list model of staged attachments and a highlighter for emoji. The
 * model turns a new list into single removals, moves and inserts and signals attachmentsChanged
 * once at the end, when the rows are complete. The highlighter changes only the format of the
 * emoji, not the text. Both hold the objects they are given by QPointer and do not own them.
 */
#include "ComposerExtras.h"

#include "session/EmojiToken.h"
#include "ui/Theme.h"

#include <QTextBoundaryFinder>
#include <QTextCharFormat>

AttachmentStripModel::AttachmentStripModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int AttachmentStripModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant AttachmentStripModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
        || role != AttachmentRole)
        return {};
    // An object destroyed in the meantime keeps its row, with a null pointer, until the next
    // setAttachments() removes it.
    return QVariant::fromValue(m_rows.at(index.row()).data());
}

QHash<int, QByteArray> AttachmentStripModel::roleNames() const { return { { AttachmentRole, "attachment" } }; }

QList<QObject*> AttachmentStripModel::attachments() const
{
    QList<QObject*> out;
    for (const QPointer<QObject>& o : m_rows)
        out.append(o.data());
    return out;
}

QVariantList AttachmentStripModel::attachmentValues() const
{
    QVariantList out;
    for (QObject* o : attachments())
        out.append(QVariant::fromValue(o));
    return out;
}

void AttachmentStripModel::setAttachmentValues(const QVariantList& values)
{
    QList<QObject*> objects;
    // A value that is no QObject becomes null here and is dropped by setAttachments().
    for (const QVariant& v : values)
        objects.append(v.value<QObject*>());
    setAttachments(objects);
}

void AttachmentStripModel::setAttachments(const QList<QObject*>& input)
{
    // Rows are keyed by object, so nulls and repeats must go first: a, null, b, a becomes a, b.
    QList<QObject*> next;
    for (QObject* o : input) {
        if (o && !next.contains(o))
            next.append(o);
    }
    // A row whose object died reads as null, which `next` cannot contain, so such a list differs
    // and gets cleaned up below.
    if (attachments() == next)
        return;
    // Rows whose object left, from the end so the indexes hold.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        if (!m_rows.at(i) || !next.contains(m_rows.at(i).data())) {
            beginRemoveRows({}, int(i), int(i));
            m_rows.removeAt(i);
            endRemoveRows();
        }
    }
    // Then each place in order: an object further down moves up, a new one
    // is inserted.
    for (qsizetype i = 0; i < next.size(); ++i) {
        // Rows before i already match. For rows a, b, c and a wanted c, a, d, the removal leaves
        // a, c; c moves up to 0, a then matches at 1, and d is inserted at 2.
        QObject* wanted = next.at(i);
        if (i < m_rows.size() && m_rows.at(i) == wanted)
            continue;
        qsizetype from = -1;
        for (qsizetype j = i + 1; j < m_rows.size(); ++j) {
            if (m_rows.at(j) == wanted) {
                from = j;
                break;
            }
        }
        if (from >= 0) {
            // The move is upwards (from > i), so the model call and QList::move() take the same
            // target index; a downward move would need one more in the model call.
            beginMoveRows({}, int(from), int(from), {}, int(i));
            m_rows.move(from, i);
            endMoveRows();
        } else {
            beginInsertRows({}, int(i), int(i));
            m_rows.insert(i, QPointer<QObject>(wanted));
            endInsertRows();
        }
    }
    Q_EMIT attachmentsChanged();
}

EmojiFontHighlighter::EmojiFontHighlighter(QObject* parent)
    : QSyntaxHighlighter(parent)
{
}

void EmojiFontHighlighter::setQuickDocument(QQuickTextDocument* document)
{
    if (m_quickDocument == document)
        return;
    m_quickDocument = document;
    setDocument(document ? document->textDocument() : nullptr);
    Q_EMIT documentChanged();
}

void EmojiFontHighlighter::highlightBlock(const QString& text)
{
    QTextCharFormat emoji;
    emoji.setFontFamilies({ Theme::emojiFamily() });
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        // Works by grapheme, so an emoji built from several code points, such as a flag, is tested
        // and formatted as one.
        qsizetype end = finder.toNextBoundary();
        // The finder gives -1 when no boundary is left; taking the block's end also makes the loop
        // finish.
        if (end < 0)
            end = text.size();
        if (isEmojiLike(QStringView(text).mid(start, end - start)))
            setFormat(int(start), int(end - start), emoji);
        start = end;
    }
}
