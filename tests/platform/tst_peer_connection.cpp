#include "platform/media/PeerConnection.h"

#include "support/TestMain.h"

#include <QTest>

#include <gst/gst.h>

#include <memory>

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
        QTRY_VERIFY(GST_STATE(webrtc) >= GST_STATE_READY);

        struct Seen {
            GstElement* element = nullptr;
            GstState state = GST_STATE_VOID_PENDING;
        } seen;
        const gulong handler = g_signal_connect(pipeline, "element-removed",
                                                G_CALLBACK(+[](GstBin*, GstElement* element, gpointer data) {
                                                    auto* s = static_cast<Seen*>(data);
                                                    s->element = element;
                                                    s->state = GST_STATE(element);
                                                }),
                                                &seen);
        connection.reset();
        g_signal_handler_disconnect(pipeline, handler);
        QCOMPARE(seen.element, webrtc);
        QCOMPARE(int(seen.state), int(GST_STATE_NULL));
        // The pipeline plays on without it.
        QCOMPARE(int(GST_STATE(pipeline)), int(GST_STATE_PLAYING));
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
};

ZELK_TEST_GUILESS_MAIN(TestPeerConnection)
#include "tst_peer_connection.moc"
