#include "support/ApiHarness.h"
#include "support/LogCapture.h"

#include "platform/DesktopNotifications.h"
#include "platform/NetworkPath.h"
#include "platform/PushRegistration.h"
#include "platform/SoftwareUpdate.h"
#include "platform/SystemClock.h"
#include "realtime/NotificationService.h"
#include "shell/ContentViewModel.h"
#include "shell/ZelkApp.h"
#include "shell/screens/SignInViewModel.h"
#include "store/PersistenceController.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include "shell/RootPlugins.h"
#include "support/TestMain.h"

using namespace Qt::StringLiterals;

// The whole client in one window against the in-process server: a new
// person signs in by the link in the outbox and lands in the main window.
class TestEndToEnd : public QObject {
    Q_OBJECT

    // The view model the sign-in screen on show is bound to.
    static SignInViewModel* shownSignIn(QQuickWindow* window)
    {
        for (QQuickItem* item : window->findChildren<QQuickItem*>()) {
            if (auto* vm = qobject_cast<SignInViewModel*>(item->property("viewModel").value<QObject*>()))
                return vm;
        }
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(u"zelk-tests"_s);
        QCoreApplication::setApplicationName(u"tst_end_to_end"_s);
        QCoreApplication::setApplicationVersion(u"0.1.0"_s);
    }

    void signInByOutboxLinkShowsTheWorkspace()
    {
        LogCapture log;
        QSettings().clear();
        ApiHarness harness;
        // Time runs a hundred times faster: the splash and the polling are
        // the product's, their waits are not the test's.
        SystemClock clock(0.01);
        QTemporaryDir folder;
        PersistenceController persistence(StoreLocation::file(folder.filePath(u"cache.store"_s)));
        auto desktop = std::make_shared<FakeDesktopNotifications>();
        NotificationService notifications(desktop);

        ZelkApp::Options options;
        options.updates = std::make_unique<FakeSoftwareUpdate>();
        options.push = std::make_unique<FakePushRegistration>(QByteArray::fromHex("0a0b"));
        options.appState.api = harness.client.get();
        options.appState.notificationService = &notifications;
        options.appState.persistence = &persistence;
        options.appState.clock = &clock;
        options.appState.networkPath = std::make_shared<FakeNetworkPath>();
        ZelkApp app(std::move(options));
        QVERIFY(app.showWindow());

        auto* window = qobject_cast<QQuickWindow*>(app.engine().rootObjects().first());
        QVERIFY(window);
        QCOMPARE(window->width(), ZelkApp::kDefaultWidth);
        QCOMPARE(window->height(), ZelkApp::kDefaultHeight);

        ContentViewModel& root = *app.contentViewModel();
        QVERIFY(QTest::qWaitFor([&] { return root.content() == ContentViewModel::Content::Auth; }, 5000 * kSlowdown));
        QVERIFY(QTest::qWaitFor([&] { return !root.showSplash(); }, 5000 * kSlowdown));

        SignInViewModel* signIn = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (signIn = shownSignIn(window)); }, 3000 * kSlowdown));
        signIn->setEmail(u"ada@zelk.test"_s);
        signIn->send();
        QVERIFY(QTest::qWaitFor([&] { return !harness.server.state().signIn.outbox.isEmpty(); }, 3000 * kSlowdown));

        // The person opens the link from the mail in a browser.
        QNetworkAccessManager browser;
        QNetworkRequest open(QUrl(harness.server.state().signIn.outbox.last().link));
        open.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = browser.get(open);
        QVERIFY(QTest::qWaitFor([reply] { return reply->isFinished(); }, 3000 * kSlowdown));
        reply->deleteLater();

        QVERIFY(QTest::qWaitFor([&] { return root.content() == ContentViewModel::Content::Main; }, 5000 * kSlowdown));
        QQuickItem* name = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                name = window->findChild<QQuickItem*>(u"workspaceName"_s);
                return name && name->property("text").toString() == u"ACME DEMO"_s;
            },
            5000 * kSlowdown));
        QCOMPARE(app.appState().currentUserId(), u"usr_ada"_s);

        // A message from Ben goes out to Ada; what he wrote never reaches the
        // log, nor do the texts the sidebar showed.
        const QString secret = u"the launch code is 0451"_s;
        devserver::ConversationStore& store = harness.server.state().conversations;
        // Into two conversations: one of them may be open, and then hears
        // it on its chat socket instead.
        for (const QString& channelId : { u"chn_acme_dm_ada_ben"_s, u"chn_acme_general"_s }) {
            const auto posted = store.post({ channelId, u"usr_ben"_s, secret });
            QVERIFY(std::holds_alternative<const devserver::DevMessage*>(posted));
            store.relay(*std::get<const devserver::DevMessage*>(posted));
        }
        // Whatever the sockets make of it in a moment.
        QTest::qWait(500);
        QStringList written;
        for (const devserver::DevChannel* c : store.channelsOf(u"usr_ada"_s, u"org_acme"_s)) {
            if (const devserver::DevMessage* m = store.lastMessage(c->id); m && m->content.size() >= 8)
                written.append(m->content);
        }
        QVERIFY(written.contains(secret));
        for (const QString& line : log.lines()) {
            for (const QString& text : std::as_const(written))
                QVERIFY2(!line.contains(text), qPrintable(line));
        }
        // The launch asked for a push token and kept it for sign-out.
        QCOMPARE(QSettings().value(u"apnsDeviceToken"_s).toString(), u"0a0b"_s);

        // The notification prompt is loaded only once it is due; its buttons
        // still reach the view model.
        if (root.showWhatsNew())
            root.handleWhatsNewDismissed();
        QVERIFY(QTest::qWaitFor([&] { return root.showNotificationPrompt(); }, 5000 * kSlowdown));
        QObject* prompt = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (QQuickItem* item : window->findChildren<QQuickItem*>()) {
                    if (item->metaObject()->indexOfSignal("dismiss()") >= 0
                        && item->metaObject()->indexOfSignal("enable()") >= 0)
                        prompt = item;
                }
                return prompt != nullptr;
            },
            3000 * kSlowdown));
        QVERIFY(QMetaObject::invokeMethod(prompt, "dismiss"));
        QVERIFY(!root.showNotificationPrompt());
        QVERIFY(!app.appState().shouldShowNotificationPrompt());
    }
};

ZELK_TEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
