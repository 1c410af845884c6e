/*
 * Rings a call through the real sound player against a private PulseAudio server, stops that
 * server, and checks that the call stays answerable while the sound falls silent. The server is
 * then started again and a new ring and a ringback must both be heard. Both data rows share one
 * server, so a row has to leave it running and without streams for the next.
 */
#include "CallFixture.h"
#include "GuiTurns.h"
#include "PrivateSoundServer.h"

#include "platform/SoundPlayback.h"
#include "support/TestMain.h"

using namespace Qt::StringLiterals;

// The sound server of the person's desktop going away and coming back
// while the client runs, heard through the real sound player.
class TestCallSoundServer : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateSoundServer> m_sound;

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(u"pactl"_s).isEmpty())
            QSKIP("pactl is not installed");
        m_sound = std::make_unique<PrivateSoundServer>();
        if (!m_sound->running())
            QSKIP("a private pulseaudio could not be started");
        // Set before any player is made, so that the sound client in this process connects to the
        // private server and not the desktop's.
        qputenv("PULSE_SERVER", m_sound->address());
    }

    void aRingOutlivesTheSoundServer_data()
    {
        QTest::addColumn<bool>("duringTheRing");
        QTest::newRow("gone after a declined call") << false;
        QTest::newRow("gone during the ring") << true;
    }
    void aRingOutlivesTheSoundServer()
    {
        QFETCH(bool, duringTheRing);
        LogCapture log;
        CallFixture f;
        f.makeWithSounds(systemSoundBackend());
        GuiTurns turns;

        // One call that rang: its player has played.
        f.ring(u"call_1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(playingSoundStreams(), 1, 120000);
        if (duringTheRing) {
            m_sound->stop();
        } else {
            f.repo->declineCall();
            // The first ring's stream must be gone before the server stops; otherwise its player
            // could fail too and upset the count of one failure below.
            QTRY_COMPARE_WITH_TIMEOUT(playingSoundStreams(), 0, 10000 * kSlowdown);
            m_sound->stop();
            f.ring(u"call_2"_s);
        }
        QCOMPARE(f.stateText(), u"ringing"_s);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(u"[CallRingtonePlayer] Failed to load ringtone.mp3"_s),
                                 30000 * kSlowdown);
        // The failed player goes meanwhile; the window keeps turning.
        const qint64 before = turns.turns();
        QTest::qWait(2000);
        // More than 20 turns in the 2000 ms wait means one at least every 100 ms on average; a
        // blocked thread would fall short.
        QVERIFY2(turns.turns() - before > 20, qPrintable(QString::number(turns.turns() - before)));
        QCOMPARE(log.lines().filter(u"Failed to load"_s).size(), 1);
        QCOMPARE(f.soundText(), u"silent"_s);
        // The banner stays answerable.
        f.repo->acceptCall();
        QTRY_COMPARE(f.stateText(), u"connecting"_s);
        f.repo->hangUp();
        QCOMPARE(f.stateText(), u"none"_s);

        // Back at the same address: the next ring and the next ringback play.
        QVERIFY(m_sound->start());
        f.ring(u"call_3"_s);
        QCOMPARE(f.soundText(), u"ringtone"_s);
        QTRY_COMPARE_WITH_TIMEOUT(playingSoundStreams(), 1, 30000 * kSlowdown);
        f.repo->declineCall();
        QTRY_COMPARE_WITH_TIMEOUT(playingSoundStreams(), 0, 10000 * kSlowdown);
        f.repo->startCall(u"usr_ben"_s, u"Ben"_s);
        QTRY_COMPARE(f.soundText(), u"ringback"_s);
        QTRY_COMPARE_WITH_TIMEOUT(playingSoundStreams(), 1, 30000 * kSlowdown);
        f.repo->cancelCall();
        QTRY_COMPARE_WITH_TIMEOUT(playingSoundStreams(), 0, 10000 * kSlowdown);
        // The log spans the whole test, so a count still at one shows that neither sound after the
        // restart failed.
        QCOMPARE(log.lines().filter(u"Failed to load"_s).size(), 1);
    }
};

ZELK_TEST_GUILESS_MAIN(TestCallSoundServer)
#include "tst_call_sound_server.moc"
