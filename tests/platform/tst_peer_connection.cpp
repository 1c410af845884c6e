/*
 * Runs real peer connections inside a playing GStreamer pipeline, checking the order of teardown
 * and the fate of media that no description announced. describe() and apply() make the
 * callback-style calls blocking by spinning the Qt event loop, which also lets other queued
 * signals through meanwhile. The media test puts a sender and a receiver in one pipeline and
 * negotiates twice, first with a data channel alone and then with an Opus track added. Each round
 * goes offer made, offer applied, answer made, answer applied. The count of incoming pads and the
 * dropped-media signal then tell the outcomes apart.
 */
#include "platform/media/PeerConnection.h"

#include "support/Slowdown.h"
#include "support/TestMain.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <gst/gst.h>

#include <atomic>
#include <memory>

namespace {

// The offer's or answer's text once the peer has set it, on the Qt thread.
QString describe(media::PeerConnection& peer, bool offer)
{
    QString sdp;
    bool done = false;
    auto result = [&](QString text, QString) {
        sdp = text;
        done = true;
    };
    if (offer)
        peer.createOffer(result);
    else
        peer.createAnswer(result);
    // On a timeout the returned text is still null, and the warning is what tells that apart from
    // an empty description.
    if (!QTest::qWaitFor([&] { return done; }, 5000 * kSlowdown))
        qWarning("no description in time");
    return sdp;
}

// Gives back the refusal text, so an empty result means the description was accepted.
QString apply(media::PeerConnection& peer, const QString& type, const QString& sdp)
{
    // Starts non-empty so that a missing reply cannot pass for success, since callers compare the
    // result with an empty string.
    QString error = QStringLiteral("not applied in time");
    bool done = false;
    peer.setRemoteDescription(type, sdp, [&](QString refusal) {
        error = refusal;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 5000 * kSlowdown))
        qWarning("no reply to the description in time");
    return error;
}

} // namespace

// A peer connection's teardown inside a pipeline that keeps playing (the
// room's other connection, the media server's other participants).
class TestPeerConnection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Its element stops while still in the pipeline: removed first, it went
    // on running its threads outside any bin.
    void stopsBeforeItLeavesThePipeline()
    {
        media::ensureGstreamer();
        GstElement* pipeline = gst_pipeline_new(nullptr);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        auto connection
            = std::make_unique<media::PeerConnection>(pipeline, QStringLiteral("pc"), media::IceSettings {});
        GstElement* webrtc = connection->element();
        QVERIFY(webrtc);
        // A new element also begins in the NULL state. Unless it has climbed to READY first,
        // finding NULL at removal would prove nothing about the teardown.
        QTRY_VERIFY(GST_STATE(webrtc) >= GST_STATE_READY);

        struct Seen {
            GstElement* element = nullptr;
            // Differs from GST_STATE_NULL, so the state check fails if the handler never ran.
            GstState state = GST_STATE_VOID_PENDING;
        } seen;
        // The signal is emitted synchronously during the removal, so the handler sees the state
        // the element had on leaving the bin, not a later one.
        const gulong handler = g_signal_connect(pipeline, "element-removed",
                                                G_CALLBACK(+[](GstBin*, GstElement* element, gpointer data) {
                                                    auto* s = static_cast<Seen*>(data);
                                                    s->element = element;
                                                    s->state = GST_STATE(element);
                                                }),
                                                &seen);
        connection.reset();
        // The handler writes into a local variable, so it is detached before later changes to the
        // pipeline. From here webrtc is compared by address only, as the element may already be
        // freed.
        g_signal_handler_disconnect(pipeline, handler);
        QCOMPARE(seen.element, webrtc);
        QCOMPARE(int(seen.state), int(GST_STATE_NULL));
        // The pipeline plays on without it.
        QCOMPARE(int(GST_STATE(pipeline)), int(GST_STATE_PLAYING));
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    // A sender added after the first offer, as a media server adds one per
    // subscription: the data channel holds the first line, where webrtcbin
    // files media whose ssrc no description names, and finds no transceiver
    // there. Such media is dropped and told, never handed to webrtcbin.
    void mediaOnAnUnnamedSsrc_data()
    {
        QTest::addColumn<bool>("named");
        QTest::newRow("named in the offer") << true;
        QTest::newRow("named nowhere") << false;
    }
    void mediaOnAnUnnamedSsrc()
    {
        QFETCH(bool, named);
        media::ensureGstreamer();
        GstElement* pipeline = gst_pipeline_new(nullptr);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        auto sender
            = std::make_unique<media::PeerConnection>(pipeline, QStringLiteral("sender"), media::IceSettings {});
        auto receiver
            = std::make_unique<media::PeerConnection>(pipeline, QStringLiteral("receiver"), media::IceSettings {});
        // Candidates are cross-wired before the first offer, so none emitted during negotiation is
        // lost.
        QObject::connect(sender.get(), &media::PeerConnection::iceCandidate, receiver.get(),
                         &media::PeerConnection::addIceCandidate);
        QObject::connect(receiver.get(), &media::PeerConnection::iceCandidate, sender.get(),
                         &media::PeerConnection::addIceCandidate);
        // Atomic and shared, so the pad handler can count from a streaming thread and its copy
        // keeps the counter alive.
        auto streams = std::make_shared<std::atomic<int>>(0);
        receiver->setIncomingPadHandler([pipeline, streams](GstPad* pad) {
            GstElement* sink = gst_element_factory_make("fakesink", nullptr);
            gst_bin_add(GST_BIN(pipeline), sink);
            // An element added to a playing bin keeps its own state until synced; left in NULL,
            // the sink would not accept data.
            gst_element_sync_state_with_parent(sink);
            GstPad* in = gst_element_get_static_pad(sink, "sink");
            gst_pad_link(pad, in);
            gst_object_unref(in);
            ++*streams;
        });
        QSignalSpy dropped(receiver.get(), &media::PeerConnection::unnamedMediaDropped);

        sender->createDataChannel(QStringLiteral("_reliable"), true, -1);
        QCOMPARE(apply(*receiver, QStringLiteral("offer"), describe(*sender, true)), QString());
        QCOMPARE(apply(*sender, QStringLiteral("answer"), describe(*receiver, false)), QString());
        QTRY_COMPARE_WITH_TIMEOUT(receiver->state(), media::PeerState::connected, 5000 * kSlowdown);

        // TRUE makes the bin expose its unlinked pads as ghost pads, which is where the "src" pad
        // fetched below comes from.
        GstElement* tone = gst_parse_bin_from_description(
            "audiotestsrc is-live=true ! audioconvert ! audioresample ! opusenc ! rtpopuspay pt=111", TRUE, nullptr);
        gst_bin_add(GST_BIN(pipeline), tone);
        GstPad* out = gst_element_get_static_pad(tone, "src");
        QSignalSpy ready(sender.get(), &media::PeerConnection::senderReady);
        sender->addOpusSender(out);
        gst_object_unref(out);
        gst_element_sync_state_with_parent(tone);
        // The second offer waits for the sender to be ready, because the ssrc read below must
        // already be in it.
        QVERIFY(ready.wait(5000 * kSlowdown));
        QString offer = describe(*sender, true);
        // The match takes in the line ending, so removing it leaves no blank line in the SDP. For
        // "a=ssrc:42 msid:x y" group 1 is 42; without a match toUInt() gives 0 and the next check
        // fails.
        const QRegularExpression ssrcLine(QStringLiteral("a=ssrc:(\\d+) [^\r]*\r\n"));
        const quint32 ssrc = ssrcLine.match(offer).captured(1).toUInt();
        QVERIFY(ssrc);
        // Only the receiver's copy is edited. The sender goes on sending with the ssrc it chose,
        // which the receiver then finds in no description.
        if (!named)
            offer.remove(ssrcLine);
        QCOMPARE(apply(*receiver, QStringLiteral("offer"), offer), QString());
        QCOMPARE(apply(*sender, QStringLiteral("answer"), describe(*receiver, false)), QString());

        if (named) {
            QTRY_COMPARE_WITH_TIMEOUT(streams->load(), 1, 5000 * kSlowdown);
            QCOMPARE(dropped.size(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(dropped.size(), 1, 5000 * kSlowdown);
            QCOMPARE(dropped.first().first().toUInt(), ssrc);
            // The stream keeps coming; it is told once and never handed on.
            QTest::qWait(500);
            QCOMPARE(dropped.size(), 1);
            QCOMPARE(streams->load(), 0);
        }
        // Both connections go while the pipeline they were built on still exists; the pipeline
        // itself must reach NULL before its last reference is dropped.
        sender.reset();
        receiver.reset();
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
};

ZELK_TEST_GUILESS_MAIN(TestPeerConnection)
#include "tst_peer_connection.moc"
