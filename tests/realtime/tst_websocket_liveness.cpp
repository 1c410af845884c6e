// Heartbeat, back-off and the reactions to network, sleep, wake and
// activation, over fake sockets in virtual time.
#include "support/FakeWebSocket.h"
#include "support/LogCapture.h"

#include "platform/AppActivation.h"
#include "platform/NetworkPath.h"
#include "platform/SleepWake.h"
#include "platform/VirtualClock.h"
#include "realtime/WebSocketService.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Records when the service lets the machine sleep.
class RecordingSleepWake final : public SleepWakeMonitor {
public:
    void start() override { }
    void readyToSleep() override
    {
        ++readyCount;
        if (onReady)
            onReady();
    }
    void sleep() { Q_EMIT willSleep(); }
    void wake() { Q_EMIT didWake(); }

    int readyCount = 0;
    std::function<void()> onReady;
};

struct Attempt {
    int number = 0;
    qint64 delayMs = 0;
};

// The last "Reconnecting ..." line: its attempt number and delay.
Attempt lastAttempt(const LogCapture& log)
{
    static const QRegularExpression re(uR"(Reconnecting .+ in (\d+\.\d\d)s \(attempt (\d+)/12\)\.\.\.$)"_s);
    const QStringList lines = log.lines();
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (const QRegularExpressionMatch m = re.match(*it); m.hasMatch())
            return { m.captured(2).toInt(), qRound64(m.captured(1).toDouble() * 1000) };
    }
    return {};
}

qsizetype count(const LogCapture& log, const QString& needle)
{
    const QStringList lines = log.lines();
    return std::count_if(lines.cbegin(), lines.cend(), [&](const QString& l) { return l.contains(needle); });
}

// The product's periods, written out so a changed constant shows here.
constexpr qint64 kPingPeriod = 25'000;
constexpr qint64 kPongWait = 10'000;

QString presenceSet() { return uR"({"payload":{"status":"ONLINE"},"type":"presence:set"})"_s; }

} // namespace

class TestWebSocketLiveness : public QObject {
    Q_OBJECT

    std::shared_ptr<VirtualClock> clock;
    std::shared_ptr<FakeNetworkPath> network;
    std::shared_ptr<RecordingSleepWake> sleeper;
    std::shared_ptr<FakeAppActivation> activation;
    std::shared_ptr<FakeWebSocketFactory> factory;
    std::unique_ptr<WebSocketService> service;

    // Handshakes, cancelled waits and deletions all come on later turns.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // Moves time on deadline by deadline, letting the event loop run between
    // them as it would in real time.
    void step(qint64 ms)
    {
        settle();
        const qint64 until = clock->now() + ms;
        while (clock->nextDeadline() && *clock->nextDeadline() <= until) {
            clock->advance(*clock->nextDeadline() - clock->now());
            settle();
        }
        clock->advance(until - clock->now());
        settle();
    }
    FakeWebSocket* open(const QString& kind, const QString& id = u"chn_1"_s)
    {
        if (kind == u"presence"_s)
            service->connectPresence(u"org_a"_s, u"usr_me"_s, u"Me"_s);
        else
            service->connectChat(id, u"usr_me"_s, u"Me"_s);
        FakeWebSocket* socket = factory->last();
        settle();
        return socket;
    }
    IWebSocket* current(const QString& kind) const
    {
        return kind == u"presence"_s ? service->presenceSocket() : service->chatSocket(u"chn_1"_s);
    }
    static QString label(const QString& kind) { return kind == u"presence"_s ? kind : u"chat:chn_1"_s; }
    static void addKinds()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("presence") << u"presence"_s;
        QTest::newRow("chat") << u"chat"_s;
    }

private Q_SLOTS:
    void init()
    {
        clock = std::make_shared<VirtualClock>();
        network = std::make_shared<FakeNetworkPath>();
        sleeper = std::make_shared<RecordingSleepWake>();
        activation = std::make_shared<FakeAppActivation>();
        factory = std::make_shared<FakeWebSocketFactory>();
        service = std::make_unique<WebSocketService>(
            QUrl(u"http://127.0.0.1:1"_s), WebSocketService::Credentials(), factory,
            WebSocketService::Platform { clock, network, sleeper, activation });
        QCOMPARE(network->startCount, 1);
        QCOMPARE(activation->startCount, 1);
    }
    void cleanup()
    {
        service.reset();
        settle();
    }

    void backoffScheduleAndLimit_data() { addKinds(); }
    void backoffScheduleAndLimit()
    {
        QFETCH(QString, kind);
        LogCapture log;
        open(kind);
        // Each new socket fails before its first frame, so the count climbs.
        const QList<qint64> base { 1, 2, 4, 8, 16, 30, 30, 30, 30, 30, 30, 30 };
        for (int attempt = 1; attempt <= 12; ++attempt) {
            factory->last()->fail();
            const Attempt a = lastAttempt(log);
            QCOMPARE(a.number, attempt);
            QVERIFY2(a.delayMs >= base[attempt - 1] * 1000 && a.delayMs <= base[attempt - 1] * 1000 + 500,
                     qPrintable(u"attempt %1 waits %2 ms"_s.arg(attempt).arg(a.delayMs)));
            const qsizetype before = factory->created.size();
            step(a.delayMs - 10);
            QCOMPARE(factory->created.size(), before);
            step(20);
            QCOMPARE(factory->created.size(), before + 1);
            QCOMPARE(current(kind), factory->last());
        }
        // Past the limit, said once: it goes on every 30 s (a server back
        // after a long restart, the window hidden, the network unchanged).
        const QString pastLimit = kind == u"presence"_s
            ? u"[WebSocket] Presence reconnect: 12 attempts failed — trying every 30 s from now on"_s
            : u"[WebSocket] Chat reconnect for chn_1: 12 attempts failed — trying every 30 s from now on"_s;
        for (int attempt = 13; attempt <= 40; ++attempt) {
            factory->last()->fail();
            const qsizetype before = factory->created.size();
            step(30'000 - 10);
            QCOMPARE(factory->created.size(), before);
            step(510 + 10);
            QCOMPARE(factory->created.size(), before + 1);
            QCOMPARE(current(kind), factory->last());
        }
        QCOMPARE(count(log, pastLimit), 1);
        QCOMPARE(lastAttempt(log).number, 12);

        // Coming to the front during a wait connects at once and starts over
        // at attempt 1.
        factory->last()->fail();
        const qsizetype before = factory->created.size();
        activation->activate();
        QCOMPARE(factory->created.size(), before + 1);
        factory->last()->fail();
        QCOMPARE(lastAttempt(log).number, 1);
    }

    void receivedFrameResetsAttempts()
    {
        LogCapture log;
        open(u"chat"_s)->fail();
        step(1500);
        factory->last()->fail();
        QCOMPARE(lastAttempt(log).number, 2);
        step(2500);
        factory->last()->deliver(u"garbage"_s); // any frame counts
        factory->last()->fail();
        QCOMPARE(lastAttempt(log).number, 1);
    }

    void heartbeatMissesForceReconnect_data() { addKinds(); }
    void heartbeatMissesForceReconnect()
    {
        QFETCH(QString, kind);
        LogCapture log;
        FakeWebSocket* socket = open(kind);
        const QString failed = u"[WebSocket] Ping failed for %1 "_s.arg(label(kind));

        // The first ping goes out a whole period after the connect.
        step(kPingPeriod - 1);
        QCOMPARE(socket->pings, 0);
        step(1);
        QCOMPARE(socket->pings, 1);

        // No pong: the ping fails once its wait runs out, not before.
        socket->answerPings = false;
        step(kPingPeriod + kPongWait - 1);
        QCOMPARE(socket->pings, 2);
        QVERIFY(!log.contains(failed));
        step(1);
        QVERIFY(log.contains(failed + u"(1/3)"_s));
        step(kPingPeriod + kPongWait);
        QVERIFY(log.contains(failed + u"(2/3)"_s));

        // An answer in between starts the count again.
        socket->answerPings = true;
        step(kPingPeriod);
        socket->answerPings = false;
        for (int i = 0; i < 2; ++i)
            step(kPingPeriod + kPongWait);
        QCOMPARE(count(log, failed + u"(1/3)"_s), 2);
        QVERIFY(!log.contains(failed + u"(3/3)"_s));
        QVERIFY(current(kind) == socket);

        step(kPingPeriod + kPongWait);
        QVERIFY(log.contains(failed + u"(3/3)"_s));
        QVERIFY(log.contains(kind == u"presence"_s
                                 ? u"[WebSocket] Forcing presence reconnect — heartbeat threshold breached"_s
                                 : u"[WebSocket] Forcing chat reconnect for chn_1 — heartbeat threshold breached"_s));
        QVERIFY(socket->cancelled);
        QCOMPARE(socket->closeCode, 0); // thrown away, no close frame
        QVERIFY(!current(kind));
        QVERIFY(!service->isPresenceConnected());
        QCOMPARE(lastAttempt(log).number, 1);
        step(1500);
        QVERIFY(current(kind) && current(kind) != socket);
        if (kind == u"presence"_s) {
            QVERIFY(service->pendingPresenceReconnect());
            QVERIFY(service->isPresenceConnected());
        }
    }

    void pingFailsAtOnceWhenNotConnected()
    {
        LogCapture log;
        factory->handshakeOnOpen = false;
        FakeWebSocket* socket = open(u"presence"_s);
        step(kPingPeriod);
        QCOMPARE(socket->pings, 0);
        QVERIFY(log.contains(u"[WebSocket] Ping failed for presence (1/3)"_s));
        QVERIFY(!service->isPresenceConnected());
    }

    void waitingReconnectNeverReplacesNewerSocket()
    {
        // A workspace switch while the old workspace's reconnect waits.
        open(u"presence"_s)->fail();
        service->connectPresence(u"org_b"_s, u"usr_me"_s, u"Me"_s);
        FakeWebSocket* switched = factory->last();
        step(5 * 60 * 1000);
        QCOMPARE(service->presenceSocket(), switched);
        QVERIFY(!switched->cancelled);
        QVERIFY(switched->url.path().endsWith(u"presence:org_b"_s));
        QCOMPARE(factory->created.size(), 2);

        // The chat screen reconnects by itself with another name.
        open(u"chat"_s)->fail();
        service->connectChat(u"chn_1"_s, u"usr_me"_s, u"New name"_s);
        FakeWebSocket* chat = factory->last();
        // A restore while a reconnect waits opens the socket that stays.
        switched->fail();
        service->restoreSockets();
        FakeWebSocket* restored = factory->last();
        step(5 * 60 * 1000);
        QCOMPARE(service->chatSocket(u"chn_1"_s), chat);
        QVERIFY(!chat->cancelled);
        QVERIFY(chat->url.query().contains(u"New"_s));
        QCOMPARE(service->presenceSocket(), restored);
        QVERIFY(!restored->cancelled);
        QCOMPARE(factory->created.size(), 5);
    }

    void disconnectAllEndsEveryTask()
    {
        FakeWebSocket* presence = open(u"presence"_s);
        open(u"chat"_s, u"chn_1"_s);
        open(u"chat"_s, u"chn_2"_s)->fail(); // both wait to reconnect
        presence->fail();
        const qsizetype before = factory->created.size();
        service->disconnectAll();
        settle();
        QCOMPARE(clock->pendingCount(), 0); // no heartbeat, no reconnect left
        step(10 * 60 * 1000);
        service->restoreSockets(); // nothing remembered to restore
        QCOMPARE(factory->created.size(), before);
        QVERIFY(service->chatSocketIds().isEmpty());
    }

    // The application state shares its own clock with the service without
    // ownership, and the clock goes right after the service, with no turn of
    // the event loop between: the loops' cancelled waits must still resume,
    // end and let go of the clock.
    void aServiceThatGoesJustBeforeItsClockEndsItsLoops()
    {
        auto ownClock = std::make_unique<VirtualClock>();
        auto holder = std::make_shared<int>(0);
        const std::weak_ptr<int> held = holder;
        service = std::make_unique<WebSocketService>(
            QUrl(u"http://127.0.0.1:1"_s), WebSocketService::Credentials(), factory,
            WebSocketService::Platform { std::shared_ptr<Clock>(std::move(holder), ownClock.get()), network, sleeper,
                                         activation });
        open(u"presence"_s);
        open(u"chat"_s, u"chn_1"_s);
        open(u"chat"_s, u"chn_2"_s)->fail(); // waits to reconnect
        settle();
        QVERIFY(!held.expired());
        const qsizetype opened = factory->created.size();

        service.reset();
        ownClock.reset();
        settle();
        QVERIFY2(held.expired(), "a heartbeat or reconnect outlived its service");
        QCOMPARE(factory->created.size(), opened);
    }

    void sleepClosesAndWakeRestores()
    {
        LogCapture log;
        int reconnected = 0;
        QObject::connect(service.get(), &WebSocketService::presenceReconnected, service.get(), [&] { ++reconnected; });
        FakeWebSocket* presence = open(u"presence"_s);
        FakeWebSocket* a = open(u"chat"_s, u"chn_a"_s);
        FakeWebSocket* b = open(u"chat"_s, u"chn_b"_s);
        FakeWebSocket* closed = open(u"chat"_s, u"chn_closed"_s);
        service->disconnectChat(u"chn_closed"_s);
        open(u"chat"_s, u"chn_waiting"_s)->fail();

        // The lock is let go only after every close frame went out.
        QList<int> codesAtRelease;
        sleeper->onReady = [&] { codesAtRelease = { presence->closeCode, a->closeCode, b->closeCode }; };
        sleeper->sleep();
        QCOMPARE(sleeper->readyCount, 1);
        QCOMPARE(codesAtRelease, (QList<int> { 1001, 1001, 1001 }));
        QCOMPARE(closed->closeCode, 1000);
        QVERIFY(log.contains(u"[WebSocket] System will sleep — sent goingAway close frames, will reconnect on wake"_s));
        QVERIFY(!service->isPresenceConnected());
        QVERIFY(service->chatSocketIds().isEmpty());

        // Asleep: no reconnect fires, a returning network is noted and ignored.
        const qsizetype before = factory->created.size();
        network->report(false);
        network->report(true);
        QVERIFY(log.contains(u"[WebSocket] Network path became satisfied — ignoring, sleep/background in progress"_s));
        step(10 * 60 * 1000);
        QCOMPARE(factory->created.size(), before);

        sleeper->wake();
        QVERIFY(log.contains(u"[WebSocket] System did wake — restoring sockets"_s));
        QStringList reopened = service->chatSocketIds();
        reopened.sort();
        QCOMPARE(reopened, (QStringList { u"chn_a"_s, u"chn_b"_s, u"chn_waiting"_s }));
        QCOMPARE(factory->created.size(), before + 4);
        settle();
        QVERIFY(service->isPresenceConnected());
        auto* again = qobject_cast<FakeWebSocket*>(service->presenceSocket());
        QCOMPARE(again->sent.value(0), presenceSet());
        again->deliver(u"{\"type\":\"room:joined\"}"_s);
        again->deliver(u"{\"type\":\"room:joined\"}"_s);
        QCOMPARE(reconnected, 1);

        // After a wake the next usable report counts as the network's return.
        network->report(true);
        QVERIFY(log.contains(u"[WebSocket] Network path became satisfied — waking reconnect tasks"_s));
        QCOMPARE(factory->created.size(), before + 4); // everything is open already
    }

    void networkReturnReplacesWaitingReconnects()
    {
        LogCapture log;
        network->report(true); // the first report of a working network
        QVERIFY(!log.contains(u"Network path"_s));
        FakeWebSocket* chat = open(u"chat"_s);
        open(u"presence"_s)->fail();
        step(1500);
        factory->last()->fail();
        QCOMPARE(lastAttempt(log).number, 2);

        // Losing the network closes nothing by itself.
        network->report(false);
        QVERIFY(!chat->cancelled && chat->closeCode == 0);
        const qsizetype before = factory->created.size();
        network->report(true);
        QVERIFY(log.contains(u"[WebSocket] Network path became satisfied — waking reconnect tasks"_s));
        QCOMPARE(factory->created.size(), before + 1); // presence at once, the open chat left alone
        QCOMPARE(service->chatSocket(u"chn_1"_s), chat);
        QVERIFY(!chat->cancelled);
        QVERIFY(service->pendingPresenceReconnect());
        step(5 * 60 * 1000);
        QCOMPARE(factory->created.size(), before + 1); // the cancelled wait stays cancelled
        factory->last()->fail();
        QCOMPARE(lastAttempt(log).number, 1);

        network->report(true); // a repeated usable report does nothing
        QCOMPARE(count(log, u"waking reconnect tasks"_s), 1);
    }

    void activationAnnouncesOrReopens()
    {
        FakeWebSocket* presence = open(u"presence"_s);
        activation->activate();
        QCOMPARE(presence->sent, (QStringList { presenceSet(), presenceSet() }));
        QCOMPARE(factory->created.size(), 1);

        presence->fail();
        activation->activate();
        QCOMPARE(factory->created.size(), 2);
        QCOMPARE(factory->last()->sent, QStringList { presenceSet() });
        QVERIFY(service->pendingPresenceReconnect());
        step(5 * 60 * 1000); // the reconnect that waited is gone
        QCOMPARE(factory->created.size(), 2);
    }
};

ZELK_TEST_GUILESS_MAIN(TestWebSocketLiveness)
#include "tst_websocket_liveness.moc"
