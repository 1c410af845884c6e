/*
 * Drives a CallRepository through user actions and server call events and checks the state, sent
 * messages, sound and end reason that follow. arrange() walks a fresh repository to a starting
 * state, act() applies one named event, and the transitions table pairs the two with the expected
 * outcome. The tests after the table cover what one row cannot show: late permission answers,
 * timing, ids and listener order. They share the fixture f, built anew for each test, whose
 * repository must first be created with f->make(), directly or through arrange(). takeSent()
 * empties the record as it returns it, so a check sees only what was sent since the last one.
 */
#include "CallFixture.h"
#include "support/TestMain.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

// The call's life: the user's actions and the server's call events, on
// fakes and virtual time.
class TestCallRepository : public QObject {
    Q_OBJECT

    std::unique_ptr<CallFixture> f;

    // Brings a fresh repository to `from`; what that sent is forgotten.
    void arrange(const QString& from)
    {
        CallRepository& repo = f->make();
        if (from == "outgoing"_L1 || from == "outgoing-id"_L1) {
            repo.startCall(u"usr_ben"_s, u"Ben"_s);
            // The server's ringing state is what gives an outgoing call its id. Plain "outgoing"
            // stays unnamed, which changes the key a cancel sends.
            if (from == "outgoing-id"_L1)
                f->callState(u"call_1"_s, u"ringing"_s);
        } else if (from == "ringing"_L1 || from == "connecting"_L1 || from == "connected"_L1) {
            // The three incoming states build on each other: "connecting" is a ring that was
            // accepted, "connected" goes on from there.
            f->ring(u"call_1"_s);
            if (from != "ringing"_L1)
                repo.acceptCall();
            if (from == "connected"_L1) {
                f->token();
                // Joining runs asynchronously after the token, so the room and its microphone have
                // to be there before the peer's subscription is reported. Only then is the call
                // promoted to connected.
                QTRY_VERIFY(f->lastRoom() && !f->lastRoom()->microphone.isEmpty());
                f->lastRoom()->subscribe();
                QTRY_COMPARE(f->stateText(), u"connected"_s);
            }
        }
        // The suffix after the dash only selects the setup: "outgoing-id" is compared as
        // "outgoing", while a name without a dash is compared whole.
        QCOMPARE(f->stateText(), from.section(u'-', 0, 0));
        f->takeSent();
    }

    // Applies one event from the table. The ids are chosen on purpose: a ring comes as call_2, so
    // it is never the call that arrange() made, while ends and the connected and connecting states
    // name call_1. For an end, the text after the six characters of "ended " is the server's
    // reason, so "ended no_answer" sends "no_answer".
    void act(const QString& event)
    {
        CallRepository& repo = *f->repo;
        if (event == "start"_L1)
            repo.startCall(u"usr_cy"_s, u"Cy"_s);
        else if (event == "start-refused"_L1) {
            // The denial has to be in place before the start, which consults the permission on its
            // way.
            f->fake.microphone->current = MicrophonePermission::Status::denied;
            repo.startCall(u"usr_cy"_s, u"Cy"_s);
        } else if (event == "ring"_L1)
            f->ring(u"call_2"_s, u"usr_cy"_s);
        else if (event == "state-ringing"_L1)
            f->callState(u"call_9"_s, u"ringing"_s);
        else if (event == "state-connected"_L1)
            f->callState(u"call_1"_s, u"connected"_s);
        else if (event == "state-connecting"_L1)
            f->callState(u"call_1"_s, u"connecting"_s);
        else if (event == "accept"_L1)
            repo.acceptCall();
        else if (event == "accept-refused"_L1) {
            f->fake.microphone->current = MicrophonePermission::Status::denied;
            repo.acceptCall();
        } else if (event == "decline"_L1)
            repo.declineCall();
        else if (event == "cancel"_L1)
            repo.cancelCall();
        else if (event == "hangup"_L1)
            repo.hangUp();
        else if (event.startsWith("ended "_L1))
            f->ended(u"call_1"_s, event.mid(6));
        else if (event == "reset"_L1)
            repo.reset();
        else
            QFAIL("unknown event");
    }

private Q_SLOTS:
    // Builds only the fixture, not the repository, so that a test can connect its own listeners to
    // the service before make().
    void init() { f = std::make_unique<CallFixture>(); }
    void cleanup() { f.reset(); }

    void transitions_data()
    {
        // "from" takes arrange()'s names and "event" takes act()'s. "sent" is compared as a whole
        // list, so an extra message fails a row as much as a missing one. A lastEnd of "-" means
        // that no end reason was recorded.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("sound");
        QTest::addColumn<QString>("lastEnd");

        const QStringList none;
        QTest::newRow("none, start") << "none"
                                     << "start"
                                     << "outgoing" << QStringList { u"voice:call usr_cy"_s } << "ringback"
                                     << "-";
        // A refused start leaves no trace: no call, no message and no end reason, unlike a refused
        // accept.
        QTest::newRow("none, start refused") << "none"
                                             << "start-refused"
                                             << "none" << none << "silent"
                                             << "-";
        QTest::newRow("call, start") << "ringing"
                                     << "start"
                                     << "ringing" << none << "ringtone"
                                     << "-";
        QTest::newRow("none, ring") << "none"
                                    << "ring"
                                    << "ringing" << none << "ringtone"
                                    << "-";
        // A ring during a call is neither answered nor declined, so nothing is sent and the
        // current sound goes on.
        QTest::newRow("call, ring") << "outgoing"
                                    << "ring"
                                    << "outgoing" << none << "ringback"
                                    << "-";
        QTest::newRow("outgoing, ringing state") << "outgoing"
                                                 << "state-ringing"
                                                 << "outgoing" << none << "ringback"
                                                 << "-";
        QTest::newRow("named outgoing, ringing state") << "outgoing-id"
                                                       << "state-ringing"
                                                       << "outgoing" << none << "ringback"
                                                       << "-";
        QTest::newRow("incoming, ringing state") << "ringing"
                                                 << "state-ringing"
                                                 << "ringing" << none << "ringtone"
                                                 << "-";
        // The server's "connected" moves the call only to connecting, because the connected state
        // waits for the media room. The ringback stops already here.
        QTest::newRow("outgoing, connected") << "outgoing"
                                             << "state-connected"
                                             << "connecting" << none << "silent"
                                             << "-";
        QTest::newRow("ringing, connected") << "ringing"
                                            << "state-connected"
                                            << "connecting" << none << "silent"
                                            << "-";
        // A status other than ringing or connected does not move the call, so the ringtone goes
        // on.
        QTest::newRow("ringing, other status") << "ringing"
                                               << "state-connecting"
                                               << "ringing" << none << "ringtone"
                                               << "-";
        QTest::newRow("ringing, accept") << "ringing"
                                         << "accept"
                                         << "connecting" << QStringList { u"voice:answer call_1"_s } << "silent"
                                         << "-";
        // Without the microphone an accept turns into a decline: the server is told, and the
        // reason is the same as for a decline by the user.
        QTest::newRow("ringing, accept refused") << "ringing"
                                                 << "accept-refused"
                                                 << "none" << QStringList { u"voice:decline call_1"_s } << "silent"
                                                 << "declined";
        QTest::newRow("ringing, decline") << "ringing"
                                          << "decline"
                                          << "none" << QStringList { u"voice:decline call_1"_s } << "silent"
                                          << "declined";
        // hangUp() chooses its message by state: decline while ringing, cancel while outgoing, end
        // once connecting or connected. The end reason follows the same choice.
        QTest::newRow("ringing, hang up") << "ringing"
                                          << "hangup"
                                          << "none" << QStringList { u"voice:decline call_1"_s } << "silent"
                                          << "declined";
        // Before the server has named the call, the cancel carries a key made of both user ids,
        // here usr_ada and usr_ben. Once the call is named, as in the next row, it carries the id
        // instead.
        QTest::newRow("outgoing, cancel")
            << "outgoing"
            << "cancel"
            << "none" << QStringList { u"voice:cancel call:usr_ada_usr_ben"_s } << "silent"
            << "cancelled";
        QTest::newRow("named outgoing, hang up") << "outgoing-id"
                                                 << "hangup"
                                                 << "none" << QStringList { u"voice:cancel call_1"_s } << "silent"
                                                 << "cancelled";
        QTest::newRow("connecting, hang up") << "connecting"
                                             << "hangup"
                                             << "none" << QStringList { u"voice:end call_1"_s } << "silent"
                                             << "completed";
        QTest::newRow("connected, hang up") << "connected"
                                            << "hangup"
                                            << "none" << QStringList { u"voice:end call_1"_s } << "silent"
                                            << "completed";
        // decline acts only on a ringing call and cancel only on an outgoing one. In this row and
        // the next the wrong action is ignored rather than turned into a hang-up.
        QTest::newRow("connecting, decline") << "connecting"
                                             << "decline"
                                             << "connecting" << none << "silent"
                                             << "-";
        QTest::newRow("ringing, cancel") << "ringing"
                                         << "cancel"
                                         << "ringing" << none << "ringtone"
                                         << "-";
        // An end that came from the server is not sent back to it.
        QTest::newRow("connected, ended") << "connected"
                                          << "ended completed"
                                          << "none" << none << "silent"
                                          << "completed";
        QTest::newRow("ringing, ended no_answer") << "ringing"
                                                  << "ended no_answer"
                                                  << "none" << none << "silent"
                                                  << "no_answer";
        // Reasons match by exact case, so "No_answer" is unknown. The call still ends, with the
        // reason error.
        QTest::newRow("ended, unknown reason") << "outgoing-id"
                                               << "ended No_answer"
                                               << "none" << none << "silent"
                                               << "error";
        // With no call and no earlier reason, the server's reason is still recorded.
        QTest::newRow("none, ended") << "none"
                                     << "ended declined"
                                     << "none" << none << "silent"
                                     << "declined";
        // A reset is not an end of the call: nothing is sent and no reason is kept.
        QTest::newRow("connected, reset") << "connected"
                                          << "reset"
                                          << "none" << none << "silent"
                                          << "-";
        QTest::newRow("outgoing, reset") << "outgoing"
                                         << "reset"
                                         << "none" << none << "silent"
                                         << "-";
    }
    void transitions()
    {
        QFETCH(QString, from);
        QFETCH(QString, event);
        arrange(from);
        // A failed check inside arrange() returns only from arrange(). Without this the event
        // would be applied to the wrong starting state and the later failures would mislead.
        if (QTest::currentTestFailed())
            return;
        act(event);
        // Gives work that the event left to the event loop a chance to run before the results are
        // read.
        QTest::qWait(0);
        QTEST(f->stateText(), "to");
        QTEST(f->takeSent(), "sent");
        QTEST(f->soundText(), "sound");
        QTEST(f->endText(), "lastEnd");
        // However a row gets to "none", nothing of a call may remain: no remembered rings, no
        // running timer, no room and no connection state. A leftover would leak into the next
        // call.
        if (f->stateText() == "none"_L1) {
            QVERIFY(f->repo->seenRingCallIds().isEmpty());
            QVERIFY(!f->repo->hasDurationTimer());
            QVERIFY(!f->repo->room());
            QCOMPARE(f->repo->connectionState(), CallRepository::ConnectionState::disconnected);
        }
    }

    void recordsAndReasons()
    {
        QCOMPARE(rec::parseRaw<CallEndReason>(u"no_answer"_s), CallEndReason::noAnswer);
        // The match is on the whole text: a capital, a dash for the underscore or a leading space
        // is enough to be refused.
        for (const QString& text : { u"Completed"_s, u"no-answer"_s, u""_s, u" error"_s })
            QVERIFY(!rec::parseRaw<CallEndReason>(text));
        Call a;
        a.id = u"c"_s;
        a.peer = { u"u"_s, u"U"_s, std::nullopt, std::nullopt };
        Call b = a;
        QVERIFY(a == b);
        // The duration takes part in equality, so two snapshots of one call a second apart are
        // different values.
        b.durationSeconds = 1;
        QVERIFY(a != b);
        CallPeer withImage = a.peer;
        withImage.image = u"https://x/y.png"_s;
        QVERIFY(!(withImage == a.peer));
    }

    void peerFromTheMemberCacheElseTheGivenName()
    {
        CallRepository& repo = f->make();
        // The id is usr_zed but the fixture's default name is kept, so the expected peer pairs
        // usr_zed with "Ben": the name comes from the ring itself.
        f->ring(u"call_1"_s, u"usr_zed"_s);
        QCOMPARE(repo.currentCall()->peer, (CallPeer { u"usr_zed"_s, u"Ben"_s, std::nullopt, std::nullopt }));
        QCOMPARE(repo.currentCall()->role, CallRole::callee);
        // The start time comes from the fixture's wall time, which stands still here, so it can be
        // compared exactly.
        QCOMPARE(repo.currentCall()->startedAt, f->fake.wallTime);
    }

    void permissionAnsweredLate()
    {
        CallRepository& repo = f->make();
        // Undetermined permission makes both starts below wait, so there is no call until the
        // answer.
        f->fake.microphone->current = MicrophonePermission::Status::notDetermined;
        repo.startCall(u"usr_ben"_s, u"Ben"_s);
        repo.startCall(u"usr_ben"_s, u"Ben"_s);
        QVERIFY(!repo.currentCall());
        f->fake.microphone->answer(true);
        QTRY_VERIFY(repo.currentCall());
        // Leaves time for the second waiting start to go through as well. Both asked for
        // permission, hence two requests, but only one may send a call.
        QTest::qWait(10);
        QCOMPARE(f->takeSent(), QStringList { u"voice:call usr_ben"_s });
        QCOMPARE(f->fake.microphone->requests, 2);
        repo.hangUp();
        f->takeSent();

        // Accepted, then declined from another control before the answer.
        f->fake.microphone->gate.~FakeGate();
        // The first answer has used up the gate, so a new one is built in its place to make the
        // accept below wait again. This must directly follow the explicit destructor call, since
        // the owner will destroy the member once more and needs a live object there.
        new (&f->fake.microphone->gate) FakeGate;
        f->ring(u"call_2"_s);
        repo.acceptCall();
        // The decline ends call_2 while its accept is still waiting for permission. The late
        // answer below must then neither send voice:answer nor bring the call back.
        repo.declineCall();
        QCOMPARE(f->takeSent(), QStringList { u"voice:decline call_2"_s });
        f->fake.microphone->answer(true);
        QTest::qWait(20);
        QVERIFY(!repo.currentCall());
        QVERIFY(f->takeSent().isEmpty());
    }

    void repeatedRingsAndTheSeenSet()
    {
        CallRepository& repo = f->make();
        QSignalSpy changes(&repo, &CallRepository::currentCallChanged);
        f->ring(u"call_1"_s);
        f->ring(u"call_1"_s);
        // The second ring with the same id changes nothing and gives no signal, so listeners do
        // not see the call start twice.
        QCOMPARE(changes.size(), 1);
        f->ring(u"call_2"_s); // during a call: only remembered
        QCOMPARE(repo.currentCall()->id, u"call_1"_s);
        QCOMPARE(repo.seenRingCallIds(), (QSet<QString> { u"call_1"_s, u"call_2"_s }));
        repo.declineCall();
        // Ending the call forgets all the remembered ids, call_2 included. That is why call_1 can
        // ring again below instead of being taken for a repeat.
        QVERIFY(repo.seenRingCallIds().isEmpty());
        f->ring(u"call_1"_s); // its own call ended: a new one
        QCOMPARE(repo.currentCall()->id, u"call_1"_s);
        QCOMPARE(repo.currentCall()->state, CallState::ringing);
    }

    void cancelKeyNeedsASignedInUser()
    {
        CallRepository& repo = f->make();
        repo.currentUserIdProvider = [] { return std::optional<QString>(u"usr_zed"_s); };
        // The signed-in user is usr_zed, yet usr_abe comes first: the order of the ids does not
        // depend on who is calling.
        QCOMPARE(repo.pendingCallKey(u"usr_abe"_s), u"call:usr_abe_usr_zed"_s);
        // With nobody signed in the pending key cannot be formed. The cancel then sends nothing,
        // but the call still ends here as cancelled.
        repo.currentUserIdProvider = [] { return std::optional<QString>(); };
        repo.startCall(u"usr_ben"_s, u"Ben"_s);
        QCOMPARE(repo.pendingOutgoingTargetUserId(), u"usr_ben"_s);
        f->takeSent();
        repo.cancelCall();
        QVERIFY(f->takeSent().isEmpty());
        QCOMPARE(repo.lastEndReason(), CallEndReason::cancelled);
    }

    void connectedAgainPromotesAgain()
    {
        arrange(u"connected"_s);
        // A copy, because the repeated "connected" below replaces the time in the current call.
        const QDateTime first = *f->repo->currentCall()->connectedAt;
        f->clock.advance(3000);
        QCOMPARE(f->repo->currentCall()->durationSeconds, 3);
        // The wall time moves on by a minute so that the second connection time is certain to be
        // later than the first. The duration runs on the other clock and has to be restarted
        // separately, from 3 back to 0.
        f->fake.wallTime = f->fake.wallTime.addSecs(60);
        QSignalSpy changes(f->repo.get(), &CallRepository::currentCallChanged);
        f->callState(u"call_1"_s, u"connected"_s);
        QCOMPARE(changes.size(), 2); // back to connecting, then promoted at once
        QCOMPARE(f->repo->currentCall()->state, CallState::connected);
        QCOMPARE(f->repo->currentCall()->durationSeconds, 0);
        QVERIFY(*f->repo->currentCall()->connectedAt > first);
    }

    void durationTicksOncePerSecondOnTheMonotonicClock()
    {
        arrange(u"connected"_s);
        QSignalSpy changes(f->repo.get(), &CallRepository::currentCallChanged);
        for (int s = 1; s <= 5; ++s) {
            f->clock.advance(1000);
            // Exactly one change for each second: after s seconds there are s signals and the
            // duration is s.
            QCOMPARE(changes.size(), s);
            QCOMPARE(f->repo->currentCall()->durationSeconds, s);
        }
        // The time of day set back an hour: the count goes on.
        f->fake.wallTime = f->fake.wallTime.addSecs(-3600);
        f->clock.advance(1000);
        QCOMPARE(f->repo->currentCall()->durationSeconds, 6);
        // 400 ms is short of the next second, so the count of changes stays at the six already
        // made.
        f->clock.advance(400);
        QCOMPARE(changes.size(), 6);
        // Compared as a difference, since other waits may be pending on the same clock. The
        // hang-up must remove exactly one.
        const int waits = f->clock.pendingCount();
        f->repo->hangUp();
        QCOMPARE(f->clock.pendingCount(), waits - 1); // the timer is gone
    }

    // The server's end of a call that only rang here must not end the call
    // in progress; so too its "connected".
    void eventsForAnotherCallLeaveTheCall()
    {
        arrange(u"connected"_s);
        // Capturing starts before the foreign events, because the log lines are the only visible
        // result of their being ignored.
        LogCapture log;
        f->ring(u"call_2"_s, u"usr_cy"_s);
        f->ended(u"call_2"_s, u"cancelled"_s);
        f->callState(u"call_2"_s, u"connected"_s);
        QCOMPARE(f->stateText(), u"connected"_s);
        QVERIFY(log.contains(u"[Call] Ignoring call end for call_2: the current call is call_1"_s));
        QVERIFY(log.contains(u"[Call] Ignoring connected state for call_2"_s));
        // The same kind of event, now with the current call's own id, does end it.
        f->ended(u"call_1"_s, u"completed"_s);
        QCOMPARE(f->stateText(), u"none"_s);

        // A redial before the server has named it: the late end of the
        // call just over, or of one this client never had, leaves it; so
        // does their "connected". Its own pending key ends it, as the
        // server names a call it refuses.
        f->repo->startCall(u"usr_ben"_s, u"Ben"_s);
        f->ended(u"call_1"_s, u"completed"_s);
        f->ended(u"call_7"_s, u"declined"_s);
        f->callState(u"call_1"_s, u"connected"_s);
        QCOMPARE(f->stateText(), u"outgoing"_s);
        // The unnamed redial accepts an end under its pending key, the one a cancel would send.
        // "busy" is not a known reason, so it is recorded as error.
        f->ended(u"call:usr_ada_usr_ben"_s, u"busy"_s);
        QCOMPARE(f->stateText(), u"none"_s);
        QCOMPARE(f->repo->lastEndReason(), CallEndReason::error);

        // Named, the redial ends by its own id.
        f->repo->startCall(u"usr_ben"_s, u"Ben"_s);
        f->ended(u"call_1"_s, u"completed"_s);
        // An id not met before names the waiting call. From here on its end is matched by call_8,
        // no longer by the pending key.
        f->callState(u"call_8"_s, u"ringing"_s);
        QCOMPARE(f->repo->currentCall()->id, u"call_8"_s);
        f->ended(u"call_8"_s, u"declined"_s);
        QCOMPARE(f->stateText(), u"none"_s);
        QCOMPARE(f->repo->lastEndReason(), CallEndReason::declined);
        // Its echo, with no call, leaves the reason this side ended with.
        f->ended(u"call_1"_s, u"completed"_s);
        QCOMPARE(f->repo->lastEndReason(), CallEndReason::declined);
    }

    void earlierListenersHearFirst()
    {
        WebSocketService& ws = *f->service;
        QStringList heard;
        auto earlier = std::make_unique<QObject>();
        // Connected before make(), so it is ahead of the repository. Qt calls direct connections
        // in the order they were made, and this test depends on that order.
        connect(&ws, &WebSocketService::voiceRing, earlier.get(),
                [&](const QString& id) { heard << u"earlier "_s + id; });
        QHash<QString, int> earlierHeard;
        connect(&ws, &WebSocketService::voiceToken, earlier.get(), [&] { ++earlierHeard[u"token"_s]; });
        connect(&ws, &WebSocketService::voiceCallState, earlier.get(), [&] { ++earlierHeard[u"state"_s]; });
        connect(&ws, &WebSocketService::voiceCallEnded, earlier.get(), [&] { ++earlierHeard[u"ended"_s]; });
        CallRepository& repo = f->make();
        connect(&repo, &CallRepository::currentCallChanged, this, [&] { heard << u"repository"_s; });
        QObject later;
        // Connected after make(), so it runs when the repository has already taken the ring and
        // current call is up to date.
        connect(&ws, &WebSocketService::voiceRing, &later, [&](const QString& id) { heard << u"later "_s + id; });

        f->ring(u"call_1"_s);
        QCOMPARE(heard, (QStringList { u"earlier call_1"_s, u"repository"_s, u"later call_1"_s }));

        // The other three events reach the earlier listener once each, and
        // the repository too: it ends the call it heard of.
        f->callState(u"call_1"_s, u"ringing"_s);
        f->token();
        f->ended(u"call_1"_s, u"completed"_s);
        // Comparing the whole hash catches both an event that was swallowed and one that was
        // delivered twice.
        QCOMPARE(earlierHeard, (QHash<QString, int> { { u"token"_s, 1 }, { u"state"_s, 1 }, { u"ended"_s, 1 } }));
        QCOMPARE(f->stateText(), u"none"_s);

        // Listeners that are gone are not called; the one left still is.
        f->repo.reset();
        // Destroying a receiver drops its connections. With the repository gone too, only the
        // later listener is left to hear call_2.
        earlier.reset();
        heard.clear();
        f->ring(u"call_2"_s);
        QCOMPARE(heard, QStringList { u"later call_2"_s });
    }

    void resetSendsNothing()
    {
        arrange(u"connected"_s);
        // Taken before the reset, which makes the repository let go of its room.
        FakeMediaRoom* room = f->lastRoom();
        f->repo->reset();
        QTest::qWait(0);
        QVERIFY(f->takeSent().isEmpty());
        // The room is left exactly once, even though the server is told nothing.
        QCOMPARE(room->disconnectCount, 1);
        QVERIFY(!f->repo->lastEndReason());
    }
};

ZELK_TEST_GUILESS_MAIN(TestCallRepository)
#include "tst_call_repository.moc"
