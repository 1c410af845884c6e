#include "support/ApiHarness.h"

#include "GuiTurns.h"
#include "MediaCallPerson.h"
#include "PrivateSoundServer.h"
#include "support/QtLogCapture.h"
#include "support/Slowdown.h"

#include "calls/VoiceCallOverlayModel.h"
#include "platform/MediaLog.h"
#include "platform/MediaPlugin.h"
#include "platform/SoundPlayback.h"
#include "platform/SystemClock.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

// A signed-in person as the application makes one: the media plugin and
// the sound plugin, on the sound server PULSE_SERVER names, and the call
// banners' model over the repository.
struct AppCaller {
    AppCaller(APIClient& api, Clock& clock, const QString& userId)
        : service(api)
        , persistence(StoreLocation::memory())
        , members(persistence, service, MediaCallPerson::provider(userId), api)
        , media(systemMediaPlatform())
        , calls(service, members, clock, platform())
    {
        calls.currentUserIdProvider = MediaCallPerson::provider(userId);
        banner.attach(&calls, &clock);
        QObject::connect(&service, &WebSocketService::voiceCallEnded, &service, [this] { ++endsHeard; });
        service.connectPresence(u"org_acme"_s, userId);
    }
    CallPlatform platform()
    {
        CallPlatform p = fake.platform();
        p.mediaRooms = media.rooms;
        p.audioManager = media.audioManager;
        p.deviceEnumerator = media.deviceEnumerator;
        p.systemDefaultDevice = media.systemDefaultDevice;
        p.sounds = systemSoundBackend();
        return p;
    }
    QString state() const { return calls.currentCall() ? calls.currentCall()->stateText() : u"none"_s; }
    bool hasDevices() const
    {
        return !calls.availableInputDevices().isEmpty() && !calls.availableOutputDevices().isEmpty();
    }

    FakeCallPlatform fake;
    WebSocketService service;
    PersistenceController persistence;
    MemberRepository members;
    MediaPlatform media;
    CallRepository calls;
    VoiceCallOverlayModel banner;
    int endsHeard = 0;
};

} // namespace

// The sound server going away around real calls: the seeded member who
// answers with a tone, the real media and sound plugins, a private sound
// server with a microphone. A GUI thread that stops turning ends the test.
class TestCallSoundServerGone : public QObject {
    Q_OBJECT

    static constexpr qint64 kRingMs = 600;
    // Placing a call, its ring and the join, with room for a loaded machine.
    static constexpr int kCallMs = 20000 * kSlowdown;
    static constexpr qint64 kTogetherMs = 500 * kSlowdown;
    // The longest the window may stand still while the sound server hangs:
    // a frame's worth, with room for a loaded machine's scheduling (a full
    // build beside it gave 125 ms); the freeze it guards against was 30 s.
    static constexpr qint64 kHeldMs = 250 * kSlowdown;

    std::unique_ptr<PrivateSoundServer> m_sound;
    std::unique_ptr<ApiHarness> m_harness;
    std::unique_ptr<devserver::LocalMediaServer> m_mediaServer;
    SystemClock m_clock;
    std::unique_ptr<AppCaller> m_ada;
    const QString toni = devserver::CallSwitchboard::kAnsweringMemberId;

    // With a microphone of its own.
    bool startSound() { return m_sound->start() && addMicrophone(); }
    static bool addMicrophone()
    {
        QProcess pactl;
        pactl.start(u"pactl"_s, { u"load-module"_s, u"module-null-source"_s, u"source_name=mic"_s });
        return pactl.waitForFinished(10000 * kSlowdown) && pactl.exitCode() == 0;
    }
    static bool pactl(const QStringList& args)
    {
        QProcess p;
        p.start(u"pactl"_s, args);
        return p.waitForFinished(10000 * kSlowdown) && p.exitCode() == 0;
    }
    // The client's streams recording from the sound server (a remapped
    // source has one of its own), or -1 when it does not answer.
    static int captureStreams()
    {
        QProcess p;
        p.start(u"pactl"_s, { u"list"_s, u"source-outputs"_s });
        if (!p.waitForFinished(10000 * kSlowdown) || p.exitCode() != 0)
            return -1;
        return int(p.readAllStandardOutput().count("application.name = \"Zelk\""));
    }
    bool call()
    {
        m_ada->calls.startCall(toni, u"Toni Demo"_s);
        return QTest::qWaitFor([&] { return m_ada->state() == u"connected"_s; }, kCallMs);
    }
    // Until the server's end of it is heard too, which would otherwise end
    // a next call placed before it came.
    bool hangUp()
    {
        const int before = m_ada->endsHeard;
        m_ada->calls.hangUp();
        return m_ada->state() == u"none"_s
            && QTest::qWaitFor([&] { return m_ada->endsHeard > before; }, 5000 * kSlowdown);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"pactl"_s).isEmpty())
            QSKIP("pactl is not installed");
        m_sound = std::make_unique<PrivateSoundServer>(QStringList { u"spk"_s });
        if (!m_sound->running())
            QSKIP("a private pulseaudio could not be started");
        qputenv("PULSE_SERVER", m_sound->address());
        QVERIFY(addMicrophone());
    }
    void init()
    {
        QVERIFY(m_sound->running() || startSound());
        m_harness = std::make_unique<ApiHarness>();
        m_mediaServer = startAnsweringMember(m_harness->server, kRingMs);
        QVERIFY(m_mediaServer);
        m_harness->signIn(u"usr_ada"_s);
        m_ada = std::make_unique<AppCaller>(*m_harness->client, m_clock, u"usr_ada"_s);
        QVERIFY(QTest::qWaitFor([&] { return m_ada->service.isPresenceConnected(); }, 3000 * kSlowdown));
    }
    void cleanup()
    {
        m_ada.reset();
        m_mediaServer.reset();
        m_harness.reset();
    }

    // Ada calls Ben, both through the media and sound plugins, and Ben
    // answers: both banners show the call connected within half a second
    // of each other.
    void bothSidesSeeTheAnswerTogether()
    {
        auto benClient = m_harness->signedInClient(u"usr_ben"_s);
        AppCaller ben(*benClient, m_clock, u"usr_ben"_s);
        QVERIFY(QTest::qWaitFor([&] { return ben.service.isPresenceConnected(); }, 3000 * kSlowdown));
        QElapsedTimer sinceAnswer;
        std::optional<qint64> adaAt, benAt;
        const auto watch = [&](AppCaller& p, std::optional<qint64>& at) {
            QObject::connect(&p.calls, &CallRepository::currentCallChanged, &p.calls, [&p, &at, &sinceAnswer] {
                if (!at && p.state() == u"connected"_s)
                    at = sinceAnswer.elapsed();
            });
        };
        watch(*m_ada, adaAt);
        watch(ben, benAt);
        m_ada->calls.startCall(u"usr_ben"_s, u"Ben Demo"_s);
        QTRY_COMPARE_WITH_TIMEOUT(ben.state(), u"ringing"_s, 5000 * kSlowdown);
        QTest::qWait(300); // the ring, as a person hears it
        sinceAnswer.start();
        ben.calls.acceptCall();
        QTRY_VERIFY_WITH_TIMEOUT(adaAt && benAt, kCallMs);
        qInfo("connected after the answer: caller %lld ms, callee %lld ms", *adaAt, *benAt);
        QVERIFY2(std::abs(*adaAt - *benAt) <= kTogetherMs,
                 qPrintable(u"caller %1 ms, callee %2 ms"_s.arg(*adaAt).arg(*benAt)));
        QVERIFY(hangUp());
        QTRY_COMPARE(ben.state(), u"none"_s);
    }

    // The sound server goes away during a call, plainly or with its socket
    // kept listening: the call stays, silent, and says so; when the server
    // is back, the same call records and plays through it again.
    void aCallOutlivesItsSoundServer_data()
    {
        QTest::addColumn<bool>("socketKept");
        QTest::newRow("gone") << false;
        QTest::newRow("gone, its socket kept") << true;
    }
    void aCallOutlivesItsSoundServer()
    {
        QFETCH(bool, socketKept);
        GuiTurns turns;
        VoiceCallOverlayModel& banner = m_ada->banner;
        QVERIFY(call());
        const QString callId = m_ada->calls.currentCall()->id;
        QVERIFY(untilSoundServerSays([] { return playingSoundStreams() >= 1 && captureStreams() >= 1; },
                                     10000 * kSlowdown));
        if (socketKept)
            m_sound->stopKeepingTheSocket();
        else
            m_sound->stop();
        QTRY_COMPARE_WITH_TIMEOUT(banner.soundNotice(), u"No microphone or speaker"_s, 10000 * kSlowdown);
        QTest::qWait(1000);
        QCOMPARE(m_ada->state(), u"connected"_s);
        QCOMPARE(banner.banner(), VoiceCallOverlayModel::Banner::connected);

        QVERIFY(startSound());
        QTRY_COMPARE_WITH_TIMEOUT(banner.soundNotice(), QString(), 10000 * kSlowdown);
        QVERIFY(untilSoundServerSays([] { return playingSoundStreams() >= 1 && captureStreams() >= 1; },
                                     10000 * kSlowdown));
        QCOMPARE(m_ada->state(), u"connected"_s);
        QCOMPARE(m_ada->calls.currentCall()->id, callId);
        QVERIFY(hangUp());
        QVERIFY(untilSoundServerSays([] { return playingSoundStreams() == 0; }, 10000 * kSlowdown));
    }

    // A microphone plugged in during a call that began without one (a null
    // sink's monitor remapped as a source) is recorded by that call.
    void aMicrophoneAddedDuringACallIsUsed()
    {
        QVERIFY(pactl({ u"unload-module"_s, u"module-null-source"_s }));
        QVERIFY(call());
        QTRY_COMPARE_WITH_TIMEOUT(m_ada->banner.soundNotice(), u"No microphone"_s, 10000 * kSlowdown);
        QTest::qWait(500);
        QCOMPARE(captureStreams(), 0);
        QVERIFY(pactl({ u"load-module"_s, u"module-remap-source"_s, u"master=spk.monitor"_s, u"source_name=plugged"_s,
                        u"source_properties=device.description=Plugged"_s }));
        QTRY_COMPARE_WITH_TIMEOUT(m_ada->banner.soundNotice(), QString(), 10000 * kSlowdown);
        QVERIFY(untilSoundServerSays([] { return captureStreams() >= 1; }, 10000 * kSlowdown));
        QCOMPARE(m_ada->state(), u"connected"_s);
        QVERIFY(hangUp());
        QVERIFY(pactl({ u"unload-module"_s, u"module-remap-source"_s }));
        QVERIFY(addMicrophone());
    }

    // The microphones' first sound comes late (a pipe the test fills when
    // it likes, as a device waking or a server's long blocks make it). Each
    // side hears the other once the other's sender has sound: both calls
    // connect on silence meanwhile, and record from the microphone once it
    // has sound.
    void aSlowMicrophoneHoldsNoCallUp()
    {
        QTemporaryDir dir;
        const QString pipePath = dir.filePath(u"slow"_s);
        QVERIFY(pactl({ u"load-module"_s, u"module-pipe-source"_s, u"source_name=slow"_s, u"file="_s + pipePath,
                        u"format=s16le"_s, u"rate=48000"_s, u"channels=1"_s }));
        const auto restore = qScopeGuard([] {
            pactl({ u"unload-module"_s, u"module-pipe-source"_s });
            pactl({ u"set-default-source"_s, u"mic"_s });
        });
        QVERIFY(pactl({ u"set-default-source"_s, u"slow"_s }));
        // A writer that writes nothing yet: the pipe gives no sound at all.
        QFile pipe(pipePath);
        QVERIFY(pipe.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        setMediaLogLevel(MediaLogLevel::info);
        const auto quiet = qScopeGuard([] { setMediaLogLevel(MediaLogLevel::warning); });
        QtLogCapture log;
        const auto recording
            = [] { return QtLogCapture::linesWith(u"the call now records from the default device"_s); };

        auto benClient = m_harness->signedInClient(u"usr_ben"_s);
        AppCaller ben(*benClient, m_clock, u"usr_ben"_s);
        QVERIFY(QTest::qWaitFor([&] { return ben.service.isPresenceConnected(); }, 3000));
        m_ada->calls.startCall(u"usr_ben"_s, u"Ben Demo"_s);
        QTRY_COMPARE_WITH_TIMEOUT(ben.state(), u"ringing"_s, 5000);
        ben.calls.acceptCall();
        QTRY_VERIFY_WITH_TIMEOUT(m_ada->state() == u"connected"_s && ben.state() == u"connected"_s, kCallMs);
        QVERIFY(captureStreams() >= 2);
        QVERIFY(recording().isEmpty());

        QCOMPARE(pipe.write(QByteArray(48000 * 2, '\0')), 48000 * 2);
        QTRY_COMPARE_WITH_TIMEOUT(recording().size(), 2, 10000 * kSlowdown);
        QCOMPARE(m_ada->state(), u"connected"_s);
        QCOMPARE(ben.state(), u"connected"_s);
        QVERIFY(hangUp());
        QTRY_COMPARE(ben.state(), u"none"_s);
    }

    // The sound server stops answering (SIGSTOP) during a call: hanging up
    // and the time after it never hold the window up; once it answers
    // again, the next call plays through it.
    void aHungSoundServerNeverHoldsTheWindow()
    {
        GuiTurns turns;
        QVERIFY(call());
        QVERIFY(untilSoundServerSays([] { return playingSoundStreams() >= 1; }, 10000 * kSlowdown));
        m_sound->pause();
        turns.resetGap();
        QVERIFY(hangUp());
        QTest::qWait(1500);
        const qint64 atHangUp = turns.longestGapMs();
        // The next call, placed while the server still hangs: Toni hears
        // Ada's side (silence) all the same.
        bool adaHeard = false;
        QObject::connect(
            m_mediaServer.get(), &devserver::LocalMediaServer::trackLive, m_mediaServer.get(),
            [&adaHeard](const QString&, const QString& identity) { adaHeard |= identity == u"usr_ada"_s; });
        turns.resetGap();
        m_ada->calls.startCall(toni, u"Toni Demo"_s);
        QTest::qWait(2500);
        const qint64 atNextCall = turns.longestGapMs();
        QTRY_VERIFY_WITH_TIMEOUT(adaHeard, 10000 * kSlowdown);
        m_sound->resume();
        QVERIFY2(atHangUp <= kHeldMs, qPrintable(u"the window stood still for %1 ms"_s.arg(atHangUp)));
        QVERIFY2(atNextCall <= kHeldMs, qPrintable(u"the window stood still for %1 ms"_s.arg(atNextCall)));
        // That call connects once the server answers, or fails and ends.
        QTRY_VERIFY_WITH_TIMEOUT(m_ada->state() == u"connected"_s || m_ada->state() == u"none"_s, kCallMs);
        if (m_ada->state() != u"none"_s)
            QVERIFY(hangUp());
        QVERIFY(untilSoundServerSays([] { return playingSoundStreams() == 0; }, 30000 * kSlowdown));
        QVERIFY(call());
        QVERIFY(untilSoundServerSays([] { return playingSoundStreams() >= 1; }, 10000 * kSlowdown));
        QVERIFY(hangUp());
    }

    // The server goes between calls, plainly or with its
    // socket kept listening (a desktop's service manager holds it for the
    // next start, so that a client's connect waits for an answer that
    // never comes). The next call connects without sound and says so, its
    // device menu lists nothing, the window turns throughout; once the
    // server is back, the call after plays through it again.
    void theNextCallAfterTheSoundServerWent_data()
    {
        QTest::addColumn<bool>("socketKept");
        QTest::newRow("while idle") << false;
        QTest::newRow("while idle, its socket kept") << true;
    }
    void theNextCallAfterTheSoundServerWent()
    {
        QFETCH(bool, socketKept);
        GuiTurns turns;
        VoiceCallOverlayModel& banner = m_ada->banner;

        // A call through the sound server: its microphone and speaker play.
        QVERIFY(call());
        QTRY_VERIFY_WITH_TIMEOUT(m_ada->hasDevices(), 10000 * kSlowdown);
        QVERIFY(untilSoundServerSays([] { return playingSoundStreams() >= 1; }, 10000 * kSlowdown));
        QVERIFY(hangUp());
        QVERIFY(untilSoundServerSays([] { return playingSoundStreams() == 0; }, 10000 * kSlowdown));
        if (socketKept)
            m_sound->stopKeepingTheSocket();
        else
            m_sound->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!m_ada->hasDevices(), 10000 * kSlowdown);

        // The next call: connected, silent, and saying so.
        QVERIFY(call());
        QVERIFY(!m_ada->calls.ringtonePlayer().active());
        QCOMPARE(banner.banner(), VoiceCallOverlayModel::Banner::connected);
        QCOMPARE(banner.soundNotice(), u"No microphone or speaker"_s);
        QVERIFY(!banner.canMute());
        QCOMPARE(banner.inputDevices()->emptyText(), u"No microphone"_s);
        QCOMPARE(banner.outputDevices()->emptyText(), u"No speaker"_s);
        QVERIFY(hangUp());

        // Back: the devices return, and the next call plays through them.
        QVERIFY(startSound());
        QTRY_VERIFY_WITH_TIMEOUT(m_ada->hasDevices(), 10000 * kSlowdown);
        QTRY_COMPARE(banner.soundNotice(), QString());
        QVERIFY(call());
        QVERIFY(untilSoundServerSays([] { return playingSoundStreams() >= 1; }, 10000 * kSlowdown));
        QVERIFY(hangUp());
        QVERIFY(untilSoundServerSays([] { return playingSoundStreams() == 0; }, 10000 * kSlowdown));
    }
};

ZELK_TEST_MAIN(TestCallSoundServerGone)
#include "tst_call_sound_server_gone.moc"
