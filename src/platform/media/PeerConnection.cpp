#include "platform/media/PeerConnection.h"

#include "platform/ThreadHandover.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSet>

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace media {

void ensureGstreamer()
{
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

QString PeerConnection::opusCaps()
{
    return QStringLiteral("application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111,"
                          "encoding-params=(string)2");
}

namespace {

// What a handler on webrtcbin's threads may touch: never the connection
// itself, only a guard read on the Qt thread.
struct HandlerContext {
    std::shared_ptr<QPointer<PeerConnection>> self;
    std::function<void(GstPad*)> incomingPad;
};

} // namespace

// The pad handler runs on a streaming thread and must link at once, so it
// cannot wait for the Qt thread: it reaches the connection only under this
// lock, which the destructor takes to cut it off before the element stops.
struct PeerConnection::PadGate {
    std::mutex lock;
    PeerConnection* owner = nullptr;
    std::function<void(GstPad*)> incomingPad;
};

namespace {

void freeContext(gpointer data, GClosure*)
{
    ThreadHandover::acquire(data);
    delete static_cast<HandlerContext*>(data);
}

// A handler's context is made on the Qt thread and read on webrtcbin's,
// handed over through GLib's signal lock.
HandlerContext* handlerContext(gpointer data)
{
    ThreadHandover::acquire(data);
    return static_cast<HandlerContext*>(data);
}

void post(const std::shared_ptr<QPointer<PeerConnection>>& self, std::function<void(PeerConnection&)> job)
{
    ThreadHandover::postQueued(QCoreApplication::instance(), [self, job = std::move(job)] {
        if (PeerConnection* connection = *self)
            job(*connection);
    });
}

PeerState fromGst(GstWebRTCPeerConnectionState state)
{
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
        return PeerState::fresh;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        return PeerState::connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return PeerState::connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        return PeerState::disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return PeerState::failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        return PeerState::closed;
    }
    return PeerState::failed;
}

GstCaps* receiveCaps()
{
    // No payload number: the answer keeps the offer's.
    return gst_caps_from_string("application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000");
}

// libnice turns UPnP on by default and multicasts SSDP from every agent.
void configureAgent(GstElement* webrtc, const IceSettings& ice)
{
    GstWebRTCICE* iceAgent = nullptr;
    g_object_get(webrtc, "ice-agent", &iceAgent, nullptr);
    if (!iceAgent)
        return;
    NiceAgent* agent = nullptr;
    g_object_get(iceAgent, "agent", &agent, nullptr);
    if (agent) {
        g_object_set(agent, "upnp", FALSE, nullptr);
        if (ice.loopbackOnly) {
            NiceAddress address;
            nice_address_init(&address);
            nice_address_set_from_string(&address, "127.0.0.1");
            nice_agent_add_local_address(agent, &address);
        }
        g_object_unref(agent);
    }
    gst_object_unref(iceAgent);
}

// What a remote description tells webrtcbin's mapping of received RTP:
// the ssrcs it names, and whether the line unnamed ones fall back to (the
// bundle's first) carries media.
struct RemoteNames {
    QSet<quint32> ssrcs;
    bool firstLineIsMedia = true;
};

RemoteNames remoteNames(const GstSDPMessage* sdp)
{
    RemoteNames names;
    guint first = 0;
    if (const gchar* group = gst_sdp_message_get_attribute_val(sdp, "group");
        group && g_str_has_prefix(group, "BUNDLE ")) {
        const QByteArray firstMid = QByteArray(group + 7).trimmed().split(' ').value(0);
        for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i)
            if (firstMid == gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp, i), "mid")) {
                first = i;
                break;
            }
    }
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(sdp, i);
        if (i == first) {
            const char* kind = gst_sdp_media_get_media(media);
            names.firstLineIsMedia = !g_strcmp0(kind, "audio") || !g_strcmp0(kind, "video");
        }
        for (guint at = 0; const gchar* value = gst_sdp_media_get_attribute_val_n(media, "ssrc", at); ++at) {
            bool number = false;
            const quint32 ssrc = QByteArray(value).split(' ').value(0).toUInt(&number);
            if (number)
                names.ssrcs.insert(ssrc);
        }
    }
    return names;
}

} // namespace

// webrtcbin 1.22 hands received RTP to the transceiver of the line whose
// "a=ssrc" names the packet's ssrc, else to the transceiver of the bundle's
// first line; when that line is the data channel there is none, and it
// dereferences the null one. Such packets stop here, before its RTP
// session, until a remote description names their ssrc. Everything in it
// is handed between the threads under its lock.
struct PeerConnection::RtpFilter {
    std::mutex lock;
    std::shared_ptr<QPointer<PeerConnection>> self;
    // Descriptions handed to webrtcbin and not yet applied, in order.
    std::deque<RemoteNames> pending;
    QSet<quint32> named;
    bool firstLineIsMedia = true;
    QSet<quint32> dropped;

    void expect(RemoteNames names)
    {
        const std::lock_guard<std::mutex> held(lock);
        pending.push_back(std::move(names));
    }
    // On webrtcbin's thread, once it has applied (and mapped) or refused the
    // oldest description handed to it.
    void settled(bool applied)
    {
        const std::lock_guard<std::mutex> held(lock);
        if (pending.empty())
            return;
        if (applied) {
            named.unite(pending.front().ssrcs);
            firstLineIsMedia = pending.front().firstLineIsMedia;
        }
        pending.pop_front();
    }
    bool admits(GstBuffer* buffer)
    {
        guint8 head[12];
        if (gst_buffer_extract(buffer, 0, head, sizeof head) != sizeof head || (head[0] >> 6) != 2)
            return true; // not RTP: the session refuses it itself
        const quint32 ssrc = GST_READ_UINT32_BE(head + 8);
        const std::lock_guard<std::mutex> held(lock);
        if (firstLineIsMedia || named.contains(ssrc))
            return true;
        if (!dropped.contains(ssrc)) {
            dropped.insert(ssrc);
            post(self, [ssrc](PeerConnection& pc) { Q_EMIT pc.unnamedMediaDropped(ssrc); });
        }
        return false;
    }
};

PeerConnection::PeerConnection(GstElement* pipeline, const QString& name, const IceSettings& ice, QObject* parent)
    : QObject(parent)
    , m_pipeline(pipeline)
    , m_self(std::make_shared<QPointer<PeerConnection>>(this))
    , m_padGate(std::make_shared<PadGate>())
    , m_rtpFilter(std::make_shared<RtpFilter>())
{
    ensureGstreamer();
    m_webrtc = gst_element_factory_make("webrtcbin", name.toUtf8().constData());
    Q_ASSERT(m_webrtc);
    g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", guint(ice.latencyMs),
                 nullptr);
    configureAgent(m_webrtc, ice);
    if (!ice.loopbackOnly) {
        for (const QString& url : ice.turnServers) {
            gboolean added = FALSE;
            g_signal_emit_by_name(m_webrtc, "add-turn-server", url.toUtf8().constData(), &added);
        }
        if (!ice.stunServer.isEmpty())
            g_object_set(m_webrtc, "stun-server", ice.stunServer.toUtf8().constData(), nullptr);
    }

    auto connect = [this](const char* signal, GCallback callback) {
        auto* context = new HandlerContext { m_self, {} };
        ThreadHandover::release(context);
        m_handlers.append(g_signal_connect_data(m_webrtc, signal, callback, context, freeContext, GConnectFlags(0)));
    };
    connect("on-ice-candidate", G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
                const QString text = QString::fromUtf8(candidate);
                post(handlerContext(data)->self,
                     [mline, text](PeerConnection& pc) { Q_EMIT pc.iceCandidate(int(mline), text); });
            }));
    connect("notify::connection-state", G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, gpointer data) {
                GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
                g_object_get(webrtc, "connection-state", &state, nullptr);
                const PeerState mapped = fromGst(state);
                post(handlerContext(data)->self, [mapped](PeerConnection& pc) {
                    if (pc.m_state == mapped)
                        return;
                    pc.m_state = mapped;
                    Q_EMIT pc.stateChanged(mapped);
                });
            }));
    // Received audio is Opus only, so a sender offering RED falls back to it.
    // A remote line of any other kind is inactive (see answerOthersInactive):
    // nothing here plays it, and Opus preferences on it make webrtcbin reject
    // the line with an answer it then refuses itself.
    connect("on-new-transceiver", G_CALLBACK(+[](GstElement*, GstWebRTCRTPTransceiver* transceiver, gpointer) {
                GstCaps* preferences = nullptr;
                GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
                guint mline = G_MAXUINT;
                g_object_get(transceiver, "codec-preferences", &preferences, "kind", &kind, "mlineindex", &mline,
                             nullptr);
                if (preferences) {
                    gst_caps_unref(preferences);
                    return;
                }
                if (kind == GST_WEBRTC_KIND_AUDIO) {
                    GstCaps* caps = receiveCaps();
                    g_object_set(transceiver, "codec-preferences", caps, nullptr);
                    gst_caps_unref(caps);
                } else if (mline != G_MAXUINT) {
                    // Our own senders come from a request pad, kind unknown
                    // and with no line yet; addOpusSender sets those.
                    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
                }
            }));
    connect("on-negotiation-needed", G_CALLBACK(+[](GstElement*, gpointer data) {
                post(handlerContext(data)->self, [](PeerConnection& pc) { Q_EMIT pc.negotiationNeeded(); });
            }));
    connect("on-data-channel", G_CALLBACK(+[](GstElement*, GObject* channel, gpointer data) {
                gchar* label = nullptr;
                g_object_get(channel, "label", &label, nullptr);
                const QString text = QString::fromUtf8(label);
                g_free(label);
                post(handlerContext(data)->self, [text](PeerConnection& pc) { Q_EMIT pc.dataChannel(text); });
            }));
    {
        auto* context = new HandlerContext { m_self, {} };
        m_padGate->owner = this;
        context->incomingPad = [gate = m_padGate](GstPad* pad) {
            const std::lock_guard<std::mutex> held(gate->lock);
            if (gate->owner && gate->incomingPad)
                gate->incomingPad(pad);
        };
        ThreadHandover::release(context);
        m_handlers.append(g_signal_connect_data(m_webrtc, "pad-added",
                                                G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                                                    if (GST_PAD_DIRECTION(pad) == GST_PAD_SRC)
                                                        handlerContext(data)->incomingPad(pad);
                                                }),
                                                context, freeContext, GConnectFlags(0)));
    }

    // Every received stream's RTP enters webrtcbin's RTP bin through one
    // of its session's sink pads, made as a remote description is applied.
    {
        const std::lock_guard<std::mutex> held(m_rtpFilter->lock);
        m_rtpFilter->self = m_self;
    }
    if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(m_webrtc), "rtpbin")) {
        // Kept as long as the RTP bin whose pads call it.
        g_object_set_data_full(
            G_OBJECT(rtpbin), "zelk-rtp-filter", new std::shared_ptr<RtpFilter>(m_rtpFilter),
            +[](gpointer data) { delete static_cast<std::shared_ptr<RtpFilter>*>(data); });
        g_signal_connect(rtpbin, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                             if (GST_PAD_DIRECTION(pad) != GST_PAD_SINK
                                 || !g_str_has_prefix(GST_PAD_NAME(pad), "recv_rtp_sink_"))
                                 return;
                             gst_pad_add_probe(
                                 pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                                 +[](GstPad*, GstPadProbeInfo* info, gpointer data) {
                                     auto* filter = static_cast<RtpFilter*>(data);
                                     if (!(GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST))
                                         return filter->admits(GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_OK
                                                                                                : GST_PAD_PROBE_DROP;
                                     GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
                                     bool all = true;
                                     for (guint i = 0; i < gst_buffer_list_length(list) && all; ++i)
                                         all = filter->admits(gst_buffer_list_get(list, i));
                                     if (all)
                                         return GST_PAD_PROBE_OK;
                                     list = gst_buffer_list_make_writable(list);
                                     gst_buffer_list_foreach(
                                         list,
                                         +[](GstBuffer** buffer, guint, gpointer data) {
                                             if (!static_cast<RtpFilter*>(data)->admits(*buffer))
                                                 gst_clear_buffer(buffer);
                                             return gboolean(TRUE);
                                         },
                                         filter);
                                     GST_PAD_PROBE_INFO_DATA(info) = list;
                                     return gst_buffer_list_length(list) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
                                 },
                                 data, nullptr);
                         }),
                         m_rtpFilter.get());
        gst_object_unref(rtpbin);
    }

    gst_bin_add(GST_BIN(m_pipeline), m_webrtc);
    gst_element_sync_state_with_parent(m_webrtc);
}

namespace {

// Told on the streaming thread once an SCTP element's sink holds no packet.
struct SctpIdle {
    std::mutex lock;
    std::condition_variable changed;
    bool idle = false;
};

// The sink pads of the SCTP elements: the decoder's, which takes received
// packets, and the encoder's, which take what the data channels send.
std::vector<GstPad*> sctpSinks(GstElement* webrtc)
{
    std::vector<GstPad*> sinks;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(webrtc));
    GValue item = G_VALUE_INIT;
    for (bool more = true; more;) {
        switch (gst_iterator_next(elements, &item)) {
        case GST_ITERATOR_OK: {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory* factory = gst_element_get_factory(element);
            const gchar* name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
            if (!g_strcmp0(name, "sctpdec") || !g_strcmp0(name, "sctpenc"))
                gst_element_foreach_sink_pad(
                    element,
                    +[](GstElement*, GstPad* pad, gpointer data) {
                        static_cast<std::vector<GstPad*>*>(data)->push_back(GST_PAD(gst_object_ref(pad)));
                        return gboolean(TRUE);
                    },
                    &sinks);
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            for (GstPad* sink : sinks)
                gst_object_unref(sink);
            sinks.clear();
            gst_iterator_resync(elements);
            break;
        default:
            more = false;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return sinks;
}

} // namespace

void PeerConnection::stopSctpTraffic()
{
    if (m_webrtc && !std::exchange(m_sctpTrafficStopped, true))
        stopSctpTraffic(m_webrtc);
}

void PeerConnection::stopSctpTraffic(GstElement* webrtc)
{
    // Bounded: a decoder whose channel's queue is full holds its packet
    // until the element stops, which is no worse than not waiting.
    constexpr auto kInFlight = std::chrono::seconds(2);
    for (GstPad* sink : sctpSinks(webrtc)) {
        gst_pad_add_probe(
            sink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            +[](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
        const auto idle = std::make_shared<SctpIdle>();
        auto* box = new std::shared_ptr<SctpIdle>(idle);
        ThreadHandover::release(box);
        gst_pad_add_probe(
            sink, GST_PAD_PROBE_TYPE_IDLE,
            +[](GstPad*, GstPadProbeInfo*, gpointer data) {
                ThreadHandover::acquire(data);
                SctpIdle& state = **static_cast<std::shared_ptr<SctpIdle>*>(data);
                {
                    const std::lock_guard<std::mutex> held(state.lock);
                    state.idle = true;
                }
                state.changed.notify_all();
                return GST_PAD_PROBE_REMOVE;
            },
            box,
            +[](gpointer data) {
                ThreadHandover::acquire(data);
                delete static_cast<std::shared_ptr<SctpIdle>*>(data);
            });
        {
            std::unique_lock<std::mutex> held(idle->lock);
            idle->changed.wait_for(held, kInFlight, [&] { return idle->idle; });
        }
        gst_object_unref(sink);
    }
}

PeerConnection::~PeerConnection()
{
    stopSctpTraffic();
    GstElement* webrtc = detach();
    if (!webrtc)
        return;
    // Stopped while still in its pipeline, so its threads are joined before
    // the bin lets go of it; locked, so the pipeline does not restart it.
    gst_element_set_locked_state(webrtc, TRUE);
    gst_element_set_state(webrtc, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pipeline), webrtc);
    gst_object_unref(webrtc);
}

GstElement* PeerConnection::detach()
{
    if (!m_webrtc)
        return nullptr;
    *m_self = nullptr;
    {
        // Waits for a pad handler already running on a streaming thread.
        const std::lock_guard<std::mutex> held(m_padGate->lock);
        m_padGate->owner = nullptr;
        m_padGate->incomingPad = nullptr;
    }
    for (unsigned long handler : std::as_const(m_handlers))
        g_signal_handler_disconnect(m_webrtc, handler);
    m_handlers.clear();
    GstElement* webrtc = std::exchange(m_webrtc, nullptr);
    gst_object_ref(webrtc);
    return webrtc;
}

namespace {

// webrtcbin's reason on one line and of a bounded length: it may quote the
// attribute at fault, never more of a description.
QString oneLine(const QString& text)
{
    constexpr qsizetype kMaxReason = 300;
    QString line = text.simplified();
    if (line.size() > kMaxReason)
        line = line.left(kMaxReason) + QStringLiteral("...");
    return line;
}

// webrtcbin 1.22 writes a line of a fresh answer from the direction it
// chose before on-new-transceiver ran, so the answer is made inactive here
// too. The attribute takes an empty value: webrtcbin crashes on a null one.
void answerOthersInactive(GstSDPMessage* sdp)
{
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, i));
        const char* kind = gst_sdp_media_get_media(media);
        if (!g_strcmp0(kind, "audio") || !g_strcmp0(kind, "application"))
            continue;
        for (guint at = gst_sdp_media_attributes_len(media); at-- > 0;) {
            const char* key = gst_sdp_media_get_attribute(media, at)->key;
            if (!g_strcmp0(key, "sendrecv") || !g_strcmp0(key, "sendonly") || !g_strcmp0(key, "recvonly")
                || !g_strcmp0(key, "inactive"))
                gst_sdp_media_remove_attribute(media, at);
        }
        gst_sdp_media_add_attribute(media, "inactive", "");
    }
}

struct PromiseContext {
    GstElement* webrtc;
    std::function<void(const GstStructure*, QString error)> onReply; // on a streaming thread
};

void onPromise(GstPromise* promise, gpointer data)
{
    ThreadHandover::acquire(data);
    auto* context = static_cast<PromiseContext*>(data);
    const GstStructure* reply = gst_promise_get_reply(promise);
    QString error;
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
        error = QStringLiteral("interrupted");
    else if (reply && gst_structure_has_field(reply, "error")) {
        GError* gerror = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &gerror, nullptr);
        error = gerror ? oneLine(QString::fromUtf8(gerror->message)) : QStringLiteral("failed");
        if (gerror)
            g_error_free(gerror);
    }
    context->onReply(reply, error);
    // Freed by whichever thread lets the promise go last.
    ThreadHandover::release(data);
}

void freePromiseContext(gpointer data)
{
    ThreadHandover::acquire(data);
    auto* context = static_cast<PromiseContext*>(data);
    gst_object_unref(context->webrtc);
    delete context;
}

// The caller lets its reference go once it has handed the promise to
// webrtcbin, which keeps its own while the operation waits: an operation
// dropped unanswered at teardown then frees the promise and its context
// with webrtcbin's, where a reference kept for the answer would leak.
GstPromise* makePromise(GstElement* webrtc, std::function<void(const GstStructure*, QString)> onReply)
{
    auto* context = new PromiseContext { GST_ELEMENT(gst_object_ref(webrtc)), std::move(onReply) };
    // Replied to on webrtcbin's thread, or on this one when it is gone.
    ThreadHandover::release(context);
    return gst_promise_new_with_change_func(onPromise, context, freePromiseContext);
}

} // namespace

void PeerConnection::setIncomingPadHandler(std::function<void(GstPad*)> handler)
{
    const std::lock_guard<std::mutex> held(m_padGate->lock);
    m_padGate->incomingPad = std::move(handler);
}

void PeerConnection::runOnQt(std::function<void(PeerConnection&)> job) { post(m_self, std::move(job)); }

static void createDescription(const std::shared_ptr<QPointer<PeerConnection>>& self, GstElement* webrtc, bool offer,
                              PeerConnection::SdpResult result)
{
    GstPromise* promise = makePromise(webrtc, [self, webrtc, offer, result](const GstStructure* reply, QString error) {
        GstWebRTCSessionDescription* description = nullptr;
        if (error.isEmpty() && reply)
            gst_structure_get(reply, offer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                              nullptr);
        if (!description) {
            if (error.isEmpty())
                error = QStringLiteral("no session description");
            post(self, [result, error](PeerConnection&) { result({}, error); });
            return;
        }
        if (!offer)
            answerOthersInactive(description->sdp);
        gchar* text = gst_sdp_message_as_text(description->sdp);
        const QString sdp = QString::fromUtf8(text);
        g_free(text);
        // Handed on only once webrtcbin has taken it: a description it
        // refuses leaves the far side waiting for a connection that never comes.
        GstPromise* applied = makePromise(webrtc, [self, result, sdp](const GstStructure*, QString error) {
            if (!error.isEmpty())
                error = QStringLiteral("set-local-description refused: ") + error;
            post(self, [result, sdp, error](PeerConnection&) { result(error.isEmpty() ? sdp : QString(), error); });
        });
        g_signal_emit_by_name(webrtc, "set-local-description", description, applied);
        gst_promise_unref(applied);
        gst_webrtc_session_description_free(description);
    });
    g_signal_emit_by_name(webrtc, offer ? "create-offer" : "create-answer", nullptr, promise);
    gst_promise_unref(promise);
}

void PeerConnection::createOffer(SdpResult result) { createDescription(m_self, m_webrtc, true, std::move(result)); }

void PeerConnection::createAnswer(SdpResult result) { createDescription(m_self, m_webrtc, false, std::move(result)); }

void PeerConnection::setRemoteDescription(const QString& type, const QString& sdp, Done done)
{
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray text = sdp.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.constData()), guint(text.size()), message)
            != GST_SDP_OK
        || gst_sdp_message_medias_len(message) == 0) {
        gst_sdp_message_free(message);
        runOnQt([done](PeerConnection&) { done(QStringLiteral("unreadable session description")); });
        return;
    }
    m_rtpFilter->expect(remoteNames(message));
    GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(
        type == QLatin1StringView("offer") ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
    GstPromise* promise
        = makePromise(m_webrtc, [self = m_self, filter = m_rtpFilter, done](const GstStructure*, QString error) {
              // webrtcbin has mapped the named ssrcs by now: their media may pass.
              filter->settled(error.isEmpty());
              if (!error.isEmpty())
                  error = QStringLiteral("set-remote-description refused: ") + error;
              post(self, [done, error](PeerConnection&) { done(error); });
          });
    g_signal_emit_by_name(m_webrtc, "set-remote-description", description, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(description);
}

void PeerConnection::addIceCandidate(int mlineIndex, const QString& candidate)
{
    // webrtcbin 1.22 takes no end-of-candidates mark; it stops on its own.
    if (candidate.trimmed().isEmpty())
        return;
    QString line = candidate;
    if (line.startsWith(QLatin1StringView("a=")))
        line.remove(0, 2);
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(mlineIndex), line.toUtf8().constData());
}

void PeerConnection::createDataChannel(const QString& label, bool ordered, int maxRetransmits)
{
    GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, gboolean(ordered), nullptr);
    if (maxRetransmits >= 0)
        gst_structure_set(options, "max-retransmits", G_TYPE_INT, maxRetransmits, nullptr);
    GObject* channel = nullptr;
    g_signal_emit_by_name(m_webrtc, "create-data-channel", label.toUtf8().constData(), options, &channel);
    gst_structure_free(options);
    if (channel)
        g_object_unref(channel);
}

GstWebRTCRTPTransceiver* PeerConnection::addOpusSender(GstPad* source)
{
    GstPad* sink = gst_element_request_pad_simple(m_webrtc, "sink_%u");
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        GstCaps* caps = gst_caps_from_string(opusCaps().toUtf8().constData());
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences", caps,
                     nullptr);
        gst_caps_unref(caps);
        g_object_unref(transceiver);
    }
    // Told once the pad holds the caps, which it stores only after webrtcbin
    // has taken them: an offer made on a probe's word, before that, names no
    // ssrc, and the far side cannot map the sender's media.
    struct CapsWatch {
        std::shared_ptr<QPointer<PeerConnection>> self;
        std::atomic<bool> told = false;
    };
    auto* capsWatch = new CapsWatch { m_self };
    ThreadHandover::release(capsWatch);
    g_signal_connect_data(
        sink, "notify::caps", G_CALLBACK(+[](GstPad* pad, GParamSpec*, gpointer data) {
            ThreadHandover::acquire(data);
            auto* watch = static_cast<CapsWatch*>(data);
            if (!gst_pad_has_current_caps(pad) || watch->told.exchange(true))
                return;
            post(watch->self, [](PeerConnection& pc) { Q_EMIT pc.senderReady(); });
        }),
        capsWatch,
        +[](gpointer data, GClosure*) {
            ThreadHandover::acquire(data);
            delete static_cast<CapsWatch*>(data);
        },
        GConnectFlags(0));
    gst_pad_link_maybe_ghosting(source, sink);
    gst_object_unref(sink);
    return transceiver;
}

bool PeerConnection::isStable() const
{
    GstWebRTCSignalingState state = GST_WEBRTC_SIGNALING_STATE_STABLE;
    g_object_get(m_webrtc, "signaling-state", &state, nullptr);
    return state == GST_WEBRTC_SIGNALING_STATE_STABLE;
}

} // namespace media
