// The development server against callers who send too much or send it
// again: a call's media token after the call, calls and reactions without
// end, pictures that claim to be huge, empty edits, resends by the socket
// and the procedure, and the HTTP connection's own rules.
#include "CallSwitchboard.h"
#include "DevServer.h"
#include "Pictures.h"
#include "SocketHub.h"
#include "media/CallMediaLink.h"
#include "media/LocalMediaServer.h"

#include "api/Multipart.h"
#include "support/CameraPhoto.h"
#include "support/Slowdown.h"
#include "support/TestMain.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <memory>
#include <vector>

#include <sys/resource.h>

using namespace devserver;
using namespace Qt::StringLiterals;

namespace bounds {

HttpRequest post(const QString& path, const QByteArray& body, const QString& token,
                 const QByteArray& type = "application/json")
{
    HttpRequest r;
    r.method = "POST";
    r.path = path;
    r.body = body;
    r.remoteAddress = QHostAddress::LocalHost;
    r.headers
        = { { "Host", "127.0.0.1" }, { "Content-Type", type }, { "Authorization", "Bearer " + token.toLatin1() } };
    return r;
}

QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// A socket of the in-process server ("chat:<id>" or "presence:<org>").
struct Socket {
    QWebSocket socket;
    QList<QJsonObject> frames;

    bool open(const DevServer& server, const QString& path, const QString& token)
    {
        QUrl url = server.baseUrl();
        url.setScheme(u"ws"_s);
        url.setPath(u"/api/ws/"_s + path);
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [this](const QString& text) {
            frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        QSignalSpy connected(&socket, &QWebSocket::connected);
        socket.open(request);
        return connected.wait(3000 * kSlowdown);
    }
    void send(const QString& type, const QJsonObject& payload)
    {
        socket.sendTextMessage(QString::fromUtf8(json({ { "type"_L1, type }, { "payload"_L1, payload } })));
    }
    QList<QJsonObject> of(const QString& type) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject& f : frames) {
            if (f.value("type"_L1).toString() == type)
                out.append(f.value("payload"_L1).toObject());
        }
        return out;
    }
};

// A small real JPEG whose frame header claims another size.
QByteArray jpegClaiming(int width, int height)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 50);
    const qsizetype sof = out.indexOf("\xFF\xC0");
    if (sof < 0)
        qFatal("no baseline frame header");
    // Marker, length (2), precision (1), then height and width.
    out[sof + 5] = char(height >> 8);
    out[sof + 6] = char(height & 0xFF);
    out[sof + 7] = char(width >> 8);
    out[sof + 8] = char(width & 0xFF);
    return out;
}

QByteArray pngOf(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Everything the server sends until it closes the connection, or 3 s.
QByteArray exchange(quint16 port, const QByteArray& request, bool* closed = nullptr)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return {};
    socket.write(request);
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            got += socket.readAll();
            return socket.state() != QAbstractSocket::ConnectedState;
        },
        3000);
    if (closed)
        *closed = socket.state() != QAbstractSocket::ConnectedState;
    return got + socket.readAll();
}

// The upgrade of a raw connection that answers nothing after it, pings
// included: a client gone silent.
bool openSilent(QTcpSocket& raw, quint16 port, const QByteArray& path, const QString& token)
{
    raw.connectToHost(QHostAddress::LocalHost, port);
    if (!raw.waitForConnected(3000))
        return false;
    raw.write("GET " + path
              + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nAuthorization: Bearer "
              + token.toLatin1() + "\r\n\r\n");
    QByteArray got;
    return QTest::qWaitFor(
               [&] {
                   got += raw.readAll();
                   return got.contains("\r\n\r\n");
               },
               3000 * kSlowdown)
        && got.startsWith("HTTP/1.1 101");
}

QJsonObject frame(const QString& type, const QJsonObject& payload)
{
    return { { "type"_L1, type }, { "payload"_L1, payload } };
}

} // namespace bounds

using namespace bounds;

class TestDevServerBounds : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // After the call ends, the callee's token neither validates nor joins,
    // and the room is gone with its participants told to leave.
    void callTokenEndsWithTheCall()
    {
        DevServer server;
        QVERIFY(server.listen() != 0);
        CallSettings settings;
        settings.mediaKey = MediaSigningKey::random();
        LocalMediaServer media(*settings.mediaKey);
        QVERIFY(media.listen() != 0);
        settings.mediaUrl = media.url().toString();
        server.calls().configure(settings);
        linkCallsToMedia(server.calls(), media);

        Socket ada, ben;
        QVERIFY(ada.open(server, u"presence:org_acme"_s, server.state().createSession(u"usr_ada"_s).token));
        QVERIFY(ben.open(server, u"presence:org_acme"_s, server.state().createSession(u"usr_ben"_s).token));
        ada.send(u"voice:call"_s, { { "targetUserId"_L1, u"usr_ben"_s } });
        QTRY_COMPARE(ben.of(u"voice:ring"_s).size(), 1);
        const QString callId = ben.of(u"voice:ring"_s).first().value("callId"_L1).toString();
        ben.send(u"voice:answer"_s, { { "callId"_L1, callId } });
        QTRY_COMPARE(ben.of(u"voice:token"_s).size(), 1);
        const QString token = ben.of(u"voice:token"_s).first().value("token"_L1).toString();
        const QString room = ben.of(u"voice:token"_s).first().value("roomName"_L1).toString();

        const auto validate = [&] {
            return exchange(media.url().port(),
                            "GET /rtc/validate?access_token=" + token.toLatin1()
                                + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                .left(12);
        };
        QCOMPARE(validate(), QByteArray("HTTP/1.1 200"));
        QWebSocket inRoom;
        QUrl rtc = media.url();
        rtc.setPath(u"/rtc"_s);
        QNetworkRequest join(rtc);
        join.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        QSignalSpy joined(&inRoom, &QWebSocket::binaryMessageReceived);
        inRoom.open(join);
        QVERIFY(joined.wait(5000 * kSlowdown));
        QCOMPARE(media.rooms().size(), 1);
        QCOMPARE(media.rooms().first()["name"_L1].toString(), room);

        ada.send(u"voice:end"_s, { { "callId"_L1, callId } });
        QTRY_COMPARE(ben.of(u"voice:call-ended"_s).size(), 1);
        QTRY_COMPARE(inRoom.state(), QAbstractSocket::UnconnectedState);
        QVERIFY(media.rooms().isEmpty());
        QCOMPARE(validate(), QByteArray("HTTP/1.1 401"));
        QWebSocket again;
        QSignalSpy closed(&again, &QWebSocket::disconnected);
        again.open(join);
        QVERIFY(closed.wait(5000 * kSlowdown));
        QVERIFY(media.rooms().isEmpty());
        QCOMPARE(media.connectionCount(), 0);
    }

    // An upgrade whose token passed but whose handshake failed leaves no
    // record behind for the next connection from that port.
    void failedHandshakeForgotten()
    {
        const MediaSigningKey key = MediaSigningKey::random();
        LocalMediaServer media(key);
        QVERIFY(media.listen() != 0);
        const QByteArray token = media.mintToken(u"usr_ada"_s, u"Ada"_s, u"room_x"_s).toLatin1();
        const QByteArray reply = exchange(media.url().port(),
                                          "GET /rtc HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                          "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                          "Authorization: Bearer "
                                              + token + "\r\n\r\n");
        QVERIFY(!reply.startsWith("HTTP/1.1 101"));
        QTRY_COMPARE(media.pendingUpgrades(), 0);
    }

    // A second call while the first still rings is refused at once; call
    // frames beyond the rate are refused with the error event.
    void oneRingingCallPerCaller()
    {
        DevServer server;
        QVERIFY(server.listen() != 0);
        Socket ada, ben;
        QVERIFY(ada.open(server, u"presence:org_acme"_s, server.state().createSession(u"usr_ada"_s).token));
        QVERIFY(ben.open(server, u"presence:org_acme"_s, server.state().createSession(u"usr_ben"_s).token));
        ada.send(u"voice:call"_s, { { "targetUserId"_L1, u"usr_ben"_s } });
        QTRY_COMPARE(ada.of(u"voice:call-state"_s).size(), 1);
        ada.send(u"voice:call"_s, { { "targetUserId"_L1, u"usr_ben"_s } });
        QTRY_COMPARE(ada.of(u"voice:call-ended"_s).size(), 1);
        const QJsonObject refused = ada.of(u"voice:call-ended"_s).first();
        QCOMPARE(refused.value("reason"_L1).toString(), u"error"_s);
        QVERIFY(refused.value("callId"_L1).toString() != ada.of(u"voice:call-state"_s).first().value("callId"_L1));
        QCOMPARE(server.calls().calls().size(), 1);
        QCOMPARE(ben.of(u"voice:ring"_s).size(), 1);

        for (int i = 0; i < 300; ++i)
            ada.send(u"voice:call"_s, { { "targetUserId"_L1, u"usr_ben"_s } });
        QTRY_VERIFY(!ada.of(u"error"_s).isEmpty());
        QCOMPARE(ada.of(u"error"_s).first().value("type"_L1).toString(), u"voice:call"_s);
        QTest::qWait(100);
        QCOMPARE(server.calls().calls().size(), 1);
        QCOMPARE(ben.of(u"voice:ring"_s).size(), 1);
    }

    // An emoji is one emoji or one shortcode; a message has a bounded
    // number of different reactions. Refusals come back as the error event.
    void reactionsBounded_data()
    {
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<bool>("taken");
        QTest::newRow("one emoji") << u"👍"_s << true;
        QTest::newRow("a joined family") << u"👨‍👩‍👧‍👦"_s << true;
        QTest::newRow("a flag") << u"🇫🇷"_s << true;
        QTest::newRow("a shortcode") << u":party_parrot:"_s << true;
        QTest::newRow("two emoji") << u"👍👍"_s << false;
        QTest::newRow("20,000 characters") << QString(20000, u'x') << false;
        QTest::newRow("a long shortcode") << (u":"_s + QString(70, u'a') + u":"_s) << false;
        QTest::newRow("empty") << QString() << false;
    }
    void reactionsBounded()
    {
        QFETCH(QString, emoji);
        QFETCH(bool, taken);
        DevServer server;
        QVERIFY(server.listen() != 0);
        const QString messageId = server.state().conversations.messages(u"chn_demo"_s).first().id;
        Socket ada;
        QVERIFY(ada.open(server, u"chat:chn_demo"_s, server.state().createSession(u"usr_ada"_s).token));
        ada.send(u"reaction:add"_s, { { "messageId"_L1, messageId }, { "emoji"_L1, emoji } });
        QTRY_COMPARE(ada.of(u"reaction:added"_s).size() + ada.of(u"error"_s).size(), 1);
        QCOMPARE(ada.of(u"reaction:added"_s).size(), taken ? 1 : 0);
        QCOMPARE(server.state().conversations.message(messageId)->reactions.size(), taken ? 1 : 0);
        if (!taken)
            QCOMPARE(ada.of(u"error"_s).first().value("type"_L1).toString(), u"reaction:add"_s);
    }
    void distinctReactionsCapped()
    {
        DevServer server;
        QVERIFY(server.listen() != 0);
        const QString messageId = server.state().conversations.messages(u"chn_demo"_s).first().id;
        server.state().conversations.message(messageId)->reactions.clear();
        Socket ada, ben;
        QVERIFY(ada.open(server, u"chat:chn_demo"_s, server.state().createSession(u"usr_ada"_s).token));
        QVERIFY(ben.open(server, u"chat:chn_demo"_s, server.state().createSession(u"usr_ben"_s).token));
        const auto emojiAt = [](int i) { return u":r%1:"_s.arg(i); };
        const int cap = int(ConversationStore::kMaxDistinctReactions);
        for (int i = 0; i < cap + 5; ++i)
            ada.send(u"reaction:add"_s, { { "messageId"_L1, messageId }, { "emoji"_L1, emojiAt(i) } });
        QTRY_COMPARE(ada.of(u"reaction:added"_s).size() + ada.of(u"error"_s).size(), cap + 5);
        QCOMPARE(ada.of(u"error"_s).size(), 5);
        QCOMPARE(server.state().conversations.message(messageId)->reactions.size(), cap);
        // Another person may still join a reaction that is there.
        ben.send(u"reaction:add"_s, { { "messageId"_L1, messageId }, { "emoji"_L1, emojiAt(0) } });
        ben.send(u"reaction:add"_s, { { "messageId"_L1, messageId }, { "emoji"_L1, emojiAt(cap + 9) } });
        QTRY_COMPARE(ben.of(u"error"_s).size(), 1);
        QCOMPARE(server.state().conversations.message(messageId)->reactions.size(), cap + 1);
    }

    // The same rule as a send: an edit needs text, or attachments to keep.
    void emptyEditRefused()
    {
        DevServer server;
        QVERIFY(server.listen() != 0);
        Socket ada;
        QVERIFY(ada.open(server, u"chat:chn_demo"_s, server.state().createSession(u"usr_ada"_s).token));
        ada.send(u"message:send"_s, { { "content"_L1, u"first"_s } });
        QTRY_COMPARE(ada.of(u"message:new"_s).size(), 1);
        const QString id = ada.of(u"message:new"_s).first().value("id"_L1).toString();
        for (const QString& empty : { QString(), u"  \n "_s })
            ada.send(u"message:edit"_s, { { "messageId"_L1, id }, { "content"_L1, empty } });
        ada.send(u"message:edit"_s, { { "messageId"_L1, id }, { "content"_L1, u"second"_s } });
        QTRY_COMPARE(ada.of(u"message:edit"_s).size(), 1);
        QCOMPARE(ada.of(u"error"_s).size(), 2);
        QCOMPARE(ada.of(u"message:edit"_s).first().value("content"_L1).toString(), u"second"_s);
        QCOMPARE(server.state().conversations.message(id)->content, u"second"_s);
    }

    // A resend with a tempId already stored, by the socket or the procedure
    // in any order, is answered with the stored message, stored once.
    void resendStoredOnceByEitherPath()
    {
        DevServer server;
        QVERIFY(server.listen() != 0);
        const QString token = server.state().createSession(u"usr_ada"_s).token;
        Socket ada, ben;
        QVERIFY(ada.open(server, u"chat:chn_demo"_s, token));
        QVERIFY(ben.open(server, u"chat:chn_demo"_s, server.state().createSession(u"usr_ben"_s).token));
        const auto stored = [&] { return server.state().conversations.messages(u"chn_demo"_s).size(); };
        const qsizetype before = stored();
        const auto procedure = [&](const QString& tempId) {
            const HttpReply reply = server.handle(
                post(u"/api/rpc/conversation/send"_s,
                     json({ { "channelId"_L1, u"chn_demo"_s }, { "content"_L1, u"hello"_s }, { "tempId"_L1, tempId } }),
                     token));
            return std::make_pair(reply.status, QJsonDocument::fromJson(reply.body).object());
        };

        // The socket first, then the procedure.
        ada.send(u"message:send"_s, { { "content"_L1, u"hello"_s }, { "tempId"_L1, u"T-1"_s } });
        QTRY_COMPARE(ada.of(u"message:new"_s).size(), 1);
        const QString first = ada.of(u"message:new"_s).first().value("id"_L1).toString();
        const auto [status, again] = procedure(u"T-1"_s);
        QCOMPARE(status, 200);
        QCOMPARE(again.value("id"_L1).toString(), first);
        QCOMPARE(stored(), before + 1);

        // The procedure first, twice, then the socket.
        const auto [status2, viaProcedure] = procedure(u"T-2"_s);
        QCOMPARE(status2, 200);
        const QString second = viaProcedure.value("id"_L1).toString();
        QCOMPARE(procedure(u"T-2"_s).second.value("id"_L1).toString(), second);
        QCOMPARE(stored(), before + 2);
        ada.send(u"message:send"_s, { { "content"_L1, u"hello"_s }, { "tempId"_L1, u"T-2"_s } });
        QTRY_COMPARE(ada.of(u"message:new"_s).size(), 3);
        QCOMPARE(ada.of(u"message:new"_s).last().value("id"_L1).toString(), second);
        QCOMPARE(ada.of(u"message:new"_s).last().value("tempId"_L1).toString(), u"T-2"_s);
        QCOMPARE(stored(), before + 2);
        // The others heard each message once.
        QTest::qWait(100);
        QCOMPARE(ben.of(u"message:new"_s).size(), 2);
    }

    // Every picture the server takes is refused by the size its header
    // claims, before anything is decoded.
    void hugePicturesRefusedUndecoded()
    {
        DevServer server;
        const QString token = server.state().createSession(u"usr_ada"_s).token;
        const QByteArray huge = jpegClaiming(5000, 5000);
        QVERIFY(huge.size() < 1024);
        QCOMPARE(pictureRefusal(huge).has_value(), true);
        QVERIFY(!pictureRefusal(pngOf(QSize(64, 64))));
        QVERIFY(pictureRefusal(pngOf(QSize(17000, 1))));

        server.state().channel(u"chn_demo"_s)->roles.insert(u"usr_ada"_s, u"owner"_s);
        const auto upload = [&](const QString& path, const char* part, const QByteArray& bytes) {
            const QByteArray boundary = Multipart::newBoundary();
            const QByteArray body = Multipart::imageBody(boundary, part, u"p.jpg"_s, bytes);
            return server.handle(post(path, body, token, "multipart/form-data; boundary=" + boundary)).status;
        };
        const int decodes = pictureDecodeCount();
        QCOMPARE(upload(u"/api/user/avatar"_s, "avatar", huge), 400);
        QCOMPARE(upload(u"/api/channel/chn_demo/image"_s, "image", huge), 400);
        QJsonObject feedback { { "type"_L1, u"bug"_s },
                               { "message"_L1, u"Big"_s },
                               { "screenshot"_L1, QString::fromLatin1(huge.toBase64()) } };
        QCOMPARE(server.handle(post(u"/api/rpc/feedback/submit"_s, json(feedback), token)).status, 400);
        QCOMPARE(pictureDecodeCount(), decodes);
        QVERIFY(server.state().feedback.reports.isEmpty());

        // A real picture within the bounds is decoded and taken.
        const QByteArray boundary = Multipart::newBoundary();
        const QByteArray small = Multipart::imageBody(boundary, "avatar", u"p.png"_s, pngOf(QSize(64, 64)));
        QCOMPARE(
            server.handleAndWait(post(u"/api/user/avatar"_s, small, token, "multipart/form-data; boundary=" + boundary))
                .status,
            200);
        QCOMPARE(pictureDecodeCount(), decodes + 1);
    }

    // A camera's photo is taken as an avatar and as a channel's picture,
    // decoded off the server's thread and kept at display size; what no real
    // picture is gets its reason in the reply.
    void cameraPhotosAreTakenAndBombsRefused()
    {
        DevServer server;
        const quint16 port = server.listen();
        QVERIFY(port != 0);
        const QString token = server.state().createSession(u"usr_ada"_s).token;
        server.state().channel(u"chn_demo"_s)->roles.insert(u"usr_ada"_s, u"owner"_s);
        const auto upload = [&](const QString& path, const char* part, const QByteArray& bytes) {
            // A manager of its own each time: a cookie kept from the last
            // reply would bring the origin check in.
            QNetworkAccessManager network;
            const QByteArray boundary = Multipart::newBoundary();
            QNetworkRequest request(QUrl(u"http://127.0.0.1:%1%2"_s.arg(port).arg(path)));
            request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
            request.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data; boundary=" + boundary);
            QNetworkReply* reply = network.post(request, Multipart::imageBody(boundary, part, u"p.jpg"_s, bytes));
            if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 30000 * kSlowdown))
                qWarning("no reply to %s", qPrintable(path));
            reply->deleteLater();
            return std::pair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                             QJsonDocument::fromJson(reply->readAll()).object());
        };
        const auto storedSize = [&](const QString& address) {
            const std::optional<QString> id = server.state().fileIdOf(address);
            return id ? QImage::fromData(server.state().file(*id)->data).size() : QSize();
        };

        const QByteArray photo = cameraPhoto();
        QVERIFY(photo.size() < 50 * 1024 * 1024);
        const auto [avatarStatus, avatar] = upload(u"/api/user/avatar"_s, "avatar", photo);
        QCOMPARE(avatarStatus, 200);
        QVERIFY(lastPictureDecodeThread() && lastPictureDecodeThread() != QThread::currentThread());
        QCOMPARE(storedSize(avatar.value("image"_L1).toString()), QSize(2048, 1365));
        const auto [channelStatus, channel] = upload(u"/api/channel/chn_demo/image"_s, "image", photo);
        QCOMPARE(channelStatus, 200);
        QCOMPARE(storedSize(channel.value("image"_L1).toString()), QSize(2048, 1365));
        QCOMPARE(*server.state().channel(u"chn_demo"_s)->image, channel.value("image"_L1).toString());

        // A few hundred bytes that claim 48 megapixels, and a picture past
        // the pixel bound: refused undecoded, saying why.
        const int decodes = pictureDecodeCount();
        const auto [bombStatus, bomb] = upload(u"/api/channel/chn_demo/image"_s, "image", jpegClaiming(8000, 6000));
        QCOMPARE(bombStatus, 400);
        QVERIFY2(bomb.value("error"_L1).toString().contains(u"cannot hold a picture of 8000 × 6000 pixels"_s),
                 qPrintable(bomb.value("error"_L1).toString()));
        const auto [pastStatus, past] = upload(u"/api/user/avatar"_s, "avatar", jpegClaiming(12000, 9000));
        QCOMPARE(pastStatus, 400);
        QVERIFY2(past.value("error"_L1).toString().contains(u"megapixels"_s),
                 qPrintable(past.value("error"_L1).toString()));
        QCOMPARE(pictureDecodeCount(), decodes);
        QCOMPARE(*server.state().channel(u"chn_demo"_s)->image, channel.value("image"_L1).toString());
    }

    // Signing out ends the session's sockets (1008) and nothing more reaches
    // them; the same person's other session keeps its own. A session that
    // expires ends its sockets as well.
    void socketsEndWithTheirSession()
    {
        DevServer server;
        QVERIFY(server.listen() != 0);
        const QString dm = u"chat:chn_acme_dm_ada_ben"_s;
        const QString adaToken = server.state().createSession(u"usr_ada"_s).token;
        Socket adaChat, adaPresence, adaElsewhere, ben;
        QVERIFY(adaChat.open(server, dm, adaToken));
        QVERIFY(adaPresence.open(server, u"presence:org_acme"_s, adaToken));
        QVERIFY(adaElsewhere.open(server, dm, server.state().createSession(u"usr_ada"_s).token));
        QVERIFY(ben.open(server, dm, server.state().createSession(u"usr_ben"_s).token));

        QCOMPARE(server.handle(post(u"/api/auth/sign-out"_s, {}, adaToken)).status, 200);
        for (Socket* ended : { &adaChat, &adaPresence }) {
            QTRY_COMPARE(ended->socket.state(), QAbstractSocket::UnconnectedState);
            QCOMPARE(int(ended->socket.closeCode()), SocketHub::kPolicyViolation);
        }
        ben.send(u"message:send"_s, { { "content"_L1, u"after"_s }, { "tempId"_L1, u"t1"_s } });
        QTRY_COMPARE(adaElsewhere.of(u"message:new"_s).size(), 1);
        QVERIFY(adaChat.of(u"message:new"_s).isEmpty());

        Socket brief;
        QVERIFY(brief.open(server, dm, server.state().createSession(u"usr_ada"_s, 1).token));
        server.sockets().setHeartbeat(50, SocketHub::kSilenceLimitMs);
        QTRY_COMPARE_WITH_TIMEOUT(brief.socket.state(), QAbstractSocket::UnconnectedState, 5000 * kSlowdown);
        QCOMPARE(int(brief.socket.closeCode()), SocketHub::kPolicyViolation);
        QCOMPARE(adaElsewhere.socket.state(), QAbstractSocket::ConnectedState);
    }

    // A presence socket that answers no ping is dropped after the silence
    // limit: its person goes offline for the others and their calls end.
    // One that answers stays.
    void silentPresenceSocketDropped()
    {
        DevServer server;
        const quint16 port = server.listen();
        QVERIFY(port != 0);
        CallSettings settings;
        settings.partyGoneAfterMs = 100;
        server.calls().configure(settings);
        server.sockets().setHeartbeat(100, 400);
        Socket ben;
        QVERIFY(ben.open(server, u"presence:org_acme"_s, server.state().createSession(u"usr_ben"_s).token));
        QTcpSocket ada;
        QVERIFY(openSilent(ada, port, "/api/ws/presence:org_acme", server.state().createSession(u"usr_ada"_s).token));
        ben.send(u"voice:call"_s, { { "targetUserId"_L1, u"usr_ada"_s } });
        QTRY_COMPARE(server.calls().calls().size(), 1);

        const auto adaOffline = [&ben] {
            const QList<QJsonObject> updates = ben.of(u"presence:update"_s);
            return std::any_of(updates.begin(), updates.end(), [](const QJsonObject& u) {
                return u.value("userId"_L1) == u"usr_ada"_s && u.value("status"_L1) == u"OFFLINE"_s;
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(adaOffline(), 5000 * kSlowdown);
        QTRY_COMPARE(ada.state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(server.calls().calls().size(), 0);
        QCOMPARE(ben.socket.state(), QAbstractSocket::ConnectedState);
    }

    // A mark-read frame that repeats one id marks once and relays one event
    // per message newly read; marking again relays nothing. A frame beyond
    // the message size ends the socket.
    void markReadFloodMarksOnce()
    {
        DevServer server;
        QVERIFY(server.listen() != 0);
        const QString channel = u"chn_acme_general"_s;
        ConversationStore& store = server.state().conversations;
        const qint64 unread = store.unreadCount(channel, u"usr_ada"_s);
        QVERIFY(unread > 0);
        Socket ada, ben;
        QVERIFY(ada.open(server, u"chat:"_s + channel, server.state().createSession(u"usr_ada"_s).token));
        QVERIFY(ben.open(server, u"chat:"_s + channel, server.state().createSession(u"usr_ben"_s).token));
        const QString newest = store.messages(channel).last().id;
        QJsonArray ids;
        while (json({ { "messageIds"_L1, ids } }).size() < SocketHub::kMaxIncomingMessageBytes - 1024)
            ids.append(newest);
        ada.send(u"message:mark-read"_s, { { "messageIds"_L1, ids } });
        QTRY_COMPARE(qint64(ben.of(u"message:read"_s).size()), unread);
        QCOMPARE(store.unreadCount(channel, u"usr_ada"_s), 0);
        QSet<QString> relayed;
        for (const QJsonObject& read : ben.of(u"message:read"_s))
            relayed.insert(read.value("messageId"_L1).toString());
        QCOMPARE(qint64(relayed.size()), unread);

        ada.send(u"message:mark-read"_s, { { "messageIds"_L1, QJsonArray { newest } } });
        ada.send(u"typing:update"_s, { { "isTyping"_L1, true } });
        QTRY_COMPARE(ben.of(u"typing:start"_s).size(), 1);
        QCOMPARE(qint64(ben.of(u"message:read"_s).size()), unread);

        // 20,000 copies: more than a chat frame may carry.
        for (int i = 0; i < 20000; ++i)
            ids.append(newest);
        ada.send(u"message:mark-read"_s, { { "messageIds"_L1, ids } });
        QTRY_COMPARE(ada.socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(int(ada.socket.closeCode()), int(QWebSocketProtocol::CloseCodeTooMuchData));
    }

    // A newer presence socket of the same session and workspace replaces
    // the older; one person holds a few at most.
    void presenceSocketsBounded()
    {
        DevServer server;
        QVERIFY(server.listen() != 0);
        const QString token = server.state().createSession(u"usr_ada"_s).token;
        Socket first, second;
        QVERIFY(first.open(server, u"presence:org_acme"_s, token));
        QVERIFY(second.open(server, u"presence:org_acme"_s, token));
        QTRY_COMPARE(first.socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(int(first.socket.closeCode()), SocketHub::kPolicyViolation);
        QCOMPARE(server.sockets().connectionCount(), 1);

        std::vector<std::unique_ptr<Socket>> more;
        for (int i = 0; i < SocketHub::kMaxPresencePerUser + 3; ++i) {
            more.push_back(std::make_unique<Socket>());
            (void)more.back()->open(server, u"presence:org_acme"_s, server.state().createSession(u"usr_ada"_s).token);
        }
        QTRY_COMPARE(server.sockets().connectionCount(), SocketHub::kMaxPresencePerUser);
        QCOMPARE(second.socket.state(), QAbstractSocket::ConnectedState);
    }

    // One call per person at a time: a member already in a call is busy to
    // a second caller, and one in a call places no other. The call rate is
    // the person's, whatever number of sockets send.
    void callsBoundedPerPerson()
    {
        DevServer server;
        QVERIFY(server.listen() != 0);
        Socket ada, ben, cy;
        QVERIFY(ada.open(server, u"presence:org_acme"_s, server.state().createSession(u"usr_ada"_s).token));
        QVERIFY(ben.open(server, u"presence:org_acme"_s, server.state().createSession(u"usr_ben"_s).token));
        QVERIFY(cy.open(server, u"presence:org_acme"_s, server.state().createSession(u"usr_cy"_s).token));
        ada.send(u"voice:call"_s, { { "targetUserId"_L1, u"usr_ben"_s } });
        QTRY_COMPARE(ben.of(u"voice:ring"_s).size(), 1);
        ben.send(u"voice:answer"_s, { { "callId"_L1, ben.of(u"voice:ring"_s).first().value("callId"_L1) } });
        QTRY_COMPARE(ben.of(u"voice:token"_s).size(), 1);

        cy.send(u"voice:call"_s, { { "targetUserId"_L1, u"usr_ben"_s } });
        QTRY_COMPARE(cy.of(u"voice:call-ended"_s).size(), 1);
        QCOMPARE(cy.of(u"voice:call-ended"_s).first().value("reason"_L1).toString(), u"busy"_s);
        ada.send(u"voice:call"_s, { { "targetUserId"_L1, u"usr_cy"_s } });
        QTRY_COMPARE(ada.of(u"voice:call-ended"_s).size(), 1);
        QCOMPARE(ada.of(u"voice:call-ended"_s).first().value("reason"_L1).toString(), u"error"_s);
        QCOMPARE(server.calls().calls().size(), 1);
        QVERIFY(cy.of(u"voice:ring"_s).isEmpty());

        // A second session of Cy's: together over the rate.
        Socket cyElsewhere;
        QVERIFY(cyElsewhere.open(server, u"presence:org_acme"_s, server.state().createSession(u"usr_cy"_s).token));
        for (int i = 0; i < 15; ++i) {
            cy.send(u"voice:end"_s, { { "callId"_L1, u"call_none"_s } });
            cyElsewhere.send(u"voice:end"_s, { { "callId"_L1, u"call_none"_s } });
        }
        const auto rateRefusals = [](const Socket& s) {
            const QList<QJsonObject> errors = s.of(u"error"_s);
            return std::count_if(errors.begin(), errors.end(), [](const QJsonObject& e) {
                return e.value("message"_L1).toString() == u"Too many call messages"_s;
            });
        };
        QTRY_VERIFY(rateRefusals(cy) + rateRefusals(cyElsewhere) >= 10);
    }

    // A connection that sends nothing is closed after its idle time without
    // a word, as is a kept-alive one: a request a client sends on it at that
    // moment must not take an unasked 408 for its reply. One that stops in
    // its head gets 408
    // after the head time-out; a socket is not closed, and one peer holds
    // only so many HTTP connections.
    void idleConnectionsClosed()
    {
        DevServer::Options options;
        options.http.headTimeoutMs = 300;
        options.http.idleTimeoutMs = 300;
        DevServer server(options);
        const quint16 port = server.listen();
        QVERIFY(port != 0);
        QTcpSocket silent, half, kept;
        for (QTcpSocket* s : { &silent, &half, &kept }) {
            s->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(s->waitForConnected(3000));
        }
        half.write("GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        kept.write("GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        Socket presence;
        QVERIFY(presence.open(server, u"presence:org_acme"_s, server.state().createSession(u"usr_ada"_s).token));
        QByteArray silentGot, halfGot, keptGot;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         silentGot += silent.readAll();
                         halfGot += half.readAll();
                         keptGot += kept.readAll();
                         return silent.state() == QAbstractSocket::UnconnectedState
                             && half.state() == QAbstractSocket::UnconnectedState
                             && kept.state() == QAbstractSocket::UnconnectedState;
                     },
                     5000 * kSlowdown),
                 "idle connections still open");
        QVERIFY2(silentGot.isEmpty(), silentGot.constData());
        QVERIFY2(halfGot.startsWith("HTTP/1.1 408"), halfGot.constData());
        QVERIFY2(keptGot.startsWith("HTTP/1.1 404"), keptGot.constData());
        QCOMPARE(presence.socket.state(), QAbstractSocket::ConnectedState);

        DevServer::Options capped;
        capped.http.maxConnectionsPerPeer = 3;
        DevServer small(capped);
        const quint16 smallPort = small.listen();
        QVERIFY(smallPort != 0);
        std::vector<std::unique_ptr<QTcpSocket>> open;
        for (int i = 0; i < 3; ++i) {
            open.push_back(std::make_unique<QTcpSocket>());
            open.back()->connectToHost(QHostAddress::LocalHost, smallPort);
            QVERIFY(open.back()->waitForConnected(3000));
        }
        QTest::qWait(100);
        QVERIFY(exchange(smallPort, "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").startsWith("HTTP/1.1 503"));
        open.pop_back();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return exchange(smallPort, "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                    .startsWith("HTTP/1.1 404");
            },
            3000 * kSlowdown));
        // Sockets count while open, and no longer once closed.
        for (int i = 0; i < 4; ++i) {
            Socket chat;
            QVERIFY(chat.open(small, u"chat:chn_demo"_s, small.state().createSession(u"usr_ada"_s).token));
            chat.socket.close();
            QTRY_COMPARE(small.sockets().connectionCount(), 0);
        }
    }

    // A body that keeps coming takes as long as it needs, however long past
    // the body time-out: an attachment on a slow link, paced. One that
    // stops for that long is answered 408.
    void aSlowBodyFinishesAndAStalledOneTimesOut()
    {
        DevServer::Options options;
        options.http.bodyTimeoutMs = 300;
        DevServer server(options);
        const quint16 port = server.listen();
        QVERIFY(port != 0);
        const QString token = server.state().createSession(u"usr_ada"_s).token;
        QImage noise(160, 160, QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, quint32((x * 2654435761u) ^ (y * 40503u)));
        QByteArray picture;
        QBuffer buffer(&picture);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(noise.save(&buffer, "PNG"));
        const QByteArray boundary = Multipart::newBoundary();
        const QByteArray body
            = Multipart::attachmentBody(boundary, { picture, u"slow.png"_s, u"image/png"_s, 160, 160, std::nullopt });
        const QByteArray head = "POST /api/upload/attachment HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
            + token.toLatin1() + "\r\nContent-Type: multipart/form-data; boundary=" + boundary
            + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";

        // 16 pieces 100 ms apart: five times the body time-out in all.
        constexpr int kPieces = 16;
        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(slow.waitForConnected(3000));
        slow.write(head);
        const qsizetype piece = body.size() / kPieces + 1;
        int sent = 0;
        QTimer pacer;
        QObject::connect(&pacer, &QTimer::timeout, &slow, [&] {
            if (sent * piece < body.size())
                slow.write(body.mid(sent * piece, piece));
            ++sent;
        });
        pacer.start(100);
        QByteArray got;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         got += slow.readAll();
                         return got.contains("\r\n\r\n") || slow.state() != QAbstractSocket::ConnectedState;
                     },
                     10000 * kSlowdown),
                 got.constData());
        QVERIFY2(sent >= kPieces - 1, QByteArray::number(sent).constData());
        QVERIFY2(got.startsWith("HTTP/1.1 200"), got.constData());
        pacer.stop();

        QElapsedTimer clock;
        clock.start();
        const QByteArray stalled = exchange(port, head + body.left(body.size() / 2));
        QVERIFY2(stalled.startsWith("HTTP/1.1 408"), stalled.constData());
        QVERIFY(clock.elapsed() >= 250);
    }

    // A stranger holding idle connections from an address shuts nobody else
    // out: the oldest of those that never finished a head make room. A
    // hundred people behind the one address all get in, each with a
    // presence socket and a kept-alive connection.
    void oneAddressSharedByManyAndAStranger()
    {
        (void)DevServer::raiseOpenFileLimit();
        DevServer server;
        const quint16 port = server.listen();
        QVERIFY(port != 0);
        std::vector<std::unique_ptr<QTcpSocket>> stranger;
        // Connected as the server accepts them: beyond its backlog a blocking
        // wait would wait for good.
        for (int i = 0; i < 300; ++i) {
            stranger.push_back(std::make_unique<QTcpSocket>());
            stranger.back()->connectToHost(QHostAddress::LocalHost, port);
            if (i % 20 == 19)
                QTest::qWait(20);
        }
        QTest::qWait(200);
        const QByteArray ben = server.state().createSession(u"usr_ben"_s).token.toLatin1();
        const QByteArray asBen
            = "GET /api/auth/get-session HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + ben + "\r\n";
        for (int i = 0; i < 13; ++i) {
            const QByteArray got = exchange(port, asBen + "Connection: close\r\n\r\n");
            QVERIFY2(got.startsWith("HTTP/1.1 200"), got.left(80).constData());
        }
        Socket presence;
        QVERIFY(presence.open(server, u"presence:org_acme"_s, QString::fromLatin1(ben)));
        QTRY_VERIFY(std::count_if(stranger.begin(), stranger.end(),
                                  [](const auto& s) { return s->state() == QAbstractSocket::ConnectedState; })
                    <= HttpLimits().maxUnheadedPerPeer);
        stranger.clear();

        struct Person {
            Socket presence;
            QTcpSocket kept;
        };
        std::vector<std::unique_ptr<Person>> people;
        for (int i = 0; i < 100; ++i) {
            const QString id = u"usr_office_%1"_s.arg(i);
            server.state().addUser({ id, u"office%1@zelk.test"_s.arg(i) });
            server.state().workspaces.memberships.append({ u"mem_"_s + id, id, u"org_acme"_s, u"member"_s });
            const QString token = server.state().createSession(id).token;
            people.push_back(std::make_unique<Person>());
            Person& p = *people.back();
            QVERIFY(p.presence.open(server, u"presence:org_acme"_s, token));
            p.kept.connectToHost(QHostAddress::LocalHost, port);
            p.kept.write("GET /api/auth/get-session HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                         + token.toLatin1() + "\r\n\r\n");
        }
        for (const auto& p : people) {
            QByteArray got;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    got += p->kept.readAll();
                    return got.contains("\r\n\r\n");
                },
                3000 * kSlowdown));
            QVERIFY2(got.startsWith("HTTP/1.1 200"), got.left(80).constData());
            QCOMPARE(p->presence.socket.state(), QAbstractSocket::ConnectedState);
        }
    }

    // Held to few open files, the server takes what it can, waits while
    // accepting fails, and answers again once the idle connections it
    // closed freed theirs.
    void acceptBacksOffWhenOutOfFiles()
    {
        DevServer::Options options;
        options.http.headTimeoutMs = 400;
        options.http.idleTimeoutMs = 400;
        DevServer server(options);
        const quint16 port = server.listen();
        QVERIFY(port != 0);
        rlimit saved {};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
        struct Restore {
            rlimit limit;
            ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
        } restore { saved };
        // The clients are in this process too: connected first, so that
        // the descriptors left are the server's alone.
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 40; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(idle.back()->waitForConnected(3000));
        }
        rlimit lowered = saved;
        lowered.rlim_cur = rlim_t(QDir(u"/proc/self/fd"_s).count()) + 8;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        QTest::qWait(200);
        // Each is closed in its turn, accepted late or early.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return std::all_of(idle.begin(), idle.end(), [](const auto& s) {
                             return s->state() == QAbstractSocket::UnconnectedState;
                         });
                     },
                     15000 * kSlowdown),
                 "idle connections still open");
        idle.clear();
        const QByteArray answer
            = exchange(port, "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QVERIFY2(answer.startsWith("HTTP/1.1 404"), answer.constData());
    }

    // The executable lifts its soft limit of open files to the hard one.
    void openFileLimitRaised()
    {
        rlimit limit {};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
        if (limit.rlim_max < 2048)
            QSKIP("the hard limit leaves nothing to raise");
        rlimit lowered = limit;
        lowered.rlim_cur = 1024;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        const quint64 raised = DevServer::raiseOpenFileLimit();
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
        QCOMPARE(quint64(limit.rlim_cur), quint64(limit.rlim_max));
        QCOMPARE(raised, quint64(limit.rlim_max));
    }

    // An upload's file name is cut to 255 bytes between characters, a type
    // with an overlong name refused; a person's uploads never sent are
    // capped, the oldest let go with their files, and they expire.
    void uploadNamesTypesAndPendingBounded()
    {
        DevServer server;
        server.state().baseUrl = u"http://127.0.0.1:1"_s;
        const QString token = server.state().createSession(u"usr_ada"_s).token;
        const auto upload = [&](const QString& name, const QString& type) {
            const QByteArray boundary = Multipart::newBoundary();
            Multipart::Attachment file { pngOf(QSize(4, 4)), name, type, 4, 4, std::nullopt };
            const HttpReply reply
                = server.handle(post(u"/api/upload/attachment"_s, Multipart::attachmentBody(boundary, file), token,
                                     "multipart/form-data; boundary=" + boundary));
            return std::make_pair(reply.status, QJsonDocument::fromJson(reply.body).object());
        };
        // "é" is two bytes: 255 falls inside one.
        const auto [named, long_] = upload(QString(2 * 1024 * 1024, u'\u00e9'), u"image/png"_s);
        QCOMPARE(named, 200);
        QCOMPARE(long_.value("filename"_L1).toString(), QString(127, u'\u00e9'));
        QCOMPARE(upload(u"p.png"_s, u"image/"_s + QString(128, u'a')).first, 400);
        QCOMPARE(upload(u"p.png"_s, u"image/"_s + QString(2 * 1024 * 1024, u'a')).first, 400);
        QCOMPARE(upload(u"p.png"_s, u"image/"_s + QString(127, u'a')).first, 200);

        QStringList urls { long_.value("url"_L1).toString() };
        for (int i = 0; i < ConversationStore::kMaxPendingUploads + 5; ++i)
            urls.append(upload(u"p.png"_s, u"image/png"_s).second.value("url"_L1).toString());
        ConversationStore& store = server.state().conversations;
        QCOMPARE(store.pendingUploads(u"usr_ada"_s), ConversationStore::kMaxPendingUploads);
        QVERIFY(!server.state().fileIdOf(urls.first()));
        QVERIFY(server.state().fileIdOf(urls.last()));

        // An hour on, the next upload of anyone lets them all go.
        Attachment later;
        later.id = u"att_later"_s;
        (void)store.addUpload(u"usr_ben"_s, later,
                              QDateTime::currentDateTimeUtc().addSecs(ConversationStore::kUploadLifetimeSeconds + 1));
        QCOMPARE(store.pendingUploads(u"usr_ada"_s), 0);
    }

    // A picture's file name is cut as an attachment's is: a 1 MB name of
    // an avatar leaves an address of a few hundred bytes.
    void pictureNamesCutAsAttachmentNamesAre()
    {
        DevServer server;
        server.state().baseUrl = u"http://127.0.0.1:1"_s;
        const QString token = server.state().createSession(u"usr_ada"_s).token;
        const QByteArray boundary = Multipart::newBoundary();
        const QByteArray jpeg = jpegClaiming(16, 16);
        const HttpReply reply = server.handleAndWait(
            post(u"/api/user/avatar"_s, Multipart::imageBody(boundary, "avatar", QString(1024 * 1024, u'\u00e9'), jpeg),
                 token, "multipart/form-data; boundary=" + boundary));
        QCOMPARE(reply.status, 200);
        const QString image = QJsonDocument::fromJson(reply.body).object().value("image"_L1).toString();
        QVERIFY2(image.size() < 1024, qPrintable(QString::number(image.size())));
        QVERIFY(image.endsWith(QString::fromLatin1(QUrl::toPercentEncoding(QString(127, u'\u00e9')))));
        QCOMPARE(server.state().user(u"usr_ada"_s)->image, image);
    }

    // A session's newer chat socket for a chat replaces the older: of twenty
    // one stays, and a message goes out to it once. A second device of the
    // same person keeps its own; one person's chat sockets are capped.
    void chatSocketsBoundedPerSession()
    {
        DevServer server;
        QVERIFY(server.listen() != 0);
        const QString ada = server.state().createSession(u"usr_ada"_s).token;
        std::vector<std::unique_ptr<Socket>> same;
        for (int i = 0; i < 20; ++i) {
            same.push_back(std::make_unique<Socket>());
            QVERIFY(same.back()->open(server, u"chat:chn_demo"_s, ada));
        }
        Socket device, ben;
        QVERIFY(device.open(server, u"chat:chn_demo"_s, server.state().createSession(u"usr_ada"_s).token));
        QVERIFY(ben.open(server, u"chat:chn_demo"_s, server.state().createSession(u"usr_ben"_s).token));
        QTRY_COMPARE(server.sockets().connectionCount(), 3);
        ben.send(u"message:send"_s, { { "content"_L1, u"once"_s }, { "tempId"_L1, u"tmp_once"_s } });
        QTRY_COMPARE(same.back()->of(u"message:new"_s).size(), 1);
        QTRY_COMPARE(device.of(u"message:new"_s).size(), 1);
        QTest::qWait(100);
        qsizetype heard = 0;
        for (const auto& socket : same)
            heard += socket->of(u"message:new"_s).size();
        QCOMPARE(heard, 1);

        std::vector<std::unique_ptr<Socket>> more;
        for (int i = 0; i < SocketHub::kMaxChatPerUser + 3; ++i) {
            more.push_back(std::make_unique<Socket>());
            (void)more.back()->open(server, u"chat:chn_demo"_s, server.state().createSession(u"usr_ada"_s).token);
        }
        QTRY_COMPARE(server.sockets().connectionCount(), SocketHub::kMaxChatPerUser + 1);
        QCOMPARE(device.socket.state(), QAbstractSocket::ConnectedState);
    }

    // An inbox lists the newest hundred of each kind, each preview cut.
    void inboxListsBounded()
    {
        DevServer server;
        for (int i = 0; i < 150; ++i) {
            const auto posted = server.state().conversations.post(
                { u"chn_acme_dm_ada_ben"_s, u"usr_ben"_s, u"@Ada Demo "_s + QString(7900, u'x') });
            QVERIFY(std::holds_alternative<const DevMessage*>(posted));
        }
        const HttpReply reply
            = server.handle(post(u"/api/rpc/recap/inbox"_s, json({ { "organizationId"_L1, u"org_acme"_s } }),
                                 server.state().createSession(u"usr_ada"_s).token));
        QCOMPARE(reply.status, 200);
        QVERIFY2(reply.body.size() < 200 * 1024, QByteArray::number(reply.body.size()).constData());
        const QJsonArray mentions = QJsonDocument::fromJson(reply.body).object().value("mentions"_L1).toArray();
        QCOMPARE(mentions.size(), 100);
        for (const QJsonValue& m : mentions)
            QVERIFY(m["preview"_L1].toString().size() <= 280);
        const QJsonArray awaiting = QJsonDocument::fromJson(reply.body).object().value("awaitingReply"_L1).toArray();
        for (const QJsonValue& c : awaiting)
            QVERIFY(c["lastMessagePreview"_L1].toString().size() <= 280);
    }

    // "Connection: close" is kept.
    void connectionCloseCloses()
    {
        DevServer server;
        const quint16 port = server.listen();
        QVERIFY(port != 0);
        bool closed = false;
        const QByteArray reply
            = exchange(port, "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", &closed);
        QVERIFY(reply.startsWith("HTTP/1.1 "));
        QVERIFY(closed);
    }

    // A header block beyond the bound is answered 431, not routed without
    // its headers; one within it, after another request on the same
    // connection, is routed as usual.
    void oversizeHeadersGet431()
    {
        DevServer server;
        const quint16 port = server.listen();
        QVERIFY(port != 0);
        const QByteArray big = "X-Filler: " + QByteArray(120 * 1024, 'a') + "\r\n";
        const QByteArray over = exchange(port, "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n" + big + "\r\n");
        QCOMPARE(over.left(12), QByteArray("HTTP/1.1 431"));

        const QByteArray fine = "X-Filler: " + QByteArray(30 * 1024, 'a') + "\r\n";
        const QByteArray twice
            = exchange(port,
                       "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fine
                           + "\r\nGET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fine + "Connection: close\r\n\r\n");
        QCOMPARE(twice.count("HTTP/1.1 404"), 2);
        QVERIFY(!twice.contains("431"));
    }
};

ZELK_TEST_GUILESS_MAIN(TestDevServerBounds)
#include "tst_devserver_bounds.moc"
