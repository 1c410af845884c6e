/*
 * Stands in for the media, audio, permission and sound interfaces a call is built on, so that a
 * test can drive a call without hardware or a server. FakeCallPlatform owns one fake of each kind
 * and hands the same shared objects to the code under test, which lets the test go on steering and
 * reading them through their public fields. Results are set up in advance, and a room's script has
 * to be queued before that room is created. Room connects and microphone requests can be held at a
 * FakeGate, which needs a running event loop to let them go.
 */
#pragma once

// Fakes of what a call uses of the machine: scripted media rooms, the
// media client's audio manager, the system's device lists and default, a
// microphone permission that can refuse or answer late, and silent sounds.

#include "platform/AudioDevices.h"
#include "platform/MediaRoom.h"
#include "platform/MicrophonePermission.h"
#include "platform/SoundPlayback.h"
#include "session/CallPlatform.h"

#include <QCoro/QCoroSignal>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>

// A gate a coroutine waits at until the test opens it (on a later turn).
class FakeGate {
public:
    // Single shot, so one open() gives one timeout; a repeating zero timer would fire on every
    // turn of the event loop.
    FakeGate() { m_timer.setSingleShot(true); }
    QCoro::Task<void> wait()
    {
        // The flag covers a gate opened before anyone waits: its timeout may already have fired,
        // and a coroutine awaiting it then would hang. Nothing closes the gate again, so later
        // waits pass straight through.
        if (!m_open)
            co_await qCoro(&m_timer, &QTimer::timeout);
    }
    void open()
    {
        m_open = true;
        // Waiters resume from the event loop and not inside open(), so the caller finishes its own
        // step first.
        m_timer.start(0);
    }

private:
    QTimer m_timer;
    bool m_open = false;
};

// How one room behaves: its connect's result and whether it waits for the
// test, and what turning the microphone on or off answers.
struct FakeRoomScript {
    std::optional<MediaError> connectError {};
    bool connectWaits = false;
    // Thrown for switching off as well as on, and for every call while it is set.
    std::optional<MediaError> microphoneError {};
};

class FakeMediaRoom final : public MediaRoom {
public:
    FakeMediaRoom(std::shared_ptr<MediaRoomDelegate> delegate, FakeRoomScript script)
        : delegate(std::move(delegate))
        , script(std::move(script))
    {
    }

    QCoro::Task<void> connect(QString url, QString token, ConnectOptions options) override
    {
        // Recorded before the gate, so a test can check the arguments while the connect is still
        // held.
        connectUrl = url;
        connectToken = token;
        connectOptions = options;
        ++connectCount;
        if (script.connectWaits)
            co_await connectGate.wait();
        // Read only after the wait, so a test may still set or clear the error while the connect
        // is held. A failed connect leaves isConnected as it was.
        if (script.connectError)
            throw *script.connectError;
        // The delegate hears nothing from here; a test announces the link itself with
        // reportState().
        isConnected = true;
    }
    QCoro::Task<void> setMicrophoneEnabled(bool enabled) override
    {
        // Noted before the error is thrown, so refused attempts are listed too: on, then off,
        // reads true, false.
        microphone.append(enabled);
        if (script.microphoneError)
            throw *script.microphoneError;
        // Makes this a coroutine, so that the error above is kept in the task and surfaces where
        // it is awaited, not at the call.
        co_return;
    }
    QCoro::Task<void> disconnect() override
    {
        ++disconnectCount;
        isConnected = false;
        co_return;
    }
    QList<MediaRemoteParticipant> remoteParticipants() const override { return participants; }

    // What the media client would report, from any thread.
    void reportState(MediaConnectionState state)
    {
        // The new state is stored before the delegate runs. A first report of connected arrives
        // with disconnected as the previous state; repeating a state reports it with itself as
        // previous.
        const MediaConnectionState previous = std::exchange(linkState, state);
        delegate->roomDidUpdateConnectionState(*this, state, previous);
    }
    void loseAudio(const QString& description) { delegate->roomDidLoseAudio(*this, description); }
    void subscribe(MediaTrackKind kind = MediaTrackKind::audio)
    {
        const MediaTrackPublication publication { QStringLiteral("TR_peer"), kind, true };
        MediaRemoteParticipant peer { QStringLiteral("peer"), {} };
        // For any other kind the peer is still listed, but with no audio tracks.
        if (kind == MediaTrackKind::audio)
            peer.audioTracks.append(publication);
        // Set before the delegate is told, so a callback that asks for remoteParticipants()
        // already finds the peer. The list is replaced, so repeated calls leave one peer.
        participants = { peer };
        delegate->roomDidSubscribeTrack(*this, peer, publication);
    }

    std::shared_ptr<MediaRoomDelegate> delegate;
    FakeRoomScript script;
    FakeGate connectGate;
    QString connectUrl;
    QString connectToken;
    ConnectOptions connectOptions;
    int connectCount = 0;
    int disconnectCount = 0;
    bool isConnected = false;
    QList<bool> microphone;
    QList<MediaRemoteParticipant> participants;
    MediaConnectionState linkState = MediaConnectionState::disconnected;
};

class FakeMediaRoomFactory final : public MediaRoomFactory {
public:
    std::shared_ptr<MediaRoom> createRoom(std::shared_ptr<MediaRoomDelegate> delegate) override
    {
        auto room = std::make_shared<FakeMediaRoom>(std::move(delegate),
                                                    scripts.isEmpty() ? FakeRoomScript {} : scripts.takeFirst());
        // Keeps the room alive after the call lets go of it, so its counts can still be read; the
        // index is the order of creation.
        rooms.append(room);
        return room;
    }
    // No factory resets this count, so a test has to compare it with the value it read beforehand.
    void warmUp() override { ++warmUps; }

    // Taken in order, one per room made; rooms beyond them just work.
    QList<FakeRoomScript> scripts;
    QList<std::shared_ptr<FakeMediaRoom>> rooms;
    // Across the process: the warm-up runs once whatever the factory.
    static inline std::atomic<int> warmUps { 0 };
};

// Setting a current device neither checks it against the lists nor signals anything; listeners
// hear of a change only through update().
class FakeAudioManager final : public MediaAudioManager {
public:
    QList<MediaAudioDevice> inputDevices() const override { return inputs; }
    QList<MediaAudioDevice> outputDevices() const override { return outputs; }
    MediaAudioDevice currentInput() const override { return input; }
    MediaAudioDevice currentOutput() const override { return output; }
    void setCurrentInput(const MediaAudioDevice& device) override { input = device; }
    void setCurrentOutput(const MediaAudioDevice& device) override { output = device; }
    void update() { Q_EMIT devicesUpdated(); }

    QList<MediaAudioDevice> inputs;
    QList<MediaAudioDevice> outputs;
    MediaAudioDevice input;
    MediaAudioDevice output;
};

// Editing the lists is silent, so a test changes them first and then calls change().
class FakeDeviceEnumerator final : public AudioDeviceEnumerator {
public:
    QList<PulseAudioDevice> inputDevices() const override { return inputs; }
    QList<PulseAudioDevice> outputDevices() const override { return outputs; }
    void change() { Q_EMIT changed(); }

    QList<PulseAudioDevice> inputs;
    QList<PulseAudioDevice> outputs;
};

// Only records the request, as "input " or "output " and the device id; the enumerator's lists
// stay as they are.
class FakeSystemDefault final : public SystemDefaultAudioDevice {
public:
    void setDefaultInput(const PulseAudioDevice& device) override
    {
        calls.append(QStringLiteral("input ") + device.id);
    }
    void setDefaultOutput(const PulseAudioDevice& device) override
    {
        calls.append(QStringLiteral("output ") + device.id);
    }
    QStringList calls;
};

class FakeMicrophone final : public MicrophonePermission {
public:
    Status status() const override { return current; }
    QCoro::Task<bool> requestAccess() override
    {
        // Counted before the wait, so a pending request is already visible.
        ++requests;
        co_await gate.wait();
        co_return granted;
    }
    // Answers every request waiting now, on a later turn.
    void answer(bool grant)
    {
        // Set before the gate opens, because the waiting requests read it once they resume.
        // status() is separate and keeps returning current until a test changes it.
        granted = grant;
        gate.open();
    }

    Status current = Status::authorized;
    bool granted = true;
    int requests = 0;
    FakeGate gate;
};

// Each call on a player is written to the backend's journal as
// "<file> <call>", so a test reads the order across both players.
class FakeSoundBackend;
class FakeSoundPlayer final : public SoundPlayer {
public:
    // The journal is held by reference, so the backend must outlive its players.
    FakeSoundPlayer(QStringList& journal, QString name)
        : m_journal(journal)
        , name(std::move(name))
    {
    }
    void setLoopsForever() override { note(QStringLiteral("loop")); }
    void setPosition(qint64 ms) override { note(QStringLiteral("position %1").arg(ms)); }
    void play() override { note(QStringLiteral("play")); }
    void stop() override { note(QStringLiteral("stop")); }
    void fail(const QString& description) { Q_EMIT errorOccurred(description); }

private:
    void note(const QString& what) { m_journal.append(name + QLatin1Char(' ') + what); }
    QStringList& m_journal;

public:
    QString name;
};

class FakeSoundBackend final : public SoundBackend {
public:
    bool hasResource(const QString& path) const override
    {
        lookups.append(path);
        // Matched on the last path segment: "a/b/ring.wav" is looked up as "ring.wav".
        // createPlayer() does not consult this set.
        return !missing.contains(path.section(QLatin1Char('/'), -1));
    }
    std::unique_ptr<SoundPlayer> createPlayer(const QString& path) override
    {
        auto player = std::make_unique<FakeSoundPlayer>(journal, path.section(QLatin1Char('/'), -1));
        // A plain pointer for the test to reach the player; the caller owns it, so the entry is
        // valid only while the caller keeps it.
        created.append(player.get());
        return player;
    }

    QSet<QString> missing; // file names
    mutable QStringList lookups;
    QStringList journal;
    QList<FakeSoundPlayer*> created;
};

// One of each, wired into a platform.
struct FakeCallPlatform {
    std::shared_ptr<FakeMediaRoomFactory> rooms = std::make_shared<FakeMediaRoomFactory>();
    std::shared_ptr<FakeAudioManager> audio = std::make_shared<FakeAudioManager>();
    std::shared_ptr<FakeDeviceEnumerator> devices = std::make_shared<FakeDeviceEnumerator>();
    std::shared_ptr<FakeSystemDefault> systemDefault = std::make_shared<FakeSystemDefault>();
    std::shared_ptr<FakeMicrophone> microphone = std::make_shared<FakeMicrophone>();
    std::shared_ptr<FakeSoundBackend> sounds = std::make_shared<FakeSoundBackend>();
    QDateTime wallTime = QDateTime(QDate(2026, 1, 2), QTime(10, 0), Qt::UTC);

    CallPlatform platform()
    {
        // The clock reads wallTime at each call, so a test moves time by assigning it. It captures
        // this object, which must therefore stay in place for as long as the platform is used.
        return { rooms, audio, devices, systemDefault, microphone, sounds, [this] { return wallTime; } };
    }
};
