#include "platform/media/LiveKitRoom.h"

#include "platform/MediaLog.h"
#include "platform/ThreadHandover.h"
#include "platform/media/MediaThread.h"
#include "platform/media/Sdp.h"
#include "platform/media/SignalCodec.h"

#include <QCoro/QCoroSignal>
#include <QHostAddress>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QWebSocket>

#include <mutex>

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>
#include <malloc.h>

using namespace zelk::media;

namespace media {

struct LiveKitRoom::BusRelay {
    explicit BusRelay(LiveKitRoom* owner)
        : room(owner)
    {
    }
    std::mutex lock;
    LiveKitRoom* room;
    // Told which of its elements failed, so that it puts another in place.
    std::shared_ptr<AudioIo> audio;
};

namespace {

// Nobody reads the room pipeline's bus, so its messages are dropped as they
// come (they would pile up for the whole call); an error of one of the audio
// io's elements (the sound server went away) reaches the room on its own
// thread. The message's source is compared, never read: another thread may
// be dropping the element, and the message's hold on it is GLib's count,
// which the race checker cannot see.
void watchBus(GstElement* pipeline, const std::shared_ptr<LiveKitRoom::BusRelay>& relay)
{
    GstBus* bus = gst_element_get_bus(pipeline);
    auto* box = new std::shared_ptr<LiveKitRoom::BusRelay>(relay);
    ThreadHandover::release(box);
    gst_bus_set_sync_handler(
        bus,
        +[](GstBus*, GstMessage* message, gpointer data) {
            // A message dropped here is ours to free: each holds its source,
            // and the pipeline's own state changes held the whole pipeline
            // (every element of the call) for the life of the process.
            const std::unique_ptr<GstMessage, void (*)(GstMessage*)> dropped(
                message, [](GstMessage* m) { gst_message_unref(m); });
            if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR)
                return GST_BUS_DROP;
            ThreadHandover::acquire(data);
            auto& relay = **static_cast<std::shared_ptr<LiveKitRoom::BusRelay>*>(data);
            std::lock_guard lock(relay.lock);
            if (!relay.audio || !relay.audio->elementFailed(GST_MESSAGE_SRC(message)))
                return GST_BUS_DROP;
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            const QString description = QString::fromUtf8(error ? error->message : "unknown error");
            if (error)
                g_error_free(error);
            if (LiveKitRoom* room = relay.room)
                ThreadHandover::postQueued(room, [room, description] { room->onAudioLost(description); });
            return GST_BUS_DROP;
        },
        box,
        +[](gpointer data) {
            ThreadHandover::acquire(data);
            delete static_cast<std::shared_ptr<LiveKitRoom::BusRelay>*>(data);
        });
    gst_object_unref(bus);
}

// The output of a received stream takes whatever its sink answers as a
// success: a sink that is starting, being replaced or failed (the sound
// server went away) must not stop the stream's thread in webrtcbin, which
// pauses for good on the first flow error.
GstFlowReturn fusedChain(GstPad* pad, GstObject* parent, GstBuffer* buffer)
{
    gst_proxy_pad_chain_default(pad, parent, buffer);
    return GST_FLOW_OK;
}

GstFlowReturn fusedChainList(GstPad* pad, GstObject* parent, GstBufferList* list)
{
    gst_proxy_pad_chain_list_default(pad, parent, list);
    return GST_FLOW_OK;
}

void fuseOutput(GstElement* decoder)
{
    GstPad* ghost = gst_element_get_static_pad(decoder, "src");
    if (!ghost)
        return;
    if (GstProxyPad* internal = gst_proxy_pad_get_internal(GST_PROXY_PAD(ghost))) {
        gst_pad_set_chain_function(GST_PAD(internal), fusedChain);
        gst_pad_set_chain_list_function(GST_PAD(internal), fusedChainList);
        gst_object_unref(internal);
    }
    gst_object_unref(ghost);
}

void syncOnMediaThread(GstElement* element)
{
    gst_object_ref(element);
    runOnMediaThread([element] {
        gst_element_sync_state_with_parent(element);
        gst_object_unref(element);
    });
}

} // namespace

namespace {

MediaError mediaError(int code, const QString& description)
{
    return MediaError(QString(MediaError::kDomain), code, description);
}

bool isLoopbackHost(const QString& host)
{
    if (host == QLatin1StringView("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// "turn://user:pass@host:port?transport=udp" with the credentials encoded.
QStringList turnUrls(const JoinResponse& join)
{
    QStringList urls;
    for (const ICEServer& server : join.ice_servers()) {
        for (const std::string& raw : server.urls()) {
            QString url = fromStd(raw);
            if (!url.startsWith(QLatin1StringView("turn:")) && !url.startsWith(QLatin1StringView("turns:")))
                continue;
            const qsizetype colon = url.indexOf(QLatin1Char(':'));
            const QString scheme = url.left(colon);
            const QString rest = url.mid(colon + 1);
            const QString user = QString::fromLatin1(QUrl::toPercentEncoding(fromStd(server.username())));
            const QString pass = QString::fromLatin1(QUrl::toPercentEncoding(fromStd(server.credential())));
            urls.append(scheme + QStringLiteral("://") + user + QLatin1Char(':') + pass + QLatin1Char('@') + rest);
        }
    }
    return urls;
}

QString stunUrl(const JoinResponse& join)
{
    for (const ICEServer& server : join.ice_servers())
        for (const std::string& raw : server.urls())
            if (const QString url = fromStd(raw); url.startsWith(QLatin1StringView("stun:")))
                return QStringLiteral("stun://") + url.mid(5);
    return {};
}

} // namespace

LiveKitRoom::LiveKitRoom(std::shared_ptr<MediaRoomDelegate> delegate, RoomSettings settings)
    : m_delegate(std::move(delegate))
    , m_settings(std::move(settings))
{
    ensureGstreamer();
    m_signallingTimer.setSingleShot(true);
    m_transportTimer.setSingleShot(true);
    m_reconnectTimer.setSingleShot(true);
    QObject::connect(&m_signallingTimer, &QTimer::timeout, this,
                     [this] { onDropped(QStringLiteral("no join in time")); });
    QObject::connect(&m_transportTimer, &QTimer::timeout, this,
                     [this] { onDropped(QStringLiteral("the media transport did not connect in time")); });
    QObject::connect(&m_pingTimer, &QTimer::timeout, this, [this] {
        if (m_lastReceived.isValid() && m_lastReceived.elapsed() > m_pingTimeoutMs) {
            onDropped(QStringLiteral("signalling went quiet"));
            return;
        }
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        SignalRequest ping;
        ping.mutable_ping_req()->set_timestamp(now);
        send(ping);
        SignalRequest older;
        older.set_ping(now);
        send(older);
    });
    QObject::connect(&m_reconnectTimer, &QTimer::timeout, this, [this] { openSignalling(); });
}

LiveKitRoom::~LiveKitRoom() { closeSession(); }

void LiveKitRoom::log(int level, const QString& text) const { mediaLog(MediaLogLevel(level), text); }

void LiveKitRoom::setState(MediaConnectionState state)
{
    if (state == m_state)
        return;
    const MediaConnectionState previous = m_state;
    m_state = state;
    log(int(MediaLogLevel::info), QStringLiteral("state %1 -> %2").arg(int(previous)).arg(int(state)));
    if (m_delegate)
        m_delegate->roomDidUpdateConnectionState(*this, state, previous);
}

QCoro::Task<void> LiveKitRoom::connect(QString url, QString token, ConnectOptions options)
{
    if (m_connecting || m_state == MediaConnectionState::connected)
        throw mediaError(kSignallingLost, QStringLiteral("the room is already connecting or connected"));
    m_url = QUrl(url);
    m_token = token;
    m_options = options;
    m_connecting = true;
    m_wasConnected = false;
    m_reconnectAttempt = 0;
    m_connectResult.reset();
    setState(MediaConnectionState::connecting);
    openSignalling();
    QPointer<LiveKitRoom> self(this);
    while (!m_connectResult) {
        co_await qCoro(this, &LiveKitRoom::connectFinished);
        if (!self)
            throw mediaError(MediaError::kCancelled, QStringLiteral("the room went away during the connect"));
    }
    const std::optional<MediaError> error = *m_connectResult;
    m_connectResult.reset();
    if (error)
        throw *error;
}

void LiveKitRoom::finishConnect(std::optional<MediaError> error)
{
    if (!m_connecting)
        return;
    m_connecting = false;
    m_connectResult = error;
    // Resumed from the event loop, never inside the caller's own emit.
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT connectFinished(); }, Qt::QueuedConnection);
}

void LiveKitRoom::openSignalling()
{
    closeSession();
    QUrl rtc = m_url;
    if (rtc.scheme() == QLatin1StringView("http"))
        rtc.setScheme(QStringLiteral("ws"));
    else if (rtc.scheme() == QLatin1StringView("https"))
        rtc.setScheme(QStringLiteral("wss"));
    QString path = rtc.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    rtc.setPath(path + QStringLiteral("/rtc"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("auto_subscribe"),
                       m_options.autoSubscribe ? QStringLiteral("1") : QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("sdk"), QStringLiteral("cpp"));
    query.addQueryItem(QStringLiteral("version"),
                       m_settings.appVersion.isEmpty() ? QStringLiteral("0.1.0") : m_settings.appVersion);
    query.addQueryItem(QStringLiteral("protocol"), QString::number(m_options.protocolVersion));
    rtc.setQuery(query);

    QNetworkRequest request(rtc);
    // The token never goes in the address, so no proxy or log records it.
    request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    QObject::connect(m_socket, &QWebSocket::binaryMessageReceived, this, &LiveKitRoom::onFrame);
    QObject::connect(m_socket, &QWebSocket::disconnected, this,
                     [this] { onDropped(QStringLiteral("signalling closed")); });
    QObject::connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this](QAbstractSocket::SocketError) {
                         const QString why = m_socket ? m_socket->errorString() : QString();
                         if (!m_joined && why.contains(QLatin1StringView("401"))) {
                             fail(kRefused, QStringLiteral("the media server refused the access token"));
                             return;
                         }
                         onDropped(QStringLiteral("signalling failed: ") + why);
                     });
    m_lastReceived.invalidate();
    m_signallingTimer.start(int(m_options.socketConnectTimeoutMs));
    log(int(MediaLogLevel::debug), QStringLiteral("signalling to %1").arg(rtc.toString(QUrl::RemoveQuery)));
    m_socket->open(request);
}

void LiveKitRoom::closeSession()
{
    m_signallingTimer.stop();
    m_transportTimer.stop();
    m_pingTimer.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    if (m_busRelay) {
        std::lock_guard lock(m_busRelay->lock);
        m_busRelay->room = nullptr;
        m_busRelay->audio.reset();
        m_busRelay.reset();
    }
    std::vector<GstElement*> connections;
    for (std::unique_ptr<PeerConnection>* pc : { &m_subscriber, &m_publisher }) {
        if (*pc)
            connections.push_back((*pc)->detach());
        pc->reset();
    }
    // The whole pipeline stops before its peer connections go: a sink still
    // prerolling holds webrtcbin's streaming thread, and stopping webrtcbin
    // alone waited for that thread for ever. On the media thread, as
    // stopping a Pulse element waits for a sound server that may not answer,
    // and the SCTP stop for packets in flight.
    if (GstElement* pipeline = std::exchange(m_pipeline, nullptr)) {
        runOnMediaThread([pipeline, connections] {
            for (GstElement* webrtc : connections)
                PeerConnection::stopSctpTraffic(webrtc);
            gst_element_set_state(pipeline, GST_STATE_NULL);
            for (GstElement* webrtc : connections) {
                gst_element_set_locked_state(webrtc, TRUE);
                gst_element_set_state(webrtc, GST_STATE_NULL);
                gst_bin_remove(GST_BIN(pipeline), webrtc);
                gst_object_unref(webrtc);
            }
            gst_object_unref(pipeline);
            // What a call's threads freed stays resident in malloc's arenas,
            // a little more each call: given back once the call is gone.
            malloc_trim(0);
        });
    }
    m_microphone = nullptr;
    m_audio.reset();
    m_joined = false;
    m_publisherNegotiating = false;
    m_publisherWaitsForCaps = false;
    m_publisherConnected = false;
    m_publisherOfferId = 0;
    m_micPublished = false;
    m_micTrackSid.clear();
    m_subscriberMids.clear();
    m_publisherMids.clear();
    std::vector<std::pair<MediaRemoteParticipant, MediaTrackPublication>> gone;
    {
        std::lock_guard lock(m_remotesLock);
        for (const Remote& remote : std::as_const(m_remotes))
            for (const MediaTrackPublication& track : remote.tracks)
                if (track.isSubscribed)
                    gone.push_back({ MediaRemoteParticipant { remote.identity, {} }, track });
        m_remotes.clear();
    }
    for (auto& [participant, track] : gone) {
        MediaTrackPublication unsubscribed = track;
        unsubscribed.isSubscribed = false;
        if (m_delegate)
            m_delegate->roomDidUnsubscribeTrack(*this, participant, unsubscribed);
    }
}

void LiveKitRoom::send(const SignalRequest& request)
{
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->sendBinaryMessage(encodeRequest(request));
}

void LiveKitRoom::onFrame(const QByteArray& frame)
{
    m_lastReceived.restart();
    const std::optional<SignalResponse> response = decodeResponse(frame);
    if (!response)
        return;
    switch (response->message_case()) {
    case SignalResponse::kJoin:
        onJoin(response->join());
        break;
    case SignalResponse::kOffer: {
        QHash<QString, QString> midToTrack;
        for (const auto& [mid, track] : response->offer().mid_to_track_id())
            midToTrack.insert(fromStd(mid), fromStd(track));
        onSubscriberOffer(fromStd(response->offer().sdp()), response->offer().id(), midToTrack);
        break;
    }
    case SignalResponse::kAnswer: {
        if (!m_publisher)
            break;
        if (response->answer().id() != m_publisherOfferId)
            log(int(MediaLogLevel::debug), QStringLiteral("publisher answer for another offer"));
        m_publisher->setRemoteDescription(
            QStringLiteral("answer"), fromStd(response->answer().sdp()), [this](QString error) {
                m_publisherNegotiating = false;
                if (!error.isEmpty())
                    finishMicrophone(QStringLiteral("the publisher answer was refused: ") + error);
            });
        break;
    }
    case SignalResponse::kTrickle: {
        const std::optional<CandidateInit> init = decodeCandidateInit(fromStd(response->trickle().candidateinit()));
        PeerConnection* target = response->trickle().target() == SUBSCRIBER ? m_subscriber.get() : m_publisher.get();
        if (init && target && !init->candidate.isEmpty()) {
            m_candidates.append(init->candidate);
            target->addIceCandidate(init->sdpMLineIndex, init->candidate);
        }
        break;
    }
    case SignalResponse::kUpdate:
        for (const ParticipantInfo& info : response->update().participants())
            onParticipant(info);
        break;
    case SignalResponse::kTrackPublished:
        if (fromStd(response->track_published().cid()) == m_micCid && m_micTrackSid.isEmpty()) {
            m_micTrackSid = fromStd(response->track_published().track().sid());
            negotiatePublisher();
        }
        break;
    case SignalResponse::kLeave: {
        const LeaveRequest& leave = response->leave();
        if (leave.reason() == ROOM_DELETED) {
            fail(MediaError::kRoomDeleted, QStringLiteral("the room was deleted"));
            break;
        }
        if (leave.action() == LeaveRequest::RECONNECT || leave.action() == LeaveRequest::RESUME) {
            onDropped(QStringLiteral("the server asked for a reconnect"));
            break;
        }
        fail(kSignallingLost, QStringLiteral("the server ended the session (reason %1)").arg(int(leave.reason())));
        break;
    }
    case SignalResponse::kMute:
        if (fromStd(response->mute().sid()) == m_micTrackSid && m_microphone)
            if (GstElement* volume = gst_bin_get_by_name(GST_BIN(m_microphone), "micvolume")) {
                g_object_set(volume, "mute", gboolean(response->mute().muted()), nullptr);
                gst_object_unref(volume);
            }
        break;
    case SignalResponse::kRefreshToken:
        m_token = fromStd(response->refresh_token());
        break;
    case SignalResponse::kTrackUnpublished: {
        const QString sid = fromStd(response->track_unpublished().track_sid());
        if (sid == m_micTrackSid)
            m_micTrackSid.clear();
        break;
    }
    default:
        break;
    }
}

void LiveKitRoom::onJoin(const JoinResponse& join)
{
    m_signallingTimer.stop();
    m_joined = true;
    m_sid = fromStd(join.participant().sid());
    m_subscriberPrimary = join.subscriber_primary();
    m_pingTimeoutMs = (join.ping_timeout() > 0 ? join.ping_timeout() : 15) * 1000;
    m_pingTimer.start((join.ping_interval() > 0 ? join.ping_interval() : 5) * 1000);
    log(int(MediaLogLevel::info), QStringLiteral("joined room %1 as %2").arg(fromStd(join.room().sid()), m_sid));

    IceSettings ice;
    ice.latencyMs = m_settings.latencyMs;
    // A local media server is reached on loopback only; nothing leaves the machine.
    ice.loopbackOnly = m_settings.forceLoopback || isLoopbackHost(m_url.host());
    if (!ice.loopbackOnly) {
        ice.turnServers = turnUrls(join);
        ice.stunServer = stunUrl(join);
    }
    m_pipeline = gst_pipeline_new(nullptr);
    m_audio = m_settings.audio ? m_settings.audio() : pulseAudioIo({}, {});
    m_busRelay = std::make_shared<BusRelay>(this);
    m_busRelay->audio = m_audio;
    m_audioLost = false;
    watchBus(m_pipeline, m_busRelay);
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    // Both at once: the first offer of a webrtcbin pays for its certificate.
    m_subscriber = std::make_unique<PeerConnection>(m_pipeline, QStringLiteral("subscriber"), ice);
    m_publisher = std::make_unique<PeerConnection>(m_pipeline, QStringLiteral("publisher"), ice);
    QObject::connect(m_subscriber.get(), &PeerConnection::iceCandidate, this,
                     [this](int mline, const QString& candidate) { sendTrickle(SUBSCRIBER, mline, candidate); });
    QObject::connect(m_publisher.get(), &PeerConnection::iceCandidate, this,
                     [this](int mline, const QString& candidate) { sendTrickle(PUBLISHER, mline, candidate); });
    QObject::connect(m_subscriber.get(), &PeerConnection::unnamedMediaDropped, this, [this](quint32 ssrc) {
        log(int(MediaLogLevel::warning),
            QStringLiteral("media on ssrc %1, which no offer named, was dropped").arg(ssrc));
    });
    QObject::connect(m_subscriber.get(), &PeerConnection::stateChanged, this, [this](PeerState state) {
        if (state == PeerState::connected && m_subscriberPrimary)
            onPrimaryConnected();
        else if (state == PeerState::failed || (state == PeerState::disconnected && m_wasConnected))
            onDropped(QStringLiteral("the subscriber transport dropped"));
    });
    QObject::connect(m_publisher.get(), &PeerConnection::stateChanged, this, [this](PeerState state) {
        if (state == PeerState::connected) {
            m_publisherConnected = true;
            if (m_state == MediaConnectionState::connected)
                m_transportTimer.stop();
            if (m_micWanted && !m_micTrackSid.isEmpty())
                finishMicrophone({});
            if (!m_subscriberPrimary)
                onPrimaryConnected();
        } else if (state == PeerState::failed) {
            onDropped(QStringLiteral("the publisher transport failed"));
        }
    });
    GstElement* pipeline = m_pipeline;
    std::shared_ptr<AudioIo> audio = m_audio;
    const QPointer<LiveKitRoom> self(this);
    // Linked here on webrtcbin's thread, named on ours.
    m_subscriber->setIncomingPadHandler([pipeline, audio, self](GstPad* pad) {
        GError* error = nullptr;
        GstElement* decoder = gst_parse_bin_from_description(
            "rtpopusdepay ! opusdec plc=true ! audioconvert ! audioresample", TRUE, &error);
        if (error) {
            g_error_free(error);
            return;
        }
        fuseOutput(decoder);
        GstElement* output = audio->makeOutput();
        gst_bin_add_many(GST_BIN(pipeline), decoder, output, nullptr);
        gst_element_link(decoder, output);
        gst_element_sync_state_with_parent(decoder);
        // Started on the media thread: opening a Pulse sink waits for the
        // sound server, and this thread holds webrtcbin's.
        syncOnMediaThread(output);
        GstPad* sink = gst_element_get_static_pad(decoder, "sink");
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(pad, "transceiver", &transceiver, nullptr);
        gchar* mid = nullptr;
        if (transceiver) {
            g_object_get(transceiver, "mid", &mid, nullptr);
            g_object_unref(transceiver);
        }
        const QString midText = QString::fromUtf8(mid);
        g_free(mid);
        ThreadHandover::postQueued(QCoreApplication::instance(), [self, midText] {
            if (self)
                self->onIncomingStream(midText);
        });
    });
    QObject::connect(m_publisher.get(), &PeerConnection::senderReady, this, [this] {
        if (m_publisherWaitsForCaps)
            offerPublisher();
    });
    m_publisher->createDataChannel(QStringLiteral("_reliable"), true, -1);
    m_publisher->createDataChannel(QStringLiteral("_lossy"), false, 0);

    for (const ParticipantInfo& other : join.other_participants())
        onParticipant(other);
    m_transportTimer.start(int(m_options.primaryTransportConnectTimeoutMs));
    if (!m_subscriberPrimary)
        negotiatePublisher();
    if (m_micWanted && m_wasConnected) {
        // A fresh join after a drop publishes the microphone again.
        m_micCid = QStringLiteral("mic-") + QString::number(QRandomGenerator::global()->generate(), 36);
        SignalRequest add;
        add.mutable_add_track()->set_cid(toStd(m_micCid));
        add.mutable_add_track()->set_name("microphone");
        add.mutable_add_track()->set_type(AUDIO);
        add.mutable_add_track()->set_source(MICROPHONE);
        send(add);
    }
}

void LiveKitRoom::onParticipant(const ParticipantInfo& info)
{
    const QString sid = fromStd(info.sid());
    if (sid == m_sid)
        return;
    std::vector<std::pair<MediaRemoteParticipant, MediaTrackPublication>> gone;
    {
        std::lock_guard lock(m_remotesLock);
        if (info.state() == ParticipantInfo::DISCONNECTED) {
            const Remote remote = m_remotes.take(sid);
            for (const MediaTrackPublication& track : remote.tracks)
                if (track.isSubscribed)
                    gone.push_back({ MediaRemoteParticipant { remote.identity, {} },
                                     MediaTrackPublication { track.sid, track.kind, false } });
        } else {
            Remote& remote = m_remotes[sid];
            remote.sid = sid;
            remote.identity = fromStd(info.identity());
            QHash<QString, MediaTrackPublication> tracks;
            for (const TrackInfo& track : info.tracks()) {
                const QString trackSid = fromStd(track.sid());
                MediaTrackPublication publication = remote.tracks.value(trackSid);
                publication.sid = trackSid;
                publication.kind = track.type() == VIDEO ? MediaTrackKind::video : MediaTrackKind::audio;
                tracks.insert(trackSid, publication);
            }
            for (const MediaTrackPublication& track : std::as_const(remote.tracks))
                if (!tracks.contains(track.sid) && track.isSubscribed)
                    gone.push_back({ MediaRemoteParticipant { remote.identity, {} },
                                     MediaTrackPublication { track.sid, track.kind, false } });
            remote.tracks = tracks;
        }
    }
    for (auto& [participant, track] : gone)
        if (m_delegate)
            m_delegate->roomDidUnsubscribeTrack(*this, participant, track);
}

void LiveKitRoom::sendTrickle(int target, int mline, const QString& candidate)
{
    if (candidate.trimmed().isEmpty())
        return;
    m_candidates.append(candidate);
    const QStringList& mids = target == SUBSCRIBER ? m_subscriberMids : m_publisherMids;
    SignalRequest request;
    request.mutable_trickle()->set_candidateinit(
        toStd(encodeCandidateInit({ candidate, mids.value(mline, QString::number(mline)), mline, {} })));
    request.mutable_trickle()->set_target(SignalTarget(target));
    send(request);
}

void LiveKitRoom::onSubscriberOffer(const QString& sdp, quint32 id, const QHash<QString, QString>& midToTrack)
{
    if (!m_subscriber)
        return;
    m_lastSubscriberOffer = sdp;
    for (auto it = midToTrack.begin(); it != midToTrack.end(); ++it)
        m_midToTrack.insert(it.key(), it.value());
    m_subscriber->setRemoteDescription(QStringLiteral("offer"), sdp, [this, id](QString error) {
        if (!error.isEmpty()) {
            onDropped(QStringLiteral("the subscriber offer was refused: ") + error);
            return;
        }
        m_subscriber->createAnswer([this, id](QString answer, QString error) {
            if (!error.isEmpty()) {
                onDropped(QStringLiteral("no subscriber answer: ") + error);
                return;
            }
            m_subscriberMids.clear();
            for (const SdpSection& section : sdpSections(answer))
                m_subscriberMids.append(section.mid);
            SignalRequest request;
            request.mutable_answer()->set_type("answer");
            request.mutable_answer()->set_sdp(toStd(answer));
            request.mutable_answer()->set_id(id);
            send(request);
        });
    });
}

void LiveKitRoom::onIncomingStream(const QString& mid)
{
    QString participantSid;
    QString trackSid;
    for (const SdpSection& section : sdpSections(m_lastSubscriberOffer)) {
        if (section.mid != mid)
            continue;
        const StreamId stream = parseStreamId(section.streamId);
        if (stream.participantSid.startsWith(QLatin1StringView("PA_")) && !stream.trackSid.isEmpty()) {
            participantSid = stream.participantSid;
            trackSid = stream.trackSid;
        }
    }
    if (trackSid.isEmpty())
        trackSid = m_midToTrack.value(mid);
    MediaRemoteParticipant participant;
    MediaTrackPublication publication;
    {
        std::lock_guard lock(m_remotesLock);
        for (auto it = m_remotes.begin(); it != m_remotes.end(); ++it) {
            if (!participantSid.isEmpty() && it->sid != participantSid)
                continue;
            if (!it->tracks.contains(trackSid) && !participantSid.isEmpty())
                it->tracks.insert(trackSid, MediaTrackPublication { trackSid, MediaTrackKind::audio, false });
            if (!it->tracks.contains(trackSid))
                continue;
            MediaTrackPublication& track = it->tracks[trackSid];
            track.isSubscribed = true;
            publication = track;
            participant.identity = it->identity;
            participant.audioTracks = it->tracks.values();
            break;
        }
    }
    if (publication.sid.isEmpty()) {
        log(int(MediaLogLevel::warning), QStringLiteral("audio for an unknown track in section %1").arg(mid));
        return;
    }
    log(int(MediaLogLevel::info), QStringLiteral("subscribed to %1 of %2").arg(publication.sid, participant.identity));
    if (m_delegate)
        m_delegate->roomDidSubscribeTrack(*this, participant, publication);
}

void LiveKitRoom::negotiatePublisher()
{
    if (!m_publisher || m_publisherNegotiating)
        return;
    if (m_micWanted && !m_micTrackSid.isEmpty() && !m_microphone && m_audio) {
        // The queue takes the source's buffers at once: the sender holds the
        // one it is given until its transport is up, and a source held so
        // could not be stopped (swapped, or its call ended) until then.
        const QString description = m_audio->sourceDescription()
            + QStringLiteral(" ! queue leaky=downstream max-size-time=200000000 ! audioconvert ! volume "
                             "name=micvolume ! audioresample ! opusenc inband-fec=true ! rtpopuspay pt=111");
        GError* error = nullptr;
        m_microphone = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
        if (error) {
            finishMicrophone(QStringLiteral("the microphone cannot be opened: ") + QString::fromUtf8(error->message));
            g_error_free(error);
            m_microphone = nullptr;
            return;
        }
        gst_bin_add(GST_BIN(m_pipeline), m_microphone);
        m_audio->sourceMade(m_microphone);
        GstPad* source = gst_element_get_static_pad(m_microphone, "src");
        m_publisher->addOpusSender(source);
        gst_object_unref(source);
        // Started here: a capture's description starts without the sound
        // server (the microphone comes in on the media thread), so a server
        // that hangs, holding that thread, leaves the call its silence.
        gst_element_sync_state_with_parent(m_microphone);
        // The offer waits for the microphone's caps, so that it names the
        // sender's ssrc: the server maps the media by it.
        m_publisherWaitsForCaps = true;
        return;
    }
    offerPublisher();
}

void LiveKitRoom::offerPublisher()
{
    if (!m_publisher || m_publisherNegotiating)
        return;
    m_publisherWaitsForCaps = false;
    m_publisherNegotiating = true;
    m_publisher->createOffer([this](QString sdp, QString error) {
        if (!error.isEmpty()) {
            m_publisherNegotiating = false;
            finishMicrophone(QStringLiteral("no publisher offer: ") + error);
            return;
        }
        m_publisherMids.clear();
        for (const SdpSection& section : sdpSections(sdp))
            m_publisherMids.append(section.mid);
        SignalRequest request;
        request.mutable_offer()->set_type("offer");
        request.mutable_offer()->set_sdp(toStd(sdp));
        request.mutable_offer()->set_id(++m_publisherOfferId);
        send(request);
    });
    m_transportTimer.start(int(m_options.publisherTransportConnectTimeoutMs));
}

void LiveKitRoom::onPrimaryConnected()
{
    m_transportTimer.stop();
    m_reconnectAttempt = 0;
    m_wasConnected = true;
    setState(MediaConnectionState::connected);
    finishConnect(std::nullopt);
}

void LiveKitRoom::fail(int code, const QString& description)
{
    log(int(MediaLogLevel::warning), description);
    const bool connecting = m_connecting;
    closeSession();
    m_wasConnected = false;
    m_reconnectTimer.stop();
    finishMicrophone(description);
    if (connecting)
        finishConnect(mediaError(code, description));
    setState(MediaConnectionState::disconnected);
}

void LiveKitRoom::onAudioLost(const QString& description)
{
    if (m_audioLost || m_state == MediaConnectionState::disconnecting || m_state == MediaConnectionState::disconnected)
        return;
    m_audioLost = true;
    log(int(MediaLogLevel::warning), QStringLiteral("the sound system stopped: ") + description);
    if (m_delegate)
        m_delegate->roomDidLoseAudio(*this, description);
}

void LiveKitRoom::onDropped(const QString& why)
{
    if (m_state == MediaConnectionState::disconnecting || m_state == MediaConnectionState::disconnected)
        return;
    if (!m_wasConnected) {
        const bool timedOut = !m_joined || m_transportTimer.isActive() == false;
        fail(why.contains(QLatin1StringView("in time")) ? kTimedOut
                 : m_joined                             ? kTransportFailed
                                                        : kSignallingLost,
             why);
        Q_UNUSED(timedOut);
        return;
    }
    log(int(MediaLogLevel::warning), QStringLiteral("dropped: ") + why);
    closeSession();
    setState(MediaConnectionState::reconnecting);
    scheduleReconnect();
}

void LiveKitRoom::scheduleReconnect()
{
    if (m_reconnectAttempt >= m_options.reconnectAttempts) {
        m_wasConnected = false;
        setState(MediaConnectionState::disconnected);
        return;
    }
    qint64 delay = m_options.reconnectAttemptDelayMs;
    for (int i = 0; i < m_reconnectAttempt; ++i)
        delay *= 2;
    delay = std::min(delay, m_options.reconnectMaxDelayMs);
    ++m_reconnectAttempt;
    m_reconnectTimer.start(int(delay));
}

QCoro::Task<void> LiveKitRoom::setMicrophoneEnabled(bool enabled)
{
    m_micWanted = enabled;
    if (!m_joined)
        throw mediaError(kSignallingLost, QStringLiteral("the room is not connected"));
    if (m_microphone) {
        if (GstElement* volume = gst_bin_get_by_name(GST_BIN(m_microphone), "micvolume")) {
            g_object_set(volume, "mute", gboolean(!enabled), nullptr);
            gst_object_unref(volume);
        }
        SignalRequest mute;
        mute.mutable_mute()->set_sid(toStd(m_micTrackSid));
        mute.mutable_mute()->set_muted(!enabled);
        send(mute);
        co_return;
    }
    if (!enabled)
        co_return;
    m_micResult.reset();
    m_micCid = QStringLiteral("mic-") + QString::number(QRandomGenerator::global()->generate(), 36);
    SignalRequest add;
    add.mutable_add_track()->set_cid(toStd(m_micCid));
    add.mutable_add_track()->set_name("microphone");
    add.mutable_add_track()->set_type(AUDIO);
    add.mutable_add_track()->set_source(MICROPHONE);
    send(add);
    QPointer<LiveKitRoom> self(this);
    QTimer::singleShot(int(m_options.publisherTransportConnectTimeoutMs + m_options.socketConnectTimeoutMs), this,
                       [this] { finishMicrophone(QStringLiteral("the microphone was not published in time")); });
    while (!m_micResult) {
        co_await qCoro(this, &LiveKitRoom::microphoneFinished);
        if (!self)
            co_return;
    }
    const QString error = *m_micResult;
    if (!error.isEmpty())
        throw mediaError(kTransportFailed, error);
}

void LiveKitRoom::finishMicrophone(QString error)
{
    if (m_micResult)
        return;
    m_micResult = error;
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT microphoneFinished(); }, Qt::QueuedConnection);
}

QCoro::Task<void> LiveKitRoom::disconnect()
{
    if (m_state == MediaConnectionState::disconnected && !m_connecting)
        co_return;
    const bool connecting = m_connecting;
    setState(MediaConnectionState::disconnecting);
    SignalRequest leave;
    leave.mutable_leave()->set_reason(CLIENT_INITIATED);
    leave.mutable_leave()->set_action(LeaveRequest::DISCONNECT);
    send(leave);
    if (m_socket)
        m_socket->flush();
    m_reconnectTimer.stop();
    closeSession();
    m_wasConnected = false;
    m_micWanted = false;
    finishMicrophone(QStringLiteral("the room was disconnected"));
    if (connecting)
        finishConnect(mediaError(MediaError::kCancelled, QStringLiteral("the connect was cancelled")));
    setState(MediaConnectionState::disconnected);
    co_return;
}

QList<MediaRemoteParticipant> LiveKitRoom::remoteParticipants() const
{
    std::lock_guard lock(m_remotesLock);
    QList<MediaRemoteParticipant> out;
    for (const Remote& remote : m_remotes) {
        MediaRemoteParticipant participant { remote.identity, {} };
        for (const MediaTrackPublication& track : remote.tracks)
            if (track.kind == MediaTrackKind::audio)
                participant.audioTracks.append(track);
        out.append(participant);
    }
    return out;
}

namespace {

class GstMediaRoomFactory final : public MediaRoomFactory {
public:
    explicit GstMediaRoomFactory(RoomSettings settings)
        : m_settings(std::move(settings))
    {
    }
    std::shared_ptr<MediaRoom> createRoom(std::shared_ptr<MediaRoomDelegate> delegate) override
    {
        return std::make_shared<LiveKitRoom>(std::move(delegate), m_settings);
    }
    void warmUp() override
    {
        ensureGstreamer();
        // Loads once what a join makes, so that none of it counts against
        // the first attempt's transport time: webrtcbin with its ICE plugin,
        // the DTLS decoder (whose first one makes the process's certificate)
        // and the audio elements on both sides.
        for (const char* name :
             { "webrtcbin", "dtlssrtpdec", "nicesrc", "opusenc", "opusdec", "rtpopuspay", "rtpopusdepay",
               "audioconvert", "audioresample", "volume", "audiotestsrc", "pulsesrc", "pulsesink", "fakesink" }) {
            if (GstElement* element = gst_element_factory_make(name, nullptr))
                gst_object_unref(gst_object_ref_sink(element));
        }
    }

private:
    RoomSettings m_settings;
};

} // namespace

std::shared_ptr<MediaRoomFactory> gstMediaRoomFactory(RoomSettings settings)
{
    return std::make_shared<GstMediaRoomFactory>(std::move(settings));
}

} // namespace media
