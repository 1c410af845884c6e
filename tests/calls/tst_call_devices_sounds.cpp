/*
 * Drives the call repository and the ringtone player against fakes and checks what they chose,
 * signalled, logged and wrote down. Each repository test sets up the fakes in a fresh fixture
 * first and then calls make(), because the first checks read the device lists straight after it.
 * The player tests build their own backend and read its journal, an ordered record of calls that
 * is cleared between steps. The last test leaves the fakes behind and decodes the real bundled
 * sound files through Qt.
 */
#include "CallFixture.h"
#include "support/TestMain.h"

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QFile>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace {

// The name is the id in capitals, so a log line such as "MIC (mic)" shows which of the two was
// printed where.
PulseAudioDevice device(const QString& id, bool isDefault = false, quint32 index = 1)
{
    return { id, id.toUpper(), index, isDefault };
}

} // namespace

// Mute, the audio device lists and choice, and the two call sounds.
class TestCallDevicesSounds : public QObject {
    Q_OBJECT

    std::unique_ptr<CallFixture> f;

private Q_SLOTS:
    void init() { f = std::make_unique<CallFixture>(); }
    void cleanup() { f.reset(); }

    void resolveSelectedDeviceId_data()
    {
        QTest::addColumn<QString>("mediaClient");
        QTest::addColumn<QList<PulseAudioDevice>>("devices");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("expected");
        // The default stands second on purpose: falling back to the default gives b and falling
        // back to the first gives a, so the rows can tell the two rules apart.
        const QList<PulseAudioDevice> list { device(u"a"_s), device(u"b"_s, true), device(u"c"_s) };
        const QList<PulseAudioDevice> noDefault { device(u"a"_s), device(u"c"_s) };
        QTest::newRow("the media client's device") << "c" << list << "a"
                                                   << "c";
        QTest::newRow("media client's device gone, previous kept") << "x" << list << "a"
                                                                   << "a";
        // The previous choice c is neither the first device nor the default, so only keeping it
        // can give this result.
        QTest::newRow("media client's id empty, previous kept") << "" << list << "c"
                                                                << "c";
        QTest::newRow("previous gone: the system default") << "x" << list << "y"
                                                           << "b";
        QTest::newRow("no default: the first") << "x" << noDefault << ""
                                               << "a";
        // No device can be chosen here, even though both ids are set. The expected empty text
        // stands for an empty optional, through value_or below.
        QTest::newRow("no devices") << "a" << QList<PulseAudioDevice> {} << "a"
                                    << "";
        // Matching without regard to case would give a. With no match and no previous choice, the
        // default b is left.
        QTest::newRow("ids match exactly") << "A" << list << ""
                                           << "b";
    }
    void resolveSelectedDeviceId()
    {
        QFETCH(QString, mediaClient);
        QFETCH(QList<PulseAudioDevice>, devices);
        QFETCH(QString, previous);
        QFETCH(QString, expected);
        // An empty cell in the previous column means that nothing was chosen before, so it is
        // passed as nullopt and not as an empty id.
        const auto got = CallRepository::resolveSelectedDeviceId(
            mediaClient, devices, previous.isEmpty() ? std::nullopt : std::optional(previous));
        QCOMPARE(got.value_or(QString()), expected);
    }

    void listsFollowTheHooksAndNotifyOnlyOnChange()
    {
        f->fake.devices->inputs = { device(u"mic"_s, true), device(u"usb"_s) };
        f->fake.devices->outputs = { device(u"spk"_s, true) };
        f->fake.audio->input = { u"usb"_s, u"USB"_s };
        CallRepository& repo = f->make();
        QCOMPARE(repo.availableInputDevices().size(), 2);
        // The media client's usb wins over mic, which is the system default.
        QCOMPARE(repo.selectedInputDeviceId(), u"usb"_s);
        QCOMPARE(repo.selectedOutputDeviceId(), u"spk"_s);

        QSignalSpy inputs(&repo, &CallRepository::availableInputDevicesChanged);
        QSignalSpy selected(&repo, &CallRepository::selectedInputDeviceIdChanged);
        // The hook fires with the same lists as before, so neither signal may follow.
        f->fake.devices->change();
        QCOMPARE(inputs.size(), 0);
        QCOMPARE(selected.size(), 0);

        // The media client's hook is heard on a later turn, then refreshes.
        f->fake.devices->inputs = { device(u"mic"_s, true) };
        f->fake.audio->update();
        // Still 0 straight after update(), since no event loop turn has run yet; the QTRY below
        // runs the loop until the refresh arrives.
        QCOMPARE(inputs.size(), 0);
        QTRY_COMPARE(inputs.size(), 1);
        // The media client still names usb, and usb was also the previous choice, but it has left
        // the list, so the default mic is taken.
        QCOMPARE(repo.selectedInputDeviceId(), u"mic"_s);
    }

    void selectingADevice()
    {
        f->fake.devices->inputs = { device(u"mic"_s, true), device(u"usb"_s, false, 7) };
        f->fake.devices->outputs = { device(u"spk"_s, true), device(u"hdmi"_s, false, 9) };
        // Only usb is known to the media client. Choosing usb therefore goes through it, while
        // choosing mic has to take the fallback.
        f->fake.audio->inputs = { { u"usb"_s, u"USB"_s } };
        CallRepository& repo = f->make();
        LogCapture log;

        repo.selectInputDevice(device(u"usb"_s, false, 7));
        QCOMPARE(f->fake.audio->input.deviceId, u"usb"_s);
        QVERIFY(f->fake.systemDefault->calls.isEmpty());

        repo.selectInputDevice(device(u"mic"_s, true));
        QCOMPARE(repo.selectedInputDeviceId(), u"mic"_s);
        // The whole list is compared, so this also shows that choosing usb added no entry.
        QCOMPARE(f->fake.systemDefault->calls, QStringList { u"input mic"_s });
        QVERIFY(log.contains(u"[Call] Input device MIC (mic) not in LiveKit list — falling back to system default"_s));

        // This test lists no outputs for the media client, so hdmi takes the same fallback as mic
        // did.
        repo.selectOutputDevice(device(u"hdmi"_s, false, 9));
        QCOMPARE(repo.selectedOutputDeviceId(), u"hdmi"_s);
        QCOMPARE(f->fake.systemDefault->calls.last(), u"output hdmi"_s);
        QVERIFY(
            log.contains(u"[Call] Output device HDMI (hdmi) not in LiveKit list — falling back to system default"_s));
    }

    void quickMutesReachTheSameRoom()
    {
        CallRepository& repo = f->make();
        f->ring(u"call_1"_s);
        repo.acceptCall();
        f->token();
        QTRY_COMPARE(repo.connectionState(), CallRepository::ConnectionState::connected);
        FakeMediaRoom* room = f->lastRoom();
        // Set only once the room is connected, so the error meets the toggles and not the
        // microphone's first switching on.
        room->script.microphoneError = MediaError(u"x"_s, 1, u"refused"_s); // swallowed
        repo.toggleMute();
        repo.toggleMute();
        // One turn of the event loop lets the work queued by both toggles reach the room.
        QTest::qWait(0);
        // The first true comes from connecting, then false from the mute and true from the unmute.
        // Both toggles must arrive, in order, though each meets an error.
        QCOMPARE(room->microphone, (QList<bool> { true, false, true }));
        QVERIFY(!repo.currentCall()->isMuted);
    }

    void ringtonePlayer()
    {
        auto backend = std::make_shared<FakeSoundBackend>();
        CallRingtonePlayer player(backend);
        using S = CallRingtonePlayer::Sound;

        player.stop(); // idle: no player touched
        QVERIFY(backend->lookups.isEmpty());

        player.play(S::ringtone);
        // The exact list fixes the order: looping is set and the position put back to 0 before the
        // sound starts.
        QCOMPARE(backend->journal,
                 (QStringList { u"ringtone.mp3 loop"_s, u"ringtone.mp3 loop"_s, u"ringtone.mp3 position 0"_s,
                                u"ringtone.mp3 play"_s }));
        backend->journal.clear();
        // Playing the sound that is already active does nothing, so a repeated request does not
        // start the ringtone over.
        player.play(S::ringtone);
        QVERIFY(backend->journal.isEmpty());

        player.play(S::ringback);
        // The journal was empty before this switch, so its first entry shows that the old sound
        // stops before the new one is set up.
        QCOMPARE(backend->journal.first(), u"ringtone.mp3 stop"_s);
        QCOMPARE(backend->journal.last(), u"ringback.mp3 play"_s);
        QCOMPARE(player.active(), S::ringback);
        player.stop();
        backend->journal.clear();
        player.play(S::ringtone); // the same player, from the start
        // One player for each of the two sounds: the third start reuses the ringtone's player and
        // only rewinds it.
        QCOMPARE(backend->created.size(), 2);
        QVERIFY(backend->journal.contains(u"ringtone.mp3 position 0"_s));
        player.stop();
        backend->journal.clear();
        player.stop();
        QVERIFY(backend->journal.isEmpty());
    }

    void soundsThatCannotLoad()
    {
        auto backend = std::make_shared<FakeSoundBackend>();
        CallRingtonePlayer player(backend);
        using S = CallRingtonePlayer::Sound;
        LogCapture log;

        backend->missing = { u"ringback.mp3"_s };
        // A sound is playing before the failing request, which lets the checks below show that it
        // is stopped even though nothing can replace it.
        player.play(S::ringtone);
        player.play(S::ringback);
        QVERIFY(log.contains(u"[CallRingtonePlayer] Missing bundled resource: ringback.mp3"_s));
        QVERIFY(!player.active());
        QCOMPARE(backend->journal.last(), u"ringtone.mp3 stop"_s);
        backend->missing.clear();
        player.play(S::ringback); // looked up again
        QCOMPARE(player.active(), S::ringback);
        // One lookup failed and one succeeded: a missing file is not remembered as missing.
        QCOMPARE(backend->lookups.count(u":/sounds/ringback.mp3"_s), 2);

        // A decode failure comes later: logged, and the next play loads again.
        backend->created.last()->fail(u"Could not decode"_s);
        QVERIFY(log.contains(u"[CallRingtonePlayer] Failed to load ringback.mp3: Could not decode"_s));
        QVERIFY(!player.active());
        player.play(S::ringback);
        // The ringtone's player, the ringback's failed one and its replacement make 3, so a player
        // that failed to decode is not used again.
        QCOMPARE(backend->created.size(), 3);
        QCOMPARE(player.active(), S::ringback);
    }

    void repositoryPlaysTheSoundsOnlyOnChange()
    {
        CallRepository& repo = f->make();
        repo.startCall(u"usr_ben"_s, u"Ben"_s);
        // Counted after startCall, so the entries from starting the ringback are already in the
        // number and only later ones would change it.
        const int played = int(f->fake.sounds->journal.size());
        f->callState(u"call_1"_s, u"ringing"_s); // the id arrives: the ringback goes on
        QCOMPARE(f->fake.sounds->journal.size(), played);
    }

    void bundledSoundsDecode_data()
    {
        QTest::addColumn<QString>("path");
        // The path comes from the player itself, so the file checked is the one it would load.
        QTest::newRow("ringtone") << CallRingtonePlayer::resourcePath(CallRingtonePlayer::Sound::ringtone);
        QTest::newRow("ringback") << CallRingtonePlayer::resourcePath(CallRingtonePlayer::Sound::ringback);
    }
    void bundledSoundsDecode()
    {
        QFETCH(QString, path);
        QVERIFY(QFile::exists(path));
        // Declared before the decoder, so it is destroyed after it: the decoder reads from this
        // file and does not own it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QAudioDecoder decoder;
        // Some decoders (libav's) give planar samples, which the decoder's sink
        // refuses unless a format is asked for; playback converts on its own.
        QAudioFormat wanted;
        wanted.setSampleFormat(QAudioFormat::Int16);
        wanted.setChannelCount(1);
        wanted.setSampleRate(48000);
        decoder.setAudioFormat(wanted);
        decoder.setSourceDevice(&file);
        qint64 micros = 0;
        double peak = 0;
        connect(&decoder, &QAudioDecoder::bufferReady, this, [&] {
            const QAudioBuffer buffer = decoder.read();
            micros += buffer.duration();
            const QAudioFormat format = buffer.format();
            // Counts the samples of all channels together, so the loop needs no step for channels.
            const int count = buffer.sampleCount();
            for (int i = 0; i < count; ++i) {
                double v = 0;
                // Brings each format to the range -1 to 1, so that one threshold fits all. An
                // Int16 of -16384 gives -0.5; in the default branch, where 128 is silence, a byte
                // of 192 gives (192 - 128) / 128 = 0.5.
                switch (format.sampleFormat()) {
                case QAudioFormat::Int16:
                    v = buffer.constData<qint16>()[i] / 32768.0;
                    break;
                case QAudioFormat::Float:
                    v = buffer.constData<float>()[i];
                    break;
                case QAudioFormat::Int32:
                    v = buffer.constData<qint32>()[i] / 2147483648.0;
                    break;
                default:
                    v = (buffer.constData<quint8>()[i] - 128) / 128.0;
                }
                peak = std::max(peak, std::abs(v));
            }
        });
        QSignalSpy finished(&decoder, &QAudioDecoder::finished);
        // The overload has to be named because error is both a getter and a signal.
        QSignalSpy failed(&decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error));
        decoder.start();
        // Waiting for either signal lets a failed decode end the wait at once instead of using up
        // the whole timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() || !failed.isEmpty(), 20000 * kSlowdown);
        QVERIFY2(failed.isEmpty(), qPrintable(decoder.errorString()));
        // Durations are in microseconds, so this asks for at least one second of sound.
        QVERIFY2(micros >= 1'000'000, qPrintable(QString::number(micros)));
        // Rejects a file that decodes well but is silent or nearly so: an Int16 peak of 3276
        // (0.09998) fails and 3277 (0.10001) passes.
        QVERIFY2(peak > 0.1, qPrintable(QString::number(peak)));
    }
};

ZELK_TEST_GUILESS_MAIN(TestCallDevicesSounds)
#include "tst_call_devices_sounds.moc"
