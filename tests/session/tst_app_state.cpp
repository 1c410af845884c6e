/*
 * Drives a real AppState through launches, workspace switches, lost servers, relays and sign-outs,
 * and judges it by its getters, its log, the keychain and the requests the server received. init()
 * gives a test new collaborators, and a further makeState() within the test stands for a later
 * launch over the same cache file. Two kinds of time run side by side: HTTP and sockets need real
 * time, spent in QTest::qWait(), while the splash and the back-off move only with the virtual
 * clock, so many loops alternate the two. Resetting the server's control drops scripted replies
 * and the requests counted so far, which is how a test brings the server back and starts a new
 * count.
 */
#include "support/ApiHarness.h"
#include "support/FakeCallPlatform.h"
#include "support/LogCapture.h"

#include "platform/DesktopNotifications.h"
#include "platform/DockBadge.h"
#include "platform/KeychainHelper.h"
#include "platform/NetworkPath.h"
#include "platform/VirtualClock.h"
#include "realtime/NotificationService.h"
#include "realtime/WebSocketService.h"
#include "session/AppEvents.h"
#include "session/AppState.h"
#include "session/CallRepository.h"
#include "session/ConversationRepository.h"
#include "session/EmojiRegistryStore.h"
#include "session/MemberRepository.h"
#include "store/PersistenceController.h"
#include "support/TestMain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// The application state over the in-process server, a real cache file in a
// temporary folder, virtual time and a desktop that only records.
class TestAppState : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> harness;
    // Lives as long as the test object, so files of earlier tests stay in it. That is why init()
    // puts the test's name into the file name.
    QTemporaryDir folder;
    QString storePath;
    std::unique_ptr<PersistenceController> persistence;
    // Shared with the notification service, so a test can set the permission and read the posted
    // notifications while the service uses the same object.
    std::shared_ptr<FakeDesktopNotifications> desktop;
    std::unique_ptr<NotificationService> notifications;
    std::unique_ptr<VirtualClock> clock;
    // Replaced by each makeState(), so a test must call report() on the one made for its latest
    // state.
    std::shared_ptr<FakeNetworkPath> network;
    FakeCallPlatform calls;
    std::shared_ptr<FakeDockBadge> badge;
    // A client of a later process over the same keychain.
    std::unique_ptr<APIClient> relaunched;
    // Holds plain pointers to the client, the notification service, the store and the clock, so it
    // has to be destroyed before any of them.
    std::unique_ptr<AppState> state;
    // When set, the state is handed this registry instead of none.
    EmojiRegistryStore* emoji = nullptr;

    // Builds the state as a new launch would, over the same cache file. The clock, the
    // notification service and the badge are kept, so virtual time already passed and notification
    // settings carry over from the launch before. The client is borrowed and must outlive the
    // state.
    void makeState(APIClient& api)
    {
        // The order matters: the old state still points at the old store, and that store is closed
        // before the same file is opened again.
        state.reset();
        persistence.reset();
        persistence = std::make_unique<PersistenceController>(StoreLocation::file(storePath));
        network = std::make_shared<FakeNetworkPath>();
        AppState::Dependencies deps;
        deps.api = &api;
        deps.notificationService = notifications.get();
        deps.persistence = persistence.get();
        deps.clock = clock.get();
        deps.networkPath = network;
        deps.dockBadge = badge;
        deps.callPlatform = calls.platform();
        deps.emojiRegistry = emoji;
        state = std::make_unique<AppState>(std::move(deps));
    }

    // Runs the launch to its end, moving virtual time past the splash.
    void launch()
    {
        state->initialize();
        finishLaunch();
    }
    // Moves virtual time until the launch already started has ended.
    void finishLaunch()
    {
        // Each round first gives real time for replies and coroutines, then 50 ms of virtual time
        // for timers. 400 rounds allow 20 seconds of virtual time and at least 4 of real time
        // before the launch counts as stuck.
        for (int i = 0; i < 400 && !state->isInitialized(); ++i) {
            QTest::qWait(10);
            clock->advance(50);
        }
        // In a helper a failed check marks the test as failed but returns only from the helper, so
        // the calling test still runs on.
        QVERIFY(state->isInitialized());
    }

    // Whether the application state listens to the presence socket's relays.
    bool relayHeard() const
    {
        // Emits the service's own signal, as an arriving relay would, and looks for the line the
        // state's handler writes. The log is read right after the emit, so this works only while
        // the handler is called directly and not queued.
        LogCapture log;
        Q_EMIT state->webSocketService().remoteMarkRead(u"chn_probe"_s, QDateTime::currentDateTimeUtc());
        return log.contains(u"[AppState] Remote mark-read for chn_probe"_s);
    }

    bool presenceOpen() const
    {
        // Waits in real time only. A socket that is waiting out its back-off does not come back
        // here, since that delay needs the virtual clock.
        return QTest::qWaitFor(
            [this] {
                // Asked anew at each poll, because the service may have no socket yet or may have
                // replaced it.
                IWebSocket* socket = state->webSocketService().presenceSocket();
                return socket && socket->isOpen();
            },
            3000 * kSlowdown);
    }

    // Moves virtual time through the sockets' back-off until presence is open.
    bool presenceBackAfterBackOff() const
    {
        // Up to 300 rounds of 200 ms give the back-off 60 seconds of virtual time, with at least 3
        // seconds of real time for the handshakes in between.
        for (int i = 0; i < 300; ++i) {
            IWebSocket* socket = state->webSocketService().presenceSocket();
            if (socket && socket->isOpen())
                return true;
            QTest::qWait(10);
            clock->advance(200);
        }
        return false;
    }

    // Counts exact path matches since the last control().reset(). Requests answered by a scripted
    // reply count as well, and so do those of other clients of the same server.
    qsizetype requestsTo(const QString& path) const
    {
        qsizetype count = 0;
        for (const devserver::HttpRequest& r : harness->control().requests())
            count += r.path == path ? 1 : 0;
        return count;
    }

    // Null when the repository has no such conversation, which relayCases() relies on for its
    // unknown channel.
    ConversationPtr row(const QString& id) const { return state->conversationRepository().conversationById(id); }

private Q_SLOTS:
    void initTestCase()
    {
        // QSettings() without arguments finds its store by the organization and application names,
        // so both are set before init() clears it for the first time.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(u"zelk-tests"_s);
        QCoreApplication::setApplicationName(u"tst_app_state"_s);
    }

    void init()
    {
        // The device token and the notification prompt's flag are kept in the settings and would
        // otherwise leak from one test into the next.
        QSettings().clear();
        QVERIFY(folder.isValid());
        storePath = folder.filePath(u"cache-%1.store"_s.arg(QTest::currentTestFunction()));
        harness = std::make_unique<ApiHarness>();
        desktop = std::make_shared<FakeDesktopNotifications>();
        // Set before the service and the state are built, so tests start with notifications
        // allowed. A test that needs another answer changes it before launch().
        desktop->currentPermission = NotificationPermission::authorized;
        notifications = std::make_unique<NotificationService>(desktop);
        clock = std::make_unique<VirtualClock>();
        badge = std::make_shared<FakeDockBadge>();
        makeState(*harness->client);
    }

    void cleanup()
    {
        // Users go before what they use: the state first, then the second client, the store and
        // the notification service, and last the harness with the server and the first client.
        state.reset();
        relaunched.reset();
        persistence.reset();
        notifications.reset();
        harness.reset();
    }

    // First of all, since the media client loads once per process: neither
    // the sign-in screen nor a session without a call loads it; the first
    // call does, as soon as it is asked for.
    void mediaClientLoadsAtTheFirstCall()
    {
        // Nobody is signed in yet, so this launch ends on the sign-in screen.
        launch();
        QVERIFY(!state->currentUser());
        // The counter is zero at the start anyway. The pause gives a load that was merely queued
        // the time to show itself.
        QTest::qWait(50);
        QCOMPARE(FakeMediaRoomFactory::warmUps.load(), 0);

        makeState(*harness->client);
        harness->signIn(u"usr_ada"_s);
        launch();
        QVERIFY(presenceOpen());
        QTest::qWait(50);
        QCOMPARE(FakeMediaRoomFactory::warmUps.load(), 0);

        state->callRepository().startCall(u"usr_ben"_s, u"Ben"_s);
        // Polled, not compared once, so the load may finish a little after startCall() returns.
        QTRY_COMPARE(FakeMediaRoomFactory::warmUps.load(), 1);
    }

    void providersFollowTheSession()
    {
        // Before the launch the providers answer nothing, even though the state already exists.
        QCOMPARE(state->provideCurrentUserId(), std::nullopt);
        QCOMPARE(state->provideActiveOrganizationId(), std::nullopt);
        QCOMPARE(state->provideActiveChannelId(), std::nullopt);
        harness->signIn(u"usr_ada"_s);
        launch();
        QCOMPARE(state->provideCurrentUserId(), u"usr_ada"_s);
        QCOMPARE(state->provideActiveOrganizationId(), u"org_acme"_s);

        // On screen only while the window shows and the application is active.
        notifications->activeChannelId = u"chn_demo"_s;
        // Holds with the window hook as the service came: it counts the window as shown until the
        // next line replaces it.
        QCOMPARE(state->provideActiveChannelId(), u"chn_demo"_s);
        notifications->isWindowOnScreen = [] { return false; };
        QCOMPARE(state->provideActiveChannelId(), std::nullopt);

        // An equal user changes nothing that views watch.
        QSignalSpy userChanged(state.get(), &AppState::currentUserChanged);
        // Hands back a copy of the same user, so the setter has to compare values and stay silent
        // when they are equal.
        state->setCurrentUser(*state->currentUser());
        QCOMPARE(userChanged.count(), 0);
    }

    void launchWithoutTokenWaitsOutTheSplash()
    {
        LogCapture log;
        state->initialize();
        // The session check has to end first. Otherwise the state could still be uninitialized
        // because of the check, and the splash's limit would not be what is measured.
        QVERIFY(QTest::qWaitFor([&] { return log.contains(u"[Auth] No valid session"_s); }, 3000 * kSlowdown));
        QTest::qWait(20);
        // Stops one millisecond short of the minimum, and the next step reaches it exactly.
        // Together they pin the limit itself: one less still shows the splash, the full time ends
        // it.
        clock->advance(AppState::kMinimumSplashMs - 1);
        QVERIFY(!state->isInitialized());
        clock->advance(1);
        QVERIFY(QTest::qWaitFor([&] { return state->isInitialized(); }, 1000 * kSlowdown));
        // The keyring answered at once: nothing to wait for was named.
        QVERIFY(!state->isWaitingForKeyring());
        QVERIFY(!state->currentUser());
        // Without a user the state must not react to relays. The signed-in launch below checks the
        // opposite with the same probe.
        QVERIFY(!relayHeard());
    }

    void launchWithStoredTokenActivatesTheFirstWorkspace()
    {
        LogCapture log;
        harness->signIn(u"usr_ada"_s);
        launch();
        QCOMPARE(state->currentUserId(), u"usr_ada"_s);
        QCOMPARE(state->organizations().size(), 2);
        QVERIFY(log.contains(u"[AppState] Loaded 2 organizations from API"_s));
        // On a first launch the cache holds no workspaces, so the list must come from the server
        // alone.
        QVERIFY(!log.contains(u"organizations from cache"_s));
        QCOMPARE(state->activeOrganizationId(), u"org_acme"_s);
        QVERIFY(presenceOpen());
        QVERIFY(state->billingStatus().has_value());
        QVERIFY(!state->memberRepository().members().isEmpty());
        QVERIFY(!state->conversationRepository().conversations().isEmpty());
        // Exactly one: activating the workspace and finishing the launch must not each ask for the
        // billing status.
        QCOMPARE(requestsTo(u"/api/rpc/billing/status"_s), 1);
        QVERIFY(relayHeard());
    }

    // The state loads the active workspace's emoji into the registry it is
    // given, and the server's change notice over the socket reaches it.
    void emojiRegistryFollowsTheWorkspaceAndTheSocket()
    {
        QTemporaryDir caches;
        // The store lives on this function's stack and works with the harness's client and clock.
        // The state only borrows it.
        EmojiRegistryStore store(EmojiRegistryStore::Environment { harness->client.get(), clock.get(), caches.path() });
        emoji = &store;
        makeState(*harness->client);
        harness->signIn(u"usr_ada"_s);
        launch();
        QCOMPARE(store.loadedOrgId(), u"org_acme"_s);
        // The launch can end while the emoji are still loading, so the list is read only after
        // loading has stopped.
        QTRY_VERIFY(!store.isLoading());
        QVERIFY(!store.emojis().isEmpty());
        QVERIFY(presenceOpen());

        const auto added
            = harness->postRaw(u"__test/emoji/add"_s, R"({"id":"emo_new","packId":"pack_acme","shortcode":"fresh"})");
        QCOMPARE(added.status, 200);
        // The notice comes over a real socket: step time until its debounced
        // refresh has run.
        for (int i = 0; i < 200 && !store.resolveShortcode(u"fresh"); ++i) {
            // Real time lets the notice arrive and the refresh's request be answered, virtual time
            // runs out the debounce. 200 rounds of 50 ms allow 10 seconds for it.
            QTest::qWait(10);
            clock->advance(50);
        }
        QVERIFY(store.resolveShortcode(u"fresh"));
        // The state must go before the local store it points at, and the member is cleared so that
        // the next test's makeState() is not handed a pointer to a dead object.
        state.reset();
        emoji = nullptr;
    }

    void launchSignsInWithTheTokenKeptFromTheLastRun()
    {
        harness->signIn(u"usr_ada"_s);
        relaunched = harness->makeClient(harness->server.baseUrl(), ApiHarness::kTimeout);
        // A new client starts without a token in memory. If the launch then signs in, the token
        // was read from the keychain on the way.
        QVERIFY(!relaunched->sessionToken());
        makeState(*relaunched);
        launch();
        QCOMPARE(state->currentUserId(), u"usr_ada"_s);
        QCOMPARE(ApiHarness::sessionOf(relaunched->sessionToken()),
                 ApiHarness::sessionOf(harness->client->sessionToken()));
    }

    // The keyring is locked at launch and its unlock window waits on the
    // person: past the splash's minimum the splash names the wait, until
    // the keyring answers. Unlocked, the launch signs in with the token;
    // the window dismissed, it reads nothing and ends on the sign-in screen.
    void aLockedKeyringAtLaunchIsNamedOnTheSplash_data()
    {
        QTest::addColumn<bool>("unlocked");
        QTest::newRow("unlocked") << true;
        QTest::newRow("dismissed") << false;
    }
    void aLockedKeyringAtLaunchIsNamedOnTheSplash()
    {
        // A dismissed prompt is played by removing the token first: after the same delay the read
        // finds nothing.
        QFETCH(bool, unlocked);
        harness->signIn(u"usr_ada"_s);
        if (!unlocked)
            runTask(harness->keychain->remove(KeychainHelper::kService, APIClient::kSessionTokenKey));
        relaunched = harness->makeClient(harness->server.baseUrl(), std::chrono::seconds(3));
        makeState(*relaunched);
        // The person's answer, in real time.
        harness->keychain->setDelay(600);
        QSignalSpy waiting(state.get(), &AppState::isWaitingForKeyringChanged);
        LogCapture log;
        state->initialize();
        clock->advance(AppState::kMinimumSplashMs - 1);
        // The wait is named at the minimum and not earlier, so a keyring that answers quickly
        // never flashes a message.
        QVERIFY(!state->isWaitingForKeyring());
        clock->advance(1);
        QVERIFY(state->isWaitingForKeyring());
        QVERIFY(log.contains(u"[AppState] Waiting for the keyring to be unlocked"_s));
        QVERIFY(!state->isInitialized());
        QTRY_VERIFY(!state->isWaitingForKeyring());
        harness->keychain->setDelay(0);
        finishLaunch();
        // One change to true and one back to false, so the wait is neither announced twice nor
        // left standing.
        QCOMPARE(waiting.count(), 2);
        // With no user signed in the id is expected as an empty string, unlike the provider, which
        // answers nullopt.
        QCOMPARE(state->currentUserId(), unlocked ? u"usr_ada"_s : QString());
    }

    // A keyring that is locked, whose daemon went, or whose unlock prompt
    // nobody answered reads as holding nothing: that launch starts signed
    // out, but what it could not read is not lost. The next launch, with
    // the keyring readable and the server out of reach, starts signed in
    // from the cache.
    void keyringThatReadsNothingLosesNothing()
    {
        harness->signIn(u"usr_ada"_s);
        launch();
        const qsizetype conversations = state->conversationRepository().conversations().size();

        // A new process: no cookies, and a keyring that answers nothing.
        HttpSession::cookieJar().clear();
        // This client gets an empty keychain of its own. The harness's keychain keeps the token,
        // as a locked one would, and the peek below checks that the signed-out launch did not
        // remove it.
        relaunched = std::make_unique<APIClient>(APIClient::Options {
            harness->server.baseUrl(), std::make_shared<InMemoryKeychain>(), std::chrono::seconds(3) });
        makeState(*relaunched);
        launch();
        QVERIFY(!state->currentUser());
        QVERIFY(harness->keychain->peek(KeychainHelper::kService, APIClient::kSessionTokenKey));

        HttpSession::cookieJar().clear();
        makeState(*harness->client);
        // The answer 503 stands for a server out of reach. A count of -1 keeps the reply in place
        // for however many checks the launch makes.
        harness->script(u"/api/auth/get-session"_s, devserver::HttpReply::error(503, u"unreachable"_s), {}, -1);
        launch();
        QCOMPARE(state->currentUserId(), u"usr_ada"_s);
        // The same number as before the two later launches: the one that started signed out must
        // not have emptied the cache either.
        QCOMPARE(state->conversationRepository().conversations().size(), conversations);
    }

    void secondLaunchRestoresFromCacheAndLoadsBilling()
    {
        harness->signIn(u"usr_ada"_s);
        launch();
        QCOMPARE(state->activeOrganizationId(), u"org_acme"_s);

        makeState(*harness->client);
        // Dropped after the first state is gone, so the billing request counted below belongs to
        // the second launch.
        harness->control().reset();
        LogCapture log;
        // Started without launch(), so the test can look at the state between the restore from the
        // cache and the end of the launch.
        state->initialize();
        // The remembered workspace shows from the cache before the server answers.
        QVERIFY(QTest::qWaitFor([&] { return log.contains(u"organizations from cache"_s); }, 3000 * kSlowdown));
        QCOMPARE(state->activeOrganizationId(), u"org_acme"_s);
        finishLaunch();
        // A restored workspace is refreshed. It does not go through the activation that a first
        // launch needs, which logs "Set active org" instead.
        QVERIFY(log.contains(u"[AppState] Refreshed active org: Acme Demo"_s));
        // A restored workspace reads its billing status too.
        QCOMPARE(requestsTo(u"/api/rpc/billing/status"_s), 1);
        QVERIFY(state->billingStatus().has_value());
        QVERIFY(presenceOpen());
    }

    // A remembered workspace the cache no longer holds restores nothing; the
    // server's first one is activated once the list comes.
    void aRememberedWorkspaceMissingFromTheCacheRestoresNothing()
    {
        harness->signIn(u"usr_ada"_s);
        launch();
        QCOMPARE(state->activeOrganizationId(), u"org_acme"_s);
        // No cached workspace has this id. It must be saved, since the next state opens the file
        // through a new store and reads the preference from there.
        persistence->fetchOrCreatePreferences()->activeOrganizationId = u"org_gone"_s;
        persistence->container().mainContext().save();

        makeState(*harness->client);
        LogCapture log;
        state->initialize();
        QVERIFY(QTest::qWaitFor([&] { return log.contains(u"organizations from cache"_s); }, 3000 * kSlowdown));
        QVERIFY(!state->activeOrganization());
        QVERIFY(state->conversationRepository().conversations().isEmpty());
        finishLaunch();
        QVERIFY(!state->organizations().isEmpty());
        // With nothing restored the launch falls back to the first workspace of the server's list
        // and activates it, so the log must show "Set active org" and no refresh.
        QCOMPARE(state->activeOrganizationId(), state->organizations().first().id);
        QVERIFY(log.contains(u"[AppState] Set active org: "_s + state->organizations().first().name));
        QVERIFY(!log.contains(u"Refreshed active org"_s));
    }

    // The server lists no workspace while a restored one shows: the list
    // empties, and the restored one is refreshed all the same.
    void anEmptyServerListStillRefreshesTheRestoredWorkspace()
    {
        harness->signIn(u"usr_ada"_s);
        launch();
        QCOMPARE(state->activeOrganizationId(), u"org_acme"_s);

        makeState(*harness->client);
        // A valid empty list, not a failure: the server answered, so its answer replaces the
        // cached list.
        harness->script(u"/api/auth/organization/list"_s, devserver::HttpReply::bytes(200, "[]", "application/json"),
                        {}, -1);
        LogCapture log;
        state->initialize();
        QVERIFY(QTest::qWaitFor([&] { return log.contains(u"organizations from cache"_s); }, 3000 * kSlowdown));
        QCOMPARE(state->activeOrganizationId(), u"org_acme"_s);
        finishLaunch();
        QVERIFY(log.contains(u"[AppState] Loaded 0 organizations from API"_s));
        QVERIFY(state->organizations().isEmpty());
        // Waited for separately, because the launch may count as ended before the refresh is
        // answered.
        QVERIFY(QTest::qWaitFor([&] { return log.contains(u"[AppState] Refreshed active org: Acme Demo"_s); },
                                3000 * kSlowdown));
        // The active workspace does not depend on the list: it stays although organizations() is
        // now empty.
        QCOMPARE(state->activeOrganizationId(), u"org_acme"_s);
    }

    void offlineLaunchKeepsTheUserAndTheCache()
    {
        harness->signIn(u"usr_ada"_s);
        launch();
        const qsizetype cachedConversations = state->conversationRepository().conversations().size();
        // Guards the later comparison: if the cache were empty, equal counts would prove nothing.
        QVERIFY(cachedConversations > 0);

        // The server is out of reach: its answers are gateway failures.
        makeState(*harness->client);
        // Both the session check and the workspace list fail, so what shows after this launch can
        // come only from the cache.
        for (const char* path : { "/api/auth/get-session", "/api/auth/organization/list" })
            harness->script(QLatin1StringView(path), devserver::HttpReply::error(503, u"unreachable"_s), {}, -1);
        LogCapture log;
        launch();
        QCOMPARE(state->currentUserId(), u"usr_ada"_s);
        QVERIFY(harness->client->sessionToken().has_value());
        QCOMPARE(state->activeOrganizationId(), u"org_acme"_s);
        QCOMPARE(state->conversationRepository().conversations().size(), cachedConversations);
        QVERIFY(log.contains(u"[AppState] Failed to load organizations from API: "_s));
        // No presence socket is opened while the server has not confirmed the session.
        QVERIFY(!state->webSocketService().presenceSocket());

        // Back online: the session is confirmed and the workspace loads.
        QTest::qWait(50);
        harness->control().reset();
        // Reports the path as usable again. The check must follow from this alone, since the
        // virtual clock is not moved and no back-off timer can fire.
        network->report(true);
        QVERIFY(QTest::qWaitFor([&] { return log.contains(u"Session confirmed"_s); }, 3000 * kSlowdown));
        QVERIFY(presenceOpen());
    }

    // Back online, the check's answer decides: only the server's refusal of
    // the session signs out; any other status keeps the account and its
    // cache, and the check is asked again later.
    void answerAfterOfflineLaunch_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("signsOut");
        // The odd case: status 200 with the body null is a proper answer saying that there is no
        // session, so it signs out like 401 and 403.
        QTest::newRow("no session") << 200 << true;
        QTest::newRow("401") << 401 << true;
        QTest::newRow("403") << 403 << true;
        QTest::newRow("404 of a proxy") << 404 << false;
        QTest::newRow("429 rate limit") << 429 << false;
    }
    void answerAfterOfflineLaunch()
    {
        QFETCH(int, status);
        QFETCH(bool, signsOut);
        harness->signIn(u"usr_ada"_s);
        launch();
        makeState(*harness->client);
        // The second launch must start from the cache with its session unconfirmed, otherwise
        // going online would have nothing to check.
        harness->script(u"/api/auth/get-session"_s, devserver::HttpReply::error(503, u"unreachable"_s), {}, -1);
        launch();
        QCOMPARE(state->currentUserId(), u"usr_ada"_s);
        harness->control().reset();
        const devserver::HttpReply answer = status == 200 ? devserver::HttpReply::json(200, QJsonValue::Null)
                                                          : devserver::HttpReply::error(status, u"no"_s);
        harness->script(u"/api/auth/get-session"_s, answer, {}, -1);
        network->report(true);
        // One request since the reset: the report makes the state check once, and the answer
        // scripted above is what it gets.
        QVERIFY(QTest::qWaitFor([&] { return requestsTo(u"/api/auth/get-session"_s) == 1; }, 3000 * kSlowdown));
        QTest::qWait(100);
        // Read from the keychain itself, because a token still held in memory would hide that the
        // stored one was lost.
        const std::optional<QString> kept
            = harness->keychain->peek(KeychainHelper::kService, APIClient::kSessionTokenKey);
        if (signsOut) {
            QVERIFY(QTest::qWaitFor([&] { return !state->currentUser(); }, 3000 * kSlowdown));
            QVERIFY(!harness->client->sessionToken());
            return;
        }
        QCOMPARE(state->currentUserId(), u"usr_ada"_s);
        QVERIFY(harness->client->sessionToken() && kept);
        QCOMPARE(persistence->fetchOrganizations().size(), 2);
        // Asked again after the back-off; the server has its session.
        harness->control().reset();
        // Up to 100 steps of a tenth of the longest delay, ten longest delays in all, so the next
        // check comes up whatever back-off was reached. The loop ends once a socket exists, and
        // presenceOpen() then waits for its handshake.
        for (int i = 0; i < 100 && !state->webSocketService().presenceSocket(); ++i) {
            QTest::qWait(10);
            clock->advance(WebSocketService::kReconnectMaxDelayMs / 10);
        }
        QVERIFY(presenceOpen());
    }

    // A session the server no longer knows: its refused sockets (1008) or a
    // request answered 401 make the client check the session once, and the
    // refusal signs out here as sign-out does, the sign-in screen told why.
    // A check that misses the server, or a session still good, keeps the
    // account, and a second refusal soon after asks nothing.
    void refusedCredentialsCheckTheSessionOnce_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("checkFails");
        QTest::addColumn<bool>("signsOut");
        QTest::newRow("server forgot every session") << u"sessions"_s << false << true;
        QTest::newRow("a request answered 401") << u"401"_s << false << true;
        QTest::newRow("socket refused, session still good") << u"socket"_s << false << false;
        QTest::newRow("the check misses the server") << u"sessions"_s << true << false;
    }
    // Each row refuses the credentials in its own way, then the checks are counted. Rows that sign
    // out must end with nothing retrying, the others must keep the account and its token.
    void refusedCredentialsCheckTheSessionOnce()
    {
        QFETCH(QString, how);
        QFETCH(bool, checkFails);
        QFETCH(bool, signsOut);
        harness->signIn(u"usr_ada"_s);
        launch();
        QVERIFY(presenceOpen());
        harness->control().reset();
        if (checkFails)
            harness->script(u"/api/auth/get-session"_s, devserver::HttpReply::error(503, u"restarting"_s), {}, -1);
        QSignalSpy reset(state.get(), &AppState::sessionReset);
        // The sign-in screen is built as the user goes: it must find the
        // session ended then.
        std::optional<bool> endedWhenSignedOut;
        // Notes sessionEnded() at the very moment the user goes. Reading it after the sign-out
        // would not show whether it was set before or after the signal.
        connect(state.get(), &AppState::currentUserChanged, this, [&] {
            if (!state->currentUser())
                endedWhenSignedOut = state->sessionEnded();
        });
        LogCapture log;
        // Calls the server's handler directly, so the refusal needs no request by the client. One
        // form closes Ada's sockets with 1008 and keeps her session, the other forgets the
        // sessions themselves.
        const auto refuse = [&] {
            devserver::HttpRequest r;
            r.method = "POST";
            if (how == u"socket"_s) {
                r.path = u"/__test/sockets/drop"_s;
                r.body
                    = QJsonDocument(QJsonObject { { "userId"_L1, "usr_ada"_L1 }, { "closeCode"_L1, 1008 } }).toJson();
            } else {
                r.path = u"/__test/sessions/clear"_s;
            }
            QCOMPARE(harness->server.handle(r).status, 200);
        };
        if (how == u"401"_s) {
            // The sockets keep their session open; the next request is refused.
            harness->server.state().sessionEnded = nullptr;
            harness->server.state().endAllSessions();
            runTask(state->refreshConversations());
        } else {
            refuse();
        }
        QVERIFY(QTest::qWaitFor([&] { return requestsTo(u"/api/auth/get-session"_s) >= 1; }, 3000 * kSlowdown));
        // Time for a second check to show itself, since each refused socket or request could have
        // started one of its own.
        QTest::qWait(100);
        if (signsOut) {
            QVERIFY(QTest::qWaitFor([&] { return !state->currentUser(); }, 3000 * kSlowdown));
            QVERIFY(state->sessionEnded());
            QCOMPARE(endedWhenSignedOut, std::optional<bool>(true));
            // One reset for one refusal, even if several signs of it arrived.
            QCOMPARE(reset.size(), 1);
            QVERIFY(!harness->client->sessionToken());
            QVERIFY(!harness->keychain->peek(KeychainHelper::kService, APIClient::kSessionTokenKey));
            QVERIFY(log.contains(u"[AppState] Session ended by the server"_s));
            QVERIFY(persistence->fetchOrganizations().isEmpty());
            // Nothing tries again: no socket, no further check.
            const qsizetype connects = log.lines().filter(u"Connecting to"_s).size();
            clock->advance(5 * WebSocketService::kReconnectMaxDelayMs);
            QTest::qWait(100);
            QCOMPARE(log.lines().filter(u"Connecting to"_s).size(), connects);
            QVERIFY(!state->webSocketService().presenceSocket());
            QCOMPARE(requestsTo(u"/api/auth/get-session"_s), 1);
            return;
        }
        QCOMPARE(requestsTo(u"/api/auth/get-session"_s), 1);
        QCOMPARE(state->currentUserId(), u"usr_ada"_s);
        QVERIFY(!state->sessionEnded());
        QVERIFY(harness->client->sessionToken());
        QCOMPARE(reset.size(), 0);
        if (!checkFails) {
            // Refused again soon after: the answer stands, nobody is asked,
            // and the socket comes back after its back-off.
            QVERIFY(presenceBackAfterBackOff());
            refuse();
            QTest::qWait(200);
            // Still the one check from before: the refusal that follows soon after is covered by
            // the answer already given.
            QCOMPARE(requestsTo(u"/api/auth/get-session"_s), 1);
            // Keeping the answer must not stop the socket: it reconnects even though the session
            // was not checked again.
            QVERIFY(presenceBackAfterBackOff());
        }
    }

    void relayedMessageNotifiesAndBumpsTheRow()
    {
        harness->signIn(u"usr_ada"_s);
        launch();
        QVERIFY(presenceOpen());
        // Held across the relay: the unread count below is read from this same object, so the row
        // has to be updated in place.
        const ConversationPtr demo = row(u"chn_demo"_s);
        QVERIFY(demo);
        const qint64 unreadBefore = demo->unreadCount();

        // Ben writes in a conversation Ada has not open.
        std::unique_ptr<APIClient> benClient = harness->makeClient(harness->server.baseUrl(), ApiHarness::kTimeout);
        // Ben's session is made on the server and its token handed to his client, so he is signed
        // in without touching the harness's own client.
        runTask(benClient->setSessionToken(harness->server.state().createSession(u"usr_ben"_s).token));
        WebSocketService ben(*benClient);
        ben.connectChat(u"chn_demo"_s, u"usr_ben"_s, u"Ben"_s);
        QVERIFY(QTest::qWaitFor([&] { return ben.chatSocket(u"chn_demo"_s)->isOpen(); }, 3000 * kSlowdown));
        QSignalSpy recovery(&AppEvents::shared(), &AppEvents::chatSocketRecoveryNeeded);
        QVERIFY(runTask(ben.sendMessage(u"chn_demo"_s, u"lunch?"_s)).ok());

        QVERIFY(QTest::qWaitFor([&] { return desktop->added.size() == 1; }, 3000 * kSlowdown));
        QCOMPARE(desktop->added.first().body, u"lunch?"_s);
        QCOMPARE(demo->unreadCount(), unreadBefore + 1);
        // The conversation is not on screen, so nobody may be asked to reload it.
        QCOMPARE(recovery.count(), 0);
    }

    void relayForTheConversationOnScreen_data()
    {
        QTest::addColumn<bool>("windowShown");
        QTest::newRow("window shown") << true;
        QTest::newRow("window hidden") << false;
    }
    void relayForTheConversationOnScreen()
    {
        QFETCH(bool, windowShown);
        harness->signIn(u"usr_ada"_s);
        launch();
        notifications->activeChannelId = u"chn_demo"_s;
        notifications->isWindowOnScreen = [windowShown] { return windowShown; };
        QSignalSpy recovery(&AppEvents::shared(), &AppEvents::chatSocketRecoveryNeeded);
        // Calls the handler directly, so neither a server nor a second user takes part. The relay
        // carries no time.
        state->handleNotificationRelay(u"chn_demo"_s, u"Ben"_s, u"hi"_s, u"msg_x"_s, std::nullopt);
        // A conversation in a hidden window is not on screen: it is notified
        // and no recovery reload marks it read.
        QTest::qWait(50);
        // The two outcomes exclude each other: a shown window gives no notification and one
        // recovery, a hidden one gives one notification and no recovery.
        QCOMPARE(desktop->added.size(), windowShown ? 0 : 1);
        QCOMPARE(recovery.count(), windowShown ? 1 : 0);
    }

    void notificationTapOpensTheConversation()
    {
        QSignalSpy navigate(&AppEvents::shared(), &AppEvents::navigateToConversation);
        harness->signIn(u"usr_ada"_s);
        launch();
        // Calls the hook the state placed on the notification service, as a tap on the desktop
        // would.
        notifications->onNotificationTapped(u"chn_demo"_s);
        // wait() sees only signals emitted after it starts, so the tap must be answered from the
        // event loop and not inside the hook.
        QVERIFY(navigate.wait(1000 * kSlowdown));
        QCOMPARE(navigate.first().first().toString(), u"chn_demo"_s);
        // The id is also kept in the state, so it can still be read after the signal has passed.
        QCOMPARE(state->pendingDeepLinkChannelId(), u"chn_demo"_s);
    }

    void foregroundResyncAtMostEveryThirtySeconds()
    {
        QSignalSpy ran(&AppEvents::shared(), &AppEvents::appForegroundResyncDidRun);
        // The first call runs at once. The second, 29 seconds later, is dropped, and the third at
        // exactly 30 seconds runs. The span is counted from the last run, so a dropped call does
        // not push it back.
        state->performForegroundResync();
        clock->advance(29000);
        state->performForegroundResync();
        QCOMPARE(ran.count(), 1);
        clock->advance(1000);
        state->performForegroundResync();
        QCOMPARE(ran.count(), 2);
    }

    void failedPreferenceUpdatePutsTheOldValueBack()
    {
        harness->signIn(u"usr_ada"_s);
        launch();
        QVERIFY(notifications->isEnabled);
        // Scripted for one request only: the first update fails, and the same call further down
        // reaches the server's normal answer.
        harness->script(u"/api/rpc/notification/update-preferences"_s, devserver::HttpReply::error(500, u"down"_s));
        LogCapture log;
        // The task itself ends well although the server refused. The failure shows in the log and
        // in the value put back.
        QVERIFY(runTask(state->updateNotificationPreference(false)).ok());
        QVERIFY(notifications->isEnabled);
        QVERIFY(log.contains(u"[AppState] Failed to update notification pref: "_s));

        QVERIFY(runTask(state->updateNotificationPreference(false)).ok());
        QVERIFY(!notifications->isEnabled);
    }

    // The notification procedures read records of their own: an empty 200 is
    // no reply, as for every record but the shared empty one.
    void emptyBodyIsNoNotificationReply_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("line");
        QTest::newRow("update-preferences")
            << u"/api/rpc/notification/update-preferences"_s << u"[AppState] Failed to update notification pref: "_s;
        QTest::newRow("unregister-device")
            << u"/api/rpc/notification/unregister-device"_s << u"[AppState] Failed to unregister push device: "_s;
    }
    void emptyBodyIsNoNotificationReply()
    {
        QFETCH(QString, path);
        QFETCH(QString, line);
        harness->signIn(u"usr_ada"_s);
        launch();
        // Without a stored device token sign-out would have nothing to unregister, and the second
        // row would never reach the scripted reply.
        QSettings().setValue(AppState::kDeviceTokenKey, u"0a0b0c"_s);
        harness->script(path, devserver::HttpReply::bytes(200, QByteArray(), "application/json"));
        LogCapture log;
        if (path.endsWith(u"update-preferences"_s)) {
            QVERIFY(runTask(state->updateNotificationPreference(false)).ok());
            QVERIFY(notifications->isEnabled);
        } else {
            QVERIFY(runTask(state->signOut()).ok());
            // The device was not unregistered, so its token stays in the settings even though the
            // sign-out went through.
            QVERIFY(QSettings().contains(AppState::kDeviceTokenKey));
        }
        // The status was 200, so the failure must come from decoding the empty body, not from the
        // request.
        QVERIFY2(log.contains(line + u"Decoding error: "_s), qPrintable(log.lines().join(u'\n')));
    }

    // Relays at the application state: what is notified, how urgently, and
    // what the sidebar row makes of it.
    void relayCases_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<int>("ageSeconds"); // of the relayed message; -1: no time
        QTest::addColumn<int>("notified"); // 0 none, 1 normal, 2 time-sensitive
        QTest::addColumn<bool>("previewMoves");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("setup");
        const QString optimistic = u"optimistic_presence_relay"_s;
        QTest::newRow("group not on screen") << u"chn_acme_crew"_s << 0 << 1 << true << optimistic << QString();
        QTest::newRow("direct message") << u"chn_acme_dm_ada_ben"_s << 0 << 2 << true << optimistic << QString();
        // A message ten years old is surely older than the row's update time: it is notified and
        // counted as unread, but the newer preview stays.
        QTest::newRow("stale message") << u"chn_acme_crew"_s << 10 * 365 * 24 * 3600 << 1 << false
                                       << u"stale_presence_relay"_s << QString();
        QTest::newRow("without a time") << u"chn_acme_crew"_s << -1 << 1 << true << optimistic << QString();
        // With no row to update there is still a notification, and the log names the channel as
        // unknown.
        QTest::newRow("unknown conversation")
            << u"chn_nowhere"_s << 0 << 1 << false << u"unknown_channel_relay"_s << QString();
        QTest::newRow("row without an update time")
            << u"chn_acme_crew"_s << 0 << 1 << true << optimistic << u"no update time"_s;
        // On screen: nothing notified, no unread; the same message again
        // changes nothing more.
        QTest::newRow("already shown") << u"chn_acme_crew"_s << 0 << 0 << true << optimistic << u"shown twice"_s;
    }
    void relayCases()
    {
        QFETCH(QString, channel);
        QFETCH(int, ageSeconds);
        QFETCH(int, notified);
        QFETCH(bool, previewMoves);
        QFETCH(QString, logged);
        QFETCH(QString, setup);
        harness->signIn(u"usr_ada"_s);
        launch();
        // A negative age means a relay without a time. Otherwise the age is taken off the present
        // moment, so 0 is a message sent just now.
        const std::optional<QDateTime> at
            = ageSeconds < 0 ? std::nullopt : std::optional(QDateTime::currentDateTimeUtc().addSecs(-ageSeconds));
        if (setup == u"no update time"_s) {
            ModelContext& context = persistence->container().mainContext();
            // Cleared in the store, saved and loaded again, because the repository's rows must be
            // rebuilt from the store before they show the missing time.
            context.fetchById<CachedConversation>(channel)->updatedAt.reset();
            context.save();
            state->conversationRepository().loadCachedConversations(u"org_acme"_s);
            QVERIFY(!row(channel)->updatedAt());
        } else if (setup == u"shown twice"_s) {
            notifications->activeChannelId = channel;
            // The first delivery happens before the counts are taken and the log starts, so what
            // is measured below is only the effect of the repeat.
            state->handleNotificationRelay(channel, u"Ben"_s, u"relayed words"_s, u"msg_relay"_s, at);
        }
        const ConversationPtr before = row(channel);
        // Copied as a number before the relay, since the row object itself may change.
        const qint64 unread = before ? before->unreadCount() : 0;
        // The reconcile that follows names its reason when it fails.
        harness->script(u"/api/rpc/conversation/sidebar-snapshots"_s, devserver::HttpReply::error(500, u"down"_s));
        LogCapture log;
        state->handleNotificationRelay(channel, u"Ben"_s, u"relayed words"_s, u"msg_relay"_s, at);
        QTRY_COMPARE(desktop->added.size(), notified > 0 ? 1 : 0);
        if (notified > 0)
            QCOMPARE(desktop->added.first().isTimeSensitive, notified == 2);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         // The reconcile waits on the virtual clock, so each poll moves it 50 ms
                         // until the reason appears in the log.
                         clock->advance(50);
                         return log.contains(logged);
                     },
                     3000 * kSlowdown),
                 qPrintable(log.lines().join(u'\n')));
        if (before) {
            // Unread grows by one exactly when the relay was notified. On screen it stays, also
            // after the repeat.
            QCOMPARE(row(channel)->unreadCount(), unread + (notified > 0 ? 1 : 0));
            const std::optional<Message> last = row(channel)->lastMessage();
            QCOMPARE(last && last->content == u"relayed words"_s, previewMoves);
        }
        if (setup == u"no update time"_s)
            QCOMPARE(row(channel)->updatedAt(), at);
    }

    // The session's and workspaces' edge cases at the application state.
    void sessionAndWorkspaceCases_data()
    {
        QTest::addColumn<QString>("scenario");
        for (const char* name : { "activation refused", "refresh fails", "billing fails", "presence reconnect",
                                  "permission already decided" })
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void sessionAndWorkspaceCases()
    {
        QFETCH(QString, scenario);
        // Set before the launch, so the state meets a permission that is already decided when it
        // considers the prompt.
        if (scenario == u"permission already decided"_s)
            desktop->currentPermission = NotificationPermission::denied;
        harness->signIn(u"usr_ada"_s);
        launch();
        QVERIFY(presenceOpen());
        // The values before the scenario. The checks after the branches compare against them,
        // since each of these cases must leave the workspace as it was.
        const std::optional<Organization> active = state->activeOrganization();
        const std::optional<QString> billing = state->billingStatus();
        const qsizetype conversations = state->conversationRepository().conversations().size();
        const auto error = devserver::HttpReply::error(500, u"down"_s);
        LogCapture log;
        if (scenario == u"activation refused"_s) {
            harness->script(u"/api/auth/organization/set-active"_s, error);
            // The refusal is handled inside the task, which still ends well. What counts is that
            // neither the state nor the stored preference moves to the second workspace.
            QVERIFY(runTask(state->setActiveOrganization(state->organizations().at(1))).ok());
            QCOMPARE(persistence->fetchOrCreatePreferences()->activeOrganizationId, active->id);
        } else if (scenario == u"refresh fails"_s) {
            harness->script(u"/api/auth/organization/get-full-organization"_s, error);
            QVERIFY(runTask(state->loadOrganizations()).ok());
            QVERIFY(log.contains(u"[AppState] Failed to refresh active org: "_s));
        } else if (scenario == u"billing fails"_s) {
            harness->script(u"/api/rpc/billing/status"_s, error);
            QVERIFY(runTask(state->loadOrganizations()).ok());
            QVERIFY(log.contains(u"[AppState] Failed to load billing status: "_s));
        } else if (scenario == u"presence reconnect"_s) {
            // Emits the signal alone while the socket stays open, so the refresh is the effect of
            // the signal and not of a real reconnect.
            Q_EMIT state->webSocketService().presenceReconnected();
            QVERIFY(QTest::qWaitFor(
                [&] {
                    clock->advance(10);
                    return log.contains(u"Performing full conversation refresh (presence_reconnect)"_s);
                },
                3000 * kSlowdown));
        } else {
            // Denied before the prompt was ever shown: the flag stays down.
            QVERIFY(!QSettings().value(AppState::kHasSeenNotificationPromptKey).toBool());
            QVERIFY(!state->shouldShowNotificationPrompt());
        }
        QCOMPARE(state->activeOrganization(), active);
        // After a failed billing request the status already known stays, instead of being cleared.
        QCOMPARE(state->billingStatus(), billing);
        QCOMPARE(state->conversationRepository().conversations().size(), conversations);
        QVERIFY(presenceOpen());
    }

    void overlappingActivationsConnectTheLastWorkspace()
    {
        harness->signIn(u"usr_ada"_s);
        launch();
        const Organization acme = state->organizations().at(0);
        const Organization studio = state->organizations().at(1);
        QCOMPARE(studio.id, u"org_studio"_s);

        // Acme's member load stalls while Studio is activated.
        devserver::HttpReply slow = devserver::HttpReply::json(200, QJsonObject { { u"members"_s, QJsonArray() } });
        slow.delayMs = 600;
        harness->script(u"/api/rpc/organization/members"_s, slow);
        LogCapture log;
        const qsizetype membersBefore = requestsTo(u"/api/rpc/organization/members"_s);
        // The task starts running at the call and is kept in a variable, so the second activation
        // can begin while this one waits for its members.
        QCoro::Task<void> stalled = state->setActiveOrganization(acme);
        // The slow reply serves one request. Waiting until Acme's has arrived makes sure that
        // Studio's load does not take it instead.
        QVERIFY(QTest::qWaitFor([&] { return requestsTo(u"/api/rpc/organization/members"_s) > membersBefore; },
                                3000 * kSlowdown));
        QVERIFY(runTask(state->setActiveOrganization(studio)).ok());
        QVERIFY(QTest::qWaitFor([&] { return stalled.isReady(); }, 10000 * kSlowdown));
        QCOMPARE(state->activeOrganizationId(), u"org_studio"_s);
        QVERIFY(presenceOpen());
        // The stalled activation of Acme ends without opening its presence.
        const QStringList connects = log.lines().filter(u"Connecting to presence:"_s);
        // The log starts after the launch, so the first connection to Acme is not in it. One line
        // means that the stalled activation saw it had been overtaken.
        QCOMPARE(connects.size(), 1);
        QVERIFY(connects.first().contains(u"presence:org_studio"_s));
    }

    // A server that was down at launch while the network stayed up is asked
    // again: on the next foreground resync, or on a timer with back-off.
    void serverBackAfterALaunchItMissed_data()
    {
        QTest::addColumn<bool>("foreground");
        QTest::newRow("foreground resync") << true;
        QTest::newRow("timer") << false;
    }
    void serverBackAfterALaunchItMissed()
    {
        QFETCH(bool, foreground);
        harness->signIn(u"usr_ada"_s);
        launch();
        makeState(*harness->client);
        // Both paths fail, so the launch ends on the cache with the session unconfirmed and no
        // presence socket.
        for (const char* path : { "/api/auth/get-session", "/api/auth/organization/list" })
            harness->script(QLatin1StringView(path), devserver::HttpReply::error(503, u"restarting"_s), {}, -1);
        LogCapture log;
        launch();
        QCOMPARE(state->currentUserId(), u"usr_ada"_s);
        QVERIFY(!state->webSocketService().presenceSocket());
        const qsizetype asked = requestsTo(u"/api/auth/get-session"_s);
        QVERIFY(asked >= 1);

        // The server is back; the network path never changed.
        harness->control().reset();
        if (foreground) {
            // No virtual time is moved in this row, so the check can come only from the resync and
            // not from the back-off timer.
            state->performForegroundResync();
        } else {
            // At most ten longest delays in tenths, which is enough for the next check whatever
            // delay the back-off has reached.
            for (int i = 0; i < 100 && !log.contains(u"Session confirmed"_s); ++i) {
                QTest::qWait(10);
                clock->advance(WebSocketService::kReconnectMaxDelayMs / 10);
            }
        }
        QVERIFY(QTest::qWaitFor([&] { return log.contains(u"[AppState] Session confirmed"_s); }, 3000 * kSlowdown));
        QVERIFY(presenceOpen());
        QVERIFY(requestsTo(u"/api/auth/get-session"_s) >= 1);
        // Confirmed: no further checks.
        const qsizetype after = requestsTo(u"/api/auth/get-session"_s);
        // Ten longest delays would release any check still pending, so an equal count shows that
        // the timer was ended by the confirmation.
        clock->advance(10 * WebSocketService::kReconnectMaxDelayMs);
        QTest::qWait(50);
        QCOMPARE(requestsTo(u"/api/auth/get-session"_s), after);
    }

    // A workspace step that misses the server at launch (the session itself
    // confirmed) is tried again with the back-off, until the workspace is
    // active and its presence connection open; a refusal is not.
    void workspaceLoadThatMissedTheServerIsTriedAgain_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("cached");
        QTest::addColumn<int>("status");
        QTest::newRow("list, from the cache") << u"/api/auth/organization/list"_s << true << 503;
        QTest::newRow("refresh, from the cache") << u"/api/auth/organization/get-full-organization"_s << true << 502;
        QTest::newRow("list, first launch") << u"/api/auth/organization/list"_s << false << 429;
        QTest::newRow("activation, first launch") << u"/api/auth/organization/set-active"_s << false << 500;
        QTest::newRow("refused list stands") << u"/api/auth/organization/list"_s << false << 403;
    }
    void workspaceLoadThatMissedTheServerIsTriedAgain()
    {
        QFETCH(QString, path);
        QFETCH(bool, cached);
        QFETCH(int, status);
        harness->signIn(u"usr_ada"_s);
        // A launch that succeeds fills the cache first. The reset after it makes the counts below
        // start with the launch that fails.
        if (cached) {
            launch();
            makeState(*harness->client);
            harness->control().reset();
        }
        // Fails one request only, so a second try reaches the normal answer.
        harness->script(path, devserver::HttpReply::error(status, u"restarting"_s));
        LogCapture log;
        launch();
        QCOMPARE(state->currentUserId(), u"usr_ada"_s);
        for (int i = 0; i < 50 && !state->webSocketService().presenceSocket(); ++i) {
            QTest::qWait(10);
            clock->advance(WebSocketService::kReconnectMaxDelayMs / 10);
        }
        // A refusal is an answer, not a missed server: after five longest delays there is still
        // one request and no socket.
        if (status == 403) {
            QCOMPARE(requestsTo(path), 1);
            QVERIFY(!state->webSocketService().presenceSocket());
            return;
        }
        QVERIFY(presenceOpen());
        QCOMPARE(state->activeOrganizationId(), u"org_acme"_s);
        QCOMPARE(state->organizations().size(), 2);
        // The failed request and one repeat. A third would mean that the retry went on after it
        // had succeeded.
        QCOMPARE(requestsTo(path), 2);
        QCOMPARE(log.lines().filter(u"[AppState] Loading the workspaces again"_s).size(), 1);
        // Loaded: nothing more is asked.
        const qsizetype lists = requestsTo(u"/api/auth/organization/list"_s);
        clock->advance(10 * WebSocketService::kReconnectMaxDelayMs);
        QTest::qWait(50);
        QCOMPARE(requestsTo(u"/api/auth/organization/list"_s), lists);
    }

    // While the server stays down the checks back off as the sockets do,
    // and sign-out ends them.
    void sessionRecheckBacksOffAndStopsAtSignOut()
    {
        harness->signIn(u"usr_ada"_s);
        launch();
        makeState(*harness->client);
        harness->control().reset();
        harness->script(u"/api/auth/get-session"_s, devserver::HttpReply::error(503, u"restarting"_s), {}, -1);
        harness->script(u"/api/auth/organization/list"_s, devserver::HttpReply::error(503, u"restarting"_s), {}, -1);
        // Not through launch(), whose steps of 50 ms would use up part of the delay measured here.
        state->initialize();
        QVERIFY(QTest::qWaitFor([&] { return requestsTo(u"/api/auth/get-session"_s) == 1; }, 3000 * kSlowdown));
        // Lets the 503 reach the state, so the timer is set before virtual time moves.
        QTest::qWait(50);
        // The first check again after about a second, the next after two.
        clock->advance(WebSocketService::kReconnectBaseDelayMs - 1);
        QTest::qWait(50);
        QCOMPARE(requestsTo(u"/api/auth/get-session"_s), 1);
        // The two steps add up to the base delay plus the whole jitter, so the check is due
        // wherever the jitter put it. One millisecond short of the base delay it must not have
        // come.
        clock->advance(WebSocketService::kReconnectJitterMs + 1);
        QVERIFY(QTest::qWaitFor([&] { return requestsTo(u"/api/auth/get-session"_s) == 2; }, 3000 * kSlowdown));
        QTest::qWait(50);
        // The same bounds with the base doubled, counted from the second answer: the virtual clock
        // stood still while that request was under way.
        clock->advance(2 * WebSocketService::kReconnectBaseDelayMs - 1);
        QTest::qWait(50);
        QCOMPARE(requestsTo(u"/api/auth/get-session"_s), 2);
        clock->advance(WebSocketService::kReconnectJitterMs + 1);
        QVERIFY(QTest::qWaitFor([&] { return requestsTo(u"/api/auth/get-session"_s) == 3; }, 3000 * kSlowdown));

        QVERIFY(runTask(state->signOut()).ok());
        clock->advance(10 * WebSocketService::kReconnectMaxDelayMs);
        QTest::qWait(50);
        // Ten longest delays after the sign-out the count is still three, so the pending check was
        // cancelled and not merely put off.
        QCOMPARE(requestsTo(u"/api/auth/get-session"_s), 3);
    }

    // A switch the server refuses changes nothing: the restore still loading
    // opens the active workspace's presence.
    void refusedSwitchKeepsTheRestoreGoing()
    {
        harness->signIn(u"usr_ada"_s);
        launch();
        const Organization studio = state->organizations().at(1);
        makeState(*harness->client);
        harness->control().reset();
        // Slows the member load of the restore, so the refused switch falls in the middle of it.
        devserver::HttpReply slow = devserver::HttpReply::json(200, QJsonObject { { u"members"_s, QJsonArray() } });
        slow.delayMs = 600;
        harness->script(u"/api/rpc/organization/members"_s, slow);
        harness->script(u"/api/auth/organization/set-active"_s, devserver::HttpReply::error(500, u"refused"_s));
        LogCapture log;
        state->initialize();
        // The restore's request must have arrived before the switch starts, or the two would not
        // overlap.
        QVERIFY(QTest::qWaitFor([&] { return requestsTo(u"/api/rpc/organization/members"_s) == 1; }, 3000 * kSlowdown));
        QVERIFY(runTask(state->setActiveOrganization(studio)).ok());
        QVERIFY(log.contains(u"[AppState] Failed to set active org: "_s));
        finishLaunch();
        QCOMPARE(state->activeOrganizationId(), u"org_acme"_s);
        QVERIFY(presenceOpen());
        const QStringList connects = log.lines().filter(u"Connecting to presence:"_s);
        // One connection, and to Acme: the refused switch neither stopped the restore nor made it
        // connect twice.
        QCOMPARE(connects.size(), 1);
        QVERIFY(connects.first().contains(u"org_acme"_s));
    }

    // Sign-out closes the sockets before it asks anything of the server: a
    // frame the server still sends meanwhile reaches nobody.
    void signOutClosesTheSocketsFirst()
    {
        harness->signIn(u"usr_ada"_s);
        launch();
        QVERIFY(presenceOpen());
        // Holds the sign-out request for 600 ms, a window in which the server still knows Ada's
        // session and could send her frames.
        devserver::HttpReply slowOut = devserver::HttpReply::json(200, QJsonObject());
        slowOut.delayMs = 600;
        harness->script(u"/api/auth/sign-out"_s, slowOut);
        LogCapture log;
        // The task runs at once up to its first wait. The next line reads the socket before the
        // event loop turns, so it must have been closed in that first stretch.
        QCoro::Task<void> out = state->signOut();
        const bool closedAtOnce = !state->webSocketService().presenceSocket();

        // Ben writes to Ada while her sign-out is still on its way.
        std::unique_ptr<APIClient> benClient = harness->signedInClient(u"usr_ben"_s);
        WebSocketService ben(*benClient);
        ben.connectChat(u"chn_demo"_s, u"usr_ben"_s, u"Ben"_s);
        QVERIFY(QTest::qWaitFor([&] { return ben.chatSocket(u"chn_demo"_s)->isOpen(); }, 3000 * kSlowdown));
        QVERIFY(runTask(ben.sendMessage(u"chn_demo"_s, u"still there?"_s)).ok());
        QVERIFY(QTest::qWaitFor([&] { return out.isReady(); }, 5000 * kSlowdown));
        // Checked only after the task has ended, since a failure returns from the test and would
        // leave the sign-out running.
        QVERIFY(closedAtOnce);
        QTest::qWait(100);
        QVERIFY(desktop->added.isEmpty());
        QVERIFY(!log.contains(u"Received notification:new relay"_s));
        QVERIFY(!state->currentUser());
    }

    void signOutLeavesNothingBehind()
    {
        const QString token = harness->signIn(u"usr_ada"_s);
        launch();
        QVERIFY(presenceOpen());
        // This and the next lines put something into the device token, the deep link, the open
        // attachment and the call, so that finding them empty later means they were cleared.
        QSettings().setValue(AppState::kDeviceTokenKey, u"0a0b0c"_s);
        state->setPendingDeepLinkChannelId(u"chn_demo"_s);
        state->setViewingAttachment(Attachment { u"att_1"_s });
        // Feeds the frame straight into the service, as if the socket had delivered it, so a call
        // is ringing when the sign-out starts.
        state->webSocketService().handlePresenceEvent(
            uR"({"type":"voice:ring","payload":{"callId":"call_1","callerId":"usr_ben","callerName":"Ben"}})"_s);
        QCOMPARE(state->callRepository().currentCall()->state, CallState::ringing);

        LogCapture log;
        QVERIFY(runTask(state->signOut()).ok());
        QVERIFY(log.contains(u"[AppState] Unregistered push device on sign out"_s));
        // The server took the sign-out, cookie and all: its session is gone.
        QVERIFY(!harness->server.state().session(token.toLatin1()));
        QVERIFY(!log.contains(u"server session may stay alive"_s));
        QVERIFY(!QSettings().contains(AppState::kDeviceTokenKey));
        QVERIFY(!harness->client->sessionToken());
        QVERIFY(!harness->keychain->peek(KeychainHelper::kService, APIClient::kSessionTokenKey));
        QVERIFY(!state->currentUser());
        QVERIFY(!state->activeOrganization());
        QVERIFY(state->organizations().isEmpty());
        QVERIFY(state->memberRepository().members().isEmpty());
        QVERIFY(state->conversationRepository().conversations().isEmpty());
        QVERIFY(!state->callRepository().currentCall());
        // The ringing call is not just ended: no reason for its end may remain either.
        QVERIFY(!state->callRepository().lastEndReason());
        QVERIFY(!state->callRepository().ringtonePlayer().active());
        QVERIFY(!state->webSocketService().presenceSocket());
        QVERIFY(!state->pendingDeepLinkChannelId());
        QVERIFY(!state->viewingAttachment());
        QVERIFY(!state->billingEnabled());
        QVERIFY(!state->billingStatus());
        QVERIFY(persistence->fetchOrganizations().isEmpty());
        // Read from the store and not from the repositories, whose empty lists would not prove
        // that the rows are gone from the cache.
        QVERIFY(persistence->container().mainContext().fetch<CachedConversation>().isEmpty());
        QVERIFY(persistence->container().mainContext().fetch<CachedMember>().isEmpty());
        QCOMPARE(state->provideCurrentUserId(), std::nullopt);
        // Signed out is still initialized: the application goes to the sign-in screen, not back to
        // the splash.
        QVERIFY(state->isInitialized());
    }

    void signOutWithoutServerStillClearsEverything()
    {
        const QString token = harness->signIn(u"usr_ada"_s);
        launch();
        // The server answers the sign-out with a failure, so it never ends the session. The client
        // must clear itself all the same.
        harness->script(u"/api/auth/sign-out"_s, devserver::HttpReply::error(502, u"bad gateway"_s));
        LogCapture log;
        QVERIFY(runTask(state->signOut()).ok());
        // Said once, with nothing of the token.
        const QStringList alive = log.lines().filter(u"server session may stay alive"_s);
        QCOMPARE(alive.size(), 1);
        QVERIFY(alive.first().startsWith(u"[AppState] "_s));
        // Looks for the token's first eight characters, so a shortened token in the line would be
        // found as well.
        QVERIFY(!alive.first().contains(token.left(8)));
        // The session does live on at the server, so the warning in the log was true.
        QVERIFY(harness->server.state().session(token.toLatin1()));
        // init() cleared the settings and this test stores no device token, so sign-out has no
        // device to unregister.
        QCOMPARE(requestsTo(u"/api/rpc/notification/unregister-device"_s), 0);
        QVERIFY(!harness->client->sessionToken());
        QVERIFY(!state->currentUser());
        QVERIFY(persistence->fetchOrganizations().isEmpty());
    }
};

ZELK_TEST_MAIN(TestAppState)
#include "tst_app_state.moc"
