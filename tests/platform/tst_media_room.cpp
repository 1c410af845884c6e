/*
 * Runs LiveKitRoom against a LocalMediaServer within one test process and checks a call from its
 * connect through faults, mutes and reconnects to its teardown. A test sets the server's faults or
 * starts its tone first, then mints a token for a named room and connects, with runTask seeing the
 * coroutine through to its outcome. What the room did comes back by two ways: RecordingDelegate
 * keeps its events and AudioProbe keeps what its output played. OutputWatch adds a third, counting
 * the audio outputs still alive once a session is over. The delegate and the watch lock their
 * lists, so the test can read them while the room's threads write.
 */
#include "media/LocalMediaServer.h"
#include "platform/MediaLog.h"
#include "platform/media/LiveKitRoom.h"

#include "calls/PrivateSoundServer.h"
#include "platform/MediaProbe.h"
#include "platform/media/AudioIo.h"
#include "platform/media/Sdp.h"
#include "support/AsyncTest.h"
#include "support/QtLogCapture.h"
#include "support/Slowdown.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

using devserver::LocalMediaServer;
using devserver::MediaSigningKey;

namespace {

// Hears the room on whatever thread calls.
class RecordingDelegate final : public MediaRoomDelegate {
public:
    // States are kept as a history, so a test can still find one the room passed through briefly,
    // such as reconnecting, after it has moved on.
    void roomDidUpdateConnectionState(MediaRoom&, MediaConnectionState state, MediaConnectionState) override
    {
        std::lock_guard lock(m_lock);
        states.append(state);
    }
    // Keeps the pair of participant identity and track sid, in that order; tests read them as
    // first and second.
    void roomDidSubscribeTrack(MediaRoom&, const MediaRemoteParticipant& participant,
                               const MediaTrackPublication& publication) override
    {
        std::lock_guard lock(m_lock);
        subscribed.append({ participant.identity, publication.sid });
    }
    void roomDidUnsubscribeTrack(MediaRoom&, const MediaRemoteParticipant& participant,
                                 const MediaTrackPublication& publication) override
    {
        std::lock_guard lock(m_lock);
        unsubscribed.append({ participant.identity, publication.sid });
    }
    // Returns a copy taken under the lock, so the caller can walk it while another callback
    // appends. The other accessors do the same.
    QList<MediaConnectionState> statesSeen()
    {
        std::lock_guard lock(m_lock);
        return states;
    }
    QList<std::pair<QString, QString>> subscriptions()
    {
        std::lock_guard lock(m_lock);
        return subscribed;
    }
    // Appends on each call where a flag would do for "lost", because a test must tell one report
    // from two.
    void roomDidLoseAudio(MediaRoom&, const QString& description) override
    {
        std::lock_guard lock(m_lock);
        audioLost.append(description);
    }
    QStringList audioLosses()
    {
        std::lock_guard lock(m_lock);
        return audioLost;
    }
    QStringList audioLost;

    // Guards the lists around it, audioLost included. The fields are public, but reading one
    // directly skips the lock, so tests go through the accessors.
    std::mutex m_lock;
    QList<MediaConnectionState> states;
    QList<std::pair<QString, QString>> subscribed;
    QList<std::pair<QString, QString>> unsubscribed;
};

// One participant in a call: its room, the events it reported and the sound it heard. The room is
// declared last, so its reference is released before those of the delegate and the probe it was
// given.
struct Client {
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<AudioProbe> heard = std::make_shared<AudioProbe>();
    std::shared_ptr<media::LiveKitRoom> room;

    // The tone stands in for this client's microphone: others hear it once
    // setMicrophoneEnabled(true) has run. What the client itself hears lands in the probe.
    explicit Client(int toneHz = 660)
    {
        media::RoomSettings settings;
        settings.latencyMs = 0;
        settings.forceLoopback = true;
        // The factory below captures this copy, not the Client, so it holds the probe alive and
        // stays valid whenever the room calls it.
        auto probe = heard;
        settings.audio = [toneHz, probe] { return std::make_shared<ProbeAudioIo>(toneHz, probe); };
        room = std::make_shared<media::LiveKitRoom>(delegate, settings);
    }
};

// The socket limit is replaced by 3 s; the two transport limits keep their defaults. The three are
// stretched by kSlowdown, so a slow build does not time out where a fast one connects.
ConnectOptions fastOptions()
{
    ConnectOptions options;
    options.socketConnectTimeoutMs = 3000 * kSlowdown;
    options.primaryTransportConnectTimeoutMs *= kSlowdown;
    options.publisherTransportConnectTimeoutMs *= kSlowdown;
    return options;
}

// Needs enough samples to judge, a level above silence and a frequency within 5 percent. For 440
// Hz that means between 418 and 462, for 660 Hz between 627 and 693, so the server's tone and a
// client's own cannot be taken for each other.
bool heardTone(const AudioProbe& probe, double hz)
{
    const AudioProbe::Reading reading = probe.read();
    return reading.samples > 24000 && reading.rms > 0.1 && std::abs(reading.frequencyHz - hz) < hz * 0.05;
}

// The outputs a room made, held weakly: one still alive after its session
// ended outlives its call, and so does the pipeline that holds it.
class OutputWatch {
public:
    // A GWeakRef has to be cleared before its memory goes, or GObject would still write to it when
    // the element dies.
    ~OutputWatch()
    {
        for (auto& ref : m_refs)
            g_weak_ref_clear(ref.get());
    }
    // GObject remembers the address of a GWeakRef, so each has its own allocation; held by value
    // they would move when the vector grows. The weak reference adds no owner, so watching an
    // output does not prolong its life.
    void add(GstElement* element)
    {
        std::lock_guard lock(m_lock);
        m_refs.push_back(std::make_unique<GWeakRef>());
        g_weak_ref_init(m_refs.back().get(), element);
    }
    // Counts dead outputs too, since entries are not removed: after a reconnect it gives 2 while
    // alive() falls back to 1.
    int made()
    {
        std::lock_guard lock(m_lock);
        return int(m_refs.size());
    }
    // g_weak_ref_get gives null for a dead element and a new strong reference for a living one.
    // That reference must be dropped again, or the count itself would keep the output alive.
    int alive()
    {
        std::lock_guard lock(m_lock);
        int count = 0;
        for (auto& ref : m_refs)
            if (gpointer element = g_weak_ref_get(ref.get())) {
                ++count;
                gst_object_unref(element);
            }
        return count;
    }

private:
    std::mutex m_lock;
    std::vector<std::unique_ptr<GWeakRef>> m_refs;
};

// Wraps another AudioIo and passes its answers through unchanged, noting each output in the watch
// on the way.
class WatchedAudioIo final : public media::AudioIo {
public:
    WatchedAudioIo(std::shared_ptr<media::AudioIo> inner, std::shared_ptr<OutputWatch> watch)
        : m_inner(std::move(inner))
        , m_watch(std::move(watch))
    {
    }
    QString sourceDescription() const override { return m_inner->sourceDescription(); }
    GstElement* makeOutput() override
    {
        GstElement* output = m_inner->makeOutput();
        // Registered before the room receives it, so an output that is dropped at once is still
        // counted as made.
        m_watch->add(output);
        return output;
    }

private:
    std::shared_ptr<media::AudioIo> m_inner;
    std::shared_ptr<OutputWatch> m_watch;
};

} // namespace

class TestMediaRoom : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { setMediaLogLevel(MediaLogLevel::debug); }

    // Qt Test runs this before each test and each data row, so faults, tones and rooms set in one
    // cannot reach the next. Port 0 lets the system pick a free port, which is why tests take the
    // address from url(). If listening fails, the test is not run.
    void init()
    {
        m_server = std::make_unique<LocalMediaServer>(MediaSigningKey::random(), LocalMediaServer::Options { 0, 300 });
        QVERIFY(m_server->listen(0));
    }
    // Runs after the test function has returned, failed or not, so the test's local clients are
    // gone before the server is.
    void cleanup() { m_server.reset(); }

    void connectsAndHearsTheTone()
    {
        // The tone is in the room before ana joins. Its 440 Hz differs from the 660 Hz a Client
        // makes by default, so hearing it proves the sound came through the server.
        m_server->startTone(QStringLiteral("room"), QStringLiteral("tone"), 440);
        Client client;
        QElapsedTimer clock;
        clock.start();
        const auto outcome = runTask(client.room->connect(
            m_server->url().toString(),
            m_server->mintToken(QStringLiteral("ana"), QStringLiteral("Ana"), QStringLiteral("room")), fastOptions()));
        QVERIFY(outcome.ok());
        qInfo("connected after %lld ms", clock.elapsed());
        QCOMPARE(client.room->state(), MediaConnectionState::connected);
        // The subscription may be reported after connect has finished, so it is waited for, and
        // the checks on its contents follow.
        QTRY_COMPARE_WITH_TIMEOUT(client.delegate->subscriptions().size(), 1, 10000 * kSlowdown);
        QCOMPARE(client.delegate->subscriptions().first().first, QStringLiteral("tone"));
        QVERIFY(client.delegate->subscriptions().first().second.startsWith(QLatin1StringView("TR_")));
        QTRY_VERIFY_WITH_TIMEOUT(heardTone(*client.heard, 440), 10000 * kSlowdown);
        const QList<MediaRemoteParticipant> remotes = client.room->remoteParticipants();
        QCOMPARE(remotes.size(), 1);
        QCOMPARE(remotes.first().audioTracks.size(), 1);
        QVERIFY(remotes.first().audioTracks.first().isSubscribed);
        // Gathered and received alike: nothing but loopback.
        QVERIFY(!client.room->candidates().isEmpty());
        for (const QString& candidate : client.room->candidates())
            QCOMPARE(candidate.section(QLatin1Char(' '), 4, 4), QStringLiteral("127.0.0.1"));

        runTask(client.room->disconnect());
        QCOMPARE(client.room->state(), MediaConnectionState::disconnected);
        // The server notices the closed connection in its own time, so the count is polled.
        QTRY_COMPARE(m_server->connectionCount(), 0);
    }

    void microphonePublishesAndMutes()
    {
        Client speaker(660);
        // The listener leaves its microphone off, so the 660 Hz it hears later can only be the
        // speaker's.
        Client listener(0);
        const QString url = m_server->url().toString();
        QVERIFY(runTask(speaker.room->connect(url, m_server->mintToken("sam", "Sam", "call"), fastOptions())).ok());
        QVERIFY(runTask(listener.room->connect(url, m_server->mintToken("lee", "Lee", "call"), fastOptions())).ok());
        QVERIFY(runTask(speaker.room->setMicrophoneEnabled(true)).ok());

        QTRY_VERIFY_WITH_TIMEOUT(m_server->packetsReceived("call", "sam") > 0, 10000 * kSlowdown);
        // 20 ms frames, fifty to a second of the sender's own clock (Opus's
        // RTP clock runs at 48 kHz), which a busy machine does not bunch as it
        // bunches their delivery; and that clock keeps pace with the time
        // that really passed, give or take what a loaded machine holds back
        // and lets go at once.
        const LocalMediaServer::ReceivedPackets before = m_server->receivedFrom("call", "sam");
        QElapsedTimer window;
        window.start();
        QTest::qWait(3000);
        const LocalMediaServer::ReceivedPackets after = m_server->receivedFrom("call", "sam");
        const qint64 ticks = after.rtpTicks - before.rtpTicks;
        // Guards the division below: with no progress on the RTP clock there is no rate to
        // compute.
        QVERIFY(ticks > 0);
        // A 20 ms frame is 960 ticks at 48 kHz. Over 3 s that makes 150 packets and 144000 ticks,
        // and 150 * 48000 / 144000 = 50.
        const qint64 perSecond = (after.packets - before.packets) * 48000 / ticks;
        QVERIFY2(perSecond >= 45 && perSecond <= 55, qPrintable(QString::number(perSecond)));
        // Ticks divided by 48 are milliseconds of sound, set against milliseconds really passed:
        // 144000 / 48 / 3000 = 1.0 for a sender that keeps time.
        const double pace = ticks / 48.0 / window.elapsed();
        QVERIFY2(pace > 0.5 && pace < 2.5, qPrintable(QString::number(pace)));
        QTRY_VERIFY_WITH_TIMEOUT(heardTone(*listener.heard, 660), 10000 * kSlowdown);

        // The spy has to exist before the mute, or the signal could pass unseen. The signal's
        // third argument is checked as the new muted state.
        QSignalSpy muted(m_server.get(), &LocalMediaServer::trackMuted);
        QVERIFY(runTask(speaker.room->setMicrophoneEnabled(false)).ok());
        QTRY_COMPARE(muted.size(), 1);
        QCOMPARE(muted.first().at(2).toBool(), true);
        QTRY_VERIFY_WITH_TIMEOUT(listener.heard->read().rms < 0.01, 3000 * kSlowdown);

        QVERIFY(runTask(speaker.room->setMicrophoneEnabled(true)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(heardTone(*listener.heard, 660), 3000 * kSlowdown);
        runTask(speaker.room->disconnect());
        runTask(listener.room->disconnect());
    }

    // A subscriber whose answer is late: the track's RTP waits for it, so no
    // packet of an ssrc it has no transceiver for reaches its webrtcbin.
    void forwardingWaitsForTheSubscribersAnswer()
    {
        // Set before the connect, because the delay has to be in place when the client's answer
        // arrives.
        m_server->faults().subscriberAnswerDelayMs = 1000 * kSlowdown;
        m_server->startTone("room", "tone", 440);
        QSignalSpy answers(m_server.get(), &LocalMediaServer::subscriberAnswered);
        Client client;
        ConnectOptions options = fastOptions();
        // The client's limit grows by the same delay, so the connect does not expire while the
        // server sits on the answer.
        options.primaryTransportConnectTimeoutMs += m_server->faults().subscriberAnswerDelayMs;
        // Started but not awaited: the test has to look at the server while the join is still
        // pending, and collects the outcome further down.
        auto connected
            = client.room->connect(m_server->url().toString(), m_server->mintToken("ana", "Ana", "room"), options);
        QVERIFY2(QTest::qWaitFor([&] { return !answers.isEmpty(); }, 10000 * kSlowdown), "no answer came");
        // The answer is in, not yet applied: the tone flows into the branch
        // and stops at its gate.
        QTest::qWait(700 * kSlowdown);
        // Read 700 ms into a delay of 1000 ms, both scaled by kSlowdown, so the answer is still
        // held at this point.
        const LocalMediaServer::ForwardedPackets held = m_server->packetsForwardedTo("room", "ana");
        QVERIFY2(held.sent == 0, qPrintable(QStringLiteral("%1 sent before the answer").arg(held.sent)));
        // Without this, zero packets sent could just mean that no tone was flowing.
        QVERIFY2(held.heldBack > 0, "the tone never reached the branch");
        QVERIFY(runTask(std::move(connected)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(heardTone(*client.heard, 440), 10000 * kSlowdown);
        QVERIFY(m_server->packetsForwardedTo("room", "ana").sent > 0);
        runTask(client.room->disconnect());
    }

    // The fault strings are matched by name in connectFailures; one that matches nothing there
    // would leave the server healthy, and the row would fail because the connect succeeds.
    void connectFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("code");
        QTest::newRow("no join: timed out") << "omitJoin" << int(media::LiveKitRoom::kTimedOut);
        QTest::newRow("refused token") << "refuseToken" << int(media::LiveKitRoom::kRefused);
        QTest::newRow("room deleted during the connect") << "roomDeleted" << MediaError::kRoomDeleted;
        QTest::newRow("disconnect during the connect") << "cancel" << MediaError::kCancelled;
    }
    void connectFailures()
    {
        QFETCH(QString, fault);
        QFETCH(int, code);
        // The cancel row withholds the join as well, which keeps the connect pending until the
        // disconnect arrives; otherwise it might already have succeeded.
        m_server->faults().omitJoin = fault == "omitJoin" || fault == "cancel";
        m_server->faults().refuseToken = fault == "refuseToken";
        m_server->faults().roomDeletedOnJoin = fault == "roomDeleted";
        Client client;
        ConnectOptions options = fastOptions();
        // Above the 300 ms after which the cancel row disconnects, so that row ends as cancelled
        // and not as timed out.
        options.socketConnectTimeoutMs = 1000;
        // The timer fires while runTask below is waiting. The room is its context object, so it is
        // dropped if the room goes first.
        if (fault == "cancel")
            QTimer::singleShot(300, client.room.get(), [&client] { client.room->disconnect(); });
        const auto outcome = runTask(
            client.room->connect(m_server->url().toString(), m_server->mintToken("ana", "Ana", "room"), options));
        const auto error = outcome.errorAs<MediaError>();
        QVERIFY(error);
        QCOMPARE(error->domain(), QString(MediaError::kDomain));
        QCOMPARE(error->code(), code);
        QCOMPARE(client.room->state(), MediaConnectionState::disconnected);
        // A failed connect must not leave its socket open on the server.
        QTRY_COMPARE(m_server->connectionCount(), 0);
    }

    // A server offers video beside the audio, as one does once someone
    // shares a camera: the video is answered inactive and the audio plays.
    void videoBesideTheAudioIsAnsweredInactive()
    {
        m_server->faults().offerVideo = true;
        m_server->startTone("room", "tone", 440);
        QSignalSpy answers(m_server.get(), &LocalMediaServer::subscriberAnswered);
        Client client;
        QVERIFY(runTask(client.room->connect(m_server->url().toString(), m_server->mintToken("ana", "Ana", "room"),
                                             fastOptions()))
                    .ok());
        QTRY_VERIFY_WITH_TIMEOUT(heardTone(*client.heard, 440), 10000 * kSlowdown);
        // Checked before last() is taken, which needs a non-empty list. The last answer is the one
        // judged, since a session can be negotiated more than once.
        QVERIFY(!answers.isEmpty());
        QStringList lines;
        // Reduces each section to its kind, with " inactive" added where it applies. Sorting makes
        // the comparison independent of the order in the offer; "application" is the data
        // channel's section.
        for (const media::SdpSection& section : media::sdpSections(answers.last().at(2).toString()))
            lines.append(section.kind + (section.inactive ? " inactive" : ""));
        lines.sort();
        QCOMPARE(lines, QStringList({ "application", "audio", "video inactive" }));
        runTask(client.room->disconnect());
    }

    // An offer the client can take only with an answer that webrtcbin then
    // refuses: the join fails at once with the reason, and nothing is answered.
    void aRefusedDescriptionFailsTheJoin()
    {
        m_server->faults().unreceivableOffer = true;
        m_server->startTone("room", "tone", 440);
        QSignalSpy answers(m_server.get(), &LocalMediaServer::subscriberAnswered);
        const QString reason = QStringLiteral("Fingerprint in media 1 differs");
        // Has to exist before the connect, so that the refusal's log line is caught and can be
        // counted below.
        QtLogCapture log;
        Client client;
        ConnectOptions options = fastOptions();
        // Long enough that only the refusal can end the connect in time.
        options.primaryTransportConnectTimeoutMs = 30000;
        QElapsedTimer clock;
        clock.start();
        const auto outcome = runTask(
            client.room->connect(m_server->url().toString(), m_server->mintToken("ana", "Ana", "room"), options));
        QVERIFY(clock.elapsed() < options.primaryTransportConnectTimeoutMs);
        const auto error = outcome.errorAs<MediaError>();
        QVERIFY(error);
        QCOMPARE(error->code(), int(media::LiveKitRoom::kTransportFailed));
        QVERIFY2(error->description().contains(reason), qPrintable(error->description()));
        QCOMPARE(client.room->state(), MediaConnectionState::disconnected);
        // The history is searched, not the current state, so a short-lived connected would be
        // found too.
        QVERIFY(!client.delegate->statesSeen().contains(MediaConnectionState::connected));
        QCOMPARE(QtLogCapture::linesWith(reason).size(), 1);
        QTRY_COMPARE(m_server->connectionCount(), 0);
        // Comes after the connection count reaches 0: from then on no late answer can arrive to
        // change the result.
        QCOMPARE(answers.size(), 0);
    }

    // Through a real sound server that goes away mid-call: the room says
    // its audio is lost, once, while the link stands.
    void theSoundServerGoingLosesTheAudio()
    {
        PrivateSoundServer sound({ QStringLiteral("spk") });
        if (!sound.running())
            QSKIP("a private pulseaudio could not be started");
        // Set before pactl starts and the room connects, because PulseAudio clients find their
        // server through this variable. The guard unsets it on an early return from a failed check
        // too, so later tests do not look for a server that is gone.
        qputenv("PULSE_SERVER", sound.address());
        const auto unset = qScopeGuard([] { qunsetenv("PULSE_SERVER"); });
        QProcess pactl;
        // A null source gives the private server a silent capture device for the microphone to
        // open.
        pactl.start(QStringLiteral("pactl"), { QStringLiteral("load-module"), QStringLiteral("module-null-source") });
        QVERIFY(pactl.waitForFinished(10000 * kSlowdown) && pactl.exitCode() == 0);
        m_server->startTone("room", "tone", 440);
        auto delegate = std::make_shared<RecordingDelegate>();
        media::RoomSettings settings;
        settings.latencyMs = 0;
        settings.forceLoopback = true;
        settings.audio = [] { return media::pulseAudioIo({}, {}); };
        auto room = std::make_shared<media::LiveKitRoom>(delegate, settings);
        QVERIFY(
            runTask(room->connect(m_server->url().toString(), m_server->mintToken("ana", "Ana", "room"), fastOptions()))
                .ok());
        QVERIFY(runTask(room->setMicrophoneEnabled(true)).ok());
        // Playback has to be running before the server stops, or there would be no audio to lose.
        QTRY_VERIFY_WITH_TIMEOUT(playingSoundStreams() == 1, 10000 * kSlowdown);
        QVERIFY(delegate->audioLosses().isEmpty());
        sound.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!delegate->audioLosses().isEmpty(), 10000 * kSlowdown);
        // Leaves time for a second report to show up before they are counted.
        QTest::qWait(500);
        QCOMPARE(delegate->audioLosses().size(), 1);
        runTask(room->disconnect());
        QCOMPARE(room->state(), MediaConnectionState::disconnected);
    }

    void droppedSocketReconnects()
    {
        m_server->startTone("room", "tone", 440);
        Client client;
        QVERIFY(runTask(client.room->connect(m_server->url().toString(), m_server->mintToken("ana", "Ana", "room"),
                                             fastOptions()))
                    .ok());
        m_server->dropSockets("room");
        // Looked up in the history because the state itself may have moved on between two polls.
        // It also has to come before the next check: right after the drop the state can still read
        // connected from the first session.
        QTRY_VERIFY(client.delegate->statesSeen().contains(MediaConnectionState::reconnecting));
        QTRY_COMPARE_WITH_TIMEOUT(client.room->state(), MediaConnectionState::connected, 10000 * kSlowdown);
        QTRY_VERIFY_WITH_TIMEOUT(heardTone(*client.heard, 440), 10000 * kSlowdown);
        runTask(client.room->disconnect());
    }

    // What a session built goes when the session ends: hung up, replaced
    // by a reconnect's, or with the room itself.
    void aSessionsPipelineGoesWithIt_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("hung up") << QStringLiteral("disconnect");
        QTest::newRow("reconnected") << QStringLiteral("reconnect");
        QTest::newRow("room gone") << QStringLiteral("destroy");
    }
    void aSessionsPipelineGoesWithIt()
    {
        QFETCH(QString, end);
        m_server->startTone("room", "tone", 440);
        auto watch = std::make_shared<OutputWatch>();
        Client client;
        media::RoomSettings settings;
        settings.latencyMs = 0;
        settings.forceLoopback = true;
        // Captures the client's existing probe, so heardTone reads the replacement room's sound
        // from the same place.
        settings.audio = [watch, probe = client.heard] {
            return std::make_shared<WatchedAudioIo>(std::make_shared<ProbeAudioIo>(660, probe), watch);
        };
        // Replaces the room the Client built for itself, which was not connected, with one whose
        // outputs are watched.
        client.room = std::make_shared<media::LiveKitRoom>(client.delegate, settings);
        QVERIFY(runTask(client.room->connect(m_server->url().toString(), m_server->mintToken("ana", "Ana", "room"),
                                             fastOptions()))
                    .ok());
        QVERIFY(runTask(client.room->setMicrophoneEnabled(true)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(heardTone(*client.heard, 440), 5000 * kSlowdown);
        // One session makes one output, even with the microphone on; the reconnect case builds on
        // this count.
        QCOMPARE(watch->made(), 1);

        if (end == QLatin1StringView("reconnect")) {
            m_server->dropSockets("room");
            // A second output shows that a new session has been built, so the connected state
            // awaited next is not a leftover of the old one.
            QTRY_COMPARE_WITH_TIMEOUT(watch->made(), 2, 10000 * kSlowdown);
            QTRY_COMPARE_WITH_TIMEOUT(client.room->state(), MediaConnectionState::connected, 10000 * kSlowdown);
            // The first session's output is gone; the second's plays on.
            QTRY_COMPARE_WITH_TIMEOUT(watch->alive(), 1, 5000 * kSlowdown);
            runTask(client.room->disconnect());
        } else if (end == QLatin1StringView("disconnect")) {
            runTask(client.room->disconnect());
        } else {
            // No disconnect here: releasing the room has to take its pipeline down by itself.
            client.room.reset();
        }
        // The common end of the three rows. Polled, because an element may be released shortly
        // after the call that ended its session.
        QTRY_COMPARE_WITH_TIMEOUT(watch->alive(), 0, 5000 * kSlowdown);
    }

private:
    std::unique_ptr<LocalMediaServer> m_server;
};

ZELK_TEST_GUILESS_MAIN(TestMediaRoom)
#include "tst_media_room.moc"
