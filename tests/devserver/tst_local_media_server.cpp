#include "media/LocalMediaServer.h"
#include "platform/media/Sdp.h"
#include "platform/media/SignalCodec.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

using namespace zelk::media;
using devserver::LocalMediaServer;
using devserver::MediaGrant;
using devserver::MediaSigningKey;

namespace {

// A signalling client that speaks raw frames, as an SDK would.
struct RawClient {
    QWebSocket socket;
    QList<SignalResponse> received;

    RawClient()
    {
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray& frame) {
            if (auto response = media::decodeResponse(frame))
                received.append(*response);
        });
    }
    bool open(const QUrl& url, const QString& token, const QString& extraQuery = {})
    {
        QUrl rtc = url;
        rtc.setPath(QStringLiteral("/rtc"));
        rtc.setQuery(QStringLiteral("protocol=17&sdk=js&adaptive_stream=1&os=linux") + extraQuery);
        QNetworkRequest request(rtc);
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        socket.open(request);
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    void send(const SignalRequest& request) { socket.sendBinaryMessage(media::encodeRequest(request)); }
    int indexOf(SignalResponse::MessageCase kind, int from = 0) const
    {
        for (int i = from; i < received.size(); ++i)
            if (received[i].message_case() == kind)
                return i;
        return -1;
    }
    bool waitFor(SignalResponse::MessageCase kind, int from = 0)
    {
        return QTest::qWaitFor([&] { return indexOf(kind, from) >= 0; }, 5000);
    }
};

// One HTTP request on a raw socket: the status line and the body. The
// server runs on this thread, so the wait keeps the event loop turning.
std::pair<int, QByteArray> httpGet(quint16 port, const QByteArray& target, const QByteArray& headers = {})
{
    QTcpSocket socket;
    QByteArray reply;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { reply += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    QTest::qWaitFor(
        [&] {
            return socket.state() == QAbstractSocket::UnconnectedState
                || (reply.startsWith("HTTP/1.1 101") && reply.contains("\r\n\r\n"));
        },
        5000);
    const int status = reply.mid(9, 3).toInt();
    const qsizetype bodyAt = reply.indexOf("\r\n\r\n");
    return { status, bodyAt < 0 ? QByteArray() : reply.mid(bodyAt + 4) };
}

QByteArray upgradeHeaders(const QByteArray& token = {})
{
    QByteArray headers = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    if (!token.isEmpty())
        headers += "Authorization: Bearer " + token + "\r\n";
    return headers;
}

} // namespace

class TestLocalMediaServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<LocalMediaServer>(m_key);
        m_port = m_server->listen(0);
        QVERIFY(m_port);
    }
    void cleanup() { m_server.reset(); }

    void tokensAreCheckedBeforeTheUpgrade_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        auto token = [&](MediaGrant grant, const MediaSigningKey& key) {
            return devserver::mintMediaToken(key, grant).toLatin1();
        };
        const MediaGrant good { "ana", "Ana", "room", true, true, true, now - 10, now + 600 };
        MediaGrant expired = good;
        expired.expiresAt = now - 1;
        MediaGrant early = good;
        early.notBefore = now + 600;
        MediaGrant noJoin = good;
        noJoin.roomJoin = false;
        const MediaSigningKey other { "other", "another secret" };
        QTest::newRow("token in the header")
            << QByteArray("/rtc") << upgradeHeaders(token(good, m_key)) << 101 << QByteArray();
        QTest::newRow("token in the query") << "/rtc?access_token=" + token(good, m_key) + "&protocol=17&os=linux"
                                            << upgradeHeaders() << 101 << QByteArray();
        QTest::newRow("missing") << QByteArray("/rtc") << upgradeHeaders() << 401 << QByteArray("no access token");
        QTest::newRow("expired") << QByteArray("/rtc") << upgradeHeaders(token(expired, m_key)) << 401
                                 << QByteArray("expired");
        QTest::newRow("not yet valid") << QByteArray("/rtc") << upgradeHeaders(token(early, m_key)) << 401
                                       << QByteArray("not yet valid");
        QTest::newRow("wrong key") << QByteArray("/rtc") << upgradeHeaders(token(good, other)) << 401
                                   << QByteArray("bad signature");
        QTest::newRow("roomJoin false") << QByteArray("/rtc") << upgradeHeaders(token(noJoin, m_key)) << 401
                                        << QByteArray("no permission to join a room");
        QTest::newRow("the newer single-connection path")
            << QByteArray("/rtc/v1") << upgradeHeaders(token(good, m_key)) << 404 << QByteArray("not found");
        QTest::newRow("validate, good") << "/rtc/validate?access_token=" + token(good, m_key) << QByteArray() << 200
                                        << QByteArray("success");
        QTest::newRow("validate, expired")
            << QByteArray("/rtc/validate") << "Authorization: Bearer " + token(expired, m_key) + "\r\n"
            << 401 << QByteArray("expired");
    }
    void tokensAreCheckedBeforeTheUpgrade()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const auto [gotStatus, gotBody] = httpGet(m_port, target, headers);
        QCOMPARE(gotStatus, status);
        if (status != 101)
            QCOMPARE(gotBody, body);
    }

    void joinOfferAndTrickles()
    {
        RawClient client;
        QVERIFY(client.open(m_server->url(), m_server->mintToken("ana", "Ana", "room")));
        QVERIFY(client.waitFor(SignalResponse::kJoin));
        const JoinResponse join = client.received[client.indexOf(SignalResponse::kJoin)].join();
        QVERIFY(join.room().sid().starts_with("RM_"));
        QVERIFY(join.participant().sid().starts_with("PA_"));
        QCOMPARE(join.participant().identity(), "ana");
        QCOMPARE(join.participant().name(), "Ana");
        QCOMPARE(join.participant().state(), ParticipantInfo::JOINED);
        QVERIFY(join.participant().permission().can_publish());
        QVERIFY(join.ping_interval() > 0);
        QVERIFY(join.ping_timeout() > 0);
        QVERIFY(join.subscriber_primary());
        QVERIFY(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(media::fromStd(join.server_version())).hasMatch());
        QCOMPARE(join.server_info().protocol(), 16);

        QVERIFY(client.waitFor(SignalResponse::kOffer));
        const QList<media::SdpSection> sections
            = media::sdpSections(media::fromStd(client.received[client.indexOf(SignalResponse::kOffer)].offer().sdp()));
        QCOMPARE(sections.size(), 1);
        QCOMPARE(sections[0].kind, "application");
        QVERIFY(client.waitFor(SignalResponse::kTrickle));
        for (const SignalResponse& response : client.received) {
            if (!response.has_trickle())
                continue;
            const QJsonObject init
                = QJsonDocument::fromJson(QByteArray::fromStdString(response.trickle().candidateinit())).object();
            QVERIFY(init.value("candidate").isString());
            QVERIFY(!init.value("candidate").toString().isEmpty());
            QVERIFY(init.value("sdpMid").isString());
            QVERIFY(init.value("sdpMLineIndex").isDouble());
            QCOMPARE(response.trickle().target(), SUBSCRIBER);
        }
    }

    void requestsAnswered()
    {
        RawClient client;
        QVERIFY(client.open(m_server->url(), m_server->mintToken("ana", "Ana", "room")));
        QVERIFY(client.waitFor(SignalResponse::kJoin));
        // Unknown messages and text frames leave the connection working.
        client.socket.sendBinaryMessage(QByteArray::fromHex("fa0602 0800"));
        client.socket.sendTextMessage(QStringLiteral("{\"ping\":1}"));
        SignalRequest ping;
        ping.mutable_ping_req()->set_timestamp(123456);
        client.send(ping);
        QVERIFY(client.waitFor(SignalResponse::kPongResp));
        QCOMPARE(client.received[client.indexOf(SignalResponse::kPongResp)].pong_resp().last_ping_timestamp(), 123456);
        SignalRequest older;
        older.set_ping(77);
        client.send(older);
        QVERIFY(client.waitFor(SignalResponse::kPong));
        QCOMPARE(client.received[client.indexOf(SignalResponse::kPong)].pong(), 77);

        SignalRequest add;
        add.mutable_add_track()->set_cid("local-mic");
        add.mutable_add_track()->set_name("microphone");
        add.mutable_add_track()->set_source(MICROPHONE);
        client.send(add);
        QVERIFY(client.waitFor(SignalResponse::kTrackPublished));
        const TrackPublishedResponse published
            = client.received[client.indexOf(SignalResponse::kTrackPublished)].track_published();
        QCOMPARE(published.cid(), "local-mic");
        QVERIFY(published.track().sid().starts_with("TR_"));
        QCOMPARE(published.track().mime_type(), "audio/opus");
    }

    void trackIsNamedBeforeTheOfferCarryingIt()
    {
        m_server->startTone("room", "tone", 440);
        RawClient client;
        QVERIFY(client.open(m_server->url(), m_server->mintToken("ana", "Ana", "room")));
        QVERIFY(client.waitFor(SignalResponse::kOffer));
        const int join = client.indexOf(SignalResponse::kJoin);
        const int offerAt = client.indexOf(SignalResponse::kOffer);
        QVERIFY(join >= 0 && join < offerAt);
        QCOMPARE(client.received[join].join().other_participants_size(), 1);
        const ParticipantInfo tone = client.received[join].join().other_participants(0);
        QCOMPARE(tone.identity(), "tone");
        QCOMPARE(tone.tracks_size(), 1);
        QVERIFY(tone.tracks(0).sid().starts_with("TR_"));
        const QString trackSid = media::fromStd(tone.tracks(0).sid());
        const SessionDescription offer = client.received[offerAt].offer();
        QString streamId;
        QString trackId;
        QString mid;
        for (const media::SdpSection& section : media::sdpSections(media::fromStd(offer.sdp())))
            if (section.kind == "audio") {
                streamId = section.streamId;
                trackId = section.trackId;
                mid = section.mid;
            }
        QCOMPARE(streamId, media::fromStd(tone.sid()) + "|" + trackSid);
        QCOMPARE(trackId, trackSid);
        QCOMPARE(media::fromStd(offer.mid_to_track_id().at(media::toStd(mid))), trackSid);
    }

    // The tone flows towards a subscriber that never answers; its leaving
    // must not wait on the stuck branch, and the room goes on serving.
    void aSubscriberThatNeverConnectedLeavesCleanly()
    {
        m_server->startTone("room", "tone", 440);
        {
            RawClient silent;
            QVERIFY(silent.open(m_server->url(), m_server->mintToken("ana", "Ana", "room")));
            QVERIFY(silent.waitFor(SignalResponse::kOffer));
            QTest::qWait(1000);
            silent.socket.close();
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 5000);
        RawClient next;
        QVERIFY(next.open(m_server->url(), m_server->mintToken("ben", "Ben", "room")));
        QVERIFY(next.waitFor(SignalResponse::kJoin));
    }

    void resumeItCannotServeAsksForAReconnect()
    {
        RawClient client;
        QVERIFY(client.open(m_server->url(), m_server->mintToken("ana", "Ana", "room"), "&reconnect=1&sid=PA_gone"));
        QVERIFY(client.waitFor(SignalResponse::kLeave));
        QCOMPARE(client.received[client.indexOf(SignalResponse::kLeave)].leave().action(), LeaveRequest::RECONNECT);
    }

    void secondJoinOfTheSameIdentityReplacesTheFirst()
    {
        RawClient first;
        QVERIFY(first.open(m_server->url(), m_server->mintToken("ana", "Ana", "room")));
        QVERIFY(first.waitFor(SignalResponse::kJoin));
        RawClient second;
        QVERIFY(second.open(m_server->url(), m_server->mintToken("ana", "Ana", "room")));
        QVERIFY(second.waitFor(SignalResponse::kJoin));
        QVERIFY(first.waitFor(SignalResponse::kLeave));
        QCOMPARE(first.received[first.indexOf(SignalResponse::kLeave)].leave().reason(), DUPLICATE_IDENTITY);
        QTRY_COMPARE(m_server->connectionCount(), 1);
    }

    // A room closes, with any tone in it, once its last client has left and
    // none came back within the departure time-out; one back in time keeps it.
    void aRoomClosesWhenItsClientsHaveLeft()
    {
        LocalMediaServer::Options options;
        options.departureTimeoutMs = 1500;
        m_server = std::make_unique<LocalMediaServer>(m_key, options);
        QVERIFY(m_server->listen(0));
        QSignalSpy closed(m_server.get(), &LocalMediaServer::roomClosed);
        m_server->startTone("room", "tone", 440);
        const QString sid = m_server->rooms()[0][QStringLiteral("sid")].toString();
        {
            RawClient ana;
            QVERIFY(ana.open(m_server->url(), m_server->mintToken("ana", "Ana", "room")));
            QVERIFY(ana.waitFor(SignalResponse::kJoin));
        }
        QTRY_COMPARE(m_server->connectionCount(), 0);
        RawClient ben;
        QVERIFY(ben.open(m_server->url(), m_server->mintToken("ben", "Ben", "room")));
        QVERIFY(ben.waitFor(SignalResponse::kJoin));
        // Past the time-out that Ana's leaving started.
        QTest::qWait(2 * options.departureTimeoutMs);
        QCOMPARE(closed.size(), 0);
        QCOMPARE(m_server->rooms().size(), 1);
        QCOMPARE(m_server->rooms()[0][QStringLiteral("sid")].toString(), sid);

        ben.socket.close();
        QVERIFY(closed.wait(20000));
        QCOMPARE(closed.takeFirst().value(0).toString(), QStringLiteral("room"));
        QCOMPARE(m_server->rooms().size(), 0);
        QCOMPARE(m_server->packetsReceived("room", "tone"), -1);
    }

private:
    MediaSigningKey m_key { "dev-key", "dev secret for tests" };
    std::unique_ptr<LocalMediaServer> m_server;
    quint16 m_port = 0;
};

ZELK_TEST_GUILESS_MAIN(TestLocalMediaServer)
#include "tst_local_media_server.moc"
