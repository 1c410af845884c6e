/*
 * Checks which overlay or screen the root view model shows, how it treats sign-in links and what
 * the cache holds after a change of account. Before each test, init builds a server harness, an
 * on-disk cache, a virtual clock, an app state and the root model over them, and cleanup takes
 * them down in the opposite sense. Tests call launch first, then move virtual time with elapse or
 * send a link with openLink, and read the result from the root, the state, the log or the server's
 * request list. A second launch in the same test is made by makeState followed by makeRoot, which
 * keep the server, cache and keychain.
 */
#include "support/ApiHarness.h"
#include "support/LogCapture.h"

#include "platform/AfterFirstFrame.h"
#include "platform/DesktopNotifications.h"
#include "platform/DockBadge.h"
#include "platform/KeychainHelper.h"
#include "platform/NetworkPath.h"
#include "platform/VirtualClock.h"
#include "realtime/NotificationService.h"
#include "session/AppEvents.h"
#include "session/AppState.h"
#include "shell/ContentViewModel.h"
#include "shell/screens/SignInViewModel.h"
#include "store/PersistenceController.h"
#include "support/TestMain.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The root view's decisions, driven without a window: which overlay is up
// when, and what a sign-in link may do. Time is virtual; the server is the
// in-process one.
class TestContentViewModel : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> harness;
    // Holds the cache file and the release notes' settings file, so a new folder means that
    // nothing is cached and no version counts as seen.
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<PersistenceController> persistence;
    std::shared_ptr<FakeDesktopNotifications> desktop;
    std::unique_ptr<NotificationService> notifications;
    // Shared by the state and the root. It moves only when launch or elapse advances it, so a
    // delay cannot run out while a test waits in real time.
    std::unique_ptr<VirtualClock> clock;
    std::unique_ptr<AppState> state;
    std::unique_ptr<ReleaseNotesService> releaseNotes;
    std::unique_ptr<ContentViewModel> root;

    // A state of its own process over the same cache and keychain.
    void makeState()
    {
        // The root is built on a reference to the state, so it has to go before the state does. It
        // stays null afterwards: call makeRoot before using it again.
        root.reset();
        state.reset();
        AppState::Dependencies deps;
        // The state gets plain pointers to the client, notifications, persistence and clock. These
        // stay owned by the fixture and must outlive it, which is why cleanup resets the state
        // before them.
        deps.api = harness->client.get();
        deps.notificationService = notifications.get();
        deps.persistence = persistence.get();
        deps.clock = clock.get();
        deps.networkPath = std::make_shared<FakeNetworkPath>();
        deps.dockBadge = std::make_shared<FakeDockBadge>();
        state = std::make_unique<AppState>(std::move(deps));
    }

    // Signs `userId` in as the sign-in screen's poll does.
    void signInOnTheScreen(const QString& userId)
    {
        // The harness gives the client a session first; the outcome of the session check then
        // supplies the user that the screen's model is told about. The root must exist by now, as
        // it makes that model.
        harness->signIn(userId);
        const auto check = runTask(state->authService().checkSessionOutcome());
        QVERIFY(check.value && check.value->user);
        std::unique_ptr<SignInViewModel> screen(root->newSignInViewModel());
        QVERIFY(runTask(screen->onSignedIn(*check.value->user)).ok());
    }

    QStringList cachedOrganizationIds() const
    {
        QStringList ids;
        for (const CachedOrganizationPtr& row : persistence->fetchOrganizations())
            ids.append(row->id);
        // Sorted, so that comparisons do not depend on the order in which the cache returns its
        // rows.
        ids.sort();
        return ids;
    }

    void makeRoot()
    {
        root.reset();
        // The root keeps working on these three objects, so makeState and the release notes
        // service must come first.
        root = std::make_unique<ContentViewModel>(*state, *releaseNotes, *clock);
    }

    qsizetype requestsTo(const QString& path) const
    {
        qsizetype count = 0;
        // The path must match exactly. The harness is new for each test, so counts start at zero
        // and include what the launch itself asked.
        for (const devserver::HttpRequest& r : harness->control().requests())
            count += r.path == path ? 1 : 0;
        return count;
    }

    // Runs the launch until the splash is down, then lets queued work settle.
    void launch()
    {
        root->start();
        // Each round gives replies 10 ms of real time and then moves the clock by 50 ms, so 400
        // rounds allow 20 seconds of virtual time. The loop ends as soon as the state is
        // initialized.
        for (int i = 0; i < 400 && !state->isInitialized(); ++i) {
            QTest::qWait(10);
            clock->advance(50);
        }
        QVERIFY(state->isInitialized());
        // The clock stands still from here on, so waiting for the splash uses up none of the
        // virtual time that a test measures afterwards with elapse.
        QVERIFY(QTest::qWaitFor([&] { return !root->showSplash(); }, 3000 * kSlowdown));
        QTest::qWait(50);
    }

    // Advances virtual time in small steps so replies can land in between.
    // The notes come over real HTTP and the overlay's delay starts on the
    // virtual clock after them: the clock may only move on once they are in.
    bool notesArrived()
    {
        return QTest::qWaitFor([&] { return !root->whatsNewReleases().isEmpty(); }, 10000 * kSlowdown);
    }
    void elapse(qint64 ms)
    {
        // The last step is cut to what is left, so the total is exact: elapse(25) advances by 10,
        // 10 and 5. The short wait after each step runs the event loop, where replies and queued
        // work are handled.
        for (qint64 t = 0; t < ms; t += 10) {
            clock->advance(std::min<qint64>(10, ms - t));
            QTest::qWait(1);
        }
    }

    // The signal is shared by the whole process and reaches the root that is listening at the
    // time. The root reacts before this returns: linkSignsInWhileNobodyIs finds the link in
    // progress straight after the call.
    void openLink(const QString& url) { Q_EMIT AppEvents::shared().authCallback(QUrl(url)); }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // A default QSettings takes its location from these names, so they must be set before init
        // clears it. The version below is the one that the last seen release is compared with.
        QCoreApplication::setOrganizationName(u"zelk-tests"_s);
        QCoreApplication::setApplicationName(u"tst_content_view_model"_s);
        QCoreApplication::setApplicationVersion(u"0.1.0"_s);
    }

    void init()
    {
        // The steps go from the bottom up: the state needs the client, cache, notifications and
        // clock, and the root needs the state and the release notes.
        QSettings().clear();
        folder = std::make_unique<QTemporaryDir>();
        harness = std::make_unique<ApiHarness>();
        persistence = std::make_unique<PersistenceController>(StoreLocation::file(folder->filePath(u"cache.store"_s)));
        desktop = std::make_shared<FakeDesktopNotifications>();
        notifications = std::make_unique<NotificationService>(desktop);
        clock = std::make_unique<VirtualClock>();
        makeState();
        releaseNotes = std::make_unique<ReleaseNotesService>(*harness->client, folder->filePath(u"settings.ini"_s));
        makeRoot();
    }

    void cleanup()
    {
        // Users go before what they use: the root before the state and release notes, and those
        // before the cache, notifications and harness, whose client both were given.
        root.reset();
        state.reset();
        releaseNotes.reset();
        persistence.reset();
        notifications.reset();
        harness.reset();
    }

    // The screens' models get the state's services from the root, never
    // from process-wide defaults.
    void screenModelsGetTheirServices()
    {
        makeRoot();
        std::unique_ptr<SignInViewModel> signIn(root->newSignInViewModel());
        QCOMPARE(signIn->authService(), &state->authService());
        // The pointers are compared, so an equal but separate clock would fail. The cast gives
        // both sides the same type, as QCOMPARE needs.
        QCOMPARE(signIn->clock(), static_cast<Clock*>(clock.get()));
        std::unique_ptr<ProfileCompletionViewModel> profile(root->newProfileCompletionViewModel());
        QCOMPARE(profile->api(), &state->authService().api());
    }

    void nobodySignedInShowsSignInAfterTheSplash()
    {
        root->start();
        QCOMPARE(root->content(), ContentViewModel::Content::Nothing);
        QVERIFY(root->showSplash());
        launch();
        QCOMPARE(root->content(), ContentViewModel::Content::Auth);
        QVERIFY(!root->showProfileCompletion());
        QCOMPARE(requestsTo(u"/api/release-notes"_s), 0);
        // One second is well past the delay of about 500 ms after which a signed-in user gets the
        // prompt, so its absence here is not just earliness.
        elapse(1000);
        QVERIFY(!root->showNotificationPrompt());
    }

    // Held for the window's first frame, the launch asks nothing of the
    // keychain or the server until that frame is out.
    void launchWaitsForTheFirstFrame()
    {
        AfterFirstFrame::hold(0);
        root->start();
        // Runs what start has queued. Without the hold, the session request would go out here or
        // in the wait below.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QCOMPARE(requestsTo(u"/api/auth/get-session"_s), 0);
        QCOMPARE(root->content(), ContentViewModel::Content::Nothing);

        AfterFirstFrame::release();
        launch();
        // One request, although start has run twice by now: once under the hold and again in
        // launch.
        QCOMPARE(requestsTo(u"/api/auth/get-session"_s), 1);
        QCOMPARE(root->content(), ContentViewModel::Content::Auth);
    }

    void incompleteProfileComesFirstThenWhatIsNew()
    {
        harness->signIn(u"usr_dee"_s);
        launch();
        QCOMPARE(root->content(), ContentViewModel::Content::Main);
        QVERIFY(root->showProfileCompletion());
        QCOMPARE(requestsTo(u"/api/release-notes"_s), 0);

        root->handleProfileCompleted();
        QVERIFY(!root->showProfileCompletion());
        QVERIFY(QTest::qWaitFor([&] { return requestsTo(u"/api/release-notes"_s) == 1; }, 3000 * kSlowdown));
        QVERIFY(notesArrived());
        // The delay starts once the notes are in, and 290 and then 310 ms in total put its end
        // between those two points.
        elapse(290);
        QVERIFY(!root->showWhatsNew());
        elapse(20);
        QVERIFY(root->showWhatsNew());
        QCOMPARE(root->whatsNewReleases().size(), 3);
        QVERIFY(!root->showNotificationPrompt());
    }

    void seenVersionGoesStraightToThePrompt()
    {
        // The seen version equals the application's version, so the notes are not even asked for
        // and the prompt is next in line.
        releaseNotes->settings()->setValue(releaseNotes->lastSeenKey, u"0.1.0"_s);
        harness->signIn(u"usr_ada"_s);
        launch();
        QVERIFY(state->shouldShowNotificationPrompt());
        QCOMPARE(requestsTo(u"/api/release-notes"_s), 0);
        QVERIFY(!root->showWhatsNew());
        // The prompt's delay can start in launch's last round, whose 50 ms then count towards it.
        // So 440 may really be 490, still short of the 500 or so it takes, while 440 + 70 = 510 is
        // past it in either case.
        elapse(440);
        QVERIFY(!root->showNotificationPrompt());
        elapse(70);
        QVERIFY(root->showNotificationPrompt());

        root->handlePromptDismiss();
        QVERIFY(!root->showNotificationPrompt());
        QVERIFY(!state->shouldShowNotificationPrompt());
        QVERIFY(QSettings().value(AppState::kHasSeenNotificationPromptKey).toBool());
    }

    void whatIsNewOnceThenThePrompt()
    {
        harness->signIn(u"usr_ada"_s);
        launch();
        QVERIFY(notesArrived());
        elapse(400);
        QVERIFY(root->showWhatsNew());
        // The prompt waits for what is new to go.
        elapse(1000);
        QVERIFY(!root->showNotificationPrompt());

        root->handleWhatsNewDismissed();
        QVERIFY(!root->showWhatsNew());
        QCOMPARE(releaseNotes->settings()->value(releaseNotes->lastSeenKey).toString(), u"0.1.0"_s);
        // After the notes are dismissed the prompt comes sooner than after a plain launch: between
        // 290 and 310 ms, not around 500.
        elapse(290);
        QVERIFY(!root->showNotificationPrompt());
        elapse(20);
        QVERIFY(root->showNotificationPrompt());

        // Next launch of the same version: not again.
        state = nullptr;
        init();
        // init has made a new folder, so the version stored by the dismissal above is gone and is
        // written again by hand.
        releaseNotes->settings()->setValue(releaseNotes->lastSeenKey, u"0.1.0"_s);
        harness->signIn(u"usr_ada"_s);
        launch();
        elapse(400);
        QVERIFY(!root->showWhatsNew());
        QCOMPARE(requestsTo(u"/api/release-notes"_s), 0);
    }

    void promptFlagLaterShowsThePromptWhenNothingElseIsUp()
    {
        launch();
        QVERIFY(!root->showNotificationPrompt());
        // Someone signs in on the sign-in screen.
        const QString token = harness->server.state().createSession(u"usr_ada"_s).token;
        runTask(harness->client->setSessionToken(token));
        QVERIFY(runTask(root->completeSignIn(runTask(state->authService().getSession()).value.value())).ok());
        QVERIFY(state->shouldShowNotificationPrompt());
        // The delay starts with the sign-in, after launch has stopped moving the clock, so the
        // limits can be tight: not at 490 ms, but at 510.
        elapse(490);
        QVERIFY(!root->showNotificationPrompt());
        elapse(20);
        QVERIFY(root->showNotificationPrompt());
    }

    void linksThatAreNotSignIns_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("logged");
        QTest::newRow("other scheme") << u"https://auth?token=abc"_s << u"Wrong scheme, ignoring (expected zelk)"_s;
        QTest::newRow("other host, no callback")
            << u"zelk://open/channel?token=abc"_s << u"Not an auth callback, ignoring"_s;
        // A key without an equals sign counts as no token at all, even on a proper callback path.
        QTest::newRow("token without value")
            << u"zelk://auth/callback?token"_s << u"Deep link received without token"_s;
        QTest::newRow("no token") << u"zelk://auth?state=1"_s << u"Deep link received without token"_s;
    }
    void linksThatAreNotSignIns()
    {
        QFETCH(QString, url);
        QFETCH(QString, logged);
        launch();
        LogCapture log;
        openLink(url);
        QVERIFY(log.contains(logged));
        QVERIFY(!root->isProcessingDeepLink());
        QVERIFY(!log.contains(u"abc"_s));
        // The one request is the launch's own: an ignored link asks nothing of the server.
        QCOMPARE(requestsTo(u"/api/auth/get-session"_s), 1);
    }

    void linkSignsInWhileNobodyIs_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::newRow("host auth") << u"zelk://auth?token=%1"_s;
        // The host is not "auth" here, so the callback in the path is what makes it a sign-in
        // link. Of two tokens the first one counts.
        QTest::newRow("path with callback") << u"zelk://open/auth/callback?token=%1&token=ignored"_s;
    }
    void linkSignsInWhileNobodyIs()
    {
        QFETCH(QString, pattern);
        launch();
        const QString token = harness->server.state().createSession(u"usr_ben"_s).token;
        LogCapture log;
        // Encoded because a token may hold characters such as "+" or "=" that mean something in a
        // query.
        openLink(pattern.arg(QString::fromLatin1(QUrl::toPercentEncoding(token))));
        QVERIFY(root->isProcessingDeepLink());
        QCOMPARE(root->content(), ContentViewModel::Content::Loading);
        QVERIFY(QTest::qWaitFor([&] { return !root->isProcessingDeepLink(); }, 3000 * kSlowdown));
        QCOMPARE(state->currentUserId(), u"usr_ben"_s);
        QCOMPARE(ApiHarness::sessionOf(harness->client->sessionToken()), token);
        QCOMPARE(root->content(), ContentViewModel::Content::Main);
        QVERIFY(log.contains(u"[ContentView] Auth via session token successful!"_s));
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(token), qPrintable(line));
    }

    // The token as the link's query gives it: a "+" is a plus, not a space
    // (a server may put raw base64 there), and escapes are undone once.
    void linkTokenIsTakenAsTheQueryGivesIt_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("token");
        // Only the first equals sign parts key from value, so the padding at the end stays in the
        // token.
        QTest::newRow("raw plus") << u"zelk://auth?token=ab+cd/ef=="_s << u"ab+cd/ef=="_s;
        QTest::newRow("escaped plus") << u"zelk://auth?token=ab%2Bcd"_s << u"ab+cd"_s;
        QTest::newRow("escaped space") << u"zelk://auth?token=ab%20cd&x=1"_s << u"ab cd"_s;
        // An empty value is a value: the server decides on it.
        QTest::newRow("empty") << u"zelk://auth?token="_s << QString();
        QTest::newRow("empty, then another") << u"zelk://auth/callback?token=&token=abc"_s << QString();
    }
    void linkTokenIsTakenAsTheQueryGivesIt()
    {
        QFETCH(QString, link);
        QFETCH(QString, token);
        launch();
        const QJsonObject ben { { u"id"_s, u"usr_ben"_s },
                                { u"email"_s, u"ben@zelk.test"_s },
                                { u"name"_s, u"Ben"_s } };
        harness->control().reset();
        // The tokens in the table are no sessions of the server's, so the reply is scripted to
        // accept whichever one arrives.
        harness->script(u"/api/auth/get-session"_s,
                        devserver::HttpReply::json(200, QJsonObject { { u"user"_s, ben } }));
        openLink(link);
        QVERIFY(QTest::qWaitFor([&] { return harness->client->sessionToken().has_value(); }, 3000 * kSlowdown));
        QCOMPARE(harness->client->sessionToken(), token);
        // Asked of the server, which decided.
        QVERIFY(harness->control().lastRequest(u"/api/auth/get-session"_s));
        QVERIFY(QTest::qWaitFor([&] { return !root->isProcessingDeepLink(); }, 3000 * kSlowdown));
    }

    void refusedLinkLeavesTheSessionAlone()
    {
        const QString adaToken = harness->signIn(u"usr_ada"_s);
        launch();
        LogCapture log;
        openLink(u"zelk://auth?token=forged-by-some-page"_s);
        QVERIFY(QTest::qWaitFor([&] { return !root->isProcessingDeepLink(); }, 3000 * kSlowdown));
        QVERIFY(log.contains(u"[ContentView] Session fetch failed: "_s));
        QCOMPARE(state->currentUserId(), u"usr_ada"_s);
        QCOMPARE(ApiHarness::sessionOf(harness->client->sessionToken()), adaToken);
        // The client's token and the keychain's are checked apart: a refused link must replace
        // neither the one in use nor the one that the next launch reads.
        QCOMPARE(ApiHarness::sessionOf(harness->keychain->peek(KeychainHelper::kService, APIClient::kSessionTokenKey)),
                 adaToken);
        QVERIFY(state->activeOrganization().has_value());
    }

    void linkOfAnotherAccountSignsTheFirstOneOutCompletely()
    {
        harness->signIn(u"usr_ada"_s);
        launch();
        // A target left over from Ada's session, which must not open a channel once Cy is in.
        state->setPendingDeepLinkChannelId(u"chn_demo"_s);
        QVERIFY(!persistence->fetchOrganizations().isEmpty());
        const QString cyToken = harness->server.state().createSession(u"usr_cy"_s).token;
        LogCapture log;
        openLink(u"zelk://auth?token="_s + cyToken);
        QVERIFY(QTest::qWaitFor([&] { return !root->isProcessingDeepLink(); }, 5000 * kSlowdown));
        QVERIFY(log.contains(u"[AppState] Cleared all cached data on sign out"_s));
        QCOMPARE(requestsTo(u"/api/auth/sign-out"_s), 1);
        QCOMPARE(state->currentUserId(), u"usr_cy"_s);
        QCOMPARE(ApiHarness::sessionOf(harness->client->sessionToken()), cyToken);
        QVERIFY(!state->pendingDeepLinkChannelId());
        // Cy belongs to Acme only: nothing of Ada's second workspace is left.
        for (const Organization& o : state->organizations())
            QVERIFY(o.id != u"org_studio"_s);
    }

    // Ada's session is lost (the server refuses the kept token); Cy signs in
    // on the sign-in screen and meets nothing of Ada's.
    void anotherAccountAfterALostSessionSeesNothingOfTheFirst()
    {
        harness->signIn(u"usr_ada"_s);
        launch();
        QCOMPARE(cachedOrganizationIds(), (QStringList { u"org_acme"_s, u"org_studio"_s }));

        // The null session is for the relaunch alone. The check in signInOnTheScreen must reach
        // the real server again to get Cy's.
        harness->script(u"/api/auth/get-session"_s, devserver::HttpReply::json(200, QJsonValue::Null), {}, 1);
        makeState();
        makeRoot();
        launch();
        QVERIFY(!state->currentUser());

        LogCapture log;
        QStringList shown;
        // Collects the workspaces at each change, so that one of Ada's shown for a moment is
        // caught even if the final list is right.
        connect(state.get(), &AppState::organizationsChanged, this, [&] {
            for (const Organization& o : state->organizations())
                shown.append(o.id);
        });
        signInOnTheScreen(u"usr_cy"_s);
        QCOMPARE(state->currentUserId(), u"usr_cy"_s);
        QVERIFY(!log.contains(u"from cache"_s));
        QVERIFY(!shown.contains(u"org_studio"_s));
        QVERIFY(!state->organizations().isEmpty());
        QCOMPARE(cachedOrganizationIds(), QStringList { u"org_acme"_s });
    }

    // The cache holds exactly what the server last listed.
    void workspacesLeftOnTheServerLeaveTheCache()
    {
        harness->signIn(u"usr_ada"_s);
        launch();
        QCOMPARE(cachedOrganizationIds().size(), 2);
        // Changed directly in the server's data, so the client can learn of it only by asking
        // again on the next launch.
        harness->server.state().workspaces.memberships.removeIf([](const devserver::DevMembership& m) {
            return m.userId == u"usr_ada"_s && m.organizationId == u"org_studio"_s;
        });
        makeState();
        makeRoot();
        launch();
        // Retried, because the cache may be brought up to date after launch has returned.
        QTRY_COMPARE(cachedOrganizationIds(), QStringList { u"org_acme"_s });
        QCOMPARE(state->organizations().size(), 1);
    }

    void linkWithIncompleteProfileShowsProfileCompletion()
    {
        launch();
        const QString deeToken = harness->server.state().createSession(u"usr_dee"_s).token;
        openLink(u"zelk://auth?token="_s + deeToken);
        QVERIFY(QTest::qWaitFor([&] { return !root->isProcessingDeepLink(); }, 3000 * kSlowdown));
        QCOMPARE(state->currentUserId(), u"usr_dee"_s);
        QVERIFY(root->showProfileCompletion());
    }
};

ZELK_TEST_MAIN(TestContentViewModel)
#include "tst_content_view_model.moc"
