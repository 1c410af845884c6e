#include "support/ApiHarness.h"

#include "GuiTurns.h"
#include "MediaCallPerson.h"
#include "PrivateSoundServer.h"
#include "support/Slowdown.h"

#include "calls/VoiceCallOverlayModel.h"
#include "platform/MediaPlugin.h"
#include "platform/SoundPlayback.h"
#include "platform/SystemClock.h"
#include "support/TestMain.h"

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
        QVERIFY(QTest::qWaitFor([&] { return m_ada->service.isPresenceConnected(); }, 3000));
    }
    void cleanup()
    {
        m_ada.reset();
        m_mediaServer.reset();
        m_harness.reset();
    }

    // The server goes while idle or during a call, plainly or with its
    // socket kept listening (a desktop's service manager holds it for the
    // next start, so that a client's connect waits for an answer that
    // never comes). The next call connects without sound and says so, its
    // device menu lists nothing, the window turns throughout; once the
    // server is back, the call after plays through it again.
    void theNextCallAfterTheSoundServerWent_data()
    {
        QTest::addColumn<bool>("duringACall");
        QTest::addColumn<bool>("socketKept");
        QTest::newRow("while idle") << false << false;
        QTest::newRow("while idle, its socket kept") << false << true;
        QTest::newRow("during a call") << true << false;
        QTest::newRow("during a call, its socket kept") << true << true;
    }
    void theNextCallAfterTheSoundServerWent()
    {
        QFETCH(bool, duringACall);
        QFETCH(bool, socketKept);
        GuiTurns turns;
        VoiceCallOverlayModel& banner = m_ada->banner;

        // A call through the sound server: its microphone and speaker play.
        QVERIFY(call());
        QTRY_VERIFY_WITH_TIMEOUT(m_ada->hasDevices(), 10000 * kSlowdown);
        QTRY_VERIFY_WITH_TIMEOUT(playingSoundStreams() >= 1, 10000 * kSlowdown);
        if (!duringACall) {
            QVERIFY(hangUp());
            QTRY_COMPARE_WITH_TIMEOUT(playingSoundStreams(), 0, 10000 * kSlowdown);
        }
        const int ends = m_ada->endsHeard;
        if (socketKept)
            m_sound->stopKeepingTheSocket();
        else
            m_sound->stop();
        if (duringACall) {
            // It ends, and the banner says why.
            QTRY_COMPARE_WITH_TIMEOUT(m_ada->state(), u"none"_s, 10000 * kSlowdown);
            QCOMPARE(banner.banner(), VoiceCallOverlayModel::Banner::failed);
            QCOMPARE(banner.failureText(), u"The sound system stopped"_s);
            QTRY_VERIFY(m_ada->endsHeard > ends);
        }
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
        QTRY_VERIFY_WITH_TIMEOUT(playingSoundStreams() >= 1, 10000 * kSlowdown);
        QVERIFY(hangUp());
        QTRY_COMPARE_WITH_TIMEOUT(playingSoundStreams(), 0, 10000 * kSlowdown);
    }
};

ZELK_TEST_MAIN(TestCallSoundServerGone)
#include "tst_call_sound_server_gone.moc"
