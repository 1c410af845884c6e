/*
 * Plays one of two looping sounds at a time and records in m_active which one was started last.
 * play() stops the other sound, loads a player if its slot is empty, and rewinds it before
 * starting. A missing resource shows up at once as a null player, while a decoding error arrives
 * later through a signal that empties the slot again.
 */
#include "session/CallRingtonePlayer.h"

#include "model/Log.h"
#include "platform/SoundPlayback.h"

namespace {

constexpr QLatin1StringView kCallRingtonePlayerTag { "[CallRingtonePlayer]" };

QString fileName(CallRingtonePlayer::Sound sound)
{
    return sound == CallRingtonePlayer::Sound::ringtone ? QStringLiteral("ringtone.mp3")
                                                        : QStringLiteral("ringback.mp3");
}

} // namespace

CallRingtonePlayer::CallRingtonePlayer(std::shared_ptr<SoundBackend> backend, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
{
}

// Defined here because deleting the unique_ptr members needs the whole SoundPlayer type, which the
// header only forward-declares.
CallRingtonePlayer::~CallRingtonePlayer() = default;

QString CallRingtonePlayer::resourcePath(Sound sound) { return QStringLiteral(":/sounds/") + fileName(sound); }

void CallRingtonePlayer::play(Sound sound)
{
    // A repeated request for the active sound returns here, so the loop is not thrown back to its
    // start.
    if (m_active == sound)
        return;
    const Sound other = sound == Sound::ringtone ? Sound::ringback : Sound::ringtone;
    if (auto& player = slot(other))
        player->stop();
    auto& player = slot(sound);
    if (!player)
        player = loadPlayer(sound);
    if (!player) {
        m_active.reset();
        return;
    }
    player->setLoopsForever();
    // A kept player may still stand where an earlier stop left it.
    player->setPosition(0);
    player->play();
    m_active = sound;
}

void CallRingtonePlayer::stop()
{
    if (!m_active)
        return;
    for (auto* player : { m_ringtone.get(), m_ringback.get() }) {
        if (player)
            player->stop();
    }
    m_active.reset();
}

std::unique_ptr<SoundPlayer> CallRingtonePlayer::loadPlayer(Sound sound)
{
    const QString path = resourcePath(sound);
    if (!m_backend->hasResource(path)) {
        Log::line(kCallRingtonePlayerTag, QStringLiteral("Missing bundled resource: ") + fileName(sound));
        return nullptr;
    }
    std::unique_ptr<SoundPlayer> player = m_backend->createPlayer(path);
    // Decoding goes on after the player is made; its failure comes later.
    SoundPlayer* raw = player.get();
    connect(raw, &SoundPlayer::errorOccurred, this,
            [this, sound, raw](const QString& description) { loadFailed(sound, raw, description); });
    player->setLoopsForever();
    return player;
}

void CallRingtonePlayer::loadFailed(Sound sound, SoundPlayer* player, const QString& description)
{
    auto& held = slot(sound);
    // A late error from a player the slot no longer holds must not throw out its successor.
    if (held.get() != player)
        return;
    Log::line(kCallRingtonePlayerTag,
              QStringLiteral("Failed to load ") + fileName(sound) + QStringLiteral(": ") + description);
    // Emptied, so that the next request loads the sound again; the player
    // is inside its own signal, so it goes on a later turn.
    held.release()->deleteLater();
    if (m_active == sound)
        m_active.reset();
}
