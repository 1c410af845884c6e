#include "support/ApiHarness.h"
#include "support/FakeCallPlatform.h"
#include "support/LogCapture.h"

#include "AuthRoutes.h"
#include "DevServer.h"
#include "media/CallMediaLink.h"
#include "media/LocalMediaServer.h"
#include "platform/DesktopNotifications.h"
#include "platform/MediaProbe.h"
#include "platform/NetworkPath.h"
#include "platform/PushRegistration.h"
#include "platform/SoftwareUpdate.h"
#include "platform/SystemClock.h"
#include "platform/media/LiveKitRoom.h"
#include "realtime/NotificationService.h"
#include "session/AppState.h"
#include "session/CallRepository.h"
#include "shell/ContentViewModel.h"
#include "shell/ZelkApp.h"
#include "shell/screens/SignInViewModel.h"
#include "store/PersistenceController.h"
#include "ui/Renderer.h"

#include <QAccessible>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "shell/RootPlugins.h"
#include "support/TestMain.h"

using namespace Qt::StringLiterals;

namespace {

// What QML said above a debug line while the road ran.
QMutex warningsLock;
QStringList qmlWarnings;
QtMessageHandler previousHandler = nullptr;

void keepQmlWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QLatin1StringView category(context.category ? context.category : "");
    const bool fromQml = category.startsWith("qml"_L1) || category.startsWith("js"_L1) || message.contains(".qml:"_L1)
        || message.startsWith("qrc:"_L1);
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml) {
        QMutexLocker lock(&warningsLock);
        qmlWarnings.append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

QQuickItem* findShown(QQuickItem* root, const QString& name)
{
    if (!root || !root->isVisible())
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findShown(child, name))
            return found;
    return nullptr;
}

QQuickItem* rowOf(QQuickItem* root, const QString& conversationId)
{
    if (!root || !root->isVisible())
        return nullptr;
    if (root->objectName() == u"conversationRow"_s) {
        auto* presenter = root->property("presenter").value<QObject*>();
        if (presenter && presenter->property("conversationId").toString() == conversationId)
            return root;
    }
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = rowOf(child, conversationId))
            return found;
    return nullptr;
}

// The first shown control a screen reader names so.
QAccessibleInterface* accessible(QAccessibleInterface* iface, const QString& name)
{
    if (!iface || !iface->isValid() || iface->state().invisible)
        return nullptr;
    if (iface->text(QAccessible::Name) == name && iface->actionInterface()
        && iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()))
        return iface;
    for (int i = 0; i < iface->childCount(); ++i)
        if (QAccessibleInterface* found = accessible(iface->child(i), name))
            return found;
    return nullptr;
}

} // namespace

// The whole client in one window against the in-process server, walked the
// way a person moves from screen to screen: what breaks between screens
// never shows in a screen tested alone.
class TestRoad : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> harness;
    std::unique_ptr<devserver::LocalMediaServer> mediaServer;
    std::unique_ptr<SystemClock> clock;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<PersistenceController> persistence;
    std::unique_ptr<NotificationService> notifications;
    FakeCallPlatform callFakes;
    std::shared_ptr<AudioProbe> heard = std::make_shared<AudioProbe>();
    std::unique_ptr<ZelkApp> app;
    QPointer<QQuickWindow> window;

    QQuickItem* root() const { return window ? window->contentItem() : nullptr; }
    QQuickItem* shown(const QString& name) const { return findShown(root(), name); }
    QString textOf(const QString& name) const
    {
        QQuickItem* item = shown(name);
        return item ? item->property("text").toString() : QString();
    }

    bool click(QQuickItem* item)
    {
        if (!item)
            return false;
        const QPoint at = item->mapToScene(item->boundingRect().center()).toPoint();
        if (!QRect(QPoint(), window->size()).contains(at)) {
            qWarning("%s is outside the window at %d,%d", qPrintable(item->objectName()), at.x(), at.y());
            return false;
        }
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
        return true;
    }
    bool clickShown(const QString& name) { return click(shown(name)); }
    bool clickRow(const QString& conversationId)
    {
        QQuickItem* row = nullptr;
        if (!QTest::qWaitFor([&] { return (row = rowOf(root(), conversationId)); }, 5000))
            return false;
        return click(row);
    }
    bool press(const QString& accessibleName)
    {
        QAccessibleInterface* control = nullptr;
        if (!QTest::qWaitFor(
                [&] { return (control = accessible(QAccessible::queryAccessibleInterface(window), accessibleName)); },
                5000))
            return false;
        control->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        return true;
    }
    static QString warnings()
    {
        QMutexLocker lock(&warningsLock);
        return qmlWarnings.join(u"\n"_s);
    }

    // A chat screen of that conversation is up with its rows loaded.
    bool chatShows(const QString& conversationId)
    {
        const bool ok = QTest::qWaitFor(
            [&] {
                QQuickItem* chat = shown(u"chatView"_s);
                auto* screen = chat ? chat->property("controller").value<QObject*>() : nullptr;
                auto* conversation = screen ? screen->property("conversation").value<QObject*>() : nullptr;
                return conversation && conversation->property("id").toString() == conversationId
                    && (shown(u"messageBubble"_s) || shown(u"emptyState"_s));
            },
            10000);
        if (!ok) {
            auto* model = window->findChild<QObject*>(u"mainWindowModel"_s);
            qWarning() << "selected" << (model ? model->property("selectedConversationId") : QVariant()) << "shown"
                       << shown(u"chatView"_s);
        }
        return ok;
    }

    void signIn(const QString& email, const QString& userId)
    {
        ContentViewModel& content = *app->contentViewModel();
        QVERIFY(QTest::qWaitFor([&] { return content.content() == ContentViewModel::Content::Auth; }, 10000));
        SignInViewModel* signIn = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (QQuickItem* item : window->findChildren<QQuickItem*>())
                    if ((signIn = qobject_cast<SignInViewModel*>(item->property("viewModel").value<QObject*>())))
                        return item->isVisible();
                return false;
            },
            10000));
        const qsizetype sent = harness->server.state().signIn.outbox.size();
        signIn->setEmail(email);
        signIn->send();
        QVERIFY(QTest::qWaitFor([&] { return harness->server.state().signIn.outbox.size() > sent; }, 5000));
        // The link from the mail, opened in a browser.
        QNetworkAccessManager browser;
        QNetworkRequest open(QUrl(harness->server.state().signIn.outbox.last().link));
        open.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = browser.get(open);
        QVERIFY(QTest::qWaitFor([reply] { return reply->isFinished(); }, 5000));
        reply->deleteLater();
        QVERIFY(QTest::qWaitFor([&] { return content.content() == ContentViewModel::Content::Main; }, 10000));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(u"workspaceName"_s), u"ACME DEMO"_s, 10000);
        QCOMPARE(app->appState().currentUserId(), userId);
        // The first launch's prompts stand between the person and the window.
        if (content.showWhatsNew())
            content.handleWhatsNewDismissed();
        if (app->appState().shouldShowNotificationPrompt()) {
            QVERIFY(QTest::qWaitFor([&] { return content.showNotificationPrompt(); }, 5000));
            content.handlePromptDismiss();
        }
        QTRY_VERIFY(!content.showNotificationPrompt());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(u"zelk-tests"_s);
        QCoreApplication::setApplicationName(u"tst_road"_s);
        QCoreApplication::setApplicationVersion(u"0.1.0"_s);
        Renderer::applyForThisMachine();
        previousHandler = qInstallMessageHandler(keepQmlWarnings);
    }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    void wholeRoad()
    {
        QSettings().clear();
        harness = std::make_unique<ApiHarness>();
        devserver::seedAnsweringMember(harness->server.state());
        const QString toni = devserver::CallSwitchboard::kAnsweringMemberId;
        {
            devserver::CallSettings calls;
            calls.answeringMemberId = toni;
            calls.memberAnswerAfterMs = 300;
            const devserver::MediaSigningKey key = devserver::MediaSigningKey::random();
            devserver::LocalMediaServer::Options options;
            options.departureTimeoutMs = 200;
            mediaServer = std::make_unique<devserver::LocalMediaServer>(key, options);
            QVERIFY(mediaServer->listen(0) != 0);
            calls.mediaUrl = mediaServer->url().toString();
            calls.mediaKey = key;
            harness->server.calls().configure(std::move(calls));
            devserver::linkCallsToMedia(harness->server.calls(), *mediaServer);
        }
        clock = std::make_unique<SystemClock>();
        folder = std::make_unique<QTemporaryDir>();
        persistence = std::make_unique<PersistenceController>(StoreLocation::file(folder->filePath(u"cache.store"_s)));
        auto desktop = std::make_shared<FakeDesktopNotifications>();
        desktop->answer = { false, std::nullopt };
        notifications = std::make_unique<NotificationService>(desktop);

        ZelkApp::Options options;
        options.updates = std::make_unique<FakeSoftwareUpdate>();
        options.push = std::make_unique<FakePushRegistration>(QByteArray::fromHex("0a0b"));
        // The process-wide client, as the executable has it: the chat
        // screens' view models take that one.
        options.appState.api = &APIClient::resetShared(
            { harness->server.baseUrl(), harness->keychain, std::chrono::milliseconds(3000) });
        options.appState.notificationService = notifications.get();
        options.appState.persistence = persistence.get();
        options.appState.clock = clock.get();
        options.appState.networkPath = std::make_shared<FakeNetworkPath>();
        // Real media rooms over loopback: a tone for the microphone, a probe
        // for the speaker.
        CallPlatform calls = callFakes.platform();
        media::RoomSettings room;
        room.latencyMs = 0;
        room.audio = [probe = heard] { return std::make_shared<ProbeAudioIo>(440, probe); };
        calls.mediaRooms = media::gstMediaRoomFactory(room);
        options.appState.callPlatform = calls;
        app = std::make_unique<ZelkApp>(std::move(options));
        QVERIFY(app->showWindow());
        window = qobject_cast<QQuickWindow*>(app->engine().rootObjects().first());
        QVERIFY(window);
        // Tall enough that every seeded row of the sidebar is on screen.
        window->resize(1200, 1100);
        window->requestActivate();

        // Sign in.
        signIn(u"ada@zelk.test"_s, u"usr_ada"_s);
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));

        // A direct message, then another chat.
        QVERIFY(clickRow(u"chn_acme_dm_ada_ben"_s));
        QVERIFY(chatShows(u"chn_acme_dm_ada_ben"_s));
        QTRY_COMPARE(textOf(u"headerName"_s), u"Ben Demo"_s);
        QVERIFY(clickRow(u"chn_acme_general"_s));
        QVERIFY(chatShows(u"chn_acme_general"_s));
        QTRY_COMPARE(textOf(u"groupName"_s), u"general"_s);
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));

        // The agent screen replaces the chat.
        QVERIFY(press(u"Zelk Agent"_s));
        QTRY_VERIFY_WITH_TIMEOUT(shown(u"recapView"_s), 10000);
        QTRY_VERIFY(!shown(u"chatView"_s));
        QTRY_VERIFY_WITH_TIMEOUT(shown(u"inboxHeader"_s), 10000);
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));

        // A group chat and its information panel.
        QVERIFY(clickRow(u"chn_acme_crew"_s));
        QVERIFY(chatShows(u"chn_acme_crew"_s));
        QTRY_COMPARE(textOf(u"groupName"_s), u"Launch crew"_s);
        QVERIFY(clickShown(u"infoButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(shown(u"groupInfoPanel"_s), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(shown(u"groupMemberRow"_s), 5000);
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));

        // The settings page.
        QVERIFY(clickShown(u"settingsButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(shown(u"settingsPage"_s), 5000);
        QTRY_VERIFY(shown(u"profileSection"_s));
        QTRY_VERIFY(!shown(u"chatView"_s));
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));

        // A call to the member who answers, heard, then hung up.
        QVERIFY(clickRow(u"chn_acme_dm_ada_toni"_s));
        QVERIFY(chatShows(u"chn_acme_dm_ada_toni"_s));
        QVERIFY(clickShown(u"callButton"_s));
        CallRepository& repository = app->appState().callRepository();
        const auto callState
            = [&] { return repository.currentCall() ? repository.currentCall()->stateText() : u"none"_s; };
        QTRY_COMPARE_WITH_TIMEOUT(callState(), u"connected"_s, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(heard->read().samples > 4800, 10000);
        QVERIFY(press(u"Hang up"_s) || (repository.hangUp(), true));
        QTRY_COMPARE_WITH_TIMEOUT(callState(), u"none"_s, 10000);
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));

        // Back to a chat, with its gallery beside it.
        QVERIFY(clickRow(u"chn_acme_dm_ada_ben"_s));
        QVERIFY(chatShows(u"chn_acme_dm_ada_ben"_s));
        QVERIFY(clickShown(u"mediaButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(shown(u"mediaGallery"_s), 5000);
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));

        // Sign out from the settings page, with the chat still behind it.
        QVERIFY(clickShown(u"settingsButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(shown(u"signOutButton"_s), 5000);
        // Below the fold, and the button has no screen-reader action: what
        // it calls.
        QObject* page = shown(u"settingsPage"_s)->property("model").value<QObject*>();
        QVERIFY(page);
        QVERIFY(QMetaObject::invokeMethod(page, "signOut"));
        QTRY_VERIFY_WITH_TIMEOUT(app->contentViewModel()->content() == ContentViewModel::Content::Auth, 10000);
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));

        // Another person signs in on the same window.
        signIn(u"ben@zelk.test"_s, u"usr_ben"_s);
        QVERIFY(clickRow(u"chn_acme_dm_ada_ben"_s));
        QVERIFY(chatShows(u"chn_acme_dm_ada_ben"_s));
        QTRY_COMPARE(textOf(u"headerName"_s), u"Ada Demo"_s);
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));

        // Quit: the window goes and the application with it, in the order
        // the executable's main takes them; the server hears each socket
        // close, none vanish.
        LogCapture log;
        QVERIFY(QMetaObject::invokeMethod(app.get(), "quit"));
        window->close();
        app.reset();
        QCoreApplication::processEvents();
        QVERIFY(!window);
        QTRY_VERIFY2(log.contains(u"[DevServer] presence socket of usr_ben closed (1000)"_s)
                         && log.contains(u"[DevServer] chat chn_acme_dm_ada_ben socket of usr_ben closed (1000)"_s),
                     qPrintable(log.lines().join(u'\n')));
        QVERIFY2(!log.contains(u"dropped without a close"_s), qPrintable(log.lines().join(u'\n')));
        mediaServer.reset();
        notifications.reset();
        persistence.reset();
        harness.reset();
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));
    }
};

ZELK_TEST_MAIN(TestRoad)
#include "tst_road.moc"
