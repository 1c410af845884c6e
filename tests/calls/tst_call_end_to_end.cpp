#include "support/ApiHarness.h"
#include "support/FakeCallPlatform.h"
#include "support/LogCapture.h"

#include "MediaToken.h"
#include "platform/SystemClock.h"
#include "realtime/WebSocketService.h"
#include "session/CallRepository.h"
#include "session/MemberRepository.h"
#include "store/PersistenceController.h"
#include "support/TestMain.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// One signed-in person: real sockets and repositories, fake media rooms.
struct Person {
    Person(APIClient& api, Clock& clock, const QString& userId, const QString& org = u"org_acme"_s)
        : userId(userId)
        , service(api)
        , persistence(StoreLocation::memory())
        , members(persistence, service, provider(userId), api)
        , calls(service, members, clock, fake.platform())
    {
        calls.currentUserIdProvider = provider(userId);
        service.connectPresence(org, userId);
    }
    static std::function<std::optional<QString>()> provider(const QString& id)
    {
        return [id] { return std::optional<QString>(id); };
    }
    QString state() const { return calls.currentCall() ? calls.currentCall()->stateText() : u"none"_s; }
    FakeMediaRoom* room() const { return fake.rooms->rooms.isEmpty() ? nullptr : fake.rooms->rooms.last().get(); }

    QString userId;
    FakeCallPlatform fake;
    WebSocketService service;
    PersistenceController persistence;
    MemberRepository members;
    CallRepository calls;
};

} // namespace

// Two people call each other through the in-process server.
class TestCallEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> harness;
    std::unique_ptr<APIClient> benClient;
    std::unique_ptr<APIClient> cyClient;
    SystemClock clock;
    std::unique_ptr<Person> ada, ben;

    bool online(Person& p)
    {
        return QTest::qWaitFor([&] { return p.service.isPresenceConnected(); }, 3000 * kSlowdown);
    }

    // Ada calls Ben, Ben answers, both rooms hear each other.
    void connectCall()
    {
        ada->calls.startCall(u"usr_ben"_s, u"Ben"_s);
        QTRY_COMPARE(ben->state(), u"ringing"_s);
        QTRY_VERIFY(!ada->calls.currentCall()->id.isEmpty());
        ben->calls.acceptCall();
        QTRY_VERIFY(ada->room() && ben->room());
        QTRY_COMPARE(ada->calls.connectionState(), CallRepository::ConnectionState::connected);
        QTRY_COMPARE(ben->calls.connectionState(), CallRepository::ConnectionState::connected);
        ada->room()->subscribe();
        ben->room()->subscribe();
        QTRY_COMPARE(ada->state(), u"connected"_s);
        QTRY_COMPARE(ben->state(), u"connected"_s);
    }

private Q_SLOTS:
    void init()
    {
        harness = std::make_unique<ApiHarness>();
        harness->signIn(u"usr_ada"_s);
        benClient = harness->signedInClient(u"usr_ben"_s);
        cyClient = harness->signedInClient(u"usr_cy"_s);
        ada = std::make_unique<Person>(*harness->client, clock, u"usr_ada"_s);
        ben = std::make_unique<Person>(*benClient, clock, u"usr_ben"_s);
        QVERIFY(online(*ada) && online(*ben));
    }
    void cleanup()
    {
        ada.reset();
        ben.reset();
        benClient.reset();
        cyClient.reset();
        harness.reset();
    }

    void callAnswerTalkHangUp()
    {
        LogCapture log;
        connectCall();
        const QString callId = ada->calls.currentCall()->id;
        QCOMPARE(ben->calls.currentCall()->id, callId);
        QCOMPARE(ben->calls.currentCall()->peer.name, u"Ada Demo"_s);
        const auto server = harness->server.calls().calls();
        QCOMPARE(server.size(), 1);
        for (Person* p : { ada.get(), ben.get() }) {
            const QString token = p->room()->connectToken;
            const auto grant = devserver::verifyMediaToken(harness->server.calls().mediaKey(), token,
                                                           QDateTime::currentSecsSinceEpoch());
            QVERIFY(std::holds_alternative<devserver::MediaGrant>(grant));
            QCOMPARE(std::get<devserver::MediaGrant>(grant).identity, p->userId);
            QCOMPARE(std::get<devserver::MediaGrant>(grant).room, server[0].roomName);
            QCOMPARE(p->room()->connectUrl, u"ws://127.0.0.1:7880"_s);
            for (const QString& line : log.lines())
                QVERIFY2(!line.contains(token.right(24)), qPrintable(line));
        }

        // The time of day set back: the duration still counts up from 0.
        ada->fake.wallTime = ada->fake.wallTime.addSecs(-3600);
        QTRY_VERIFY_WITH_TIMEOUT(ada->calls.currentCall()->durationSeconds >= 1, 3000 * kSlowdown);

        ada->calls.hangUp();
        QCOMPARE(ada->state(), u"none"_s);
        QTRY_COMPARE(ben->state(), u"none"_s);
        QCOMPARE(ada->calls.lastEndReason(), CallEndReason::completed);
        QCOMPARE(ben->calls.lastEndReason(), CallEndReason::completed);
        QVERIFY(harness->server.calls().calls().isEmpty());
        QTRY_VERIFY(ada->room()->disconnectCount >= 1 && ben->room()->disconnectCount >= 1);
    }

    void declined()
    {
        ada->calls.startCall(u"usr_ben"_s, u"Ben"_s);
        QTRY_COMPARE(ben->state(), u"ringing"_s);
        ben->calls.declineCall();
        QTRY_COMPARE(ada->state(), u"none"_s);
        QCOMPARE(ada->calls.lastEndReason(), CallEndReason::declined);
        QCOMPARE(ben->calls.lastEndReason(), CallEndReason::declined);
    }

    void cancelledBeforeTheServerNamedIt()
    {
        ada->calls.startCall(u"usr_ben"_s, u"Ben"_s);
        QVERIFY(ada->calls.currentCall()->id.isEmpty());
        ada->calls.cancelCall(); // by the pending key
        QTRY_VERIFY(harness->server.calls().calls().isEmpty());
        QCOMPARE(ada->calls.lastEndReason(), CallEndReason::cancelled);
        // Ben may have seen it ring; either way it is over for him too.
        QTest::qWait(200);
        QCOMPARE(ben->state(), u"none"_s);
    }

    void ringTimesOut()
    {
        devserver::CallSettings quick;
        quick.ringTimeoutMs = 300;
        harness->server.calls().configure(quick);
        ada->calls.startCall(u"usr_ben"_s, u"Ben"_s);
        QTRY_COMPARE(ben->state(), u"ringing"_s);
        QTRY_COMPARE(ada->state(), u"none"_s);
        QTRY_COMPARE(ben->state(), u"none"_s);
        QCOMPARE(ada->calls.lastEndReason(), CallEndReason::noAnswer);
        QCOMPARE(ben->calls.lastEndReason(), CallEndReason::noAnswer);
    }

    void callToANonMember()
    {
        Person studio(*harness->client, clock, u"usr_ada"_s, u"org_studio"_s);
        QVERIFY(online(studio));
        studio.calls.startCall(u"usr_cy"_s, u"Cy"_s);
        QTRY_COMPARE(studio.state(), u"none"_s);
        QCOMPARE(studio.calls.lastEndReason(), CallEndReason::error);
    }

    // Ada hangs up and calls Ben again at once, over a network whose call
    // events come 200 ms late: the first call's end reaches her after the
    // redial, and leaves it; Ben rings again and answers.
    void quickRedialOutlivesTheFirstCallsEnd()
    {
        connectCall();
        const QString first = ada->calls.currentCall()->id;
        devserver::CallSettings late;
        late.eventDelayMs = 200;
        harness->server.calls().configure(late);
        ada->calls.hangUp();
        ada->calls.startCall(u"usr_ben"_s, u"Ben"_s);
        QCOMPARE(ada->state(), u"outgoing"_s);
        QTRY_VERIFY(ada->calls.currentCall() && !ada->calls.currentCall()->id.isEmpty());
        QVERIFY(ada->calls.currentCall()->id != first);
        QCOMPARE(ada->state(), u"outgoing"_s);
        QTRY_COMPARE(ben->state(), u"ringing"_s);
        QCOMPARE(ben->calls.currentCall()->id, ada->calls.currentCall()->id);
        ben->calls.acceptCall();
        QTRY_COMPARE(ada->state(), u"connecting"_s);
        QTRY_COMPARE(ben->calls.connectionState(), CallRepository::ConnectionState::connected);
        ben->calls.hangUp();
        QTRY_COMPARE(ada->state(), u"none"_s);
        QCOMPARE(ada->calls.lastEndReason(), CallEndReason::completed);
    }

    // Ada cancels before the server named her call and calls again at once,
    // over the same late network: the first call's "ringing" and end reach
    // her during the redial, which keeps to its own call.
    void redialAfterACancelBeforeTheName()
    {
        devserver::CallSettings late;
        late.eventDelayMs = 200;
        harness->server.calls().configure(late);
        ada->calls.startCall(u"usr_ben"_s, u"Ben"_s);
        ada->calls.cancelCall();
        ada->calls.startCall(u"usr_ben"_s, u"Ben"_s);
        QCOMPARE(ada->state(), u"outgoing"_s);
        // Ben may ring for the first call before the second: the server's
        // only call is the redial.
        const auto redialRings = [&] {
            const auto live = harness->server.calls().calls();
            return live.size() == 1 && ben->calls.currentCall() && ben->calls.currentCall()->id == live[0].id;
        };
        QTRY_VERIFY(redialRings());
        const QString redial = ben->calls.currentCall()->id;
        QTRY_VERIFY(ada->calls.currentCall() && !ada->calls.currentCall()->id.isEmpty());
        QCOMPARE(ada->calls.currentCall()->id, redial);
        QTest::qWait(400);
        QCOMPARE(ada->state(), u"outgoing"_s);
        ben->calls.acceptCall();
        QTRY_COMPARE(ada->state(), u"connecting"_s);
    }

    // Ada's side of the call fails for good: Ben is told the call ended
    // with an error, not as one hung up.
    void aFailedSideTellsTheOtherWhy()
    {
        const MediaError refused(QString(MediaError::kDomain), 401, u"refused"_s);
        ada->fake.rooms->scripts = { FakeRoomScript { refused }, FakeRoomScript { refused } };
        ada->calls.startCall(u"usr_ben"_s, u"Ben"_s);
        QTRY_COMPARE(ben->state(), u"ringing"_s);
        ben->calls.acceptCall();
        QTRY_COMPARE(ada->state(), u"none"_s);
        QCOMPARE(ada->calls.lastEndReason(), CallEndReason::error);
        QTRY_COMPARE(ben->state(), u"none"_s);
        QCOMPARE(ben->calls.lastEndReason(), CallEndReason::error);
    }

    // Cy calls Ben during Ada's call with him: Ben is busy, so Cy's call
    // ends at once (a reason the client does not know reads as an error),
    // Ben hears no ring, and Ada's call goes on.
    void anotherCallerFindsThemBusy()
    {
        connectCall();
        Person cy(*cyClient, clock, u"usr_cy"_s);
        QVERIFY(online(cy));
        const auto ringsBefore = ben->calls.seenRingCallIds().size();
        cy.calls.startCall(u"usr_ben"_s, u"Ben"_s);
        QTRY_COMPARE(cy.calls.lastEndReason(), CallEndReason::error);
        QTRY_COMPARE(cy.state(), u"none"_s);
        QTest::qWait(200);
        QCOMPARE(ben->calls.seenRingCallIds().size(), ringsBefore);
        QCOMPARE(harness->server.calls().calls().size(), 1);
        QCOMPARE(ben->state(), u"connected"_s);
        QCOMPARE(ada->state(), u"connected"_s);
        ben->calls.hangUp();
        QTRY_COMPARE(ada->state(), u"none"_s);
    }
};

ZELK_TEST_GUILESS_MAIN(TestCallEndToEnd)
#include "tst_call_end_to_end.moc"
