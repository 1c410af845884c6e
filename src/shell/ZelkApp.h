#pragma once

#include "platform/DeepLink.h"
#include "platform/PushRegistration.h"
#include "platform/SoftwareUpdate.h"
#include "session/AppState.h"
#include "shell/AppDelegate.h"

#include <QObject>
#include <QQmlApplicationEngine>

#include <memory>

class ContentViewModel;
class PushRegistrar;
class QQmlComponent;
class QSettings;
class SoftwareUpdater;

// The application: its one state, its delegate, the software updater and
// the one window with its menus.
class ZelkApp final : public QObject {
    Q_OBJECT

public:
    static constexpr int kDefaultWidth = 1200;
    static constexpr int kDefaultHeight = 800;

    struct Options {
        // The desktop's software centre when empty.
        std::unique_ptr<SoftwareUpdateFramework> updates;
        // What the state is built over; process-wide defaults when empty.
        AppState::Dependencies appState;
        // Where a push token comes from; Linux has none.
        std::unique_ptr<PushRegistration> push;
    };

    explicit ZelkApp(Options options, QObject* parent = nullptr);
    ZelkApp();
    ~ZelkApp() override;

    // The one application of the process, from construction to destruction.
    static ZelkApp* running();

    AppState& appState() const { return *m_appState; }
    AppDelegate& appDelegate() { return m_appDelegate; }
    DeepLinkInbox& deepLinks() { return m_deepLinks; }
    SoftwareUpdater* softwareUpdater() const { return m_softwareUpdater.get(); }
    QQmlApplicationEngine& engine() { return *m_engine; }
    ContentViewModel* contentViewModel() const { return m_contentViewModel.get(); }

    // Builds the updater and loads the window; false when the window failed
    // to load. Its first frame lets the work held for it run (AfterFirstFrame).
    bool showWindow();

    // From the desktop's activation changes; the first activation after
    // launch is the launch itself and resyncs nothing.
    void handleScenePhaseChange(Qt::ApplicationState state);
    bool hasSeenInitialActive() const { return m_hasSeenInitialActive; }

    Q_INVOKABLE void postSwitchChat(const QString& direction);
    Q_INVOKABLE void quit();

private:
    std::unique_ptr<SoftwareUpdateFramework> m_updates;
    DeepLinkInbox m_deepLinks;
    AppDelegate m_appDelegate;
    std::unique_ptr<SoftwareUpdater> m_softwareUpdater;
    std::unique_ptr<AppState> m_appState;
    std::unique_ptr<ContentViewModel> m_contentViewModel;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<PushRegistrar> m_pushRegistrar;
    bool m_hasSeenInitialActive = false;
    // Last, so the window goes before what it shows.
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // The window's types, loading on the engine's thread until showWindow().
    std::unique_ptr<QQmlComponent> m_windowTypes;
};
