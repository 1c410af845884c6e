// The sidebar of a 2,000-conversation workspace: the rebuild from the cache,
// a local patch, and a reconcile against the development server on
// loopback (reported with and without the correction it applies, so the
// local share shows apart from the round trip).
#include "DevServer.h"

#include "api/APIClient.h"
#include "model/Log.h"
#include "platform/DockBadge.h"
#include "platform/InMemoryKeychain.h"
#include "platform/VirtualClock.h"
#include "session/ConversationRepository.h"
#include "session/MemberRepository.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kConversations = 2000;
constexpr int kMembers = 500;
// An odd number of runs gives a true middle value: after sorting, index 41 / 2 = 20 has twenty
// runs on either side.
constexpr int kRuns = 41;
// The rows are filled in under this organization, and the repository's provider and the cache load
// name the same one; if they differed, the size check after the first load would stop the program.
const QString kOrg = QStringLiteral("org-active");
const QString kMe = QStringLiteral("usr_ada");

// Offsets count from one fixed moment in UTC, so the data is the same on each run and in each time
// zone.
QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC); }

// Writes the rows straight into the store's context, before the repositories exist, so that they
// have a cache to load from.
void fill(ModelContext& context)
{
    for (int i = 0; i < kConversations; ++i) {
        // 7919 shares no factor with 100000, so the 2,000 offsets all differ and the update times
        // are out of step with the insertion order: row 12 gets 95028, row 13 wraps to 2947.
        auto row = std::make_shared<CachedConversation>(QStringLiteral("conv-%1").arg(i),
                                                        i % 3 ? QStringLiteral("DM") : QStringLiteral("GROUP"), kOrg,
                                                        false, i % 7, at((i * 7919) % 100000));
        // With 500 members for 2,000 conversations, each member is the other user of four: conv-3,
        // conv-503, conv-1003 and conv-1503 all point at user-3, whose member row is made below.
        row->otherUserId = QStringLiteral("user-%1").arg(i % kMembers);
        row->lastMessageContent
            = QStringLiteral("The last thing said in conversation %1, long enough for a preview").arg(i);
        row->lastMessageAt = row->updatedAt;
        row->lastMessageAuthorId = row->otherUserId;
        row->lastMessageAuthorName = QStringLiteral("Person %1").arg(i % kMembers);
        row->name = QStringLiteral("Conversation %1").arg(i);
        context.insert(row);
    }
    for (int i = 0; i < kMembers; ++i) {
        auto row = std::make_shared<CachedMember>(QStringLiteral("member-%1").arg(i), kOrg,
                                                  QStringLiteral("user-%1").arg(i), QStringLiteral("member"));
        row->userName = QStringLiteral("Person %1").arg(i);
        row->userEmail = QStringLiteral("person%1@example.com").arg(i);
        context.insert(row);
    }
    // One save covers all 2,500 rows.
    context.save();
}

// Median and worst of the runs, in milliseconds.
void report(const char* what, QList<qint64> nanos)
{
    // The list came by value, so sorting leaves the caller's copy alone. It must not be empty,
    // since the middle and last elements are read unchecked.
    std::sort(nanos.begin(), nanos.end());
    std::printf("%-58s median %7.3f ms   worst %7.3f ms   (%lld runs)\n", what, double(nanos[nanos.size() / 2]) / 1e6,
                double(nanos.last()) / 1e6, static_cast<long long>(nanos.size()));
}

QList<qint64> measure(const std::function<void()>& run, const std::function<void()>& prepare = {})
{
    QList<qint64> nanos;
    for (int i = 0; i < kRuns; ++i) {
        // Preparation runs before the timer starts, so its cost stays out of the figures.
        if (prepare)
            prepare();
        QElapsedTimer timer;
        timer.start();
        run();
        nanos.append(timer.nsecsElapsed());
    }
    return nanos;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Log::setSink([](const QString&) {});

    devserver::DevServer server(devserver::DevServer::Options { true, true, false });
    server.listen();
    auto client = std::make_unique<APIClient>(
        APIClient::Options { server.baseUrl(), std::make_shared<InMemoryKeychain>(), std::chrono::milliseconds(5000) });
    // Blocks until the token is set, so the client is signed in before anything uses it.
    QCoro::waitFor(client->setSessionToken(server.state().createSession(kMe).token));

    // Declared before the persistence controller and so destroyed after it: the directory is
    // removed only once the store in it is gone.
    QTemporaryDir dir;
    PersistenceController persistence(StoreLocation::file(dir.filePath(QStringLiteral("default.store"))));
    fill(persistence.container().mainContext());
    WebSocketService webSocket(server.baseUrl(), [](const QUrl&) { return IWebSocket::Headers(); });
    MemberRepository members(
        persistence, webSocket, [] { return std::optional(kMe); }, *client);
    // The load on the next line takes no organization of its own, so the active one is set first.
    members.setActiveOrganizationId(kOrg);
    members.loadCachedMembers();
    VirtualClock clock;
    auto badge = std::make_shared<FakeDockBadge>();
    // Declared after the objects it is given by reference or pointer, so it is destroyed before
    // them.
    ConversationRepository repository(persistence, webSocket, members,
                                      ConversationRepository::Environment { client.get(), &clock, badge });
    repository.configureProviders([] { return std::optional(kMe); }, [] { return std::optional(kOrg); },
                                  [] { return std::optional<QString>(); });

    // Timed once only, because a second load would no longer be building its records for the first
    // time.
    QElapsedTimer cold;
    cold.start();
    repository.loadCachedConversations(kOrg);
    std::printf("%-58s %7.3f ms\n", "first build (2,000 new records)", double(cold.nsecsElapsed()) / 1e6);
    if (repository.conversations().size() != kConversations)
        qFatal("the workspace did not load");

    report("rebuild in place (rebuildConversations)", measure([&] { repository.rebuildConversations(); }));
    report("reload from the cache (loadCachedConversations)",
           measure([&] { repository.loadCachedConversations(kOrg); }));

    // Starts beyond the largest offset fill() can give, 99999, and grows with each run, so each
    // message is newer than any filled row. The 41 runs go from 200000 to 200040 and so touch
    // conv-0 to conv-40, which leaves conv-42 untouched for the reconcile below.
    qint64 second = 200000;
    report("local patch (fetch, save, reload, badge)", measure([&] {
               const QString id = QStringLiteral("conv-%1").arg(second % kConversations);
               Message message;
               message.id = QStringLiteral("m-%1").arg(second);
               message.content = QStringLiteral("just sent");
               message.channelId = id;
               message.authorId = kMe;
               message.createdAt = at(second++);
               repository.applyOptimisticSidebarUpdate(id, message, false, QStringLiteral("local_send"));
           }));

    // The reconcile of one conversation: the reply names it with unread 0.
    const QString target = QStringLiteral("conv-42");
    // The optionals read from this row below are dereferenced unchecked; fill() set them all. The
    // row was also filled with 42 % 7 = 0 unread, which already agrees with the snapshot.
    const CachedConversationPtr row = persistence.container().mainContext().fetchById<CachedConversation>(target);
    const QJsonObject last { { "id", "srv" },
                             { "content", *row->lastMessageContent },
                             { "createdAt", row->lastMessageAt->toString(Qt::ISODateWithMs) },
                             { "author", QJsonObject { { "id", *row->lastMessageAuthorId } } } };
    const QJsonObject snapshot { { "channelId", target },
                                 { "unreadCount", 0 },
                                 { "updatedAt", row->updatedAt->toString(Qt::ISODateWithMs) },
                                 { "lastMessage", last } };
    server.control()->script(
        { "POST", QStringLiteral("/api/rpc/conversation/sidebar-snapshots"),
          devserver::HttpReply::json(200, QJsonObject { { "snapshots", QJsonArray { snapshot } } }), -1 });
    // The scripted author has an id but no name, so the cached name is cleared to match the reply.
    row->lastMessageAuthorName = std::nullopt;
    const auto reconcile = [&](bool correction) {
        const auto prepare = [&] {
            // A corrected row ends up with the snapshot's 0 unread, so the wrong count of 9 has to
            // be put back and saved before each run, or only the first would have something to
            // correct.
            if (correction) {
                row->unreadCount = 9;
                persistence.container().mainContext().save();
            }
        };
        return measure(
            [&] {
                // A new entry in the badge's history marks the end of a run. The size is read
                // before scheduling so that an entry made at once still counts. The loop has no
                // timeout: a reconcile that never reached the badge would keep it waiting.
                const qsizetype before = badge->history.size();
                repository.scheduleSidebarReconcile({ target }, QStringLiteral("message_edit"), 0);
                while (badge->history.size() == before)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            },
            prepare);
    };
    // These 41 runs are thrown away, so whatever the first reconcile has to set up or settle stays
    // out of both reported figures.
    reconcile(false);
    report("reconcile round trip, nothing to correct", reconcile(false));
    report("reconcile round trip with one correction", reconcile(true));
    return 0;
}
