// The start of a large workspace from a warm cache: the application state
// activates it (the cache's rows at once, then the server's list decoded,
// reconciled with the cache and saved), with the sidebar's model listening.
// Reported: the GUI thread's CPU from the activation to the list applied
// (the in-process development server answers on that thread too), the
// sidebar's section recomputes, the rows it moved, inserted, removed and
// changed, and the conversation rows whose stored values the start moved.
//
//   bench_sidebar_start [conversations] [rounds]     (default 5000, 5)
#include "support/ApiHarness.h"
#include "support/AsyncTest.h"

#include "model/Log.h"
#include "platform/DesktopNotifications.h"
#include "platform/SystemClock.h"
#include "realtime/NotificationService.h"
#include "session/AppState.h"
#include "session/ConversationRepository.h"
#include "sidebar/SidebarModel.h"
#include "store/PersistenceController.h"

#include <QGuiApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <ctime>

using namespace Qt::StringLiterals;

namespace {

const QString kUser = u"usr_ada"_s;
const QString kWorkspace = u"org_studio"_s;

qint64 threadCpuMicros()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

struct State {
    State(ApiHarness& harness, const QString& storePath)
        : persistence(StoreLocation::file(storePath))
    {
        desktop->currentPermission = NotificationPermission::authorized;
        AppState::Dependencies deps;
        deps.api = harness.client.get();
        deps.notificationService = &notifications;
        deps.persistence = &persistence;
        deps.clock = &clock;
        state = std::make_unique<AppState>(std::move(deps));
        state->setCurrentUser(*harness.server.state().user(kUser));
    }
    QCoro::Task<void> activate(ApiHarness& harness)
    {
        const devserver::DevOrganization* org = harness.server.state().workspaces.organization(kWorkspace);
        return state->setActiveOrganization({ org->id, org->name, org->slug, org->logo, org->createdAt });
    }

    std::shared_ptr<FakeDesktopNotifications> desktop = std::make_shared<FakeDesktopNotifications>();
    NotificationService notifications { desktop };
    PersistenceController persistence;
    SystemClock clock;
    std::unique_ptr<AppState> state;
};

// Every stored conversation row's values by its id, read through a
// connection of our own: a row whose values moved was written.
QHash<QString, QString> storedRows(const QString& storePath)
{
    QHash<QString, QString> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"bench-reader"_s);
        db.setDatabaseName(storePath);
        if (!db.open())
            qFatal("could not read the store");
        QSqlQuery query(db);
        query.exec(u"SELECT * FROM \"CachedConversation\""_s);
        while (query.next()) {
            QStringList values;
            for (int i = 1; i < query.record().count(); ++i)
                values.append(query.record().fieldName(i) + u'=' + query.value(i).toString());
            rows.insert(query.value(0).toString(), values.join(u'|'));
        }
    }
    QSqlDatabase::removeDatabase(u"bench-reader"_s);
    return rows;
}

qint64 median(QList<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    Log::setSink([](const QString&) {});
    const int conversations = argc > 1 ? QByteArray(argv[1]).toInt() : 5000;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 5;

    ApiHarness harness(devserver::ConversationSeedSizes { conversations, 50 });
    harness.signIn(kUser);
    QTemporaryDir folder;
    const QString storePath = folder.filePath(u"default.store"_s);
    {
        State warm(harness, storePath);
        runTask(warm.activate(harness));
    }

    QList<qint64> cpu, recomputes, moved, inserted, removed, changed, written;
    for (int round = 0; round < rounds; ++round) {
        const QHash<QString, QString> before = storedRows(storePath);
        State cold(harness, storePath);
        SidebarModel sidebar;
        sidebar.setAppState(cold.state.get());
        sidebar.appear();
        qint64 moves = 0, inserts = 0, removals = 0, changes = 0;
        SidebarRowsModel* rows = sidebar.rows();
        QObject::connect(rows, &QAbstractItemModel::rowsMoved, rows, [&] { ++moves; });
        QObject::connect(rows, &QAbstractItemModel::rowsInserted, rows,
                         [&](const QModelIndex&, int first, int last) { inserts += last - first + 1; });
        QObject::connect(rows, &QAbstractItemModel::rowsRemoved, rows,
                         [&](const QModelIndex&, int first, int last) { removals += last - first + 1; });
        QObject::connect(rows, &QAbstractItemModel::dataChanged, rows, [&] { ++changes; });
        const int recomputesBefore = sidebar.recomputeCount();
        const qint64 start = threadCpuMicros();
        runTask(cold.activate(harness));
        // The sidebar's debounce, then whatever it scheduled.
        QTest::qWait(int(SidebarModel::kSectionRecomputeDelayMs) * 3);
        cpu.append(threadCpuMicros() - start);
        recomputes.append(sidebar.recomputeCount() - recomputesBefore);
        moved.append(moves);
        inserted.append(inserts);
        removed.append(removals);
        changed.append(changes);
        const QHash<QString, QString> after = storedRows(storePath);
        qint64 differ = 0;
        for (auto it = after.constBegin(); it != after.constEnd(); ++it)
            differ += before.value(it.key()) != it.value() ? 1 : 0;
        written.append(differ);
    }
    qInfo("start of %d cached conversations, median of %d rounds:", conversations, rounds);
    qInfo("  GUI thread CPU from the activation to the list applied: %.1f ms", median(cpu) / 1000.0);
    qInfo("  sidebar section recomputes: %lld; rows moved %lld, inserted %lld, removed %lld, changed %lld",
          median(recomputes), median(moved), median(inserted), median(removed), median(changed));
    qInfo("  conversation rows whose stored values the start changed: %lld", median(written));
    return 0;
}
