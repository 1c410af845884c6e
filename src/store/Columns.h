#pragma once

// How a cached row class maps onto its table. Each row class lists its
// columns once, in schema order, in `columns()`; the table definition, the
// statements, reading, binding and the change check all walk that list, so a
// property is named in one place only.

#include "model/FieldTable.h"

#include <QDateTime>
#include <QLatin1StringView>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QVariant>

#include <optional>
#include <type_traits>

namespace store {

// ---- Values -----------------------------------------------------------------

template <class T> struct SqlCodec;

template <> struct SqlCodec<QString> {
    static constexpr QLatin1StringView type { "TEXT" };
    static constexpr bool nullable = false;
    // Qt binds a null QString as SQL NULL; an empty text must stay a text.
    static QVariant bind(const QString& v) { return v.isNull() ? QVariant(QString::fromLatin1("")) : QVariant(v); }
    static QString read(const QVariant& v) { return v.toString(); }
    static bool same(const QString& a, const QString& b) { return a == b; }
};

template <> struct SqlCodec<qint64> {
    static constexpr QLatin1StringView type { "INTEGER" };
    static constexpr bool nullable = false;
    static QVariant bind(qint64 v) { return QVariant(qlonglong(v)); }
    static qint64 read(const QVariant& v) { return v.toLongLong(); }
    static bool same(qint64 a, qint64 b) { return a == b; }
};

template <> struct SqlCodec<bool> {
    static constexpr QLatin1StringView type { "INTEGER" };
    static constexpr bool nullable = false;
    static QVariant bind(bool v) { return QVariant(v ? 1 : 0); }
    static bool read(const QVariant& v) { return v.toLongLong() != 0; }
    static bool same(bool a, bool b) { return a == b; }
};

template <> struct SqlCodec<double> {
    static constexpr QLatin1StringView type { "REAL" };
    static constexpr bool nullable = false;
    static QVariant bind(double v) { return QVariant(v); }
    static double read(const QVariant& v) { return v.toDouble(); }
    static bool same(double a, double b) { return a == b; }
};

// Milliseconds since the epoch, UTC: they sort as times and NULL sorts first.
template <> struct SqlCodec<QDateTime> {
    static constexpr QLatin1StringView type { "INTEGER" };
    static constexpr bool nullable = false;
    static QVariant bind(const QDateTime& v) { return QVariant(qlonglong(v.isValid() ? v.toMSecsSinceEpoch() : 0)); }
    static QDateTime read(const QVariant& v) { return QDateTime::fromMSecsSinceEpoch(v.toLongLong(), Qt::UTC); }
    static bool same(const QDateTime& a, const QDateTime& b) { return a == b; }
};

template <class T> struct SqlCodec<std::optional<T>> {
    static constexpr QLatin1StringView type = SqlCodec<T>::type;
    static constexpr bool nullable = true;
    static QVariant bind(const std::optional<T>& v)
    {
        if constexpr (std::is_same_v<T, QDateTime>) {
            if (v && !v->isValid())
                return QVariant();
        }
        return v ? SqlCodec<T>::bind(*v) : QVariant();
    }
    static std::optional<T> read(const QVariant& v)
    {
        if (v.isNull())
            return std::nullopt;
        return SqlCodec<T>::read(v);
    }
    static bool same(const std::optional<T>& a, const std::optional<T>& b)
    {
        if (!a || !b)
            return !a && !b;
        return SqlCodec<T>::same(*a, *b);
    }
};

// ---- Column descriptors -------------------------------------------------------

template <class Row, class M> struct Column {
    const char* name;
    M Row::*member;
    const char* sqlDefault = nullptr; // an SQL literal
    const char* references = nullptr; // the parent table; deleting the parent deletes this row
    const char* earlierName = nullptr; // the name the column bore in an earlier build

    using Value = std::remove_const_t<M>;
    static constexpr bool isKey = std::is_const_v<M>;

    constexpr Column defaultsTo(const char* literal) const
    {
        Column c = *this;
        c.sqlDefault = literal;
        return c;
    }
    constexpr Column cascadesFrom(const char* parentTable) const
    {
        Column c = *this;
        c.references = parentTable;
        return c;
    }
    constexpr Column formerly(const char* earlier) const
    {
        Column c = *this;
        c.earlierName = earlier;
        return c;
    }
};

// The key column is the row's const `id`: written once, when the row is made.
template <class Row, class M> constexpr Column<Row, M> column(const char* name, M Row::*member)
{
    return { name, member };
}

template <class Row>
concept CachedRow = requires
{
    Row::kModelName;
    Row::columns();
};

inline QString quoted(const char* identifier)
{
    return QLatin1Char('"') + QLatin1StringView(identifier) + QLatin1Char('"');
}

template <class Row, class F> void forEachColumn(F&& f)
{
    rec::applyFields([&](const auto&... c) { (f(c), ...); }, Row::columns());
}

template <class Row> QStringList columnNames()
{
    QStringList names;
    forEachColumn<Row>([&](const auto& c) { names.append(QLatin1StringView(c.name)); });
    return names;
}

template <class C> QString columnDefinition(const C& c)
{
    using Codec = SqlCodec<typename C::Value>;
    QString sql = quoted(c.name) + QLatin1Char(' ') + Codec::type;
    if (C::isKey)
        sql += QLatin1StringView(" PRIMARY KEY");
    if (!Codec::nullable)
        sql += QLatin1StringView(" NOT NULL");
    if (c.sqlDefault)
        sql += QLatin1StringView(" DEFAULT ") + QLatin1StringView(c.sqlDefault);
    if (c.references)
        sql += QLatin1StringView(" REFERENCES ") + quoted(c.references)
            + QLatin1StringView("(\"id\") ON DELETE CASCADE");
    return sql;
}

template <CachedRow Row> QString createTableStatement()
{
    QStringList definitions;
    forEachColumn<Row>([&](const auto& c) { definitions.append(columnDefinition(c)); });
    return QLatin1StringView("CREATE TABLE ") + quoted(Row::kModelName.data()) + QLatin1StringView(" (")
        + definitions.join(QLatin1StringView(", ")) + QLatin1Char(')');
}

template <CachedRow Row> QString selectStatement()
{
    QStringList names;
    forEachColumn<Row>([&](const auto& c) { names.append(quoted(c.name)); });
    return QLatin1StringView("SELECT ") + names.join(QLatin1StringView(", ")) + QLatin1StringView(" FROM ")
        + quoted(Row::kModelName.data());
}

// An insert that turns into an update of the stored row with the same id.
// Never INSERT OR REPLACE: that deletes the old row first, and the delete
// would cascade into its children.
template <CachedRow Row> QString upsertStatement()
{
    QStringList names, marks, updates;
    forEachColumn<Row>([&](const auto& c) {
        names.append(quoted(c.name));
        marks.append(QStringLiteral("?"));
        if (!std::decay_t<decltype(c)>::isKey)
            updates.append(quoted(c.name) + QLatin1StringView(" = excluded.") + quoted(c.name));
    });
    return QLatin1StringView("INSERT INTO ") + quoted(Row::kModelName.data()) + QLatin1StringView(" (")
        + names.join(QLatin1StringView(", ")) + QLatin1StringView(") VALUES (") + marks.join(QLatin1StringView(", "))
        + QLatin1StringView(") ON CONFLICT(\"id\") DO UPDATE SET ") + updates.join(QLatin1StringView(", "));
}

// Reads one row of `selectStatement()`: the schema defaults of the class
// first (its id-only constructor), then the stored values.
template <CachedRow Row> Row readRow(const QSqlQuery& query)
{
    Row row(query.value(0).toString());
    int index = 0;
    forEachColumn<Row>([&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (!C::isKey)
            row.*c.member = SqlCodec<typename C::Value>::read(query.value(index));
        ++index;
    });
    return row;
}

template <CachedRow Row> void bindRow(QSqlQuery& query, const Row& row)
{
    int index = 0;
    forEachColumn<Row>([&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        query.bindValue(index++, SqlCodec<typename C::Value>::bind(row.*c.member));
    });
}

template <CachedRow Row> bool sameValues(const Row& a, const Row& b)
{
    bool same = true;
    forEachColumn<Row>([&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        same = same && SqlCodec<typename C::Value>::same(a.*c.member, b.*c.member);
    });
    return same;
}

// Every stored value but the id.
template <CachedRow Row> void copyValues(Row& to, const Row& from)
{
    forEachColumn<Row>([&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (!C::isKey)
            to.*c.member = from.*c.member;
    });
}

} // namespace store
