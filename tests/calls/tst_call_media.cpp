#include "support/ApiHarness.h"
#include "support/FakeCallPlatform.h"
#include "support/LogCapture.h"

#include "MediaToken.h"
#include "calls/CallRepository.h"
#include "media/LocalMediaServer.h"
#include "platform/MediaLog.h"
#include "platform/MediaProbe.h"
#include "platform/SystemClock.h"
#include "platform/media/LiveKitRoom.h"
#include "realtime/WebSocketService.h"
#include "store/MemberRepository.h"
#include "store/PersistenceController.h"

#include <QMutex>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Every line the process writes through Qt, the media client's included.
class QtLogCapture {
public:
    QtLogCapture() { s_previous = qInstallMessageHandler(&QtLogCapture::handle); }
    ~QtLogCapture() { qInstallMessageHandler(s_previous); }
    static QStringList lines()
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        {
            QMutexLocker lock(&s_mutex);
            s_lines.append(text);
        }
        s_previous(type, context, text);
    }
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// One signed-in person whose call runs through a real media room: a tone
// in place of the microphone, a probe in place of the speaker.
struct Person {
    Person(APIClient& api, Clock& clock, const QString& userId, int toneHz)
        : userId(userId)
        , service(api)
        , persistence(StoreLocation::memory())
        , members(persistence, service, provider(userId), api)
        , calls(service, members, clock, platform(toneHz))
    {
        calls.currentUserIdProvider = provider(userId);
        QObject::connect(&service, &WebSocketService::voiceToken, &service,
                         [this](const QString&, const QString& token, const QString&) { tokens.append(token); });
        service.connectPresence(u"org_acme"_s, userId);
    }
    static std::function<std::optional<QString>()> provider(const QString& id)
    {
        return [id] { return std::optional<QString>(id); };
    }
    CallPlatform platform(int toneHz)
    {
        CallPlatform p = fake.platform();
        media::RoomSettings settings;
        settings.latencyMs = 0;
        settings.audio = [toneHz, probe = heard] { return std::make_shared<ProbeAudioIo>(toneHz, probe); };
        p.mediaRooms = media::gstMediaRoomFactory(settings);
        return p;
    }
    QString state() const { return calls.currentCall() ? calls.currentCall()->stateText() : u"none"_s; }
    media::LiveKitRoom* room() const { return dynamic_cast<media::LiveKitRoom*>(calls.room().get()); }
    bool hears(double hz) const
    {
        const AudioProbe::Reading reading = heard->read();
        return reading.samples > 24000 && reading.rms > 0.1 && std::abs(reading.frequencyHz - hz) < hz * 0.05;
    }

    QString userId;
    QStringList tokens;
    std::shared_ptr<AudioProbe> heard = std::make_shared<AudioProbe>();
    FakeCallPlatform fake;
    WebSocketService service;
    PersistenceController persistence;
    MemberRepository members;
    CallRepository calls;
};

} // namespace

// Two people call each other through the development server's switchboard
// and the local media server, with real rooms on loopback.
class TestCallMedia : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> harness;
    std::unique_ptr<devserver::LocalMediaServer> mediaServer;
    std::unique_ptr<APIClient> benClient;
    SystemClock clock;
    std::unique_ptr<Person> ada, ben;

private Q_SLOTS:
    void init()
    {
        harness = std::make_unique<ApiHarness>();
        const devserver::MediaSigningKey key = devserver::MediaSigningKey::random();
        mediaServer = std::make_unique<devserver::LocalMediaServer>(key);
        QVERIFY(mediaServer->listen(0));
        devserver::CallSettings settings;
        settings.mediaUrl = mediaServer->url().toString();
        settings.mediaKey = key;
        harness->server.calls().configure(settings);

        harness->signIn(u"usr_ada"_s);
        benClient = harness->signedInClient(u"usr_ben"_s);
        ada = std::make_unique<Person>(*harness->client, clock, u"usr_ada"_s, 500);
        ben = std::make_unique<Person>(*benClient, clock, u"usr_ben"_s, 700);
        QVERIFY(QTest::qWaitFor([&] { return ada->service.isPresenceConnected(); }, 3000));
        QVERIFY(QTest::qWaitFor([&] { return ben->service.isPresenceConnected(); }, 3000));
    }
    void cleanup()
    {
        ada.reset();
        ben.reset();
        benClient.reset();
        mediaServer.reset();
        harness.reset();
    }

    // Call, ring, answer, both hear each other, hang up; at the debug level
    // no line holds a piece of either token, and nothing leaves loopback.
    void callWithRealAudio()
    {
        setMediaLogLevel(MediaLogLevel::debug);
        QtLogCapture qtLog;
        LogCapture appLog;

        ada->calls.startCall(u"usr_ben"_s, u"Ben"_s);
        QTRY_COMPARE(ben->state(), u"ringing"_s);
        ben->calls.acceptCall();
        QTRY_COMPARE_WITH_TIMEOUT(ada->state(), u"connected"_s, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(ben->state(), u"connected"_s, 10000);
        QVERIFY(ada->calls.currentCall()->isRemoteAudible && ben->calls.currentCall()->isRemoteAudible);
        QTRY_VERIFY_WITH_TIMEOUT(ada->hears(700), 8000);
        QTRY_VERIFY_WITH_TIMEOUT(ben->hears(500), 8000);

        for (Person* p : { ada.get(), ben.get() }) {
            QVERIFY(p->room());
            QVERIFY(!p->room()->candidates().isEmpty());
            for (const QString& candidate : p->room()->candidates())
                QCOMPARE(candidate.section(u' ', 4, 4), u"127.0.0.1"_s);
        }
        const QJsonArray rooms = mediaServer->rooms();
        QCOMPARE(rooms.size(), 1);
        QCOMPARE(rooms.first()[u"participants"_s].toArray().size(), 2);

        ada->calls.hangUp();
        QTRY_COMPARE(ben->state(), u"none"_s);
        QCOMPARE(ada->state(), u"none"_s);
        QCOMPARE(ben->calls.lastEndReason(), CallEndReason::completed);
        QTRY_COMPARE_WITH_TIMEOUT(mediaServer->connectionCount(), 0, 5000);

        QCOMPARE(ada->tokens.size(), 1);
        QCOMPARE(ben->tokens.size(), 1);
        const QStringList lines = qtLog.lines() + appLog.lines();
        QVERIFY(lines.join(u'\n').contains(u"[MediaRoom]"_s));
        for (const QString& token : ada->tokens + ben->tokens) {
            for (qsizetype i = 0; i + 8 <= token.size(); ++i) {
                const QString piece = token.mid(i, 8);
                for (const QString& line : lines)
                    QVERIFY2(!line.contains(piece), qPrintable(line));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestCallMedia)
#include "tst_call_media.moc"
