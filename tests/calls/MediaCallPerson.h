#pragma once

#include "support/FakeCallPlatform.h"

#include "AuthRoutes.h"
#include "DevServer.h"
#include "media/CallMediaLink.h"
#include "media/LocalMediaServer.h"
#include "platform/Clock.h"
#include "platform/MediaProbe.h"
#include "platform/media/AudioIo.h"
#include "platform/media/LiveKitRoom.h"
#include "realtime/WebSocketService.h"
#include "session/CallRepository.h"
#include "session/MemberRepository.h"
#include "store/PersistenceController.h"

using namespace Qt::StringLiterals;

// One signed-in person whose call runs through a real media room: a tone
// in place of the microphone, a probe in place of the speaker.
struct MediaCallPerson {
    // `toneHz` 0: the real Pulse streams in place of the tone and the probe.
    MediaCallPerson(APIClient& api, Clock& clock, const QString& userId, int toneHz)
        : userId(userId)
        , service(api)
        , persistence(StoreLocation::memory())
        , members(persistence, service, provider(userId), api)
        , calls(service, members, clock, platform(toneHz))
    {
        calls.currentUserIdProvider = provider(userId);
        QObject::connect(&service, &WebSocketService::voiceToken, &service,
                         [this](const QString&, const QString& token, const QString&) { tokens.append(token); });
        service.connectPresence(u"org_acme"_s, userId);
    }
    static std::function<std::optional<QString>()> provider(const QString& id)
    {
        return [id] { return std::optional<QString>(id); };
    }
    CallPlatform platform(int toneHz)
    {
        CallPlatform p = fake.platform();
        media::RoomSettings settings;
        settings.latencyMs = 0;
        if (toneHz == 0)
            settings.audio = [] { return media::pulseAudioIo({}, {}); };
        else
            settings.audio = [toneHz, probe = heard] { return std::make_shared<ProbeAudioIo>(toneHz, probe); };
        p.mediaRooms = media::gstMediaRoomFactory(settings);
        return p;
    }
    QString state() const { return calls.currentCall() ? calls.currentCall()->stateText() : u"none"_s; }
    media::LiveKitRoom* room() const { return dynamic_cast<media::LiveKitRoom*>(calls.room().get()); }
    bool hears(double hz) const
    {
        const AudioProbe::Reading reading = heard->read();
        return reading.samples > 24000 && reading.rms > 0.1 && std::abs(reading.frequencyHz - hz) < hz * 0.05;
    }

    QString userId;
    QStringList tokens;
    std::shared_ptr<AudioProbe> heard = std::make_shared<AudioProbe>();
    FakeCallPlatform fake;
    WebSocketService service;
    PersistenceController persistence;
    MemberRepository members;
    CallRepository calls;
};

// A local media server on a free port that the development server's calls
// point at, sharing its key; null when it cannot listen.
inline std::unique_ptr<devserver::LocalMediaServer> startMediaServer(devserver::DevServer& server,
                                                                     devserver::CallSettings settings = {},
                                                                     devserver::LocalMediaServer::Options options = {})
{
    const devserver::MediaSigningKey key = devserver::MediaSigningKey::random();
    auto media = std::make_unique<devserver::LocalMediaServer>(key, options);
    if (media->listen(0) == 0)
        return nullptr;
    settings.mediaUrl = media->url().toString();
    settings.mediaKey = key;
    server.calls().configure(std::move(settings));
    return media;
}

// The seeded member who answers a call after `answerAfterMs` with a tone,
// in a local media server's room that the server's calls are linked to;
// null when it cannot listen.
inline std::unique_ptr<devserver::LocalMediaServer> startAnsweringMember(devserver::DevServer& server,
                                                                         qint64 answerAfterMs)
{
    devserver::seedAnsweringMember(server.state());
    devserver::CallSettings settings;
    settings.answeringMemberId = devserver::CallSwitchboard::kAnsweringMemberId;
    settings.memberAnswerAfterMs = answerAfterMs;
    devserver::LocalMediaServer::Options options;
    options.departureTimeoutMs = 200;
    auto media = startMediaServer(server, std::move(settings), options);
    if (media)
        devserver::linkCallsToMedia(server.calls(), *media);
    return media;
}
