// Switching between two conversations in the main window's detail pane,
// each with 2,000 messages in the memory cache: from the selection change
// to the first frame of the new screen with its rows drawn, bubbles and all. Apart: the
// screen's construction (the selection call, which builds it), the view
// model with its model alone, and the first frame after it. The backend is
// Qt Quick's default unless QT_QUICK_BACKEND=software says otherwise. Last,
// the cost of one frame of the shown window redrawn with nothing changed:
// under a CPU rasteriser that is the floor of any first frame.
//
//   bench_chat_switch [messages]     (default 2000)
#include "support/ApiHarness.h"
#include "support/AsyncTest.h"

#include "chat/ChatSharedState.h"
#include "chat/ChatViewModel.h"
#include "platform/DesktopNotifications.h"
#include "platform/SystemClock.h"
#include "realtime/NotificationService.h"
#include "session/AppState.h"
#include "session/ConversationRepository.h"
#include "shell/MainWindowModel.h"
#include "shell/RootPlugins.h"
#include "store/PersistenceController.h"
#include "ui/IconProvider.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <ctime>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString kUser = u"usr_ada"_s;
const QStringList kPair { u"chn_acme_general"_s, u"chn_acme_crew"_s };

QList<Message> history(const QString& channelId, int count)
{
    const QStringList authors { u"usr_ada"_s, u"usr_ben"_s, u"usr_cy"_s };
    const QDateTime start(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
    QList<Message> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        Message m;
        m.id = channelId + u"_m"_s + QString::number(i);
        m.channelId = channelId;
        m.authorId = authors.at((i / 3) % authors.size());
        m.content = u"Message %1 about the launch plan and what is left to do before Friday"_s.arg(i);
        m.createdAt = start.addSecs(qint64(i) * 97);
        list.append(std::move(m));
    }
    return list;
}

// The chat list other than `old`: the last screen may still be going.
QQuickItem* chatList(QQuickItem* item, const QQuickItem* old = nullptr)
{
    if (item->objectName() == u"chatList"_s && item != old)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = chatList(child, old))
            return found;
    }
    return nullptr;
}

// The GUI thread's own CPU time in microseconds: on a loaded machine wall
// time also counts the waits for a core.
qint64 threadCpuMicros()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The whole process's CPU time, render thread and rasteriser threads too.
qint64 processCpuMicros()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// Whether every shape under `item` has its outline made: a shape still
// processing draws nothing.
bool outlinesReady(const QQuickItem* item)
{
    if (item->isVisible() && item->inherits("QQuickShape") && item->property("status").toInt() != 1)
        return false;
    const QList<QQuickItem*> children = item->childItems();
    return std::all_of(children.begin(), children.end(), [](const QQuickItem* c) { return outlinesReady(c); });
}

qint64 median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const int count = argc > 1 && QByteArray(argv[1]).toInt() > 0 ? QByteArray(argv[1]).toInt() : 2000;
    const char* backend = qEnvironmentVariable("QT_QUICK_BACKEND") == u"software" ? "software" : "default";

    ApiHarness harness;
    harness.signIn(kUser);
    APIClient& shared = APIClient::resetShared({ harness.server.baseUrl(), harness.keychain, 3s });
    runTask(shared.setSessionToken(harness.server.state().createSession(kUser).token));

    auto desktop = std::make_shared<FakeDesktopNotifications>();
    NotificationService notifications(desktop);
    PersistenceController persistence(StoreLocation::memory());
    SystemClock clock;
    AppState::Dependencies deps;
    deps.api = harness.client.get();
    deps.notificationService = &notifications;
    deps.persistence = &persistence;
    deps.clock = &clock;
    AppState state(std::move(deps));
    state.setCurrentUser(*harness.server.state().user(kUser));
    const devserver::DevOrganization* org = harness.server.state().workspaces.organization(u"org_acme"_s);
    runTask(state.setActiveOrganization({ org->id, org->name, org->slug, org->logo, org->createdAt }));

    // The view model with its model alone, over a warm cache.
    for (const QString& id : kPair)
        ChatViewModel::messageCache().insert(id, history(id, count));
    QList<qint64> modelRounds;
    for (int round = 0; round < 9; ++round) {
        QElapsedTimer timer;
        timer.start();
        ChatViewModel vm(state.conversationRepository().conversationById(kPair.at(round % 2)), kUser, clock);
        vm.configure(&state);
        modelRounds.append(timer.nsecsElapsed() / 1000);
    }

    QQuickView view;
    view.engine()->addImportPath(u"qrc:/qt/qml"_s);
    view.engine()->addImageProvider(u"icon"_s, new IconProvider);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setInitialProperties({ { u"appState"_s, QVariant::fromValue<QObject*>(&state) } });
    view.resize(1200, 800);
    view.setSource(QUrl(u"qrc:/qt/qml/Zelk/Shell/MainView.qml"_s));
    view.show();
    if (!QTest::qWaitForWindowExposed(&view) || !view.rootObject())
        return 1;
    auto* model = view.rootObject()->findChild<MainWindowModel*>(u"mainWindowModel"_s);
    if (!model)
        return 1;

    QList<qint64> built, frames, totals, builtCpu, switchCpu, rowsOnly;
    for (int round = 0; round < 21; ++round) {
        const QString id = kPair.at(round % 2);
        // Every round starts from the same warm cache.
        ChatViewModel::messageCache().insert(id, history(id, count));
        QTest::qWait(300);
        // Timed on the render thread: under the threaded loop a frame that
        // was in flight before the selection also reports its swap, after
        // the new screen exists. Only a frame synchronised from the new
        // screen with its rows made counts; the GUI thread is blocked while
        // a frame synchronises, so its items may be read then.
        // A bubble's outline is cut into triangles off the GUI thread where
        // the renderer does that, so the rows' first frame may lack their
        // bubbles: the frame counted is the first whose every outline was
        // ready when it was synchronised (the rows alone are reported too).
        QQuickItem* list = nullptr;
        std::atomic<bool> synced { false };
        std::atomic<bool> outlined { false };
        std::atomic<qint64> rowsAt { -1 };
        std::atomic<qint64> drawnAt { -1 };
        QElapsedTimer timer;
        const QMetaObject::Connection s = QObject::connect(
            &view, &QQuickWindow::afterSynchronizing, &view,
            [&] {
                QQuickItem* shown = list;
                if (!shown || outlined || shown->property("count").toInt() == 0
                    || shown->property("contentItem").value<QQuickItem*>()->childItems().size() <= 1)
                    return;
                synced = true;
                outlined = outlinesReady(shown);
            },
            Qt::DirectConnection);
        const QMetaObject::Connection c = QObject::connect(
            &view, &QQuickWindow::frameSwapped, &view,
            [&] {
                if (synced && rowsAt < 0)
                    rowsAt = timer.nsecsElapsed() / 1000;
                if (outlined && drawnAt < 0)
                    drawnAt = timer.nsecsElapsed() / 1000;
            },
            Qt::DirectConnection);
        QQuickItem* const previous = chatList(view.rootObject());
        timer.start();
        const qint64 cpuStart = threadCpuMicros();
        const qint64 processStart = processCpuMicros();
        model->selectConversation(id);
        const qint64 afterSelect = timer.nsecsElapsed() / 1000;
        const qint64 cpuBuilt = threadCpuMicros() - cpuStart;
        list = chatList(view.rootObject(), previous);
        if (!list || model->selectedConversationId() != id || !QTest::qWaitFor([&] { return drawnAt >= 0; }, 10000)) {
            qWarning("no rows drawn for %s", qPrintable(id));
            return 1;
        }
        const qint64 total = drawnAt;
        const qint64 processUsed = processCpuMicros() - processStart;
        QObject::disconnect(s);
        QObject::disconnect(c);
        // The first two switches warm the component cache.
        if (round < 2)
            continue;
        built.append(afterSelect);
        builtCpu.append(cpuBuilt);
        switchCpu.append(processUsed);
        frames.append(total - afterSelect);
        totals.append(total);
        rowsOnly.append(rowsAt);
    }
    // Frames asked for back to back: each gap is one whole redraw.
    QList<qint64> steady;
    qint64 steadyCpu = 0;
    {
        QElapsedTimer clock;
        qint64 last = -1;
        const QMetaObject::Connection c = QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
            const qint64 now = clock.nsecsElapsed() / 1000;
            if (last >= 0)
                steady.append(now - last);
            last = now;
            view.update();
        });
        clock.start();
        steadyCpu = processCpuMicros();
        view.update();
        if (!QTest::qWaitFor([&] { return steady.size() >= 40; }, 20000))
            qWarning("only %lld steady frames", qint64(steady.size()));
        QObject::disconnect(c);
        steadyCpu = processCpuMicros() - steadyCpu;
    }
    qInfo("switch between two conversations of %d cached messages, %s backend, median of %lld:", count, backend,
          qint64(totals.size()));
    qInfo("  selection to first frame with rows: %.1f ms (best %.1f, worst %.1f)", median(totals) / 1000.0,
          *std::min_element(totals.begin(), totals.end()) / 1000.0,
          *std::max_element(totals.begin(), totals.end()) / 1000.0);
    qInfo("  the first frame with the rows, their outlines ready or not: %.1f ms", median(rowsOnly) / 1000.0);
    qInfo("  the screen's construction (selection call): %.1f ms, of the GUI thread's CPU %.1f ms",
          median(built) / 1000.0, median(builtCpu) / 1000.0);
    qInfo("  CPU of all threads from the selection to that frame: %.1f ms", median(switchCpu) / 1000.0);
    qInfo("  of which the view model with its model alone: %.1f ms", median(modelRounds) / 1000.0);
    qInfo("  the first frame after it: %.1f ms", median(frames) / 1000.0);
    if (!steady.isEmpty())
        qInfo("  a steady frame of the shown window, nothing changed: %.1f ms (of %lld), CPU of all threads %.1f ms",
              median(steady) / 1000.0, qint64(steady.size()), steadyCpu / 1000.0 / double(steady.size() + 1));
    return 0;
}
