#include "model/Log.h"
#include "platform/PluginFile.h"
#include "platform/SoundPlayback.h"
#include "support/Slowdown.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

// The real sound engine's players ended while their sound is still opening:
// a ring answered, declined or cancelled within a moment of its start.
class TestSoundEngineTeardown : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // No sound server, as where the fault was first seen: every player's
    // opening fails after its decoder has begun.
    void aRingEndedAsItOpensLeavesTheEngineWhole()
    {
        qputenv("PULSE_SERVER", "unix:/nonexistent/zelk-no-sound-server");
        QStringList log;
        const Log::Sink previous = Log::setSink([&log](const QString& line) { log.append(line); });
        auto backend = systemSoundBackend();
        const QString tone = u":/sounds/ringtone.mp3"_s;

        // The engine's start is not what is tested: past it first.
        {
            std::unique_ptr<SoundPlayer> first = backend->createPlayer(tone);
            first->play();
            QTRY_VERIFY_WITH_TIMEOUT(!log.filter(u"[Sound] Loaded"_s).isEmpty(), 120000);
        }

        // A fixed seed, so a failing run can be run again as it was. Six
        // rings side by side keep GStreamer's threads as busy as a loaded
        // machine would.
        QRandomGenerator random(81);
        std::vector<std::unique_ptr<SoundPlayer>> players;
        for (int i = 0; i < 6; ++i)
            players.push_back(backend->createPlayer(tone));
        QElapsedTimer clock;
        clock.start();
        int cycles = 0;
        while (clock.elapsed() < 10000) {
            for (auto& player : players) {
                player->setLoopsForever();
                player->setPosition(0);
                player->play();
            }
            QTest::qWait(int(random.bounded(60)));
            for (auto& player : players) {
                switch (random.bounded(3)) {
                case 0: // answered or declined: the player is kept for the next ring
                    player->stop();
                    break;
                case 1: // the ring's player itself goes while it plays
                    player = backend->createPlayer(tone);
                    break;
                default: // stopped and rung again at once
                    player->stop();
                    player->play();
                    player->stop();
                    break;
                }
            }
            ++cycles;
        }
        players.clear();
        qInfo("%d rounds of rings ended", cycles);
        Log::setSink(previous);
        // Every channel is torn down a while after it went, none left hanging.
        QTRY_VERIFY_WITH_TIMEOUT(!pluginWorkRunning(), 30000 * kSlowdown);
        qunsetenv("PULSE_SERVER");
    }
};

ZELK_TEST_GUILESS_MAIN(TestSoundEngineTeardown)
#include "tst_sound_engine_teardown.moc"
