/*
 * Tests WebSocketService against fake sockets, with no network and no passing time. The service
 * asks the factory for each socket; a test takes the newest with factory->last(), feeds it text
 * with deliver(), breaks it with fail() and reads what was sent back. Most events reach the
 * handlers during deliver(), so results can be compared right after it; the handshake and the
 * emoji notice need a turn of the event loop. As the clock stands still, no retry comes due by
 * itself and tests reopen connections with restoreSockets().
 */
#include "support/AsyncTest.h"
#include "support/FakeWebSocket.h"
#include "support/LogCapture.h"

#include "api/APIClient.h"
#include "platform/AppActivation.h"
#include "platform/InMemoryKeychain.h"
#include "platform/NetworkPath.h"
#include "platform/SleepWake.h"
#include "platform/VirtualClock.h"
#include "realtime/WebSocketService.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {

// Builds the envelope that each message travels in, a type and a payload object. Envelopes of any
// other shape are written by hand in the tests.
QString frame(const QString& type, const QJsonObject& payload)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject { { "type"_L1, type }, { "payload"_L1, payload } }).toJson());
}

} // namespace

class TestWebSocketService : public QObject {
    Q_OBJECT

    std::shared_ptr<FakeWebSocketFactory> factory;
    std::unique_ptr<APIClient> api;
    // Built from *api, so it has to be destroyed before it.
    std::unique_ptr<WebSocketService> service;

    // connectChat() creates its socket at once, so the factory's last one is this chat's. The test
    // does not own the pointer: once the socket has failed or been replaced, it is deleted on a
    // later turn of the event loop.
    FakeWebSocket* openChat(const QString& id = u"chn_1"_s)
    {
        service->connectChat(id, u"usr_me"_s, u"Me"_s);
        return factory->last();
    }

    // Every event, each argument it carries that the table can tell apart.
    void hearAll()
    {
        // The handlers copy this shared pointer, so the list lives as long as they do, even after
        // hearAll() has returned.
        auto heard = std::make_shared<QStringList>();
        auto* s = service.get();
        // A dash stands for a missing value, which keeps it apart from an empty one.
        const auto o = [](const std::optional<QString>& v) { return v ? *v : u"-"_s; };
        // Where a time is missing or cannot be read, some events carry the present moment instead.
        // Anything within five seconds of now is therefore written "now", which keeps the expected
        // texts fixed; a time from 2024 is written out in UTC.
        const auto t = [](const std::optional<QDateTime>& v) {
            if (!v)
                return u"-"_s;
            return qAbs(v->secsTo(QDateTime::currentDateTimeUtc())) < 5 ? u"now"_s : v->toUTC().toString(Qt::ISODate);
        };
        connect(s, &WebSocketService::messageReceived, s, [=](QString, Message m) { *heard << u"new "_s + m.id; });
        connect(s, &WebSocketService::messageUpdated, s, [=](QString, QString id, LinkPreview p) {
            *heard << u"update %1 '%2' %3"_s.arg(id, p.url, o(p.title));
        });
        connect(s, &WebSocketService::messageRead, s,
                [=](QString, QString id, QDateTime at) { *heard << u"read %1 %2"_s.arg(id, t(at)); });
        connect(s, &WebSocketService::messageEdited, s,
                [=](QString, QString id, QString c, std::optional<QDateTime> at) {
                    *heard << u"edit %1 %2 %3"_s.arg(id, c, t(at));
                });
        connect(s, &WebSocketService::messageDeleted, s, [=](QString, QString id) { *heard << u"delete "_s + id; });
        connect(s, &WebSocketService::typingChange, s,
                [=](QString, QString u, bool on) { *heard << u"typing %1 %2"_s.arg(u).arg(on); });
        connect(s, &WebSocketService::reactionAdded, s, [=](QString, QString id, ReactionEvent e) {
            *heard << u"added %1 %2 %3"_s.arg(id, e.userId, o(e.userName));
        });
        connect(s, &WebSocketService::reactionRemoved, s, [=](QString, QString id, ReactionEvent e) {
            *heard << u"removed %1 %2 %3"_s.arg(id, e.userId, o(e.userName));
        });
        connect(s, &WebSocketService::presenceChange, s, [=](WebSocketService::PresenceMap m) {
            // Sorted so that the text does not depend on the order of the map.
            QStringList ids = m.keys();
            ids.sort();
            *heard << u"presence "_s + ids.join(u',');
        });
        connect(s, &WebSocketService::notificationRelayed, s,
                [=](QString c, QString from, QString text, std::optional<QString> id, std::optional<QDateTime> at) {
                    *heard << u"relay %1 %2 %3 %4 %5"_s.arg(c, from, text, o(id), t(at));
                });
        connect(s, &WebSocketService::remoteMarkRead, s,
                [=](QString c, QDateTime at) { *heard << u"markread %1 %2"_s.arg(c, t(at)); });
        // The token itself is left out of the text; the URL and the room are enough to tell that
        // the event came through.
        connect(s, &WebSocketService::voiceToken, s,
                [=](QString url, QString, QString room) { *heard << u"token %1 %2"_s.arg(url, room); });
        connect(s, &WebSocketService::voiceRing, s,
                [=](QString id, QString from, QString name) { *heard << u"ring %1 %2 %3"_s.arg(id, from, name); });
        connect(s, &WebSocketService::voiceCallState, s,
                [=](QString id, QString status) { *heard << u"state %1 %2"_s.arg(id, status); });
        // The duration is optional: 42 is written "42", and none as a dash.
        connect(s, &WebSocketService::voiceCallEnded, s, [=](QString id, QString why, std::optional<qint64> d) {
            *heard << u"ended %1 %2 %3"_s.arg(id, why, d ? QString::number(*d) : u"-"_s);
        });
        connect(s, &WebSocketService::emojiRegistryInvalidated, s,
                [=](std::optional<QString> org) { *heard << u"emoji "_s + o(org); });
        m_heard = heard;
    }
    // Set by hearAll() alone, so a test must call that before reading it.
    std::shared_ptr<QStringList> m_heard;

private Q_SLOTS:
    void init()
    {
        factory = std::make_shared<FakeWebSocketFactory>();
        // The port has to survive into the socket address, while "/base/path" and the query have
        // to be left out of it.
        api = std::make_unique<APIClient>(APIClient::Options { QUrl(u"https://chat.example.test:8443/base/path?x=1"_s),
                                                               std::make_shared<InMemoryKeychain>(),
                                                               std::chrono::milliseconds(1000) });
        // Stored before any connection is made, because the upgrade request carries it.
        runTask(api->setSessionToken(u"secret-token"_s));
        // Nothing of the machine, and time that stands still.
        service = std::make_unique<WebSocketService>(
            *api, std::nullopt, factory,
            WebSocketService::Platform { std::make_shared<VirtualClock>(), std::make_shared<FakeNetworkPath>(),
                                         std::make_shared<FakeSleepWake>(), std::make_shared<FakeAppActivation>() });
    }
    void cleanup()
    {
        // The service goes before the client it refers to. The factory stays until the next init()
        // replaces it.
        service.reset();
        api.reset();
    }

    void addressesAndHandshake()
    {
        LogCapture log;
        // An id with a slash and a question mark would change the path and start the query early
        // if it were put in unescaped.
        auto* socket = openChat(u"a/b?c"_s);
        QCOMPARE(socket->url.scheme(), u"wss"_s);
        QCOMPARE(socket->url.host(), u"chat.example.test"_s);
        QCOMPARE(socket->url.port(), 8443);
        // path() gives the decoded form, so the id looks untouched here; the check on the encoded
        // form below shows the %2F and %3F that are really sent.
        QCOMPARE(socket->url.path(), u"/api/ws/chat:a/b?c"_s);
        QVERIFY(
            socket->url.toString(QUrl::FullyEncoded).contains(u"/api/ws/chat:a%2Fb%3Fc?userId=usr_me&userName=Me"_s));

        // Bearer token on the upgrade, never in the address or the log.
        QCOMPARE(socket->headers.value(0).first, QByteArray("Authorization"));
        QCOMPARE(socket->headers.value(0).second, QByteArray("Bearer secret-token"));
        QVERIFY(!socket->url.toString().contains(u"secret"_s));
        // The log was started before connecting, so the lines written while opening the socket are
        // covered too.
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(u"secret"_s), qPrintable(line));

        // The plain counterpart of the https address above: http becomes ws, as https becomes wss.
        const QUrl base(u"http://127.0.0.1:1/x"_s);
        const QUrl ws = WebSocketService::socketBaseURL(base);
        QCOMPARE(ws.scheme(), u"ws"_s);
        // Without a name there is no userName key at all, unlike the empty name below, which keeps
        // the key with nothing after it.
        QCOMPARE(
            QUrlQuery(WebSocketService::connectionURL(ws, u"presence"_s, u"org"_s, u"u1"_s, std::nullopt)).toString(),
            u"userId=u1"_s);
        // A bare plus in a query is often read as a space, so it has to go out as %2B, and the
        // space itself as %20.
        const QUrl named = WebSocketService::connectionURL(ws, u"presence"_s, u"org"_s, u"u1"_s, u"A+B C"_s);
        QVERIFY(named.toString(QUrl::FullyEncoded).endsWith(u"userName=A%2BB%20C"_s));
        QVERIFY(WebSocketService::connectionURL(ws, u"chat"_s, u"c"_s, u"u1"_s, u""_s)
                    .toString()
                    .endsWith(u"&userName="_s));
    }

    void chatEvents_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // what reached the callbacks, or ""

        // The payload names the channel "other", but the rows expect chn_1: the channel reported
        // is that of the socket the frame came in on. The time has milliseconds and an offset, and
        // both must be accepted.
        const QJsonObject msg { { "id"_L1, "m1"_L1 },
                                { "content"_L1, "hi"_L1 },
                                { "channelId"_L1, "other"_L1 },
                                { "authorId"_L1, "u2"_L1 },
                                { "createdAt"_L1, "2024-05-01T10:00:00.123+02:00"_L1 } };
        // A space in place of the T and no zone. createdAt is required, so an unreadable one drops
        // the whole message.
        QJsonObject badDate = msg;
        badDate["createdAt"_L1] = "2024-05-01 10:00:00"_L1;
        QTest::newRow("message:new") << frame(u"message:new"_s, msg) << u"new chn_1 m1 hi -"_s;
        QJsonObject echo = msg;
        // The temporary id that a sender gave comes back in the echo and is handed on next to the
        // message.
        echo.insert("tempId"_L1, "TMP-1"_L1);
        QTest::newRow("message:new echo") << frame(u"message:new"_s, echo) << u"new chn_1 m1 hi TMP-1"_s;
        // insert() overwrites the text with a number. The id is optional, so it counts as missing
        // and the message still gets through.
        echo.insert("tempId"_L1, 7);
        QTest::newRow("message:new odd tempId") << frame(u"message:new"_s, echo) << u"new chn_1 m1 hi -"_s;
        QTest::newRow("message:new bad date") << frame(u"message:new"_s, badDate) << QString();
        // The preview has a title and no url; the url comes out empty and the update is still
        // reported.
        QTest::newRow("update url only") << frame(
            u"message:update"_s,
            { { "messageId"_L1, "m1"_L1 }, { "linkPreview"_L1, QJsonObject { { "title"_L1, "T"_L1 } } } })
                                         << u"update m1 '' T"_s;
        QTest::newRow("update no preview") << frame(u"message:update"_s, { { "messageId"_L1, "m1"_L1 } }) << QString();
        // Text that is no date becomes the present time, while a number in the same place, two
        // rows further on, drops the event.
        QTest::newRow("read bad time") << frame(u"message:read"_s,
                                                { { "messageId"_L1, "m1"_L1 }, { "readAt"_L1, "soon"_L1 } })
                                       << u"read m1 now"_s;
        QTest::newRow("read time") << frame(u"message:read"_s,
                                            { { "messageId"_L1, "m1"_L1 }, { "readAt"_L1, "2024-05-01T10:00:00Z"_L1 } })
                                   << u"read m1 2024-05-01T10:00:00Z"_s;
        QTest::newRow("read numeric") << frame(u"message:read"_s, { { "messageId"_L1, "m1"_L1 }, { "readAt"_L1, 5 } })
                                      << QString();
        // An edit time that cannot be read is reported as none. It is not replaced by the present,
        // as a read time is.
        QTest::newRow("edit") << frame(
            u"message:edit"_s, { { "messageId"_L1, "m1"_L1 }, { "content"_L1, "new"_L1 }, { "editedAt"_L1, "x"_L1 } })
                              << u"edit m1 new none"_s;
        QTest::newRow("delete") << frame(u"message:delete"_s, { { "messageId"_L1, "m1"_L1 } }) << u"delete m1"_s;
        QTest::newRow("delete no id") << frame(u"message:delete"_s, {}) << QString();
        // An added reaction without a user gets the name "Unknown"; a removed one, in the next
        // row, is left without a name. The empty emoji is kept as empty and not treated as
        // missing.
        QTest::newRow("reaction added no user") << frame(
            u"reaction:added"_s, { { "messageId"_L1, "m1"_L1 }, { "userId"_L1, "u2"_L1 }, { "emoji"_L1, ""_L1 } })
                                                << u"added m1 u2 '' Unknown"_s;
        QTest::newRow("reaction removed no user")
            << frame(u"reaction:removed"_s,
                     { { "messageId"_L1, "m1"_L1 }, { "userId"_L1, "u2"_L1 }, { "customEmojiId"_L1, "ce"_L1 } })
            << u"removed m1 u2 ce -"_s;
        QTest::newRow("reaction named") << frame(u"reaction:removed"_s,
                                                 { { "messageId"_L1, "m1"_L1 },
                                                   { "userId"_L1, "u2"_L1 },
                                                   { "user"_L1, QJsonObject { { "name"_L1, "Bo"_L1 } } } })
                                        << u"removed m1 u2 - Bo"_s;
        // From here on the envelope itself is wrong: no object at the top, no type, text cut
        // short, an event that belongs to the presence socket, and a payload that is a list.
        QTest::newRow("array") << u"[1,2]"_s << QString();
        QTest::newRow("no type") << u"{\"payload\":{}}"_s << QString();
        QTest::newRow("garbage") << u"{\"type\":"_s << QString();
        QTest::newRow("presence type on chat")
            << frame(u"presence:update"_s, { { "userId"_L1, "u"_L1 }, { "status"_L1, "ONLINE"_L1 } }) << QString();
        QTest::newRow("payload not object") << u"{\"type\":\"message:delete\",\"payload\":[]}"_s << QString();
    }
    void chatEvents()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QStringList got;
        // Two quotes for an empty text and a dash for none, so that a row can tell them apart.
        const auto opt = [](const std::optional<QString>& s) { return s ? (s->isEmpty() ? u"''"_s : *s) : u"-"_s; };
        // This handler takes the third argument, the temporary id. Qt lets a handler accept fewer
        // arguments than the signal has, so others leave it out.
        QObject::connect(service.get(), &WebSocketService::messageReceived, service.get(),
                         [&](QString c, Message m, std::optional<QString> tempId) {
                             got << u"new %1 %2 %3 %4"_s.arg(c, m.id, m.content, opt(tempId));
                         });
        QObject::connect(service.get(), &WebSocketService::messageUpdated, service.get(),
                         [&](QString, QString id, LinkPreview p) {
                             got << u"update %1 %2 %3"_s.arg(id, p.url.isEmpty() ? u"''"_s : p.url, opt(p.title));
                         });
        QObject::connect(service.get(), &WebSocketService::messageRead, service.get(),
                         [&](QString, QString id, QDateTime t) {
                             // The same five-second tolerance for a filled-in time, since the
                             // exact moment cannot be put in a table.
                             const bool now = qAbs(t.secsTo(QDateTime::currentDateTimeUtc())) < 5;
                             got << u"read %1 %2"_s.arg(id, now ? u"now"_s : t.toUTC().toString(Qt::ISODate));
                         });
        QObject::connect(service.get(), &WebSocketService::messageEdited, service.get(),
                         [&](QString, QString id, QString content, std::optional<QDateTime> t) {
                             got << u"edit %1 %2 %3"_s.arg(id, content, t ? u"some"_s : u"none"_s);
                         });
        QObject::connect(service.get(), &WebSocketService::messageDeleted, service.get(),
                         [&](QString, QString id) { got << u"delete "_s + id; });
        QObject::connect(service.get(), &WebSocketService::reactionAdded, service.get(),
                         [&](QString, QString id, ReactionEvent e) {
                             got << u"added %1 %2 %3 %4"_s.arg(id, e.userId, opt(e.emoji), opt(e.userName));
                         });
        QObject::connect(service.get(), &WebSocketService::reactionRemoved, service.get(),
                         [&](QString, QString id, ReactionEvent e) {
                             got << u"removed %1 %2 %3 %4"_s.arg(id, e.userId, opt(e.customEmojiId), opt(e.userName));
                         });
        // Opened after the handlers are connected, so nothing can arrive unheard.
        auto* socket = openChat();
        socket->deliver(text);
        // A dropped frame leaves the list empty, which joins to an empty string. A second event
        // would show up behind a bar and fail the compare.
        QCOMPARE(got.join(u'|'), expected);
        // Whatever came, the connection stays.
        QCOMPARE(service->chatSocket(u"chn_1"_s), socket);
        QVERIFY(!socket->cancelled);
    }

    void typingSets()
    {
        QList<bool> calls;
        QObject::connect(service.get(), &WebSocketService::typingChange, service.get(),
                         [&](QString, QString, bool typing) { calls << typing; });
        auto* socket = openChat();
        // Stopping without having started is still announced, but must not leave an empty entry
        // for the channel.
        socket->deliver(frame(u"typing:stop"_s, { { "userId"_L1, "u2"_L1 } }));
        QVERIFY(!service->typingUsers().contains(u"chn_1"_s)); // no entry made
        socket->deliver(frame(u"typing:start"_s, { { "userId"_L1, "u2"_L1 } }));
        // A repeated start leaves one user in the set, yet the signal is sent again.
        socket->deliver(frame(u"typing:start"_s, { { "userId"_L1, "u2"_L1 } }));
        QCOMPARE(service->typingUsers().value(u"chn_1"_s), QSet<QString> { u"u2"_s });
        socket->deliver(frame(u"typing:stop"_s, { { "userId"_L1, "u2"_L1 } }));
        QVERIFY(service->typingUsers().value(u"chn_1"_s).isEmpty());
        // One call for each frame so far: stop, start, start, stop. Listeners get repeats and must
        // cope with them.
        QCOMPARE(calls, (QList<bool> { false, true, true, false }));
        socket->deliver(frame(u"typing:start"_s, { { "userId"_L1, "u2"_L1 } }));
        // Someone is still typing at this point. Leaving the channel has to drop the entry, as no
        // stop will arrive on a closed socket.
        service->disconnectChat(u"chn_1"_s);
        QVERIFY(!service->typingUsers().contains(u"chn_1"_s));
        // 1000 is the normal WebSocket close code, sent when the user leaves on purpose.
        QCOMPARE(socket->closeCode, 1000);
    }

    void replacedSocketsAreIgnored()
    {
        // The factory keeps its sockets in order of creation: 0 and 1 are the two chats, 2 and 3
        // the two presence sockets. The last check leaves out number 1 because it is still in use.
        int received = 0;
        QObject::connect(service.get(), &WebSocketService::messageDeleted, service.get(),
                         [&](QString, QString) { ++received; });
        auto* first = openChat();
        // The same channel again, so this replaces the first socket instead of adding one.
        auto* second = openChat();
        QVERIFY(first != second);
        QVERIFY(first->cancelled);
        QCOMPARE(first->closeCode, 0); // a replace is a plain cancel
        first->deliver(frame(u"message:delete"_s, { { "messageId"_L1, "m"_L1 } }));
        // A late failure of the old socket must not be taken for a loss of the new one, which has
        // to stay registered.
        first->fail();
        QCOMPARE(received, 0);
        QCOMPARE(service->chatSocket(u"chn_1"_s), second);
        second->deliver(frame(u"message:delete"_s, { { "messageId"_L1, "m"_L1 } }));
        QCOMPARE(received, 1);

        // The same for presence: a failure of an old socket leaves the new one up.
        service->connectPresence(u"org"_s, u"usr_me"_s);
        auto* p1 = factory->last();
        service->connectPresence(u"org"_s, u"usr_me"_s);
        auto* p2 = factory->last();
        p1->fail();
        // Waiting is needed because presence counts as connected after the handshake, which
        // finishes on a later turn.
        QTRY_VERIFY(service->isPresenceConnected());
        QCOMPARE(service->presenceSocket(), p2);
        LogCapture log;
        // With the current socket the failure takes effect at once: the checks that follow do not
        // wait. No new socket appears, since the retry would need time to pass.
        p2->fail(u"boom"_s);
        QVERIFY(!service->isPresenceConnected());
        QVERIFY(!service->presenceSocket());
        QVERIFY(log.contains(u"[WebSocket] Presence receive error: boom"_s));
        // Failed and replaced sockets are deleted.
        QTRY_VERIFY(!factory->created.at(0) && !factory->created.at(2) && !factory->created.at(3));
    }

    void presenceEvents()
    {
        QList<WebSocketService::PresenceMap> changes;
        int reconnected = 0;
        QObject::connect(service.get(), &WebSocketService::presenceChange, service.get(),
                         [&](WebSocketService::PresenceMap m) { changes << m; });
        QObject::connect(service.get(), &WebSocketService::presenceReconnected, service.get(), [&] { ++reconnected; });
        service->connectPresence(u"org"_s, u"usr_me"_s);
        auto* socket = factory->last();
        QVERIFY(!service->isPresenceConnected()); // not before the handshake
        QTRY_VERIFY(service->isPresenceConnected());
        // The service announces its own status as the first frame on a new presence connection.
        QCOMPARE(socket->sentEnvelope(0),
                 (QJsonObject { { "type"_L1, "presence:set"_L1 },
                                { "payload"_L1, QJsonObject { { "status"_L1, "ONLINE"_L1 } } } }));

        // D is added by an update and gone after the list below: a joined list replaces the map
        // and is not merged into it. C is passed over because its status is in lower case, while A
        // and B from the same list are kept.
        socket->deliver(frame(u"presence:update"_s, { { "userId"_L1, "D"_L1 }, { "status"_L1, "BUSY"_L1 } }));
        socket->deliver(
            frame(u"room:joined"_s,
                  { { "users"_L1,
                      QJsonArray { QJsonObject { { "userId"_L1, "A"_L1 }, { "status"_L1, "ONLINE"_L1 } },
                                   QJsonObject { { "userId"_L1, "B"_L1 }, { "status"_L1, "OFFLINE"_L1 } },
                                   QJsonObject { { "userId"_L1, "C"_L1 }, { "status"_L1, "online"_L1 } } } } }));
        const WebSocketService::PresenceMap ab { { u"A"_s, UserStatus::online }, { u"B"_s, UserStatus::offline } };
        QCOMPARE(service->onlineUsers(), ab);
        // One for the update and one for the list.
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.last(), ab);

        // Two signals report presence: this one speaks when the map differs, presenceChange for
        // each accepted event.
        QSignalSpy spy(service.get(), &WebSocketService::onlineUsersChanged);
        socket->deliver(
            frame(u"room:joined"_s,
                  { { "users"_L1,
                      QJsonArray { QJsonObject { { "userId"_L1, "A"_L1 }, { "status"_L1, "ONLINE"_L1 } },
                                   QJsonObject { { "userId"_L1, "B"_L1 }, { "status"_L1, "OFFLINE"_L1 } } } } }));
        QCOMPARE(spy.count(), 0); // equal map: no notice, but the callback runs
        QCOMPARE(changes.size(), 3);
        // Not one of the known statuses, as case matters, so the frame is ignored and nothing is
        // announced.
        socket->deliver(frame(u"presence:update"_s, { { "userId"_L1, "A"_L1 }, { "status"_L1, "away"_L1 } }));
        QCOMPARE(changes.size(), 3);
        // Announced, but no entry stays behind: the map still equals ab after the restore below.
        // B, who was listed as offline in a joined list, does keep an entry.
        socket->deliver(frame(u"presence:update"_s, { { "userId"_L1, "Z"_L1 }, { "status"_L1, "OFFLINE"_L1 } }));
        QCOMPARE(changes.size(), 4);

        // Catch-up fires once after a restore, even for a bare "room:joined".
        socket->fail();
        // Stands in for the retry that the still clock does not let happen.
        service->restoreSockets();
        auto* again = factory->last();
        QVERIFY(again != socket);
        QCOMPARE(service->onlineUsers(), ab); // kept until the next list
        // With no payload there is no list to take over, so the map stays as it was, yet the frame
        // still proves that the join was answered.
        again->deliver(u"{\"type\":\"room:joined\"}"_s);
        again->deliver(u"{\"type\":\"room:joined\"}"_s);
        // The two lists on the first connection did not count, and neither did the second answer
        // on this one.
        QCOMPARE(reconnected, 1);
        QCOMPARE(service->onlineUsers(), ab);

        service->disconnectPresence();
        QVERIFY(service->onlineUsers().isEmpty());
        // Unlike a frame, disconnecting empties the map without calling presenceChange.
        QCOMPARE(changes.size(), 4);
        QCOMPARE(again->closeCode, 1000);
        QVERIFY(!service->isPresenceConnected());
    }

    void relayedEvents()
    {
        LogCapture log;
        QStringList got;
        QObject::connect(
            service.get(), &WebSocketService::notificationRelayed, service.get(),
            [&](QString c, QString s, QString content, std::optional<QString> m, std::optional<QDateTime> t) {
                // The length is enough to show that the full text reached the handler.
                got << u"note %1 %2 %3 %4 %5"_s.arg(c, s, QString::number(content.size()), m.value_or(u"-"_s),
                                                    t ? u"t"_s : u"-"_s);
            });
        QObject::connect(service.get(), &WebSocketService::remoteMarkRead, service.get(), [&](QString c, QDateTime t) {
            got << u"mark %1 %2"_s.arg(c).arg(qAbs(t.secsTo(QDateTime::currentDateTimeUtc())) < 5);
        });
        QObject::connect(service.get(), &WebSocketService::voiceToken, service.get(),
                         [&](QString u, QString, QString r) { got << u"token %1 %2"_s.arg(u, r); });
        QObject::connect(service.get(), &WebSocketService::voiceRing, service.get(),
                         [&](QString c, QString id, QString n) { got << u"ring %1 %2 %3"_s.arg(c, id, n); });
        QObject::connect(service.get(), &WebSocketService::voiceCallState, service.get(),
                         [&](QString c, QString s) { got << u"state %1 %2"_s.arg(c, s); });
        QObject::connect(service.get(), &WebSocketService::voiceCallEnded, service.get(),
                         [&](QString c, QString r, std::optional<qint64> d) {
                             got << u"ended %1 %2 %3"_s.arg(c, r, d ? QString::number(*d) : u"-"_s);
                         });
        // The outer optional tells whether the signal came, the inner one whether it named an
        // organization. Assigning an empty inner value still sets the outer one, so the two cases
        // stay apart.
        std::optional<std::optional<QString>> invalidated;
        QObject::connect(service.get(), &WebSocketService::emojiRegistryInvalidated, service.get(),
                         [&](std::optional<QString> org) { invalidated = org; });
        service->connectPresence(u"org"_s, u"usr_me"_s);
        auto* s = factory->last();
        // Long and uniform, so that even a shortened excerpt in the log would show up as a run of
        // x.
        const QString longText(200, u'x');
        s->deliver(frame(u"notification:new"_s,
                         { { "channelId"_L1, "c"_L1 }, { "senderName"_L1, "Bo"_L1 }, { "content"_L1, longText } }));
        // Ids and the length only, never the text.
        QVERIFY(log.contains(u"[WebSocket]   channel: c, message: none, content: 200 characters"_s));
        QVERIFY(!log.contains(u"xxxx"_s));
        // The sender and the content are missing: the failure is logged and no handler is called.
        s->deliver(frame(u"notification:new"_s, { { "channelId"_L1, "c"_L1 } }));
        QVERIFY(log.contains(u"[WebSocket]   Failed to parse notification:new payload"_s));
        // No lastReadAt, so the present time is filled in and the entry reads "mark c 1".
        s->deliver(frame(u"notification:mark-read"_s, { { "channelId"_L1, "c"_L1 } }));
        s->deliver(
            frame(u"voice:token"_s, { { "url"_L1, "ws://m"_L1 }, { "token"_L1, "t"_L1 }, { "roomName"_L1, "r"_L1 } }));
        s->deliver(frame(u"voice:ring"_s,
                         { { "callId"_L1, "k"_L1 }, { "callerId"_L1, "u2"_L1 }, { "callerName"_L1, "Bo"_L1 } }));
        // The status is passed on as it came, without a check against known values.
        s->deliver(frame(u"voice:call-state"_s, { { "callId"_L1, "k"_L1 }, { "status"_L1, "whatever"_L1 } }));
        s->deliver(frame(u"voice:call-ended"_s,
                         { { "callId"_L1, "k"_L1 }, { "reason"_L1, "completed"_L1 }, { "duration"_L1, 42 } }));
        // A duration has to be a whole number. Here 4.5, and "42" as text in the next frame, are
        // both reported as none, but the end of the call still gets through.
        s->deliver(frame(u"voice:call-ended"_s,
                         { { "callId"_L1, "k"_L1 }, { "reason"_L1, "error"_L1 }, { "duration"_L1, 4.5 } }));
        s->deliver(frame(u"voice:call-ended"_s,
                         { { "callId"_L1, "k"_L1 }, { "reason"_L1, "error"_L1 }, { "duration"_L1, "42"_L1 } }));
        // Without a caller there is nothing to show, so the ring is dropped; the list below holds
        // one ring.
        s->deliver(frame(u"voice:ring"_s, { { "callId"_L1, "k"_L1 } }));
        s->deliver(u"{\"type\":\"emoji:pack-deleted\"}"_s);
        QCOMPARE(got,
                 (QStringList { u"note c Bo 200 - -"_s, u"mark c 1"_s, u"token ws://m r"_s, u"ring k u2 Bo"_s,
                                u"state k whatever"_s, u"ended k completed 42"_s, u"ended k error -"_s,
                                u"ended k error -"_s }));
        QVERIFY(!invalidated); // on a later turn
        QTRY_VERIFY(invalidated);
        // The frame had no payload, so no organization is named.
        QCOMPARE(*invalidated, std::nullopt);
    }

    void outgoing()
    {
        service->sendTyping(u"chn_1"_s, true); // no socket: nothing, no crash
        service->sendVoiceEnd(u"k"_s);
        auto* chat = openChat();
        // An empty list must send nothing; the first frame expected below is the reaction.
        service->markMessagesRead(u"chn_1"_s, {});
        // The last argument chooses between adding (false) and removing (true). A missing emoji
        // leaves its key out, whereas the empty one in the next call is sent as an empty text.
        service->sendReaction(u"chn_1"_s, u"m"_s, std::nullopt, u"ce"_s, false);
        service->sendReaction(u"chn_1"_s, u"m"_s, u""_s, std::nullopt, true);
        service->markMessagesRead(u"chn_1"_s, { u"a"_s, u"b"_s });
        service->editMessage(u"chn_1"_s, u"m"_s, u"t"_s);
        service->deleteMessage(u"chn_1"_s, u"m"_s);
        // The absent fourth argument and the empty list both leave no key in the payload, so just
        // the content and the temporary id are sent.
        QVERIFY(runTask(service->sendMessage(u"chn_1"_s, u"hi"_s, u"tmp"_s, std::nullopt, QStringList())).ok());
        // Compared as text: the JSON is compact and QJsonObject keeps its keys sorted, which puts
        // payload before type.
        QCOMPARE(chat->sent,
                 (QStringList {
                     uR"({"payload":{"customEmojiId":"ce","messageId":"m"},"type":"reaction:add"})"_s,
                     uR"({"payload":{"emoji":"","messageId":"m"},"type":"reaction:remove"})"_s,
                     uR"({"payload":{"messageIds":["a","b"]},"type":"message:mark-read"})"_s,
                     uR"({"payload":{"content":"t","messageId":"m"},"type":"message:edit"})"_s,
                     uR"({"payload":{"messageId":"m"},"type":"message:delete"})"_s,
                     uR"({"payload":{"content":"hi","tempId":"tmp"},"type":"message:send"})"_s,
                 }));

        // The errors the chat screen falls back on.
        const auto none = runTask(service->sendMessage(u"nope"_s, u"hi"_s));
        // A channel without a socket fails with this code instead of waiting for a connection.
        QCOMPARE(none.errorAs<SocketError>()->code(), SocketError::notConnectedToInternet);
        // Makes the fake refuse the next send. The socket's own wording must reach the caller
        // through errorDescription().
        chat->sendError = u"connection lost"_s;
        const auto lost = runTask(service->sendMessage(u"chn_1"_s, u"hi"_s));
        QVERIFY(lost.errorAs<SocketError>());
        QCOMPARE(lost.errorAs<SocketError>()->errorDescription(), u"connection lost"_s);

        service->connectPresence(u"org"_s, u"usr_me"_s);
        service->sendPresenceStatus(UserStatus::busy);
        service->sendVoiceCall(u"u2"_s);
        service->sendVoiceAnswer(u"k"_s);
        // mid(1) skips the ONLINE status that the service sends by itself when presence connects.
        QCOMPARE(factory->last()->sent.mid(1),
                 (QStringList {
                     uR"({"payload":{"status":"BUSY"},"type":"presence:set"})"_s,
                     uR"({"payload":{"targetUserId":"u2"},"type":"voice:call"})"_s,
                     uR"({"payload":{"callId":"k"},"type":"voice:answer"})"_s,
                 }));
    }

    void malformedPayloads_data()
    {
        // Chooses the socket that gets the frame: true for a chat, false for presence.
        QTest::addColumn<bool>("chat");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("heard"); // "" when dropped
        QTest::addColumn<QString>("logged"); // the line it writes, "" for none

        // Payloads are given as raw JSON so that a row shows what arrives on the wire. The
        // two-argument arg() fills both markers in one pass, so a percent sign in a payload would
        // do no harm.
        const auto row = [](const char* name, bool chat, const char* type, const char* payload, const char* heard,
                            const char* logged = "") {
            QTest::newRow(name) << chat
                                << u"{\"type\":\"%1\",\"payload\":%2}"_s.arg(QLatin1StringView(type),
                                                                             QString::fromUtf8(payload))
                                << QString::fromUtf8(heard) << QString::fromUtf8(logged);
        };
        // Left without its closing brace on purpose: withExtra adds one more key and then closes
        // the object. It is not valid JSON by itself.
        const char* msg
            = R"({"id":"m1","content":"hi","channelId":"c","authorId":"u","createdAt":"2024-05-01T10:00:00Z")";
        const QByteArray withExtra = QByteArray(msg) + R"(,"later":{"x":[1]}})";
        const QByteArray noId
            = QByteArray(R"({"content":"hi","channelId":"c","authorId":"u","createdAt":"2024-05-01T10:00:00Z"})");
        const QByteArray numericDate
            = QByteArray(R"({"id":"m1","content":"hi","channelId":"c","authorId":"u","createdAt":5})");
        // Keys the service does not know are ignored, even nested ones, so a newer server can add
        // to a message.
        row("new: extra keys", true, "message:new", withExtra.constData(), "new m1");
        // This row and the next show the rule for required fields: missing or of the wrong type,
        // the event is dropped and nothing is logged.
        row("new: missing id", true, "message:new", noId.constData(), "");
        row("new: date of wrong type", true, "message:new", numericDate.constData(), "");
        // A url of the wrong type counts as missing and comes out empty. The preview itself is
        // required, so text in its place, two rows below, drops the update.
        row("update: extra keys, url mistyped", true, "message:update",
            R"({"messageId":"m1","x":1,"linkPreview":{"url":7,"title":"T","y":2}})", "update m1 '' T");
        row("update: missing messageId", true, "message:update", R"({"linkPreview":{"url":"u"}})", "");
        row("update: preview not an object", true, "message:update", R"({"messageId":"m1","linkPreview":"u"})", "");
        row("read: extra keys", true, "message:read", R"({"messageId":"m1","readAt":"2024-05-01T10:00:00Z","x":null})",
            "read m1 2024-05-01T10:00:00Z");
        row("read: missing readAt", true, "message:read", R"({"messageId":"m1"})", "");
        row("read: readAt of wrong type", true, "message:read", R"({"messageId":"m1","readAt":5})", "");
        // An optional field of the wrong type is treated as if it were not there, and the edit is
        // reported without a time.
        row("edit: editedAt of wrong type", true, "message:edit", R"({"messageId":"m1","content":"c","editedAt":5})",
            "edit m1 c -");
        row("edit: missing content", true, "message:edit", R"({"messageId":"m1"})", "");
        row("edit: content of wrong type", true, "message:edit", R"({"messageId":"m1","content":false})", "");
        row("delete: extra keys", true, "message:delete", R"({"messageId":"m1","by":"u"})", "delete m1");
        row("delete: messageId of wrong type", true, "message:delete", R"({"messageId":1})", "");
        row("typing: missing userId", true, "typing:start", R"({"user":"u"})", "");
        row("typing: userId of wrong type", true, "typing:stop", R"({"userId":true})", "");
        // A user that is no object has no name to offer, so an added reaction falls back to
        // "Unknown". A removed one has no such fallback.
        row("reaction: user not an object", true, "reaction:added", R"({"messageId":"m1","userId":"u","user":"Ann"})",
            "added m1 u Unknown");
        row("reaction: name of wrong type", true, "reaction:removed",
            R"({"messageId":"m1","userId":"u","emoji":3,"user":{"name":3}})", "removed m1 u -");
        row("reaction: missing userId", true, "reaction:added", R"({"messageId":"m1","emoji":"x"})", "");
        row("reaction: messageId of wrong type", true, "reaction:removed", R"({"messageId":[],"userId":"u"})", "");

        row("presence: extra keys", false, "presence:update", R"({"userId":"A","status":"AWAY","since":1})",
            "presence A");
        row("presence: missing status", false, "presence:update", R"({"userId":"A"})", "");
        // The same word is accepted in capitals three rows above.
        row("presence: status outside the four", false, "presence:update", R"({"userId":"A","status":"away"})", "");
        row("presence: status of wrong type", false, "presence:update", R"({"userId":"A","status":1})", "");
        // One entry has a status of the wrong type and one has no user. Both are skipped and A is
        // kept.
        row("joined: element skipped", false, "room:joined",
            R"({"users":[{"userId":"A","status":"BUSY"},{"userId":"B","status":2},{"status":"ONLINE"}]})",
            "presence A");
        // Here the odd element is no object at all, and that discards the whole list, A included.
        row("joined: list with a non-object", false, "room:joined", R"({"users":[{"userId":"A","status":"BUSY"},1]})",
            "");
        row("joined: users not a list", false, "room:joined", R"({"users":{"A":"BUSY"}})", "");
        // Both optional fields are numbers and count as missing. The log says "none" for the id
        // and gives the size of "hi", 2 characters, in place of the text.
        row("relay: optional keys mistyped", false, "notification:new",
            R"({"channelId":"c","senderName":"Ann","content":"hi","messageId":4,"createdAt":4,"x":1})",
            "relay c Ann hi - -", "[WebSocket]   channel: c, message: none, content: 2 characters");
        // A rejected notification is the one case in this table that leaves a line in the log; the
        // others are dropped in silence.
        row("relay: missing content", false, "notification:new", R"({"channelId":"c","senderName":"Ann"})", "",
            "[WebSocket]   Failed to parse notification:new payload");
        row("relay: sender of wrong type", false, "notification:new",
            R"({"channelId":"c","senderName":{},"content":"hi"})", "",
            "[WebSocket]   Failed to parse notification:new payload");
        // A number here gives the present time, whereas a numeric readAt in message:read drops the
        // event: lastReadAt is optional and readAt is not.
        row("mark-read: lastReadAt of wrong type", false, "notification:mark-read",
            R"({"channelId":"c","lastReadAt":1})", "markread c now");
        row("mark-read: missing channelId", false, "notification:mark-read", R"({"lastReadAt":"2024-05-01T10:00:00Z"})",
            "");
        row("token: extra keys", false, "voice:token", R"({"url":"wss-m","token":"t","roomName":"r","ttl":60})",
            "token wss-m r");
        // The URL, the token and the room are needed together, so a frame that lacks one of them
        // is dropped.
        row("token: missing roomName", false, "voice:token", R"({"url":"wss-m","token":"t"})", "");
        row("token: token of wrong type", false, "voice:token", R"({"url":"wss-m","token":1,"roomName":"r"})", "");
        row("ring: missing callerName", false, "voice:ring", R"({"callId":"k","callerId":"A"})", "");
        row("state: status of wrong type", false, "voice:call-state", R"({"callId":"k","status":2})", "");
        row("state: extra keys", false, "voice:call-state", R"({"callId":"k","status":"ringing","x":0})",
            "state k ringing");
        // Neither "42" as text nor 42.5 in the next row is converted or rounded. The call ends
        // without a duration.
        row("ended: duration as text", false, "voice:call-ended", R"({"callId":"k","reason":"hangup","duration":"42"})",
            "ended k hangup -");
        row("ended: fractional duration", false, "voice:call-ended",
            R"({"callId":"k","reason":"hangup","duration":42.5})", "ended k hangup -");
        row("ended: missing reason", false, "voice:call-ended", R"({"callId":"k","duration":42})", "");
        // The registry is still reported as changed, just without saying for which organization.
        row("emoji: id of wrong type", false, "emoji:registry-updated", R"({"organizationId":9})", "emoji -");
    }
    void malformedPayloads()
    {
        QFETCH(bool, chat);
        QFETCH(QString, text);
        QFETCH(QString, heard);
        QFETCH(QString, logged);
        // Connected before any socket exists, so that nothing the frame causes is missed.
        hearAll();
        FakeWebSocket* socket = chat ? openChat() : nullptr;
        if (!chat)
            service->connectPresence(u"org"_s, u"usr_me"_s);
        // Whichever kind was opened, it is the newest socket of the factory.
        socket = factory->last();
        // Started after connecting: a row that expects no log line compares the whole capture with
        // an empty list, and lines from opening the socket would spoil that.
        LogCapture log;
        socket->deliver(text);
        QTest::qWait(1); // the emoji change is announced on a later turn
        QCOMPARE(m_heard->join(u'|'), heard);
        if (logged.isEmpty())
            QCOMPARE(log.lines(), QStringList());
        else
            QVERIFY2(log.lines().contains(logged), qPrintable(log.lines().join(u'\n')));
    }

    void everyListenerHearsEachEventOnce()
    {
        // Listeners of one signal are called in the order they connected.
        QStringList heard;
        // Declared after the list, so they are destroyed before it, and their connections end with
        // them. No handler can then write to a list that is gone.
        QObject first, second;
        for (QObject* listener : { &first, &second }) {
            const QString name = listener == &first ? u"first"_s : u"second"_s;
            QObject::connect(service.get(), &WebSocketService::presenceChange, listener,
                             [&heard, name] { heard << u"presence "_s + name; });
            QObject::connect(service.get(), &WebSocketService::voiceRing, listener,
                             [&heard, name] { heard << u"ring "_s + name; });
            QObject::connect(service.get(), &WebSocketService::messageDeleted, listener,
                             [&heard, name] { heard << u"delete "_s + name; });
        }
        // Both connections are fed, because the first two events arrive over presence and the
        // third over a chat.
        service->connectPresence(u"org"_s, u"usr_me"_s);
        factory->last()->deliver(
            frame(u"presence:update"_s, { { "userId"_L1, "A"_L1 }, { "status"_L1, "ONLINE"_L1 } }));
        factory->last()->deliver(frame(
            u"voice:ring"_s, { { "callId"_L1, "k"_L1 }, { "callerId"_L1, "A"_L1 }, { "callerName"_L1, "Ann"_L1 } }));
        openChat()->deliver(frame(u"message:delete"_s, { { "messageId"_L1, "m1"_L1 } }));
        // Six entries, two for each event, with the first listener ahead of the second each time.
        QCOMPARE(heard,
                 (QStringList { u"presence first"_s, u"presence second"_s, u"ring first"_s, u"ring second"_s,
                                u"delete first"_s, u"delete second"_s }));
    }

    void destroyedListenerIsNotCalled()
    {
        int calls = 0;
        auto listener = std::make_unique<QObject>();
        // The listener is the context object of both connections, so Qt cuts them when it is
        // destroyed. The handler holds a reference to a local and relies on that.
        QObject::connect(service.get(), &WebSocketService::messageDeleted, listener.get(), [&calls] { ++calls; });
        QObject::connect(service.get(), &WebSocketService::emojiRegistryInvalidated, listener.get(),
                         [&calls] { ++calls; });
        auto* socket = openChat();
        socket->deliver(frame(u"message:delete"_s, { { "messageId"_L1, "m1"_L1 } }));
        // Shows that the connection worked, so the unchanged count at the end means something.
        QCOMPARE(calls, 1);
        service->connectPresence(u"org"_s, u"usr_me"_s);
        // Gone between the frame and the later turn that announces it.
        factory->last()->deliver(u"{\"type\":\"emoji:pack-deleted\"}"_s);
        listener.reset();
        socket->deliver(frame(u"message:delete"_s, { { "messageId"_L1, "m2"_L1 } }));
        // Lets the postponed emoji notice run while the listener is already gone.
        QTest::qWait(1);
        // Still the one call from before: neither the second delete nor the emoji notice reached
        // the handler.
        QCOMPARE(calls, 1);
    }

    void disconnectWithoutSocketStillMarks()
    {
        // A channel that was not connected has no parameters to reopen with, so the restore that
        // follows must create nothing.
        service->disconnectChat(u"ghost"_s);
        service->restoreSockets();
        QVERIFY(factory->created.isEmpty());
        auto* socket = openChat();
        socket->fail();
        // A failed socket is taken out at once, without waiting for a retry.
        QVERIFY(!service->chatSocket(u"chn_1"_s));
        service->restoreSockets(); // parameters kept: reopened
        QVERIFY(service->chatSocket(u"chn_1"_s));
        // The one that failed and the one opened by the restore.
        QCOMPARE(factory->created.size(), 2);
    }
};

ZELK_TEST_GUILESS_MAIN(TestWebSocketService)
#include "tst_websocket_service.moc"
