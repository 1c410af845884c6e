/*
 * Pins the signalling wire format and the SDP helpers to fixed inputs and outputs. The request and
 * response tests build a message, compare its encoding with literal bytes, then decode those bytes
 * and encode again, so both directions are held to the same literal. Other tests cover input
 * outside the known definitions, the JSON form of ICE candidates with its fallbacks and refusals,
 * and the rewriting of stream and track names in an SDP. The data functions supply the rows, and
 * the test functions of the same name without the suffix consume them.
 */
#include "platform/media/Sdp.h"
#include "platform/media/SignalCodec.h"
#include "support/TestMain.h"

#include <QTest>

#include <functional>

using namespace zelk::media;

// The rows carry functions that build a message, not messages, so these function types must be
// usable as QTest column values.
Q_DECLARE_METATYPE(std::function<SignalResponse()>)
Q_DECLARE_METATYPE(std::function<SignalRequest()>)

// Expected bytes are written by hand from the server's field numbers, so a
// wrong number in our definitions cannot hide behind a shared codec.
class TestSignalCodec : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void responsesMatchHandWrittenBytes_data()
    {
        QTest::addColumn<std::function<SignalResponse()>>("build");
        QTest::addColumn<QByteArray>("bytes");
        // 0a is field 1 with a length, and 16 says 22 bytes follow: room (8), participant (8) and
        // three two-byte scalars. In 500f the key 0x50 is field 10 as a varint, holding the
        // timeout 15; 5805 is field 11, holding the interval 5.
        QTest::newRow("join with sids and ping settings") << std::function<SignalResponse()>([] {
            SignalResponse r;
            JoinResponse* join = r.mutable_join();
            join->mutable_room()->set_sid("RM_a");
            join->mutable_participant()->set_sid("PA_b");
            join->set_subscriber_primary(true);
            join->set_ping_timeout(15);
            join->set_ping_interval(5);
            return r;
        }) << QByteArray::fromHex("0a16 0a060a04524d5f61 12060a0450415f62 3001 500f 5805");
        // A protobuf map travels as repeated entry messages: 2209 opens field 4 with a nine-byte
        // entry, whose field 1 is the key "0" and field 2 the value "TR_c". One entry keeps the
        // bytes fixed, as the order of map entries is not guaranteed.
        QTest::newRow("subscriber offer with mid_to_track_id") << std::function<SignalResponse()>([] {
            SignalResponse r;
            r.mutable_offer()->set_type("offer");
            r.mutable_offer()->set_sdp("v=0");
            r.mutable_offer()->set_id(7);
            (*r.mutable_offer()->mutable_mid_to_track_id())["0"] = "TR_c";
            return r;
        }) << QByteArray::fromHex("1a19 0a056f66666572 1203763d30 1807 22090a0130120454525f63");
        QTest::newRow("track_published") << std::function<SignalResponse()>([] {
            SignalResponse r;
            r.mutable_track_published()->set_cid("m");
            TrackInfo* track = r.mutable_track_published()->mutable_track();
            track->set_sid("TR_d");
            // AUDIO is the zero value, so it leaves no bytes in the expected track: after the sid
            // comes 4802, field 9 with the source, and then the MIME type.
            track->set_type(AUDIO);
            track->set_source(MICROPHONE);
            track->set_mime_type("audio/opus");
            return r;
        }) << QByteArray::fromHex("3219 0a016d 1214 0a0454525f64 4802 5a0a617564696f2f6f707573");
        // Reason 5 is written as 1005 and action 2 as 1802. Both are nonzero, so both appear.
        QTest::newRow("leave with ROOM_DELETED") << std::function<SignalResponse()>([] {
            SignalResponse r;
            r.mutable_leave()->set_reason(ROOM_DELETED);
            r.mutable_leave()->set_action(LeaveRequest::RECONNECT);
            return r;
        }) << QByteArray::fromHex("4204 1005 1802");
        // Field numbers from 16 up need a two-byte key: a201 is 0x22 + 128 = 162, which is field
        // 20 with wire type 2. The value 1000 becomes e807, low seven bits first: 104 + 7 * 128.
        QTest::newRow("pong_resp") << std::function<SignalResponse()>([] {
            SignalResponse r;
            r.mutable_pong_resp()->set_last_ping_timestamp(1000);
            r.mutable_pong_resp()->set_timestamp(1001);
            return r;
        }) << QByteArray::fromHex("a20106 08e807 10e907");
        // A plain string in the oneof, with no message around it: key 8201 is field 16, then
        // length 1 and the letter t.
        QTest::newRow("refresh_token") << std::function<SignalResponse()>([] {
            SignalResponse r;
            r.set_refresh_token("t");
            return r;
        }) << QByteArray::fromHex("820101 74");
    }
    void responsesMatchHandWrittenBytes()
    {
        QFETCH(std::function<SignalResponse()>, build);
        QFETCH(QByteArray, bytes);
        const SignalResponse message = build();
        // Compared as hex so that a mismatch prints readable bytes.
        QCOMPARE(media::encodeResponse(message).toHex(), bytes.toHex());
        const auto decoded = media::decodeResponse(bytes);
        QVERIFY(decoded);
        // Encoding the decoded message again compares its whole content without naming each field.
        QCOMPARE(media::encodeResponse(*decoded).toHex(), bytes.toHex());
    }

    void requestsMatchHandWrittenBytes_data()
    {
        QTest::addColumn<std::function<SignalRequest()>>("build");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("trickle to the subscriber") << std::function<SignalRequest()>([] {
            SignalRequest r;
            r.mutable_trickle()->set_candidateinit("x");
            r.mutable_trickle()->set_target(SUBSCRIBER);
            return r;
        }) << QByteArray::fromHex("1a05 0a0178 1001");
        QTest::newRow("trickle to the publisher: the zero target stays off") << std::function<SignalRequest()>([] {
            SignalRequest r;
            r.mutable_trickle()->set_candidateinit("x");
            r.mutable_trickle()->set_target(PUBLISHER);
            return r;
        }) << QByteArray::fromHex("1a03 0a0178");
        // The type AUDIO is zero and so absent from the bytes; the trailing 4002 is the source in
        // field 8.
        QTest::newRow("add_track") << std::function<SignalRequest()>([] {
            SignalRequest r;
            r.mutable_add_track()->set_cid("m");
            r.mutable_add_track()->set_name("mic");
            r.mutable_add_track()->set_type(AUDIO);
            r.mutable_add_track()->set_source(MICROPHONE);
            return r;
        }) << QByteArray::fromHex("220a 0a016d 12036d6963 4002");
        QTest::newRow("mute") << std::function<SignalRequest()>([] {
            SignalRequest r;
            r.mutable_mute()->set_sid("TR_d");
            r.mutable_mute()->set_muted(true);
            return r;
        }) << QByteArray::fromHex("2a08 0a0454525f64 1001");
        // DISCONNECT is the zero action and is left out, so only the reason remains, as 1001.
        // Compare the RECONNECT row among the responses, where the action is written.
        QTest::newRow("leave, client initiated") << std::function<SignalRequest()>([] {
            SignalRequest r;
            r.mutable_leave()->set_reason(CLIENT_INITIATED);
            r.mutable_leave()->set_action(LeaveRequest::DISCONNECT);
            return r;
        }) << QByteArray::fromHex("4202 1001");
        QTest::newRow("ping_req and the older ping") << std::function<SignalRequest()>([] {
            SignalRequest r;
            r.mutable_ping_req()->set_timestamp(1000);
            return r;
        }) << QByteArray::fromHex("820103 08e807");
        // The older ping is a bare integer in field 14 (key 0x70), whereas ping_req wraps its
        // timestamp in a message in field 16.
        QTest::newRow("older ping") << std::function<SignalRequest()>([] {
            SignalRequest r;
            r.set_ping(1000);
            return r;
        }) << QByteArray::fromHex("70e807");
    }
    void requestsMatchHandWrittenBytes()
    {
        QFETCH(std::function<SignalRequest()>, build);
        QFETCH(QByteArray, bytes);
        QCOMPARE(media::encodeRequest(build()).toHex(), bytes.toHex());
        const auto decoded = media::decodeRequest(bytes);
        QVERIFY(decoded);
        QCOMPARE(media::encodeRequest(*decoded).toHex(), bytes.toHex());
    }

    void unknownFieldsAndCasesAreSkipped()
    {
        // A join carrying a field we do not define (99, varint 1).
        const QByteArray join = QByteArray::fromHex("0a0b 0a060a04524d5f61 9806 01");
        const auto decoded = media::decodeResponse(join);
        QVERIFY(decoded);
        QCOMPARE(decoded->message_case(), SignalResponse::kJoin);
        QCOMPARE(decoded->join().room().sid(), "RM_a");
        // speakers_changed (10) is not ours: no case, and no failure.
        const auto speakers = media::decodeResponse(QByteArray::fromHex("5202 0a00"));
        QVERIFY(speakers);
        QCOMPARE(speakers->message_case(), SignalResponse::MESSAGE_NOT_SET);
        // Here ff is a length byte that promises a further byte, and none follows. Truncated input
        // must give no result, unlike an unknown field, which is passed over.
        QVERIFY(!media::decodeResponse(QByteArray::fromHex("0aff")));
    }

    void candidateInit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("mid");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("ufrag");
        const QString c = "candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host";
        QTest::newRow("all keys") << "{\"candidate\":\"" + c
                + "\",\"sdpMid\":\"0\",\"sdpMLineIndex\":0,\"usernameFragment\":\"ab\"}"
                                  << true << c << "0" << 0 << "ab";
        QTest::newRow("no username fragment")
            << "{\"candidate\":\"" + c + "\",\"sdpMid\":\"1\",\"sdpMLineIndex\":1}" << true << c << "1" << 1 << "";
        // Without sdpMLineIndex the index is taken from the mid, so mid "2" gives index 2.
        QTest::newRow("index from a numeric mid")
            << "{\"candidate\":\"" + c + "\",\"sdpMid\":\"2\"}" << true << c << "2" << 2 << "";
        // An empty candidate is valid and marks the end of the list; a missing candidate key is
        // refused in a row further down.
        QTest::newRow("end of candidates") << "{\"candidate\":\"\",\"sdpMid\":\"0\",\"sdpMLineIndex\":0}" << true << ""
                                           << "0" << 0 << "";
        QTest::newRow("TCP candidate") << "{\"candidate\":\"candidate:2 1 TCP 1 127.0.0.1 9 typ host tcptype "
                                          "active\",\"sdpMid\":\"0\",\"sdpMLineIndex\":0}"
                                       << true << "candidate:2 1 TCP 1 127.0.0.1 9 typ host tcptype active"
                                       << "0" << 0 << "";
        QTest::newRow("no candidate key") << "{\"sdpMid\":\"0\",\"sdpMLineIndex\":0}" << false << ""
                                          << "" << 0 << "";
        QTest::newRow("negative index") << "{\"candidate\":\"x\",\"sdpMLineIndex\":-1}" << false << ""
                                        << "" << 0 << "";
        QTest::newRow("not JSON") << "candidate:1" << false << ""
                                  << "" << 0 << "";
        // The fallback needs a mid that reads as a number; "audio" does not, which leaves no index
        // and the whole text is refused.
        QTest::newRow("no index, no numeric mid") << "{\"candidate\":\"x\",\"sdpMid\":\"audio\"}" << false << ""
                                                  << "" << 0 << "";
    }
    void candidateInit()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto init = media::decodeCandidateInit(text);
        QCOMPARE(bool(init), valid);
        // In refused rows the remaining columns are only filler, so they are not read.
        if (!valid)
            return;
        QFETCH(QString, candidate);
        QFETCH(QString, mid);
        QFETCH(int, index);
        QFETCH(QString, ufrag);
        QCOMPARE(init->candidate, candidate);
        QCOMPARE(init->sdpMid, mid);
        QCOMPARE(init->sdpMLineIndex, index);
        QCOMPARE(init->usernameFragment, ufrag);
        // What we send always carries the three keys and reads back the same.
        const QString encoded = media::encodeCandidateInit(*init);
        for (const char* key : { "\"candidate\"", "\"sdpMid\"", "\"sdpMLineIndex\"" })
            QVERIFY(encoded.contains(QLatin1StringView(key)));
        QCOMPARE(media::decodeCandidateInit(encoded), init);
    }

    void msidNamesStreamAndTrack()
    {
        const QString sdp = "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
                            "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\na=sendonly\r\n"
                            "a=ssrc:42 msid:user@host webrtctransceiver3\r\n"
                            "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\n";
        // The entry for 0 applies to the audio section, which is both the first section and the
        // one with mid 0. The application section has no entry and must stay without a stream id.
        const QString named = media::withMsid(sdp, { { 0, { "PA_x|TR_y", "TR_y" } } });
        const QList<media::SdpSection> sections = media::sdpSections(named);
        QCOMPARE(sections.size(), 2);
        QCOMPARE(sections[0].streamId, "PA_x|TR_y");
        QCOMPARE(sections[0].trackId, "TR_y");
        // The msid already on the ssrc line is replaced, not joined by a second one.
        QVERIFY(named.contains("a=ssrc:42 msid:PA_x|TR_y TR_y\r\n"));
        QVERIFY(sections[1].streamId.isEmpty());
        // The stream id packs two ids around a bar: "PA_x|TR_y" splits into participant PA_x and
        // track TR_y.
        QCOMPARE(media::parseStreamId(sections[0].streamId).participantSid, "PA_x");
        QCOMPARE(media::parseStreamId(sections[0].streamId).trackSid, "TR_y");
    }
};

ZELK_TEST_GUILESS_MAIN(TestSignalCodec)
#include "tst_signal_codec.moc"
