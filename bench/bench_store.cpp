// Opening a full local cache and loading the active workspace's lists, as a
// launch does before the sidebar can be drawn.
#include "session/MemberRepository.h"
#include "store/PersistenceController.h"

#include "model/Log.h"
#include "platform/InMemoryKeychain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// Writes one store file, then repeatedly opens it with a new controller and loads the active
// workspace's lists, timing each part. The API client and the socket service, with its presence
// already filled in, are shared by all the launches, so their setup is not in the figures. The
// results are gathered per launch and reduced to medians and extremes at the end.
constexpr int kConversations = 2000;
constexpr int kMembers = 500;
constexpr int kMessages = 20000;
constexpr int kRuns = 20;
const QString kActive = QStringLiteral("org-active");

// Counts from a fixed instant rather than the current time, so each run of the benchmark writes
// the same timestamps.
QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC); }

// All rows go through one context, with a single save after the last insert. The controller is
// local, so it is gone before launch opens the same path.
void fill(const QString& path)
{
    PersistenceController p(StoreLocation::file(path));
    ModelContext& c = p.container().mainContext();
    for (const QString& id : { kActive, QStringLiteral("org-other") }) {
        Organization o;
        o.id = id;
        o.name = QStringLiteral("Workspace ") + id;
        p.upsertOrganization(o);
    }
    // launch reads this id back and uses it to choose which conversations and members to load.
    p.fetchOrCreatePreferences()->activeOrganizationId = kActive;
    // The multiplier scatters the dates without repeating one: row 1 is at 7,919 seconds, row 13
    // at 2,947. Insertion order therefore differs from the date order that launch asks for.
    for (int i = 0; i < kConversations; ++i) {
        // Nine in ten belong to the active workspace.
        auto row = std::make_shared<CachedConversation>(
            QStringLiteral("conv-%1").arg(i), i % 3 ? QStringLiteral("DM") : QStringLiteral("GROUP"),
            i % 10 ? kActive : QStringLiteral("org-other"), false, i % 7, at((i * 7919) % 100000));
        // The ids wrap round, so four conversations share each user: conv-5, conv-505, conv-1005
        // and conv-1505 all point to user-5.
        row->otherUserId = QStringLiteral("user-%1").arg(i % kMembers);
        row->lastMessageContent
            = QStringLiteral("The last thing said in conversation %1, long enough to be a preview").arg(i);
        row->lastMessageAt = row->updatedAt;
        row->lastMessageAuthorId = row->otherUserId;
        row->lastMessageAuthorName = QStringLiteral("Person %1").arg(i % kMembers);
        row->name = QStringLiteral("Conversation %1").arg(i);
        c.insert(row);
    }
    for (int i = 0; i < kMembers; ++i) {
        auto row = std::make_shared<CachedMember>(QStringLiteral("member-%1").arg(i),
                                                  i % 10 ? kActive : QStringLiteral("org-other"),
                                                  QStringLiteral("user-%1").arg(i), QStringLiteral("member"));
        // The names are shuffled but stay unique, as 31 and 500 have no common factor: member 17
        // is Person 27.
        row->userName = QStringLiteral("Person %1").arg((i * 31) % kMembers);
        row->userEmail = QStringLiteral("person%1@example.com").arg(i);
        row->userImage = QStringLiteral("https://cdn.example.com/avatars/%1.jpg").arg(i);
        row->userAvatarGradient = QStringLiteral("ocean");
        row->userHandle = QStringLiteral("person%1").arg(i);
        c.insert(row);
    }
    // launch does not ask for messages itself; these rows make the file it opens larger. Each
    // conversation gets ten, and as 2,000 is a multiple of 500, all ten have the same author.
    for (int i = 0; i < kMessages; ++i) {
        auto row = std::make_shared<CachedMessage>(QStringLiteral("msg-%1").arg(i));
        row->content = QStringLiteral("Message %1 with some ordinary text in it").arg(i);
        row->channelId = QStringLiteral("conv-%1").arg(i % kConversations);
        row->authorId = QStringLiteral("user-%1").arg(i % kMembers);
        row->createdAt = at(i);
        row->conversation = row->channelId;
        c.insert(row);
    }
    c.save();
}

// Times are in milliseconds. The members time is already part of the lists time, so only open and
// lists may be added together.
struct Figures {
    double open = 0;
    double lists = 0;
    double members = 0;
    qsizetype conversations = 0;
    qsizetype memberCount = 0;
};

// Half the workspace is online, as the presence socket reports it.
void joinPresence(WebSocketService& sockets)
{
    QJsonArray users;
    // Stepping by two marks 250 users as online, from user-0 to user-498.
    for (int i = 0; i < kMembers; i += 2)
        users.append(QJsonObject { { QStringLiteral("userId"), QStringLiteral("user-%1").arg(i) },
                                   { QStringLiteral("status"), QStringLiteral("ONLINE") } });
    const QJsonObject frame { { QStringLiteral("type"), QStringLiteral("room:joined") },
                              { QStringLiteral("payload"), QJsonObject { { QStringLiteral("users"), users } } } };
    // The frame goes straight to the handler as JSON text, so presence is filled in without a
    // connection being opened here.
    sockets.handlePresenceEvent(QString::fromUtf8(rec::toJsonBytes(frame)));
}

// Performs one timed start. The controller and the member repository are local, so the next launch
// begins with new ones.
Figures launch(const QString& path, APIClient& api, WebSocketService& sockets)
{
    Figures f;
    QElapsedTimer timer;
    timer.start();
    PersistenceController p(StoreLocation::file(path));
    f.open = double(timer.nsecsElapsed()) / 1e6;

    timer.restart();
    const QString active = p.fetchOrCreatePreferences()->activeOrganizationId.value_or(QString());
    const auto workspaces = p.fetchOrganizations();
    ModelContext& c = p.container().mainContext();
    const auto conversations
        = c.fetch<CachedConversation>([&active](const CachedConversation& r) { return r.organizationId == active; },
                                      store::descending(&CachedConversation::updatedAt));
    // The timer is not restarted here: if it reads 12 ms now and 20 ms at the end, lists is 20 and
    // members is 8.
    const qint64 beforeMembers = timer.nsecsElapsed();
    // The member list as the window shows it: through the repository, with presence.
    MemberRepository members(
        p, sockets, [] { return std::optional(QStringLiteral("user-1")); }, api);
    members.setActiveOrganizationId(active);
    members.purgeLegacyPendingMembers();
    members.loadCachedMembers();
    f.lists = double(timer.nsecsElapsed()) / 1e6;
    f.members = double(timer.nsecsElapsed() - beforeMembers) / 1e6;
    f.conversations = conversations.size();
    f.memberCount = members.members().size();
    // fill wrote two workspaces. Any other count, or a container held in memory, means that the
    // figures would not describe that file, so the run aborts.
    if (workspaces.size() != 2 || p.container().isInMemory())
        qFatal("the benchmark store did not open");
    return f;
}

// Sorts its own copy, so the caller's order is kept. The vector must not be empty; with an even
// count the upper middle value is taken, index 10 of 20.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Log::setSink([](const QString&) {});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("default.store"));
    fill(path);
    APIClient api(
        APIClient::Options { QUrl(QStringLiteral("http://127.0.0.1:9")), std::make_shared<InMemoryKeychain>() });
    WebSocketService sockets(api.baseURL(), {});
    joinPresence(sockets);

    std::vector<double> open, lists, members, total;
    Figures last;
    for (int i = 0; i < kRuns; ++i) {
        last = launch(path, api, sockets);
        open.push_back(last.open);
        lists.push_back(last.lists);
        members.push_back(last.members);
        // Summed per launch, so the median total can differ from the sum of the two medians
        // printed below it.
        total.push_back(last.open + last.lists);
    }
    std::printf(
        "store: %d conversations, %d members, %d messages; active workspace lists %lld conversations, %lld members\n",
        kConversations, kMembers, kMessages, qlonglong(last.conversations), qlonglong(last.memberCount));
    std::printf("open + active lists, %d launches: median %.2f ms, best %.2f ms, worst %.2f ms (goal < 100 ms)\n",
                kRuns, median(total), *std::min_element(total.begin(), total.end()),
                *std::max_element(total.begin(), total.end()));
    std::printf(
        "  of which open %.2f ms, lists %.2f ms, of those the member list through its repository %.2f ms (medians)\n",
        median(open), median(lists), median(members));
    return 0;
}
