#include "CallFixture.h"
#include "PrivateSoundServer.h"

#include "platform/PluginFile.h"
#include "platform/SoundPlayback.h"
#include "support/TestMain.h"

#include <QFile>
#include <QRegularExpression>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr char kChildVariable[] = "ZELK_RING_MEDIA_CHILD";
constexpr int kRuns = 5;
constexpr int kQuitRuns = 8;

bool libraryMapped(const QByteArray& library)
{
    QFile maps(u"/proc/self/maps"_s);
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

} // namespace

// A ring starts the ringtone (Qt Multimedia, which starts GStreamer on this
// thread) while the media client loads and starts GStreamer on another. Both
// happen once per process, so each run is a fresh process.
class TestCallRingMediaLoad : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ringsWhileTheMediaClientLoads() { inChildren(u"ringsWhileTheMediaClientLoads"_s, kRuns); }

    // Quitting while the first call's media is still starting, as a person
    // who declines by quitting does: the process ends as the client's main
    // does, cleanly, every time.
    void quitsWhileTheMediaClientStarts() { inChildren(u"quitsWhileTheMediaClientStarts"_s, kQuitRuns); }

    // Quitting at once after a ring's sound stopped, or failed as the sound
    // server went: its player is still being torn down on its thread.
    void quitsRightAfterARingsSound() { inChildren(u"quitsRightAfterARingsSound"_s, kQuitRuns); }

private:
    void inChildren(const QString& function, int runs)
    {
        if (qEnvironmentVariableIsSet(kChildVariable)) {
            if (function == u"quitsRightAfterARingsSound"_s)
                return quitAfterSound(qEnvironmentVariableIntValue(kChildVariable) % 2 == 0);
            if (function == u"quitsWhileTheMediaClientStarts"_s)
                return quitOnce();
            ringOnce();
            // Ended as the client's main ends, its players being torn down.
            std::exit(exitCodeAfterPluginThread(QTest::currentTestFailed() ? 1 : 0));
        }
        if (QStandardPaths::findExecutable(u"pactl"_s).isEmpty())
            QSKIP("pactl is not installed");
        PrivateSoundServer sound;
        if (!sound.running())
            QSKIP("a private pulseaudio could not be started");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildVariable), u"1"_s);
        env.insert(u"PULSE_SERVER"_s, QString::fromUtf8(sound.address()));
        // A GLib warning or critical from either side aborts the run.
        env.insert(u"G_DEBUG"_s, u"fatal-warnings"_s);
        for (int run = 1; run <= runs; ++run) {
            // Odd runs and even ones may differ (a sound that stops, one that fails).
            env.insert(QString::fromLatin1(kChildVariable), QString::number(run));
            QProcess child;
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            // The executable holds several tests; the application's name is this one's.
            child.start(QCoreApplication::applicationFilePath(), { QCoreApplication::applicationName(), function });
            QVERIFY(child.waitForFinished(240000));
            const QString output = QString::fromLocal8Bit(child.readAll());
            const QString where = u"run %1:\n"_s.arg(run) + output;
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(where));
            static const QRegularExpression warning(u"QWARN|QCRITICAL|QFATAL|-WARNING \\*\\*|-CRITICAL \\*\\*"_s);
            QVERIFY2(!output.contains(warning), qPrintable(where));
        }
    }

    void ringOnce()
    {
        QTest::failOnWarning(QRegularExpression(u"."_s));
        LogCapture log;
        CallFixture f;
        f.makeWithSystemMedia(systemSoundBackend());
        QVERIFY(!libraryMapped("libgstreamer-1.0"));

        f.ring(u"call_1"_s);
        QCOMPARE(f.soundText(), u"ringtone"_s);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(u"[MediaRoom] Loaded"_s), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(libraryMapped("libgstwebrtc-1.0"), 120000);
        QTRY_COMPARE_WITH_TIMEOUT(playingSoundStreams(), 1, 120000);
        QCOMPARE(f.stateText(), u"ringing"_s);
        QCOMPARE(f.soundText(), u"ringtone"_s);
        QVERIFY2(!log.contains(u"Failed to load"_s), qPrintable(log.lines().join(u'\n')));
        f.repo->declineCall();
    }

    void quitOnce()
    {
        LogCapture log;
        auto* f = new CallFixture; // left to the exit, as main leaves its loads
        f->makeWithSystemMedia(systemSoundBackend());
        f->ring(u"call_1"_s);
        // The plugin is in; its warm-up makes a room (DTLS and all) now.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(u"[MediaRoom] Loaded"_s), 120000);
        std::exit(exitCodeAfterPluginThread(0));
    }

    void quitAfterSound(bool fails)
    {
        LogCapture log;
        // A server of its own when it goes, stopped before the quit, which
        // skips its destructor.
        std::optional<PrivateSoundServer> own;
        if (fails) {
            own.emplace();
            QVERIFY(own->running());
            qputenv("PULSE_SERVER", own->address());
        }
        auto f = std::make_unique<CallFixture>();
        f->makeWithSounds(systemSoundBackend());
        f->ring(u"call_1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(playingSoundStreams(), 1, 120000);
        if (fails) {
            own->stop();
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(u"[CallRingtonePlayer] Failed to load ringtone.mp3"_s),
                                     30000 * kSlowdown);
        } else {
            f->repo->declineCall();
        }
        f.reset();
        std::exit(exitCodeAfterPluginThread(QTest::currentTestFailed() ? 1 : 0));
    }
};

ZELK_TEST_GUILESS_MAIN(TestCallRingMediaLoad)
#include "tst_call_ring_media_load.moc"
