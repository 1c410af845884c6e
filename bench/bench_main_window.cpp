// The main window from a warm cache: the time from a new application state
// over the cache to the first frame that shows the sidebar's rows, and the
// resident memory after the window has idled for five seconds. The backend
// is Qt Quick's default unless QT_QUICK_BACKEND=software says otherwise.
//
//   bench_main_window [conversations]     (default 2000; memory at 500)
#include "BenchWindow.h"
#include "support/ApiHarness.h"
#include "support/AsyncTest.h"

#include "platform/DesktopNotifications.h"
#include "platform/SystemClock.h"
#include "realtime/NotificationService.h"
#include "session/AppState.h"
#include "session/ConversationRepository.h"
#include "shell/RootPlugins.h"
#include "store/PersistenceController.h"
#include "ui/IconProvider.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>

using namespace Qt::StringLiterals;
using bench::residentMiB;

namespace {

// Measures a window over a cache file filled beforehand, in two separate blocks: one for time, one
// for memory. In both, a development server is seeded, one application state fills the file and is
// dropped, and a new state opens the same file and is activated behind a view. The timing block
// repeats that last part seven times, while the memory block does it once beside an empty window.
// A harness must outlive the states made from it, and a state must outlive its view, which the
// order of declarations ensures.
const QString kUser = u"usr_ada"_s;
const QString kWorkspace = u"org_studio"_s;

// An application state with the services it is given by raw pointer. Members are destroyed in
// reverse order, so state, declared last, goes while the notifications, persistence and clock it
// was handed still exist. The user must be among the harness's seeded ones, as the look-up's
// result is dereferenced unchecked.
struct State {
    State(ApiHarness& harness, const QString& storePath)
        : persistence(StoreLocation::file(storePath))
    {
        desktop->currentPermission = NotificationPermission::authorized;
        AppState::Dependencies deps;
        deps.api = harness.client.get();
        deps.notificationService = &notifications;
        deps.persistence = &persistence;
        deps.clock = &clock;
        state = std::make_unique<AppState>(std::move(deps));
        state->setCurrentUser(*harness.server.state().user(kUser));
    }
    // Does not wait for the call to finish, unlike warmCache, so the caller can go on to build its
    // view while the server's answer is still on its way.
    void activate(ApiHarness& harness)
    {
        const devserver::DevOrganization* org = harness.server.state().workspaces.organization(kWorkspace);
        // Fills the lists from the cache at once; the server's answer follows.
        state->setActiveOrganization({ org->id, org->name, org->slug, org->logo, org->createdAt });
    }

    std::shared_ptr<FakeDesktopNotifications> desktop = std::make_shared<FakeDesktopNotifications>();
    NotificationService notifications { desktop };
    PersistenceController persistence;
    // Real time: the sidebar waits out its debounce on this clock.
    SystemClock clock;
    std::unique_ptr<AppState> state;
};

// Searches the visual tree depth first and stops at the first list view that is visible and has a
// count above zero. The count is the view's own property, read by name because the class is
// private to Qt Quick. An item with no children gives false.
bool showsRows(QQuickItem* item)
{
    if (item->inherits("QQuickListView") && item->property("count").toInt() > 0 && item->isVisible())
        return true;
    const QList<QQuickItem*> children = item->childItems();
    return std::any_of(children.begin(), children.end(), showsRows);
}

// Leaves the source unset, since initial properties, import path and image provider must be in
// place before the root object is created. The engine takes ownership of the provider. The caller
// sets the source and shows the view.
std::unique_ptr<QQuickView> makeView(AppState* state)
{
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(u"qrc:/qt/qml"_s);
    view->engine()->addImageProvider(u"icon"_s, new IconProvider);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setInitialProperties({ { u"appState"_s, QVariant::fromValue<QObject*>(state) } });
    view->resize(1200, 800);
    return view;
}

// Fills a cache file with the workspace's conversations as the server lists them.
void warmCache(ApiHarness& harness, const QString& storePath)
{
    // Gone when the function returns, so the measured state is not sharing the file with this one.
    State warm(harness, storePath);
    const devserver::DevOrganization* org = harness.server.state().workspaces.organization(kWorkspace);
    runTask(warm.state->setActiveOrganization({ org->id, org->name, org->slug, org->logo, org->createdAt }));
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // An argument that is not a number becomes 0.
    const int conversations = argc > 1 ? QByteArray(argv[1]).toInt() : 2000;
    // Only a label for the printed lines; Qt reads the variable itself.
    const char* backend = qEnvironmentVariable("QT_QUICK_BACKEND") == u"software" ? "software" : "default";

    {
        ApiHarness harness(devserver::ConversationSeedSizes { conversations, 50 });
        harness.signIn(kUser);
        QTemporaryDir folder;
        const QString storePath = folder.filePath(u"default.store"_s);
        warmCache(harness, storePath);

        QList<qint64> rounds;
        for (int round = 0; round < 7; ++round) {
            // Started before the state is built, so opening the store, activation, the QML engine
            // and loading the scene all count. Seeding the server and filling the cache do not.
            QElapsedTimer timer;
            timer.start();
            State cold(harness, storePath);
            cold.activate(harness);
            std::unique_ptr<QQuickView> view = makeView(cold.state.get());
            bool rows = false;
            // The signal can come from the render thread. Naming the view as context brings the
            // lambda to the GUI thread, where the item tree may be read. Once rows is set, the
            // tree is not walked again.
            QObject::connect(view.get(), &QQuickWindow::frameSwapped, view.get(), [&] {
                if (!rows && view->rootObject() && showsRows(view->rootObject()))
                    rows = true;
            });
            view->setSource(QUrl(u"qrc:/qt/qml/Zelk/Shell/MainView.qml"_s));
            view->show();
            if (!QTest::qWaitFor([&] { return rows; }, 10000)) {
                qWarning("no sidebar rows drawn (root %s, status %d)", view->rootObject() ? "made" : "none",
                         int(view->status()));
                for (QQuickItem* list : view->rootObject()->findChildren<QQuickItem*>())
                    if (list->inherits("QQuickListView"))
                        qWarning("list count %d visible %d", list->property("count").toInt(), list->isVisible());
                qWarning("conversations %lld", qint64(cold.state->conversationRepository().conversations().size()));
                for (const QQmlError& e : view->errors())
                    qWarning("%s", qPrintable(e.toString()));
                return 1;
            }
            rounds.append(timer.elapsed());
            // Outside the recorded time: lets pending events run while the view and its state
            // still exist.
            QTest::qWait(200);
        }
        std::sort(rounds.begin(), rounds.end());
        qInfo("first frame with the sidebar's rows, %d cached conversations, %s backend: median %lld ms, best %lld "
              "ms, worst %lld ms",
              conversations, backend, rounds[rounds.size() / 2], rounds.first(), rounds.last());
    }

    {
        const int listed = 500;
        ApiHarness harness(devserver::ConversationSeedSizes { listed, 50 });
        harness.signIn(kUser);
        QTemporaryDir folder;
        const QString storePath = folder.filePath(u"default.store"_s);
        warmCache(harness, storePath);
        State state(harness, storePath);
        // Taken with the state built but not activated, so the open store is part of this figure
        // and the conversation lists are not.
        const double before = residentMiB();
        // An empty window first: what the renderer itself costs (driver,
        // context, render thread), apart from the window's own content.
        QQuickWindow empty;
        empty.setColor(Qt::white);
        empty.resize(1200, 800);
        empty.show();
        QTest::qWait(2000);
        const double renderer = residentMiB();
        // Comes after the empty window's reading, so the lists count towards the main window. That
        // first window stays shown, which lets its cost cancel out: readings of 100, 130 and 190
        // MiB would give the renderer +30 and the main window +60.
        state.activate(harness);
        std::unique_ptr<QQuickView> view = makeView(state.state.get());
        view->setSource(QUrl(u"qrc:/qt/qml/Zelk/Shell/MainView.qml"_s));
        view->show();
        QTest::qWait(5000);
        const double after = residentMiB();
        qInfo("resident memory after 5 s idle with %d conversations listed, %s backend: %.1f MiB; %.1f MiB before any "
              "window, %.1f MiB with an empty window shown (renderer +%.1f), the main window +%.1f beside it (the "
              "process holds the development server too)",
              listed, backend, after, before, renderer, renderer - before, after - renderer);
    }
    return 0;
}
