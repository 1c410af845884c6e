#pragma once

// The stored schema: its version, kept in the `meta` table, and the steps that
// bring an older store up to it.

#include <QSqlDatabase>
#include <QString>

#include <compare>
#include <optional>

namespace store {

struct SchemaVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;

    static std::optional<SchemaVersion> parse(const QString& text);
    QString toString() const;
    friend auto operator<=>(const SchemaVersion&, const SchemaVersion&) = default;
};

inline constexpr SchemaVersion kSchemaVersion { 1, 0, 0 };

// Brings the opened store to kSchemaVersion, one step per transaction, and
// checks that every table fits this build. Throws StoreError; a failed step
// leaves the file as it was before that step.
void migrate(QSqlDatabase& db);

} // namespace store
