/*
 * Builds MediaError and a factory whose rooms refuse every connect with a MediaError in kDomain,
 * while their other calls finish at once without effect.
 */
#include "platform/MediaRoom.h"

// what() returns a bare pointer, so the UTF-8 bytes need a member to live in. They are made from
// m_description, as the parameter has been moved from; m_what must stay declared after it.
MediaError::MediaError(QString domain, int code, QString description)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description))
    , m_what(m_description.toUtf8())
{
}

namespace {

class UnavailableMediaRoom final : public MediaRoom {
public:
    static constexpr int kUnavailable = 1;

    QCoro::Task<void> connect(QString, QString, ConnectOptions) override
    {
        throw MediaError(QString(MediaError::kDomain), kUnavailable,
                         QStringLiteral("No media room client in this build"));
        // Unreachable, but keeps this a coroutine, so the error reaches the awaiting caller.
        co_return;
    }
    QCoro::Task<void> setMicrophoneEnabled(bool) override { co_return; }
    QCoro::Task<void> disconnect() override { co_return; }
    QList<MediaRemoteParticipant> remoteParticipants() const override { return {}; }
};

class UnavailableMediaRoomFactory final : public MediaRoomFactory {
public:
    std::shared_ptr<MediaRoom> createRoom(std::shared_ptr<MediaRoomDelegate>) override
    {
        return std::make_shared<UnavailableMediaRoom>();
    }
    void warmUp() override { }
};

} // namespace

std::shared_ptr<MediaRoomFactory> unavailableMediaRoomFactory()
{
    return std::make_shared<UnavailableMediaRoomFactory>();
}
