// Memory across calls: the client's window signed in against the development
// server (its own process, with the member who answers and the media server),
// and ten calls in a row to that member, each placed with the chat header's
// call button, kept a few seconds with the tone playing and hung up with the
// banner's button. After each call has ended and its teardown has run,
// the process's resident memory, split into anonymous and file-backed pages
// (the media libraries mapped by the first call are file-backed), the heap
// in use and kept free by malloc, and the threads. The first call loads the
// media engine; the goal is calls 2 to 10 within 5 % of each other.
//
// Run it in a window (Xvfb is fine) with a sound server as a desktop has
// one: by default a private pulseaudio with a null sink is started.
//
//   bench_call_memory [--calls N] [--connected-ms MS] [--settle-ms MS] [--no-sound-server] [--gst-live]
//
// --gst-live turns on GStreamer's leaks tracer (unless GST_TRACERS names
// one) and prints, after each call, the kinds of GStreamer objects made
// since the first call that are still alive; at the end the tracer logs
// the live objects (GST_DEBUG=GST_TRACER:7 shows them).
#include "DevServerProcess.h"
#include "SignedInGround.h"
#include "calls/PrivateSoundServer.h"

#include "platform/AfterFirstFrame.h"
#include "platform/MediaPlugin.h"
#include "session/AppState.h"
#include "session/CallRepository.h"
#include "shell/ContentViewModel.h"
#include "shell/RootPlugins.h"
#include "shell/ZelkApp.h"
#include "ui/Renderer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cstdio>

#include <gst/gst.h>
#include <malloc.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString kUser = u"usr_ada"_s;
const QString kToniDm = u"chn_acme_dm_ada_toni"_s;

struct Sample {
    double rss = 0, anon = 0, file = 0; // MiB
    double heapUsed = 0, heapFree = 0; // MiB
    int threads = 0;
};

Sample sample()
{
    Sample s;
    QFile status(u"/proc/self/status"_s);
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            const auto value = [&line] { return line.mid(line.indexOf(':') + 1).trimmed().split(' ').first(); };
            if (line.startsWith("VmRSS:"))
                s.rss = value().toDouble() / 1024.0;
            else if (line.startsWith("RssAnon:"))
                s.anon = value().toDouble() / 1024.0;
            else if (line.startsWith("RssFile:"))
                s.file = value().toDouble() / 1024.0;
            else if (line.startsWith("Threads:"))
                s.threads = value().toInt();
        }
    }
    // Over every arena; large blocks are mapped on their own (hblkhd).
    const struct mallinfo2 info = mallinfo2();
    s.heapUsed = double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
    s.heapFree = double(info.fordblks) / (1024.0 * 1024.0);
    return s;
}

void printRow(const char* label, const Sample& s)
{
    std::printf("%-14s %8.1f %8.1f %8.1f %10.1f %10.1f %8d\n", label, s.rss, s.anon, s.file, s.heapUsed, s.heapFree,
                s.threads);
}

// The leaks tracer, when it runs (GST_TRACERS=leaks).
GstTracer* leaksTracer()
{
    GstTracer* found = nullptr;
    GList* tracers = gst_tracing_get_active_tracers();
    for (GList* t = tracers; t && !found; t = t->next)
        if (g_strcmp0(G_OBJECT_TYPE_NAME(t->data), "GstLeaksTracer") == 0)
            found = GST_TRACER(gst_object_ref(t->data));
    g_list_free_full(tracers, gst_object_unref);
    return found;
}

// The GStreamer objects made less those gone since the last checkpoint, by
// kind, added to `net`. Checkpoints name kinds and addresses only: the live
// list's own references to objects in their teardown upset 1.22.
void addGstCheckpoint(GstTracer* tracer, QMap<QString, int>& net)
{
    GstStructure* checkpoint = nullptr;
    g_signal_emit_by_name(tracer, "activity-get-checkpoint", &checkpoint);
    if (!checkpoint)
        return;
    for (const auto& [field, sign] : { std::pair { "objects-created-list", 1 }, { "objects-removed-list", -1 } }) {
        const GValue* list = gst_structure_get_value(checkpoint, field);
        for (guint i = 0; list && i < gst_value_list_get_size(list); ++i) {
            const GstStructure* object = gst_value_get_structure(gst_value_list_get_value(list, i));
            net[QString::fromUtf8(gst_structure_get_string(object, "type-name"))] += sign;
        }
    }
    gst_structure_free(checkpoint);
}

// The process's threads by name.
QMap<QString, int> threadNames()
{
    QMap<QString, int> names;
    const QStringList tasks = QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(u"/proc/self/task/%1/comm"_s.arg(task));
        if (comm.open(QIODevice::ReadOnly))
            names[QString::fromUtf8(comm.readAll().trimmed())] += 1;
    }
    return names;
}

// What `now` holds beyond `first`, by name.
void printGrowth(const char* what, const QMap<QString, int>& first, const QMap<QString, int>& now)
{
    QStringList grown;
    for (auto it = now.begin(); it != now.end(); ++it)
        if (it.value() > first.value(it.key()))
            grown.append(u"%1 +%2"_s.arg(it.key()).arg(it.value() - first.value(it.key())));
    std::printf("               %s beyond call 1: %s\n", what,
                grown.isEmpty() ? "none" : qPrintable(grown.join(u", "_s)));
}

QQuickItem* findShown(QQuickItem* root, const QString& name)
{
    if (!root || !root->isVisible())
        return nullptr;
    if (root->objectName() == name)
        return root;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children)
        if (QQuickItem* found = findShown(child, name))
            return found;
    return nullptr;
}

bool click(QQuickWindow* window, QQuickItem* item)
{
    if (!item)
        return false;
    QTest::mouseClick(window, Qt::LeftButton, {}, item->mapToScene(item->boundingRect().center()).toPoint());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    if (args.contains(u"--gst-live"_s) && qEnvironmentVariableIsEmpty("GST_TRACERS"))
        qputenv("GST_TRACERS", "leaks(stack-traces-flags=none)");
    if (Renderer::choose(Renderer::Inputs::fromSystem()).backend == Renderer::Backend::software
        && qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCommandLineParser parser;
    const QCommandLineOption callsOption(u"calls"_s, u"Calls in a row."_s, u"n"_s, u"10"_s);
    const QCommandLineOption connectedOption(u"connected-ms"_s, u"How long each call stays up."_s, u"ms"_s, u"3000"_s);
    const QCommandLineOption settleOption(u"settle-ms"_s, u"The wait after each hang-up."_s, u"ms"_s, u"3000"_s);
    const QCommandLineOption noSoundOption(u"no-sound-server"_s, u"Calls without a sound server."_s);
    const QCommandLineOption gstLiveOption(u"gst-live"_s, u"GStreamer's live objects after each call."_s);
    parser.addOptions({ callsOption, connectedOption, settleOption, noSoundOption, gstLiveOption });
    parser.addHelpOption();
    parser.process(app);
    const int calls = std::max(2, parser.value(callsOption).toInt());
    const int connectedMs = std::max(0, parser.value(connectedOption).toInt());
    const int settleMs = std::max(0, parser.value(settleOption).toInt());
    const bool gstLive = parser.isSet(gstLiveOption);

    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(u"zelk-bench"_s);
    QCoreApplication::setApplicationName(u"bench_call_memory"_s);
    QSettings().clear();
    // A sound server as a desktop has, before anything asks for one.
    std::unique_ptr<PrivateSoundServer> sound;
    if (!parser.isSet(noSoundOption)) {
        sound = std::make_unique<PrivateSoundServer>();
        if (!sound->running()) {
            std::fprintf(stderr, "no private pulseaudio; run with --no-sound-server\n");
            return 1;
        }
        qputenv("PULSE_SERVER", sound->address());
    }

    bench::DevServerProcess server;
    if (!server.start({ u"--answering-member"_s, u"--media-port"_s, u"0"_s }))
        return 1;
    const QString token = server.session(kUser);
    if (token.isEmpty())
        return 1;

    Renderer::applyForThisMachine();
    AfterFirstFrame::hold();
    bench::SignedInGround ground(server.baseUrl, token, 10s);
    // The media engine as the executable has it: a plugin loaded at the
    // first call's warm-up.
    ZelkApp::Options options;
    options.appState = ground.dependencies();
    const MediaPlatform media = systemMediaPlatform();
    options.appState.callPlatform.mediaRooms = media.rooms;
    options.appState.callPlatform.audioManager = media.audioManager;
    options.appState.callPlatform.deviceEnumerator = media.deviceEnumerator;
    options.appState.callPlatform.systemDefaultDevice = media.systemDefaultDevice;
    auto zelk = std::make_unique<ZelkApp>(std::move(options));
    if (!zelk->showWindow())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(zelk->engine().rootObjects().value(0));
    if (!window)
        return 1;
    ContentViewModel& content = *zelk->contentViewModel();
    if (!QTest::qWaitFor([&] { return content.content() == ContentViewModel::Content::Main; }, 20000)) {
        std::fprintf(stderr, "not signed in\n");
        return 1;
    }
    if (content.showWhatsNew())
        content.handleWhatsNewDismissed();
    QTest::qWait(1000);
    if (content.showNotificationPrompt())
        content.handlePromptDismiss();

    auto* model = window->findChild<QObject*>(u"mainWindowModel"_s);
    CallRepository& repository = zelk->appState().callRepository();
    const auto state = [&] { return repository.currentCall() ? repository.currentCall()->stateText() : u"none"_s; };
    // Presses `button` of call `n` and waits for the call to reach `wanted`.
    const auto press = [&](int n, QQuickItem* button, const QString& wanted, int timeoutMs) {
        if (click(window, button) && QTest::qWaitFor([&] { return state() == wanted; }, timeoutMs))
            return true;
        std::fprintf(stderr, "call %d: %s, not %s\n", n, qPrintable(state()), qPrintable(wanted));
        return false;
    };
    if (!model
        || !QTest::qWaitFor(
            [&] {
                QMetaObject::invokeMethod(model, "selectConversation", Q_ARG(QString, kToniDm));
                return findShown(window->contentItem(), u"callButton"_s) != nullptr;
            },
            20000)) {
        std::fprintf(stderr, "no call button in %s\n", qPrintable(kToniDm));
        return 1;
    }
    QTest::qWait(settleMs);

    std::printf("%d calls to the answering member, each up %d ms, %d ms after each hang-up; %s; load %s\n", calls,
                connectedMs, settleMs, sound ? "private pulseaudio" : "no sound server",
                [] {
                    QFile load(u"/proc/loadavg"_s);
                    return load.open(QIODevice::ReadOnly) ? load.readAll().trimmed().split(' ').first() : "?";
                }()
                    .constData());
    std::printf("%-14s %8s %8s %8s %10s %10s %8s\n", "MiB", "RSS", "anon", "file", "heap used", "heap free", "threads");
    const Sample before = sample();
    printRow("before calls", before);

    QList<Sample> after;
    QMap<QString, int> gstNet, threadsFirst;
    GstTracer* tracer = nullptr;
    for (int n = 1; n <= calls; ++n) {
        if (!press(n, findShown(window->contentItem(), u"callButton"_s), u"connected"_s, 30000))
            return 1;
        QTest::qWait(connectedMs);
        QQuickItem* banner = findShown(window->contentItem(), u"connectedCallBanner"_s);
        if (!press(n, findShown(banner, u"endButton"_s), u"none"_s, 10000))
            return 1;
        QTest::qWait(settleMs);
        after.append(sample());
        const QByteArray label = "after call " + QByteArray::number(n);
        const bool shown
            = n == 1 || n == 2 || n == 5 || n == calls || qEnvironmentVariableIsSet("ZELK_BENCH_EVERY_CALL");
        if (shown)
            printRow(label.constData(), after.last());
        const QMap<QString, int> threads = threadNames();
        if (n == 1)
            threadsFirst = threads;
        else if (shown)
            printGrowth("threads", threadsFirst, threads);
        if (gstLive && n == 1) {
            if ((tracer = leaksTracer()))
                g_signal_emit_by_name(tracer, "activity-start-tracking");
            else
                std::fprintf(stderr, "GStreamer's leaks tracer is not running\n");
        } else if (tracer) {
            addGstCheckpoint(tracer, gstNet);
            if (shown)
                printGrowth("GStreamer objects", {}, gstNet);
        }
    }

    double low = after[1].rss, high = after[1].rss;
    for (qsizetype i = 1; i < after.size(); ++i) {
        low = std::min(low, after[i].rss);
        high = std::max(high, after[i].rss);
    }
    const double spread = 100.0 * (high - low) / low;
    std::printf("calls 2 to %d: RSS %.1f to %.1f MiB, spread %.1f %% (goal within 5 %%); call 1 took %+.1f MiB, "
                "calls 2 to %d %+.1f MiB (%+.2f MiB a call)\n",
                calls, low, high, spread, after[0].rss - before.rss, calls, after.last().rss - after[1].rss,
                (after.last().rss - after[1].rss) / double(calls - 2));
    std::printf("heap in use: after call 1 %.1f, after call %d %.1f MiB (%+.2f MiB a call from call 2)\n",
                after[0].heapUsed, calls, after.last().heapUsed,
                (after.last().heapUsed - after[1].heapUsed) / double(calls - 2));

    if (tracer) {
        // With GST_DEBUG=GST_TRACER:7, and check-refs=true in GST_TRACERS,
        // who holds each one.
        g_signal_emit_by_name(tracer, "log-live-objects");
        gst_object_unref(tracer);
    }
    zelk.reset();
    server.stop();
    return spread <= 5.0 ? 0 : 2;
}
