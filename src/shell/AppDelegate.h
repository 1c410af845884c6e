#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWindow>

#include <functional>

class DeepLinkInbox;

// Keeps a close of the window from destroying it: the window only hides,
// with its state, and the application goes on running. Quitting closes every
// window first and gives up if one refuses, so once a quit has begun the
// closes it sends go through.
class WindowCloseProxy final : public QObject {
    Q_OBJECT

public:
    explicit WindowCloseProxy(QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Sees every event of the GUI thread, so it reads only those sent to the
    // application: the rest may have been posted by one of Qt's threads.
    class QuitWatch final : public QObject {
    public:
        explicit QuitWatch(bool& quitting, QObject* parent);

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override;

    private:
        bool& m_quitting;
    };

    bool m_quitting = false;
    QuitWatch m_quitWatch { m_quitting, this };
};

// What the desktop asks of the application beyond its one window: start-up
// styling, bringing the window back, and URLs opened by the system.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    explicit AppDelegate(DeepLinkInbox& inbox, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The appearance, then the window once it exists (one retry on the next
    // turn of the event loop).
    void applicationDidFinishLaunching();
    bool configureMainWindow();
    void configureWindow(QWindow* window);
    // Every activation shows the window again.
    void applicationDidBecomeActive();
    // A second launch without URLs.
    void applicationShouldHandleReopen(const QString& activationToken = {});
    // URLs from the command line or a second launch.
    void openURLs(const QList<QUrl>& urls, const QString& activationToken = {});

    QWindow* configuredWindow() const { return m_configuredWindow; }

    // Asks the platform for a push token at every launch.
    std::function<void()> registerForRemoteNotifications;

private:
    DeepLinkInbox& m_inbox;
    QPointer<QWindow> m_configuredWindow;
    WindowCloseProxy* m_windowCloseProxy = nullptr;
};
