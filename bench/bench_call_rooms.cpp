// The local media server's memory over a run of calls: each call's room
// gets the answering tone and one client that joins and leaves. Rooms are
// closed once left, or with --kept kept for good.
#include "media/LocalMediaServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkRequest>
#include <QTest>
#include <QWebSocket>

#include <cstdio>

namespace {

constexpr int kCalls = 40;

qint64 rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

bool call(devserver::LocalMediaServer& media, const QString& room)
{
    media.startTone(room, QStringLiteral("usr_toni"), 440);
    QWebSocket socket;
    QUrl url = media.url();
    url.setPath(QStringLiteral("/rtc"));
    QNetworkRequest request(url);
    request.setRawHeader("Authorization",
                         "Bearer " + media.mintToken(QStringLiteral("usr_ada"), QStringLiteral("Ada"), room).toUtf8());
    socket.open(request);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000))
        return false;
    QTest::qWait(50);
    socket.close();
    if (!QTest::qWaitFor([&] { return media.connectionCount() == 0; }, 10000))
        return false;
    media.stopTone(room, QStringLiteral("usr_toni"));
    return true;
}

void run(const char* label, int departureMs)
{
    devserver::LocalMediaServer::Options options;
    options.departureTimeoutMs = departureMs;
    devserver::LocalMediaServer media(devserver::MediaSigningKey::random(), options);
    media.listen(0);
    // The first call pays for GStreamer's start.
    call(media, QStringLiteral("warm"));
    QTest::qWait(200);
    const qint64 before = rssKiB();
    for (int i = 0; i < kCalls; ++i)
        if (!call(media, QStringLiteral("room_%1").arg(i)))
            std::printf("call %d did not connect\n", i);
    QTest::qWait(std::min(departureMs, 1000) + 500);
    const qint64 after = rssKiB();
    std::printf("%-14s %d calls: rooms left %lld, RSS %+lld KiB (%.1f KiB a call)\n", label, kCalls,
                qlonglong(media.rooms().size()), qlonglong(after - before), double(after - before) / kCalls);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // One way a process, so that the other's freed memory hides nothing.
    if (app.arguments().contains(QStringLiteral("--kept")))
        run("rooms kept", INT_MAX);
    else
        run("rooms closed", 0);
    return 0;
}
