/*
 * Runs the media client through its plugin twice: once with a path where no plugin exists, and
 * once with the system's plugin against a media server on this machine. In both, warmUp comes
 * first, then a room is created and connected, and the test judges the result of the connect task,
 * not the room's callbacks. The second test also swaps the process-wide Qt message handler for a
 * while, to collect log lines in the globals below.
 */
#include "support/AsyncTest.h"

#include "media/LocalMediaServer.h"
#include "platform/MediaLog.h"
#include "platform/MediaPlugin.h"
#include "support/TestMain.h"

#include <QMutex>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The callbacks do nothing, since the tests read the outcome from the tasks that connect and
// disconnect return.
class SilentDelegate final : public MediaRoomDelegate {
public:
    void roomDidUpdateConnectionState(MediaRoom&, MediaConnectionState, MediaConnectionState) override { }
    void roomDidSubscribeTrack(MediaRoom&, const MediaRemoteParticipant&, const MediaTrackPublication&) override { }
    void roomDidUnsubscribeTrack(MediaRoom&, const MediaRemoteParticipant&, const MediaTrackPublication&) override { }
};

QStringList g_lines;
// Qt may call a message handler from whichever thread logs, so appends and the later read of
// g_lines both take this mutex.
QMutex g_mutex;
void capture(QtMsgType, const QMessageLogContext&, const QString& text)
{
    QMutexLocker lock(&g_mutex);
    g_lines.append(text);
}

} // namespace

// The application's media client: the plugin loaded at first use.
class TestMediaPlugin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void missingPluginFailsEachConnect()
    {
        const MediaPlatform media = mediaPlatformFromPlugin(u"/nonexistent/zelk_media_engine.so"_s);
        // Warming up with a missing plugin must go by quietly; the load failure is expected from
        // connect.
        media.rooms->warmUp();
        const auto room = media.rooms->createRoom(std::make_shared<SilentDelegate>());
        const auto error
            = runTask(room->connect(u"ws://127.0.0.1:9"_s, u"t"_s, ConnectOptions {})).errorAs<MediaError>();
        QVERIFY(error);
        QCOMPARE(error->domain(), QString(MediaError::kDomain));
        // A failed load must not pass for a cancelled connect or a deleted room.
        QVERIFY(error->code() != MediaError::kCancelled && error->code() != MediaError::kRoomDeleted);
        QVERIFY2(error->description().contains(u"zelk_media_engine.so"_s), qPrintable(error->description()));
        QVERIFY(media.deviceEnumerator->inputDevices().isEmpty());
    }

    // A room made through the plugin joins the local media server, logging
    // at the level set here.
    void pluginRoomConnects()
    {
        const MediaPlatform media = systemMediaPlatform();
        devserver::LocalMediaServer server(devserver::MediaSigningKey::random());
        // Port 0 lets the system pick a free port, which the server's url() then carries.
        QVERIFY(server.listen(0));
        setMediaLogLevel(MediaLogLevel::debug);
        const QtMessageHandler previous = qInstallMessageHandler(capture);
        media.rooms->warmUp();
        const auto room = media.rooms->createRoom(std::make_shared<SilentDelegate>());
        const auto outcome = runTask(
            room->connect(server.url().toString(), server.mintToken(u"ana"_s, u"Ana"_s, u"room"_s), ConnectOptions {}));
        runTask(room->disconnect());
        // The handler is put back before the outcome is checked, because a failing QVERIFY returns
        // at once and would leave capture installed.
        qInstallMessageHandler(previous);
        QVERIFY(outcome.ok());
        // A refused token fails inside the plugin; the error is ours still.
        const auto refused = media.rooms->createRoom(std::make_shared<SilentDelegate>());
        const auto error
            = runTask(refused->connect(server.url().toString(), u"bad"_s, ConnectOptions {})).errorAs<MediaError>();
        QVERIFY(error);
        QCOMPARE(error->domain(), QString(MediaError::kDomain));
        QMutexLocker lock(&g_mutex);
        QVERIFY(g_lines.join(u'\n').contains(u"[MediaRoom]"_s));
        // The device lists fill (or stay empty without a sound server) once
        // the plugin is there; nothing fails either way.
        QTest::qWait(100);
        // An output that matches no real device is still kept and reported back as the current
        // one.
        media.audioManager->setCurrentOutput({ u"nowhere"_s, u"Nowhere"_s });
        QCOMPARE(media.audioManager->currentOutput().deviceId, u"nowhere"_s);
    }
};

ZELK_TEST_GUILESS_MAIN(TestMediaPlugin)
#include "tst_media_plugin.moc"
