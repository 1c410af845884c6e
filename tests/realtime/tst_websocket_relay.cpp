/*
 * Runs two socket services against a real server and checks what one person's action makes the
 * other hear: messages, typing, reactions, edits, reads, presence and calls. init() signs both in
 * but opens no socket; each test connects what it needs and waits for it before sending. Signal
 * handlers turn events into short strings in a list, so one compare covers content, order and
 * unwanted extras. The last tests look at the server's side: how it sees a service go away and
 * which upgrades it refuses.
 */
#include "support/ApiHarness.h"

#include "realtime/WebSocketService.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

using namespace Qt::StringLiterals;

// Two signed-in people, each with their own client and socket service,
// against the in-process server over loopback sockets.
class TestWebSocketRelay : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> harness;
    std::unique_ptr<APIClient> benClient;
    std::unique_ptr<WebSocketService> ada;
    std::unique_ptr<WebSocketService> ben;
    const QString channel = u"chn_demo"_s;

    // Polls the one object it is given, so it suits a socket just connected, not one that a
    // reconnect may replace. A null socket fails at once instead of using up the timeout.
    static bool waitOpen(IWebSocket* socket)
    {
        return socket && QTest::qWaitFor([socket] { return socket->isOpen(); }, 3000 * kSlowdown);
    }

    // Raw upgrade, for what the service never sends.
    int refusedWith(const QString& path, const QByteArray& token)
    {
        // Returns the server's close code, or -1 if the connection was not closed in time. A
        // refusal arrives as a close frame after the upgrade, which is why closeCode() can tell
        // the reason.
        QWebSocket socket;
        // The path goes in last because it may hold "%3A": a further arg() call could take the
        // "%3" for a place marker.
        QNetworkRequest request(QUrl(u"ws://127.0.0.1:%1%2"_s.arg(harness->server.baseUrl().port()).arg(path)));
        // An empty token means no Authorization header at all, which is a different case from a
        // wrong token.
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        // Watching starts before open(), so that no disconnect can be missed.
        QSignalSpy closed(&socket, &QWebSocket::disconnected);
        socket.open(request);
        if (!closed.wait(3000 * kSlowdown))
            return -1;
        return socket.closeCode();
    }

private Q_SLOTS:
    void init()
    {
        harness = std::make_unique<ApiHarness>();
        harness->signIn(u"usr_ada"_s);
        benClient = harness->signedInClient(u"usr_ben"_s);
        ada = std::make_unique<WebSocketService>(*harness->client);
        ben = std::make_unique<WebSocketService>(*benClient);
    }
    void cleanup()
    {
        // Services before the clients they were built from, and the server last.
        ada.reset();
        ben.reset();
        benClient.reset();
        harness.reset();
    }

    void messageReachesOpenChatOrPresence()
    {
        QList<Message> benGot;
        QList<Message> adaGot;
        // Texts relayed over presence. The last two fields are 1 or 0 for whether a message id and
        // a time came along.
        QStringList notes;
        QObject::connect(ben.get(), &WebSocketService::messageReceived, ben.get(),
                         [&](QString, Message m) { benGot << m; });
        QObject::connect(ada.get(), &WebSocketService::messageReceived, ada.get(),
                         [&](QString, Message m) { adaGot << m; });
        QObject::connect(
            ben.get(), &WebSocketService::notificationRelayed, ben.get(),
            [&](QString c, QString s, QString content, std::optional<QString> id, std::optional<QDateTime> t) {
                notes << u"%1|%2|%3|%4|%5"_s.arg(c, s, content).arg(id.has_value()).arg(t.has_value());
            });
        ada->connectChat(channel, u"usr_ada"_s, u"Ada"_s);
        ben->connectChat(channel, u"usr_ben"_s);
        ben->connectPresence(u"org_acme"_s, u"usr_ben"_s);
        // All three must be open before the first send. If Ben's chat were still connecting, the
        // message could be relayed over presence instead and the check on notes would fail.
        QVERIFY(waitOpen(ada->chatSocket(channel)) && waitOpen(ben->chatSocket(channel))
                && waitOpen(ben->presenceSocket()));

        QVERIFY(runTask(ada->sendMessage(channel, u"hello"_s, u"tmp1"_s)).ok());
        QTRY_COMPARE(benGot.size(), 1);
        QTRY_COMPARE(adaGot.size(), 1); // the sender's echo
        QCOMPARE(benGot[0].content, u"hello"_s);
        QCOMPARE(benGot[0].authorId, u"usr_ada"_s);
        // Ada connected with the name "Ada", yet the message carries "Ada Demo": the author's name
        // does not come from the connection.
        QCOMPARE(benGot[0].author->name, u"Ada Demo"_s);
        // His presence socket was open as well, so an empty list shows that the open chat kept the
        // relay from being used.
        QVERIFY(notes.isEmpty()); // Ben has it open

        // Presence stays up, which leaves the server one way to reach him.
        ben->disconnectChat(channel);
        QTest::qWait(200); // the server takes the close on its own turn
        QVERIFY(runTask(ada->sendMessage(channel, u"are you there"_s)).ok());
        QTRY_COMPARE(notes, QStringList { u"chn_demo|Ada Demo|are you there|1|1"_s });
        // Unchanged from before: the second text came as a notification and not as a chat message
        // too.
        QCOMPARE(benGot.size(), 1);
    }

    void typingReactionsEditsAndReads()
    {
        QStringList ben_;
        QStringList ada_;
        // Filled from Ada's own echo, which brings the id the server gave the message. The
        // handlers below compare with it when an event arrives and write 1 for a match.
        Message sent;
        QObject::connect(ada.get(), &WebSocketService::messageReceived, ada.get(),
                         [&](QString, Message m) { sent = m; });
        QObject::connect(ben.get(), &WebSocketService::typingChange, ben.get(),
                         [&](QString, QString u, bool t) { ben_ << u"typing %1 %2"_s.arg(u).arg(t); });
        QObject::connect(ben.get(), &WebSocketService::reactionAdded, ben.get(),
                         [&](QString, QString id, ReactionEvent e) {
                             // The emoji and the name are read without a check; this test sends a
                             // reaction that has both.
                             ben_ << u"reaction %1 %2 %3 %4"_s.arg(id == sent.id).arg(e.userId, *e.emoji, *e.userName);
                         });
        QObject::connect(ben.get(), &WebSocketService::messageEdited, ben.get(),
                         [&](QString, QString id, QString c, std::optional<QDateTime> t) {
                             ben_ << u"edit %1 %2 %3"_s.arg(id == sent.id).arg(c).arg(t.has_value());
                         });
        QObject::connect(ben.get(), &WebSocketService::messageDeleted, ben.get(),
                         [&](QString, QString id) { ben_ << u"delete %1"_s.arg(id == sent.id); });
        QObject::connect(ada.get(), &WebSocketService::messageRead, ada.get(),
                         [&](QString, QString id, QDateTime) { ada_ << u"read %1"_s.arg(id == sent.id); });
        QObject::connect(ada.get(), &WebSocketService::typingChange, ada.get(),
                         [&](QString, QString u, bool) { ada_ << u"typing "_s + u; });
        ada->connectChat(channel, u"usr_ada"_s);
        ben->connectChat(channel, u"usr_ben"_s);
        QVERIFY(waitOpen(ada->chatSocket(channel)) && waitOpen(ben->chatSocket(channel)));

        QVERIFY(runTask(ada->sendMessage(channel, u"draft"_s)).ok());
        // Everything after this needs the id, both to send and to compare.
        QTRY_VERIFY(!sent.id.isEmpty());
        // These four go out on Ada's one socket, so Ben hears them in this order.
        ada->sendTyping(channel, true);
        ada->sendTyping(channel, false);
        ada->sendReaction(channel, sent.id, u"👍"_s, std::nullopt, false);
        ada->editMessage(channel, sent.id, u"final"_s);
        ben->editMessage(channel, sent.id, u"not yours"_s); // refused: Ben is not the author
        ben->markMessagesRead(channel, { sent.id });
        // Ben's frames travel on another socket than Ada's. Waiting for his read mark keeps her
        // delete from overtaking it.
        QTRY_COMPARE(ada_, QStringList { u"read 1"_s }); // no own typing echo
        ada->deleteMessage(channel, sent.id);
        // Two typing changes, a reaction, an edit and the delete. Ben's own refused edit would
        // have made it six.
        QTRY_COMPARE(ben_.size(), 5);
        QCOMPARE(ben_,
                 (QStringList { u"typing usr_ada 1"_s, u"typing usr_ada 0"_s, u"reaction 1 usr_ada 👍 Ada Demo"_s,
                                u"edit 1 final 1"_s, u"delete 1"_s }));
    }

    void presenceAndCalls()
    {
        QStringList adaGot;
        QStringList benGot;
        QObject::connect(ada.get(), &WebSocketService::voiceCallState, ada.get(),
                         [&](QString, QString s) { adaGot << u"state "_s + s; });
        QObject::connect(ada.get(), &WebSocketService::voiceToken, ada.get(),
                         [&](QString, QString, QString) { adaGot << u"token"_s; });
        QObject::connect(ada.get(), &WebSocketService::voiceCallEnded, ada.get(),
                         [&](QString, QString r, std::optional<qint64>) { adaGot << u"ended "_s + r; });
        // Set when Ben's phone rings; both answers and the hang-up need it.
        QString callId;
        QObject::connect(ben.get(), &WebSocketService::voiceRing, ben.get(),
                         [&](QString id, QString from, QString name) {
                             callId = id;
                             benGot << u"ring %1 %2"_s.arg(from, name);
                         });
        QObject::connect(ben.get(), &WebSocketService::voiceToken, ben.get(),
                         [&](QString, QString, QString) { benGot << u"token"_s; });
        QObject::connect(ben.get(), &WebSocketService::voiceCallEnded, ben.get(),
                         [&](QString, QString r, std::optional<qint64>) { benGot << u"ended "_s + r; });

        ada->connectPresence(u"org_acme"_s, u"usr_ada"_s);
        ben->connectPresence(u"org_acme"_s, u"usr_ben"_s);
        // Each waits to see the other, so both are known to the server before the status change
        // and the call.
        QTRY_COMPARE(ada->onlineUsers().value(u"usr_ben"_s), UserStatus::online);
        QTRY_COMPARE(ben->onlineUsers().value(u"usr_ada"_s), UserStatus::online);
        ben->sendPresenceStatus(UserStatus::busy);
        QTRY_COMPARE(ada->onlineUsers().value(u"usr_ben"_s), UserStatus::busy);

        ada->sendVoiceCall(u"usr_ben"_s);
        QTRY_VERIFY(!callId.isEmpty());
        ada->sendVoiceAnswer(callId); // the caller cannot answer its own call
        ben->sendVoiceAnswer(callId);
        // Both tokens must be in before Ben hangs up, or the lists below could come out in another
        // order.
        QTRY_VERIFY(adaGot.contains(u"token"_s) && benGot.contains(u"token"_s));
        ben->sendVoiceEnd(callId);
        QTRY_COMPARE(adaGot,
                     (QStringList { u"state ringing"_s, u"state connected"_s, u"token"_s, u"ended completed"_s }));
        // Ben's list has no "state" entries because this test does not listen for them on his
        // side.
        QCOMPARE(benGot, (QStringList { u"ring usr_ada Ada Demo"_s, u"token"_s, u"ended completed"_s }));

        ben->disconnectPresence();
        // Leaving takes a user out of the map rather than marking them offline.
        QTRY_VERIFY(!ada->onlineUsers().contains(u"usr_ben"_s));
    }

    // What quitting does to the sockets: the server hears a close on each,
    // not a connection that vanished.
    void goneServiceClosesItsSockets()
    {
        ben->connectChat(channel, u"usr_ben"_s);
        ben->connectPresence(u"org_acme"_s, u"usr_ben"_s);
        QVERIFY(waitOpen(ben->chatSocket(channel)) && waitOpen(ben->presenceSocket()));
        // Started once the sockets are open, so it holds nothing from connecting.
        LogCapture log;
        // The destructor itself has to close the sockets; no disconnect call comes before it.
        // cleanup() may reset the empty pointer again without effect.
        ben.reset();
        QTRY_VERIFY2(log.contains(u"[DevServer] presence socket of usr_ben closed (1000)"_s)
                         && log.contains(u"[DevServer] chat chn_demo socket of usr_ben closed (1000)"_s),
                     qPrintable(log.lines().join(u'\n')));
        QVERIFY(!log.contains(u"dropped without a close"_s));
    }

    void upgradeNeedsTokenAndMembership()
    {
        // This token hides the member of the same name, so the service is reached as this->ada
        // further down.
        const QByteArray ada = harness->client->sessionToken()->toUtf8();
        // Eve has an account and a valid session but belongs to no conversation, which separates
        // "who are you" from "may you enter".
        harness->server.state().addUser({ u"usr_eve"_s, u"eve@zelk.test"_s });
        const QByteArray eve = harness->server.state().createSession(u"usr_eve"_s).token.toUtf8();
        // 1008 is the WebSocket code for a policy violation. The cases run from no token, through
        // a forged one and a real one used under another's id, to a real one without membership.
        QCOMPARE(refusedWith(u"/api/ws/chat:chn_demo?userId=usr_ada"_s, {}), 1008);
        QCOMPARE(refusedWith(u"/api/ws/chat:chn_demo?userId=usr_ada"_s, "forged"), 1008);
        QCOMPARE(refusedWith(u"/api/ws/chat:chn_demo?userId=usr_ada"_s, eve), 1008); // named someone else
        QCOMPARE(refusedWith(u"/api/ws/chat%3Achn_demo?userId=usr_eve"_s, eve), 1008); // not a member
        QCOMPARE(refusedWith(u"/api/ws/presence:org_acme"_s, {}), 1008);

        // The same user, with the colon encoded, gets in and stays.
        QWebSocket socket;
        // arg() fills the lowest-numbered marker, here %1, and leaves the "%3" of the encoded
        // colon alone.
        QNetworkRequest request(
            QUrl(u"ws://127.0.0.1:%1/api/ws/chat%3Achn_demo?userId=usr_ada"_s.arg(harness->server.baseUrl().port())));
        request.setRawHeader("Authorization", "Bearer " + ada);
        QSignalSpy opened(&socket, &QWebSocket::connected);
        socket.open(request);
        QVERIFY(opened.wait(3000 * kSlowdown));
        // Being connected is not yet being accepted, since a refusal follows the upgrade as a
        // close. The pause gives one time to arrive.
        QTest::qWait(100);
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);

        // The client's own connection is refused once the session is gone.
        harness->server.state().endSession(ada);
        // The client still holds its old token, so it tries as usual and the server has to turn it
        // away.
        this->ada->connectChat(channel, u"usr_ada"_s);
        IWebSocket* client = this->ada->chatSocket(channel);
        // connectChat() sets a socket at once, so null means the service has given it up after the
        // refusal.
        QTRY_VERIFY(!this->ada->chatSocket(channel));
        Q_UNUSED(client);
    }
};

ZELK_TEST_GUILESS_MAIN(TestWebSocketRelay)
#include "tst_websocket_relay.moc"
