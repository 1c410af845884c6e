/*
 * Runs the persistence controller against store files in a temporary folder, the user's data
 * folder in Qt's test mode, and an in-memory store. To show what survives a restart, a test closes
 * one controller and opens another on the same path, or reads the file through RawSql, so rows
 * held in memory cannot satisfy the check. The helpers fill one row of every wiped class and count
 * what a wipe leaves. Captured log lines matter too, since the wipe and the fallback to memory
 * report themselves there.
 */
#include "store/PersistenceController.h"

#include "RawSql.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Leaves slug, logo and createdAt unset; upsertOrganizationInsertsThenUpdates relies on that to
// see the three cleared again.
Organization organization(const QString& id, const QString& name)
{
    Organization o;
    o.id = id;
    o.name = name;
    return o;
}

// The fallback test matches this start and a fixed ending, and leaves the error text between them
// open.
const QString kFallbackLine = QStringLiteral("[Persistence] Failed to create on-disk ModelContainer: ");

// One row of every class the sign-out wipes, plus the preferences row.
void fillEveryClass(PersistenceController& p)
{
    ModelContext& c = p.container().mainContext();
    p.upsertOrganization(organization(QStringLiteral("o1"), QStringLiteral("Org")));
    // A preferences row made afresh has no active organization, so this value lets the wipe tests
    // tell the kept row from a new one.
    p.fetchOrCreatePreferences()->activeOrganizationId = QStringLiteral("o1");
    c.insert(std::make_shared<CachedUser>(QStringLiteral("u1")));
    c.insert(std::make_shared<CachedConversation>(QStringLiteral("c1"), QStringLiteral("DM"), QStringLiteral("o1"),
                                                  false, 2, std::nullopt));
    auto message = std::make_shared<CachedMessage>(QStringLiteral("m1"));
    // The message hangs on c1, and the reaction and attachment on m1, so the wipe meets parents
    // and children together.
    message->conversation = QStringLiteral("c1");
    c.insert(message);
    auto reaction = std::make_shared<CachedReaction>(QStringLiteral("r1"));
    reaction->message = QStringLiteral("m1");
    c.insert(reaction);
    auto attachment = std::make_shared<CachedAttachment>(QStringLiteral("a1"));
    attachment->message = QStringLiteral("m1");
    c.insert(attachment);
    c.insert(std::make_shared<CachedMember>(QStringLiteral("mem1"), QStringLiteral("o1"), QStringLiteral("u1"),
                                            QStringLiteral("owner")));
    c.save();
}

// AppPreferences is not counted because the wipe keeps it. A class added to the wipe belongs both
// here and in fillEveryClass, or its rows go unchecked.
int cachedRowCount(ModelContext& c)
{
    return int(c.fetch<CachedOrganization>().size() + c.fetch<CachedUser>().size()
               + c.fetch<CachedConversation>().size() + c.fetch<CachedMessage>().size()
               + c.fetch<CachedReaction>().size() + c.fetch<CachedAttachment>().size()
               + c.fetch<CachedMember>().size());
}

} // namespace

class TestPersistence : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_files = 0;
    // The counter rises before use, so paths run p-1/default.store, p-2/default.store. The p-N
    // folder is not made here; opening the store has to create it.
    QString newPath() { return m_dir.filePath(QStringLiteral("p-%1/default.store").arg(++m_files)); }

private Q_SLOTS:
    void preferencesRowIsMadeOnceAndKept()
    {
        const QString path = newPath();
        {
            PersistenceController p(StoreLocation::file(path));
            const auto first = p.fetchOrCreatePreferences();
            QCOMPARE(first->id, QStringLiteral("main"));
            QCOMPARE(first->sidebarWidth, 280.0);
            QVERIFY(first->showMemberStatus && first->notificationsEnabled && first->soundEnabled);
            QVERIFY(!first->activeOrganizationId && !first->activeConversationId && !first->lastFullSyncAt);
            // Creating the row must also save it, so nothing is pending straight after the first
            // call.
            QVERIFY(!p.container().mainContext().hasChanges());
            // Compares pointers: the second call has to return the same object, not an equal copy.
            QCOMPARE(p.fetchOrCreatePreferences(), first);
            first->activeConversationId = QStringLiteral("c9");
            p.container().mainContext().save();
        }
        PersistenceController next(StoreLocation::file(path));
        QCOMPARE(next.fetchOrCreatePreferences()->activeConversationId, std::optional(QStringLiteral("c9")));
        RawSql raw(path);
        QCOMPARE(raw.count(QStringLiteral("AppPreferences")), 1);
    }

    void upsertOrganizationInsertsThenUpdates()
    {
        const QString path = newPath();
        PersistenceController p(StoreLocation::file(path));
        // Taken before the upsert, so a lastSyncedAt at or after it must have been stamped by that
        // call.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        p.upsertOrganization(organization(QStringLiteral("o1"), QStringLiteral("First")));
        const auto row = p.fetchOrganization(QStringLiteral("o1"));
        QVERIFY(row);
        QVERIFY(row->lastSyncedAt >= before);
        // Moves the stamp back to 1970. Without this the later check would pass on the stamp of
        // the first upsert even if the update set none.
        row->lastSyncedAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        p.container().mainContext().save();

        Organization changed = organization(QStringLiteral("o1"), QStringLiteral("Second"));
        changed.slug = QStringLiteral("second");
        changed.logo = QStringLiteral("logo.png");
        changed.createdAt = QDateTime::fromMSecsSinceEpoch(1'000, Qt::UTC);
        p.upsertOrganization(changed);
        // The update has to write into the object already handed out, which is why the checks
        // below read row without fetching again.
        QCOMPARE(p.fetchOrganization(QStringLiteral("o1")), row);
        QCOMPARE(row->id, QStringLiteral("o1"));
        QCOMPARE(row->name, QStringLiteral("Second"));
        QCOMPARE(row->slug, changed.slug);
        QCOMPARE(row->logo, changed.logo);
        QCOMPARE(row->createdAt, changed.createdAt);
        QVERIFY(row->lastSyncedAt >= before);
        QVERIFY(!p.container().mainContext().hasChanges());

        // The server's absence clears.
        p.upsertOrganization(organization(QStringLiteral("o1"), QStringLiteral("Third")));
        QVERIFY(!row->slug && !row->logo && !row->createdAt);
        RawSql raw(path);
        QCOMPARE(raw.count(QStringLiteral("CachedOrganization")), 1);
        QCOMPARE(raw.value(QStringLiteral("SELECT name FROM CachedOrganization")).toString(), QStringLiteral("Third"));
    }

    void organizationsComeBackInCollationOrder()
    {
        PersistenceController p(StoreLocation::memory());
        const QStringList names { QStringLiteral("org 10"), QStringLiteral("beta"), QStringLiteral("Org 2"),
                                  QStringLiteral("Alpha") };
        for (const QString& name : names)
            p.upsertOrganization(organization(QStringLiteral("id-") + name, name));
        QStringList order;
        for (const auto& row : p.fetchOrganizations())
            order.append(row->name);
        // Case is ignored and digits count as numbers. By plain character codes "Org 2" would come
        // before "beta", and "10" would sort before "2".
        QCOMPARE(order, QStringList({ "Alpha", "beta", "Org 2", "org 10" }));
        QVERIFY(!p.fetchOrganization(QStringLiteral("nobody")));
    }

    void signOutWipeLeavesOnlyThePreferences()
    {
        const QString path = newPath();
        {
            PersistenceController p(StoreLocation::file(path));
            fillEveryClass(p);
            const auto preferences = p.fetchOrCreatePreferences();
            // Capturing starts after the fill, so the wipe's own line must be the only one.
            LogCapture log;
            p.clearAllCachedData();
            QCOMPARE(log.lines(), QStringList({ "[Persistence] Cleared all cached data" }));
            QCOMPARE(cachedRowCount(p.container().mainContext()), 0);
            QCOMPARE(p.fetchOrCreatePreferences(), preferences);
        }
        PersistenceController next(StoreLocation::file(path));
        // A fresh controller reads from the file, which shows that the wipe saved its deletions
        // itself.
        QCOMPARE(cachedRowCount(next.container().mainContext()), 0);
        QCOMPARE(next.fetchOrCreatePreferences()->activeOrganizationId, std::optional(QStringLiteral("o1")));
    }

    void failedWipeStopsAtTheFailingDeleteAndKeepsTheRest()
    {
        const QString path = newPath();
        PersistenceController p(StoreLocation::file(path));
        fillEveryClass(p);
        ModelContext& c = p.container().mainContext();
        // Only the conversation delete is refused, so the deletes ordered before it succeed and
        // show where the wipe stopped.
        c.injectFailure(StoreOperation::deleteAll, QStringLiteral("refused"), CachedConversation::kModelName);
        LogCapture log;
        QVERIFY_THROWS_EXCEPTION(StoreError, p.clearAllCachedData());
        QVERIFY(!log.contains(QStringLiteral("Cleared")));
        // Messages and reactions went before the failure; nothing after it did.
        QCOMPARE(c.fetch<CachedMessage>().size(), 0);
        QCOMPARE(c.fetch<CachedReaction>().size(), 0);
        QCOMPARE(c.fetch<CachedConversation>().size(), 1);
        QCOMPARE(c.fetch<CachedOrganization>().size(), 1);
        {
            RawSql raw(path);
            // The message is gone from the context but still in the file, because the exception
            // left the wipe before anything was saved.
            QCOMPARE(raw.count(QStringLiteral("CachedMessage")), 1);
        }
        // The next save, by anyone, writes the deletions that were made.
        c.save();
        RawSql raw(path);
        QCOMPARE(raw.count(QStringLiteral("CachedMessage")), 0);
        QCOMPARE(raw.count(QStringLiteral("CachedConversation")), 1);
    }

    void unusableStoreFallsBackToMemory_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a database") << "garbage";
        QTest::newRow("folder cannot be made") << "blocked folder";
        QTest::newRow("newer schema") << "newer";
    }
    void unusableStoreFallsBackToMemory()
    {
        QFETCH(QString, kind);
        QString path = newPath();
        // QFile does not create missing folders, so the garbage and blocking files need theirs
        // made first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (kind == u"garbage") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("this is not a database, it only sits where one should be");
        } else if (kind == u"blocked folder") {
            QFile f(QFileInfo(path).absolutePath() + QStringLiteral("/file"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Puts the store beneath a regular file, as in p-N/file/default.store, where no folder
            // can be created.
            path = f.fileName() + QStringLiteral("/default.store");
        } else {
            RawSql raw(path);
            raw.exec(QStringLiteral("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT)"));
            raw.exec(QStringLiteral("INSERT INTO meta VALUES ('schemaVersion', '9.0.0')"));
        }

        // The second round shows that the first left nothing behind: it must fall back again and
        // start without the organization saved in memory.
        for (int launch = 0; launch < 2; ++launch) {
            LogCapture log;
            PersistenceController p(StoreLocation::file(path));
            QCOMPARE(log.lines().size(), 1);
            const QString line = log.lines().first();
            QVERIFY2(line.startsWith(kFallbackLine) && line.endsWith(QStringLiteral(". Falling back to in-memory.")),
                     qPrintable(line));
            QVERIFY(p.container().isInMemory());
            // Nothing of the last run is there, and the application still works.
            QVERIFY(p.fetchOrganizations().isEmpty());
            p.upsertOrganization(organization(QStringLiteral("o1"), QStringLiteral("Org")));
            p.fetchOrCreatePreferences()->activeOrganizationId = QStringLiteral("o1");
            p.container().mainContext().save();
            QCOMPARE(p.fetchOrganizations().size(), 1);
        }
    }

    void defaultStoreLivesInTheUsersDataFolder()
    {
        // Must come before the folder is asked for. Qt's test mode redirects the standard
        // locations, which keeps the recursive deletes below away from the user's real data.
        QStandardPaths::setTestModeEnabled(true);
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // An empty path would make QDir mean the working directory, and the removal below would
        // then empty that.
        QVERIFY(!folder.isEmpty());
        const StoreLocation location = StoreLocation::onDisk();
        QCOMPARE(location.path, folder + QStringLiteral("/default.store"));
        // Clears leftovers of an interrupted run, so the store is created anew.
        QDir(folder).removeRecursively();
        {
            LogCapture log;
            PersistenceController p(location);
            QVERIFY(!p.container().isInMemory());
            QCOMPARE(log.lines(), QStringList({ "[Persistence] ModelContainer initialized at " + location.path }));
        }
        QVERIFY(QFile::exists(location.path));
        QDir(folder).removeRecursively();
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in a source file.
ZELK_TEST_GUILESS_MAIN(TestPersistence)
#include "tst_persistence.moc"
