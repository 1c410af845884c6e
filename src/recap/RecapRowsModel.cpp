/*
 * Keeps a flat list of keyed rows and turns each new list into the smallest steps it can find by
 * id. setRows first removes rows whose id is gone, then walks the new list from the top, keeping,
 * moving or inserting, and last cuts off what remains.
 */
#include "recap/RecapRowsModel.h"

#include <QSet>

namespace {

QString keyOf(const RecapRowsModel::Row& row) { return row.value(QStringLiteral("id")).toString(); }

} // namespace

RecapRowsModel::RecapRowsModel(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent)
    , m_roles(std::move(roles))
{
}

void RecapRowsModel::setRows(QList<Row> rows)
{
    const int before = count();
    QSet<QString> wanted;
    for (const Row& row : std::as_const(rows))
        wanted.insert(keyOf(row));

    // Runs backwards so that a removal does not shift the rows still to be checked.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        if (!wanted.contains(keyOf(m_rows.at(i)))) {
            beginRemoveRows({}, int(i), int(i));
            m_rows.removeAt(i);
            endRemoveRows();
        }
    }

    // Before each pass, rows 0 to i - 1 already match the new list. From [A, B, C] to [C, A, D]: B
    // is gone, C moves to 0, A stays, D is inserted at 2.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString key = keyOf(rows.at(i));
        if (i < m_rows.size() && keyOf(m_rows.at(i)) == key) {
            if (m_rows.at(i) != rows.at(i)) {
                m_rows[i] = rows.at(i);
                Q_EMIT dataChanged(index(int(i)), index(int(i)));
            }
            continue;
        }
        qsizetype found = -1;
        for (qsizetype j = i + 1; j < m_rows.size(); ++j) {
            if (keyOf(m_rows.at(j)) == key) {
                found = j;
                break;
            }
        }
        if (found >= 0) {
            // `found` is always above i, so i is a valid target and also the row's final place.
            beginMoveRows({}, int(found), int(found), {}, int(i));
            m_rows.move(found, i);
            endMoveRows();
            if (m_rows.at(i) != rows.at(i)) {
                m_rows[i] = rows.at(i);
                Q_EMIT dataChanged(index(int(i)), index(int(i)));
            }
        } else {
            beginInsertRows({}, int(i), int(i));
            m_rows.insert(i, rows.at(i));
            endInsertRows();
        }
    }

    // Rows left over: earlier copies of an id that the new list holds fewer times.
    if (m_rows.size() > rows.size()) {
        // From [A, A, B] to [A, B], moving B to 1 leaves [A, B, A], and the last A goes here.
        beginRemoveRows({}, int(rows.size()), int(m_rows.size() - 1));
        m_rows.resize(rows.size());
        endRemoveRows();
    }
    if (count() != before)
        Q_EMIT countChanged();
}

int RecapRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant RecapRowsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Undoes the numbering in roleNames; the two must change together. Built-in roles such as
    // Qt::DisplayRole come out negative and give an empty value.
    const int at = role - Qt::UserRole - 1;
    if (at < 0 || at >= m_roles.size())
        return {};
    return m_rows.at(index.row()).value(QString::fromLatin1(m_roles.at(at)));
}

QHash<int, QByteArray> RecapRowsModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roles.size(); ++i)
        names.insert(Qt::UserRole + 1 + i, m_roles.at(i));
    return names;
}
