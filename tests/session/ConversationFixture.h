/*
 * Makes the rows, messages and JSON replies that repository tests need, and a fixture that joins
 * the cache, the server, the socket service and the two repositories. Rows go into the store with
 * addRow() and addMember() and reach the conversation repository through load(), while replies are
 * scripted by procedure name and the requests they answered are read back with bodies(). Times are
 * whole seconds from one fixed instant, so a row, a reply and an expected value made from the same
 * number agree. The conversation repository asks for its session through lambdas over currentUser,
 * activeOrg and onScreen, so a test changes the session by assigning those fields.
 */
#pragma once

// A conversation repository over a real SQLite file in a temporary folder,
// a client talking to the in-process development server (whose replies the
// tests script), virtual time for the deferred work and a recording badge.

#include "support/ApiHarness.h"
#include "support/LogCapture.h"

#include "platform/DockBadge.h"
#include "platform/VirtualClock.h"
#include "session/ConversationRepository.h"
#include "session/MemberRepository.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace fixture {

inline const QString kOrg = QStringLiteral("org_acme");
inline const QString kOtherOrg = QStringLiteral("org_studio");
inline const QString kMe = QStringLiteral("usr_ada");

// The base instant is fixed and in UTC, so results depend neither on the day nor on the machine's
// time zone. A larger argument is later: at(60) is one minute after at(0), and a negative one lies
// before it.
inline QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC); }
inline QString iso(qint64 seconds) { return at(seconds).toString(Qt::ISODateWithMs); }

inline QString rpc(const char* procedure)
{
    return QStringLiteral("/") + APIClient::rpcPath(QString::fromLatin1(procedure));
}

// The id comes from the content alone: the content "hi" gives "m-hi" in whatever channel. Two
// messages that must count as different therefore need different contents.
inline Message message(const QString& channelId, const QString& content, qint64 seconds, const QString& authorId = kMe)
{
    Message m;
    m.id = QStringLiteral("m-") + content;
    m.content = content;
    m.channelId = channelId;
    m.authorId = authorId;
    m.createdAt = at(seconds);
    return m;
}

// One DMResponse of "conversation.list".
inline QJsonObject listed(const QString& id, const QString& type, qint64 unread, qint64 updatedSeconds,
                          const QString& org = kOrg)
{
    return QJsonObject { { "id", id },
                         { "type", type },
                         { "unreadCount", unread },
                         { "organizationId", org },
                         { "updatedAt", iso(updatedSeconds) } };
}

// The row's update time and the last message's creation time are separate arguments, so a test can
// let them disagree. The message id is "srv-" plus the content, so it differs from the "m-" id
// that message() gives the same words.
inline QJsonObject snapshot(const QString& id, qint64 unread, qint64 updatedSeconds, const QString& content,
                            qint64 createdSeconds, const QString& authorId = QStringLiteral("usr_ben"),
                            const QString& authorName = QStringLiteral("Ben"))
{
    const QJsonObject last { { "id", QStringLiteral("srv-") + content },
                             { "content", content },
                             { "createdAt", iso(createdSeconds) },
                             { "author", QJsonObject { { "id", authorId }, { "name", authorName } } } };
    return QJsonObject {
        { "channelId", id }, { "unreadCount", unread }, { "updatedAt", iso(updatedSeconds) }, { "lastMessage", last }
    };
}

// Runs the task in the background and stores how it ended.
template <class T> QCoro::Task<void> keep(QCoro::Task<T> task, std::optional<Outcome<T>>* outcome)
{
    *outcome = co_await captureOutcome(std::move(task));
}

inline QJsonObject snapshots(const QJsonArray& list) { return QJsonObject { { "snapshots", list } }; }

struct Fixture {
    // The body runs before the members are destroyed, so the captured lines are still there to
    // print. They are printed only when ZELK_TEST_LOG is set, whatever its value.
    ~Fixture()
    {
        if (qEnvironmentVariableIsSet("ZELK_TEST_LOG"))
            for (const QString& line : log.lines())
                qInfo().noquote() << line;
    }
    // The store path needs dir and the socket service needs the harness's server, so both must
    // stay declared above the members initialised from them.
    Fixture()
        : persistence(StoreLocation::file(dir.filePath(QStringLiteral("default.store"))))
        , webSocket(harness.server.baseUrl(), [](const QUrl&) { return IWebSocket::Headers(); })
    {
        // A store that fell back to memory would let the tests pass without touching the file, so
        // the run is aborted here.
        if (persistence.container().isInMemory())
            qFatal("the store did not open on disk");
        harness.signIn(kMe);
        // A listener connected before the repositories hears presence first.
        QObject::connect(&webSocket, &WebSocketService::presenceChange, &webSocket,
                         [this] { callOrder.append(QStringLiteral("earlier")); });
        // The member repository is given a fixed user. Assigning currentUser changes what the
        // conversation repository sees, not this one.
        members = std::make_unique<MemberRepository>(
            persistence, webSocket, [] { return std::optional(kMe); }, *harness.client);
        // Qt calls slots in the order they were connected. This one is connected before the
        // conversation repository exists, so "members" is noted ahead of whatever a slot connected
        // later does.
        QObject::connect(members.get(), &MemberRepository::membersChanged, members.get(),
                         [this] { callOrder.append(QStringLiteral("members")); });
        members->setActiveOrganizationId(kOrg);
        repository = std::make_unique<ConversationRepository>(
            persistence, webSocket, *members,
            ConversationRepository::Environment { harness.client.get(), &clock, badge });
        repository->configureProviders([this] { return currentUser; }, [this] { return activeOrg; },
                                       [this] { return onScreen; });
    }

    ModelContext& context() { return persistence.container().mainContext(); }

    // Writes to the store only: the repository's list shows the row after the next load(). The
    // name is set to the id.
    CachedConversationPtr addRow(const QString& id, qint64 updatedSeconds, qint64 unread = 0,
                                 const QString& type = QStringLiteral("GROUP"), const QString& org = kOrg)
    {
        auto row = std::make_shared<CachedConversation>(id, type, org, false, unread, at(updatedSeconds));
        row->name = id;
        context().insert(row);
        context().save();
        return row;
    }

    CachedMemberPtr addMember(const QString& userId, const QString& name, const QString& org = kOrg)
    {
        // The row id joins user and organization, as in "mem_usr_benorg_acme", so one user can be
        // a member of both organizations without the rows colliding.
        auto row = std::make_shared<CachedMember>(QStringLiteral("mem_") + userId + org, org, userId,
                                                  QStringLiteral("member"));
        row->userName = name;
        row->userEmail = userId + QStringLiteral("@example.com");
        context().insert(row);
        context().save();
        return row;
    }

    CachedConversationPtr row(const QString& id) { return context().fetchById<CachedConversation>(id); }

    void load() { repository->loadCachedConversations(activeOrg); }

    QStringList ids() const
    {
        QStringList out;
        for (const ConversationPtr& c : repository->conversations())
            out.append(c->id());
        return out;
    }

    // The reply answers POST requests to the procedure, as many as times says, each held back by
    // delayMs of real time.
    void script(const char* procedure, int status, const QJsonValue& body, int delayMs = 0, int times = 1)
    {
        devserver::HttpReply reply = devserver::HttpReply::json(status, body);
        reply.delayMs = delayMs;
        harness.script(rpc(procedure), std::move(reply), "POST", times);
    }
    void refuse(const char* procedure, int times = 1)
    {
        script(procedure, 500, QJsonObject { { "error", "refused" } }, 0, times);
    }

    // Bodies come in the order the server lists its requests. A body that is no JSON object still
    // adds an empty object, so requests() counts it too.
    QList<QJsonObject> bodies(const char* procedure)
    {
        QList<QJsonObject> out;
        for (const devserver::HttpRequest& r : harness.control().requests()) {
            if (r.path == rpc(procedure))
                out.append(QJsonDocument::fromJson(r.body).object());
        }
        return out;
    }
    int requests(const char* procedure) { return int(bodies(procedure).size()); }

    QTemporaryDir dir;
    ApiHarness harness;
    PersistenceController persistence;
    WebSocketService webSocket;
    VirtualClock clock;
    std::shared_ptr<FakeDockBadge> badge = std::make_shared<FakeDockBadge>();
    std::unique_ptr<MemberRepository> members;
    std::unique_ptr<ConversationRepository> repository;
    QStringList callOrder;
    LogCapture log;

    std::optional<QString> currentUser = kMe;
    std::optional<QString> activeOrg = kOrg;
    std::optional<QString> onScreen;
};

} // namespace fixture
