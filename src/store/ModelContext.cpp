/*
 * Works out what changed in the context's in-memory tables and writes it to SQLite in one
 * transaction. A table's pending work is its wipe flag, its pending deletes and the rows that
 * differ from their last saved copy, so editing a held row needs no call to mark it. `save` clears
 * that state only after the commit, which lets a failed save be repeated.
 */
#include "ModelContext.h"

#include <atomic>

quint64 store::detail::nextRevision()
{
    // Raised before it is returned, so the first revision is 1 and 0 stays free for a table not
    // yet read.
    static std::atomic<quint64> clock = 0;
    return ++clock;
}

namespace {

void exec(QSqlQuery& query)
{
    if (!query.exec())
        throw StoreError(query.lastError().text());
}

void prepare(QSqlQuery& query, const QString& statement)
{
    if (!query.prepare(statement))
        throw StoreError(query.lastError().text());
}

// The rows to write at the next save: new ones and changed ones.
template <class Row> QList<qsizetype> changedSlots(const store::detail::Table<Row>& t)
{
    QList<qsizetype> slots;
    for (size_t i = 0; i < t.entries.size(); ++i) {
        const auto& entry = t.entries[i];
        // An empty row is a removed slot, and a row without a saved copy is new. A value changed
        // from A to B and back to A equals its copy again and is not written.
        if (entry.row && (!entry.saved || !store::sameValues(*entry.row, *entry.saved)))
            slots.append(qsizetype(i));
    }
    return slots;
}

// Must run before the upserts. An id that was saved, removed and inserted again is both in
// `pendingDeletes` and in a new entry; deleting last would take away the new row.
template <class Row> void writeDeletes(QSqlDatabase& db, const store::detail::Table<Row>& t)
{
    const QString table = store::quoted(Row::kModelName.data());
    if (t.wiped) {
        QSqlQuery query(db);
        prepare(query, QLatin1StringView("DELETE FROM ") + table);
        exec(query);
    }
    if (t.pendingDeletes.isEmpty())
        return;
    QSqlQuery query(db);
    prepare(query, QLatin1StringView("DELETE FROM ") + table + QLatin1StringView(" WHERE \"id\" = ?"));
    for (const QString& id : t.pendingDeletes) {
        query.bindValue(0, id);
        exec(query);
    }
}

template <class Row>
void writeUpserts(QSqlDatabase& db, const store::detail::Table<Row>& t, const QList<qsizetype>& slots)
{
    if (slots.isEmpty())
        return;
    QSqlQuery query(db);
    prepare(query, store::upsertStatement<Row>());
    for (qsizetype slot : slots) {
        store::bindRow(query, *t.entries[size_t(slot)].row);
        exec(query);
    }
}

} // namespace

ModelContext::ModelContext(QSqlDatabase database)
    : m_db(std::move(database))
    , m_thread(QThread::currentThread())
{
}

ModelContext::~ModelContext() = default;

void ModelContext::loadWorkingSet()
{
    // The order of these calls is free, since `ensureLoaded` reads a parent table before its
    // child. A read error here makes `ModelContainer::open` fail.
    ensureLoaded<CachedOrganization>();
    ensureLoaded<CachedUser>();
    ensureLoaded<CachedConversation>();
    ensureLoaded<CachedMember>();
    ensureLoaded<AppPreferences>();
}

void ModelContext::checkThread() const
{
    Q_ASSERT_X(QThread::currentThread() == m_thread, "ModelContext", "the store is used on the main thread only");
}

void ModelContext::injectFailure(StoreOperation operation, QString text, QLatin1StringView model)
{
    m_faults.append({ operation, QString(model), std::move(text) });
}

void ModelContext::failIfInjected(StoreOperation operation, QLatin1StringView model)
{
    // The first matching fault fires once and is removed. `save` passes an empty model, so a fault
    // that names a model does not fire there.
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        const Fault& fault = m_faults.at(i);
        if (fault.operation == operation && (fault.model.isEmpty() || fault.model == model)) {
            // Copied because `fault` refers into the list and ends with `removeAt`.
            const QString text = fault.text;
            m_faults.removeAt(i);
            throw StoreError(text);
        }
    }
}

bool ModelContext::hasChanges() const
{
    bool changes = false;
    forEachTable([&](const auto& t) {
        changes = changes || t.wiped || !t.pendingDeletes.isEmpty() || !changedSlots(t).isEmpty();
    });
    return changes;
}

void ModelContext::save()
{
    checkThread();
    failIfInjected(StoreOperation::save, {});

    // One slot list per table, indexed by the table's place in `m_tables`; each pass counts `n`
    // from 0 in that same order. The slots stay valid because nothing inserts or compacts entries
    // during a save.
    std::array<QList<qsizetype>, std::tuple_size_v<decltype(m_tables)>> changed;
    bool anything = false;
    size_t n = 0;
    forEachTable([&](const auto& t) {
        changed[n] = changedSlots(t);
        anything = anything || t.wiped || !t.pendingDeletes.isEmpty() || !changed[n].isEmpty();
        ++n;
    });
    if (!anything)
        return;

    if (!m_db.transaction())
        throw StoreError(m_db.lastError().text());
    try {
        forEachTable([&](const auto& t) { writeDeletes(m_db, t); });
        // Schema order puts every parent before its children.
        n = 0;
        forEachTable([&](const auto& t) { writeUpserts(m_db, t, changed[n++]); });
        if (!m_db.commit())
            throw StoreError(m_db.lastError().text());
    } catch (const StoreError&) {
        m_db.rollback();
        throw;
    }

    n = 0;
    forEachTable([&](auto& t) {
        using Row = typename std::decay_t<decltype(t)>::RowType;
        // The baseline must be a separate copy: sharing the live object would hide later edits
        // from `changedSlots`.
        for (qsizetype slot : changed[n])
            t.entries[size_t(slot)].saved = std::make_shared<const Row>(*t.entries[size_t(slot)].row);
        t.pendingDeletes.clear();
        t.wiped = false;
        ++n;
    });
}

// The first call may read the message table. No sort is given, so the rows come in load and
// insertion order.
QList<CachedMessagePtr> ModelContext::messages(const CachedConversation& conversation)
{
    const QString id = conversation.id;
    return fetch<CachedMessage>([&id](const CachedMessage& m) { return m.conversation == id; });
}

QList<CachedReactionPtr> ModelContext::reactions(const CachedMessage& message)
{
    const QString id = message.id;
    return fetch<CachedReaction>([&id](const CachedReaction& r) { return r.message == id; });
}

QList<CachedAttachmentPtr> ModelContext::attachments(const CachedMessage& message)
{
    const QString id = message.id;
    return fetch<CachedAttachment>([&id](const CachedAttachment& a) { return a.message == id; });
}
