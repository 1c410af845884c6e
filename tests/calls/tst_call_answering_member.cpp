#include "support/ApiHarness.h"

#include "MediaCallPerson.h"

#include "media/CallMediaLink.h"
#include "platform/SystemClock.h"
#include "support/TestMain.h"

#include <QTest>

// Ada calls the seeded member who answers with a tone: the switchboard
// answers after its ring and the media server's tone participant joins the
// room, with real rooms on loopback.
class TestCallAnsweringMember : public QObject {
    Q_OBJECT

    static constexpr qint64 kRingMs = 600;

    std::unique_ptr<ApiHarness> harness;
    std::unique_ptr<devserver::LocalMediaServer> mediaServer;
    SystemClock clock;
    std::unique_ptr<MediaCallPerson> ada;

    devserver::CallSwitchboard& switchboard() { return harness->server.calls(); }
    const QString toni = devserver::CallSwitchboard::kAnsweringMemberId;

    // The switchboard's calls as "callee answered", for comparing.
    QStringList calls()
    {
        QStringList out;
        for (const auto& call : switchboard().calls())
            out.append(call.calleeId + (call.answered ? u" answered"_s : u" ringing"_s));
        return out;
    }
    int participantsIn(const QString& room) const
    {
        for (const QJsonValue r : mediaServer->rooms())
            if (r[u"name"_s].toString() == room)
                return int(r[u"participants"_s].toArray().size());
        return -1;
    }

private Q_SLOTS:
    void init()
    {
        harness = std::make_unique<ApiHarness>();
        mediaServer = startAnsweringMember(harness->server, kRingMs);
        QVERIFY(mediaServer);

        harness->signIn(u"usr_ada"_s);
        ada = std::make_unique<MediaCallPerson>(*harness->client, clock, u"usr_ada"_s, 500);
        QVERIFY(QTest::qWaitFor([&] { return ada->service.isPresenceConnected(); }, 3000 * kSlowdown));
    }
    void cleanup()
    {
        ada.reset();
        mediaServer.reset();
        harness.reset();
    }

    // It rings first, then answers; Ada hears the tone at its pitch, and
    // hanging up takes the tone out of the room.
    void answersWithTheTone()
    {
        QElapsedTimer sinceCall;
        sinceCall.start();
        ada->calls.startCall(toni, u"Toni Demo"_s);
        QTRY_COMPARE(calls(), QStringList { toni + u" ringing"_s });
        QCOMPARE(ada->state(), u"outgoing"_s);
        QVERIFY(ada->tokens.isEmpty());

        QTRY_COMPARE_WITH_TIMEOUT(ada->state(), u"connected"_s, 10000 * kSlowdown);
        QVERIFY(sinceCall.elapsed() >= kRingMs);
        QCOMPARE(calls(), QStringList { toni + u" answered"_s });
        QCOMPARE(ada->tokens.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(ada->hears(devserver::CallSwitchboard::kAnsweringToneHz), 8000 * kSlowdown);

        const QString room = switchboard().calls().first().roomName;
        QCOMPARE(participantsIn(room), 2);
        QVERIFY(ada->room());
        bool sawToni = false;
        for (const QJsonValue r : mediaServer->rooms())
            for (const QJsonValue p : r[u"participants"_s].toArray())
                sawToni |= p[u"identity"_s].toString() == toni && !p[u"tracks"_s].toArray().isEmpty();
        QVERIFY(sawToni);

        ada->calls.hangUp();
        QCOMPARE(ada->state(), u"none"_s);
        QCOMPARE(ada->calls.lastEndReason(), CallEndReason::completed);
        QTRY_VERIFY(calls().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(participantsIn(room), -1, 5000 * kSlowdown);
        QTRY_COMPARE_WITH_TIMEOUT(mediaServer->connectionCount(), 0, 5000 * kSlowdown);
    }

    // Ada's client goes without hanging up: the call ends, by her presence
    // connection not coming back or by her leaving the room for good, and
    // the tone leaves the room.
    void theCallerGoneWithoutHangingUp_data()
    {
        QTest::addColumn<qint64>("partyGoneAfterMs");
        QTest::addColumn<int>("departureTimeoutMs");
        QTest::newRow("by the connection") << qint64(100) << 60000;
        QTest::newRow("by the room") << qint64(60000) << 100;
    }
    void theCallerGoneWithoutHangingUp()
    {
        QFETCH(qint64, partyGoneAfterMs);
        QFETCH(int, departureTimeoutMs);
        ada.reset();
        mediaServer.reset();
        devserver::CallSettings settings;
        settings.answeringMemberId = toni;
        settings.memberAnswerAfterMs = 0;
        settings.partyGoneAfterMs = partyGoneAfterMs;
        devserver::LocalMediaServer::Options options;
        options.departureTimeoutMs = departureTimeoutMs;
        mediaServer = startMediaServer(harness->server, settings, options);
        QVERIFY(mediaServer);
        devserver::linkCallsToMedia(switchboard(), *mediaServer);
        ada = std::make_unique<MediaCallPerson>(*harness->client, clock, u"usr_ada"_s, 500);
        QVERIFY(QTest::qWaitFor([&] { return ada->service.isPresenceConnected(); }, 3000 * kSlowdown));

        ada->calls.startCall(toni, u"Toni Demo"_s);
        QTRY_COMPARE_WITH_TIMEOUT(ada->state(), u"connected"_s, 10000 * kSlowdown);
        const QString room = switchboard().calls().first().roomName;
        QTRY_COMPARE_WITH_TIMEOUT(participantsIn(room), 2, 10000 * kSlowdown);
        ada.reset();
        QTRY_VERIFY_WITH_TIMEOUT(calls().isEmpty(), 20000 * kSlowdown);
        QTRY_VERIFY_WITH_TIMEOUT(participantsIn(room) <= 0, 5000 * kSlowdown);
    }

    // Hung up while it rings: nobody answers later, no token goes out and
    // no tone participant joins anything.
    void hangingUpWhileItRings()
    {
        ada->calls.startCall(toni, u"Toni Demo"_s);
        QTRY_COMPARE(calls(), QStringList { toni + u" ringing"_s });
        QTRY_VERIFY(!ada->calls.currentCall()->id.isEmpty());
        ada->calls.hangUp();
        QCOMPARE(ada->calls.lastEndReason(), CallEndReason::cancelled);
        QTRY_VERIFY(calls().isEmpty());

        QTest::qWait(int(kRingMs) + 300);
        QVERIFY(calls().isEmpty());
        QVERIFY(ada->tokens.isEmpty());
        QCOMPARE(ada->state(), u"none"_s);
        QCOMPARE(mediaServer->rooms().size(), 0);
    }
};

ZELK_TEST_GUILESS_MAIN(TestCallAnsweringMember)
#include "tst_call_answering_member.moc"
