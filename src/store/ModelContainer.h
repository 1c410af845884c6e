#pragma once

#include "store/ModelContext.h"

#include <QString>

#include <memory>

// The open store: one SQLite connection, used on the thread that opened it,
// and the one context over it.
class ModelContainer {
public:
    // Opens (creating when missing) the store file at `path`, brought to the
    // current schema; an empty path opens a store held in memory only.
    // Throws StoreError.
    static std::unique_ptr<ModelContainer> open(const QString& path);
    ~ModelContainer();
    ModelContainer(const ModelContainer&) = delete;
    ModelContainer& operator=(const ModelContainer&) = delete;

    ModelContext& mainContext() { return *m_context; }
    bool isInMemory() const { return m_path.isEmpty(); }
    // The store file; empty when held in memory.
    const QString& path() const { return m_path; }

private:
    ModelContainer(QString connectionName, QString path);
    void close();

    QString m_connectionName;
    QString m_path;
    std::unique_ptr<ModelContext> m_context;
};
