/*
 * Drives the call repository through joining a media room, using scripted fake rooms, a clock the
 * test moves by hand and a record of the messages sent. A test queues scripts, delivers a token to
 * start the join, then reads the rooms made, the repository's state and the messages. Scripts must
 * be set before the token whose join uses them. Results that come through the event loop are
 * polled with the QTRY macros, while the pause between two attempts ends only when the test
 * advances the clock.
 */
#include "CallFixture.h"
#include "support/TestMain.h"

#include <QSignalSpy>

#include <thread>

using namespace Qt::StringLiterals;

namespace {

// An error in the media client's own domain, where the code decides whether the join is tried
// again: code 1 is retried, kRoomDeleted is not.
MediaError ownError(int code) { return MediaError(QString(MediaError::kDomain), code, u"code %1"_s.arg(code)); }

} // namespace

// Joining the call's media room over scripted fake rooms.
class TestCallMediaJoin : public QObject {
    Q_OBJECT

    std::unique_ptr<CallFixture> f;

    // An answered incoming call "call_1", waiting for its token.
    CallRepository& answered()
    {
        // The messages of the accept are dropped at the end, so that a test's own takeSent sees
        // only what the join causes.
        CallRepository& repo = f->make();
        f->ring(u"call_1"_s);
        repo.acceptCall();
        f->takeSent();
        return repo;
    }

private Q_SLOTS:
    // Qt Test runs this before each test and each data row, so rooms, scripts and clock time never
    // carry over from one row to the next.
    void init() { f = std::make_unique<CallFixture>(); }
    void cleanup() { f.reset(); }

    void retryAfterANetworkError()
    {
        CallRepository& repo = answered();
        // Only the first room gets a script. The second attempt finds none left and connects
        // normally.
        f->fake.rooms->scripts = { { MediaError(u"NSURLErrorDomain"_s, -1005, u"network lost"_s) } };
        LogCapture log;
        f->token(u"room_1"_s);
        QTRY_COMPARE(f->fake.rooms->rooms.size(), 1);
        QTRY_VERIFY(log.contains(u"[Call] Connect attempt 1/2 failed for room_1: network lost"_s));
        FakeMediaRoom* first = f->lastRoom();
        QCOMPARE(first->connectOptions, CallRepository::connectOptions(1));
        QCOMPARE(first->connectOptions.primaryTransportConnectTimeoutMs, 3000);
        QCOMPARE(first->connectToken, u"secret-media-token"_s);
        // The failed room is disconnected before the pause, and the repository goes on reading
        // connecting, so a first failure does not look like the end of the call.
        QCOMPARE(first->disconnectCount, 1);
        QCOMPARE(repo.connectionState(), CallRepository::ConnectionState::connecting);

        // The pause is 300 ms of the fixture's clock: at 299 there is still one room, and one
        // millisecond more makes the second at once, without a turn of the event loop.
        f->clock.advance(299);
        QCOMPARE(f->fake.rooms->rooms.size(), 1);
        f->clock.advance(1);
        QCOMPARE(f->fake.rooms->rooms.size(), 2);
        ConnectOptions second = f->lastRoom()->connectOptions;
        QCOMPARE(second.primaryTransportConnectTimeoutMs, 12000);
        QCOMPARE(second.publisherTransportConnectTimeoutMs, 12000);
        // The second attempt waits 12000 ms for each transport. Putting both values back to 3000
        // lets one comparison with the defaults cover the remaining options.
        second.primaryTransportConnectTimeoutMs = second.publisherTransportConnectTimeoutMs = 3000;
        QCOMPARE(second, ConnectOptions {}); // otherwise the same settings
        QCOMPARE(ConnectOptions {}.reconnectAttempts, 10);
        QCOMPARE(ConnectOptions {}.protocolVersion, 16);
        QTRY_VERIFY(log.contains(u"[Call] Connected to LiveKit room: room_1 (attempt 2/2)"_s));
        // The fake lists the microphone settings it was given: a single true, as this call was not
        // muted.
        QCOMPARE(f->lastRoom()->microphone, QList<bool> { true });
        QCOMPARE(repo.connectionState(), CallRepository::ConnectionState::connected);
        QVERIFY(repo.currentCall()->isLocalReady);
        QCOMPARE(repo.room().get(), f->lastRoom());
        // The token is a secret, so neither the failed attempt nor the good one may write it to
        // the log.
        for (const QString& line : log.lines())
            QVERIFY(!line.contains(u"secret-media-token"_s));
    }

    void whichFailuresAreRetried_data()
    {
        // Domain and code count together: 100 and 503 are final in the client's own domain, but
        // the same numbers from another domain are retried.
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("microphoneStep");
        QTest::addColumn<bool>("retried");
        const QString own = QString(MediaError::kDomain);
        QTest::newRow("cancelled") << own << 100 << false << false;
        QTest::newRow("room deleted") << own << 503 << false << false;
        QTest::newRow("other own code") << own << 1 << false << true;
        QTest::newRow("100 of another domain") << u"NSPOSIXErrorDomain"_s << 100 << false << true;
        QTest::newRow("503 of another domain") << u"HTTP"_s << 503 << false << true;
        QTest::newRow("microphone failed") << own << 7 << true << true;
    }
    void whichFailuresAreRetried()
    {
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(bool, microphoneStep);
        QFETCH(bool, retried);
        CallRepository& repo = answered();
        const MediaError error(domain, code, u"failed"_s);
        // The error goes into one step only, so a microphone failure comes from a room whose
        // connect has no error, and it still counts as a failed attempt.
        FakeRoomScript script;
        (microphoneStep ? script.microphoneError : script.connectError) = error;
        f->fake.rooms->scripts = { script, script };
        f->token();
        QTRY_COMPARE(f->fake.rooms->rooms.size(), 1);
        // Lets the first failure be handled, so that the pause is already running when the clock
        // moves.
        QTest::qWait(0);
        f->clock.advance(300);
        QTest::qWait(0);
        QCOMPARE(f->fake.rooms->rooms.size(), retried ? 2 : 1);
        // Attempt 2 fails the same way: the call ends for good either way.
        QTRY_VERIFY(!repo.currentCall());
        QCOMPARE(repo.lastEndReason(), CallEndReason::error);
        // One end message in all, whether one attempt was made or two.
        QCOMPARE(f->takeSent(), QStringList { u"voice:end call_1 error"_s });
        // At least once: disconnecting a room twice is accepted, leaving one connected is not.
        for (const auto& room : f->fake.rooms->rooms)
            QVERIFY(room->disconnectCount >= 1);
        QVERIFY(!repo.room());
    }

    void finalFailureTellsTheServer_data()
    {
        // The message depends on how far the call had got: a ringing call is declined, an accepted
        // one is ended with an error.
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("sent");
        QTest::newRow("ringing") << "ringing"
                                 << "voice:decline call_1";
        QTest::newRow("connecting") << "connecting"
                                    << "voice:end call_1 error";
        // This call has no id from the server yet, so the room name of its token, room_9, stands
        // in for it.
        QTest::newRow("outgoing without id") << "outgoing"
                                             << "voice:end room_9 error";
    }
    void finalFailureTellsTheServer()
    {
        QFETCH(QString, call);
        QFETCH(QString, sent);
        CallRepository& repo = f->make();
        if (call == "outgoing"_L1) {
            repo.startCall(u"usr_ben"_s, u"Ben"_s);
        } else {
            f->ring(u"call_1"_s);
            // Without the accept the call is still ringing when its token comes, and the join
            // starts all the same.
            if (call == "connecting"_L1)
                repo.acceptCall();
        }
        f->takeSent();
        // A deleted room is not retried, so the failure is final without moving the clock.
        f->fake.rooms->scripts = { { ownError(MediaError::kRoomDeleted) } };
        f->token(u"room_9"_s);
        QTRY_VERIFY(!repo.currentCall());
        QCOMPARE(f->takeSent(), QStringList { sent });
        QCOMPARE(repo.lastEndReason(), CallEndReason::error);
        QCOMPARE(repo.connectionState(), CallRepository::ConnectionState::disconnected);
    }

    void mutedBeforeTheJoinStaysMuted()
    {
        CallRepository& repo = answered();
        // There is no room to mute yet, so the join has to carry the setting over. The first value
        // the room gets must be false, or the user would be heard for a moment.
        repo.toggleMute();
        f->token();
        QTRY_VERIFY(f->lastRoom() && !f->lastRoom()->microphone.isEmpty());
        QCOMPARE(f->lastRoom()->microphone, QList<bool> { false });
        QVERIFY(repo.currentCall()->isMuted);
    }

    void linkStatesAndRemoteAudio()
    {
        CallRepository& repo = answered();
        LogCapture log;
        f->token();
        QTRY_COMPARE(repo.connectionState(), CallRepository::ConnectionState::connected);
        FakeMediaRoom* room = f->lastRoom();
        // A video track does not count as hearing the peer, so the call stays connecting until the
        // audio track below.
        room->subscribe(MediaTrackKind::video);
        QTest::qWait(0);
        QCOMPARE(repo.currentCall()->state, CallState::connecting);
        // From another thread, as the media client calls.
        std::thread([room] { room->subscribe(); }).join();
        QTRY_COMPARE(repo.currentCall()->state, CallState::connected);
        // Two seconds before the loss and one after it make the 3 expected below: the duration
        // goes on counting while the link is down.
        f->clock.advance(2000);

        room->reportState(MediaConnectionState::disconnected);
        QTRY_VERIFY(!repo.currentCall()->isRemoteAudible);
        QVERIFY(!repo.currentCall()->isLocalReady);
        QCOMPARE(repo.currentCall()->state, CallState::connected);
        QCOMPARE(repo.connectionState(), CallRepository::ConnectionState::disconnected);
        f->clock.advance(1000);
        QCOMPARE(repo.currentCall()->durationSeconds, 3);
        // A lost link alone tells the server nothing, and the call stays connected so that the
        // room can come back.
        QVERIFY(f->takeSent().isEmpty());

        room->reportState(MediaConnectionState::reconnecting);
        QTRY_COMPARE(repo.connectionState(), CallRepository::ConnectionState::reconnecting);
        room->reportState(MediaConnectionState::connected); // the peer's track is still subscribed
        QTRY_VERIFY(repo.currentCall()->isRemoteAudible);
        QVERIFY(repo.currentCall()->isLocalReady);
        QVERIFY(log.contains(u"[Call] Disconnected from LiveKit"_s));
        QVERIFY(log.contains(u"[Call] Reconnecting to LiveKit..."_s));
        QVERIFY(log.contains(u"[Call] Reconnected to LiveKit"_s));
    }

    void earlyRemoteAudioPromotesAtOnce()
    {
        CallRepository& repo = f->make();
        repo.startCall(u"usr_ben"_s, u"Ben"_s);
        f->callState(u"call_1"_s, u"ringing"_s);
        f->token();
        QTRY_COMPARE(repo.connectionState(), CallRepository::ConnectionState::connected);
        // The audio comes before the server's word that the call is connected. It leaves the call
        // outgoing but is remembered, so that word then connects the call and starts the duration
        // timer at once.
        f->lastRoom()->subscribe();
        QTRY_VERIFY(repo.currentCall()->isRemoteAudible);
        QCOMPARE(repo.currentCall()->state, CallState::outgoing);
        f->callState(u"call_1"_s, u"connected"_s);
        QCOMPARE(repo.currentCall()->state, CallState::connected);
        QVERIFY(repo.hasDurationTimer());
    }

    // A join that its call or a newer join overtook disconnects its own room
    // and changes nothing.
    void lateJoins()
    {
        CallRepository& repo = answered();
        LogCapture log;

        // The call ends during the connect.
        f->fake.rooms->scripts = { { std::nullopt, true } };
        // The second field holds the connect at a gate until the test opens it, which leaves time
        // to end the call in between.
        f->token(u"room_1"_s);
        QTRY_COMPARE(f->fake.rooms->rooms.size(), 1);
        FakeMediaRoom* waiting = f->lastRoom();
        f->ended(u"call_1"_s, u"completed"_s);
        waiting->connectGate.open();
        QTRY_VERIFY(log.contains(u"[Call] Join of room_1 abandoned"_s));
        QVERIFY(!waiting->isConnected);
        QVERIFY(waiting->microphone.isEmpty());
        QVERIFY(!repo.room());
        QVERIFY(!repo.currentCall());
        QCOMPARE(repo.connectionState(), CallRepository::ConnectionState::disconnected);
        // The reason stays the one the server gave; the abandoned join must not replace it with an
        // error.
        QCOMPARE(repo.lastEndReason(), CallEndReason::completed);

        // A newer token during the pause between the attempts.
        f->ring(u"call_2"_s);
        repo.acceptCall();
        f->takeSent();
        f->fake.rooms->scripts = { { ownError(1) } };
        f->token(u"room_2"_s);
        // Two rooms in all, as the list still holds the one from call_1.
        QTRY_COMPARE(f->fake.rooms->rooms.size(), 2);
        QTest::qWait(0);
        f->token(u"room_3"_s);
        QTRY_COMPARE(repo.connectionState(), CallRepository::ConnectionState::connected);
        FakeMediaRoom* newer = f->lastRoom();
        // Runs out the pause that the join of room_2 had begun.
        f->clock.advance(300);
        QTest::qWait(10);
        QCOMPARE(f->fake.rooms->rooms.size(), 3); // no second attempt for room_2
        QCOMPARE(repo.room().get(), newer);
        QCOMPARE(repo.currentCall()->state, CallState::connecting);
        // The overtaken join had failed once, but that must not end the call that the newer join
        // now serves.
        QVERIFY(f->takeSent().isEmpty());

        // A token with no call: logged without the token, and ignored.
        repo.hangUp();
        f->takeSent();
        f->token(u"room_4"_s);
        QTest::qWait(10);
        QCOMPARE(f->fake.rooms->rooms.size(), 3);
        QVERIFY(log.contains(u"[Call] Media token for room_4 arrived without a call; ignored"_s));
        for (const QString& line : log.lines())
            QVERIFY(!line.contains(u"secret-media-token"_s));
    }

    void warmUpRunsOncePerProcess()
    {
        f->make();
        // The first repository is gone before the second is made, so a warm-up remembered per
        // repository would run again.
        f->repo.reset();
        f->make();
        QTest::qWait(20);
        // The counter is static, so it also covers the fixtures of the tests that ran earlier in
        // this process.
        QCOMPARE(FakeMediaRoomFactory::warmUps.load(), 1);
    }
};

ZELK_TEST_GUILESS_MAIN(TestCallMediaJoin)
#include "tst_call_media_join.moc"
