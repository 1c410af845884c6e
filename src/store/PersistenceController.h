#pragma once

#include "store/ModelContainer.h"

#include "model/Organization.h"

#include <memory>

// Where the store lives.
struct StoreLocation {
    QString path; // empty: in memory
    bool inMemory = false;

    // "default.store" in the user's data folder.
    static StoreLocation onDisk();
    static StoreLocation file(QString path) { return { std::move(path), false }; }
    static StoreLocation memory() { return { QString(), true }; }
};

// The process-wide owner of the local cache's one container. Every read and
// write of the cache goes through `container().mainContext()` on the main
// thread. Store errors reach the caller unchanged, as StoreError.
class PersistenceController final {
public:
    // Created on first use, on disk.
    static PersistenceController& shared();

    // Opens the store at `location`; when that fails, logs it and opens one in
    // memory instead. Never throws.
    explicit PersistenceController(const StoreLocation& location);
    PersistenceController(const PersistenceController&) = delete;
    PersistenceController& operator=(const PersistenceController&) = delete;

    ModelContainer& container() const { return *m_container; }

    // The "main" row, created and saved when missing.
    AppPreferencesPtr fetchOrCreatePreferences();
    // Updates the workspace's row or inserts one, then saves.
    void upsertOrganization(const Organization& organization);
    // The cached workspaces become exactly `organizations`, in one save.
    void replaceOrganizations(const QList<Organization>& organizations);
    // Every cached workspace, by name in the user's collation.
    QList<CachedOrganizationPtr> fetchOrganizations();
    CachedOrganizationPtr fetchOrganization(const QString& id);
    // Sign-out: every cached row goes but the preferences (and attachments,
    // which only go with their message).
    void clearAllCachedData();

private:
    void stageOrganization(const Organization& organization);
    ModelContext& context() const { return m_container->mainContext(); }

    const std::unique_ptr<ModelContainer> m_container;
};
