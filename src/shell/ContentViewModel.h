#pragma once

#include "api/ReleaseNotesService.h"
#include "model/MessageParts.h"
#include "shell/screens/ProfileCompletionViewModel.h"
#include "shell/screens/SignInViewModel.h"

#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

class AppState;
class Clock;
class QJSEngine;
class QQmlEngine;

// What fills the window and which launch overlay is up: the splash, profile
// completion, what is new and the notification prompt, in that order of
// precedence, and the sign-in deep link. The root view only binds to it.
class ContentViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(Content content READ content NOTIFY contentChanged)
    // The main view may be built, hidden, beneath the splash: the launch
    // has found who is signed in and only the splash's minimum is left.
    Q_PROPERTY(bool preparesMain READ preparesMain NOTIFY preparesMainChanged)
    Q_PROPERTY(bool showSplash READ showSplash NOTIFY showSplashChanged)
    Q_PROPERTY(bool showProfileCompletion READ showProfileCompletion NOTIFY showProfileCompletionChanged)
    Q_PROPERTY(bool showWhatsNew READ showWhatsNew NOTIFY showWhatsNewChanged)
    Q_PROPERTY(bool showNotificationPrompt READ showNotificationPrompt NOTIFY showNotificationPromptChanged)
    Q_PROPERTY(bool isProcessingDeepLink READ isProcessingDeepLink NOTIFY contentChanged)
    Q_PROPERTY(QVariantList whatsNewReleases READ whatsNewReleasesVariant NOTIFY whatsNewReleasesChanged)
    Q_PROPERTY(bool splashIsLoggedIn READ splashIsLoggedIn NOTIFY splashChanged)
    Q_PROPERTY(QString splashOrganizationName READ splashOrganizationName NOTIFY splashChanged)
    Q_PROPERTY(bool splashWaitsForKeyring READ splashWaitsForKeyring NOTIFY splashChanged)
    // Go › Previous and Next Chat: only with conversations in the main window.
    Q_PROPERTY(bool canSwitchChat READ canSwitchChat NOTIFY canSwitchChatChanged)
    // The viewer layer: the last attachment opened, kept while its viewer
    // fades out and after, and whether one is open now.
    Q_PROPERTY(bool isViewingAttachment READ isViewingAttachment NOTIFY isViewingAttachmentChanged)
    Q_PROPERTY(QString viewerAttachmentId READ viewerAttachmentId NOTIFY lastViewedAttachmentChanged)
    Q_PROPERTY(bool viewerIsVideo READ viewerIsVideo NOTIFY lastViewedAttachmentChanged)
    Q_PROPERTY(QString viewerUrl READ viewerUrl NOTIFY lastViewedAttachmentChanged)
    Q_PROPERTY(QString viewerFilename READ viewerFilename NOTIFY lastViewedAttachmentChanged)

public:
    // Capitalised for QML, which reads enum values only so.
    enum class Content { Nothing, Main, Loading, Auth };
    Q_ENUM(Content)

    static constexpr qint64 kOverlayDelayMs = 300;
    static constexpr qint64 kPromptDelayMs = 500;

    ContentViewModel(AppState& appState, ReleaseNotesService& releaseNotes, Clock& clock, QObject* parent = nullptr);
    // The running application's.
    static ContentViewModel* create(QQmlEngine* engine, QJSEngine* js);

    Content content() const;
    bool preparesMain() const;
    bool showSplash() const { return m_showSplash; }
    bool showProfileCompletion() const { return m_showProfileCompletion; }
    bool showWhatsNew() const { return m_showWhatsNew; }
    bool showNotificationPrompt() const { return m_showNotificationPrompt; }
    bool isProcessingDeepLink() const { return m_isProcessingDeepLink; }
    const QList<Release>& whatsNewReleases() const { return m_whatsNewReleases; }
    QVariantList whatsNewReleasesVariant() const { return releasesToVariant(m_whatsNewReleases); }
    bool splashIsLoggedIn() const;
    QString splashOrganizationName() const;
    bool splashWaitsForKeyring() const;
    bool canSwitchChat() const;
    const std::optional<Attachment>& lastViewedAttachment() const { return m_lastViewedAttachment; }
    bool isViewingAttachment() const;
    QString viewerAttachmentId() const { return m_lastViewedAttachment ? m_lastViewedAttachment->id : QString(); }
    bool viewerIsVideo() const
    {
        return m_lastViewedAttachment && m_lastViewedAttachment->type == AttachmentType::video;
    }
    QString viewerUrl() const { return m_lastViewedAttachment ? m_lastViewedAttachment->url : QString(); }
    QString viewerFilename() const { return m_lastViewedAttachment ? m_lastViewedAttachment->filename : QString(); }

    // "AppURLScheme" from the configuration, else "zelk".
    static QString appURLScheme();

    // Runs the launch sequence once, when the window first shows; after its
    // first frame while that is held back (AfterFirstFrame).
    Q_INVOKABLE void start();
    QCoro::Task<void> runLaunchSequence();

    Q_INVOKABLE void handleProfileCompleted();
    Q_INVOKABLE void handleWhatsNewDismissed();
    Q_INVOKABLE void handlePromptEnable();
    Q_INVOKABLE void handlePromptDismiss();
    Q_INVOKABLE void closeAttachmentViewer();

    // The screens' own view models, handed over as each screen appears, so
    // that what they finish lands in the application state.
    void adoptSignIn(SignInViewModel* viewModel);
    void adoptProfileCompletion(ProfileCompletionViewModel* viewModel);
    // New adopted view models for QML, which owns them.
    Q_INVOKABLE SignInViewModel* newSignInViewModel();
    Q_INVOKABLE ProfileCompletionViewModel* newProfileCompletionViewModel();
    QCoro::Task<void> completeSignIn(User user);

    void handleCallbackURL(const QUrl& url);
    QCoro::Task<void> exchangeDeepLinkToken(QString token);

Q_SIGNALS:
    void contentChanged();
    void preparesMainChanged();
    void showSplashChanged();
    void showProfileCompletionChanged();
    void showWhatsNewChanged();
    void showNotificationPromptChanged();
    void whatsNewReleasesChanged();
    void splashChanged();
    void canSwitchChatChanged();
    void isViewingAttachmentChanged();
    void lastViewedAttachmentChanged();

private:
    void startLaunchSequence();
    void setShowSplash(bool value);
    void setShowProfileCompletion(bool value);
    void setShowWhatsNew(bool value);
    void setShowNotificationPrompt(bool value);
    void setProcessingDeepLink(bool value);
    void handlePromptFlagChange();
    void keepLastViewedAttachment();

    // After the launch or profile completion: what is new, else the prompt.
    QCoro::Task<void> showWhatsNewOrPrompt(qint64 promptDelayMs);
    QCoro::Task<void> showPromptAfter(qint64 delayMs);
    QCoro::Task<void> enableNotifications();

    AppState& m_appState;
    ReleaseNotesService& m_releaseNotes;
    Clock& m_clock;

    bool m_started = false;
    bool m_isProcessingDeepLink = false;
    bool m_showSplash = true;
    bool m_showProfileCompletion = false;
    bool m_showWhatsNew = false;
    bool m_showNotificationPrompt = false;
    QList<Release> m_whatsNewReleases;
    std::optional<Attachment> m_lastViewedAttachment;
};
