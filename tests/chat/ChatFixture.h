#pragma once

#include "support/ApiHarness.h"

#include "chat/ChatSharedState.h"
#include "chat/ChatViewModel.h"
#include "message/LocalTimeZone.h"
#include "platform/AppActivation.h"
#include "platform/DesktopNotifications.h"
#include "platform/DockBadge.h"
#include "platform/NetworkPath.h"
#include "platform/VirtualClock.h"
#include "realtime/NotificationService.h"
#include "realtime/WebSocketService.h"
#include "session/AppState.h"
#include "store/PersistenceController.h"
#include "support/FakeWebSocket.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

// A message of the given author and time (seconds after 2024-05-01 09:00 UTC).
inline Message chatMessage(const QString& id, const QString& authorId, qint64 atSeconds,
                           const QString& content = QString(), const QString& channelId = u"chn_test"_qs)
{
    Message m;
    m.id = id;
    m.authorId = authorId;
    m.channelId = channelId;
    m.content = content.isEmpty() ? u"text of "_qs + id : content;
    m.createdAt = QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC).addSecs(atSeconds);
    return m;
}

// The frames of one type a fake socket sent, as their payloads.
inline QList<QJsonObject> sentOf(const FakeWebSocket* socket, const QString& type)
{
    QList<QJsonObject> found;
    for (int i = 0; i < socket->sent.size(); ++i) {
        const QJsonObject e = socket->sentEnvelope(i);
        if (e.value(QLatin1StringView("type")).toString() == type)
            found.append(e.value(QLatin1StringView("payload")).toObject());
    }
    return found;
}

inline ConversationPtr chatConversation(const QString& id, ChannelType type)
{
    Conversation::Fields fields;
    fields.id = id;
    fields.type = type;
    fields.isSelfChat = type == ChannelType::selfChat;
    return Conversation::create(std::move(fields));
}

inline QStringList idsOf(const QList<Message>& messages)
{
    QStringList ids;
    for (const Message& m : messages)
        ids.append(m.id);
    return ids;
}

// The ids of a conversation's messages on the server, oldest first, without
// the deleted ones.
inline QStringList serverIds(ApiHarness& harness, const QString& channelId)
{
    QStringList ids;
    for (const auto& m : harness.server.state().conversations.messages(channelId)) {
        if (!m.deletedAt)
            ids.append(m.id);
    }
    return ids;
}

// A view over the chat list that rereads a row only where the model's
// signals say it changed: it still matches the model's rows after a change
// only if no signal was left out.
class RowMirror : public QObject {
public:
    explicit RowMirror(ChatMessagesModel* model)
        : m_model(model)
    {
        for (int r = 0; r < model->rowCount(); ++r)
            m_rows.append(read(r));
        connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int a, int b) {
            for (int r = a; r <= b; ++r)
                m_rows.insert(r, read(r));
        });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex&, int a, int b) { m_rows.remove(a, b - a + 1); });
        connect(model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex&, int a, int b, const QModelIndex&, int to) {
                    const QList<Shown> moved = m_rows.mid(a, b - a + 1);
                    m_rows.remove(a, b - a + 1);
                    const int at = to > b ? to - (b - a + 1) : to;
                    for (int k = 0; k < moved.size(); ++k)
                        m_rows.insert(at + k, moved.at(k));
                });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& a, const QModelIndex& b, const QList<int>& roles) {
                    for (int r = a.row(); r <= b.row(); ++r) {
                        const Shown now = read(r);
                        Shown& shown = m_rows[r];
                        const auto has = [&](int role) { return roles.isEmpty() || roles.contains(role); };
                        if (has(ChatMessagesModel::MessageRole))
                            shown.message = now.message;
                        if (has(ChatMessagesModel::IsFirstInGroupRole))
                            shown.first = now.first;
                        if (has(ChatMessagesModel::IsLastInGroupRole))
                            shown.last = now.last;
                        if (has(ChatMessagesModel::ShowDateSeparatorRole))
                            shown.separator = now.separator;
                        if (has(ChatMessagesModel::IsNewRole))
                            shown.isNew = now.isNew;
                    }
                });
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            m_rows.clear();
            for (int r = 0; r < m_model->rowCount(); ++r)
                m_rows.append(read(r));
        });
    }

    // The first row shown differently from what the model now holds, or
    // nothing when every row is shown as it is.
    QString mismatch() const
    {
        if (m_rows.size() != m_model->rowCount())
            return QStringLiteral("%1 rows shown, %2 in the model").arg(m_rows.size()).arg(m_model->rowCount());
        for (int r = 0; r < m_rows.size(); ++r) {
            if (!(m_rows.at(r) == read(r)))
                return QStringLiteral("row %1 (%2) shown stale").arg(r).arg(m_model->rowIdAt(r));
        }
        return {};
    }

private:
    struct Shown {
        QString rowId;
        Message message;
        bool first = false;
        bool last = false;
        bool separator = false;
        bool isNew = false;
        friend bool operator==(const Shown&, const Shown&) = default;
    };

    Shown read(int r) const
    {
        const QModelIndex i = m_model->index(r);
        return { i.data(ChatMessagesModel::RowIdRole).toString(),
                 i.data(ChatMessagesModel::MessageRole).value<Message>(),
                 i.data(ChatMessagesModel::IsFirstInGroupRole).toBool(),
                 i.data(ChatMessagesModel::IsLastInGroupRole).toBool(),
                 i.data(ChatMessagesModel::ShowDateSeparatorRole).toBool(),
                 i.data(ChatMessagesModel::IsNewRole).toBool() };
    }

    ChatMessagesModel* m_model;
    QList<Shown> m_rows;
};

// The in-process server behind the shared HTTP client, an application state
// over it with a cache file of its own, and virtual time. The chat's shared
// state starts empty and days are those of UTC.
struct ChatFixture {
    // `fakeSockets`: the state's sockets are FakeWebSockets the test drives;
    // otherwise real ones to the in-process server.
    explicit ChatFixture(devserver::ConversationSeedSizes sizes = ApiHarness::kSmallSeed, bool fakeSockets = false)
        : harness(sizes)
    {
        ChatSharedState::instance().reset();
        LocalTimeZone::setOverride(QTimeZone::utc());
        APIClient& shared
            = APIClient::resetShared({ harness.server.baseUrl(), harness.keychain, ApiHarness::kTimeout });
        // The harness's own client shares the session, for raw requests.
        runTask(shared.setSessionToken(harness.signIn(u"usr_ada"_qs)));
        persistence = std::make_unique<PersistenceController>(StoreLocation::file(folder.filePath(u"cache.store"_qs)));
        desktop = std::make_shared<FakeDesktopNotifications>();
        notifications = std::make_unique<NotificationService>(desktop);
        AppState::Dependencies deps;
        deps.api = &shared;
        deps.notificationService = notifications.get();
        deps.persistence = persistence.get();
        deps.clock = &clock;
        deps.networkPath = std::make_shared<FakeNetworkPath>();
        deps.dockBadge = dockBadge;
        deps.activation = activation;
        if (fakeSockets) {
            sockets = std::make_shared<FakeWebSocketFactory>();
            deps.socketFactory = sockets;
        }
        state = std::make_unique<AppState>(std::move(deps));
        User ada;
        ada.id = u"usr_ada"_qs;
        ada.email = u"ada@acme.test"_qs;
        state->setCurrentUser(ada);
    }
    ~ChatFixture()
    {
        state.reset();
        LocalTimeZone::setOverride(std::nullopt);
    }

    std::unique_ptr<ChatViewModel> viewModel(ConversationPtr conversation)
    {
        auto vm = std::make_unique<ChatViewModel>(std::move(conversation), u"usr_ada"_qs, clock);
        vm->configure(state.get());
        return vm;
    }

    void script(const QString& procedure, devserver::HttpReply reply, int times = 1)
    {
        harness.script(procedurePath(procedure), std::move(reply), {}, times);
    }
    // The procedure still runs on the server; its reply waits for release().
    void hold(const QString& procedure)
    {
        devserver::HttpReply held;
        held.held = true;
        script(procedure, held);
    }
    int release(const QString& procedure) { return harness.control().release(procedurePath(procedure)); }
    static QString procedurePath(const QString& procedure)
    {
        return u"/api/rpc/"_qs + QString(procedure).replace(u'.', u'/');
    }

    ApiHarness harness;
    QTemporaryDir folder;
    VirtualClock clock;
    std::unique_ptr<PersistenceController> persistence;
    std::shared_ptr<FakeDesktopNotifications> desktop;
    std::unique_ptr<NotificationService> notifications;
    std::shared_ptr<FakeAppActivation> activation = std::make_shared<FakeAppActivation>();
    std::shared_ptr<FakeDockBadge> dockBadge = std::make_shared<FakeDockBadge>();
    std::shared_ptr<FakeWebSocketFactory> sockets;
    std::unique_ptr<AppState> state;
};

// Another client of the same server: a state of its own over its own
// session, with the workspace active so that its presence connection is up.
// Its view models share the fixture's clock. Their requests still go
// through the shared client (the fixture's user), so tests drive them by
// their sockets.
struct ChatClient {
    ChatClient(ChatFixture& fixture, const QString& userId)
        : api(fixture.harness.signedInClient(userId))
        , clock(fixture.clock)
    {
        AppState::Dependencies deps;
        deps.api = api.get();
        deps.notificationService = &notifications;
        deps.persistence = &persistence;
        deps.clock = &clock;
        deps.networkPath = std::make_shared<FakeNetworkPath>();
        deps.dockBadge = std::make_shared<FakeDockBadge>();
        deps.activation = activation;
        state = std::make_unique<AppState>(std::move(deps));
        state->setCurrentUser(*fixture.harness.server.state().user(userId));
        const devserver::DevOrganization* org = fixture.harness.server.state().workspaces.organization(u"org_acme"_qs);
        runTask(state->setActiveOrganization({ org->id, org->name, org->slug, org->logo, org->createdAt }));
        // As after every sign-in: the presence relays, remote read marks among them.
        runTask(state->setupNotificationsAndRelays());
    }
    ~ChatClient() { state.reset(); }

    // A view model of the conversation, connected to its chat.
    std::unique_ptr<ChatViewModel> open(const QString& channelId, ChannelType type = ChannelType::publicChannel)
    {
        auto vm = std::make_unique<ChatViewModel>(chatConversation(channelId, type), state->currentUser()->id, clock);
        vm->configure(state.get());
        vm->connectChat();
        (void)QTest::qWaitFor(
            [&] {
                const IWebSocket* s = state->webSocketService().chatSocket(channelId);
                return s && s->isOpen();
            },
            5000 * kSlowdown);
        return vm;
    }

    std::unique_ptr<APIClient> api;
    Clock& clock;
    std::shared_ptr<FakeDesktopNotifications> desktop = std::make_shared<FakeDesktopNotifications>();
    NotificationService notifications { desktop };
    PersistenceController persistence { StoreLocation::memory() };
    std::shared_ptr<FakeAppActivation> activation = std::make_shared<FakeAppActivation>();
    std::unique_ptr<AppState> state;
};
