// A chat whose twelve attachments are 12,000 × 4,000 PNGs of 300 KB (each
// shown as a thumbnail, one opened full size) beside the same chat with
// twelve 4,000 × 3,000 camera photos: each in a process of its own, the
// peak resident memory over the loads above the memory before them. The
// pictures come through the image views' own loader from the development
// server in the same process.
#include "support/ApiHarness.h"
#include "support/HugePicture.h"

#include "SeedPictures.h"
#include "ui/images/ImageCache.h"
#include "ui/images/ImageLoadController.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using devserver::HttpReply;

namespace {

constexpr int kAttachments = 12;

// "VmRSS" now, or "VmHWM", the peak so far; in MiB.
double statusMiB(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

int runChat(bool bombs)
{
    ApiHarness h;
    QTemporaryDir dir;
    ImageCache cache(dir.path());
    const QByteArray picture = bombs ? HugePicture::greyPng(12000, 4000) : devserver::SeedPictures::largePhoto();
    const QByteArray type = bombs ? "image/png" : "image/jpeg";
    QList<QUrl> urls;
    for (int i = 0; i < kAttachments; ++i) {
        const QString path = QStringLiteral("/seed-media/attachment-%1").arg(i);
        h.script(path, HttpReply::bytes(200, picture, type), {}, -1);
        urls.append(h.server.baseUrl().resolved(QUrl(path)));
    }
    const double before = statusMiB("VmRSS");

    // As the chat asks: a 256-point tile at scale 2, and the first one in
    // the viewer at full size.
    std::vector<std::unique_ptr<ImageLoadController>> views;
    for (int i = 0; i <= kAttachments; ++i) {
        views.push_back(std::make_unique<ImageLoadController>(cache, HttpSession::manager()));
        const bool full = i == kAttachments;
        views.back()->setRequest(urls.at(full ? 0 : i), full ? QSizeF(6000, 6000) : QSizeF(256, 192), 2);
        views.back()->setOnScreen(true);
    }
    const auto done = [&] {
        return std::none_of(views.begin(), views.end(),
                            [](const auto& v) { return v->status() == ImageLoadController::Status::Loading; });
    };
    if (!QTest::qWaitFor(done, 120000))
        qFatal("the pictures did not load");
    QThreadPool::globalInstance()->waitForDone();
    const auto shown = std::count_if(views.begin(), views.end(),
                                     [](const auto& v) { return v->status() == ImageLoadController::Status::Ready; });
    std::printf("%-24s %2d thumbnails + 1 full size: %2lld shown, %2lld failed; peak RSS %+7.1f MiB over %.1f MiB\n",
                bombs ? "12000 x 4000 PNGs" : "4000 x 3000 photos", kAttachments, qint64(shown),
                qint64(views.size()) - qint64(shown), statusMiB("VmHWM") - before, before);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1)
        return runChat(args.at(1) == QLatin1StringView("bombs"));
    // Each chat in a process of its own: the peak only ever grows.
    for (const QString& kind : { QStringLiteral("normal"), QStringLiteral("bombs") }) {
        QProcess chat;
        chat.setProcessChannelMode(QProcess::ForwardedChannels);
        chat.start(app.applicationFilePath(), { kind });
        if (!chat.waitForFinished(180000) || chat.exitCode() != 0)
            return 1;
    }
    return 0;
}
