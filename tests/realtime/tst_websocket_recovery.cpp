// Losing and regaining the connection against the in-process server over
// real loopback sockets. Ben's sockets go through a relay that can play a
// half-open connection or a server that is away; time runs fifty times
// faster than real so the heartbeat and the back-off take milliseconds.
#include "support/ApiHarness.h"
#include "support/LogCapture.h"
#include "support/TcpProxy.h"

#include "platform/AppActivation.h"
#include "platform/NetworkPath.h"
#include "platform/SleepWake.h"
#include "platform/SystemClock.h"
#include "realtime/WebSocketService.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Multiplies the length of every wait on the services' clock: 10 s becomes 200 ms. The timeouts in
// the tests below are plain real milliseconds and do not shrink with it.
constexpr double kTimeScale = 0.02;

// Each call builds new objects, so Ada and Ben share neither a clock nor a platform fake.
WebSocketService::Platform fastPlatform()
{
    return { std::make_shared<SystemClock>(kTimeScale), std::make_shared<FakeNetworkPath>(),
             std::make_shared<FakeSleepWake>(), std::make_shared<FakeAppActivation>() };
}

// chatSocket() gives null while a lost connection waits for its next try, so null counts as not
// open.
bool isOpen(IWebSocket* socket) { return socket && socket->isOpen(); }

} // namespace

class TestWebSocketRecovery : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> harness;
    std::unique_ptr<APIClient> benClient;
    // Carries Ben's traffic alone. Ada talks to the server directly, so she can still send while
    // he is cut off.
    std::unique_ptr<TcpProxy> proxy;
    std::unique_ptr<WebSocketService> ada;
    std::unique_ptr<WebSocketService> ben;
    const QString channel = u"chn_demo"_s;
    QList<Message> benGot;
    // Counts presenceReconnected. The tests expect exactly one per outage, however many tries it
    // took.
    int benRejoined = 0;

    // Ben in the workspace and the conversation, Ada in the conversation.
    bool join()
    {
        ada->connectChat(channel, u"usr_ada"_s);
        ben->connectPresence(u"org_acme"_s, u"usr_ben"_s);
        ben->connectChat(channel, u"usr_ben"_s);
        return QTest::qWaitFor(
            [this] {
                // An open socket is not enough: Ben must also find himself in the online list,
                // which shows that the server has answered his presence join. Otherwise a test
                // could cut a connection that had not finished joining.
                return isOpen(ada->chatSocket(channel)) && isOpen(ben->chatSocket(channel))
                    && ben->isPresenceConnected() && ben->onlineUsers().contains(u"usr_ben"_s);
            },
            5000 * kSlowdown);
    }
    // What Ada sends next reaches Ben once, on his current chat socket.
    void nextMessageArrivesOnce(const QString& text)
    {
        // Chat and presence recover separately, so the chat socket may lag behind benRejoined. It
        // is looked up again on each poll because a reconnect puts a new object in its place. A
        // failed check here returns from this helper alone; the calling test runs on, already
        // marked as failed.
        QVERIFY(QTest::qWaitFor([this] { return isOpen(ben->chatSocket(channel)); }, 5000 * kSlowdown));
        const qsizetype before = benGot.size();
        QVERIFY(runTask(ada->sendMessage(channel, text)).ok());
        QTRY_COMPARE(benGot.size(), before + 1);
        QCOMPARE(benGot.last().content, text);
        // Leaves time for a second copy to turn up; without the pause the last compare would run
        // before a duplicate could arrive.
        QTest::qWait(300);
        QCOMPARE(benGot.size(), before + 1);
    }

private Q_SLOTS:
    void init()
    {
        harness = std::make_unique<ApiHarness>();
        harness->signIn(u"usr_ada"_s);
        benClient = harness->signedInClient(u"usr_ben"_s);
        proxy = std::make_unique<TcpProxy>(harness->server.baseUrl().port());
        // Same address as the server except for the port. Ben's service gets this address and his
        // credentials separately, so he signs in as usual but connects through the relay.
        QUrl relayed = harness->server.baseUrl();
        relayed.setPort(proxy->port());
        ada = std::make_unique<WebSocketService>(*harness->client, std::nullopt, nullptr, fastPlatform());
        ben = std::make_unique<WebSocketService>(relayed, WebSocketService::apiCredentials(*benClient), nullptr,
                                                 fastPlatform());
        // One test object serves all tests and data rows, so what the last one collected has to be
        // cleared here.
        benGot.clear();
        benRejoined = 0;
        QObject::connect(ben.get(), &WebSocketService::messageReceived, ben.get(),
                         [this](QString, Message m) { benGot << m; });
        QObject::connect(ben.get(), &WebSocketService::presenceReconnected, ben.get(), [this] { ++benRejoined; });
    }
    void cleanup()
    {
        // The services go first, while the relay, the clients and the server they talk to still
        // exist.
        ada.reset();
        ben.reset();
        proxy.reset();
        benClient.reset();
        harness.reset();
    }

    void serverDropsTheConnection_data()
    {
        QTest::addColumn<int>("closeCode");
        // Zero is no valid WebSocket close code, so it can stand for a connection cut without a
        // close frame.
        QTest::newRow("TCP abort") << 0;
        QTest::newRow("close frame") << 1011;
    }
    void serverDropsTheConnection()
    {
        QFETCH(int, closeCode);
        LogCapture log;
        QVERIFY(join());
        // The request is handed to the server object directly and needs no connection of its own.
        devserver::HttpRequest drop;
        drop.method = "POST";
        drop.path = u"/__test/sockets/drop"_s;
        drop.body
            = QJsonDocument(QJsonObject { { "userId"_L1, "usr_ben"_L1 }, { "closeCode"_L1, closeCode } }).toJson();
        const devserver::HttpReply reply = harness->server.handle(drop);
        QCOMPARE(reply.status, 200);
        // Two sockets: Ben's presence and his one chat. Ada's is untouched.
        QCOMPARE(QJsonDocument::fromJson(reply.body).object().value("dropped"_L1).toInt(), 2);

        // Both come back on their own; the presence join is answered again.
        QTRY_COMPARE_WITH_TIMEOUT(benRejoined, 1, 5000 * kSlowdown);
        // Both rows must end in the same receive errors, whether the connection broke or was
        // closed with a code.
        QVERIFY(log.contains(u"[WebSocket] Presence receive error: "_s));
        QVERIFY(log.contains(u"[WebSocket] Chat receive error for chn_demo: "_s));
        QVERIFY(log.contains(u"(attempt 1/12)..."_s));
        QVERIFY(ben->isPresenceConnected());
        nextMessageArrivesOnce(u"after the drop"_s);
    }

    void halfOpenConnectionIsReplaced()
    {
        LogCapture log;
        QVERIFY(join());
        nextMessageArrivesOnce(u"before"_s);
        proxy->stall(); // nothing gets through, nothing closes

        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(u"[WebSocket] Forcing presence reconnect — heartbeat threshold breached"_s)
                && log.contains(u"[WebSocket] Forcing chat reconnect for chn_demo — heartbeat threshold breached"_s),
            20000 * kSlowdown);
        // The forced reconnect comes after the third failed ping, not the first.
        QVERIFY(log.contains(u"[WebSocket] Ping failed for presence (3/3)"_s));
        // Nothing lifts the stall, so this relies on the relay holding back just the connections
        // that were open when stall() was called.
        QTRY_COMPARE_WITH_TIMEOUT(benRejoined, 1, 5000 * kSlowdown);
        // The server still holds the dead chat connection too: no double delivery.
        nextMessageArrivesOnce(u"after the stall"_s);
    }

    void serverAwayAndBack()
    {
        LogCapture log;
        QVERIFY(join());
        proxy->setDown(true);
        // By the time a third attempt is announced, two tries have failed, so the back-off has
        // gone past its first step.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(u"Reconnecting presence in "_s) && log.contains(u"(attempt 3/12)..."_s),
                                 10000 * kSlowdown);
        QVERIFY(!ben->isPresenceConnected());
        proxy->setDown(false);
        // Still one: the signal marks the recovery, not each attempt.
        QTRY_COMPARE_WITH_TIMEOUT(benRejoined, 1, 10000 * kSlowdown);
        nextMessageArrivesOnce(u"back again"_s);
    }
};

ZELK_TEST_GUILESS_MAIN(TestWebSocketRecovery)
#include "tst_websocket_recovery.moc"
