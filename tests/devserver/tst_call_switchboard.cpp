/*
 * Drives the dev server's voice-call signalling end to end over real WebSockets. Each test starts
 * a fresh server and three presence connections, sends frames as one user, waits for what the
 * parties receive, and then looks straight into the server's list of calls to confirm the state
 * behind those frames. Timings such as the ring time-out are set through the switchboard's
 * configure() before the call they should affect. Later tests cover parties that drop or come
 * back, the member the server answers for, the HTTP test controls, and the minting and checking of
 * media tokens.
 */
#include "support/ApiHarness.h"
#include "support/LogCapture.h"

#include "AuthRoutes.h"
#include "CallSwitchboard.h"
#include "MediaToken.h"
#include "SocketHub.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QWebSocket>

using namespace Qt::StringLiterals;

namespace {

// One presence connection, speaking raw frames.
struct Presence {
    QWebSocket socket;
    QList<QJsonObject> received; // call events only

    // Returns false if the connection is not up within the scaled three seconds. The user comes
    // from the bearer token and the workspace from the channel name in the path, so the frames
    // sent later need to carry neither.
    bool open(quint16 port, const QString& token, const QString& org)
    {
        QNetworkRequest request(QUrl(u"ws://127.0.0.1:%1/api/ws/presence:%2"_s.arg(port).arg(org)));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        // Connected before the socket opens, so a frame sent right after the handshake is not
        // missed. The lambda holds this object's address, which stays valid when a test moves the
        // unique_ptr that owns it.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [this](const QString& text) {
            const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
            // Other typed frames are dropped so that tests can compare types() with an exact list.
            // Frames without a type are kept because testControls() sends a bare {"raw":1} and
            // expects to find it here.
            if (o.value("type"_L1).toString().startsWith("voice:"_L1) || !o.contains("type"_L1))
                received.append(o);
        });
        QSignalSpy opened(&socket, &QWebSocket::connected);
        socket.open(request);
        return opened.wait(3000 * kSlowdown);
    }
    void send(const QString& type, const QJsonValue& payload)
    {
        socket.sendTextMessage(
            QString::fromUtf8(QJsonDocument(QJsonObject { { "type"_L1, type }, { "payload"_L1, payload } }).toJson()));
    }
    // Keeps arrival order and repeats, so comparing the result with a list checks order and count
    // as well as presence.
    QStringList types() const
    {
        QStringList out;
        for (const QJsonObject& o : received)
            out.append(o.value("type"_L1).toString());
        return out;
    }
    // Searches from the newest frame back. With no match it returns an empty object, whose fields
    // read as empty strings, so a test that checks for an absent field has to wait for the frame
    // first.
    QJsonObject last(const QString& type) const
    {
        for (auto it = received.crbegin(); it != received.crend(); ++it) {
            if (it->value("type"_L1).toString() == type)
                return it->value("payload"_L1).toObject();
        }
        return {};
    }
};

} // namespace

// The server's voice calls: who may do what to a call, the tokens, the
// time-out and the test controls.
class TestCallSwitchboard : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> harness;
    std::unique_ptr<Presence> ada, ben, cy;

    // Every call creates a new session, so connecting the same user twice gives two sessions. A
    // test that needs two sockets under one session has to keep the token and call open() itself.
    std::unique_ptr<Presence> connectAs(const QString& userId, const QString& org = u"org_acme"_s)
    {
        auto p = std::make_unique<Presence>();
        const QString token = harness->server.state().createSession(userId).token;
        // A QVERIFY cannot be used in a function that returns a value, so a failed connection
        // stops the whole run instead of handing back a dead presence.
        if (!p->open(harness->server.baseUrl().port(), token, org))
            qFatal("presence did not open");
        return p;
    }
    // Used before checking that nothing arrived: an absent frame cannot be polled for, so stray
    // ones get this long to turn up.
    void settle() { QTest::qWait(150); }
    // Ada rings Ben; answers the call's id.
    QString ring()
    {
        ada->send(u"voice:call"_s, QJsonObject { { "targetUserId"_L1, u"usr_ben"_s } });
        // The wait is satisfied by any ring Ben still has recorded. Before a second ring in one
        // test, clearReceived() must run, or the id of the earlier call is returned. An empty id
        // means that no ring came in time.
        if (!QTest::qWaitFor([&] { return ben->types().contains(u"voice:ring"_s); }, 3000 * kSlowdown))
            return {};
        return ben->last(u"voice:ring"_s).value("callId"_L1).toString();
    }
    void clearReceived()
    {
        for (Presence* p : { ada.get(), ben.get(), cy.get() })
            p->received.clear();
    }

private Q_SLOTS:
    void init()
    {
        // The harness comes first because connectAs() needs its port and its session store.
        harness = std::make_unique<ApiHarness>();
        ada = connectAs(u"usr_ada"_s);
        ben = connectAs(u"usr_ben"_s);
        cy = connectAs(u"usr_cy"_s);
    }
    void cleanup()
    {
        // The clients go before the server they are connected to.
        ada.reset();
        ben.reset();
        cy.reset();
        harness.reset();
    }

    void callRingsAndAnswers()
    {
        const QString callId = ring();
        QVERIFY(!callId.isEmpty());
        // Waits for exactly one frame: the caller hears the ringing state and nothing else before
        // the answer.
        QTRY_COMPARE(ada->types(), QStringList { u"voice:call-state"_s });
        QCOMPARE(ada->last(u"voice:call-state"_s).value("status"_L1).toString(), u"ringing"_s);
        QCOMPARE(ben->last(u"voice:ring"_s).value("callerName"_L1).toString(), u"Ada Demo"_s);
        QCOMPARE(ben->last(u"voice:ring"_s).value("callerId"_L1).toString(), u"usr_ada"_s);
        // A copy, so the room name can still be used below after the call has been answered and
        // then removed from the live list.
        const auto calls = harness->server.calls().calls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].workspaceId, u"org_acme"_s);

        clearReceived();
        ben->send(u"voice:answer"_s, QJsonObject { { "callId"_L1, callId } });
        // The order is part of the check: each party hears of the connected state before it gets
        // its token.
        QTRY_COMPARE(ada->types(), (QStringList { u"voice:call-state"_s, u"voice:token"_s }));
        QTRY_COMPARE(ben->types(), (QStringList { u"voice:call-state"_s, u"voice:token"_s }));
        QCOMPARE(ben->last(u"voice:call-state"_s).value("status"_L1).toString(), u"connected"_s);
        // The server's own signing key, so the tokens are verified as the media server would
        // verify them, not just decoded.
        const auto& key = harness->server.calls().mediaKey();
        for (const auto& [presence, user] :
             { std::pair { ada.get(), u"usr_ada"_s }, std::pair { ben.get(), u"usr_ben"_s } }) {
            const QJsonObject t = presence->last(u"voice:token"_s);
            QCOMPARE(t.value("url"_L1).toString(), u"ws://127.0.0.1:7880"_s);
            QCOMPARE(t.value("roomName"_L1).toString(), calls[0].roomName);
            const auto grant
                = devserver::verifyMediaToken(key, t.value("token"_L1).toString(), QDateTime::currentSecsSinceEpoch());
            QVERIFY(std::holds_alternative<devserver::MediaGrant>(grant));
            const auto& g = std::get<devserver::MediaGrant>(grant);
            // Each party gets a token under its own identity, while both tokens name the same
            // room.
            QCOMPARE(g.identity, user);
            QCOMPARE(g.room, calls[0].roomName);
            QVERIFY(g.roomJoin && g.canPublish && g.canSubscribe);
            // Both times are in seconds, so a token is valid for ten minutes.
            QCOMPARE(g.expiresAt - g.notBefore, 600);
        }
        QVERIFY(!cy->received.size());

        // Ended by its room name, with the seconds since the answer.
        clearReceived();
        ada->send(u"voice:end"_s, QJsonObject { { "callId"_L1, calls[0].roomName } });
        QTRY_COMPARE(ben->types(), QStringList { u"voice:call-ended"_s });
        QCOMPARE(ben->last(u"voice:call-ended"_s).value("reason"_L1).toString(), u"completed"_s);
        // The duration is in whole seconds and the call ends well within the first, hence 0. The
        // default of -1 makes a missing duration fail instead of passing as 0.
        QCOMPARE(ben->last(u"voice:call-ended"_s).value("duration"_L1).toInt(-1), 0);
        QTRY_COMPARE(ada->types(), QStringList { u"voice:call-ended"_s });
        QVERIFY(harness->server.calls().calls().isEmpty());
    }

    void refusedCallsEndAtOnce_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("org");
        QTest::newRow("oneself") << "usr_ada"
                                 << "org_acme";
        QTest::newRow("unknown user") << "usr_nobody"
                                      << "org_acme";
        QTest::newRow("not a member of the workspace") << "usr_cy"
                                                       << "org_studio";
    }
    // All three refusals look the same to the caller, a single call-ended with the reason "error";
    // no ringing state comes first, no one else hears of it and no call is left behind.
    void refusedCallsEndAtOnce()
    {
        QFETCH(QString, target);
        QFETCH(QString, org);
        // The call message names only the target, so the workspace under test is chosen by
        // reconnecting Ada to it. The new connection is open before the assignment drops the old
        // one.
        ada = connectAs(u"usr_ada"_s, org);
        LogCapture log;
        ada->send(u"voice:call"_s, QJsonObject { { "targetUserId"_L1, target } });
        QTRY_COMPARE(ada->types(), QStringList { u"voice:call-ended"_s });
        QCOMPARE(ada->last(u"voice:call-ended"_s).value("reason"_L1).toString(), u"error"_s);
        settle();
        QVERIFY(cy->received.isEmpty() && ben->received.isEmpty());
        QVERIFY(harness->server.calls().calls().isEmpty());
        QVERIFY(log.contains(u"[DevServer] voice:call from usr_ada refused"_s));
    }

    void refusedMessagesChangeNothing_data()
    {
        // Each row sends one message that the sender, the state of the call or the id does not
        // allow. With answeredFirst the call is already connected when the message goes out.
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("payload"); // "id" for the call's id
        QTest::addColumn<bool>("answeredFirst");
        QTest::newRow("answer by the caller") << "ada"
                                              << "voice:answer"
                                              << "id" << false;
        QTest::newRow("decline by the caller") << "ada"
                                               << "voice:decline"
                                               << "id" << false;
        QTest::newRow("cancel by the callee") << "ben"
                                              << "voice:cancel"
                                              << "id" << false;
        // This key is made of the caller's id and then the callee's. Ada can cancel with it, as
        // declineCancelAndTheTimeOut() shows, but knowing it does not let the callee cancel.
        QTest::newRow("cancel by the callee's key") << "ben"
                                                    << "voice:cancel"
                                                    << "call:usr_ada_usr_ben" << false;
        QTest::newRow("end by a third user") << "cy"
                                             << "voice:end"
                                             << "id" << false;
        QTest::newRow("second answer") << "ben"
                                       << "voice:answer"
                                       << "id" << true;
        QTest::newRow("cancel after the answer") << "ada"
                                                 << "voice:cancel"
                                                 << "id" << true;
        QTest::newRow("numeric call id") << "ben"
                                         << "voice:answer"
                                         << "7" << false;
        QTest::newRow("unknown call") << "ben"
                                      << "voice:answer"
                                      << "call_unknown" << false;
        QTest::newRow("unknown message") << "ben"
                                         << "voice:hold"
                                         << "id" << false;
    }
    // Sets up one call, ringing or answered, sends the row's message and checks that no party
    // hears anything and that the call is still there with its answered flag unchanged.
    void refusedMessagesChangeNothing()
    {
        QFETCH(QString, who);
        QFETCH(QString, type);
        QFETCH(QString, payload);
        QFETCH(bool, answeredFirst);
        const QString callId = ring();
        QVERIFY(!callId.isEmpty());
        if (answeredFirst) {
            ben->send(u"voice:answer"_s, QJsonObject { { "callId"_L1, callId } });
            QTRY_VERIFY(ada->types().contains(u"voice:token"_s));
        }
        // Lets the frames of the set-up arrive before they are cleared; a late one would otherwise
        // count as a reaction to the refused message.
        settle();
        clearReceived();
        const auto before = harness->server.calls().calls();
        LogCapture log;
        Presence* from = who == "ada"_L1 ? ada.get() : who == "ben"_L1 ? ben.get() : cy.get();
        // "id" becomes the real call id and "7" the JSON number 7, which tests a value of the
        // wrong type; other text is sent as it stands.
        const QJsonValue id = payload == "id"_L1 ? QJsonValue(callId)
            : payload == "7"_L1                  ? QJsonValue(7)
                                                 : QJsonValue(payload);
        from->send(type, QJsonObject { { "callId"_L1, id } });
        // The log line, for example "[DevServer] voice:answer from usr_ada", shows that the server
        // has handled the message. Without this wait the checks for silence could pass before the
        // frame had even arrived.
        QTRY_VERIFY(log.contains(u"[DevServer] "_s + type + u" from usr_"_s + who));
        settle();
        QVERIFY(ada->received.isEmpty() && ben->received.isEmpty() && cy->received.isEmpty());
        const auto after = harness->server.calls().calls();
        QCOMPARE(after.size(), 1);
        QCOMPARE(after[0].answered, before[0].answered);
    }

    // Three ways for an unanswered call to end, one after the other on the same connections, each
    // with its own reason: declined, cancelled and no_answer.
    void declineCancelAndTheTimeOut()
    {
        QString callId = ring();
        ben->send(u"voice:decline"_s, QJsonObject { { "callId"_L1, callId } });
        QTRY_VERIFY(ada->types().contains(u"voice:call-ended"_s));
        QCOMPARE(ada->last(u"voice:call-ended"_s).value("reason"_L1).toString(), u"declined"_s);
        // A call that was never answered has no duration at all, not a duration of 0.
        QVERIFY(!ada->last(u"voice:call-ended"_s).contains("duration"_L1));

        clearReceived();
        ring();
        // Cancels by the key made of both parties' ids instead of the call id, which the server
        // accepts from the caller.
        ada->send(u"voice:cancel"_s, QJsonObject { { "callId"_L1, u"call:usr_ada_usr_ben"_s } });
        QTRY_VERIFY(ben->types().contains(u"voice:call-ended"_s));
        QCOMPARE(ben->last(u"voice:call-ended"_s).value("reason"_L1).toString(), u"cancelled"_s);

        devserver::CallSettings quick;
        quick.ringTimeoutMs = 200;
        harness->server.calls().configure(quick);
        // Ben still holds the call-ended of the cancelled call, which would satisfy the wait below
        // before the time-out had run.
        clearReceived();
        ring();
        QTRY_VERIFY(ben->types().contains(u"voice:call-ended"_s));
        QCOMPARE(ben->last(u"voice:call-ended"_s).value("reason"_L1).toString(), u"no_answer"_s);
        QTRY_VERIFY(ada->types().contains(u"voice:call-ended"_s));
        QVERIFY(harness->server.calls().calls().isEmpty());
    }

    // Only calls to the answering member are answered by the server, after
    // its ring and within the ring time-out; what Ada's presence hears.
    void theAnsweringMember_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<qint64>("ringTimeoutMs");
        // The frames Ada gets after the ringing state, flattened into one list: each type,
        // followed by its status or reason if it has one.
        QTest::addColumn<QStringList>("heard");
        const QString state = u"voice:call-state"_s;
        // The member answers after 150 ms. With a time-out of 5000 ms the answer comes first; with
        // 50 ms, as in the next row, the call has ended before the answer is due. Ben is not the
        // answering member, so his call is still ringing when the test looks.
        QTest::newRow("answered") << u"usr_toni"_s << qint64(5000)
                                  << QStringList { state, u"connected"_s, u"voice:token"_s };
        QTest::newRow("rings out first") << u"usr_toni"_s << qint64(50)
                                         << QStringList { u"voice:call-ended"_s, u"no_answer"_s };
        QTest::newRow("someone else") << u"usr_ben"_s << qint64(5000) << QStringList {};
    }
    void theAnsweringMember()
    {
        QFETCH(QString, target);
        QFETCH(qint64, ringTimeoutMs);
        QFETCH(QStringList, heard);
        devserver::seedAnsweringMember(harness->server.state());
        devserver::CallSettings settings;
        settings.answeringMemberId = u"usr_toni"_s;
        settings.memberAnswerAfterMs = 150;
        settings.ringTimeoutMs = ringTimeoutMs;
        harness->server.calls().configure(settings);
        QStringList answered;
        // A failed check in this lambda leaves only the lambda, before the callee is recorded, so
        // the comparison of answered at the end fails as well.
        connect(&harness->server.calls(), &devserver::CallSwitchboard::callAnswered, this,
                [&](const devserver::CallSwitchboard::CallInfo& call) {
                    // Before either party has its token.
                    QVERIFY(!ada->types().contains(u"voice:token"_s));
                    answered.append(call.calleeId);
                });

        ada->send(u"voice:call"_s, QJsonObject { { "targetUserId"_L1, target } });
        QTRY_COMPARE(ada->types(), QStringList { u"voice:call-state"_s });
        QCOMPARE(ada->last(u"voice:call-state"_s).value("status"_L1).toString(), u"ringing"_s);
        clearReceived();
        // Longer than both the 150 ms answer delay and the 50 ms time-out, and far shorter than
        // 5000 ms, so each row has reached its outcome and Ben's call has not timed out.
        QTest::qWait(400);
        QStringList got;
        for (const QJsonObject& o : std::as_const(ada->received)) {
            const QJsonObject payload = o.value("payload"_L1).toObject();
            got.append(o.value("type"_L1).toString());
            for (const char* key : { "status", "reason" })
                if (payload.contains(QLatin1StringView(key)))
                    got.append(payload.value(QLatin1StringView(key)).toString());
        }
        QCOMPARE(got, heard);
        QCOMPARE(answered, heard.contains(u"connected"_s) ? QStringList { target } : QStringList {});
    }

    // A party whose last presence connection has gone, and who is not back
    // in time, ends its calls; what the other party hears.
    void aPartyThatIsGoneEndsItsCalls_data()
    {
        // While the call rings, the reason depends on who left: a lost caller counts as a cancel,
        // a lost callee as no answer. Once answered, it is completed whichever side goes.
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("callerGoes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("caller, ringing") << false << true << u"cancelled"_s;
        QTest::newRow("callee, ringing") << false << false << u"no_answer"_s;
        QTest::newRow("caller, answered") << true << true << u"completed"_s;
        QTest::newRow("callee, answered") << true << false << u"completed"_s;
    }
    void aPartyThatIsGoneEndsItsCalls()
    {
        QFETCH(bool, answered);
        QFETCH(bool, callerGoes);
        QFETCH(QString, reason);
        devserver::CallSettings settings;
        // Short, so that the wait for the lost party to return runs out quickly.
        settings.partyGoneAfterMs = 100;
        harness->server.calls().configure(settings);
        const QString callId = ring();
        if (answered) {
            ben->send(u"voice:answer"_s, QJsonObject { { "callId"_L1, callId } });
            QTRY_VERIFY(ada->types().contains(u"voice:token"_s));
        }
        // The abort below drops the connection without a closing handshake, as a crashed client
        // would; the party that stays is the one whose frames are checked.
        Presence* stays = callerGoes ? ben.get() : ada.get();
        (callerGoes ? ada : ben)->socket.abort();
        QTRY_VERIFY_WITH_TIMEOUT(stays->types().contains(u"voice:call-ended"_s), 10000 * kSlowdown);
        const QJsonObject ended = stays->last(u"voice:call-ended"_s);
        QCOMPARE(ended.value("callId"_L1).toString(), callId);
        QCOMPARE(ended.value("reason"_L1).toString(), reason);
        QVERIFY(harness->server.calls().calls().isEmpty());
    }

    // Back before the time is up, the call goes on.
    void aPartyBackInTimeKeepsItsCall()
    {
        LogCapture log;
        devserver::CallSettings settings;
        // Must outlast the reconnection below, or the call would end before Ada is back.
        settings.partyGoneAfterMs = 3000;
        harness->server.calls().configure(settings);
        ring();
        ada->socket.abort();
        // The old connection's end has been seen before the new one opens.
        QTRY_COMPARE(harness->server.sockets().connectionCount(), 2);
        ada = connectAs(u"usr_ada"_s);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(u"usr_ada is back"_s), 10000 * kSlowdown);
        QCOMPARE(harness->server.calls().calls().size(), 1);
        QVERIFY(!ben->types().contains(u"voice:call-ended"_s));
    }

    // A client that started again mid-call, under its session (the old
    // socket not yet seen to close) or with no socket left, redials at once:
    // the call it left ends for the other party, unheard by the new client.
    void aClientBackAfterARestartRedialsAtOnce_data()
    {
        QTest::addColumn<bool>("sameSession");
        QTest::newRow("its session, the old socket still open") << true;
        QTest::newRow("another session, no socket left") << false;
    }
    void aClientBackAfterARestartRedialsAtOnce()
    {
        QFETCH(bool, sameSession);
        const quint16 port = harness->server.baseUrl().port();
        // The token is kept, unlike in connectAs(), so that the second client can open under the
        // same session.
        const QString token = harness->server.state().createSession(u"usr_ada"_s).token;
        auto first = std::make_unique<Presence>();
        QVERIFY(first->open(port, token, u"org_acme"_s));
        // Drops the connection made in init(), leaving this one as Ada's only socket. The count of
        // 2 awaited below, Ben's and Cy's, depends on that.
        ada = std::move(first);
        const QString callId = ring();
        ben->send(u"voice:answer"_s, QJsonObject { { "callId"_L1, callId } });
        QTRY_VERIFY(ada->types().contains(u"voice:token"_s));

        auto back = std::make_unique<Presence>();
        if (sameSession) {
            QVERIFY(back->open(port, token, u"org_acme"_s));
        } else {
            ada->socket.abort();
            QTRY_COMPARE(harness->server.sockets().connectionCount(), 2);
            QVERIFY(back->open(port, harness->server.state().createSession(u"usr_ada"_s).token, u"org_acme"_s));
        }
        // In the same-session case this is where the old socket goes, after the new one has opened
        // and just before the redial, so the server may not have seen it close yet.
        ada = std::move(back);
        clearReceived();
        ada->send(u"voice:call"_s, QJsonObject { { "targetUserId"_L1, u"usr_ben"_s } });
        // The first ring was cleared above, so this one belongs to the new call. The old call's
        // end is then read without a further wait, which requires the server to send it to Ben
        // ahead of the new ring.
        QTRY_VERIFY(ben->types().contains(u"voice:ring"_s));
        QCOMPARE(ben->last(u"voice:call-ended"_s).value("callId"_L1).toString(), callId);
        QCOMPARE(ben->last(u"voice:call-ended"_s).value("reason"_L1).toString(), u"completed"_s);
        QTRY_VERIFY(ada->types().contains(u"voice:call-state"_s));
        QVERIFY(!ada->types().contains(u"voice:call-ended"_s));
        QCOMPARE(harness->server.calls().calls().size(), 1);
        // The one call left is the redialled one, not the old call taken up again.
        QVERIFY(harness->server.calls().calls().first().id != callId);
    }

    // Signed in, the answering member is rung and answers like anyone else.
    // Signed in only after the ring, the server answers, and the member's
    // client gets no token to take the member's place in the room with.
    void theAnsweringMemberSignedIn_data()
    {
        QTest::addColumn<bool>("beforeTheRing");
        QTest::newRow("before the ring") << true;
        QTest::newRow("after the ring") << false;
    }
    void theAnsweringMemberSignedIn()
    {
        QFETCH(bool, beforeTheRing);
        LogCapture log;
        devserver::seedAnsweringMember(harness->server.state());
        devserver::CallSettings settings;
        settings.answeringMemberId = u"usr_toni"_s;
        // Time enough for the member's client to sign in after the ring.
        settings.memberAnswerAfterMs = beforeTheRing ? 0 : 1500;
        harness->server.calls().configure(settings);
        QList<devserver::CallSwitchboard::CallInfo> answered;
        connect(&harness->server.calls(), &devserver::CallSwitchboard::callAnswered, this,
                [&](const devserver::CallSwitchboard::CallInfo& call) { answered.append(call); });
        std::unique_ptr<Presence> toni;
        if (beforeTheRing)
            toni = connectAs(u"usr_toni"_s);
        ada->send(u"voice:call"_s, QJsonObject { { "targetUserId"_L1, u"usr_toni"_s } });
        QTRY_VERIFY(ada->types().contains(u"voice:call-state"_s));
        if (beforeTheRing) {
            QTRY_VERIFY(toni->types().contains(u"voice:ring"_s));
            toni->send(u"voice:answer"_s,
                       QJsonObject { { "callId"_L1, toni->last(u"voice:ring"_s).value("callId"_L1) } });
        } else {
            toni = connectAs(u"usr_toni"_s);
        }
        QTRY_VERIFY_WITH_TIMEOUT(ada->types().contains(u"voice:token"_s), 10000 * kSlowdown);
        QCOMPARE(answered.size(), 1);
        QCOMPARE(answered[0].answeredByServer, !beforeTheRing);
        // The member's client hears the call's state in both cases, but gets a token only if it
        // answered the call itself.
        QTRY_VERIFY(toni->types().contains(u"voice:call-state"_s));
        QCOMPARE(toni->types().contains(u"voice:token"_s), beforeTheRing);
        QVERIFY2(log.lines().filter(u"refused"_s).isEmpty(), qPrintable(log.lines().join(u'\n')));
    }

    // Covers the HTTP endpoints that list calls, end a call with a chosen reason and send raw text
    // to a user's sockets, including their status codes for bad input.
    void testControls()
    {
        const QString callId = ring();
        QNetworkRequest listing(harness->server.baseUrl().resolved(QUrl(u"/__test/calls"_s)));
        QNetworkReply* reply = HttpSession::manager().get(listing);
        // The reply finishes only once the event loop runs, so a spy made after the request still
        // catches the signal.
        QSignalSpy done(reply, &QNetworkReply::finished);
        QVERIFY(done.wait(3000 * kSlowdown));
        const QJsonArray calls = QJsonDocument::fromJson(reply->readAll()).array();
        reply->deleteLater();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].toObject().value("callId"_L1).toString(), callId);

        // Missing fields, a numeric id, a null reason and broken JSON are all answered with 400. A
        // well-formed request for an unknown call gets 404 instead, and none of them touches the
        // call that is ringing.
        for (const QByteArray& bad : { QByteArray("{}"), QByteArray(R"({"callId":1,"reason":"x"})"),
                                       QByteArray(R"({"callId":"c","reason":null})"), QByteArray("[") })
            QCOMPARE(harness->postRaw(u"__test/calls/end"_s, bad).status, 400);
        QCOMPARE(harness->postRaw(u"__test/calls/end"_s, R"({"callId":"nope","reason":"x"})").status, 404);
        QCOMPARE(harness->server.calls().calls().size(), 1);
        QCOMPARE(
            harness
                ->postRaw(u"__test/calls/end"_s,
                          QJsonDocument(QJsonObject { { "callId"_L1, callId }, { "reason"_L1, u"Weird"_s } }).toJson())
                .status,
            200);
        QTRY_VERIFY(ben->types().contains(u"voice:call-ended"_s));
        // The reason is passed on to the parties word for word, even one the server does not use
        // itself.
        QCOMPARE(ben->last(u"voice:call-ended"_s).value("reason"_L1).toString(), u"Weird"_s);

        QCOMPARE(harness->postRaw(u"__test/sockets/send"_s, R"({"userId":"usr_cy"})").status, 400);
        // The text goes out unwrapped, so Cy receives the object {"raw":1} itself. The reply's
        // "sent" is 1 because Cy has one connection.
        const auto sent
            = harness->postRaw(u"__test/sockets/send"_s, "{\"userId\":\"usr_cy\",\"text\":\"{\\\"raw\\\":1}\"}");
        QCOMPARE(sent.status, 200);
        QCOMPARE(QJsonDocument::fromJson(sent.body).object().value("sent"_L1).toInt(), 1);
        QTRY_COMPARE(cy->received.size(), 1);
        QCOMPARE(cy->received[0].value("raw"_L1).toInt(), 1);
    }

    void mediaTokens()
    {
        const devserver::MediaSigningKey key { u"APIkey"_s, "s3cret" };
        // The last two values are the start and the end of validity, in seconds. The checks below
        // pass their own time, so they do not depend on the clock.
        const devserver::MediaGrant grant { u"usr_ada"_s, u"Ada"_s, u"room_1"_s, true, true, true, 1000, 1600 };
        const QString token = devserver::mintMediaToken(key, grant);
        const QStringList parts = token.split(u'.');
        QCOMPARE(parts.size(), 3);
        // The parts are base64url without padding, as in a JSON Web Token.
        QVERIFY(!token.contains(u'='));
        const QJsonObject claims
            = QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding))
                  .object();
        QCOMPARE(claims.value("iss"_L1).toString(), u"APIkey"_s);
        QCOMPARE(claims.value("sub"_L1).toString(), u"usr_ada"_s);
        QCOMPARE(claims.value("video"_L1).toObject().value("room"_L1).toString(), u"room_1"_s);
        QVERIFY(!token.contains(u"s3cret"_s));

        // A round trip at a time inside the window gives back a grant equal to the one minted, so
        // no field is lost in the claims.
        QCOMPARE(std::get<devserver::MediaGrant>(devserver::verifyMediaToken(key, token, 1200)), grant);
        // Gives an empty string for an accepted token, so a token that passes when it should be
        // refused fails the comparison.
        const auto reason = [](const std::variant<devserver::MediaGrant, QString>& v) {
            return std::holds_alternative<QString>(v) ? std::get<QString>(v) : QString();
        };
        QCOMPARE(reason(devserver::verifyMediaToken(key, token, 999)), u"not yet valid"_s);
        // The end is exclusive: a token that expires at 1600 is already refused at 1600.
        QCOMPARE(reason(devserver::verifyMediaToken(key, token, 1600)), u"expired"_s);
        // The right key id with another secret fails on the signature; the right secret with
        // another key id, next, passes the signature and fails on the issuer.
        QCOMPARE(reason(devserver::verifyMediaToken({ u"APIkey"_s, "other" }, token, 1200)), u"bad signature"_s);
        QCOMPARE(reason(devserver::verifyMediaToken({ u"APIother"_s, "s3cret" }, token, 1200)),
                 u"issued by another key"_s);
        QString tampered = token;
        // The first part's length is the index of the first dot, so this is the fifth character of
        // the claims. Choosing between A and B makes sure that the character really changes.
        tampered[parts[0].size() + 5] = tampered[parts[0].size() + 5] == u'A' ? u'B' : u'A';
        QCOMPARE(reason(devserver::verifyMediaToken(key, tampered, 1200)), u"bad signature"_s);
        QCOMPARE(reason(devserver::verifyMediaToken(key, u"a.b"_s, 1200)), u"not a signed token"_s);
        // Two random keys for two runs.
        QVERIFY(devserver::MediaSigningKey::random().secret != devserver::MediaSigningKey::random().secret);
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so its moc output has to be included after
// it, as below.
ZELK_TEST_GUILESS_MAIN(TestCallSwitchboard)
#include "tst_call_switchboard.moc"
