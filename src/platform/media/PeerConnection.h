#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstWebRTCRTPTransceiver GstWebRTCRTPTransceiver;

namespace media {

// gst_init, once per process (Qt Multimedia may have called it already).
void ensureGstreamer();

// Where the ICE agent may gather: only 127.0.0.1 with no STUN or TURN, or
// the machine's interfaces with the given servers.
struct IceSettings {
    bool loopbackOnly = true;
    // "turn://user:pass@host:port" (credentials URL-encoded) and "stun://host:port".
    QStringList turnServers;
    QString stunServer;
    // The jitterbuffer's latency for received audio.
    int latencyMs = 100;
};

// The peer connection states as webrtcbin reports them.
enum class PeerState { fresh, connecting, connected, disconnected, failed, closed };

// One webrtcbin in a pipeline. webrtcbin calls back on its own threads;
// everything but pad linking is handed to the Qt thread before it reaches
// the caller. Destroying it cuts the pad handler off, disconnects every
// handler, stops the element and only then removes it from the pipeline,
// unless it was detached first.
class PeerConnection : public QObject {
    Q_OBJECT
public:
    PeerConnection(GstElement* pipeline, const QString& name, const IceSettings& ice, QObject* parent = nullptr);
    ~PeerConnection() override;

    GstElement* element() const { return m_webrtc; }
    // Cuts every handler off and hands the element, still in its pipeline,
    // to the caller, who stops its SCTP traffic, stops it, removes it and
    // lets the reference go; the connection then does nothing more. Null
    // when already detached.
    GstElement* detach();
    // Lets no more packets into its SCTP elements, received or sent, and
    // waits (up to 2 s a pad) for those in flight: usrsctp frees an
    // association's state on the thread that stops webrtcbin, while the
    // streaming thread of a packet may still be inside it. Before webrtcbin
    // stops, alone or with its pipeline; the static form takes a detached
    // element, on whichever thread is to stop it.
    void stopSctpTraffic();
    static void stopSctpTraffic(GstElement* webrtc);
    PeerState state() const { return m_state; }

    using SdpResult = std::function<void(QString sdp, QString error)>;
    using Done = std::function<void(QString error)>;
    // Each sets the local description too, then answers on the Qt thread:
    // with the description once webrtcbin has taken it, or with an error
    // (webrtcbin's reason, on one line) and no description.
    void createOffer(SdpResult result);
    void createAnswer(SdpResult result);
    void setRemoteDescription(const QString& type, const QString& sdp, Done done);
    // An empty candidate marks the end of the remote candidates.
    void addIceCandidate(int mlineIndex, const QString& candidate);
    // maxRetransmits < 0: reliable.
    void createDataChannel(const QString& label, bool ordered, int maxRetransmits);
    // A send-only Opus sender fed from `source` (a src pad in the same pipeline).
    GstWebRTCRTPTransceiver* addOpusSender(GstPad* source);
    bool isStable() const;

    // Called on webrtcbin's streaming thread: link the pad at once, then
    // return. Set on the Qt thread, under the lock the streaming thread reads
    // it under, before the remote description that brings a pad.
    void setIncomingPadHandler(std::function<void(GstPad*)> handler);

    static QString opusCaps();

Q_SIGNALS:
    void iceCandidate(int mlineIndex, const QString& candidate);
    void stateChanged(media::PeerState state);
    void dataChannel(const QString& label);
    // webrtcbin asks for an offer (a sender's caps arrived, say).
    void negotiationNeeded();
    // An Opus sender's caps reached webrtcbin: an offer now names its ssrc.
    void senderReady();
    // Media came on an ssrc no remote description names, where webrtcbin
    // would find no transceiver for it: dropped, told once per ssrc.
    void unnamedMediaDropped(quint32 ssrc);

private:
    void runOnQt(std::function<void(PeerConnection&)> job);

    GstElement* m_pipeline = nullptr;
    GstElement* m_webrtc = nullptr;
    QList<unsigned long> m_handlers;
    PeerState m_state = PeerState::fresh;
    bool m_sctpTrafficStopped = false;
    // Read by the callbacks on other threads to drop work for a gone owner.
    std::shared_ptr<QPointer<PeerConnection>> m_self;
    struct PadGate;
    std::shared_ptr<PadGate> m_padGate;
    struct RtpFilter;
    std::shared_ptr<RtpFilter> m_rtpFilter;
};

} // namespace media
