/*
 * Runs a small WebRTC forwarding server on the loopback address: clients signal over a WebSocket,
 * and each published Opus track is forwarded to the other participants of its room. A connection
 * goes from onTcpConnection to onHead, which checks its token, and on to onWebSocket, which puts a
 * participant in a room; its messages then arrive in onFrame. Audio runs from a publisher's bin
 * through a tee into one branch per subscriber, all in the room's pipeline. Rooms and participants
 * belong to the Qt thread, while GStreamer's threads share atomic counters and gates with it and
 * post to it. Room::remove, afterLeave and deleteRoom undo all this.
 */
#include "media/LocalMediaServer.h"

#include "platform/ThreadHandover.h"
#include "platform/media/PeerConnection.h"
#include "platform/media/Sdp.h"
#include "platform/media/SignalCodec.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <optional>

using namespace zelk::media;
using media::fromStd;
using media::toStd;

namespace devserver {

namespace {

constexpr auto kTag = "[LocalMediaServer]";
// The most of a request head onHead will look at, in bytes; a head that fills it without reaching
// its blank line gets the connection aborted.
constexpr int kMaxHead = 16 * 1024;
constexpr int kEndedRoomGraceMs = 1000;
// Signalling messages are an offer or an answer at most.
constexpr qint64 kMaxSignalMessageBytes = 64 * 1024;
// Track names and client ids as the client names them ("microphone").
constexpr qsizetype kMaxTrackNameLength = 64;

// Returns the prefix followed by twelve random characters. Nothing compares the result with ids
// already handed out, so uniqueness rests on chance alone.
QString newSid(const char* prefix)
{
    // 59 characters, without the lowercase l and the digits 0 and 1. sizeof counts the closing NUL
    // too, hence the minus one below: bounded(59) picks an index from 0 to 58.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    QString sid = QString::fromLatin1(prefix);
    for (int i = 0; i < 12; ++i)
        sid.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet) - 1)]));
    return sid;
}

qint64 nowSeconds() { return QDateTime::currentSecsSinceEpoch(); }

// Opus renamed to a codec no client here receives, and every fingerprint
// replaced: peers in one process share one certificate, so only a foreign
// one makes webrtcbin's copy of the rejected line differ from the rest.
QString unreceivable(const QString& sdp)
{
    // Thirty-two hex pairs joined by colons, the length of a SHA-256 digest, so the replaced line
    // is still well formed.
    static const QString foreign
        = QStringLiteral("a=fingerprint:sha-256 ") + QStringList(32, QStringLiteral("AB")).join(QLatin1Char(':'));
    QStringList lines = sdp.split(QStringLiteral("\r\n"));
    for (QString& line : lines) {
        // The payload number survives the renaming: "a=rtpmap:111 OPUS/48000/2" becomes
        // "a=rtpmap:111 PCMU/8000", since section() keeps what stands before the first space.
        // Other lines go back unchanged.
        if (line.startsWith(QLatin1StringView("a=fingerprint:")))
            line = foreign;
        else if (line.startsWith(QLatin1StringView("a=rtpmap:")) && line.contains(QLatin1StringView(" OPUS/")))
            line = line.section(QLatin1Char(' '), 0, 0) + QStringLiteral(" PCMU/8000");
    }
    return lines.join(QStringLiteral("\r\n"));
}

// Builds a complete response for a connection that closes after it. The length is counted in
// bytes, so the body must already be encoded.
QByteArray httpReply(int status, const QByteArray& reason, const QByteArray& body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
        + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

GstElement* parseBin(const char* description)
{
    GError* error = nullptr;
    // TRUE turns the unlinked pads at the ends of the description into ghost pads of the bin,
    // which is how callers find "sink" and "src" by name. The bin comes with a floating reference
    // that gst_bin_add takes over.
    GstElement* bin = gst_parse_bin_from_description(description, TRUE, &error);
    if (error) {
        qWarning("%s cannot build %s: %s", kTag, description, error->message);
        g_error_free(error);
    }
    return bin;
}

} // namespace

// Carries what onHead learned from the HTTP request across the handshake to onWebSocket, which
// looks it up by the peer's address and port.
struct LocalMediaServer::PendingUpgrade {
    MediaGrant grant;
    QUrlQuery query;
    // Guarded, because the connection can be deleted before the handshake is through.
    QPointer<QTcpSocket> connection;
};

// What a track's stream has brought: its packets, and the span of the
// sender's RTP clock they cover, which a busy machine's delivery does not
// bunch as it bunches their arrival.
struct LocalMediaServer::Received {
    // Atomic because the pad probe counts on a streaming thread while rooms() and receivedFrom()
    // read on the caller's.
    std::atomic<qint64> packets = 0;
    // The sum of the steps between timestamps. The first packet only sets the base, so five
    // packets 960 ticks apart give 3840, not 4800.
    std::atomic<qint64> rtpTicks = 0;
    std::optional<uint32_t> lastRtpTime; // the streaming thread's
};

// A published audio track: its tee feeds one branch per subscriber.
struct LocalMediaServer::Track {
    QString sid;
    // The client's own id for the track, from its add_track request; onIncomingStream looks for it
    // in the publisher's SDP.
    QString cid;
    QString name;
    TrackSource source = MICROPHONE;
    // Passed on to clients and signals; the forwarding path does not consult it, so packets that
    // arrive on a muted track still go out.
    bool muted = false;
    // Set once media is attached. Until then info() leaves the track out and nobody is subscribed
    // to it.
    bool live = false;
    GstElement* producer = nullptr; // the bin that ends in the tee
    // Holds a reference of its own, from gst_bin_get_by_name, which teardown drops. The producer
    // has none: the pipeline owns it.
    GstElement* tee = nullptr;
    // Shared with the pad probe, which may outlast the track. onIncomingStream puts the stream's
    // counters in its place; a track without a received stream, the tone's included, keeps these
    // and reads zero.
    std::shared_ptr<Received> received = std::make_shared<Received>();
};

namespace {

// Shut until the subscriber has answered an offer that names the branch's
// ssrc: RTP it has no transceiver for yet crashes webrtcbin's receiver.
// Only buffers stop, so caps still reach webrtcbin and the offer names the ssrc.
struct ForwardGate {
    // Opened on the Qt thread by onSubscriberAnswer and read on the branch's streaming thread.
    // Nothing shuts it again.
    std::atomic<bool> open = false;
    std::atomic<qint64> heldBack = 0;
    std::atomic<qint64> sent = 0;
};

// Drops or passes what leaves a branch and counts it either way. Held back means discarded, not
// queued: audio from before the gate opened never reaches the subscriber.
GstPadProbeReturn passWhenOpen(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    ThreadHandover::acquire(data);
    auto& gate = **static_cast<std::shared_ptr<ForwardGate>*>(data);
    // A buffer list carries several RTP packets in one push, so a list of three has to count as
    // three.
    qint64 packets = 1;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST)
        packets = gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    if (!gate.open) {
        gate.heldBack += packets;
        return GST_PAD_PROBE_DROP;
    }
    gate.sent += packets;
    return GST_PAD_PROBE_OK;
}

// One track forwarded to one subscriber.
struct Subscription {
    QString publisherSid;
    QString trackSid;
    GstElement* branch = nullptr;
    // The pad requested from the publisher's tee, with a reference to release. Null once
    // unsubscribeFrom has taken over its release, which tells teardown to leave it alone.
    GstPad* teePad = nullptr;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    // Shared with the probe on the branch, so neither copies of this struct nor its removal from
    // the list leave the probe with a dangling gate.
    std::shared_ptr<ForwardGate> gate = std::make_shared<ForwardGate>();
    // Zero while no offer has named it; offer ids start at 1.
    uint32_t offeredIn = 0; // the id of the first offer that named its ssrc
    // An ended subscription keeps its place in the list, because its m-line stays in the session
    // and offerSubscriber pairs the two by position. Erasing it would shift the tracks after it
    // onto the wrong m-lines.
    bool ended = false;
};

} // namespace

// One member of a room, with one connection that receives the client's audio and one that sends it
// the others'. The tone participant has neither connection nor socket, so send, subscribe and
// offerSubscriber test for them first.
struct LocalMediaServer::Participant : std::enable_shared_from_this<LocalMediaServer::Participant> {
    LocalMediaServer* server = nullptr;
    // A plain pointer back: the room owns its participants, and teardown still needs the room's
    // pipeline through it.
    Room* room = nullptr;
    QString sid = newSid("PA_");
    QString identity;
    QString name;
    MediaGrant grant;
    QPointer<QWebSocket> socket; // null for the tone participant
    ParticipantInfo::State state = ParticipantInfo::JOINED;
    std::unique_ptr<media::PeerConnection> publisher;
    std::unique_ptr<media::PeerConnection> subscriber;
    QList<std::shared_ptr<Track>> tracks;
    QList<Subscription> subscriptions; // in the subscriber's m-line order
    // The mid of each m-line by index, for naming trickled candidates; refreshed with each answer
    // here and with each offer for the subscriber's list.
    QStringList publisherMids;
    QStringList subscriberMids;
    // Kept because streams arrive later than the offer, and its msid lines tell which track each
    // one belongs to.
    QString lastPublisherOffer;
    uint32_t subscriberOfferId = 0;
    // True from the start of an offer until its answer has been applied.
    bool negotiating = false;
    // Something changed meanwhile: one more offer is due after the answer, however many changes
    // there were.
    bool renegotiate = false;
    std::unique_ptr<QTimer> refresh;

    ParticipantInfo info() const;
    void send(const SignalResponse& response);
    void onFrame(const QByteArray& frame);
    void offerSubscriber();
    void subscribe(Participant& publisherSide, const std::shared_ptr<Track>& track);
    void unsubscribeFrom(const QString& publisherSid);
    void onSubscriberAnswer(const QString& answer, uint32_t answered);
    void onPublisherOffer(const SessionDescription& offer);
    bool onIncomingStream(GstElement* producer, GstElement* tee, const QString& mid,
                          std::shared_ptr<Received> received);
    void makePeerConnections();
    void trickle(SignalTarget target, int mline, const QString& candidate);
    void endJoin(const QString& why);
    void teardown();
};

// Owns the pipeline in which its participants' connections, producers and branches live, and keeps
// identities unique: a second client with the same identity replaces the first.
struct LocalMediaServer::Room {
    QString sid = newSid("RM_");
    QString name;
    GstElement* pipeline = nullptr;
    QList<std::shared_ptr<Participant>> participants;
    qint64 createdAt = nowSeconds();
    // The latest expiry of a token this room has seen or handed out.
    qint64 tokensUntil = 0;
    // Counts departures and joins; a pending close that sees it changed
    // is stale.
    quint64 turn = 0;

    Room()
    {
        // GStreamer has to be initialised before any element can be made. The pipeline then plays
        // while still empty, and bins added later catch up with it through
        // gst_element_sync_state_with_parent.
        media::ensureGstreamer();
        pipeline = gst_pipeline_new(nullptr);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~Room()
    {
        // The peer connections were built in this pipeline, so they go while it still exists.
        participants.clear();
        // GStreamer wants an element in the NULL state before its last reference goes; this also
        // stops the streaming threads.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    // The tone participant has no socket and does not count, so a room left with the tone alone
    // can close.
    bool hasClients() const
    {
        return std::any_of(participants.cbegin(), participants.cend(), [](const auto& p) { return p->socket; });
    }
    std::shared_ptr<Participant> find(const QString& identity) const
    {
        for (const auto& p : participants)
            if (p->identity == identity)
                return p;
        return nullptr;
    }
    void broadcastUpdate(const Participant& about)
    {
        SignalResponse response;
        *response.mutable_update()->add_participants() = about.info();
        for (const auto& p : participants)
            if (p.get() != &about)
                p->send(response);
    }
    // Takes a participant out, tells the others and frees its media. A second call for the same
    // participant finds nothing to remove and does nothing.
    void remove(const std::shared_ptr<Participant>& participant)
    {
        if (!participants.removeOne(participant))
            return;
        // Set before the broadcast, which is how the others learn of the departure.
        participant->state = ParticipantInfo::DISCONNECTED;
        // The others let go of the tee's pads before teardown takes away the tee they hang on.
        for (const auto& other : participants)
            other->unsubscribeFrom(participant->sid);
        broadcastUpdate(*participant);
        participant->teardown();
    }
};

ParticipantInfo LocalMediaServer::Participant::info() const
{
    ParticipantInfo info;
    info.set_sid(toStd(sid));
    info.set_identity(toStd(identity));
    info.set_name(toStd(name));
    info.set_state(state);
    // The start of the token's validity stands in for the moment of joining.
    info.set_joined_at(grant.notBefore);
    // Counts tracks still waiting for media too, although the list below leaves them out.
    info.set_is_publisher(!tracks.isEmpty());
    info.mutable_permission()->set_can_publish(grant.canPublish);
    info.mutable_permission()->set_can_subscribe(grant.canSubscribe);
    info.mutable_permission()->set_can_publish_data(grant.canPublish);
    for (const auto& track : tracks) {
        // Others hear of a track once its audio has arrived, not when it was merely requested.
        if (!track->live)
            continue;
        TrackInfo* out = info.add_tracks();
        out->set_sid(toStd(track->sid));
        out->set_type(AUDIO);
        out->set_name(toStd(track->name));
        out->set_muted(track->muted);
        out->set_source(track->source);
        out->set_mime_type("audio/opus");
    }
    return info;
}

// Without a socket the message is dropped, so callers can address the whole room without sparing
// the tone participant.
void LocalMediaServer::Participant::send(const SignalResponse& response)
{
    if (socket)
        socket->sendBinaryMessage(media::encodeResponse(response));
}

void LocalMediaServer::Participant::trickle(SignalTarget target, int mline, const QString& candidate)
{
    // An empty candidate, which marks the end of gathering, is not passed on.
    if (candidate.trimmed().isEmpty())
        return;
    const QStringList& mids = target == SUBSCRIBER ? subscriberMids : publisherMids;
    media::CandidateInit init { candidate, mids.value(mline, QString::number(mline)), mline, {} };
    SignalResponse response;
    response.mutable_trickle()->set_candidateinit(toStd(media::encodeCandidateInit(init)));
    response.mutable_trickle()->set_target(target);
    send(response);
}

// A connection whose description webrtcbin refused never comes up: the
// participant is told so, and its socket's closing takes it out of the room.
void LocalMediaServer::Participant::endJoin(const QString& why)
{
    qWarning("%s %s: %s", kTag, qPrintable(identity), qPrintable(why));
    SignalResponse response;
    response.mutable_leave()->set_reason(JOIN_FAILURE);
    response.mutable_leave()->set_action(LeaveRequest::DISCONNECT);
    send(response);
    // Closed after the leave message is queued, so the client gets the reason first.
    if (socket)
        socket->close();
}

// Builds both connections and ties them to signalling. The server, room and socket must be set by
// then, and a shared_ptr must already own the participant: otherwise weak_from_this is empty and
// each incoming stream would be turned away.
void LocalMediaServer::Participant::makePeerConnections()
{
    media::IceSettings ice;
    ice.loopbackOnly = true;
    ice.latencyMs = server->m_options.latencyMs;
    subscriber = std::make_unique<media::PeerConnection>(room->pipeline, sid + QStringLiteral("-sub"), ice);
    publisher = std::make_unique<media::PeerConnection>(room->pipeline, sid + QStringLiteral("-pub"), ice);
    QObject::connect(subscriber.get(), &media::PeerConnection::iceCandidate, socket,
                     [this](int mline, const QString& c) { trickle(SUBSCRIBER, mline, c); });
    QObject::connect(subscriber.get(), &media::PeerConnection::senderReady, socket, [this] { offerSubscriber(); });
    QObject::connect(publisher.get(), &media::PeerConnection::iceCandidate, socket,
                     [this](int mline, const QString& c) { trickle(PUBLISHER, mline, c); });
    // Made before the first offer, so that a client in a room without tracks still has something
    // to negotiate.
    subscriber->createDataChannel(QStringLiteral("_reliable"), true, -1);
    subscriber->createDataChannel(QStringLiteral("_lossy"), false, 0);
    if (server->m_faults.offerVideo) {
        GstCaps* caps
            = gst_caps_from_string("application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96");
        // The signal returns a reference of ours besides webrtcbin's own, so it is dropped at
        // once. The video section stays in the offers, where offerSubscriber passes over it as not
        // being audio.
        GstWebRTCRTPTransceiver* video = nullptr;
        g_signal_emit_by_name(subscriber->element(), "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                              caps, &video);
        gst_caps_unref(caps);
        if (video)
            gst_object_unref(video);
    }

    // Each received stream ends in a tee; the track it belongs to is found
    // on the Qt thread.
    // On the streaming thread only the weak pointer is read: a room's
    // deletion frees its participants while their sockets wait for deletion.
    const std::weak_ptr<Participant> weak = weak_from_this();
    // Copied out so that the handler, on a streaming thread, reaches the pipeline without touching
    // the participant or the room.
    GstElement* pipeline = room->pipeline;
    publisher->setIncomingPadHandler([weak, pipeline](GstPad* pad) {
        // The RTP layer ends here; each subscriber's branch payloads the Opus frames anew.
        // allow-not-linked keeps the stream running while nobody subscribes, since a push into a
        // tee with no linked pad would otherwise return an error and stop it.
        GstElement* producer = parseBin("rtpopusdepay name=depay ! tee name=tee allow-not-linked=true");
        gst_bin_add(GST_BIN(pipeline), producer);
        // A bin added to a playing pipeline does not start by itself.
        gst_element_sync_state_with_parent(producer);
        GstPad* sink = gst_element_get_static_pad(producer, "sink");
        // Two owners from here on: the probe, through the box below, and the posted call, which
        // hands it to the track.
        auto received = std::make_shared<Received>();
        // A probe carries a bare pointer, so the shared_ptr travels in a heap box that the destroy
        // callback deletes along with the probe.
        auto* receivedBox = new std::shared_ptr<Received>(received);
        ThreadHandover::release(receivedBox);
        // Installed before the pads are linked, so the first packet is counted too.
        gst_pad_add_probe(
            sink, GST_PAD_PROBE_TYPE_BUFFER,
            +[](GstPad*, GstPadProbeInfo* info, gpointer data) {
                ThreadHandover::acquire(data);
                Received& in = **static_cast<std::shared_ptr<Received>*>(data);
                // The RTP header's timestamp, at byte 4.
                guint8 bytes[4];
                // A buffer too short to hold the timestamp still counts as a packet, but leaves
                // the clock as it was.
                if (gst_buffer_extract(GST_PAD_PROBE_INFO_BUFFER(info), 4, bytes, 4) == 4) {
                    const uint32_t time = GST_READ_UINT32_BE(bytes);
                    // Unsigned 32-bit subtraction carries the clock over its wrap: from 4294967000
                    // to 664 is 960 ticks.
                    if (in.lastRtpTime)
                        in.rtpTicks += uint32_t(time - *in.lastRtpTime);
                    in.lastRtpTime = time;
                }
                ++in.packets;
                return GST_PAD_PROBE_OK;
            },
            receivedBox,
            +[](gpointer data) {
                ThreadHandover::acquire(data);
                delete static_cast<std::shared_ptr<Received>*>(data);
            });
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
        // Returns a reference of its own. It passes to the track if onIncomingStream accepts the
        // stream and is dropped otherwise.
        GstElement* tee = gst_bin_get_by_name(GST_BIN(producer), "tee");
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(pad, "transceiver", &transceiver, nullptr);
        gchar* mid = nullptr;
        if (transceiver) {
            g_object_get(transceiver, "mid", &mid, nullptr);
            g_object_unref(transceiver);
        }
        // Both this and g_free accept null, so a pad without a transceiver simply gives an empty
        // mid.
        const QString midText = QString::fromUtf8(mid);
        g_free(mid);
        // The track lists belong to the Qt thread, so the matching waits for its event loop.
        ThreadHandover::postQueued(QCoreApplication::instance(), [weak, producer, tee, midText, received] {
            // A matched stream's track keeps the tee.
            const std::shared_ptr<Participant> p = weak.lock();
            if (!p || !p->socket || !p->onIncomingStream(producer, tee, midText, received))
                gst_object_unref(tee);
        });
    });
}

// Attaches an arrived stream to a track the client announced, then announces and forwards it. True
// means the track now owns the tee reference; on false it is still the caller's.
bool LocalMediaServer::Participant::onIncomingStream(GstElement* producer, GstElement* tee, const QString& mid,
                                                     std::shared_ptr<Received> received)
{
    // The SDP's msid track id names the add_track cid; else the first
    // pending audio track.
    QString trackId;
    for (const media::SdpSection& section : media::sdpSections(lastPublisherOffer))
        if (section.mid == mid)
            trackId = section.trackId;
    std::shared_ptr<Track> match;
    for (const auto& track : tracks)
        if (!track->live && !trackId.isEmpty() && track->cid == trackId)
            match = track;
    // Reached without a match when the mid or the track id leads nowhere. The oldest pending track
    // is taken, as the first match ends the search.
    for (const auto& track : tracks)
        if (!match && !track->live)
            match = track;
    if (!match) {
        qDebug("%s media without a pending track from %s", kTag, qPrintable(identity));
        return false;
    }
    // All filled in before anyone is told: info() lists live tracks only, and subscribe() turns
    // back without a tee.
    match->producer = producer;
    match->tee = tee;
    match->received = std::move(received);
    match->live = true;
    // The track is still announced as live, but its producer is stopped and no audio follows.
    if (server->m_faults.stopMedia)
        gst_element_set_state(producer, GST_STATE_NULL);
    // Goes out ahead of the subscriptions, so that clients know the track before an offer mentions
    // it.
    room->broadcastUpdate(*this);
    for (const auto& other : room->participants)
        if (other.get() != this)
            other->subscribe(*this, match);
    Q_EMIT server->trackLive(room->name, identity, match->sid);
    return true;
}

// Adds a branch from the track's tee to this participant's subscriber connection; this is the
// listener, publisherSide the speaker. Without a connection, a tee or the permission it does
// nothing. It sends no offer itself: that follows on senderReady.
void LocalMediaServer::Participant::subscribe(Participant& publisherSide, const std::shared_ptr<Track>& track)
{
    if (!subscriber || !track->tee || !grant.canSubscribe)
        return;
    Subscription subscription;
    subscription.publisherSid = publisherSide.sid;
    subscription.trackSid = track->sid;
    // Leaky: a subscriber that is not connected yet never holds up the tee.
    subscription.branch = parseBin("queue leaky=downstream max-size-time=200000000 ! rtpopuspay pt=111");
    // The queue gives the branch its own streaming thread and holds up to 200 ms of audio
    // (200000000 ns); when it is full the oldest goes first.
    gst_bin_add(GST_BIN(room->pipeline), subscription.branch);
    gst_element_sync_state_with_parent(subscription.branch);
    subscription.teePad = gst_element_request_pad_simple(track->tee, "src_%u");
    // The tee is live: a buffer pushed while the branch is half linked (the
    // ghost pad out of the producer's bin not yet active) fails the tee, and
    // the publisher's stream stops for good. Held back until the branch is whole.
    const gulong hold = gst_pad_add_probe(
        subscription.teePad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
        +[](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }, nullptr, nullptr);
    GstPad* branchSink = gst_element_get_static_pad(subscription.branch, "sink");
    // The tee sits inside the producer's bin and the branch outside it, so a direct link is not
    // possible: this call makes the ghost pads between them.
    gst_pad_link_maybe_ghosting(subscription.teePad, branchSink);
    gst_object_unref(branchSink);
    GstPad* branchSource = gst_element_get_static_pad(subscription.branch, "src");
    // Boxed like the receive counters: the probe's destroy callback deletes this copy, the
    // subscription keeps the other.
    auto* gateBox = new std::shared_ptr<ForwardGate>(subscription.gate);
    ThreadHandover::release(gateBox);
    // In place before the branch is joined to webrtcbin and while the tee pad is still blocked, so
    // not even the first packet slips past the gate. Both kinds are masked because a payloader may
    // push single buffers or lists.
    gst_pad_add_probe(
        branchSource, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), passWhenOpen,
        gateBox, +[](gpointer data) {
            ThreadHandover::acquire(data);
            delete static_cast<std::shared_ptr<ForwardGate>*>(data);
        });
    subscription.transceiver = subscriber->addOpusSender(branchSource);
    // Sleeps on the streaming thread as the caps event passes, which puts off the moment webrtcbin
    // learns the ssrc. g_usleep counts microseconds: 300 ms becomes 300000.
    if (const int delayMs = server->m_faults.senderCapsDelayMs; delayMs > 0) {
        GstPad* webrtcSink = gst_pad_get_peer(branchSource);
        gst_pad_add_probe(
            webrtcSink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
            +[](GstPad*, GstPadProbeInfo* info, gpointer data) {
                if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_CAPS)
                    g_usleep(gulong(GPOINTER_TO_INT(data)) * 1000);
                return GST_PAD_PROBE_OK;
            },
            GINT_TO_POINTER(delayMs), nullptr);
        gst_object_unref(webrtcSink);
    }
    gst_object_unref(branchSource);
    // The branch is linked at both ends now, so the tee may push into it.
    gst_pad_remove_probe(subscription.teePad, hold);
    // Offered once the branch's caps reach webrtcbin, so that the offer
    // names the ssrc the subscriber maps the media by.
    subscriptions.append(subscription);
}

// Ends each running subscription to one publisher and makes at most one new offer for them all.
// The entries stay in the list, marked as ended.
void LocalMediaServer::Participant::unsubscribeFrom(const QString& publisherSid)
{
    bool changed = false;
    for (Subscription& subscription : subscriptions) {
        if (subscription.ended || subscription.publisherSid != publisherSid)
            continue;
        subscription.ended = true;
        changed = true;
        if (subscription.transceiver)
            g_object_set(subscription.transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
        // Unlinked from the tee while no buffer passes, then dropped.
        GstElement* branch = subscription.branch;
        GstPad* teePad = subscription.teePad;
        // Held: the room may close before this runs.
        GstElement* pipeline = GST_ELEMENT(gst_object_ref(room->pipeline));
        // Runs at once if the pad is idle, otherwise when the push under way is over, so the link
        // is not cut under a buffer. It removes itself after that one run.
        gst_pad_add_probe(
            teePad, GST_PAD_PROBE_TYPE_IDLE,
            +[](GstPad* pad, GstPadProbeInfo*, gpointer) {
                if (GstPad* peer = gst_pad_get_peer(pad)) {
                    gst_pad_unlink(pad, peer);
                    gst_object_unref(peer);
                }
                return GST_PAD_PROBE_REMOVE;
            },
            nullptr, nullptr);
        // The application is the context and everything is captured by value, since the
        // participant may be gone when this runs. The ended branch is still in the pipeline then:
        // teardown leaves it to this call.
        QTimer::singleShot(0, QCoreApplication::instance(), [branch, teePad, pipeline] {
            // Null when the tee has already gone, as can happen when its publisher is torn down
            // right after this in Room::remove.
            if (GstElement* tee = gst_pad_get_parent_element(teePad)) {
                gst_element_release_request_pad(tee, teePad);
                gst_object_unref(tee);
            }
            // Releasing a request pad gives it back to the tee but does not drop the reference
            // that the request returned.
            gst_object_unref(teePad);
            // Stopped first: removal drops the pipeline's reference, and an element must not be
            // freed while it runs.
            gst_element_set_state(branch, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(pipeline), branch);
            gst_object_unref(pipeline);
        });
        subscription.teePad = nullptr;
    }
    if (changed)
        offerSubscriber();
}

// Creates and sends the next offer of the sending connection, one at a time. Three calls during a
// running negotiation lead to a single further offer, made once the answer is in.
void LocalMediaServer::Participant::offerSubscriber()
{
    if (!subscriber || !socket)
        return;
    if (negotiating) {
        renegotiate = true;
        return;
    }
    negotiating = true;
    // The offer about to be made covers everything asked for so far.
    renegotiate = false;
    const QPointer<QWebSocket> guard = socket;
    subscriber->createOffer([this, guard](QString sdp, QString error) {
        if (!guard)
            return;
        if (!error.isEmpty()) {
            negotiating = false;
            endJoin(QStringLiteral("no subscriber offer: ") + error);
            return;
        }
        // webrtcbin names streams after the machine; subscribers read the
        // publisher and the track from the msid.
        QMap<int, std::pair<QString, QString>> names;
        SessionDescription* offer = nullptr;
        SignalResponse response;
        offer = response.mutable_offer();
        const QList<media::SdpSection> sections = media::sdpSections(sdp);
        // Rebuilt for each offer in m-line order, because trickle looks mids up by index.
        subscriberMids.clear();
        // Incremented first, so the ids start at 1 and 0 stays free to mean none.
        const uint32_t offerId = ++subscriberOfferId;
        // Counts audio sections alone: with sections application, audio, audio, the section at
        // index 1 belongs to subscriptions[0] and the one at index 2 to subscriptions[1].
        int audio = 0;
        for (int i = 0; i < sections.size(); ++i) {
            subscriberMids.append(sections[i].mid);
            if (sections[i].kind != QLatin1StringView("audio"))
                continue;
            // More audio sections than subscriptions: the surplus is offered without a name.
            if (audio >= subscriptions.size())
                continue;
            Subscription& subscription = subscriptions[audio++];
            if (subscription.trackSid.isEmpty())
                continue;
            // Its RTP may flow only once an answered offer names its ssrc:
            // the subscriber maps the media by it. An offer made before
            // webrtcbin held the branch's caps names none; the next one,
            // on senderReady, does.
            if (!subscription.offeredIn && !sections[i].ssrcs.isEmpty())
                subscription.offeredIn = offerId;
            else if (!subscription.offeredIn)
                qDebug("%s offer %u names no ssrc for %s: its media waits for the next", kTag, offerId,
                       qPrintable(subscription.trackSid));
            // The stream id joins both sids, as in "PA_...|TR_...", and the track id is the
            // track's sid alone. The map in the response tells the same by mid.
            names.insert(
                i, { subscription.publisherSid + QLatin1Char('|') + subscription.trackSid, subscription.trackSid });
            (*offer->mutable_mid_to_track_id())[toStd(sections[i].mid)] = toStd(subscription.trackSid);
        }
        QString text = media::withMsid(sdp, names);
        // These two replace the text alone; the id and the record of which offer named which ssrc
        // stay as for a normal offer.
        if (server->m_faults.badSdp)
            text = QStringLiteral("v=0\r\nthis is not a session\r\n");
        else if (server->m_faults.unreceivableOffer)
            text = unreceivable(text);
        offer->set_type("offer");
        offer->set_sdp(toStd(text));
        offer->set_id(offerId);
        // negotiating stays set from here until onSubscriberAnswer clears it.
        send(response);
    });
}

// Applies the client's answer, lets the media it covers flow, and makes the offer that was put off
// meanwhile. The second argument is the id of the offer being answered.
void LocalMediaServer::Participant::onSubscriberAnswer(const QString& answer, uint32_t answered)
{
    const QPointer<QWebSocket> guard = socket;
    subscriber->setRemoteDescription(QStringLiteral("answer"), answer, [this, guard, answered](QString error) {
        if (!guard)
            return;
        negotiating = false;
        if (!error.isEmpty()) {
            endJoin(QStringLiteral("subscriber answer refused: ") + error);
            return;
        }
        for (const Subscription& subscription : std::as_const(subscriptions)) {
            // A track first named in offer 3 stays shut after an answer to offer 2 and opens with
            // the answer to 3, or to 4 if that comes first. Opening again does no harm.
            if (subscription.offeredIn && subscription.offeredIn <= answered)
                subscription.gate->open = true;
        }
        // Checked after the gates, and with negotiating already cleared, or offerSubscriber would
        // merely put the offer off again.
        if (renegotiate)
            offerSubscriber();
    });
}

// Takes the client's offer and replies with an answer that carries the same id. Each step starts
// in the callback of the one before, and a refusal at either one ends the join.
void LocalMediaServer::Participant::onPublisherOffer(const SessionDescription& offer)
{
    const QString sdp = fromStd(offer.sdp());
    const uint32_t id = offer.id();
    // Stored before the description is applied, as that can bring up the streams onIncomingStream
    // matches against it.
    lastPublisherOffer = sdp;
    const QPointer<QWebSocket> guard = socket;
    publisher->setRemoteDescription(QStringLiteral("offer"), sdp, [this, guard, id](QString error) {
        if (!guard)
            return;
        if (!error.isEmpty()) {
            endJoin(QStringLiteral("publisher offer refused: ") + error);
            return;
        }
        publisher->createAnswer([this, guard, id](QString answerSdp, QString error) {
            if (!guard)
                return;
            if (!error.isEmpty()) {
                endJoin(QStringLiteral("no publisher answer: ") + error);
                return;
            }
            // Our side has its answer by now, but the client never hears of it.
            if (server->m_faults.omitAnswer)
                return;
            publisherMids.clear();
            for (const media::SdpSection& section : media::sdpSections(answerSdp))
                publisherMids.append(section.mid);
            SignalResponse response;
            response.mutable_answer()->set_type("answer");
            response.mutable_answer()->set_sdp(toStd(answerSdp));
            response.mutable_answer()->set_id(id);
            const int delay = server->m_faults.answerDelayMs;
            // The socket is the timer's context, so an answer still waiting when the socket is
            // deleted is dropped with it.
            QTimer::singleShot(delay, guard, [this, response] { send(response); });
        });
    });
}

// Carries out one signalling message from the client. A frame that does not decode is ignored and
// the connection stays open.
void LocalMediaServer::Participant::onFrame(const QByteArray& frame)
{
    const std::optional<SignalRequest> request = media::decodeRequest(frame);
    if (!request)
        return;
    switch (request->message_case()) {
    case SignalRequest::kOffer:
        if (publisher)
            onPublisherOffer(request->offer());
        break;
    case SignalRequest::kAnswer: {
        if (!subscriber)
            break;
        // A mismatch is logged and the answer applied all the same; its id then decides which
        // gates open.
        if (request->answer().id() != subscriberOfferId)
            qDebug("%s answer id %u, offer was %u", kTag, request->answer().id(), subscriberOfferId);
        const QString answer = fromStd(request->answer().sdp());
        // A client that numbers nothing answers the latest offer.
        const uint32_t answered = request->answer().id() ? request->answer().id() : subscriberOfferId;
        Q_EMIT server->subscriberAnswered(room->name, identity, answer);
        // The subscriber's audio stays held back for this long as well, since the gates open when
        // the answer is applied.
        if (const int delay = server->m_faults.subscriberAnswerDelayMs; delay > 0)
            QTimer::singleShot(delay, socket, [this, answer, answered] { onSubscriberAnswer(answer, answered); });
        else
            onSubscriberAnswer(answer, answered);
        break;
    }
    case SignalRequest::kTrickle: {
        const std::optional<media::CandidateInit> init
            = media::decodeCandidateInit(fromStd(request->trickle().candidateinit()));
        // Names the connection on this side: a candidate for SUBSCRIBER goes to the one that sends
        // audio, any other to the one that receives it.
        media::PeerConnection* target = request->trickle().target() == SUBSCRIBER ? subscriber.get() : publisher.get();
        if (init && target)
            target->addIceCandidate(init->sdpMLineIndex, init->candidate);
        break;
    }
    case SignalRequest::kAddTrack: {
        const AddTrackRequest& add = request->add_track();
        if (!grant.canPublish || add.type() != AUDIO)
            break;
        // A participant speaks through one microphone; each track holds a
        // branch per subscriber.
        if (std::any_of(tracks.cbegin(), tracks.cend(), [](const auto& t) { return t->source == MICROPHONE; })) {
            qDebug("%s second audio track of %s refused", kTag, qPrintable(identity));
            break;
        }
        auto track = std::make_shared<Track>();
        track->sid = newSid("TR_");
        // A cid longer than 64 characters no longer equals the track id in the SDP;
        // onIncomingStream then falls back on the first pending track.
        track->cid = fromStd(add.cid()).left(kMaxTrackNameLength);
        track->name = fromStd(add.name()).left(kMaxTrackNameLength);
        track->source = add.source();
        track->muted = add.muted();
        // Pending from here: the client gets its sid now, the others hear of the track when its
        // audio arrives.
        tracks.append(track);
        SignalResponse response;
        TrackPublishedResponse* published = response.mutable_track_published();
        published->set_cid(toStd(track->cid));
        TrackInfo* info = published->mutable_track();
        info->set_sid(toStd(track->sid));
        info->set_type(AUDIO);
        info->set_name(toStd(track->name));
        info->set_source(add.source());
        info->set_muted(add.muted());
        info->set_mime_type("audio/opus");
        send(response);
        break;
    }
    case SignalRequest::kMute:
        for (const auto& track : tracks) {
            // Skips other tracks and repeats of the current state, so an update goes out for a
            // real change alone.
            if (track->sid != fromStd(request->mute().sid()) || track->muted == request->mute().muted())
                continue;
            track->muted = request->mute().muted();
            room->broadcastUpdate(*this);
            Q_EMIT server->trackMuted(room->name, identity, track->muted);
        }
        break;
    case SignalRequest::kLeave:
        // The socket's disconnected signal does the rest: its handler in onWebSocket takes the
        // participant out of the room.
        if (socket)
            socket->close();
        break;
    case SignalRequest::kPingReq: {
        SignalResponse response;
        // The client's own timestamp goes back beside the server's time in milliseconds, so the
        // client can work out the round trip.
        response.mutable_pong_resp()->set_last_ping_timestamp(request->ping_req().timestamp());
        response.mutable_pong_resp()->set_timestamp(QDateTime::currentMSecsSinceEpoch());
        send(response);
        break;
    }
    case SignalRequest::kPing: {
        SignalResponse response;
        response.set_pong(request->ping());
        send(response);
        break;
    }
    default:
        // Subscriptions, track settings, sync state: nothing to do for audio.
        break;
    }
}

// Frees what the participant has in the pipeline, which must still exist: first its branches, then
// the connections they feed, then its own tracks, and last the socket. The lists are empty and
// both connections null afterwards.
void LocalMediaServer::Participant::teardown()
{
    refresh.reset();
    for (Subscription& subscription : subscriptions) {
        if (subscription.teePad) {
            if (GstElement* tee = gst_pad_get_parent_element(subscription.teePad)) {
                gst_element_release_request_pad(tee, subscription.teePad);
                gst_object_unref(tee);
            }
            gst_object_unref(subscription.teePad);
        }
        // The branch of an ended subscription is left to the call unsubscribeFrom has queued;
        // removing it here as well would free it twice.
        if (!subscription.ended && subscription.branch) {
            // A subscriber whose transport never came up holds the branch's
            // streaming thread in webrtcbin; flushing lets it go, or
            // stopping the branch would wait for it for ever.
            if (GstPad* out = gst_element_get_static_pad(subscription.branch, "src")) {
                gst_pad_push_event(out, gst_event_new_flush_start());
                gst_object_unref(out);
            }
            gst_element_set_state(subscription.branch, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(room->pipeline), subscription.branch);
        }
    }
    subscriptions.clear();
    subscriber.reset();
    publisher.reset();
    for (const auto& track : tracks) {
        // Drops the reference taken by gst_bin_get_by_name; the tee itself goes with its producer
        // just below.
        if (track->tee)
            gst_object_unref(track->tee);
        if (track->producer) {
            gst_element_set_state(track->producer, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(room->pipeline), track->producer);
        }
    }
    tracks.clear();
    if (socket) {
        // Cuts all the socket's signals before closing it, so that the close does not run the
        // disconnected handler for a participant already being removed.
        socket->disconnect();
        socket->close();
        socket->deleteLater();
    }
}

LocalMediaServer::LocalMediaServer(MediaSigningKey key, QObject* parent)
    : LocalMediaServer(std::move(key), Options {}, parent)
{
}

// Two servers share the work: the TCP server accepts the connections, and the WebSocket server
// does not listen but gets those onHead has let through.
LocalMediaServer::LocalMediaServer(MediaSigningKey key, Options options, QObject* parent)
    : QObject(parent)
    , m_key(std::move(key))
    , m_options(options)
    , m_tcp(new QTcpServer(this))
    , m_webSockets(new QWebSocketServer(QStringLiteral("zelk-media"), QWebSocketServer::NonSecureMode, this))
{
    connect(m_tcp, &QTcpServer::newConnection, this, &LocalMediaServer::onTcpConnection);
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &LocalMediaServer::onWebSocket);
}

LocalMediaServer::~LocalMediaServer()
{
    // The whole pipeline stops first, sinks before sources; its SCTP
    // elements take nothing more before that.
    for (const auto& room : std::as_const(m_rooms)) {
        for (const auto& participant : room->participants)
            for (media::PeerConnection* connection : { participant->publisher.get(), participant->subscriber.get() })
                if (connection)
                    connection->stopSctpTraffic();
        // With the streaming threads stopped here, the teardowns below have no running thread to
        // wait for.
        gst_element_set_state(room->pipeline, GST_STATE_NULL);
        for (const auto& participant : room->participants)
            participant->teardown();
    }
    m_rooms.clear();
}

// Returns the port in use, or 0 on failure. Port 0 lets the system choose a free one, so callers
// need the returned value.
quint16 LocalMediaServer::listen(quint16 port)
{
    if (!m_tcp->listen(QHostAddress::LocalHost, port))
        return 0;
    return m_tcp->serverPort();
}

// Holds a usable port only after listen() has succeeded; before that serverPort() is 0.
QUrl LocalMediaServer::url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_tcp->serverPort())); }

QString LocalMediaServer::mintToken(const QString& identity, const QString& name, const QString& room,
                                    qint64 ttlSeconds) const
{
    MediaGrant grant;
    grant.identity = identity;
    grant.name = name;
    grant.room = room;
    // One second back, so that a token used at once is not too early by a rounding of the clock to
    // whole seconds.
    grant.notBefore = nowSeconds() - 1;
    grant.expiresAt = nowSeconds() + ttlSeconds;
    return mintMediaToken(m_key, grant);
}

void LocalMediaServer::onTcpConnection()
{
    while (QTcpSocket* socket = m_tcp->nextPendingConnection()) {
        // The server is the context here, so onHead can cut exactly this connection with
        // disconnect(this).
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onHead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A client has ten seconds to send its request. The timer also fires for sockets that
        // became WebSockets in the meantime; the property spares those.
        QTimer::singleShot(10000, socket, [socket] {
            if (socket->state() == QAbstractSocket::ConnectedState && !socket->property("zelkUpgraded").toBool())
                socket->abort();
        });
    }
}

// Runs on each arrival of data until the head is complete, then once more to decide: a plain HTTP
// reply, or the handover to the WebSocket server.
void LocalMediaServer::onHead(QTcpSocket* socket)
{
    // Peeked, not read: the WebSocket server reads the same head.
    const QByteArray head = socket->peek(kMaxHead);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() >= kMaxHead)
            socket->abort();
        return;
    }
    // The decision falls now, so data arriving later must not start it again.
    socket->disconnect(this);
    // Split at the line feed; trimming each line takes off the carriage return. Header names are
    // lowercased for the lookups below, and of a repeated header the last one counts.
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    QHash<QByteArray, QByteArray> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    const QUrl target(QString::fromLatin1(requestLine.value(1)));
    const QString path = target.path();
    const QUrlQuery query(target);
    // The head was only peeked at, so it is still in the buffer and is read off first.
    // disconnectFromHost lets the reply go out before it closes.
    auto reply = [socket](int status, const QByteArray& reason, const QByteArray& body) {
        socket->readAll();
        socket->write(httpReply(status, reason, body));
        socket->disconnectFromHost();
    };
    if (requestLine.value(0) != "GET"
        || (path != QLatin1StringView("/rtc") && path != QLatin1StringView("/rtc/validate"))) {
        reply(404, "Not Found", "not found");
        return;
    }
    QString token = query.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
    const QByteArray authorization = headers.value("authorization");
    // A bearer header takes precedence over the token in the query.
    if (authorization.startsWith("Bearer "))
        token = QString::fromLatin1(authorization.mid(7).trimmed());
    QString refusal;
    MediaGrant grant;
    if (m_faults.refuseToken) {
        refusal = QStringLiteral("token refused");
    } else if (token.isEmpty()) {
        refusal = QStringLiteral("no access token");
    } else {
        // Gives either the reason for a refusal or the grant. The checks stop at the first
        // refusal, and grant is filled in only if the token also allows joining a room.
        auto verified = verifyMediaToken(m_key, token, nowSeconds());
        if (auto* reason = std::get_if<QString>(&verified))
            refusal = *reason;
        else if (!std::get<MediaGrant>(verified).roomJoin)
            refusal = QStringLiteral("no permission to join a room");
        else
            grant = std::get<MediaGrant>(verified);
        // An ended room is remembered until the last known token for it has expired; from then on
        // the token's own expiry keeps it out.
        m_endedRooms.removeIf([](const auto& it) { return it.value() < nowSeconds(); });
        if (refusal.isEmpty() && m_endedRooms.contains(grant.room))
            refusal = QStringLiteral("the room's call has ended");
    }
    if (!refusal.isEmpty()) {
        reply(401, "Unauthorized", refusal.toUtf8());
        return;
    }
    // Goes through the same checks as a real join but stops before the upgrade, which lets a
    // client read in plain text why it would be refused.
    if (path == QLatin1StringView("/rtc/validate")) {
        reply(200, "OK", "success");
        return;
    }
    if (headers.value("upgrade").toLower() != "websocket") {
        reply(400, "Bad Request", "a WebSocket upgrade is expected");
        return;
    }
    socket->setProperty("zelkUpgraded", true);
    const QString peer = socket->peerAddress().toString() + QLatin1Char(':') + QString::number(socket->peerPort());
    const auto upgrade = std::make_shared<PendingUpgrade>(PendingUpgrade { grant, query, socket });
    // Stored before the handover below, because onWebSocket needs it as soon as the handshake is
    // done.
    m_upgrades.insert(peer, upgrade);
    // Undoes the deleteLater connected in onTcpConnection: the WebSocket made from this connection
    // uses it from now on.
    socket->disconnect(socket);
    // The socket stays the TCP server's until the WebSocket it becomes takes
    // it over: Qt's WebSocket server frees it only once it disconnects, so a
    // server that went mid-handshake would leave it open and unowned.
    // A failed handshake ends the connection without a socket: forget it,
    // or a later connection from the same port would inherit the grant.
    const auto forget = [this, peer, weak = std::weak_ptr<PendingUpgrade>(upgrade)] {
        // Removes the entry only if it is still this connection's own. Once onWebSocket has taken
        // it, or another connection has put its own under the same key, there is nothing to
        // forget.
        if (const auto pending = weak.lock(); pending && m_upgrades.value(peer) == pending)
            m_upgrades.remove(peer);
    };
    connect(socket, &QAbstractSocket::disconnected, this, forget);
    connect(socket, &QObject::destroyed, this, forget);
    m_webSockets->handleConnection(socket);
}

// Turns each finished handshake into a participant: finds the grant onHead left, joins or creates
// the room, wires up the socket and schedules the join message.
void LocalMediaServer::onWebSocket()
{
    while (QWebSocket* socket = m_webSockets->nextPendingConnection()) {
        const QString peer = socket->peerAddress().toString() + QLatin1Char(':') + QString::number(socket->peerPort());
        // Taken, not looked up, so that one grant serves one connection.
        const std::shared_ptr<PendingUpgrade> upgrade = m_upgrades.take(peer);
        // Ours from here, even before its deferred delete: a server that goes
        // first frees it.
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(kMaxSignalMessageBytes);
        socket->setMaxAllowedIncomingFrameSize(kMaxSignalMessageBytes);
        // Without a grant from onHead there is no saying who this is, so the connection is
        // dropped.
        if (!upgrade) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Qt's WebSocket does not own the connection it was upgraded from,
        // and the WebSocket server that would free it on its disconnect may
        // go first: the pair goes together.
        if (upgrade->connection)
            upgrade->connection->setParent(socket);
        const MediaGrant grant = upgrade->grant;
        connect(socket, &QWebSocket::textMessageReceived, socket, [](const QString& text) {
            qDebug("%s text frame of %lld characters ignored", kTag, qlonglong(text.size()));
        });

        // We keep no state to resume a session with: the client joins afresh.
        if (upgrade->query.queryItemValue(QStringLiteral("reconnect")) == QLatin1StringView("1")) {
            SignalResponse response;
            response.mutable_leave()->set_action(LeaveRequest::RECONNECT);
            response.mutable_leave()->set_can_reconnect(true);
            response.mutable_leave()->set_reason(STATE_MISMATCH);
            socket->sendBinaryMessage(media::encodeResponse(response));
            // Leaves a moment for the message to go out before the close.
            QTimer::singleShot(100, socket, [socket] { socket->close(); });
            // No participant is made for this socket, so no teardown would delete it.
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        if (m_faults.roomDeletedOnJoin) {
            SignalResponse response;
            response.mutable_leave()->set_reason(ROOM_DELETED);
            socket->sendBinaryMessage(media::encodeResponse(response));
            QTimer::singleShot(100, socket, [socket] { socket->close(); });
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }

        std::shared_ptr<Room>& slot = m_rooms[grant.room];
        if (!slot) {
            slot = std::make_shared<Room>();
            slot->name = grant.room;
        }
        // A copy that keeps the room alive to the end of this turn of the loop, whatever happens
        // to the map entry.
        const std::shared_ptr<Room> room = slot;
        // The newcomer wins. The older participant hears the reason before remove() closes its
        // socket; a tone participant of the same identity is replaced as well.
        if (const auto previous = room->find(grant.identity)) {
            SignalResponse response;
            response.mutable_leave()->set_reason(DUPLICATE_IDENTITY);
            response.mutable_leave()->set_action(LeaveRequest::DISCONNECT);
            previous->send(response);
            room->remove(previous);
        }
        // Makes a close that afterLeave has scheduled stale, so the room stays for the newcomer.
        ++room->turn;
        auto participant = std::make_shared<Participant>();
        participant->server = this;
        participant->room = room.get();
        participant->identity = grant.identity;
        participant->name = grant.name;
        participant->grant = grant;
        participant->socket = socket;
        room->participants.append(participant);
        // endRoom reads this to learn how long a token for the room could still be used.
        room->tokensUntil = std::max(room->tokensUntil, grant.expiresAt);
        // The handlers hold the participant weakly: a strong copy would keep it alive beyond its
        // room, to which it has a plain pointer.
        const std::weak_ptr<Participant> weak = participant;
        connect(socket, &QWebSocket::binaryMessageReceived, socket, [weak](const QByteArray& frame) {
            if (auto p = weak.lock())
                p->onFrame(frame);
        });
        // Looks the room up anew, as it may have been closed since. afterLeave comes after the
        // removal, because it asks who is left.
        connect(socket, &QWebSocket::disconnected, this, [this, weak, roomName = grant.room] {
            auto p = weak.lock();
            const auto room = m_rooms.value(roomName);
            if (!p || !room)
                return;
            room->remove(p);
            afterLeave(room);
        });
        participant->makePeerConnections();
        participant->refresh = std::make_unique<QTimer>();
        participant->refresh->setInterval(m_options.refreshTokenSeconds * 1000);
        QObject::connect(participant->refresh.get(), &QTimer::timeout, socket, [this, weak] {
            auto p = weak.lock();
            if (!p)
                return;
            MediaGrant fresh = p->grant;
            fresh.notBefore = nowSeconds() - 1;
            // The new token lasts as long as the first, but at least 600 seconds: a span of 61
            // gives 600, a span of 3601 stays 3601.
            fresh.expiresAt = nowSeconds() + std::max<qint64>(600, p->grant.expiresAt - p->grant.notBefore);
            // Raised before the token is sent, so that ending the call bars this one too.
            p->room->tokensUntil = std::max(p->room->tokensUntil, fresh.expiresAt);
            SignalResponse response;
            response.set_refresh_token(toStd(mintMediaToken(m_key, fresh)));
            p->send(response);
        });
        participant->refresh->start();

        // Sends the join message, then the news to the others, and subscribes last, so the client
        // knows its room before any offer that results. It runs from the event loop, hence the
        // weak pointer.
        auto sendJoin = [this, weak, room] {
            auto p = weak.lock();
            if (!p || m_faults.omitJoin)
                return;
            SignalResponse response;
            JoinResponse* join = response.mutable_join();
            join->mutable_room()->set_sid(toStd(room->sid));
            join->mutable_room()->set_name(toStd(room->name));
            join->mutable_room()->set_creation_time(room->createdAt);
            join->mutable_room()->set_num_participants(uint32_t(room->participants.size()));
            *join->mutable_participant() = p->info();
            for (const auto& other : room->participants)
                if (other != p)
                    *join->add_other_participants() = other->info();
            join->set_server_version("1.8.0");
            join->mutable_server_info()->set_version("1.8.0");
            join->mutable_server_info()->set_protocol(16);
            join->mutable_server_info()->set_node_id("zelk-local");
            join->set_subscriber_primary(true);
            join->set_fast_publish(false);
            join->set_ping_interval(5);
            join->set_ping_timeout(15);
            p->send(response);
            room->broadcastUpdate(*p);
            for (const auto& other : room->participants)
                if (other != p)
                    for (const auto& track : other->tracks)
                        if (track->live)
                            p->subscribe(*other, track);
            // With a subscription the offer follows on senderReady. Without one nothing would set
            // it off, and the connection would not come up.
            if (p->subscriptions.isEmpty())
                p->offerSubscriber();
            if (m_faults.dropSocketAfterJoin)
                QTimer::singleShot(200, p->socket, [socket = p->socket] { socket->abort(); });
        };
        QTimer::singleShot(m_faults.joinDelayMs, socket, sendJoin);
    }
}

// Adds a participant without a socket whose one track is a sine tone made in the room's pipeline.
// If the identity is already there, tone or client, nothing changes.
void LocalMediaServer::startTone(const QString& roomName, const QString& identity, int frequencyHz, const QString& name)
{
    // The tone may come before any client has joined, so the room is made here if need be.
    std::shared_ptr<Room>& slot = m_rooms[roomName];
    if (!slot) {
        slot = std::make_shared<Room>();
        slot->name = roomName;
    }
    if (slot->find(identity))
        return;
    auto participant = std::make_shared<Participant>();
    participant->server = this;
    participant->room = slot.get();
    participant->identity = identity;
    participant->name = name.isEmpty() ? identity : name;
    participant->grant.identity = identity;
    participant->grant.notBefore = nowSeconds();
    auto track = std::make_shared<Track>();
    track->sid = newSid("TR_");
    track->name = QStringLiteral("tone");
    // Ends in a tee like a received stream, so subscribe() treats both alike; here the Opus frames
    // come straight from the encoder, with no RTP to unpack. is-live makes the source keep to the
    // clock instead of running as fast as it can.
    track->producer = parseBin(QStringLiteral("audiotestsrc is-live=true wave=sine freq=%1 volume=0.5 ! "
                                              "audioconvert ! audioresample ! opusenc ! tee name=tee "
                                              "allow-not-linked=true")
                                   .arg(frequencyHz)
                                   .toUtf8()
                                   .constData());
    gst_bin_add(GST_BIN(slot->pipeline), track->producer);
    gst_element_sync_state_with_parent(track->producer);
    track->tee = gst_bin_get_by_name(GST_BIN(track->producer), "tee");
    // Live from the start, as there is no incoming stream to wait for.
    track->live = true;
    participant->tracks.append(track);
    slot->participants.append(participant);
    slot->broadcastUpdate(*participant);
    for (const auto& other : slot->participants)
        if (other != participant)
            other->subscribe(*participant, track);
}

void LocalMediaServer::stopTone(const QString& roomName, const QString& identity)
{
    // A client that has joined under the same identity has a socket and is left alone.
    if (const auto room = m_rooms.value(roomName))
        if (const auto participant = room->find(identity); participant && !participant->socket) {
            room->remove(participant);
            afterLeave(room);
        }
}

// Schedules the room's closing once no client is left, giving them time to come back.
void LocalMediaServer::afterLeave(const std::shared_ptr<Room>& room)
{
    if (room->hasClients())
        return;
    // If this makes it 5 and a client then joins, it becomes 6 and the timer finds 5 out of date.
    // Should that client leave again, its departure starts a timer of its own with the full delay.
    const quint64 turn = ++room->turn;
    const std::weak_ptr<Room> weak = room;
    QTimer::singleShot(std::max(0, m_options.departureTimeoutMs), this, [this, weak, turn] {
        const std::shared_ptr<Room> room = weak.lock();
        // The last test covers a room that was deleted in the meantime, perhaps with a new one now
        // under its name.
        if (!room || room->turn != turn || room->hasClients() || m_rooms.value(room->name) != room)
            return;
        // Out of the map before the signal, so that a receiver coming back through endRoom or
        // deleteRoom finds no room to take apart twice.
        m_rooms.remove(room->name);
        // Without clients, whoever is left has no socket: the tone, if it is still on.
        for (const auto& participant : std::as_const(room->participants))
            participant->teardown();
        Q_EMIT roomClosed(room->name);
    });
}

// Sends everyone off and drops the room at once, without emitting roomClosed: teardown cuts the
// sockets' signals, so afterLeave is not reached either. An unknown name does nothing.
void LocalMediaServer::deleteRoom(const QString& roomName)
{
    const auto room = m_rooms.take(roomName);
    if (!room)
        return;
    SignalResponse response;
    response.mutable_leave()->set_reason(ROOM_DELETED);
    response.mutable_leave()->set_action(LeaveRequest::DISCONNECT);
    for (const auto& participant : room->participants) {
        participant->send(response);
        participant->teardown();
    }
}

void LocalMediaServer::endRoom(const QString& roomName, qint64 tokensUntil)
{
    const auto room = m_rooms.value(roomName);
    // Zero for a room not ended before. The latest of the three times is kept, so a repeated call
    // can extend the bar but not shorten it; it also holds for a room nobody has joined yet.
    qint64& until = m_endedRooms[roomName];
    until = std::max({ until, tokensUntil, room ? room->tokensUntil : 0 });
    // The parties hear of the end on their presence sockets and leave by
    // themselves; whoever is still in after a moment is told to.
    QTimer::singleShot(kEndedRoomGraceMs, this, [this, roomName] { deleteRoom(roomName); });
}

// Mutes or unmutes all of a participant's tracks from the server's side and tells both it and the
// others. trackMuted is not emitted, and a client that confirms with the same state is ignored in
// onFrame as a repeat.
void LocalMediaServer::setMuted(const QString& roomName, const QString& identity, bool muted)
{
    const auto room = m_rooms.value(roomName);
    const auto participant = room ? room->find(identity) : nullptr;
    if (!participant)
        return;
    for (const auto& track : participant->tracks) {
        track->muted = muted;
        SignalResponse response;
        response.mutable_mute()->set_sid(toStd(track->sid));
        response.mutable_mute()->set_muted(muted);
        participant->send(response);
    }
    room->broadcastUpdate(*participant);
}

void LocalMediaServer::dropSockets(const QString& roomName)
{
    if (const auto room = m_rooms.value(roomName))
        for (const auto& participant : room->participants)
            if (participant->socket)
                participant->socket->abort();
}

// Lists each room with its participants and tracks. Unlike info() it includes tracks still waiting
// for media, with zero packets.
QJsonArray LocalMediaServer::rooms() const
{
    QJsonArray out;
    for (const auto& room : m_rooms) {
        QJsonArray participants;
        for (const auto& participant : room->participants) {
            QJsonArray tracks;
            for (const auto& track : participant->tracks)
                tracks.append(QJsonObject { { QStringLiteral("sid"), track->sid },
                                            { QStringLiteral("muted"), track->muted },
                                            { QStringLiteral("packets"), qint64(track->received->packets) } });
            participants.append(QJsonObject { { QStringLiteral("identity"), participant->identity },
                                              { QStringLiteral("sid"), participant->sid },
                                              { QStringLiteral("tracks"), tracks } });
        }
        out.append(QJsonObject { { QStringLiteral("name"), room->name },
                                 { QStringLiteral("sid"), room->sid },
                                 { QStringLiteral("participants"), participants } });
    }
    return out;
}

qint64 LocalMediaServer::packetsReceived(const QString& roomName, const QString& identity) const
{
    return receivedFrom(roomName, identity).packets;
}

// Reports on the participant's first track. A packet count of -1 means there is no such room,
// participant or track, as distinct from 0 for a track that has brought nothing yet.
LocalMediaServer::ReceivedPackets LocalMediaServer::receivedFrom(const QString& roomName, const QString& identity) const
{
    const auto room = m_rooms.value(roomName);
    const auto participant = room ? room->find(identity) : nullptr;
    if (!participant || participant->tracks.isEmpty())
        return { -1, 0 };
    const Received& in = *participant->tracks.first()->received;
    // The ticks first: a packet counted between the two reads only adds one.
    const qint64 ticks = in.rtpTicks;
    return { in.packets, ticks };
}

// Adds up all of the listener's subscriptions, ended ones included, since they stay in the list.
// An unknown room or participant gives the same zeros as one nothing was sent to.
LocalMediaServer::ForwardedPackets LocalMediaServer::packetsForwardedTo(const QString& roomName,
                                                                        const QString& identity) const
{
    ForwardedPackets out;
    const auto room = m_rooms.value(roomName);
    if (const auto participant = room ? room->find(identity) : nullptr) {
        for (const Subscription& subscription : participant->subscriptions) {
            out.heldBack += subscription.gate->heldBack;
            out.sent += subscription.gate->sent;
        }
    }
    return out;
}

// Counts participants with a socket, so neither the tone nor a connection turned away before
// joining is included.
int LocalMediaServer::connectionCount() const
{
    int count = 0;
    for (const auto& room : m_rooms)
        for (const auto& participant : room->participants)
            count += participant->socket ? 1 : 0;
    return count;
}

} // namespace devserver
