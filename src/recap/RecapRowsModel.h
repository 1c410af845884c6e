#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// One list of the agent screen as QML reads it: one row per record, each a map of
// display values under named roles, keyed by the record's "id". A new list
// is applied row by row (removals, moves, insertions, changes), never by a
// reset, so the delegates of unchanged rows stay as they are.
class RecapRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by RecapViewModel")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using Row = QVariantMap;

    explicit RecapRowsModel(QList<QByteArray> roles, QObject* parent = nullptr);

    int count() const { return int(m_rows.size()); }
    const QList<Row>& rows() const { return m_rows; }
    void setRows(QList<Row> rows);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    QList<QByteArray> m_roles;
    QList<Row> m_rows;
};
