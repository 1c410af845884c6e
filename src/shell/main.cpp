#include "feedback/FeedbackViewModel.h"
#include "model/BuildInfo.h"
#include "model/Log.h"
#include "platform/AfterFirstFrame.h"
#include "platform/DeepLink.h"
#include "platform/MediaPlugin.h"
#include "platform/PluginFile.h"
#include "platform/SingleInstance.h"
#include "shell/AppDelegate.h"
#include "shell/RootPlugins.h"
#include "shell/ZelkApp.h"
#include "ui/Renderer.h"

#include <QApplication>
#include <QtQml/QQmlExtensionPlugin>

namespace {

int runClient(int argc, char** argv)
{
    // With the software renderer nothing draws through OpenGL, and the X11
    // platform's OpenGL would lead Qt Multimedia's video frames to GPU
    // memory that the frame sink cannot read: no video plays.
    if (Renderer::choose(Renderer::Inputs::fromSystem()).backend == Renderer::Backend::software
        && qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    // A QApplication: the attach panel is Qt's widgets file dialog.
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("zelk"));
    QCoreApplication::setApplicationName(QStringLiteral("Zelk"));
    QCoreApplication::setApplicationVersion(BuildInfo::version());
    FeedbackViewModel::setBuildNumber(QStringLiteral(ZELK_BUILD_NUMBER));
    QGuiApplication::setDesktopFileName(QStringLiteral("zelk"));
    Log::line(QStringLiteral("[App] Zelk ") + QCoreApplication::applicationVersion());

    const QList<QUrl> urls = DeepLinkInbox::urlsFromArguments(QCoreApplication::arguments());
    SingleInstance instance;
    if (instance.start(urls, qEnvironmentVariable("XDG_ACTIVATION_TOKEN")) == SingleInstance::Role::handedOff) {
        Log::line(QStringLiteral("[Instance] Handed %1 URL(s) to the running client, which shows its window; exiting")
                      .arg(urls.size()));
        return 0;
    }

    // Before the first window, which keeps the backend it was made with.
    Renderer::applyForThisMachine();
    // What the window does not need waits for its first frame.
    AfterFirstFrame::hold();
    // The media client comes as a plugin, loaded off the main thread by
    // the call repository's warm-up.
    ZelkApp::Options options;
    const MediaPlatform media = systemMediaPlatform();
    options.appState.callPlatform.mediaRooms = media.rooms;
    options.appState.callPlatform.audioManager = media.audioManager;
    options.appState.callPlatform.deviceEnumerator = media.deviceEnumerator;
    options.appState.callPlatform.systemDefaultDevice = media.systemDefaultDevice;
    ZelkApp zelk(std::move(options));
    QObject::connect(&instance, &SingleInstance::messageReceived, &zelk,
                     [&zelk](const QList<QUrl>& handed, const QString& activationToken) {
                         if (handed.isEmpty())
                             zelk.appDelegate().applicationShouldHandleReopen(activationToken);
                         else
                             zelk.appDelegate().openURLs(handed, activationToken);
                     });
    if (!zelk.showWindow())
        return 1;
    if (!urls.isEmpty())
        zelk.appDelegate().openURLs(urls);
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    // The window and its services are gone by now; a plugin load still
    // running (a call's media warming up at the quit) must not see the
    // libraries' exit handlers run beneath it.
    return exitCodeAfterPluginThread(runClient(argc, argv));
}
