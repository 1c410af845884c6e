// The application shell: activation, the one window, its menus, URLs handed
// over by the desktop, and the small views of the root, each drawn offscreen.
#include "support/ApiHarness.h"
#include "support/BusReader.h"
#include "support/LogCapture.h"
#include "support/QuickScreen.h"
#include "support/Settled.h"

#include "platform/AppActivation.h"
#include "platform/Appearance.h"
#include "platform/DesktopNotifications.h"
#include "platform/DockBadge.h"
#include "platform/MediaLog.h"
#include "platform/NetworkPath.h"
#include "platform/SleepWake.h"
#include "platform/SoftwareUpdate.h"
#include "platform/SystemClock.h"
#include "platform/VirtualClock.h"
#include "realtime/NotificationService.h"
#include "session/AppEvents.h"
#include "session/AppState.h"
#include "session/SoftwareUpdater.h"
#include "shell/ContentViewModel.h"
#include "shell/ZelkApp.h"
#include "store/PersistenceController.h"
#include "ui/AppAppearance.h"
#include "ui/IconProvider.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include "shell/RootPlugins.h"
#include "support/TestMain.h"

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

// A whole application over the in-process server; nothing of the desktop
// (bus, notifications, launcher) is reached.
struct Shell {
    ApiHarness harness;
    std::unique_ptr<Clock> clock;
    QTemporaryDir folder;
    PersistenceController persistence { StoreLocation::file(folder.filePath(u"cache.store"_s)) };
    std::shared_ptr<FakeDesktopNotifications> desktop = std::make_shared<FakeDesktopNotifications>();
    NotificationService notifications { desktop };
    FakeSoftwareUpdate* updates = nullptr;
    std::unique_ptr<ZelkApp> app;

    // Time runs a hundred times faster unless the test steps it.
    explicit Shell(std::unique_ptr<Clock> withClock = std::make_unique<SystemClock>(0.01), bool canCheck = true)
        : clock(std::move(withClock))
    {
        QSettings().clear();
        desktop->currentPermission = NotificationPermission::authorized;
        auto fake = std::make_unique<FakeSoftwareUpdate>();
        fake->canCheck = canCheck;
        updates = fake.get();
        ZelkApp::Options options;
        options.updates = std::move(fake);
        options.appState.api = harness.client.get();
        options.appState.notificationService = &notifications;
        options.appState.persistence = &persistence;
        options.appState.clock = clock.get();
        options.appState.networkPath = std::make_shared<FakeNetworkPath>();
        options.appState.dockBadge = std::make_shared<FakeDockBadge>();
        options.appState.sleepWake = std::make_shared<FakeSleepWake>();
        options.appState.activation = std::make_shared<FakeAppActivation>();
        app = std::make_unique<ZelkApp>(std::move(options));
    }

    QQuickWindow* window() const
    {
        const QList<QObject*> roots = app->engine().rootObjects();
        return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    }

    // The window loaded, styled and on screen.
    QQuickWindow* show()
    {
        if (!app->showWindow())
            return nullptr;
        QQuickWindow* w = window();
        return w && QTest::qWaitForWindowActive(w) ? w : nullptr;
    }

    // The same, signed in and on the main screen.
    QQuickWindow* showMain()
    {
        harness.signIn(u"usr_ada"_s);
        QQuickWindow* w = show();
        const auto onMain = [this] { return app->contentViewModel()->content() == ContentViewModel::Content::Main; };
        return w && QTest::qWaitFor(onMain, 10000 * kSlowdown) ? w : nullptr;
    }
};

QObject* menuAction(QObject* window, const QString& text)
{
    for (QObject* object : window->findChildren<QObject*>()) {
        if (object->inherits("QQuickAction") && object->property("text").toString() == text)
            return object;
    }
    return nullptr;
}

void trigger(QObject* action) { QVERIFY(QMetaObject::invokeMethod(action, "trigger")); }

// ZELK_SHOTS_BACKEND=opengl draws through Qt Quick's OpenGL backend;
// otherwise the software one, so no view may need a shader.
bool openGLShots() { return qEnvironmentVariable("ZELK_SHOTS_BACKEND") == u"opengl"_s; }

bool save(const QImage& image, const QString& name)
{
    const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/") + (openGLShots() ? u"opengl"_s : u"software"_s);
    QDir().mkpath(dir);
    return !image.isNull() && image.save(dir + u"/"_s + name + u".png"_s);
}

// One of the root module's views alone in a window of the default size.
std::unique_ptr<QQuickView> showAlone(const QString& file)
{
    return showQuickScreen(QUrl(u"qrc:/qt/qml/Zelk/Shell/"_s + file), {},
                           QSize(ZelkApp::kDefaultWidth, ZelkApp::kDefaultHeight),
                           AppAppearance::shared().windowBackground());
}

constexpr int kAdvancePastThrottle = -1;

// Found in the visual tree, since the bar and the open menus sit outside the
// window's content in the object tree.
QQuickItem* visualItem(QQuickItem* from, const char* type, const QString& text)
{
    // A title's "&" marks its key, not a letter shown.
    if (from->inherits(type) && from->property("text").toString().remove(u'&') == text)
        return from;
    for (QQuickItem* child : from->childItems()) {
        if (QQuickItem* found = visualItem(child, type, text))
            return found;
    }
    return nullptr;
}

// Escape's releases that reach a window. While a reader listens, Qt's
// accessibility bridge holds each key until the reader answers that it
// leaves it, then sends the window a copy; a copy whose window has gone by
// then is never freed, so a test lets its last keys arrive first.
class EscapesArrived : public QObject {
public:
    explicit EscapesArrived(QWindow* window) { window->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            ++count;
        return false;
    }
};

// How far the most distinct pixel of a box is from a background's lightness.
int strongestContrast(const QImage& image, const QRect& box, int backgroundLightness)
{
    int strongest = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x)
            strongest = std::max(strongest, std::abs(image.pixelColor(x, y).lightness() - backgroundLightness));
    }
    return strongest;
}

} // namespace

class TestShell : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(u"zelk-tests"_s);
        QCoreApplication::setApplicationName(u"tst_shell"_s);
        QCoreApplication::setApplicationVersion(u"0.1.0"_s);
        QQuickWindow::setGraphicsApi(openGLShots() ? QSGRendererInterface::OpenGL : QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }

    void cleanup() { AppAppearance::apply(AppearanceMode::light); }

    void activationResyncsAfterTheFirst_data()
    {
        QTest::addColumn<QList<int>>("states");
        QTest::addColumn<int>("resyncs");
        QTest::addColumn<bool>("seenInitial");
        const int active = Qt::ApplicationActive;
        const int inactive = Qt::ApplicationInactive;
        QTest::newRow("first activation is the launch") << QList<int> { active } << 0 << true;
        QTest::newRow("inactive and hidden start nothing")
            << QList<int> { inactive, Qt::ApplicationHidden, Qt::ApplicationSuspended } << 0 << false;
        QTest::newRow("coming back resyncs") << QList<int> { active, inactive, active } << 1 << true;
        QTest::newRow("twice within 30 s resyncs once")
            << QList<int> { active, inactive, active, inactive, active } << 1 << true;
        QTest::newRow("again after 30 s")
            << QList<int> { active, inactive, active, inactive, kAdvancePastThrottle, active } << 2 << true;
    }
    void activationResyncsAfterTheFirst()
    {
        QFETCH(QList<int>, states);
        QFETCH(int, resyncs);
        QFETCH(bool, seenInitial);
        auto* clock = new VirtualClock(1'000'000);
        Shell s { std::unique_ptr<Clock>(clock) };
        QSignalSpy ran(&AppEvents::shared(), &AppEvents::appForegroundResyncDidRun);
        for (int state : states) {
            if (state == kAdvancePastThrottle)
                clock->advance(AppState::kForegroundResyncIntervalMs);
            else
                s.app->handleScenePhaseChange(Qt::ApplicationState(state));
        }
        QCOMPARE(ran.count(), resyncs);
        QCOMPARE(s.app->hasSeenInitialActive(), seenInitial);
    }

    void mediaClientLogsAtDebugLevel()
    {
        setMediaLogLevel(MediaLogLevel::error);
        Shell s;
        QCOMPARE(mediaLogLevel(), MediaLogLevel::debug);
    }

    // The window coming on screen is the first activation: no resync.
    void showingTheWindowIsTheFirstActivation()
    {
        Shell s;
        QSignalSpy ran(&AppEvents::shared(), &AppEvents::appForegroundResyncDidRun);
        QQuickWindow* window = s.show();
        QVERIFY(window);
        QTRY_VERIFY(s.app->hasSeenInitialActive());
        QCOMPARE(ran.count(), 0);
    }

    void closeHidesAndTheWindowComesBack_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("reopen") << u"reopen"_s;
        QTest::newRow("activation") << u"activation"_s;
        QTest::newRow("sign-in link") << u"link"_s;
    }
    void closeHidesAndTheWindowComesBack()
    {
        QFETCH(QString, how);
        Shell s;
        QPointer<QQuickWindow> window = s.show();
        QVERIFY(window);
        QCOMPARE(window->size(), QSize(ZelkApp::kDefaultWidth, ZelkApp::kDefaultHeight));
        QCOMPARE(window->minimumSize(), QSize(900, 600));
        QVERIFY(!QGuiApplication::quitOnLastWindowClosed());

        QVERIFY(!window->close());
        QCoreApplication::processEvents();
        QVERIFY(window);
        QVERIFY(!window->isVisible());

        if (how == u"reopen")
            s.app->appDelegate().applicationShouldHandleReopen();
        else if (how == u"activation")
            s.app->appDelegate().applicationDidBecomeActive();
        else
            s.app->appDelegate().openURLs({ QUrl(u"zelk://auth/callback?token=t"_s) });
        QVERIFY(window->isVisible());
        QCOMPARE(window, s.window());
    }

    void goMenuPostsSwitchChat_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("direction");
        QTest::newRow("previous") << u"Previous Chat"_s << int(Qt::Key_Up) << u"up"_s;
        QTest::newRow("next") << u"Next Chat"_s << int(Qt::Key_Down) << u"down"_s;
    }
    void goMenuPostsSwitchChat()
    {
        QFETCH(QString, text);
        QFETCH(int, key);
        QFETCH(QString, direction);
        Shell s;
        QQuickWindow* window = s.show();
        QVERIFY(window);
        QObject* action = menuAction(window, text);
        QVERIFY(action);
        QSignalSpy posted(&AppEvents::shared(), &AppEvents::switchChat);

        // Signed out there is no chat to go to: the item is off, its keys too.
        QVERIFY(!action->property("enabled").toBool());
        QTest::keyClick(window, Qt::Key(key), Qt::AltModifier);
        QCOMPARE(posted.count(), 0);

        const QString token = s.harness.server.state().createSession(u"usr_ada"_s).token;
        s.app->appDelegate().openURLs({ QUrl(u"zelk://auth/callback?token="_s + token) });
        QTRY_VERIFY_WITH_TIMEOUT(action->property("enabled").toBool(), 10000 * kSlowdown);

        trigger(action);
        QCOMPARE(posted.count(), 1);
        QCOMPARE(posted.takeFirst().first().toString(), direction);

        QTest::keyClick(window, Qt::Key(key), Qt::AltModifier);
        QCOMPARE(posted.count(), 1);
        QCOMPARE(posted.takeFirst().first().toString(), direction);
    }

    // The menus say their keys, in the platform's spelling, and a click on the
    // menu bar opens them as a person would.
    void menusShowTheirShortcuts_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void menusShowTheirShortcuts()
    {
        QFETCH(bool, dark);
        Shell s;
        QQuickWindow* window = s.show();
        QVERIFY(window);
        AppAppearance::apply(dark ? AppearanceMode::dark : AppearanceMode::light);

        const auto itemFor
            = [window](const char* type, const QString& text) { return visualItem(window->contentItem(), type, text); };
        // Opens a menu by a click on its title in the bar, as a person would.
        const auto open = [&](const QString& title) {
            QQuickItem* bar = itemFor("QQuickMenuBarItem", title);
            QVERIFY2(bar, qPrintable(title));
            QTest::mouseClick(window, Qt::LeftButton, {}, bar->mapToScene(bar->boundingRect().center()).toPoint());
        };
        const struct {
            QString menu;
            QString text;
            QString keys;
        } expected[] = { { u"File"_s, u"Quit"_s, u"Ctrl+Q"_s },
                         { u"Go"_s, u"Previous Chat"_s, u"Alt+Up"_s },
                         { u"Go"_s, u"Next Chat"_s, u"Alt+Down"_s },
                         { u"Help"_s, u"Check for Updates..."_s, QString() } };
        for (const auto& [menu, text, keys] : expected) {
            open(menu);
            QQuickItem* item = nullptr;
            QTRY_VERIFY2((item = itemFor("QQuickMenuItem", text)) && item->isVisible(), qPrintable(text));
            QCOMPARE(item->property("shortcutText").toString(), keys);
            QTest::keyClick(window, Qt::Key_Escape);
            QTRY_VERIFY(!item->isVisible() || !item->window());
        }
        // The same menus by keyboard alone: F10, then Alt and a title's letter.
        const struct {
            int key;
            Qt::KeyboardModifiers modifiers;
            QString text;
        } byKeys[] = { { Qt::Key_F10, {}, u"Quit"_s },
                       { Qt::Key_F, Qt::AltModifier, u"Quit"_s },
                       { Qt::Key_G, Qt::AltModifier, u"Previous Chat"_s },
                       { Qt::Key_H, Qt::AltModifier, u"Check for Updates..."_s } };
        for (const auto& [key, modifiers, text] : byKeys) {
            QTest::keyClick(window, Qt::Key(key), modifiers);
            QQuickItem* item = nullptr;
            QTRY_VERIFY2((item = itemFor("QQuickMenuItem", text)) && item->isVisible(), qPrintable(text));
            QTest::keyClick(window, Qt::Key_Escape);
            QTRY_VERIFY(!item->isVisible() || !item->window());
        }

        // Signed out, Go's items are off; Quit is on and must read clearly.
        open(u"File"_s);
        QQuickItem* quit = itemFor("QQuickMenuItem", u"Quit"_s);
        QTRY_VERIFY(quit && quit->isVisible());
        // The probe below reads the menu once its opening has ended.
        QTRY_VERIFY_WITH_TIMEOUT(settled(window->contentItem()), 20000 * kSlowdown);
        const QImage shot = window->grabWindow();
        QVERIFY(save(shot, dark ? u"shell_menu_file_dark"_s : u"shell_menu_file_light"_s));

        // Text and keys both stand out of the menu's own background.
        QQuickItem* hint = nullptr;
        for (QQuickItem* child : quit->findChildren<QQuickItem*>()) {
            if (child->property("text").toString() == u"Ctrl+Q"_s)
                hint = child;
        }
        QVERIFY(hint && hint->isVisible());
        const QRect box = hint->mapRectToScene(hint->boundingRect()).toAlignedRect() & shot.rect();
        QVERIFY(!box.isEmpty());
        const int strongest
            = strongestContrast(shot, box, shot.pixelColor(box.left() - 4, box.center().y()).lightness());
        QVERIFY2(strongest >= 80, qPrintable(u"contrast %1"_s.arg(strongest)));
        QTest::keyClick(window, Qt::Key_Escape);
    }

    // A screen built beneath a menu opened by keys (the sign-in screen after
    // signing out here; late, on a slow machine, at launch) asks for the keys
    // as it appears: the menu keeps them, and Escape still closes it.
    void aScreenBuiltBeneathAnOpenMenuLeavesItTheKeys()
    {
        Shell s;
        QQuickWindow* window = s.showMain();
        QVERIFY(window);
        QTest::keyClick(window, Qt::Key_F10);
        QQuickItem* quit = nullptr;
        QTRY_VERIFY((quit = visualItem(window->contentItem(), "QQuickMenuItem", u"Quit"_s)) && quit->hasActiveFocus());

        runTask(s.app->appState().signOut());
        QTRY_COMPARE(s.app->contentViewModel()->content(), ContentViewModel::Content::Auth);
        // The sign-in screen asks half a second after it appears.
        QTest::qWait(1500 * kSlowdown);
        QQuickItem* keys = window->activeFocusItem();
        QVERIFY2(quit->isVisible() && quit->hasActiveFocus(), keys ? keys->metaObject()->className() : "nothing");
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!quit->isVisible() || !quit->window());
    }

    // The menu bar follows the appearance at once, each time it changes,
    // with titles that read on it.
    void theMenuBarFollowsTheAppearance()
    {
        Shell s;
        QQuickWindow* window = s.showMain();
        QVERIFY(window);
        QQuickItem* bar = nullptr;
        const std::function<void(QQuickItem*)> findBar = [&](QQuickItem* from) {
            if (from->inherits("QQuickMenuBar"))
                bar = from;
            for (QQuickItem* child : from->childItems())
                findBar(child);
        };
        findBar(window->contentItem());
        QVERIFY(bar);
        QQuickItem* title = nullptr;
        const std::function<QQuickItem*(QQuickItem*)> findTitle = [&](QQuickItem* from) -> QQuickItem* {
            // Its text carries the mnemonic ("&File").
            if (from->inherits("QQuickMenuBarItem") && from->property("text").toString().remove(u'&') == u"File"_s)
                return from;
            for (QQuickItem* child : from->childItems()) {
                if (QQuickItem* found = findTitle(child))
                    return found;
            }
            return nullptr;
        };
        QVERIFY((title = findTitle(bar)));
        for (const bool dark : { false, true, false, true }) {
            AppAppearance::apply(dark ? AppearanceMode::dark : AppearanceMode::light);
            QTest::qWait(300);
            // On X what the window shows (the software renderer repaints
            // only what changed); offscreen the scene drawn afresh.
            const QImage shot = QGuiApplication::platformName() == u"xcb"_s
                ? window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32)
                : window->grabWindow();
            const QRectF sceneBar = bar->mapRectToScene(bar->boundingRect());
            // Beside the last title, where only the bar's own background is.
            const QPoint empty(int(sceneBar.right()) - 8, int(sceneBar.center().y()));
            const int lightness = shot.pixelColor(empty).lightness();
            QVERIFY2(dark ? lightness < 110 : lightness > 150,
                     qPrintable(u"%1: the bar's lightness %2"_s.arg(dark ? u"dark"_s : u"light"_s).arg(lightness)));
            const QRect box = title->mapRectToScene(title->boundingRect()).toAlignedRect() & shot.rect();
            const int contrast = strongestContrast(shot, box, lightness);
            QVERIFY2(contrast >= 80, qPrintable(u"title contrast %1"_s.arg(contrast)));
            QVERIFY(save(shot, dark ? u"shell_menu_bar_dark"_s : u"shell_menu_bar_light"_s));
        }
    }

    // QML reaches the application's own objects, never fresh ones, and the
    // engine does not own them.
    void qmlSingletonsAreTheApplicationsOwn()
    {
        Shell s;
        QVERIFY(s.show());
        QQmlEngine& engine = s.app->engine();
        auto instance = [&engine](const char* name) {
            return engine.singletonInstance<QObject*>(qmlTypeId("Zelk.Shell", 1, 0, name));
        };
        const std::pair<const char*, QObject*> expected[] {
            { "ZelkApp", s.app.get() },
            { "AppState", &s.app->appState() },
            { "SoftwareUpdater", s.app->softwareUpdater() },
            { "ContentViewModel", s.app->contentViewModel() },
        };
        for (const auto& [name, object] : expected) {
            QVERIFY2(object && instance(name) == object, name);
            QCOMPARE(QJSEngine::objectOwnership(object), QJSEngine::CppOwnership);
        }
    }

    void checkForUpdatesFollowsTheFramework()
    {
        Shell s { std::make_unique<SystemClock>(0.01), false };
        QQuickWindow* window = s.show();
        QVERIFY(window);
        QObject* check = menuAction(window, u"Check for Updates..."_s);
        QVERIFY(check);
        QVERIFY(!check->property("enabled").toBool());
        trigger(check);
        QCOMPARE(s.updates->checks, 0);

        s.updates->report(true);
        QVERIFY(check->property("enabled").toBool());
        trigger(check);
        QCOMPARE(s.updates->checks, 1);

        // A check under way.
        s.updates->report(false);
        QVERIFY(!check->property("enabled").toBool());
    }

    void openURLs_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("none") << QList<QUrl> {}
                              << QStringList { u"[AppDelegate] application(_:open:) called with 0 URLs"_s,
                                               u"[AppDelegate] No URLs received"_s };
        QTest::newRow("two, the first only")
            << QList<QUrl> { QUrl(u"zelk://auth/callback?token=first-secret"_s),
                             QUrl(u"zelk://auth/other?token=second-secret"_s) }
            << QStringList { u"[AppDelegate] application(_:open:) called with 2 URLs"_s,
                             u"[AppDelegate] Received URL: zelk://auth/callback"_s,
                             u"[AppDelegate] Posting authCallback notification"_s };
    }
    void openURLs()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QStringList, logged);
        Shell s;
        QVERIFY(s.show());
        QSignalSpy posted(&AppEvents::shared(), &AppEvents::authCallback);
        LogCapture log;
        s.app->appDelegate().openURLs(urls);

        QCOMPARE(posted.count(), urls.isEmpty() ? 0 : 1);
        if (!urls.isEmpty())
            QCOMPARE(posted.first().first().toUrl(), urls.first());
        QStringList own;
        for (const QString& line : log.lines()) {
            QVERIFY2(!line.contains(u"secret"_s), qPrintable(line));
            if (line.startsWith(u"[AppDelegate]"_s))
                own.append(line);
        }
        QCOMPARE(own, logged);
    }

    // The link that started the application signs in once the root view
    // listens, and the main window shows the workspace.
    void linkBeforeTheWindowSignsInAfterIt()
    {
        Shell s;
        const QString token = s.harness.server.state().createSession(u"usr_ada"_s).token;
        QSignalSpy posted(&AppEvents::shared(), &AppEvents::authCallback);
        LogCapture log;
        const QUrl link(u"zelk://auth/callback?token="_s + token);
        s.app->appDelegate().openURLs({ link });
        QCOMPARE(posted.count(), 0);

        QQuickWindow* window = s.show();
        QVERIFY(window);
        QCOMPARE(posted.count(), 1);
        QCOMPARE(posted.first().first().toUrl(), link);

        ContentViewModel& root = *s.app->contentViewModel();
        QTRY_COMPARE_WITH_TIMEOUT(root.content(), ContentViewModel::Content::Main, 5000 * kSlowdown);
        QTRY_VERIFY_WITH_TIMEOUT(!root.showSplash(), 5000 * kSlowdown);
        QQuickItem* name = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((name = window->findChild<QQuickItem*>(u"workspaceName"_s))
                                     && name->property("text").toString() == u"ACME DEMO"_s,
                                 5000 * kSlowdown);
        QTest::qWait(400);
        QVERIFY(save(window->grabWindow(), u"shell_main_signed_in"_s));
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(token), qPrintable(line));
    }

    // Once the launch knows who is signed in, the main view is built beneath
    // the splash, hidden and beyond the keys' reach, and the same view shows
    // when the splash lifts; signed out, nothing is built there.
    void mainViewIsBuiltBeneathTheSplash_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in") << true;
        QTest::newRow("signed out") << false;
    }
    void mainViewIsBuiltBeneathTheSplash()
    {
        QFETCH(bool, signedIn);
        // A launch logs no warning of the QML engine (a component that is not
        // ready, a binding that fails), under either renderer.
        QTest::failOnWarning(QRegularExpression(u"^(qrc:|file:|QQml|QML )"_s));
        auto* clock = new VirtualClock(1'000'000);
        Shell s { std::unique_ptr<Clock>(clock) };
        if (signedIn)
            s.harness.signIn(u"usr_ada"_s);
        QQuickWindow* window = s.show();
        QVERIFY(window);
        ContentViewModel& root = *s.app->contentViewModel();
        AppState& state = s.app->appState();
        QTRY_VERIFY_WITH_TIMEOUT(state.isSessionChecked(), 10000 * kSlowdown);
        QCOMPARE(root.content(), ContentViewModel::Content::Nothing);
        QVERIFY(root.showSplash());
        QCOMPARE(root.preparesMain(), signedIn);

        QPointer<QQuickItem> main;
        if (signedIn) {
            QTRY_VERIFY_WITH_TIMEOUT((main = findQuickItem(window->contentItem(), u"mainView"_s)), 10000 * kSlowdown);
            QVERIFY(!main->isVisible());
            QQuickItem* list = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((list = findQuickItem(main, u"sidebarList"_s))
                                         && list->property("count").toInt() > 0,
                                     10000 * kSlowdown);
            QVERIFY(!window->activeFocusItem() || !main->isAncestorOf(window->activeFocusItem()));
        } else {
            QTest::qWait(200);
            QVERIFY(!findQuickItem(window->contentItem(), u"mainView"_s));
        }

        while (!state.isInitialized() && clock->advanceToNext()) { }
        QVERIFY(state.isInitialized());
        QVERIFY(!root.preparesMain());
        if (signedIn) {
            QCOMPARE(root.content(), ContentViewModel::Content::Main);
            QCOMPARE(findQuickItem(window->contentItem(), u"mainView"_s), main.data());
            QVERIFY(main->isVisible());
        } else {
            QCOMPARE(root.content(), ContentViewModel::Content::Auth);
            QTRY_VERIFY(findQuickItem(window->contentItem(), u"emailField"_s));
            QVERIFY(!findQuickItem(window->contentItem(), u"mainView"_s));
        }
    }

    // The profile card comes from its own file, made only for a profile
    // that needs completing, over the main window once the splash lifts.
    void profileCardIsMadeOnlyWhenDue_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("due");
        QTest::newRow("no name, no picture") << u"usr_dee"_s << true;
        QTest::newRow("complete") << u"usr_ada"_s << false;
    }
    void profileCardIsMadeOnlyWhenDue()
    {
        QFETCH(QString, user);
        QFETCH(bool, due);
        QTest::failOnWarning(QRegularExpression(u"^(qrc:|file:|QQml|QML )"_s));
        auto* clock = new VirtualClock(1'000'000);
        Shell s { std::unique_ptr<Clock>(clock) };
        s.harness.signIn(user);
        QQuickWindow* window = s.show();
        QVERIFY(window);
        AppState& state = s.app->appState();
        QTRY_VERIFY_WITH_TIMEOUT(state.isSessionChecked(), 10000 * kSlowdown);
        while (!state.isInitialized() && clock->advanceToNext()) { }
        ContentViewModel& root = *s.app->contentViewModel();
        QCOMPARE(root.content(), ContentViewModel::Content::Main);
        QCOMPARE(root.showProfileCompletion(), due);
        if (!due) {
            QTest::qWait(200);
            QVERIFY(!findQuickItem(window->contentItem(), u"avatarPreview"_s));
            return;
        }
        QQuickItem* preview = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((preview = findQuickItem(window->contentItem(), u"avatarPreview"_s)),
                                 5000 * kSlowdown);
        QTRY_VERIFY_WITH_TIMEOUT(preview->isVisible(), 5000 * kSlowdown);
        // Faded in, in both appearances.
        QTest::qWait(600);
        QVERIFY(save(window->grabWindow(), u"shell_profile_card_light"_s));
        AppAppearance::apply(AppearanceMode::dark);
        QTest::qWait(400);
        QVERIFY(save(window->grabWindow(), u"shell_profile_card_dark"_s));
    }

    // The viewer layer over the sign-in screen: it takes the clicks while an
    // attachment is open and lets them through once it has faded; the same
    // attachment again finds its viewer, another gets a new one.
    void viewerLayerTakesClicksOnlyWhileOpen()
    {
        Shell s;
        QQuickWindow* window = s.show();
        QVERIFY(window);
        ContentViewModel& root = *s.app->contentViewModel();
        QTRY_VERIFY_WITH_TIMEOUT(!root.showSplash() && root.content() == ContentViewModel::Content::Auth,
                                 5000 * kSlowdown);
        QQuickItem* field = nullptr;
        QTRY_VERIFY((field = findQuickItem(window->contentItem(), u"emailField"_s)));
        // The screen gives the field the keys a moment after it shows; on a
        // slow run that could land after the click below and pass for it.
        QTRY_VERIFY(field->hasActiveFocus());
        QQuickItem* layer = findQuickItem(window->contentItem(), u"viewerLayer"_s);
        QVERIFY(layer);
        QVERIFY(!layer->isVisible());
        const QPoint onField = field->mapToScene(QPointF(field->width() / 2, field->height() / 2)).toPoint();
        const auto open = [&](const QString& id, AttachmentType type) {
            s.app->appState().setViewingAttachment(
                Attachment { id, type, u"http://127.0.0.1:9/"_s + id, id + u".png"_s, u"image/png"_s, 10 });
        };

        open(u"att_1"_s, AttachmentType::image);
        QTRY_COMPARE(layer->opacity(), 1.0);
        QVERIFY(layer->isEnabled());
        const QPointer<QQuickItem> first = findQuickItem(layer, u"imageViewerOverlay"_s);
        QVERIFY(first);
        field->setFocus(false);
        window->contentItem()->forceActiveFocus();
        QVERIFY(!field->hasActiveFocus());
        QTest::mouseClick(window, Qt::LeftButton, {}, onField);
        QVERIFY(!field->hasActiveFocus());

        root.closeAttachmentViewer();
        QTRY_VERIFY(!layer->isVisible());
        QVERIFY(!layer->isEnabled());
        QTest::mouseClick(window, Qt::LeftButton, {}, onField);
        QTRY_VERIFY(field->hasActiveFocus());

        open(u"att_1"_s, AttachmentType::image);
        QTRY_COMPARE(layer->opacity(), 1.0);
        QCOMPARE(findQuickItem(layer, u"imageViewerOverlay"_s), first.data());
        root.closeAttachmentViewer();
        open(u"att_2"_s, AttachmentType::image);
        QTRY_VERIFY(!first);
        QVERIFY(findQuickItem(layer, u"imageViewerOverlay"_s));
        open(u"att_3"_s, AttachmentType::video);
        QTRY_VERIFY(findQuickItem(layer, u"videoPlayerOverlay"_s));
        QVERIFY(!findQuickItem(layer, u"imageViewerOverlay"_s));
    }

    void viewsDrawn_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("dark");
        QTest::newRow("prompt light") << u"NotificationPromptOverlay.qml"_s << false;
        QTest::newRow("prompt dark") << u"NotificationPromptOverlay.qml"_s << true;
        QTest::newRow("loading light") << u"LoadingView.qml"_s << false;
        QTest::newRow("loading dark") << u"LoadingView.qml"_s << true;
    }
    void viewsDrawn()
    {
        QFETCH(QString, file);
        QFETCH(bool, dark);
        AppAppearance::apply(dark ? AppearanceMode::dark : AppearanceMode::light);
        std::unique_ptr<QQuickView> view = showAlone(file);
        QVERIFY(view);
        view->setColor(AppAppearance::shared().windowBackground());
        QTest::qWait(300);
        const QImage image = view->grabWindow();
        const QString name = u"shell_"_s + QFileInfo(file).baseName() + (dark ? u"_dark"_s : u"_light"_s);
        QVERIFY(save(image, name));

        const QColor background = AppAppearance::shared().windowBackground();
        // The card stands out of the dimmed window in the window's own colour.
        if (auto* card = view->rootObject()->findChild<QQuickItem*>(u"card"_s)) {
            const QPointF inside = card->mapToScene(QPointF(12, card->height() / 2));
            QCOMPARE(image.pixelColor(inside.toPoint()).rgb(), background.rgb());
        }
        // The progress indicator can be seen on either background.
        if (auto* indicator = view->rootObject()->findChild<QQuickItem*>(u"indicator"_s)) {
            const QRect box = indicator->mapRectToScene(indicator->boundingRect()).toAlignedRect() & image.rect();
            const int strongest = strongestContrast(image, box, background.lightness());
            QVERIFY2(strongest >= 80, qPrintable(u"contrast %1"_s.arg(strongest)));
        }
    }

    // A screen reader that has read the menu bar: the quit and the
    // teardown after it end cleanly. Qt 6.4's menu bar, destroyed with its
    // items, crashed the client there. Run on the accessibility bus alone
    // (tst_shell_bus), as it quits the application.
    void quitAfterAReaderReadTheMenus()
    {
        if (!qEnvironmentVariableIsSet("ZELK_ACCESSIBILITY_BUS"))
            QSKIP("on the accessibility bus only (tst_shell_bus)");
        auto s = std::make_unique<Shell>();
        QQuickWindow* window = s->show();
        QVERIFY(window);
        BusReader reader(QStringLiteral(ZELK_SYSTEM_PYTHON), QStringLiteral(ZELK_ATSPI_READER));
        QVERIFY(reader.start());
        const auto readTheMenus = [&reader] {
            const QJsonArray nodes = reader.dump();
            return std::any_of(nodes.begin(), nodes.end(),
                               [](const QJsonValue& node) { return node.toObject().value(u"name"_s) == u"Help"_s; });
        };
        QVERIFY(QTest::qWaitFor(readTheMenus, 10000 * kSlowdown));
        QTimer::singleShot(0, window, [] { ZelkApp::running()->quit(); });
        QTimer::singleShot(5000 * kSlowdown, window, [] { QCoreApplication::exit(3); });
        QCOMPARE(QCoreApplication::exec(), 0);
        s.reset();
    }

    // Signing in by keys as a reader hears it: the link's notice once, and
    // nothing nameless as the sign-in screen gives way to the window. Qt
    // shows each part of a destroyed view again for a moment, and the
    // notice, still held, was heard a second time with no name.
    void signingInTellsTheLinkOnce()
    {
        if (!qEnvironmentVariableIsSet("ZELK_ACCESSIBILITY_BUS"))
            QSKIP("on the accessibility bus only (tst_shell_bus)");
        // In real time: the reader hears the notice before the session is
        // found.
        Shell s(std::make_unique<SystemClock>());
        s.harness.server.state().signIn.autoVerify = true;
        QQuickWindow* window = s.show();
        QVERIFY(window);
        ContentViewModel& root = *s.app->contentViewModel();
        QTRY_VERIFY_WITH_TIMEOUT(root.content() == ContentViewModel::Content::Auth && !root.showSplash(),
                                 10000 * kSlowdown);
        QTRY_VERIFY_WITH_TIMEOUT(
            window->activeFocusItem() && window->activeFocusItem()->objectName() == u"emailField"_s, 5000 * kSlowdown);
        BusReader reader(QStringLiteral(ZELK_SYSTEM_PYTHON), QStringLiteral(ZELK_ATSPI_READER));
        QVERIFY(reader.start());
        // Still held when the session is found, however long the poll takes.
        QQuickItem* notice = findQuickItem(window->contentItem(), u"signInNotice"_s);
        QVERIFY(notice);
        notice->setProperty("holdMs", 60000);
        for (const QChar c : u"ada@zelk.test"_s)
            QTest::keyClick(window, c.toLatin1());
        QTest::keyClick(window, Qt::Key_Return);
        const QJsonObject link = reader.next(u"notification"_s, 10000).value(u"notification"_s).toObject();
        QCOMPARE(link.value(u"name"_s).toString(), u"Link sent. Check your inbox at ada@zelk.test"_s);
        QTRY_VERIFY_WITH_TIMEOUT(root.content() == ContentViewModel::Content::Main, 15000 * kSlowdown);
        const QStringList told = reader.namesWithin(u"notification"_s, 2000 * kSlowdown);
        QVERIFY2(!told.contains(QString()), qPrintable(told.join(u" | "_s)));
    }

    // Alt and a title's letter open that menu with the keys on its first
    // item, so a reader hears the item and not only the bar; F10 the same.
    // (Signed out, Go's items are off and take no keys.)
    // The keys go as a keyboard sends them: Alt down before the letter and
    // up after it (QTest's click with a modifier sends Alt down late).
    void altLetterOpensItsMenuOnItsFirstItem()
    {
        if (!qEnvironmentVariableIsSet("ZELK_ACCESSIBILITY_BUS"))
            QSKIP("on the accessibility bus only (tst_shell_bus)");
        Shell s;
        QQuickWindow* window = s.show();
        QVERIFY(window);
        BusReader reader(QStringLiteral(ZELK_SYSTEM_PYTHON), QStringLiteral(ZELK_ATSPI_READER));
        QVERIFY(reader.start());
        EscapesArrived escapes(window);
        const auto press = [window](int key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
            qt_handleKeyEvent(window, QEvent::KeyPress, key, modifiers, text);
            QTest::qWait(30);
            qt_handleKeyEvent(window, QEvent::KeyRelease, key, modifiers, text);
        };
        const auto heardAfter = [&](Qt::Key key, bool withAlt) {
            (void)reader.linesWithin(u"focus"_s, 1500);
            if (withAlt) {
                qt_handleKeyEvent(window, QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier);
                QTest::qWait(30);
                press(key, Qt::AltModifier, QKeySequence(key).toString().toLower());
                qt_handleKeyEvent(window, QEvent::KeyRelease, Qt::Key_Alt, Qt::AltModifier);
            } else {
                press(key, Qt::NoModifier);
            }
            QStringList heard;
            for (const QJsonObject& line : reader.linesWithin(u"focus"_s, 1500))
                heard << line.value(u"focus"_s).toObject().value(u"name"_s).toString();
            const int before = escapes.count;
            QTest::keyClick(window, Qt::Key_Escape);
            // Its press is handed on before its release.
            if (!QTest::qWaitFor([&] { return escapes.count > before; }, 5000 * kSlowdown))
                heard << u"(Escape never arrived)"_s;
            return heard;
        };
        const struct {
            Qt::Key key;
            bool withAlt;
            QString first;
        } rows[] = { { Qt::Key_F, true, u"Quit"_s },
                     { Qt::Key_H, true, u"Check for Updates..."_s },
                     { Qt::Key_F10, false, u"Quit"_s } };
        for (const auto& [key, withAlt, first] : rows) {
            const QStringList heard = heardAfter(key, withAlt);
            QVERIFY2(!heard.isEmpty() && heard.last() == first, qPrintable(heard.join(u" | "_s)));
        }
    }

    // Quit, from the menu or its shortcut, ends the event loop with 0; the
    // window refusing the close Qt sends it on the way must not cancel it.
    // Last, since the application has quit afterwards.
    void quitEndsTheEventLoop_data()
    {
        QTest::addColumn<bool>("byShortcut");
        QTest::newRow("File > Quit") << false;
        QTest::newRow("Ctrl+Q") << true;
    }
    void quitEndsTheEventLoop()
    {
        QFETCH(bool, byShortcut);
        Shell s;
        QQuickWindow* window = s.show();
        QVERIFY(window);
        QObject* quit = menuAction(window, u"Quit"_s);
        QVERIFY(quit);
        QTimer::singleShot(0, window, [window, quit, byShortcut] {
            if (byShortcut)
                QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
            else
                QMetaObject::invokeMethod(quit, "trigger");
        });
        // A cancelled quit leaves the loop running: end it with another code.
        QTimer::singleShot(5000 * kSlowdown, window, [] { QCoreApplication::exit(3); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

// A QApplication, as the client runs.
ZELK_TEST_MAIN_WITH(TestShell, QApplication)
#include "tst_shell.moc"
