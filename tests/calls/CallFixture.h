/*
 * Sets up what a call test needs, with the presence socket already connected for one user when the
 * constructor returns. A test then builds the repository with one of the make functions, feeds it
 * server events through ring, callState, ended and token, and looks at the outcome through
 * takeSent and the text helpers. One of the make functions has to run first, because the helpers
 * that read state go through the repository without checking for it. They differ in which media
 * and sounds lie beneath it.
 */
#pragma once

#include "support/AsyncTest.h"
#include "support/FakeCallPlatform.h"
#include "support/FakeWebSocket.h"
#include "support/LogCapture.h"
#include "support/Slowdown.h"

#include "api/APIClient.h"
#include "platform/AppActivation.h"
#include "platform/InMemoryKeychain.h"
#include "platform/MediaPlugin.h"
#include "platform/NetworkPath.h"
#include "platform/SleepWake.h"
#include "platform/VirtualClock.h"
#include "realtime/WebSocketService.h"
#include "session/CallRepository.h"
#include "session/MemberRepository.h"
#include "store/PersistenceController.h"

#include <QJsonDocument>
#include <QTest>

// A call repository over a socket service with a fake presence socket, an
// in-memory store, virtual time and the fake platform. Events go in as
// frames on the socket; what the repository sends is read back from it.
struct CallFixture {
    CallFixture()
    {
        api = std::make_unique<APIClient>(APIClient::Options { QUrl(QStringLiteral("http://127.0.0.1:9")),
                                                               std::make_shared<InMemoryKeychain>(),
                                                               std::chrono::milliseconds(1000) });
        sockets = std::make_shared<FakeWebSocketFactory>();
        // The clock pointer is built on an empty shared_ptr: it points at the member but owns
        // nothing, so the last copy to go does not delete it. The member must therefore outlive
        // the service.
        service = std::make_unique<WebSocketService>(
            *api, std::nullopt, sockets,
            WebSocketService::Platform { std::shared_ptr<Clock>(std::shared_ptr<Clock>(), &clock),
                                         std::make_shared<FakeNetworkPath>(), std::make_shared<FakeSleepWake>(),
                                         std::make_shared<FakeAppActivation>() });
        persistence = std::make_unique<PersistenceController>(StoreLocation::memory());
        members = std::make_unique<MemberRepository>(*persistence, *service, me, *api);
        service->connectPresence(QStringLiteral("org_acme"), QStringLiteral("usr_ada"));
        presence = sockets->last();
        presence->handshake();
        // Taken after the handshake, so messages sent while connecting never show up in takeSent.
        sentBefore = int(presence->sent.size());
    }
    ~CallFixture()
    {
        // Users go before what they use: the repository refers to the members and the service, and
        // the members refer to the service.
        repo.reset();
        members.reset();
        service.reset();
    }

    CallRepository& make()
    {
        // On a second call the new repository is built before the old one is destroyed, so both
        // are on the same service for a moment.
        repo = std::make_unique<CallRepository>(*service, *members, clock, fake.platform());
        repo->currentUserIdProvider = me;
        // As a signed-in client does; done before a test joins.
        repo->warmUpMedia();
        // Once a process, on its own thread; a join that finds it still
        // running waits a turn for it, which would shift the test's own turns.
        if (!QTest::qWaitFor([] { return CallRepository::mediaWarmUp().isFinished(); }, 10000 * kSlowdown)
            || FakeMediaRoomFactory::warmUps == 0)
            QTest::qFail("the media warm-up did not run", __FILE__, __LINE__);
        // qFail only records the failure; the caller still gets a repository and runs on.
        return *repo;
    }

    // Over the real media client as the application hands it over, and
    // the given sounds; the rest stays fake.
    CallRepository& makeWithSystemMedia(std::shared_ptr<SoundBackend> sounds = nullptr)
    {
        // Only the four media entries are replaced, on a copy of the fake platform. No warm-up is
        // started here, unlike in make.
        const MediaPlatform media = systemMediaPlatform();
        CallPlatform platform = fake.platform();
        platform.mediaRooms = media.rooms;
        platform.audioManager = media.audioManager;
        platform.deviceEnumerator = media.deviceEnumerator;
        platform.systemDefaultDevice = media.systemDefaultDevice;
        // Without sounds of its own, the caller keeps the fake ones.
        if (sounds)
            platform.sounds = std::move(sounds);
        repo = std::make_unique<CallRepository>(*service, *members, clock, platform);
        repo->currentUserIdProvider = me;
        return *repo;
    }

    // Over fake media with the given sounds.
    CallRepository& makeWithSounds(std::shared_ptr<SoundBackend> sounds)
    {
        CallPlatform platform = fake.platform();
        platform.sounds = std::move(sounds);
        repo = std::make_unique<CallRepository>(*service, *members, clock, platform);
        repo->currentUserIdProvider = me;
        return *repo;
    }

    void deliver(const QString& type, const QJsonObject& payload)
    {
        // Builds the envelope the socket service reads, such as
        // {"type":"voice:ring","payload":{...}}, as one compact text frame.
        presence->deliver(QString::fromUtf8(
            QJsonDocument(QJsonObject { { QStringLiteral("type"), type }, { QStringLiteral("payload"), payload } })
                .toJson(QJsonDocument::Compact)));
    }
    void ring(const QString& callId, const QString& from = QStringLiteral("usr_ben"))
    {
        deliver(QStringLiteral("voice:ring"),
                { { QStringLiteral("callId"), callId },
                  { QStringLiteral("callerId"), from },
                  { QStringLiteral("callerName"), QStringLiteral("Ben") } });
    }
    void callState(const QString& callId, const QString& status)
    {
        deliver(QStringLiteral("voice:call-state"),
                { { QStringLiteral("callId"), callId }, { QStringLiteral("status"), status } });
    }
    void ended(const QString& callId, const QString& reason)
    {
        deliver(QStringLiteral("voice:call-ended"),
                { { QStringLiteral("callId"), callId }, { QStringLiteral("reason"), reason } });
    }
    void token(const QString& roomName = QStringLiteral("room_1"))
    {
        // The payload names a room but no call, so the repository has to match it to the current
        // call itself.
        deliver(QStringLiteral("voice:token"),
                { { QStringLiteral("url"), QStringLiteral("ws://127.0.0.1:7880") },
                  { QStringLiteral("token"), QStringLiteral("secret-media-token") },
                  { QStringLiteral("roomName"), roomName } });
    }

    // "voice:end call_1" for each call message sent since the last look.
    QStringList takeSent()
    {
        QStringList out;
        for (int i = sentBefore; i < presence->sent.size(); ++i) {
            const QJsonObject o = presence->sentEnvelope(i);
            const QJsonObject p = o.value(QStringLiteral("payload")).toObject();
            // A missing key reads as an empty string, so joining the two gives whichever of call
            // id and target user the message carries.
            const QString value
                = p.value(QStringLiteral("callId")).toString() + p.value(QStringLiteral("targetUserId")).toString();
            const QString reason = p.value(QStringLiteral("reason")).toString();
            out.append(o.value(QStringLiteral("type")).toString() + QLatin1Char(' ') + value
                       + (reason.isEmpty() ? QString() : QStringLiteral(" ") + reason));
        }
        // Moves the mark to the end, so each message is reported once and a second look with
        // nothing new gives an empty list.
        sentBefore = int(presence->sent.size());
        return out;
    }

    QString stateText() const
    {
        return repo->currentCall() ? repo->currentCall()->stateText() : QStringLiteral("none");
    }
    QString soundText() const
    {
        const auto active = repo->ringtonePlayer().active();
        if (!active)
            return QStringLiteral("silent");
        return *active == CallRingtonePlayer::Sound::ringtone ? QStringLiteral("ringtone") : QStringLiteral("ringback");
    }
    // A dash stands for no end reason yet, so tests can compare plain text in either case.
    QString endText() const
    {
        return repo->lastEndReason() ? rec::rawValue(*repo->lastEndReason()) : QStringLiteral("-");
    }
    FakeMediaRoom* lastRoom() const { return fake.rooms->rooms.isEmpty() ? nullptr : fake.rooms->rooms.last().get(); }

    std::function<std::optional<QString>()> me = [] { return std::optional<QString>(QStringLiteral("usr_ada")); };
    // Declared before the service and the repository, and so destroyed after them; both work with
    // this object directly.
    VirtualClock clock;
    FakeCallPlatform fake;
    std::unique_ptr<APIClient> api;
    std::shared_ptr<FakeWebSocketFactory> sockets;
    std::unique_ptr<WebSocketService> service;
    std::unique_ptr<PersistenceController> persistence;
    std::unique_ptr<MemberRepository> members;
    std::unique_ptr<CallRepository> repo;
    FakeWebSocket* presence = nullptr;
    int sentBefore = 0;
};
