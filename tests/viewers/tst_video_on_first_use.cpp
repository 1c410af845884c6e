// The whole client over the in-process server, not linked to Qt Multimedia:
// neither it nor GStreamer is mapped at the sign-in screen or in the signed-in
// window; opening a video loads the player's module, and both with it. (The
// call media client, which brings GStreamer of its own once signed in, is
// not made here.)
#include "support/ApiHarness.h"
#include "support/QuickScreen.h"

#include "platform/AppActivation.h"
#include "platform/DesktopNotifications.h"
#include "platform/DockBadge.h"
#include "platform/NetworkPath.h"
#include "platform/SleepWake.h"
#include "platform/SoftwareUpdate.h"
#include "platform/SystemClock.h"
#include "realtime/NotificationService.h"
#include "session/AppEvents.h"
#include "session/AppState.h"
#include "shell/ContentViewModel.h"
#include "shell/ZelkApp.h"
#include "store/PersistenceController.h"

#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "shell/RootPlugins.h"
#include "support/TestMain.h"

using namespace Qt::StringLiterals;

namespace {

// Linux lists here the files mapped into this process, so a loaded shared library shows up by its
// path. If the file can't be opened the result is empty: the absence checks then pass, but the
// presence checks at the end fail.
QByteArray maps()
{
    QFile file(u"/proc/self/maps"_s);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// One test function walks through start, sign-in and first video in a single process. The order
// matters: once the video has brought the libraries in, an absence check could no longer tell what
// the earlier screens had loaded.
class TestVideoOnFirstUse : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void multimediaArrivesWithTheFirstVideo()
    {
        ApiHarness harness;
        SystemClock clock(0.01);
        QTemporaryDir folder;
        PersistenceController persistence { StoreLocation::file(folder.filePath(u"cache.store"_s)) };
        NotificationService notifications { std::make_shared<FakeDesktopNotifications>() };
        // Settings kept from an earlier run could change how the client starts, so they are wiped
        // before the app is built.
        QSettings().clear();
        ZelkApp::Options options;
        options.updates = std::make_unique<FakeSoftwareUpdate>();
        // The client, the notification service, the store and the clock are handed over as plain
        // pointers to locals. They are declared before the app and so destroyed after it; keep
        // that order when adding more.
        options.appState.api = harness.client.get();
        options.appState.notificationService = &notifications;
        options.appState.persistence = &persistence;
        options.appState.clock = &clock;
        options.appState.networkPath = std::make_shared<FakeNetworkPath>();
        options.appState.dockBadge = std::make_shared<FakeDockBadge>();
        options.appState.sleepWake = std::make_shared<FakeSleepWake>();
        options.appState.activation = std::make_shared<FakeAppActivation>();
        // The options hold a unique_ptr and can't be copied, so they are moved in and must not be
        // used afterwards.
        ZelkApp app(std::move(options));
        QVERIFY(app.showWindow());
        auto* window = qobject_cast<QQuickWindow*>(app.engine().rootObjects().constFirst());
        QVERIFY(window && QTest::qWaitForWindowExposed(window, 5000 * kSlowdown));
        ContentViewModel& root = *app.contentViewModel();

        QTRY_VERIFY_WITH_TIMEOUT(!root.showSplash() && root.content() == ContentViewModel::Content::Auth,
                                 5000 * kSlowdown);
        // Waiting for the field proves that the sign-in screen has really been built; looking at
        // the maps earlier could miss a library that it loads.
        QTRY_VERIFY(findQuickItem(window->contentItem(), u"emailField"_s));
        QVERIFY(!maps().contains("libQt6Multimedia"));
        // The prefix matches the whole family of GStreamer libraries, not just the core one.
        QVERIFY(!maps().contains("libgst"));

        // The session is made directly in the server's state, and its token arrives the way a
        // sign-in callback would, so no form has to be filled in.
        const QString token = harness.server.state().createSession(u"usr_ada"_s).token;
        Q_EMIT AppEvents::shared().authCallback(QUrl(u"zelk://auth/callback?token="_s + token));
        QTRY_VERIFY_WITH_TIMEOUT(root.content() == ContentViewModel::Content::Main && !root.showSplash(),
                                 5000 * kSlowdown);
        QTRY_VERIFY_WITH_TIMEOUT(findQuickItem(window->contentItem(), u"workspaceName"_s), 5000 * kSlowdown);
        // Anything the signed-in window loads a little late gets time to show up before its
        // absence is checked.
        QTest::qWait(300);
        QVERIFY(!maps().contains("libQt6Multimedia"));
        QVERIFY(!maps().contains("libgst"));

        Attachment video;
        video.id = u"att_video"_s;
        video.type = AttachmentType::video;
        // The address is made absolute against the in-process server, so the video needs no
        // outside network.
        video.url = harness.server.baseUrl().resolved(QUrl(u"/seed-media/test-pattern.webm"_s)).toString();
        video.filename = u"clip.webm"_s;
        app.appState().setViewingAttachment(video);
        QQuickItem* overlay = nullptr;
        // The assignment sits inside the retried condition: the search repeats until the overlay
        // exists, and the pointer found is kept.
        QTRY_VERIFY((overlay = findQuickItem(window->contentItem(), u"videoPlayerOverlay"_s)));
        // The controller is reached as a plain QObject and read through property names, so this
        // test needs neither the player's header nor a link to its module.
        QObject* controller = overlay->property("controller").value<QObject*>();
        QVERIFY(controller);
        QTRY_VERIFY(controller->property("hasPlayer").toBool());
        QVERIFY(maps().contains("libQt6Multimedia"));
        QVERIFY(maps().contains("libgst"));
        root.closeAttachmentViewer();
        // Closing must let the player go. The maps are not read again, since releasing a player
        // says nothing about its libraries being unloaded.
        QTRY_VERIFY(!controller->property("hasPlayer").toBool());
    }
};

ZELK_TEST_MAIN(TestVideoOnFirstUse)
#include "tst_video_on_first_use.moc"
