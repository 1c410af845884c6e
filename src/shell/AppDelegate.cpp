/*
 * Brings the one window up at launch, activation and relaunch, and keeps it alive when the user
 * closes it. AppDelegate's entry points find the window through WindowFront and pass it to
 * configureWindow, which puts the shared WindowCloseProxy on it. The proxy turns a close into a
 * hide until its QuitWatch, sitting on the application object, has seen a quit event. URLs bring
 * the window forward the same way before one goes to the inbox.
 */
#include "shell/AppDelegate.h"

#include "model/Log.h"
#include "platform/DeepLink.h"
#include "platform/ThreadHandover.h"
#include "platform/WindowFront.h"
#include "ui/AppAppearance.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

namespace {

const QLatin1StringView kAppDelegateTag("[AppDelegate]");

} // namespace

WindowCloseProxy::QuitWatch::QuitWatch(bool& quitting, QObject* parent)
    : QObject(parent)
    , m_quitting(quitting)
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool WindowCloseProxy::QuitWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != QCoreApplication::instance())
        return false;
    // Other threads queue calls to the application too.
    ThreadHandover::receive();
    // Filters run before the application handles the event, so the flag is up before the quit
    // sends its closes to the windows.
    if (event->type() == QEvent::Quit)
        m_quitting = true;
    return false;
}

WindowCloseProxy::WindowCloseProxy(QObject* parent)
    : QObject(parent)
{
}

bool WindowCloseProxy::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && !m_quitting) {
        if (auto* window = qobject_cast<QWindow*>(watched)) {
            // Both are needed: the ignored event tells the sender that the close was refused, and
            // returning true keeps it from the window's own handling.
            event->ignore();
            window->hide();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

AppDelegate::AppDelegate(DeepLinkInbox& inbox, QObject* parent)
    : QObject(parent)
    , m_inbox(inbox)
{
    // Closing the window hides it; only Quit ends the application.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    AppAppearance::applyStored();
    if (registerForRemoteNotifications)
        registerForRemoteNotifications();
    const QPointer<AppDelegate> self(this);
    // If the second try finds no window either, a later activation or reopen configures it.
    QTimer::singleShot(0, this, [self] {
        if (self && !self->configureMainWindow()) {
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->configureMainWindow();
            });
        }
    });
}

bool AppDelegate::configureMainWindow()
{
    QWindow* window = WindowFront::firstWindowWithContent();
    if (!window)
        return false;
    configureWindow(window);
    WindowFront::bringToFront(window, {});
    return true;
}

void AppDelegate::configureWindow(QWindow* window)
{
    // Activations and reopens come through here again and again with the same window.
    // m_configuredWindow empties itself when its window is destroyed, and a new window then gets
    // the filter.
    if (m_configuredWindow == window)
        return;
    m_configuredWindow = window;
    if (!m_windowCloseProxy)
        m_windowCloseProxy = new WindowCloseProxy(this);
    window->installEventFilter(m_windowCloseProxy);
}

void AppDelegate::applicationDidBecomeActive()
{
    QWindow* window = WindowFront::firstWindowWithContent();
    if (!window)
        return;
    configureWindow(window);
    // Only a hidden window needs this, such as one closed earlier.
    if (!window->isVisible())
        WindowFront::bringToFront(window, {});
}

void AppDelegate::applicationShouldHandleReopen(const QString& activationToken)
{
    if (QWindow* window = WindowFront::firstWindowWithContent()) {
        configureWindow(window);
        WindowFront::bringToFront(window, activationToken);
    }
}

void AppDelegate::openURLs(const QList<QUrl>& urls, const QString& activationToken)
{
    Log::line(kAppDelegateTag, QStringLiteral("application(_:open:) called with %1 URLs").arg(urls.size()));
    if (urls.isEmpty()) {
        Log::line(kAppDelegateTag, QStringLiteral("No URLs received"));
        return;
    }
    // Only the first URL is opened; with three, the others count in the log line alone.
    const QUrl& url = urls.first();
    Log::line(kAppDelegateTag, QStringLiteral("Received URL: ") + DeepLinkInbox::loggable(url));
    applicationShouldHandleReopen(activationToken);
    Log::line(kAppDelegateTag, QStringLiteral("Posting authCallback notification"));
    m_inbox.open({ url });
}
