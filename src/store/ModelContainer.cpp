/*
 * Opens a SQLite store and returns a container that owns the connection and the context over it.
 * `open` registers the connection, turns foreign keys on, migrates the tables and only then loads
 * the context. A StoreError thrown once the container exists destroys it, and its `close` also
 * unregisters the connection.
 */
#include "ModelContainer.h"

#include "store/Schema.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>

#include <atomic>

namespace {

QString nextConnectionName()
{
    static std::atomic<int> counter { 0 };
    return QStringLiteral("zelk-store-%1").arg(++counter);
}

QVariant pragma(QSqlDatabase& db, const QString& statement)
{
    QSqlQuery query(db);
    if (!query.exec(statement))
        throw StoreError(query.lastError().text());
    return query.next() ? query.value(0) : QVariant();
}

} // namespace

ModelContainer::ModelContainer(QString connectionName, QString path)
    : m_connectionName(std::move(connectionName))
    , m_path(std::move(path))
{
}

ModelContainer::~ModelContainer() { close(); }

void ModelContainer::close()
{
    // The context holds a handle to the connection, so it goes first. The inner block ends the
    // local handle too, because `removeDatabase` expects no handle still in use.
    m_context.reset();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

std::unique_ptr<ModelContainer> ModelContainer::open(const QString& path)
{
    if (!path.isEmpty()) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder))
            throw StoreError(QStringLiteral("Cannot create the folder %1").arg(folder));
    }
    std::unique_ptr<ModelContainer> container(new ModelContainer(nextConnectionName(), path));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), container->m_connectionName);
    if (!db.isValid())
        throw StoreError(QStringLiteral("The SQLite driver is not available"));
    db.setDatabaseName(path.isEmpty() ? QStringLiteral(":memory:") : path);
    if (!db.open())
        throw StoreError(db.lastError().text());

    // Foreign keys are off by default in SQLite, per connection; the cascades
    // depend on them.
    pragma(db, QStringLiteral("PRAGMA foreign_keys = ON"));
    if (pragma(db, QStringLiteral("PRAGMA foreign_keys")).toInt() != 1)
        throw StoreError(QStringLiteral("This SQLite does not enforce foreign keys"));
    store::migrate(db);
    // Only once the file is known to be ours: the journal mode is written
    // into the file itself.
    if (!path.isEmpty()) {
        pragma(db, QStringLiteral("PRAGMA journal_mode = WAL"));
        pragma(db, QStringLiteral("PRAGMA synchronous = NORMAL"));
    }

    container->m_context.reset(new ModelContext(db));
    container->m_context->loadWorkingSet();
    return container;
}
