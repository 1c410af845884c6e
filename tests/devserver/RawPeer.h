/*
 * Runs a webrtcbin in a pipeline of its own, so that a test can act as the other end of a WebRTC
 * connection. A test adds tone, video lines or data channels, then trades descriptions through
 * offer, answer and setRemote, which block until webrtcbin replies. Candidates come up on
 * webrtcbin's threads and are passed to the Qt thread through a shared relay. They are stored
 * there and given to a handler if one is set, so an event loop has to run. Received audio is
 * decoded into a probe that the test reads.
 */
#pragma once

#include "platform/MediaProbe.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <functional>
#include <memory>

// A peer as a browser or an SDK makes one, on a webrtcbin of its own: what
// it offers and answers is webrtcbin's, untouched by the product's code.
// Gathers on 127.0.0.1 only.
class RawPeer {
public:
    RawPeer()
    {
        // Repeated calls do nothing once GStreamer is initialised, so several peers can be made in
        // one process.
        gst_init(nullptr, nullptr);
        m_pipeline = gst_pipeline_new(nullptr);
        m_webrtc = gst_element_factory_make("webrtcbin", nullptr);
        g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        GstWebRTCICE* ice = nullptr;
        // Both g_object_get calls here hand out a reference, which is dropped below once the agent
        // has been set up.
        g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
        NiceAgent* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        // With UPnP on, the agent would look for a router to map ports on, which a loopback
        // connection has no use for.
        g_object_set(agent, "upnp", FALSE, nullptr);
        NiceAddress loopback;
        nice_address_init(&loopback);
        nice_address_set_from_string(&loopback, "127.0.0.1");
        // Once an address is added by hand, libnice gathers from the listed ones instead of going
        // through the machine's interfaces.
        nice_agent_add_local_address(agent, &loopback);
        g_object_unref(agent);
        gst_object_unref(ice);
        // The pipeline takes over the element's floating reference, so m_webrtc is a borrowed
        // pointer and is not unreferenced in the destructor.
        gst_bin_add(GST_BIN(m_pipeline), m_webrtc);

        // The closure gets a heap copy of the shared pointer, deleted by its destroy notify, so
        // the relay lives as long as the signal can fire.
        g_signal_connect_data(
            m_webrtc, "on-ice-candidate", G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
                // The candidate's characters belong to the signal emission, so they are copied
                // before the work moves to another thread.
                const QString text = QString::fromUtf8(candidate);
                const std::shared_ptr<Relay> relay = *static_cast<std::shared_ptr<Relay>*>(data);
                // Queued on the application object, so gathered and the handler are touched on the
                // Qt thread alone. The lambda holds the relay, not the peer, and may therefore run
                // after the peer is gone.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [relay, mline, text] {
                        relay->gathered.append(text);
                        if (relay->candidate)
                            relay->candidate(int(mline), text);
                    },
                    Qt::QueuedConnection);
            }),
            new std::shared_ptr<Relay>(m_relay),
            +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Relay>*>(data); }, GConnectFlags(0));
        // Received audio is decoded into a probe.
        g_signal_connect_data(m_webrtc, "pad-added", G_CALLBACK(+[](GstElement* webrtc, GstPad* pad, gpointer data) {
                                  // The sink pad that sendTone requests is announced here too;
                                  // received media comes out of source pads.
                                  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
                                      return;
                                  auto* probe = static_cast<ProbeAudioIo*>(data);
                                  GstElement* pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
                                  // TRUE gives the bin ghost pads for its unlinked ends, which is
                                  // how the "sink" pad is found below.
                                  GstElement* decoder = gst_parse_bin_from_description(
                                      "rtpopusdepay ! opusdec ! audioconvert", TRUE, nullptr);
                                  GstElement* output = probe->makeOutput();
                                  gst_bin_add_many(GST_BIN(pipeline), decoder, output, nullptr);
                                  gst_element_link(decoder, output);
                                  // Downstream starts first, so the decoder has no chance to push
                                  // into an element that is not yet running.
                                  gst_element_sync_state_with_parent(output);
                                  gst_element_sync_state_with_parent(decoder);
                                  GstPad* sink = gst_element_get_static_pad(decoder, "sink");
                                  // Linked last: from here buffers may flow, and both elements are
                                  // already in the pipeline and started.
                                  gst_pad_link(pad, sink);
                                  gst_object_unref(sink);
                                  gst_object_unref(pipeline);
                              }),
                              m_output.get(), nullptr, GConnectFlags(0));
        // Both handlers are connected by now, so no early candidate or pad is missed.
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }
    // The handler is cleared first, so a candidate still queued is stored but calls nobody.
    // Setting the pipeline to NULL stops its threads while m_output, whose raw pointer the pad
    // handler holds, still exists: members are destroyed after this body.
    ~RawPeer()
    {
        m_relay->candidate = nullptr;
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        for (GObject* channel : m_channels)
            g_object_unref(channel);
        gst_object_unref(m_pipeline);
    }
    // The destructor releases raw references, so a copy would release them twice.
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // On the Qt thread, as gathered.
    void onCandidate(std::function<void(int mline, const QString& candidate)> handler)
    {
        // Candidates that arrived earlier are not replayed; gathered() has them. A second call
        // replaces the first handler.
        m_relay->candidate = std::move(handler);
    }

    // A send-only Opus line carrying a tone.
    void sendTone(int frequencyHz)
    {
        const QByteArray description
            = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.5 freq=%1 ! audioconvert ! audioresample ! "
                             "opusenc ! rtpopuspay pt=111")
                  .arg(frequencyHz)
                  .toUtf8();
        GstElement* source = gst_parse_bin_from_description(description.constData(), TRUE, nullptr);
        gst_bin_add(GST_BIN(m_pipeline), source);
        // Requesting a sink pad makes webrtcbin create the transceiver that is configured next.
        GstPad* sink = gst_element_request_pad_simple(m_webrtc, "sink_%u");
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(sink, "transceiver", &transceiver, nullptr);
        // As a browser names its codecs: the offer need not wait for the caps.
        GstCaps* opus = gst_caps_from_string(
            "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111,encoding-params=(string)2");
        // The payload type 111 in these caps is the one rtpopuspay is told to use above; change
        // both together.
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences", opus,
                     nullptr);
        gst_caps_unref(opus);
        g_object_unref(transceiver);
        GstPad* out = gst_element_get_static_pad(source, "src");
        gst_pad_link(out, sink);
        gst_object_unref(out);
        gst_object_unref(sink);
        // The pipeline is already playing and does not start late additions itself. Starting after
        // the link gives the first buffer somewhere to go.
        gst_element_sync_state_with_parent(source);
    }
    // Receive-only video lines, one per codec, as a browser's publisher offers them.
    void receiveVideo()
    {
        // Each pass adds a transceiver, so the offer gets three video lines rather than one line
        // with three codecs.
        for (const char* caps : { "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96",
                                  "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=102,"
                                  "packetization-mode=(string)1,profile-level-id=(string)42e01f",
                                  "application/x-rtp,media=video,encoding-name=VP9,clock-rate=90000,payload=98" }) {
            GstCaps* parsed = gst_caps_from_string(caps);
            GstWebRTCRTPTransceiver* transceiver = nullptr;
            g_signal_emit_by_name(m_webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, parsed,
                                  &transceiver);
            gst_caps_unref(parsed);
            if (transceiver)
                gst_object_unref(transceiver);
        }
    }
    void openDataChannel(const char* label, bool ordered)
    {
        // An unordered channel also gets max-retransmits 0, so a lost message is not sent again;
        // an ordered one keeps the reliable default.
        GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, gboolean(ordered), nullptr);
        if (!ordered)
            gst_structure_set(options, "max-retransmits", G_TYPE_INT, 0, nullptr);
        GObject* channel = nullptr;
        g_signal_emit_by_name(m_webrtc, "create-data-channel", label, options, &channel);
        gst_structure_free(options);
        // The returned reference is kept and released in the destructor. A channel that could not
        // be made is not recorded.
        if (channel)
            m_channels.push_back(channel);
    }
    // False while no channel has been recorded, so a test waiting on this cannot pass before it
    // has opened one.
    bool dataChannelsOpen() const
    {
        for (GObject* channel : m_channels) {
            GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
            g_object_get(channel, "ready-state", &state, nullptr);
            if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
                return false;
        }
        return !m_channels.empty();
    }

    // Each waits for webrtcbin (on its own thread) and answers the text of
    // the description set, or an empty text.
    QString offer() { return describe("create-offer", "offer"); }
    // An answer needs the remote offer in place first. If that is refused, the result is empty and
    // the reason is dropped; call setRemote directly to see it.
    QString answer(const QString& offer)
    {
        return setRemote(GST_WEBRTC_SDP_TYPE_OFFER, offer).isEmpty() ? describe("create-answer", "answer") : QString();
    }
    // Empty, or webrtcbin's reason.
    QString setRemote(GstWebRTCSDPType type, const QString& sdp)
    {
        GstSDPMessage* message = nullptr;
        gst_sdp_message_new(&message);
        const QByteArray text = sdp.toUtf8();
        gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.constData()), guint(text.size()), message);
        // The description takes over the message, so freeing the description further down frees
        // both.
        GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(type, message);
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(m_webrtc, "set-remote-description", description, promise);
        gst_webrtc_session_description_free(description);
        return waitFor(promise);
    }
    void addCandidate(int mline, const QString& candidate)
    {
        // An empty candidate is the browsers' mark for the end of gathering and is not passed on.
        if (!candidate.isEmpty())
            g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(mline), candidate.toUtf8().constData());
    }
    bool connected() const
    {
        GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        g_object_get(m_webrtc, "connection-state", &state, nullptr);
        return state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
    }
    const AudioProbe& heard() const { return *m_heard; }
    // Filled on the Qt thread, so read it there.
    QStringList gathered() const { return m_relay->gathered; }

private:
    // Shared by the peer, the signal's closure and calls still queued, whichever lives longest.
    struct Relay {
        std::function<void(int, const QString&)> candidate;
        QStringList gathered;
    };

    // Blocks until the promise is settled and uses up the caller's reference. Empty means success,
    // which includes a reply without an "error" field.
    static QString waitFor(GstPromise* promise)
    {
        QString error;
        if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
            error = QStringLiteral("no reply");
        } else if (const GstStructure* reply = gst_promise_get_reply(promise);
                   reply && gst_structure_has_field(reply, "error")) {
            GError* gerror = nullptr;
            // This gives a copy of the error, which is freed here apart from the reply.
            gst_structure_get(reply, "error", G_TYPE_ERROR, &gerror, nullptr);
            error = QString::fromUtf8(gerror ? gerror->message : "failed");
            if (gerror)
                g_error_free(gerror);
        }
        gst_promise_unref(promise);
        return error;
    }
    // Creates an offer or answer, then sets it as the local description, which lets gathering
    // begin. The text is taken before that, so candidates found later reach the test through the
    // relay and not in this text.
    QString describe(const char* signal, const char* field)
    {
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(m_webrtc, signal, nullptr, promise);
        GstWebRTCSessionDescription* description = nullptr;
        if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED)
            if (const GstStructure* reply = gst_promise_get_reply(promise))
                gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
        // The reply goes away with the promise; the description read from it is a copy and stays
        // valid.
        gst_promise_unref(promise);
        if (!description)
            return {};
        gchar* text = gst_sdp_message_as_text(description->sdp);
        const QString sdp = QString::fromUtf8(text);
        g_free(text);
        GstPromise* applied = gst_promise_new();
        g_signal_emit_by_name(m_webrtc, "set-local-description", description, applied);
        gst_webrtc_session_description_free(description);
        return waitFor(applied).isEmpty() ? sdp : QString();
    }

    GstElement* m_pipeline = nullptr;
    GstElement* m_webrtc = nullptr;
    std::vector<GObject*> m_channels;
    std::shared_ptr<Relay> m_relay = std::make_shared<Relay>();
    std::shared_ptr<AudioProbe> m_heard = std::make_shared<AudioProbe>();
    // Feeds m_heard, which it shares, so heard() shows what the pad handler's decoder delivered.
    std::unique_ptr<ProbeAudioIo> m_output = std::make_unique<ProbeAudioIo>(0, m_heard);
};
