/*
 * Runs a LocalMediaServer on the test's own thread and checks its token checks, signalling, room
 * lifetime and forwarded audio over loopback sockets. Plain HTTP requests show what is refused
 * before the upgrade, while a raw signalling client records the decoded responses and the tests
 * wait for a kind to appear in that record. Where media has to flow, relay() joins such a client
 * to a RawPeer, passing candidates both ways. On the subscriber side it must be in place before
 * the client opens, since the server sends its offer unasked and the callback is not replayed for
 * responses already recorded.
 */
#include "RawPeer.h"
#include "media/LocalMediaServer.h"
#include "platform/media/Sdp.h"
#include "platform/media/SignalCodec.h"
#include "support/QtLogCapture.h"
#include "support/Slowdown.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <string>

using namespace zelk::media;
using devserver::LocalMediaServer;
using devserver::MediaGrant;
using devserver::MediaSigningKey;

namespace {

// A signalling client that speaks raw frames, as an SDK would.
struct RawClient {
    QWebSocket socket;
    // Kept in order of arrival, so comparing two indexes tells which response came first.
    QList<SignalResponse> received;
    // Each response as it arrives, after it is recorded.
    std::function<void(const SignalResponse&)> onResponse;

    RawClient()
    {
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray& frame) {
            // A frame that does not decode is dropped without a word; a test that needed it then
            // fails by running out of time.
            if (auto response = media::decodeResponse(frame)) {
                received.append(*response);
                if (onResponse)
                    onResponse(*response);
            }
        });
    }
    // Replaces the path and query of the given URL and sends the token in the header. The extra
    // query is appended as it stands, so it has to begin with an ampersand, as in "&reconnect=1".
    // False means that the connection was not up in time.
    bool open(const QUrl& url, const QString& token, const QString& extraQuery = {})
    {
        QUrl rtc = url;
        rtc.setPath(QStringLiteral("/rtc"));
        rtc.setQuery(QStringLiteral("protocol=17&sdk=js&adaptive_stream=1&os=linux") + extraQuery);
        QNetworkRequest request(rtc);
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        socket.open(request);
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000 * kSlowdown);
    }
    void send(const SignalRequest& request) { socket.sendBinaryMessage(media::encodeRequest(request)); }
    // Gives -1 when no response of that kind has been recorded at or after the given index, so a
    // caller waits first and then uses the index.
    int indexOf(SignalResponse::MessageCase kind, int from = 0) const
    {
        for (int i = from; i < received.size(); ++i)
            if (received[i].message_case() == kind)
                return i;
        return -1;
    }
    // Looks through the record, not just at new arrivals, so it succeeds at once for a response
    // that came before the call.
    bool waitFor(SignalResponse::MessageCase kind, int from = 0)
    {
        return QTest::qWaitFor([&] { return indexOf(kind, from) >= 0; }, 5000 * kSlowdown);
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
    // The socket buffers this until it is connected. Each header the caller passes ends in its own
    // line break, so the last one here makes the empty line that ends the request head.
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    // A refusal is complete when the server closes the connection. An upgraded connection stays
    // open, so for a 101 the end of the response head has to do.
    const bool answered = QTest::qWaitFor(
        [&] {
            return socket.state() == QAbstractSocket::UnconnectedState
                || (reply.startsWith("HTTP/1.1 101") && reply.contains("\r\n\r\n"));
        },
        5000 * kSlowdown);
    // Status 0 fails every caller's check; the line says why.
    if (!answered) {
        qWarning("GET %s: no answer in time", target.constData());
        return { 0, QByteArray() };
    }
    // "HTTP/1.1 " takes nine characters, so in "HTTP/1.1 401" the code stands at index 9. An empty
    // reply, as from a refused connection, gives 0.
    const int status = reply.mid(9, 3).toInt();
    const qsizetype bodyAt = reply.indexOf("\r\n\r\n");
    return { status, bodyAt < 0 ? QByteArray() : reply.mid(bodyAt + 4) };
}

// An empty token leaves the Authorization header out, for requests that carry their token in the
// query or have none.
QByteArray upgradeHeaders(const QByteArray& token = {})
{
    QByteArray headers = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    if (!token.isEmpty())
        headers += "Authorization: Bearer " + token + "\r\n";
    return headers;
}

// Carries one of a raw peer's connections over the client's signalling:
// candidates both ways, and an answer to every offer of the server.
void relay(RawClient& client, RawPeer& peer, SignalTarget target)
{
    // Both callbacks hold references, so the client and the peer must outlive any call that can
    // still reach them.
    peer.onCandidate([&client, target](int mline, const QString& candidate) {
        SignalRequest request;
        request.mutable_trickle()->set_candidateinit(
            media::toStd(media::encodeCandidateInit({ candidate, QString::number(mline), mline, {} })));
        request.mutable_trickle()->set_target(target);
        client.send(request);
    });
    // This replaces any callback the client had, so a client can serve one relay at a time.
    client.onResponse = [&client, &peer, target](const SignalResponse& response) {
        // The server marks each candidate with the connection it is for. One for the other
        // connection is ignored, since this peer stands for a single one.
        if (response.has_trickle() && response.trickle().target() == target) {
            if (const auto init = media::decodeCandidateInit(media::fromStd(response.trickle().candidateinit())))
                peer.addCandidate(init->sdpMLineIndex, init->candidate);
        } else if (response.has_offer() && target == SUBSCRIBER) {
            SignalRequest request;
            request.mutable_answer()->set_type("answer");
            request.mutable_answer()->set_sdp(media::toStd(peer.answer(media::fromStd(response.offer().sdp()))));
            // The answer repeats the id of its offer, which ties the two together when there is
            // more than one offer.
            request.mutable_answer()->set_id(response.offer().id());
            client.send(request);
        }
    };
}

// Wants enough samples for a steady reading, a level that rules out silence, and a frequency
// within 5 percent. For 440 Hz that is between 418 and 462, and for 523 Hz from about 497 to 549,
// so the two tones used here cannot be taken for each other.
bool hearsTone(const AudioProbe& probe, double hz)
{
    const AudioProbe::Reading reading = probe.read();
    return reading.samples > 24000 && reading.rms > 0.1 && std::abs(reading.frequencyHz - hz) < hz * 0.05;
}

// A description as a peer in another process writes it: ICE credentials
// and a certificate of its own, every section bundled.
QString foreignDescription(const QList<QStringList>& sections, const QString& setup, bool iceCredentials = true)
{
    QStringList mids;
    for (qsizetype i = 0; i < sections.size(); ++i)
        mids.append(QString::number(i));
    QStringList lines { "v=0", "o=- 1 0 IN IP4 0.0.0.0", "s=-", "t=0 0", "a=group:BUNDLE " + mids.join(' ') };
    for (qsizetype i = 0; i < sections.size(); ++i) {
        lines.append(sections[i].first());
        // SDP wants the connection line before the attributes of a section, which is why the m=
        // line is written apart from the rest.
        lines.append("c=IN IP4 0.0.0.0");
        if (iceCredentials)
            lines.append({ "a=ice-ufrag:Fq7B", "a=ice-pwd:x5ZsT1bQm0KcV9nLh2WdR8yE" });
        // A SHA-256 digest has 32 bytes, so 32 hex pairs joined by colons make a well-formed
        // fingerprint, though one that belongs to no real certificate.
        lines.append("a=fingerprint:sha-256 " + QStringList(32, "AB").join(':'));
        lines.append("a=setup:" + setup);
        lines.append("a=mid:" + mids[i]);
        lines.append(sections[i].mid(1));
    }
    // The join puts line breaks between the lines only; the last line needs one too.
    return lines.join("\r\n") + "\r\n";
}

// These follow the layout foreignDescription() expects: the m= line first, then the attributes.
const QStringList kPcmuLine { "m=audio 9 UDP/TLS/RTP/SAVPF 0", "a=sendonly", "a=rtcp-mux", "a=rtpmap:0 PCMU/8000" };
const QStringList kOpusLine { "m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=recvonly", "a=rtcp-mux",
                              "a=rtpmap:111 OPUS/48000/2" };
const QStringList kDataLine { "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "a=sctp-port:5000" };

} // namespace

class TestLocalMediaServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test, and before each row of one that has data, so rooms and
    // connections do not carry over.
    void init()
    {
        m_server = std::make_unique<LocalMediaServer>(m_key);
        // Port 0 lets the system choose a free port, so that runs side by side do not collide. The
        // port chosen is returned, and 0 counts as failure.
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
        // Read once, so that the grants share one reference time. Starting 10 seconds back and
        // ending 600 ahead leaves the good grant valid while the rows run.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Qt Test runs a data slot before init(), so there is no server to mint a token here.
        // Minting with m_key works because init() gives the server the same key.
        auto token = [&](MediaGrant grant, const MediaSigningKey& key) {
            return devserver::mintMediaToken(key, grant).toLatin1();
        };
        const MediaGrant good { "ana", "Ana", "room", true, true, true, now - 10, now + 600 };
        // Each bad grant differs from the good one in a single field, so the reason in the reply
        // shows which check refused it.
        MediaGrant expired = good;
        expired.expiresAt = now - 1;
        MediaGrant early = good;
        early.notBefore = now + 600;
        MediaGrant noJoin = good;
        noJoin.roomJoin = false;
        const MediaSigningKey other { "other", "another secret" };
        QTest::newRow("token in the header")
            << QByteArray("/rtc") << upgradeHeaders(token(good, m_key)) << 101 << QByteArray();
        // The upgrade headers carry no token here, so the 101 can only come from the one in the
        // query.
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
        // The token is good, so the 404 is about the path and not about permission.
        QTest::newRow("the newer single-connection path")
            << QByteArray("/rtc/v1") << upgradeHeaders(token(good, m_key)) << 404 << QByteArray("not found");
        // Validation is a plain request without upgrade headers. It answers 200 for a good token
        // and gives the same reason text as /rtc for an expired one.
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
        // After a 101 the bytes behind the head are no HTTP body but may already be WebSocket
        // frames, so they are not compared.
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
        // With the subscriber connection as the primary one the server offers first, and the wait
        // for an offer below needs no request from the client.
        QVERIFY(join.subscriber_primary());
        QVERIFY(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(media::fromStd(join.server_version())).hasMatch());
        // The client's query names protocol 17; the server reports its own 16.
        QCOMPARE(join.server_info().protocol(), 16);

        QVERIFY(client.waitFor(SignalResponse::kOffer));
        const QList<media::SdpSection> sections
            = media::sdpSections(media::fromStd(client.received[client.indexOf(SignalResponse::kOffer)].offer().sdp()));
        // Nobody else is in the room, so the first offer has the data channel line and no audio.
        QCOMPARE(sections.size(), 1);
        QCOMPARE(sections[0].kind, "application");
        // Makes sure that at least one candidate is there, or the loop below could pass without
        // checking anything.
        QVERIFY(client.waitFor(SignalResponse::kTrickle));
        for (const SignalResponse& response : client.received) {
            if (!response.has_trickle())
                continue;
            // The candidate travels as JSON text inside the message. The types matter: the mid has
            // to be a string and the line index a number.
            const QJsonObject init
                = QJsonDocument::fromJson(QByteArray::fromStdString(response.trickle().candidateinit())).object();
            QVERIFY(init.value("candidate").isString());
            QVERIFY(!init.value("candidate").toString().isEmpty());
            QVERIFY(init.value("sdpMid").isString());
            QVERIFY(init.value("sdpMLineIndex").isDouble());
            // The client has offered nothing, so candidates can only belong to the subscriber
            // connection.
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
        // Sent on the same connection after the messages the server does not know, so its answer
        // shows that they did not end it.
        SignalRequest ping;
        ping.mutable_ping_req()->set_timestamp(123456);
        client.send(ping);
        QVERIFY(client.waitFor(SignalResponse::kPongResp));
        QCOMPARE(client.received[client.indexOf(SignalResponse::kPongResp)].pong_resp().last_ping_timestamp(), 123456);
        // The older form of ping is a bare number with a response kind of its own, so it is
        // checked apart from the one above.
        SignalRequest older;
        older.set_ping(77);
        client.send(older);
        QVERIFY(client.waitFor(SignalResponse::kPong));
        QCOMPARE(client.received[client.indexOf(SignalResponse::kPong)].pong(), 77);

        // The request names no codec, yet the published track is audio/opus. The cid comes back
        // unchanged, which lets a client match the response to its local track.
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

    // One microphone track per participant, its name kept short; a
    // signalling message beyond the bound ends the connection.
    void tracksAndMessagesBounded()
    {
        RawClient client;
        QVERIFY(client.open(m_server->url(), m_server->mintToken("ana", "Ana", "room")));
        QVERIFY(client.waitFor(SignalResponse::kJoin));
        const auto published = [&client] {
            return std::count_if(client.received.cbegin(), client.received.cend(), [](const SignalResponse& r) {
                return r.message_case() == SignalResponse::kTrackPublished;
            });
        };
        // Each name has 1048576 / 64 = 16384 characters: far above the 64 that are kept, but small
        // enough for the message to be accepted.
        for (int i = 0; i < 5; ++i) {
            SignalRequest add;
            add.mutable_add_track()->set_cid("mic-" + std::to_string(i));
            add.mutable_add_track()->set_name(std::string(1024 * 1024 / 64, 'n'));
            add.mutable_add_track()->set_source(MICROPHONE);
            client.send(add);
        }
        QVERIFY(client.waitFor(SignalResponse::kTrackPublished));
        // Serves as a fence. The ping follows all five requests on one connection, so once its
        // answer is here the requests before it have been handled and the count is final.
        SignalRequest ping;
        ping.mutable_ping_req()->set_timestamp(1);
        client.send(ping);
        QVERIFY(client.waitFor(SignalResponse::kPongResp));
        QCOMPARE(published(), 1);
        QCOMPARE(client.received[client.indexOf(SignalResponse::kTrackPublished)].track_published().track().name(),
                 std::string(64, 'n'));

        // The name alone has 1048576 characters, and with the encoding around it the message comes
        // to more than 1 MiB.
        SignalRequest huge;
        huge.mutable_add_track()->set_name(std::string(1024 * 1024, 'n'));
        client.send(huge);
        QTRY_COMPARE(client.socket.state(), QAbstractSocket::UnconnectedState);
    }

    void trackIsNamedBeforeTheOfferCarryingIt()
    {
        // Started before the join, so the tone is already among the other participants that the
        // join response lists.
        m_server->startTone("room", "tone", 440);
        RawClient client;
        QVERIFY(client.open(m_server->url(), m_server->mintToken("ana", "Ana", "room")));
        QVERIFY(client.waitFor(SignalResponse::kOffer));
        const int join = client.indexOf(SignalResponse::kJoin);
        const int offerAt = client.indexOf(SignalResponse::kOffer);
        // The join names the track and the offer brings its media, so a client that gets them in
        // this order knows whose media it is.
        QVERIFY(join >= 0 && join < offerAt);
        QCOMPARE(client.received[join].join().other_participants_size(), 1);
        const ParticipantInfo tone = client.received[join].join().other_participants(0);
        QCOMPARE(tone.identity(), "tone");
        QCOMPARE(tone.tracks_size(), 1);
        QVERIFY(tone.tracks(0).sid().starts_with("TR_"));
        const QString trackSid = media::fromStd(tone.tracks(0).sid());
        const SessionDescription offer = client.received[offerAt].offer();
        // These stay empty if the offer has no audio line, and the comparisons below then fail.
        QString streamId;
        QString trackId;
        QString mid;
        for (const media::SdpSection& section : media::sdpSections(media::fromStd(offer.sdp())))
            if (section.kind == "audio") {
                streamId = section.streamId;
                trackId = section.trackId;
                mid = section.mid;
            }
        // The stream id joins the participant's sid and the track's sid with a bar, in the form
        // "PA_x|TR_y", so media can be traced back to its sender from the SDP alone.
        QCOMPARE(streamId, media::fromStd(tone.sid()) + "|" + trackSid);
        QCOMPARE(trackId, trackSid);
        // The mid map in the signalling message has to lead to the same track as the ids in the
        // SDP.
        QCOMPARE(media::fromStd(offer.mid_to_track_id().at(media::toStd(mid))), trackSid);
    }

    // A track that comes after the join, whose caps stop a while at the
    // subscriber connection's pad before webrtcbin takes them, as on a busy
    // machine: the offer bringing it still names its ssrc, so that a peer
    // mapping media by ssrc (webrtcbin, with the data channel on the first
    // line) finds its transceiver and hears it.
    void aLateTracksOfferNamesItsSsrc()
    {
        // Set before the client joins, so that the delay already holds when the sender for the
        // tone is made.
        m_server->faults().senderCapsDelayMs = 500;
        RawClient ana;
        RawPeer listener;
        relay(ana, listener, SUBSCRIBER);
        QVERIFY(ana.open(m_server->url(), m_server->mintToken("ana", "Ana", "room")));
        QVERIFY(ana.waitFor(SignalResponse::kOffer));
        // The tone is started only once the listener is connected, so its track cannot be part of
        // the first offer and has to come with a later one.
        QTRY_VERIFY_WITH_TIMEOUT(listener.connected(), 5000 * kSlowdown);
        m_server->startTone("room", "tone", 440);
        QTRY_VERIFY_WITH_TIMEOUT(hearsTone(listener.heard(), 440), 8000 * kSlowdown);
        int audioLines = 0;
        for (const SignalResponse& response : std::as_const(ana.received)) {
            if (!response.has_offer())
                continue;
            const QList<media::SdpSection> sections = media::sdpSections(media::fromStd(response.offer().sdp()));
            // The data channel keeps the first line in each offer, so the audio is never at index
            // 0.
            QCOMPARE(sections.first().kind, "application");
            for (const media::SdpSection& section : sections)
                if (section.kind == "audio") {
                    ++audioLines;
                    QVERIFY2(!section.ssrcs.isEmpty(), qPrintable("offer " + QString::number(response.offer().id())));
                }
        }
        // Without an audio line the loop would have checked no ssrc at all.
        QVERIFY(audioLines > 0);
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
            // No relay is attached, so the offer stays unanswered while the tone has a second to
            // run into the unconnected branch.
            QTest::qWait(1000);
            silent.socket.close();
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 5000 * kSlowdown);
        // Another identity joins the same room, so the replacing of a duplicate identity plays no
        // part in this.
        RawClient next;
        QVERIFY(next.open(m_server->url(), m_server->mintToken("ben", "Ben", "room")));
        QVERIFY(next.waitFor(SignalResponse::kJoin));
    }

    // A publisher as browsers and SDKs make one: an Opus line to send,
    // three video lines to receive, and the data channels.
    void publisherOfferingVideoIsHeard()
    {
        RawClient pia;
        QVERIFY(pia.open(m_server->url(), m_server->mintToken("pia", "Pia", "room")));
        QVERIFY(pia.waitFor(SignalResponse::kJoin));
        // Audio, then video, then data channels: the answer is expected to list its lines in this
        // same order.
        RawPeer publisher;
        publisher.sendTone(523);
        publisher.receiveVideo();
        publisher.openDataChannel("_reliable", true);
        publisher.openDataChannel("_lossy", false);
        // Attached after the join but before the offer is made, so the candidates the peer gathers
        // for it reach the server.
        relay(pia, publisher, PUBLISHER);
        SignalRequest add;
        add.mutable_add_track()->set_cid("pia-mic");
        add.mutable_add_track()->set_name("microphone");
        add.mutable_add_track()->set_source(MICROPHONE);
        pia.send(add);
        // The track is confirmed before the offer that carries its media goes out.
        QVERIFY(pia.waitFor(SignalResponse::kTrackPublished));

        const QString offer = publisher.offer();
        QVERIFY(!offer.isEmpty());
        SignalRequest request;
        request.mutable_offer()->set_type("offer");
        request.mutable_offer()->set_sdp(media::toStd(offer));
        request.mutable_offer()->set_id(1);
        pia.send(request);
        QVERIFY(pia.waitFor(SignalResponse::kAnswer));
        const SessionDescription answer = pia.received[pia.indexOf(SignalResponse::kAnswer)].answer();
        QCOMPARE(answer.id(), 1u);
        // An SDP answer must have as many lines as the offer, in the same order. So the three
        // video lines stay in it, marked inactive, instead of being left out.
        QStringList lines;
        for (const media::SdpSection& section : media::sdpSections(media::fromStd(answer.sdp())))
            lines.append(section.kind + (section.inactive ? " inactive" : ""));
        QCOMPARE(lines, QStringList({ "audio", "video inactive", "video inactive", "video inactive", "application" }));
        QCOMPARE(publisher.setRemote(GST_WEBRTC_SDP_TYPE_ANSWER, media::fromStd(answer.sdp())), QString());

        QTRY_VERIFY_WITH_TIMEOUT(publisher.connected(), 5000 * kSlowdown);
        QTRY_VERIFY_WITH_TIMEOUT(publisher.dataChannelsOpen(), 5000 * kSlowdown);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->packetsReceived("room", "pia") > 0, 5000 * kSlowdown);
        // The first count is a baseline. More than 25 packets on top of it show that the audio
        // keeps coming and did not stop after a first burst.
        const qint64 first = m_server->packetsReceived("room", "pia");
        QTRY_VERIFY_WITH_TIMEOUT(m_server->packetsReceived("room", "pia") > first + 25, 3000 * kSlowdown);

        // The listener joins when the publisher is already sending, and hearing 523 Hz shows that
        // the published audio itself is forwarded.
        RawClient ben;
        RawPeer listener;
        relay(ben, listener, SUBSCRIBER);
        QVERIFY(ben.open(m_server->url(), m_server->mintToken("ben", "Ben", "room")));
        QTRY_VERIFY_WITH_TIMEOUT(listener.connected(), 5000 * kSlowdown);
        QTRY_VERIFY_WITH_TIMEOUT(hearsTone(listener.heard(), 523), 8000 * kSlowdown);
        // An empty list would let the address check below pass without a candidate from the
        // publisher.
        QVERIFY(!publisher.gathered().isEmpty());
        // The address is the fifth field of an ICE candidate, index 4 when split at spaces, after
        // foundation, component, transport and priority.
        for (const QString& candidate : publisher.gathered() + listener.gathered())
            QCOMPARE(candidate.section(' ', 4, 4), "127.0.0.1");
    }

    // A description webrtcbin refuses, the server's own answer included:
    // one line with webrtcbin's reason, no answer, and the join ends.
    void aRefusedDescriptionEndsTheJoin_data()
    {
        // True sends the description as the client's own offer, false as its answer to the
        // server's offer. The reason is a part of the line expected in the log.
        QTest::addColumn<bool>("publisher");
        QTest::addColumn<QString>("sdp");
        QTest::addColumn<QString>("reason");
        // Peers in one process share a certificate; the foreign one makes
        // webrtcbin's copy of the line it rejects differ from its own.
        QTest::newRow("an answer the server cannot take itself")
            << true << foreignDescription({ kPcmuLine, kDataLine }, "actpass")
            << "Fingerprint in media 1 differs from previous fingerprint";
        QTest::newRow("an offer without ICE credentials")
            << true << foreignDescription({ kPcmuLine, kDataLine }, "actpass", false) << "ice-ufrag";
        // The room is empty, so the server's offer has only the data channel line, while this
        // answer has two lines.
        QTest::newRow("an answer that does not match the offer")
            << false << foreignDescription({ kDataLine, kOpusLine }, "active")
            << "Answer doesn't have the same number of m-lines as the offer";
    }
    void aRefusedDescriptionEndsTheJoin()
    {
        QFETCH(bool, publisher);
        QFETCH(QString, sdp);
        QFETCH(QString, reason);
        // Has to exist before the description is sent, so that the line the refusal writes is
        // caught.
        QtLogCapture log;
        RawClient client;
        const QString token = m_server->mintToken("ana", "Ana", "room");
        QVERIFY(client.open(m_server->url(), token));
        QVERIFY(client.waitFor(SignalResponse::kJoin));
        SignalRequest request;
        if (publisher) {
            request.mutable_offer()->set_type("offer");
            request.mutable_offer()->set_sdp(media::toStd(sdp));
            request.mutable_offer()->set_id(1);
        } else {
            // An answer needs the id of a real offer; otherwise the refusal might be about the id
            // and not about the description.
            QVERIFY(client.waitFor(SignalResponse::kOffer));
            request.mutable_answer()->set_type("answer");
            request.mutable_answer()->set_sdp(media::toStd(sdp));
            request.mutable_answer()->set_id(client.received[client.indexOf(SignalResponse::kOffer)].offer().id());
        }
        client.send(request);

        QVERIFY(client.waitFor(SignalResponse::kLeave));
        const LeaveRequest leave = client.received[client.indexOf(SignalResponse::kLeave)].leave();
        QCOMPARE(leave.reason(), JOIN_FAILURE);
        QCOMPARE(leave.action(), LeaveRequest::DISCONNECT);
        // The leave has arrived by now, so this shows that no answer went out ahead of it.
        QCOMPARE(client.indexOf(SignalResponse::kAnswer), -1);
        QTRY_COMPARE(client.socket.state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(m_server->connectionCount(), 0);

        // Exactly one line may hold the reason, so the same refusal logged twice fails as well.
        const QStringList lines = QtLogCapture::linesWith(reason);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("[LocalMediaServer] ana: "), qPrintable(lines.first()));
        // The log line may give the reason but must not quote the description or its ICE password.
        QVERIFY(!lines.first().contains("ice-pwd") && !lines.first().contains("v=0"));
        // Windows of 8 characters are tried at every fourth position: 0 to 7, 4 to 11 and so on.
        // Any stretch of 11 or more token characters holds a whole window, so a longer piece of
        // the token in the log is caught.
        for (qsizetype i = 0; i + 8 <= token.size(); i += 4)
            QVERIFY(!lines.first().contains(token.mid(i, 8)));
    }

    void resumeItCannotServeAsksForAReconnect()
    {
        RawClient client;
        // No participant has this sid on a fresh server. The upgrade itself still succeeds, and
        // the refusal comes as a leave message whose action tells the client to connect anew,
        // unlike the DISCONNECT of a failed join.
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
        // The leave alone does not show that the old connection is gone; the count has to come
        // down to the second client's.
        QTRY_COMPARE(m_server->connectionCount(), 1);
    }

    // A room closes, with any tone in it, once its last client has left and
    // none came back within the departure time-out; one back in time keeps it.
    void aRoomClosesWhenItsClientsHaveLeft()
    {
        LocalMediaServer::Options options;
        options.departureTimeoutMs = 1500;
        // Takes the place of the server from init(). m_port still holds the first one's port, so
        // this test goes by url().
        m_server = std::make_unique<LocalMediaServer>(m_key, options);
        QVERIFY(m_server->listen(0));
        QSignalSpy closed(m_server.get(), &LocalMediaServer::roomClosed);
        m_server->startTone("room", "tone", 440);
        // A room opened again under the same name could pass for the old one; comparing the sid
        // shows that it is still the same room.
        const QString sid = m_server->rooms()[0][QStringLiteral("sid")].toString();
        {
            RawClient ana;
            QVERIFY(ana.open(m_server->url(), m_server->mintToken("ana", "Ana", "room")));
            QVERIFY(ana.waitFor(SignalResponse::kJoin));
        }
        // Leaving the block destroyed Ana's socket. Ben joins only after the server has noticed,
        // so that the room really was without clients in between.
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
        // Ben was the last client, and the tone does not count as one, so the room has to close
        // although the tone is still in it.
        QVERIFY(closed.wait(20000 * kSlowdown));
        QCOMPARE(closed.takeFirst().value(0).toString(), QStringLiteral("room"));
        QCOMPARE(m_server->rooms().size(), 0);
        // The tone went with its room: -1 stands for nothing to count, as distinct from 0 packets
        // received.
        QCOMPARE(m_server->packetsReceived("room", "tone"), -1);
    }

private:
    // Shared by the server and the tokens minted in the data slot; a token signed with another key
    // is refused as a bad signature.
    MediaSigningKey m_key { "dev-key", "dev secret for tests" };
    std::unique_ptr<LocalMediaServer> m_server;
    quint16 m_port = 0;
};

ZELK_TEST_GUILESS_MAIN(TestLocalMediaServer)
#include "tst_local_media_server.moc"
