/*
 * Tallies what a model emits, so that a benchmark can print how an update reached its views. The
 * constructor connects the signals to counters, and text() reads them at any later moment; nothing
 * sets them back to zero.
 */
#pragma once

#include <QAbstractItemModel>
#include <QObject>
#include <QString>

// Counts a list model's signals while it lives.
struct ModelSignals {
    // The model must not be null. Inserts and changes count rows as well as or instead of signals:
    // rows 3 to 5 inserted add 3 to inserted and 1 to inserts.
    explicit ModelSignals(QAbstractItemModel* m)
    {
        QObject::connect(m, &QAbstractItemModel::rowsInserted, &context, [this](const QModelIndex&, int a, int b) {
            inserted += b - a + 1;
            ++inserts;
        });
        QObject::connect(m, &QAbstractItemModel::rowsRemoved, &context, [this] { ++removes; });
        QObject::connect(m, &QAbstractItemModel::rowsMoved, &context, [this] { ++moves; });
        QObject::connect(m, &QAbstractItemModel::layoutChanged, &context, [this] { ++layouts; });
        QObject::connect(m, &QAbstractItemModel::dataChanged, &context,
                         [this](const QModelIndex& a, const QModelIndex& b) { changed += b.row() - a.row() + 1; });
        QObject::connect(m, &QAbstractItemModel::modelReset, &context, [this] { ++resets; });
    }
    QString text() const
    {
        return QStringLiteral("%1 insert(s) of %2 rows, %3 removes, %4 moves, %5 rows changed, %6 resets")
            .arg(inserts)
            .arg(inserted)
            .arg(removes)
            .arg(moves)
            .arg(changed)
            .arg(resets + layouts);
    }
    // Receiver of the connections, which end when it is destroyed with this struct.
    QObject context;
    int inserts = 0, inserted = 0, removes = 0, moves = 0, layouts = 0, changed = 0, resets = 0;
};
