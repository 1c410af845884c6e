#include "model/Log.h"
#include "platform/SoundPlayback.h"
#include "session/CallRingtonePlayer.h"
#include "support/Slowdown.h"
#include "support/TestMain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

bool multimediaMapped()
{
    QFile maps(u"/proc/self/maps"_s);
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6Multimedia");
}

} // namespace

// The real sound player, whose Qt Multimedia side is a plugin loaded when
// the first sound plays. Not linked to Qt Multimedia itself, so the test
// sees when the library arrives.
class TestCallSoundPlugin : public QObject {
    Q_OBJECT

    QStringList m_log;
    Log::Sink m_previous;
    QTemporaryDir m_registry;

private Q_SLOTS:
    // A registry GStreamer has to build: its slowest start.
    void initTestCase() { qputenv("GST_REGISTRY", m_registry.filePath(u"registry.bin"_s).toLocal8Bit()); }
    void init()
    {
        m_log.clear();
        m_previous = Log::setSink([this](const QString& line) { m_log.append(line); });
    }
    void cleanup() { Log::setSink(m_previous); }

    // First, while nothing has loaded the library yet.
    void theRingtonePlaysWhileItsEngineStartsOffThisThread()
    {
        using S = CallRingtonePlayer::Sound;
        CallRingtonePlayer player(systemSoundBackend());
        QVERIFY(!multimediaMapped());
        player.play(S::ringtone);
        QCOMPARE(player.active(), S::ringtone);
        // This thread keeps turning while the engine starts: the window a
        // ring goes with never freezes behind it.
        const auto loaded = [this] { return !m_log.filter(u"[Sound] Loaded"_s).isEmpty(); };
        QTRY_VERIFY_WITH_TIMEOUT(multimediaMapped() && !loaded(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(loaded(), 120000);
        QVERIFY2(m_log.filter(u"[Sound] Loaded"_s).size() == 1, qPrintable(m_log.join(u'\n')));
        // A decoding failure would come now and silence the player.
        QTest::qWait(1500);
        QCOMPARE(player.active(), S::ringtone);
        QVERIFY2(m_log.filter(u"Failed to load"_s).isEmpty(), qPrintable(m_log.join(u'\n')));
        player.play(S::ringback);
        QTest::qWait(500);
        QCOMPARE(player.active(), S::ringback);
        QCOMPARE(m_log.filter(u"[Sound] Loaded"_s).size(), 1); // once per process
        player.stop();
    }

    void whatCannotPlayIsReportedAfterThePlayerIsMade_data()
    {
        QTest::addColumn<bool>("pluginMissing");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no plugin") << true << u"not found"_s;
        QTest::newRow("not audio") << false << u""_s;
    }
    void whatCannotPlayIsReportedAfterThePlayerIsMade()
    {
        QFETCH(bool, pluginMissing);
        QFETCH(QString, reason);
        QTemporaryFile notAudio;
        QVERIFY(notAudio.open());
        notAudio.write("this is no sound");
        notAudio.flush();
        auto backend
            = pluginMissing ? soundBackendFromPlugin(u"/nonexistent/zelk_sound_multimedia.so"_s) : systemSoundBackend();
        std::unique_ptr<SoundPlayer> player
            = backend->createPlayer(pluginMissing ? u":/sounds/ringtone.mp3"_s : notAudio.fileName());
        QStringList errors;
        connect(player.get(), &SoundPlayer::errorOccurred, this,
                [&](const QString& description) { errors.append(description); });
        player->play();
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 10000 * kSlowdown);
        QVERIFY2(errors.first().contains(reason, Qt::CaseInsensitive), qPrintable(errors.first()));
    }
};

ZELK_TEST_GUILESS_MAIN(TestCallSoundPlugin)
#include "tst_call_sound_plugin.moc"
