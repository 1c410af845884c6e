/*
 * Brings a store's tables to the schema this build uses, or throws StoreError when it cannot.
 * `migrate` reads the version kept in the meta table, refuses one that is unreadable or newer, and
 * runs the steps the store has not reached, each in one transaction with the version it writes.
 * `adoptTable` does the fitting by comparing the columns SQLite reports with those the row class
 * declares. It serves both as the first step and as the check on a store that needs no step.
 */
#include "Schema.h"

#include "store/CachedModels.h"
#include "store/StoreError.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace store {

namespace {

const QString kMetaTable = QStringLiteral("meta");
const QString kVersionKey = QStringLiteral("schemaVersion");

// Binds `values` to the ? marks by position. An error met later, while stepping through the rows,
// shows only in the query's `lastError`, so a caller that loops must check it, as `storedColumns`
// does.
QSqlQuery run(QSqlDatabase& db, const QString& statement, const QVariantList& values = {})
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        throw StoreError(query.lastError().text());
    for (qsizetype i = 0; i < values.size(); ++i)
        query.bindValue(int(i), values.at(i));
    if (!query.exec())
        throw StoreError(query.lastError().text());
    return query;
}

// SQLite rolls back table changes as well as rows, so a step that fails half-way leaves the store
// as it was. Calls must not be nested: SQLite refuses a second BEGIN on the same connection, and
// that throws.
template <class F> void inTransaction(QSqlDatabase& db, F&& step)
{
    if (!db.transaction())
        throw StoreError(db.lastError().text());
    try {
        step();
        if (!db.commit())
            throw StoreError(db.lastError().text());
    } catch (const StoreError&) {
        db.rollback();
        throw;
    }
}

struct StoredColumn {
    bool notNull = false;
    bool hasDefault = false;
    bool isKey = false;
};

// Empty for a table that does not exist, which `adoptTable` takes as the sign to create it.
QHash<QString, StoredColumn> storedColumns(QSqlDatabase& db, QLatin1StringView table)
{
    QSqlQuery query = run(db, QStringLiteral("SELECT name, \"notnull\", dflt_value, pk FROM pragma_table_info(?)"),
                          { QString(table) });
    QHash<QString, StoredColumn> columns;
    while (query.next())
        columns.insert(query.value(0).toString(),
                       { query.value(1).toInt() != 0, !query.isNull(2), query.value(3).toInt() != 0 });
    if (query.lastError().isValid())
        throw StoreError(query.lastError().text());
    return columns;
}

// Makes the stored table fit the class: creates it, takes over a column
// stored under its earlier name, adds nullable or defaulted columns that
// an earlier build did not have. Anything else is a store this build cannot
// use.
template <class Row> void adoptTable(QSqlDatabase& db)
{
    const QLatin1StringView name = Row::kModelName;
    const QString table = quoted(name.data());
    QHash<QString, StoredColumn> stored = storedColumns(db, name);
    if (stored.isEmpty()) {
        run(db, createTableStatement<Row>());
        return;
    }
    forEachColumn<Row>([&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        const QString column = QLatin1StringView(c.name);
        if (c.earlierName && stored.contains(QLatin1StringView(c.earlierName))) {
            const QString earlier = quoted(c.earlierName);
            if (!stored.contains(column)) {
                run(db,
                    QLatin1StringView("ALTER TABLE ") + table + QLatin1StringView(" RENAME COLUMN ") + earlier
                        + QLatin1StringView(" TO ") + quoted(c.name));
                // Moving the entry to the new name carries its key flag along, which the key check
                // below needs.
                stored.insert(column, stored.take(QLatin1StringView(c.earlierName)));
            } else {
                // Both columns exist, so the earlier one only fills gaps before it is dropped:
                // with '' now and 'a' earlier the row gets 'a'; with 'b' now it keeps 'b'.
                run(db,
                    QLatin1StringView("UPDATE ") + table + QLatin1StringView(" SET ") + quoted(c.name)
                        + QLatin1StringView(" = ") + earlier + QLatin1StringView(" WHERE (") + quoted(c.name)
                        + QLatin1StringView(" IS NULL OR ") + quoted(c.name) + QLatin1StringView(" = '') AND ")
                        + earlier + QLatin1StringView(" IS NOT NULL"));
                run(db, QLatin1StringView("ALTER TABLE ") + table + QLatin1StringView(" DROP COLUMN ") + earlier);
                stored.remove(QLatin1StringView(c.earlierName));
            }
        }
        if (!stored.contains(column)) {
            // SQLite cannot add a primary key column, nor a NOT NULL one without a default, as
            // existing rows would have no value for it.
            if (C::isKey || !(SqlCodec<typename C::Value>::nullable || c.sqlDefault))
                throw StoreError(QStringLiteral("Stored table %1 has no column %2").arg(name, column));
            run(db,
                QLatin1StringView("ALTER TABLE ") + table + QLatin1StringView(" ADD COLUMN ") + columnDefinition(c));
            stored.insert(column, {});
        } else if (C::isKey && !stored.value(column).isKey) {
            throw StoreError(QStringLiteral("Stored table %1 does not key its rows by %2").arg(name, column));
        }
    });
    const QStringList known = columnNames<Row>();
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
        // This build has no value for a column the class does not declare, so NOT NULL without a
        // default would make an insert fail. A nullable or defaulted extra column is left in
        // place.
        if (!known.contains(it.key()) && it->notNull && !it->hasDefault)
            throw StoreError(
                QStringLiteral("Stored table %1 has a column %2 that this build cannot fill").arg(name, it.key()));
    }
}

// Each class in the context's `m_tables` needs its call here, or a new store would have no table
// for it to read.
void adoptTables(QSqlDatabase& db)
{
    adoptTable<CachedOrganization>(db);
    adoptTable<CachedUser>(db);
    adoptTable<CachedConversation>(db);
    adoptTable<CachedMessage>(db);
    adoptTable<CachedReaction>(db);
    adoptTable<CachedAttachment>(db);
    adoptTable<CachedMember>(db);
    adoptTable<AppPreferences>(db);
}

std::optional<QString> storedVersionText(QSqlDatabase& db)
{
    // Asked first because selecting from a missing table is an error, which `run` would throw. A
    // missing table and a missing row both mean a store without a version.
    QSqlQuery exists
        = run(db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), { kMetaTable });
    if (!exists.next())
        return std::nullopt;
    QSqlQuery query = run(db, QStringLiteral("SELECT value FROM \"meta\" WHERE key = ?"), { kVersionKey });
    if (!query.next())
        return std::nullopt;
    return query.value(0).toString();
}

void writeVersion(QSqlDatabase& db, SchemaVersion version)
{
    run(db, QStringLiteral("CREATE TABLE IF NOT EXISTS \"meta\" (\"key\" TEXT PRIMARY KEY NOT NULL, \"value\" TEXT)"));
    run(db,
        QStringLiteral(
            "INSERT INTO \"meta\" (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
        { kVersionKey, version.toString() });
}

struct Migration {
    SchemaVersion reaches;
    void (*apply)(QSqlDatabase&);
};

// A store without a version was written by a build before versions were
// kept; the first step takes its tables over as they are.
const Migration kMigrations[] = {
    { { 1, 0, 0 }, &adoptTables },
};

} // namespace

std::optional<SchemaVersion> SchemaVersion::parse(const QString& text)
{
    // "1.2.3" gives 1, 2 and 3; "1.2" has two parts and "1.-2.3" a negative one, so both give
    // none.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    SchemaVersion v;
    int* fields[] = { &v.major, &v.minor, &v.patch };
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        *fields[i] = parts[i].toInt(&ok);
        if (!ok || *fields[i] < 0)
            return std::nullopt;
    }
    return v;
}

QString SchemaVersion::toString() const { return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch); }

void migrate(QSqlDatabase& db)
{
    std::optional<SchemaVersion> stored;
    if (const auto text = storedVersionText(db)) {
        stored = SchemaVersion::parse(*text);
        if (!stored)
            throw StoreError(QStringLiteral("The store's schema version \"%1\" cannot be read").arg(*text));
        if (*stored > kSchemaVersion)
            throw StoreError(QStringLiteral("The store's schema version %1 is newer than this build's %2")
                                 .arg(stored->toString(), kSchemaVersion.toString()));
    }
    bool stepped = false;
    // Steps must stand in rising order of `reaches`. A store without a version runs them all; one
    // at 1.0.0 skips the step that reaches 1.0.0. Each step commits on its own, so after a failure
    // the next open goes on from the last version written.
    for (const Migration& step : kMigrations) {
        if (stored && *stored >= step.reaches)
            continue;
        inTransaction(db, [&] {
            step.apply(db);
            writeVersion(db, step.reaches);
        });
        stepped = true;
    }
    // A store of this version is still checked: a table may have been lost.
    if (!stepped)
        inTransaction(db, [&] { adoptTables(db); });
}

} // namespace store
