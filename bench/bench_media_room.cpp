// From a token to a connected room and to the first remote audio, against
// the local media server on loopback with no jitterbuffer delay.
#include "media/LocalMediaServer.h"
#include "platform/media/LiveKitRoom.h"

#include "platform/MediaProbe.h"
#include "support/AsyncTest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

// Measures how long a new room takes to connect and then to deliver sound. The server and its tone
// start once, before the loop, so neither is part of a timing. Each run has its own room, token,
// probe and clock; the delegate's empty callbacks are there because progress is read from the
// connect result and the probe instead. A run that fails or times out ends the program with 1.
class QuietDelegate final : public MediaRoomDelegate {
public:
    void roomDidUpdateConnectionState(MediaRoom&, MediaConnectionState, MediaConnectionState) override { }
    void roomDidSubscribeTrack(MediaRoom&, const MediaRemoteParticipant&, const MediaTrackPublication&) override { }
    void roomDidUnsubscribeTrack(MediaRoom&, const MediaRemoteParticipant&, const MediaTrackPublication&) override { }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A count of 0, a negative one or text that is no number becomes 1, so the lists are not empty
    // when the medians are read.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    devserver::LocalMediaServer server(devserver::MediaSigningKey::random(), { 0, 300 });
    if (!server.listen(0))
        return 1;
    server.startTone(QStringLiteral("bench"), QStringLiteral("tone"), 440);
    QList<qint64> connected;
    QList<qint64> audio;
    for (int i = 0; i < runs; ++i) {
        auto probe = std::make_shared<AudioProbe>();
        media::RoomSettings settings;
        settings.latencyMs = 0;
        settings.forceLoopback = true;
        // The lambda and the loop share one probe, new in each run, so samples counted earlier
        // cannot end this run's wait.
        settings.audio = [probe] { return std::make_shared<ProbeAudioIo>(660, probe); };
        auto room = std::make_shared<media::LiveKitRoom>(std::make_shared<QuietDelegate>(), settings);
        const QString token
            = server.mintToken(QStringLiteral("user%1").arg(i), QStringLiteral("User"), QStringLiteral("bench"));
        QElapsedTimer clock;
        clock.start();
        if (!runTask(room->connect(server.url().toString(), token, ConnectOptions {})).ok())
            return 1;
        connected.append(clock.elapsed());
        if (!QTest::qWaitFor([&] { return probe->read().samples > 0; }, 5000))
            return 1;
        // The clock is not restarted after connecting, so this figure includes the connection
        // time.
        audio.append(clock.elapsed());
        runTask(room->disconnect());
        QTest::qWait(200);
    }
    std::sort(connected.begin(), connected.end());
    std::sort(audio.begin(), audio.end());
    std::printf("runs %d\nconnected ms: median %lld, max %lld\nfirst audio ms: median %lld, max %lld\n", runs,
                connected[runs / 2], connected.last(), audio[runs / 2], audio.last());
    return 0;
}
