#include "shell/ZelkApp.h"

#include "feedback/FeedbackScreenshotProvider.h"
#include "message/VideoPlayerImport.h"
#include "platform/AfterFirstFrame.h"
#include "platform/MediaLog.h"
#include "platform/PushRegistration.h"
#include "platform/SoftwareUpdate.h"
#include "realtime/NotificationService.h"
#include "session/AppEvents.h"
#include "session/AppState.h"
#include "session/FrameMarks.h"
#include "session/PushRegistrar.h"
#include "session/SoftwareUpdater.h"
#include "shell/ContentViewModel.h"
#include "ui/IconProvider.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QWindow>

namespace {

ZelkApp* runningApp = nullptr;

const QUrl& mainWindowUrl()
{
    static const QUrl url(QStringLiteral("qrc:/qt/qml/Zelk/Shell/Main.qml"));
    return url;
}

} // namespace

ZelkApp::ZelkApp()
    : ZelkApp(Options {})
{
}

ZelkApp* ZelkApp::running() { return runningApp; }

ZelkApp::ZelkApp(Options options, QObject* parent)
    : QObject(parent)
    , m_updates(options.updates ? std::move(options.updates) : std::make_unique<DesktopSoftwareCentre>())
    , m_appDelegate(m_deepLinks)
    , m_settings(std::make_unique<QSettings>())
    , m_engine(std::make_unique<QQmlApplicationEngine>())
{
    // The window's modules and files load on the engine's thread while the
    // state is built here; showWindow() waits only for what is left. Types
    // only: nothing of the window is made yet.
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    addVideoPlayerImportPath(*m_engine);
    m_windowTypes = std::make_unique<QQmlComponent>(m_engine.get(), mainWindowUrl(), QQmlComponent::Asynchronous);
    m_appState = std::make_unique<AppState>(std::move(options.appState));
    setMediaLogLevel(MediaLogLevel::debug);
    PushRegistration* push = options.push ? options.push.release() : new LinuxPushRegistration();
    m_pushRegistrar = std::make_unique<PushRegistrar>(push, *m_settings, m_appState->authService().api());
    PushRegistrar* registrar = m_pushRegistrar.get();
    m_appDelegate.registerForRemoteNotifications = [registrar] { registrar->registerForRemoteNotifications(); };
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &ZelkApp::handleScenePhaseChange);
    Q_ASSERT_X(!runningApp, "ZelkApp", "one application per process");
    runningApp = this;
}

namespace {

// Qt 6.4's menu bar, once a screen reader has read it, crashes when it is
// destroyed with its items: the last change of an item reaches the bar half
// gone. Its items are taken out and destroyed first, while it is whole.
void releaseMenuBar(QObject* window)
{
    auto* bar = qvariant_cast<QQuickItem*>(window->property("menuBar"));
    if (!bar)
        return;
    for (;;) {
        QQuickItem* item = nullptr;
        if (!QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, 0)) || !item
            || !QMetaObject::invokeMethod(bar, "removeItem", Q_ARG(QQuickItem*, item)))
            return;
        delete item;
    }
}

} // namespace

ZelkApp::~ZelkApp()
{
    if (m_engine) {
        for (QObject* root : m_engine->rootObjects())
            releaseMenuBar(root);
    }
    if (runningApp == this)
        runningApp = nullptr;
}

bool ZelkApp::showWindow()
{
    if (!m_softwareUpdater)
        m_softwareUpdater = std::make_unique<SoftwareUpdater>(std::move(m_updates));
    if (!m_contentViewModel)
        m_contentViewModel
            = std::make_unique<ContentViewModel>(*m_appState, ReleaseNotesService::shared(), m_appState->clock());
    m_engine->addImageProvider(QStringLiteral("icon"), new IconProvider);
    m_engine->addImageProvider(FeedbackScreenshotProvider::kName, new FeedbackScreenshotProvider);
    m_engine->load(mainWindowUrl());
    m_windowTypes.reset();
    if (m_engine->rootObjects().isEmpty()) {
        AfterFirstFrame::release();
        return false;
    }
    // A conversation left open behind a hidden window is not on screen.
    const QPointer<QWindow> window = qobject_cast<QWindow*>(m_engine->rootObjects().constFirst());
    if (auto* quick = qobject_cast<QQuickWindow*>(window.data())) {
        if (FrameMarks::wanted())
            new FrameMarks(quick);
        connect(
            quick, &QQuickWindow::frameSwapped, this, [] { AfterFirstFrame::release(); },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    } else {
        AfterFirstFrame::release();
    }
    m_appState->notificationService().isWindowOnScreen = [window] {
        return window && window->isVisible() && QGuiApplication::applicationState() == Qt::ApplicationActive;
    };
    // The root view listens now: links held since launch reach it.
    m_deepLinks.setListener([](const QList<QUrl>& urls) {
        if (!urls.isEmpty())
            Q_EMIT AppEvents::shared().authCallback(urls.first());
    });
    m_appDelegate.applicationDidFinishLaunching();
    return true;
}

void ZelkApp::handleScenePhaseChange(Qt::ApplicationState state)
{
    if (state != Qt::ApplicationActive)
        return;
    if (!m_hasSeenInitialActive) {
        m_hasSeenInitialActive = true;
        return;
    }
    m_appDelegate.applicationDidBecomeActive();
    m_appState->performForegroundResync();
}

void ZelkApp::postSwitchChat(const QString& direction) { Q_EMIT AppEvents::shared().switchChat(direction); }

void ZelkApp::quit() { QCoreApplication::quit(); }
