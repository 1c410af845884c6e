#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class SoundBackend;
class SoundPlayer;

// The ringtone an incoming call rings with and the ringback an outgoing
// call waits with, each looping until stopped. A player is made on the first
// request for its sound and kept; a sound that cannot be loaded leaves the
// call silent and is looked up again at the next request.
class CallRingtonePlayer final : public QObject {
    Q_OBJECT
public:
    enum class Sound { ringtone, ringback };

    explicit CallRingtonePlayer(std::shared_ptr<SoundBackend> backend, QObject* parent = nullptr);
    ~CallRingtonePlayer() override;

    void play(Sound sound);
    void stop();

    std::optional<Sound> active() const { return m_active; }

    static QString resourcePath(Sound sound);

private:
    std::unique_ptr<SoundPlayer>& slot(Sound sound) { return sound == Sound::ringtone ? m_ringtone : m_ringback; }
    std::unique_ptr<SoundPlayer> loadPlayer(Sound sound);
    void loadFailed(Sound sound, SoundPlayer* player, const QString& description);

    std::shared_ptr<SoundBackend> m_backend;
    std::unique_ptr<SoundPlayer> m_ringtone;
    std::unique_ptr<SoundPlayer> m_ringback;
    std::optional<Sound> m_active;
};
