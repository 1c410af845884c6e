/*
 * Runs raw SQL on a SQLite file through a named connection in Qt's registry. The object keeps just
 * the name: the constructor opens the connection, later calls look it up, and the destructor
 * closes and unregisters it.
 */
#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

// A second, plain connection to a store file: builds files as other builds
// left them and looks at what was really written.
class RawSql {
public:
    // The object's address keeps names distinct among live instances.
    explicit RawSql(const QString& path)
        : m_name(QStringLiteral("raw-%1").arg(quintptr(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("cannot open %s", qPrintable(path));
    }
    ~RawSql()
    {
        QSqlDatabase::database(m_name, false).close();
        // The temporary handle above is already destroyed here; removeDatabase warns while handles
        // remain in use.
        QSqlDatabase::removeDatabase(m_name);
    }
    // A copy would carry the same name, and its destructor would remove the original's connection.
    RawSql(const RawSql&) = delete;
    RawSql& operator=(const RawSql&) = delete;

    void exec(const QString& statement)
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        if (!q.exec(statement))
            qFatal("fixture SQL failed: %s: %s", qPrintable(statement), qPrintable(q.lastError().text()));
    }
    // First column of the first row, or an invalid QVariant when no row comes back.
    QVariant value(const QString& statement)
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        if (!q.exec(statement))
            qFatal("fixture SQL failed: %s: %s", qPrintable(statement), qPrintable(q.lastError().text()));
        return q.next() ? q.value(0) : QVariant();
    }
    int count(const QString& table) { return value(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table)).toInt(); }
    QStringList columns(const QString& table)
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.exec(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table));
        QStringList names;
        while (q.next())
            names.append(q.value(0).toString());
        return names;
    }

private:
    QString m_name;
};
