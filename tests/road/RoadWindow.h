#pragma once

#include "support/ApiHarness.h"
#include "support/FakeCallPlatform.h"
#include "support/TryBounds.h"

#include "AuthRoutes.h"
#include "DevServer.h"
#include "chat/ChatSharedState.h"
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
#include "session/ConversationRepository.h"
#include "session/EmojiRegistryStore.h"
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

// The whole client in one window against the in-process server, a local
// media server and real media rooms, with the means to move through it as a
// person does: rows and buttons clicked, controls pressed by their
// screen-reader names, screens found by what they show. Whatever QML says
// at warning level or above is kept (install keepQmlWarnings first).
namespace road {

inline QMutex warningsLock;
inline QStringList qmlWarnings;
inline QtMessageHandler previousHandler = nullptr;

inline void keepQmlWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    using namespace Qt::StringLiterals;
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

// Once a process: the test's own folders and settings, the renderer the
// machine gets, and QML's warnings kept.
inline void prepareProcess(const QString& name)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("zelk-tests"));
    QCoreApplication::setApplicationName(name);
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    Renderer::applyForThisMachine();
    previousHandler = qInstallMessageHandler(keepQmlWarnings);
}

inline QString warnings()
{
    QMutexLocker lock(&warningsLock);
    return qmlWarnings.join(QStringLiteral("\n"));
}

inline QQuickItem* findShown(QQuickItem* root, const QString& name)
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

inline QQuickItem* rowOf(QQuickItem* root, const QString& conversationId)
{
    if (!root || !root->isVisible())
        return nullptr;
    if (root->objectName() == QLatin1StringView("conversationRow")) {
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
inline QAccessibleInterface* accessible(QAccessibleInterface* iface, const QString& name)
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

struct RoadWindow {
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

    // The server with Toni, who answers calls after `answerAfterMs`; the
    // client's window shown.
    bool start(int answerAfterMs = 300)
    {
        using namespace Qt::StringLiterals;
        QSettings().clear();
        // What the process keeps across sessions may hold an earlier
        // server's addresses: its message cache and emoji registry.
        ChatSharedState::instance().reset();
        EmojiRegistryStore::shared().apply(EmojiRegistry::empty());
        harness = std::make_unique<ApiHarness>();
        devserver::seedAnsweringMember(harness->server.state());
        {
            devserver::CallSettings calls;
            calls.answeringMemberId = devserver::CallSwitchboard::kAnsweringMemberId;
            calls.memberAnswerAfterMs = answerAfterMs;
            // A signed-out caller sends nothing: their calls end once the
            // presence connection stays gone this long.
            calls.partyGoneAfterMs = 1000;
            const devserver::MediaSigningKey key = devserver::MediaSigningKey::random();
            devserver::LocalMediaServer::Options options;
            options.departureTimeoutMs = 200;
            mediaServer = std::make_unique<devserver::LocalMediaServer>(key, options);
            if (mediaServer->listen(0) == 0)
                return false;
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
        options.appState.api
            = &APIClient::resetShared({ harness->server.baseUrl(), harness->keychain, ApiHarness::kTimeout });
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
        if (!app->showWindow())
            return false;
        window = qobject_cast<QQuickWindow*>(app->engine().rootObjects().first());
        if (!window)
            return false;
        // Tall enough that every seeded row of the sidebar is on screen.
        window->resize(1200, 1100);
        window->requestActivate();
        return true;
    }

    // The application quits and goes, in the order the executable's main
    // takes the pieces; the servers stay to hear of it.
    void quitApp()
    {
        if (app) {
            QMetaObject::invokeMethod(app.get(), "quit");
            if (window)
                window->close();
            app.reset();
            QCoreApplication::processEvents();
        }
    }

    void quit()
    {
        quitApp();
        mediaServer.reset();
        notifications.reset();
        persistence.reset();
        harness.reset();
    }

    QQuickItem* root() const { return window ? window->contentItem() : nullptr; }
    QQuickItem* shown(const QString& name) const { return findShown(root(), name); }
    QString textOf(const QString& name) const
    {
        QQuickItem* item = shown(name);
        return item ? item->property("text").toString() : QString();
    }
    AppState& state() const { return app->appState(); }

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
    // Clicked again while the selection has not moved: a closing pop-up's
    // overlay takes a click for as long as its exit runs, which a loaded
    // machine stretches.
    bool clickRow(const QString& conversationId)
    {
        auto* model = window->findChild<QObject*>(QStringLiteral("mainWindowModel"));
        for (int attempt = 0; attempt < 3; ++attempt) {
            QQuickItem* row = nullptr;
            if (!QTest::qWaitFor([&] { return (row = rowOf(root(), conversationId)); }, 5000 * kSlowdown)
                || !click(row))
                return false;
            if (!model
                || QTest::qWaitFor(
                    [&] { return model->property("selectedConversationId").toString() == conversationId; }, 2000))
                return true;
        }
        return false;
    }
    bool press(const QString& accessibleName)
    {
        QAccessibleInterface* control = nullptr;
        if (!QTest::qWaitFor(
                [&] { return (control = accessible(QAccessible::queryAccessibleInterface(window), accessibleName)); },
                5000 * kSlowdown))
            return false;
        control->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        return true;
    }

    QString selectedId() const
    {
        auto* model = window->findChild<QObject*>(QStringLiteral("mainWindowModel"));
        return model ? model->property("selectedConversationId").toString() : QString();
    }
    QQuickItem* rowFor(const QString& conversationId) const { return rowOf(root(), conversationId); }
    // The conversation's row lies wholly inside the sidebar's list, or it
    // is the saved messages, whose row stands below the list, selected.
    bool rowInView(const QString& conversationId) const
    {
        if (QQuickItem* saved = shown(QStringLiteral("savedMessagesRow"));
            saved && saved->property("isSelected").toBool())
            return state().conversationRepository().conversationById(conversationId)
                && state().conversationRepository().conversationById(conversationId)->isSelfChat();
        QQuickItem* list = shown(QStringLiteral("sidebarList"));
        QQuickItem* row = rowFor(conversationId);
        if (!list || !row)
            return false;
        const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        return view.contains(row->mapRectToScene(QRectF(0, 0, row->width(), row->height())));
    }
    // A group made through the header's menu and the sheet, with one
    // member; its id once the window has selected it, else empty.
    QString createGroup(const QString& name, const QString& member)
    {
        const auto visible = [this](auto&& test) -> QQuickItem* {
            QQuickItem* found = nullptr;
            const std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
                if (found || !i || !i->isVisible())
                    return;
                if (test(i)) {
                    found = i;
                    return;
                }
                for (QQuickItem* child : i->childItems())
                    walk(child);
            };
            walk(window->contentItem());
            return found;
        };
        const QString before = selectedId();
        if (!clickShown(QStringLiteral("createButton")))
            return {};
        QQuickItem* entry = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    return (entry = visible([](QQuickItem* i) {
                                return QByteArray(i->metaObject()->className()).contains("MenuItem")
                                    && i->property("text").toString() == QStringLiteral("New Group");
                            }));
                },
                3000 * kSlowdown))
            return {};
        // The menu takes clicks once it has opened.
        QTest::qWait(250);
        if (!click(entry)
            || !QTest::qWaitFor([&] { return shown(QStringLiteral("groupNameField")); }, 3000 * kSlowdown))
            return {};
        click(shown(QStringLiteral("groupNameField")));
        for (const QChar c : name)
            QTest::keyClick(window, c.toLatin1());
        QQuickItem* row = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    return (row = visible([&](QQuickItem* i) {
                                return i->objectName() == QStringLiteral("memberCheckRow")
                                    && i->property("name").toString() == member;
                            }));
                },
                5000 * kSlowdown)
            || !click(row) || !clickShown(QStringLiteral("createGroupButton")))
            return {};
        if (!QTest::qWaitFor([&] { return selectedId() != before && !shown(QStringLiteral("createGroupView")); },
                             10000 * kSlowdown))
            return {};
        return selectedId();
    }

    // The model that a shown item of the window holds in its `model`.    // The model that a shown item of the window
    // holds in its `model`.
    template <class Model> static Model* modelIn(QQuickItem* item)
    {
        if (!item || !item->isVisible())
            return nullptr;
        // A list's `model` may be a number or a list: objects only.
        const QVariant value = item->property("model");
        if (value.metaType().flags() & QMetaType::PointerToQObject)
            if (auto* model = qobject_cast<Model*>(value.value<QObject*>()))
                return model;
        for (QQuickItem* child : item->childItems())
            if (Model* found = modelIn<Model>(child))
                return found;
        return nullptr;
    }
    template <class Model> Model* shownModel() const { return modelIn<Model>(root()); }

    // The controller of the chat screen on show, if one is.
    QObject* shownChat() const
    {
        QQuickItem* chat = shown(QStringLiteral("chatView"));
        return chat ? chat->property("controller").value<QObject*>() : nullptr;
    }
    static QString idOf(QObject* screen)
    {
        auto* conversation = screen ? screen->property("conversation").value<QObject*>() : nullptr;
        return conversation ? conversation->property("id").toString() : QString();
    }
    // A chat screen of that conversation is up (with its rows loaded,
    // unless told not to wait for them).
    bool chatShows(const QString& conversationId, bool withRows = true)
    {
        const bool ok = QTest::qWaitFor(
            [&] {
                return idOf(shownChat()) == conversationId
                    && (!withRows || shown(QStringLiteral("messageBubble")) || shown(QStringLiteral("emptyState")));
            },
            10000 * kSlowdown);
        if (!ok) {
            auto* model = window->findChild<QObject*>(QStringLiteral("mainWindowModel"));
            qWarning() << "selected" << (model ? model->property("selectedConversationId") : QVariant()) << "shown"
                       << shown(QStringLiteral("chatView"));
        }
        return ok;
    }

    // Through the mail's link, as a person signs in; the first launch's
    // prompts dismissed. Fails the test (check QTest::currentTestFailed()).
    void signIn(const QString& email, const QString& userId)
    {
        using namespace Qt::StringLiterals;
        ContentViewModel& content = *app->contentViewModel();
        QVERIFY(
            QTest::qWaitFor([&] { return content.content() == ContentViewModel::Content::Auth; }, 10000 * kSlowdown));
        SignInViewModel* signIn = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (QQuickItem* item : window->findChildren<QQuickItem*>())
                    if ((signIn = qobject_cast<SignInViewModel*>(item->property("viewModel").value<QObject*>())))
                        return item->isVisible();
                return false;
            },
            10000 * kSlowdown));
        const qsizetype sent = harness->server.state().signIn.outbox.size();
        signIn->setEmail(email);
        signIn->send();
        QVERIFY(QTest::qWaitFor([&] { return harness->server.state().signIn.outbox.size() > sent; }, 5000 * kSlowdown));
        // The link from the mail, opened in a browser.
        QNetworkAccessManager browser;
        QNetworkRequest open(QUrl(harness->server.state().signIn.outbox.last().link));
        open.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = browser.get(open);
        QVERIFY(QTest::qWaitFor([reply] { return reply->isFinished(); }, 5000 * kSlowdown));
        reply->deleteLater();
        QVERIFY(
            QTest::qWaitFor([&] { return content.content() == ContentViewModel::Content::Main; }, 10000 * kSlowdown));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(u"workspaceName"_s), u"ACME DEMO"_s, 10000 * kSlowdown);
        QCOMPARE(app->appState().currentUserId(), userId);
        if (content.showWhatsNew())
            content.handleWhatsNewDismissed();
        // Under a prompt, readers find nothing of the window; after it, all.
        QQuickItem* mainView = shown(u"mainViewLoader"_s);
        QVERIFY(mainView && mainView->parentItem());
        QAccessibleInterface* covered = QAccessible::queryAccessibleInterface(mainView->parentItem());
        QVERIFY(covered);
        if (app->appState().shouldShowNotificationPrompt()) {
            QVERIFY(QTest::qWaitFor([&] { return content.showNotificationPrompt(); }, 5000 * kSlowdown));
            QVERIFY(covered->state().invisible);
            QCOMPARE(covered->childCount(), 0);
            content.handlePromptDismiss();
        }
        QTRY_VERIFY(!content.showNotificationPrompt());
        QTRY_VERIFY(!covered->state().invisible);
        QVERIFY(covered->childCount() > 0);
    }

    // Sign Out on the settings page, pressed as a screen reader presses it
    // (the button sits below the fold).
    bool signOutFromSettings()
    {
        using namespace Qt::StringLiterals;
        if (!shown(u"settingsPage"_s) && !clickShown(u"settingsButton"_s))
            return false;
        if (!QTest::qWaitFor([&] { return shown(u"signOutButton"_s); }, 5000 * kSlowdown))
            return false;
        QAccessibleInterface* signOut = QAccessible::queryAccessibleInterface(shown(u"signOutButton"_s));
        if (!signOut || !signOut->actionInterface()
            || !signOut->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()))
            return false;
        signOut->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        return QTest::qWaitFor([&] { return app->contentViewModel()->content() == ContentViewModel::Content::Auth; },
                               10000 * kSlowdown);
    }
};

} // namespace road
