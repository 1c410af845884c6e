/*
 * Runs whole calls between two clients in one process, from ringing to hanging up, and checks the
 * audio heard, the network addresses used and the log. Signalling goes through the harness's
 * server and sound through the media server started on top of it, so both must be up before either
 * person is built. Each person sends a tone of their own, and a call counts as working when the
 * other side hears it. Waits are scaled by kSlowdown and run the event loop that the clients
 * depend on.
 */
#include "support/ApiHarness.h"
#include "support/FakeCallPlatform.h"
#include "support/LogCapture.h"
#include "support/QtLogCapture.h"
#include "support/Slowdown.h"

#include "MediaCallPerson.h"

#include "MediaToken.h"
#include "media/LocalMediaServer.h"
#include "platform/MediaLog.h"
#include "platform/MediaProbe.h"
#include "platform/SystemClock.h"
#include "platform/media/LiveKitRoom.h"
#include "realtime/WebSocketService.h"
#include "session/CallRepository.h"
#include "session/MemberRepository.h"
#include "store/PersistenceController.h"
#include "support/TestMain.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Two people call each other through the development server's switchboard
// and the local media server, with real rooms on loopback.
class TestCallMedia : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> harness;
    std::unique_ptr<devserver::LocalMediaServer> mediaServer;
    std::unique_ptr<APIClient> benClient;
    SystemClock clock;
    // Each person keeps using a client and the clock, so cleanup() drops both people before the
    // clients and the servers.
    std::unique_ptr<MediaCallPerson> ada, ben;

private Q_SLOTS:
    void init()
    {
        harness = std::make_unique<ApiHarness>();
        mediaServer = startMediaServer(harness->server);
        QVERIFY(mediaServer);

        harness->signIn(u"usr_ada"_s);
        benClient = harness->signedInClient(u"usr_ben"_s);
        // The last number is the tone this person sends: Ada's 500 is what Ben must hear, and
        // Ben's 700 is what Ada must hear.
        ada = std::make_unique<MediaCallPerson>(*harness->client, clock, u"usr_ada"_s, 500);
        ben = std::make_unique<MediaCallPerson>(*benClient, clock, u"usr_ben"_s, 700);
        // Waits for both presence connections, since a call can only ring at someone who is
        // online.
        QVERIFY(QTest::qWaitFor([&] { return ada->service.isPresenceConnected(); }, 3000 * kSlowdown));
        QVERIFY(QTest::qWaitFor([&] { return ben->service.isPresenceConnected(); }, 3000 * kSlowdown));
    }
    void cleanup()
    {
        ada.reset();
        ben.reset();
        benClient.reset();
        mediaServer.reset();
        harness.reset();
    }

    // Call, ring, answer, both hear each other, hang up; at the debug level
    // no line holds a piece of either token, and nothing leaves loopback.
    void callWithRealAudio()
    {
        // Raised before the call starts, so the token search at the end covers the most talkative
        // output.
        setMediaLogLevel(MediaLogLevel::debug);
        QtLogCapture qtLog;
        LogCapture appLog;

        ada->calls.startCall(u"usr_ben"_s, u"Ben"_s);
        QTRY_COMPARE_WITH_TIMEOUT(ben->state(), u"ringing"_s, 5000 * kSlowdown);
        ben->calls.acceptCall();
        QTRY_COMPARE_WITH_TIMEOUT(ada->state(), u"connected"_s, 10000 * kSlowdown);
        QTRY_COMPARE_WITH_TIMEOUT(ben->state(), u"connected"_s, 10000 * kSlowdown);
        // Read without waiting: by the time a call says connected, the other side must already be
        // audible.
        QVERIFY(ada->calls.currentCall()->isRemoteAudible && ben->calls.currentCall()->isRemoteAudible);
        // The engine was loaded cold by this call: its loading took none of
        // the first attempt's time.
        QVERIFY2(!appLog.contains(u"Connect attempt 1/2 failed"_s), qPrintable(appLog.lines().join(u'\n')));
        QTRY_VERIFY_WITH_TIMEOUT(ada->hears(700), 8000 * kSlowdown);
        QTRY_VERIFY_WITH_TIMEOUT(ben->hears(500), 8000 * kSlowdown);

        for (MediaCallPerson* p : { ada.get(), ben.get() }) {
            QVERIFY(p->room());
            // Without this check an empty list would pass the loop below unnoticed.
            QVERIFY(!p->room()->candidates().isEmpty());
            for (const QString& candidate : p->room()->candidates())
                QCOMPARE(candidate.section(u' ', 4, 4), u"127.0.0.1"_s);
        }
        const QJsonArray rooms = mediaServer->rooms();
        QCOMPARE(rooms.size(), 1);
        QCOMPARE(rooms.first()[u"participants"_s].toArray().size(), 2);

        ada->calls.hangUp();
        QTRY_COMPARE_WITH_TIMEOUT(ben->state(), u"none"_s, 5000 * kSlowdown);
        QCOMPARE(ada->state(), u"none"_s);
        QCOMPARE(ben->calls.lastEndReason(), CallEndReason::completed);
        QTRY_COMPARE_WITH_TIMEOUT(mediaServer->connectionCount(), 0, 5000 * kSlowdown);

        // Exactly one token on each side, which also means the search below has something to look
        // for.
        QCOMPARE(ada->tokens.size(), 1);
        QCOMPARE(ben->tokens.size(), 1);
        const QStringList lines = qtLog.lines() + appLog.lines();
        // Proves that the media room's lines were captured; otherwise finding no token in them
        // would mean nothing.
        QVERIFY(lines.join(u'\n').contains(u"[MediaRoom]"_s));
        for (const QString& token : ada->tokens + ben->tokens) {
            // Slides a window of 8 characters along the token, so any leaked run of 8 or more is
            // found wherever it starts. A token of 20 characters gives 13 pieces.
            for (qsizetype i = 0; i + 8 <= token.size(); ++i) {
                const QString piece = token.mid(i, 8);
                for (const QString& line : lines)
                    QVERIFY2(!line.contains(piece), qPrintable(line));
            }
        }
    }

    // The callee has no sound server (a remote session, a broken audio
    // stack): the call still connects both ways, with silence sent and
    // nothing played, and each step of it is in the log.
    void calleeWithoutSoundServerConnects()
    {
        // A null result means the variable was not set, which differs from set but empty; the end
        // of the test uses this to unset it or put the old value back.
        const QByteArray previous = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:/nonexistent/zelk-no-sound-server");
        QtLogCapture qtLog;
        LogCapture appLog;
        // The old Ben has to go first. Assigning over him would build the new one while the old
        // one was still connected as the same user.
        ben.reset();
        ben = std::make_unique<MediaCallPerson>(*benClient, clock, u"usr_ben"_s, 0);
        QVERIFY(QTest::qWaitFor([&] { return ben->service.isPresenceConnected(); }, 3000 * kSlowdown));

        ada->calls.startCall(u"usr_ben"_s, u"Ben"_s);
        QTRY_COMPARE_WITH_TIMEOUT(ben->state(), u"ringing"_s, 5000 * kSlowdown);
        ben->calls.acceptCall();
        QTRY_COMPARE_WITH_TIMEOUT(ben->state(), u"connected"_s, 15000 * kSlowdown);
        QTRY_COMPARE_WITH_TIMEOUT(ada->state(), u"connected"_s, 15000 * kSlowdown);
        QVERIFY(qtLog.lines().join(u'\n').contains(u"no sound server"_s));
        // Both people log into the same capture: the first three steps are Ben's as the callee,
        // and the last is Ada's as the caller.
        for (const QString& step : { u"Call none -> ringing"_s, u"Call ringing -> connecting"_s,
                                     u"Call connecting -> connected"_s, u"Call none -> outgoing"_s })
            QVERIFY2(appLog.contains(step), qPrintable(appLog.lines().join(u'\n')));

        ben->calls.hangUp();
        QTRY_COMPARE_WITH_TIMEOUT(ada->state(), u"none"_s, 5000 * kSlowdown);
        QVERIFY(appLog.contains(u"Call connected -> none (ended: completed)"_s));
        if (previous.isNull())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", previous);
    }
};

ZELK_TEST_GUILESS_MAIN(TestCallMedia)
#include "tst_call_media.moc"
