// Staging a 45 MB video and a 20-megapixel JPEG as the open panel does it,
// with the real frame extractor, while the GUI thread is watched: the time
// until each is staged, the longest stall while they are read, decoded and
// staged, and the longest during their uploads over loopback, each with the
// GUI thread's own CPU time inside it. The server runs on a thread of its
// own, so its parsing is not counted against the client.
#include "DevServer.h"
#include "api/APIClient.h"
#include "chat/ChatViewModel.h"
#include "chat/VideoFrameExtractor.h"
#include "model/Log.h"
#include "platform/InMemoryKeychain.h"
#include "platform/SystemClock.h"
#include "ui/images/ImageCache.h"

#include <QCoro/QCoroTask>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gst/gst.h>

#include <cstdio>
#include <ctime>

using namespace std::chrono_literals;

namespace {

// Motion JPEG at a high quality, about 45 MB.
bool makeVideo(const QString& path)
{
    // Snow is noise, which JPEG compresses badly, so 40 frames are enough for a large file. The
    // quotes around the location keep a path with spaces in one piece.
    const QString description = QStringLiteral("videotestsrc num-buffers=40 pattern=snow ! "
                                               "video/x-raw,width=1920,height=1080,framerate=30/1 ! "
                                               "jpegenc quality=75 ! qtmux ! filesink location=\"%1\"")
                                    .arg(path);
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
    if (!pipeline)
        return false;
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Blocks until the stream ends or fails, 60 seconds at most. A timeout gives null, which
    // counts as failure below. The end of stream matters because qtmux completes the file's index
    // only then.
    GstMessage* message
        = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    // An element has to be back in the NULL state before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

// A camera's picture: smooth areas with some detail, 5472 x 3648.
QByteArray photo()
{
    QImage image(5472, 3648, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, image.height());
    sky.setColorAt(0, QColor(90, 150, 220));
    sky.setColorAt(1, QColor(240, 200, 150));
    painter.fillRect(image.rect(), sky);
    // The fixed seed draws the same ellipses on every run, so the file to decode stays comparable.
    QRandomGenerator random(7);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 6000; ++i) {
        painter.setBrush(QColor::fromHsv(random.bounded(360), 120, 200, 120));
        painter.drawEllipse(QPointF(random.bounded(image.width()), random.bounded(image.height())),
                            random.bounded(4, 80), random.bounded(4, 80));
    }
    painter.end();
    return jpegData(image, 0.92);
}

// To tell the frame step's share of a stall from the rest.
class NoFrames final : public VideoFrameExtractor {
public:
    void extractFrame(const QUrl&, qint64, Done done) override
    {
        // Answers from the event loop and not inside the call, with a null image and an error
        // text.
        QTimer::singleShot(0, [done] { done(QImage(), QStringLiteral("frames left out")); });
    }
};

// The longest gap between ticks, and the most of its own CPU time the GUI
// thread spent inside one gap: on a loaded machine a gap can be the thread
// waiting for a core, which the second figure tells apart from our work.
struct Watch {
    // Restarted at every tick, while clock runs on from construction and stamps the printed lines.
    QElapsedTimer sinceTick;
    QElapsedTimer clock;
    qint64 longest = 0;
    double longestBusy = 0;
    // The clock read here is that of the calling thread, so a Watch has to be built on the thread
    // that it watches, which is also where its ticker fires.
    double cpuAtTick = cpuMs();
    QTimer ticker;
    static double cpuMs()
    {
        timespec t {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    }
    Watch()
    {
        // Even an idle thread shows gaps of about 2 ms, since a gap is the whole time between two
        // ticks and not only the part that was blocked.
        ticker.setInterval(2);
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            const qint64 gap = sinceTick.restart();
            const double cpu = cpuMs();
            const double busy = cpu - cpuAtTick;
            cpuAtTick = cpu;
            // The two maxima are kept apart and may come from different gaps. A gap of 50 ms with
            // 4 ms of CPU followed by one of 20 ms with 18 ms leaves 50 and 18.
            longest = std::max(longest, gap);
            longestBusy = std::max(longestBusy, busy);
            if (gap > 30)
                std::printf("  stall of %lld ms (%.1f ms on the CPU) ending at %lld ms\n", static_cast<long long>(gap),
                            busy, static_cast<long long>(clock.elapsed()));
        });
        clock.start();
        sinceTick.start();
        ticker.start();
    }
    // Hands out the maxima and starts a new phase. The tick timers run on, so a gap still open at
    // this moment is counted whole in the next phase.
    std::pair<qint64, double> take()
    {
        const std::pair<qint64, double> value { longest, longestBusy };
        longest = 0;
        longestBusy = 0;
        return value;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    gst_init(nullptr, nullptr);
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("clip.mov"));
    const QString picture = dir.filePath(QStringLiteral("photo.jpg"));
    if (!makeVideo(video)) {
        std::printf("could not write the video\n");
        return 1;
    }
    {
        // The scope closes the file, so that its buffered bytes are written before its size is
        // printed and it is staged.
        QFile out(picture);
        out.open(QIODevice::WriteOnly);
        out.write(photo());
    }
    std::printf("video %.1f MB, picture %.1f MB (20 MP)\n", QFileInfo(video).size() / 1e6,
                QFileInfo(picture).size() / 1e6);

    QThread serverThread;
    // Lives on the server's thread only to give invokeMethod a target there: what is sent to it
    // runs in that thread's event loop.
    QObject onServerThread;
    onServerThread.moveToThread(&serverThread);
    serverThread.start();
    devserver::DevServer* server = nullptr;
    QString token;
    // The server is created inside the call so that it belongs to its own thread. Blocking until
    // the call returns makes server and token, both captured by reference, ready to read below.
    QMetaObject::invokeMethod(
        &onServerThread,
        [&] {
            server = new devserver::DevServer(devserver::DevServer::Options { false, true });
            server->listen();
            token = server->state().createSession(QStringLiteral("usr_ada")).token;
        },
        Qt::BlockingQueuedConnection);
    APIClient& api = APIClient::resetShared({ server->baseUrl(), std::make_shared<InMemoryKeychain>(), 60s });
    QCoro::waitFor(api.setSessionToken(token));

    SystemClock clock;
    Conversation::Fields fields;
    fields.id = QStringLiteral("chn_acme_general");
    fields.type = ChannelType::publicChannel;
    ChatViewModel vm(Conversation::create(std::move(fields)), QStringLiteral("usr_ada"), clock);
    if (app.arguments().contains(QStringLiteral("--no-frames")))
        vm.setVideoFrameExtractor(std::make_shared<NoFrames>());

    // Built only now, so that making the files and signing in do not count as stalls.
    Watch watch;
    Log::setSink([&watch](const QString& line) {
        std::printf("  %lld ms %s\n", static_cast<long long>(watch.clock.elapsed()), qPrintable(line.left(100)));
    });
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 videoStaged = -1;
    qint64 pictureStaged = -1;
    // The signal can come more than once, so only the first sighting of each kind is kept; -1
    // means not seen yet.
    QObject::connect(&vm, &ChatViewModel::stagedAttachmentsChanged, [&] {
        for (const StagedAttachmentPtr& a : vm.stagedAttachments()) {
            if (a->isVideo() && videoStaged < 0)
                videoStaged = elapsed.elapsed();
            if (!a->isVideo() && pictureStaged < 0)
                pictureStaged = elapsed.elapsed();
        }
    });
    // Waits in a nested event loop, so the watch keeps ticking while the files are staged.
    QCoro::waitFor(vm.stageFiles({ QUrl::fromLocalFile(video), QUrl::fromLocalFile(picture) }));
    // Closes the staging phase; gaps that end after this are put down to the uploads.
    const auto [stagingStall, stagingBusy] = watch.take();
    const qint64 staged = elapsed.elapsed();

    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto list = vm.stagedAttachments();
        // An attachment is finished when it is idle and has either an id or an error. Being idle
        // is not enough, as it would also fit one whose upload has not begun. An empty list passes
        // at once, so the loop ends even if nothing was staged.
        if (std::all_of(list.cbegin(), list.cend(), [](const StagedAttachmentPtr& a) {
                return !a->isUploading() && (a->uploadedId() || a->uploadError());
            }))
            loop.quit();
    });
    // Polling every 5 ms makes the upload time late by about that much at most on an idle thread.
    poll.start(5);
    loop.exec();
    const auto [uploadStall, uploadBusy] = watch.take();
    const qint64 uploaded = elapsed.elapsed();

    for (const StagedAttachmentPtr& a : vm.stagedAttachments())
        std::printf("%-10s %s%s\n", qPrintable(a->filename()),
                    a->uploadedId() ? "uploaded" : qPrintable(QStringLiteral("failed: ") + a->uploadErrorText()),
                    a->thumbnailData() ? ", with its frame" : "");
    std::printf("video staged after %lld ms, picture after %lld ms (both staged at %lld ms)\n",
                static_cast<long long>(videoStaged), static_cast<long long>(pictureStaged),
                static_cast<long long>(staged));
    std::printf("longest GUI stall while reading, decoding and staging: %lld ms, of it at most %.1f ms on the CPU "
                "(goal <= 16 ms)\n",
                static_cast<long long>(stagingStall), stagingBusy);
    std::printf("uploads done at %lld ms; longest GUI stall meanwhile: %lld ms, of it at most %.1f ms on the CPU\n",
                static_cast<long long>(uploaded), static_cast<long long>(uploadStall), uploadBusy);

    // Deleted on the thread that it lives on, and before quit(), because the blocking call needs
    // that thread's event loop to be running.
    QMetaObject::invokeMethod(
        &onServerThread, [&] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    // A QThread must have finished before its object is destroyed at the end of main.
    serverThread.wait();
    return 0;
}
