#pragma once

// The one context of the local store. The cache is small, so every table the
// application fills is read once, when the store opens, into an identity map
// (one object per stored row); the message tables, which it never fills, are
// read on first use. Fetches filter and sort in memory and see unsaved
// inserts and deletes. `save` writes what changed since the last save in one
// transaction; when it fails nothing is written and every change stays
// pending, so the next save, by whoever makes it, writes it.
//
// Main thread only, like the one connection under it.

#include "store/CachedModels.h"
#include "store/Sorting.h"
#include "store/StoreError.h"

#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QThread>

#include <functional>
#include <vector>

template <class Row> using Predicate = std::function<bool(const Row&)>;

enum class StoreOperation { fetch, deleteAll, save };

namespace store::detail {

template <class Row> struct Table {
    using RowType = Row;
    struct Entry {
        std::shared_ptr<Row> row; // empty once removed
        std::shared_ptr<const Row> saved; // the values last written; none before the first save
    };
    std::vector<Entry> entries; // in load and insertion order
    QHash<QString, qsizetype> slotById;
    qsizetype removedSlots = 0;
    QSet<QString> pendingDeletes;
    bool loaded = false;
    bool wiped = false; // every stored row goes at the next save
    // Moves on every insert, removal, wipe and load of the table's rows.
    quint64 revision = 0;
};

// Unique across contexts, so that a context opened anew never repeats the
// revision of one before it.
quint64 nextRevision();

template <class Row> constexpr bool hasParent = !std::is_void_v<typename Row::Parent>;

} // namespace store::detail

class ModelContext {
public:
    ModelContext(const ModelContext&) = delete;
    ModelContext& operator=(const ModelContext&) = delete;
    ~ModelContext();

    // Throws StoreError.
    template <store::CachedRow Row>
    QList<std::shared_ptr<Row>> fetch(const Predicate<Row>& where = {}, const store::SortOrder<Row>& order = {});
    // The row with that id, or none. Throws StoreError.
    template <store::CachedRow Row> std::shared_ptr<Row> fetchById(const QString& id);

    // Ids are unique: inserting a row whose id is already there copies its
    // values into the row that is there and answers that one, which is the
    // object to go on with. Throws StoreError only for a message table not
    // yet read.
    template <store::CachedRow Row> std::shared_ptr<Row> insert(std::shared_ptr<Row> row);
    // Deletes the row and, with it, its children. Throws like insert.
    template <store::CachedRow Row> void remove(const std::shared_ptr<Row>& row);
    // Deletes every row of the class (and their children). Throws StoreError.
    template <store::CachedRow Row> void deleteAll();

    // Moves whenever the rows of the class change: an insert, a removal (a
    // parent's included), a wipe, or the first read of the table. Changes to
    // the values of a row held do not move it. Never 0 once the table is read.
    template <store::CachedRow Row> quint64 revision() const { return table<Row>().revision; }

    // Throws StoreError; see the top of this file for what a failure keeps.
    void save();
    bool hasChanges() const;

    // The children lists of the three relationships. Throw StoreError.
    QList<CachedMessagePtr> messages(const CachedConversation& conversation);
    QList<CachedReactionPtr> reactions(const CachedMessage& message);
    QList<CachedAttachmentPtr> attachments(const CachedMessage& message);

    // Test seam: the next `operation` on `model` (on any model when empty)
    // throws StoreError with `text`.
    void injectFailure(StoreOperation operation, QString text, QLatin1StringView model = {});

private:
    friend class ModelContainer;
    explicit ModelContext(QSqlDatabase database);
    // Reads the tables the application fills; throws StoreError.
    void loadWorkingSet();

    template <class Row> store::detail::Table<Row>& table() { return std::get<store::detail::Table<Row>>(m_tables); }
    template <class Row> const store::detail::Table<Row>& table() const
    {
        return std::get<store::detail::Table<Row>>(m_tables);
    }
    template <class F> void forEachTable(F&& f)
    {
        std::apply([&](auto&... t) { (f(t), ...); }, m_tables);
    }
    template <class F> void forEachTable(F&& f) const
    {
        std::apply([&](const auto&... t) { (f(t), ...); }, m_tables);
    }

    void checkThread() const;
    void failIfInjected(StoreOperation operation, QLatin1StringView model);

    template <class Row> void ensureLoaded();
    template <class Row> bool isGoneOrPending(const QString& parentId) const;
    template <class Row> void drop(const QList<qsizetype>& slots);
    template <class Parent> void cascade(const QSet<QString>& parentIds, bool everyParent);
    template <class Row> static void compactIfSparse(store::detail::Table<Row>& t);

    struct Fault {
        StoreOperation operation;
        QString model;
        QString text;
    };

    QSqlDatabase m_db;
    QThread* m_thread;
    QList<Fault> m_faults;
    std::tuple<store::detail::Table<CachedOrganization>, store::detail::Table<CachedUser>,
               store::detail::Table<CachedConversation>, store::detail::Table<CachedMessage>,
               store::detail::Table<CachedReaction>, store::detail::Table<CachedAttachment>,
               store::detail::Table<CachedMember>, store::detail::Table<AppPreferences>>
        m_tables;
};

// ---- Templates ------------------------------------------------------------------

template <store::CachedRow Row>
QList<std::shared_ptr<Row>> ModelContext::fetch(const Predicate<Row>& where, const store::SortOrder<Row>& order)
{
    checkThread();
    failIfInjected(StoreOperation::fetch, Row::kModelName);
    ensureLoaded<Row>();
    QList<std::shared_ptr<Row>> rows;
    for (const auto& entry : table<Row>().entries) {
        if (entry.row && (!where || where(*entry.row)))
            rows.append(entry.row);
    }
    if (order)
        order(rows);
    return rows;
}

template <store::CachedRow Row> std::shared_ptr<Row> ModelContext::fetchById(const QString& id)
{
    checkThread();
    failIfInjected(StoreOperation::fetch, Row::kModelName);
    ensureLoaded<Row>();
    const auto& t = table<Row>();
    const auto it = t.slotById.constFind(id);
    return it == t.slotById.constEnd() ? nullptr : t.entries[size_t(*it)].row;
}

template <store::CachedRow Row> std::shared_ptr<Row> ModelContext::insert(std::shared_ptr<Row> row)
{
    checkThread();
    Q_ASSERT(row);
    ensureLoaded<Row>();
    auto& t = table<Row>();
    compactIfSparse(t);
    // Values copied into a row held may change its keys, so this counts too.
    t.revision = store::detail::nextRevision();
    if (const auto it = t.slotById.constFind(row->id); it != t.slotById.constEnd()) {
        const std::shared_ptr<Row>& existing = t.entries[size_t(*it)].row;
        if (existing != row)
            store::copyValues(*existing, *row);
        return existing;
    }
    t.slotById.insert(row->id, qsizetype(t.entries.size()));
    t.entries.push_back({ row, nullptr });
    return row;
}

template <store::CachedRow Row> void ModelContext::remove(const std::shared_ptr<Row>& row)
{
    checkThread();
    if (!row)
        return;
    ensureLoaded<Row>();
    const auto& t = table<Row>();
    const auto it = t.slotById.constFind(row->id);
    // A row this context does not hold (never inserted, or already removed).
    if (it == t.slotById.constEnd() || t.entries[size_t(*it)].row != row)
        return;
    drop<Row>({ *it });
}

template <store::CachedRow Row> void ModelContext::deleteAll()
{
    checkThread();
    failIfInjected(StoreOperation::deleteAll, Row::kModelName);
    auto& t = table<Row>();
    t.entries.clear();
    t.slotById.clear();
    t.removedSlots = 0;
    t.pendingDeletes.clear();
    t.loaded = true;
    t.wiped = true;
    t.revision = store::detail::nextRevision();
    cascade<Row>({}, true);
}

template <class Row> void ModelContext::ensureLoaded()
{
    auto& t = table<Row>();
    if (t.loaded)
        return;
    if constexpr (store::detail::hasParent<Row>)
        ensureLoaded<typename Row::Parent>();
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(store::selectStatement<Row>()))
        throw StoreError(query.lastError().text());
    decltype(t.entries) entries;
    decltype(t.slotById) slotById;
    while (query.next()) {
        auto row = std::make_shared<Row>(store::readRow<Row>(query));
        // The database deletes these with their parent at the next save.
        if constexpr (store::detail::hasParent<Row>) {
            const auto& parentId = (*row).*Row::kParentKey;
            if (parentId && isGoneOrPending<typename Row::Parent>(*parentId))
                continue;
        }
        slotById.insert(row->id, qsizetype(entries.size()));
        auto saved = std::make_shared<const Row>(*row);
        entries.push_back({ std::move(row), std::move(saved) });
    }
    if (query.lastError().isValid())
        throw StoreError(query.lastError().text());
    t.entries = std::move(entries);
    t.slotById = std::move(slotById);
    t.loaded = true;
    t.revision = store::detail::nextRevision();
}

template <class Row> bool ModelContext::isGoneOrPending(const QString& parentId) const
{
    const auto& t = table<Row>();
    return t.wiped || t.pendingDeletes.contains(parentId) || !t.slotById.contains(parentId);
}

template <class Row> void ModelContext::drop(const QList<qsizetype>& slots)
{
    auto& t = table<Row>();
    QSet<QString> ids;
    for (qsizetype slot : slots) {
        auto& entry = t.entries[size_t(slot)];
        const QString id = entry.row->id;
        if (entry.saved)
            t.pendingDeletes.insert(id);
        entry = {};
        t.slotById.remove(id);
        ++t.removedSlots;
        ids.insert(id);
    }
    t.revision = store::detail::nextRevision();
    cascade<Row>(ids, false);
}

template <class Parent> void ModelContext::cascade(const QSet<QString>& parentIds, bool everyParent)
{
    forEachTable([&](auto& child) {
        using Child = typename std::decay_t<decltype(child)>::RowType;
        if constexpr (std::is_same_v<typename Child::Parent, Parent>) {
            if (!child.loaded)
                return;
            QList<qsizetype> slots;
            for (size_t i = 0; i < child.entries.size(); ++i) {
                const auto& row = child.entries[i].row;
                if (!row)
                    continue;
                const auto& parentId = (*row).*Child::kParentKey;
                if (parentId && (everyParent || parentIds.contains(*parentId)))
                    slots.append(qsizetype(i));
            }
            if (!slots.isEmpty())
                drop<Child>(slots);
        }
    });
}

template <class Row> void ModelContext::compactIfSparse(store::detail::Table<Row>& t)
{
    if (t.removedSlots < 64 || t.removedSlots * 2 < qsizetype(t.entries.size()))
        return;
    std::erase_if(t.entries, [](const auto& e) { return !e.row; });
    t.slotById.clear();
    for (size_t i = 0; i < t.entries.size(); ++i)
        t.slotById.insert(t.entries[i].row->id, qsizetype(i));
    t.removedSlots = 0;
}
