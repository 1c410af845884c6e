/*
 * Opens the local store, with an in-memory one as fallback, and keeps the cached organizations and
 * the preferences row in it. The writers change the context first and then save once, so a whole
 * list is replaced in one transaction. If a save throws, the changes stay in the context and a
 * later save writes them.
 */
#include "PersistenceController.h"

#include "model/Log.h"

#include <QSet>
#include <QStandardPaths>

namespace {

constexpr QLatin1StringView kPersistenceControllerTag { "[Persistence]" };

std::unique_ptr<ModelContainer> openContainer(const StoreLocation& location)
{
    try {
        // An empty path opens in memory even when `inMemory` is false, since `open` looks at the
        // path alone.
        auto container = ModelContainer::open(location.inMemory ? QString() : location.path);
        Log::line(kPersistenceControllerTag,
                  container->isInMemory() ? QStringLiteral("ModelContainer initialized in memory")
                                          : QStringLiteral("ModelContainer initialized at ") + container->path());
        return container;
    } catch (const StoreError& e) {
        Log::line(kPersistenceControllerTag,
                  QStringLiteral("Failed to create on-disk ModelContainer: ") + e.errorDescription()
                      + QStringLiteral(". Falling back to in-memory."));
    }
    try {
        return ModelContainer::open(QString());
    } catch (const StoreError& e) {
        qFatal("[Persistence] Failed to create even in-memory ModelContainer: %s", e.what());
    }
    // Not reached: `qFatal` ends the process, so `m_container` is never null.
    return nullptr;
}

} // namespace

StoreLocation StoreLocation::onDisk()
{
    return file(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/default.store"));
}

PersistenceController& PersistenceController::shared()
{
    // The store opens on the first call. Qt derives the data folder from the application's names,
    // so these must be set before it.
    static PersistenceController instance(StoreLocation::onDisk());
    return instance;
}

PersistenceController::PersistenceController(const StoreLocation& location)
    : m_container(openContainer(location))
{
}

AppPreferencesPtr PersistenceController::fetchOrCreatePreferences()
{
    const QString main = AppPreferences::kMainId;
    const auto rows = context().fetch<AppPreferences>([&main](const AppPreferences& p) { return p.id == main; });
    if (!rows.isEmpty())
        return rows.first();
    auto row = context().insert(std::make_shared<AppPreferences>());
    context().save();
    return row;
}

void PersistenceController::stageOrganization(const Organization& organization)
{
    // When an id comes twice in one list, the second entry finds the row the first one inserted
    // and updates it.
    if (CachedOrganizationPtr row = fetchOrganization(organization.id)) {
        row->update(organization);
    } else {
        context().insert(std::make_shared<CachedOrganization>(organization.id, organization.name, organization.slug,
                                                              organization.logo, organization.createdAt));
    }
}

void PersistenceController::upsertOrganization(const Organization& organization)
{
    stageOrganization(organization);
    context().save();
}

void PersistenceController::replaceOrganizations(const QList<Organization>& organizations)
{
    QSet<QString> kept;
    for (const Organization& organization : organizations) {
        kept.insert(organization.id);
        stageOrganization(organization);
    }
    // The fetch returns its own list, so rows can leave the context during the loop. With A and B
    // cached and B and C given, A goes, B is updated and C is added; an empty list removes every
    // row.
    for (const CachedOrganizationPtr& row : fetchOrganizations()) {
        if (!kept.contains(row->id))
            context().remove(row);
    }
    context().save();
}

QList<CachedOrganizationPtr> PersistenceController::fetchOrganizations()
{
    return context().fetch<CachedOrganization>({}, store::localizedAscending(&CachedOrganization::name));
}

CachedOrganizationPtr PersistenceController::fetchOrganization(const QString& id)
{
    return context().fetchById<CachedOrganization>(id);
}

void PersistenceController::clearAllCachedData()
{
    ModelContext& c = context();
    // These calls change memory only. `save` runs the deletes in one transaction, in the order of
    // the context's tables and not of these calls.
    c.deleteAll<CachedMessage>();
    c.deleteAll<CachedReaction>();
    c.deleteAll<CachedConversation>();
    c.deleteAll<CachedMember>();
    c.deleteAll<CachedOrganization>();
    c.deleteAll<CachedUser>();
    c.save();
    Log::line(kPersistenceControllerTag, QStringLiteral("Cleared all cached data"));
}
