/*
 * Drives a MainWindowModel over a signed-in session on an in-process server and checks which
 * screen, sidebar item and conversation result, and what is stored as the last open conversation.
 * Input reaches the model through its own methods, through signals of the shared AppEvents object,
 * and through changes in the conversation repository. The model is handed raw pointers to the
 * session's state and to two fakes, so it has to be destroyed before the session it was built on.
 * Tests that need another starting point replace both objects in that same order.
 */
#include "support/AsyncTest.h"
#include "support/LogCapture.h"
#include "support/SignedInFixture.h"

#include "platform/DesktopNotifications.h"
#include "platform/UrlOpener.h"
#include "platform/VirtualClock.h"
#include "platform/WindowFront.h"
#include "realtime/NotificationService.h"
#include "session/AppEvents.h"
#include "session/AppState.h"
#include "session/ConversationRepository.h"
#include "session/MemberRepository.h"
#include "shell/MainWindowModel.h"
#include "sidebar/SidebarItem.h"
#include "sidebar/SidebarRules.h"
#include "store/PersistenceController.h"
#include "support/TestMain.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using Detail = MainWindowModel::Detail;

namespace {

const QString kGeneral = u"chn_acme_general"_s;
const QString kLeads = u"chn_acme_leads"_s;
// Where chat switching is expected to land, in either direction, when nothing is selected.
const QString kSelf = u"chn_acme_self_ada"_s;
// A marker that is no conversation's id. Finding it still in the store proves that an operation
// did not write the preference.
const QString kBefore = u"stored-before"_s;

// The application state over the in-process server, with what the window
// reads of the store.
struct Session : SignedInFixture {
    using SignedInFixture::SignedInFixture;

    std::optional<QString> storedId() { return persistence.fetchOrCreatePreferences()->activeConversationId; }
    void store(std::optional<QString> id)
    {
        // Saved at once through the main context, so a later read or refresh finds this id.
        persistence.fetchOrCreatePreferences()->activeConversationId = std::move(id);
        persistence.container().mainContext().save();
    }
    ConversationRepository& repository() { return state->conversationRepository(); }
};

} // namespace

// Qt Test runs init() and cleanup() around each test function, and around each row of a
// data-driven one, so no row sees the model or session of another.
class TestMainWindowModel : public QObject {
    Q_OBJECT

    std::unique_ptr<Session> session;
    // Emptied by cleanup() after every test. Member destruction alone would not do, because the
    // fakes declared below it, which it points to, would go first.
    std::unique_ptr<MainWindowModel> model;
    FakeWindowFront front;
    FakeUrlOpener opener;

    void makeModel()
    {
        // The fakes go in before the state. Attaching the state can already select a conversation,
        // as lastConversationReopensAtLaunch() relies on, so the model should be fully wired by
        // then.
        model = std::make_unique<MainWindowModel>();
        model->setWindowFront(&front);
        model->setUrlOpener(&opener);
        model->setAppState(session->state.get());
    }

    // The start states of the table.
    void arrange(const QString& start)
    {
        // The chat is selected before the page is shown because selecting closes the settings
        // page. A start name that matches no branch, such as "plain", leaves the model as built.
        if (start == "selected"_L1 || start == "settings"_L1 || start == "members"_L1)
            model->selectConversation(kLeads);
        if (start == "settings"_L1)
            model->showSettingsPage();
        if (start == "recap"_L1)
            model->showRecapScreen();
        if (start == "members"_L1)
            model->setSidebarSelection(SidebarItem::Members);
        // Has to come last: selectConversation() writes its own id to the store and would replace
        // the marker.
        session->store(kBefore);
    }

    // Signed in, with no workspace at all.
    void startWithoutWorkspace()
    {
        // The assignment below destroys the old session, so the model pointing into its state must
        // be gone first. The empty second argument is the organization id.
        model.reset();
        session = std::make_unique<Session>(u"usr_ada"_s, QString());
        makeModel();
    }

private Q_SLOTS:
    void init()
    {
        session = std::make_unique<Session>();
        // Guards the rows below, which need several conversations in the list from the start.
        QVERIFY(session->repository().conversations().size() > 3);
        // The fakes outlive a single test, so what they recorded is cleared here.
        front.raisedCount = 0;
        opener.opened.clear();
        makeModel();
    }
    void cleanup()
    {
        // Model first, since it holds a pointer to the state that the session owns.
        model.reset();
        session.reset();
    }

    // Each row names a start state for arrange(), an operation with its argument, and the full
    // state expected afterwards. An empty "selected" means no conversation, and kBefore under
    // "stored" means the preference was left alone.
    void operations_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("showSettings");
        QTest::addColumn<bool>("showRecap");
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("stored");
        const int chats = SidebarItem::Chats, members = SidebarItem::Members;
        // clang-format off
        QTest::newRow("tap from settings") << "settings" << "select" << kGeneral << false << false << chats << kGeneral << kGeneral;
        // A tap changes the chat and stores it but leaves the sidebar item where it was. Compare
        // the next "members" row, where a created group moves the sidebar to Chats and stores
        // nothing.
        QTest::newRow("tap keeps members") << "members" << "select" << kGeneral << false << false << members << kGeneral << kGeneral;
        QTest::newRow("tap from recap") << "recap" << "select" << kGeneral << false << false << chats << kGeneral << kGeneral;
        QTest::newRow("created group") << "members" << "group" << kGeneral << false << false << chats << kGeneral << kBefore;
        QTest::newRow("settings keeps chat") << "selected" << "settings" << "" << true << false << chats << kLeads << kBefore;
        // The start state has kLeads selected under the settings page. Showing the recap drops
        // both, while the stored id survives.
        QTest::newRow("recap clears chat") << "settings" << "recap" << "" << false << true << chats << "" << kBefore;
        QTest::newRow("close settings") << "settings" << "closeSettings" << "" << false << false << chats << kLeads << kBefore;
        QTest::newRow("close settings keeps recap") << "recap" << "closeSettings" << "" << false << true << chats << "" << kBefore;
        QTest::newRow("switch down from nothing") << "plain" << "switch" << "down" << false << false << chats << kSelf << kBefore;
        QTest::newRow("switch up from nothing") << "recap" << "switch" << "up" << false << false << chats << kSelf << kBefore;
        // "next" is not an id: operations() replaces it with the neighbour of kLeads in the
        // switching order.
        QTest::newRow("switch from settings") << "settings" << "switch" << "down" << false << false << chats << "next" << kBefore;
        // QString() is null, unlike the empty "" of other rows. A null direction changes nothing,
        // so even the settings page stays open.
        QTest::newRow("switch null direction") << "settings" << "switch" << QString() << true << false << chats << kLeads << kBefore;
        QTest::newRow("navigate from members") << "members" << "navigate" << kGeneral << false << false << chats << kGeneral << kGeneral;
        // An id that is not in the list moves nothing on screen, and the settings page stays open
        // too.
        QTest::newRow("navigate unknown id") << "settings" << "navigate" << "chn_later" << true << false << chats << kLeads << kBefore;
        QTest::newRow("direct message") << "members" << "dm" << "usr_cy" << false << false << chats << "chn_acme_dm_ada_cy" << kBefore;
        // The settings page closes before the request is answered, so a failure still leaves it
        // closed, with the earlier chat selected.
        QTest::newRow("direct message fails") << "settings" << "dmFails" << "usr_cy" << false << false << chats << kLeads << kBefore;
        QTest::newRow("direct message, member not cached") << "members" << "dmUncached" << "usr_cy" << false << false << chats << "chn_acme_dm_ada_cy" << kBefore;
        QTest::newRow("clear selection") << "selected" << "clear" << "" << false << false << chats << "" << kBefore;
        // clang-format on
    }
    void operations()
    {
        QFETCH(QString, start);
        QFETCH(QString, operation);
        QFETCH(QString, argument);
        arrange(start);
        // Kept so that the direct message branch can tell a new selection from the one arrange()
        // made.
        const QString before = model->selectedConversationId();
        LogCapture log;
        if (operation == "select"_L1)
            model->selectConversation(argument);
        else if (operation == "group"_L1)
            model->selectCreatedGroup(argument);
        else if (operation == "settings"_L1)
            model->showSettingsPage();
        else if (operation == "recap"_L1)
            model->showRecapScreen();
        else if (operation == "closeSettings"_L1)
            model->closeSettingsPage();
        else if (operation == "switch"_L1)
            Q_EMIT AppEvents::shared().switchChat(argument);
        else if (operation == "navigate"_L1)
            Q_EMIT AppEvents::shared().navigateToConversation(argument);
        else if (operation == "clear"_L1)
            model->clearSelection();
        else if (operation.startsWith("dm"_L1)) {
            // The prefix test above catches all three direct message operations; only this one
            // scripts a server error, and it must do so before the request is sent.
            const bool fails = operation == "dmFails"_L1;
            if (fails)
                session->harness.script(u"/api/rpc/conversation/dm"_s, devserver::HttpReply::error(500, u"down"_s));
            MemberRepository& members = session->state->memberRepository();
            const std::optional<OrganizationMember> member = members.memberByUserId(argument);
            QVERIFY(member);
            if (operation == "dmUncached"_L1) {
                // The row still holds the person; the cache has lost them.
                ModelContext& context = session->persistence.container().mainContext();
                // The store rows go first and the cache is reloaded from them afterwards. The
                // member value fetched above is a copy of its own, so it can still be passed on.
                for (const CachedMemberPtr& row : members.fetchCachedMembers(argument, member->organizationId))
                    context.remove(row);
                context.save();
                members.loadCachedMembers();
                // Without this check the row could pass through the ordinary cached path.
                QVERIFY(!members.memberByUserId(argument));
            }
            // Handed over as the sidebar's row does.
            model->openDirectMessage(QVariant::fromValue(*member));
            // The flags go at once, before the server answers.
            QCOMPARE(model->showSettings(), false);
            QCOMPARE(model->showRecap(), false);
            // A failure changes no selection that could be waited for, so the log line marks its
            // end. On success a non-empty id is not enough: from "members" kLeads is already
            // selected, so the id must also differ from before.
            if (fails)
                QTRY_VERIFY(log.lines().join('\n').contains("[MainView] Failed to open DM: "_L1));
            else
                QTRY_VERIFY(!model->selectedConversationId().isEmpty() && model->selectedConversationId() != before);
        }

        QFETCH(bool, showSettings);
        QFETCH(bool, showRecap);
        QFETCH(int, item);
        QFETCH(QString, selected);
        QFETCH(QString, stored);
        QCOMPARE(model->showSettings(), showSettings);
        QCOMPARE(model->showRecap(), showRecap);
        QCOMPARE(model->sidebarSelection(), item);
        if (selected == "next"_L1) {
            const QList<ConversationPtr> order = sidebar::switchingList(session->repository().conversations());
            // The remainder wraps the end of the list round to its start: with 5 entries and
            // kLeads at index 4, (4 + 1) % 5 gives 0.
            const qsizetype i = order.indexOf(session->repository().conversationById(kLeads));
            selected = order.at((i + 1) % order.size())->id();
        }
        QCOMPARE(model->selectedConversationId(), selected);
        // Compares pointers: the model must hand out the repository's own object, not an equal
        // copy.
        if (!selected.isEmpty())
            QCOMPARE(model->selectedConversation().get(), session->repository().conversationById(selected).get());
        // The optional on the expected side makes a missing preference fail, even against an empty
        // string.
        QCOMPARE(session->storedId(), std::optional<QString>(stored));
    }

    // The screen in the card, by precedence.
    void detailFollowsFlags()
    {
        QCOMPARE(model->detail(), Detail::Placeholder);
        model->selectConversation(kGeneral);
        QCOMPARE(model->detail(), Detail::Chat);
        // Settings covers the chat without deselecting it, so closing the page brings the same
        // chat back.
        model->showSettingsPage();
        QCOMPARE(model->detail(), Detail::Settings);
        model->closeSettingsPage();
        QCOMPARE(model->detail(), Detail::Chat);
        model->showRecapScreen();
        QCOMPARE(model->detail(), Detail::Recap);
        // Showing the recap has cleared the chat, and showing settings now drops the recap.
        // Closing settings therefore uncovers nothing, and the placeholder is left.
        model->showSettingsPage();
        model->closeSettingsPage();
        QCOMPARE(model->detail(), Detail::Placeholder);
    }

    // The repository restores an id only into an empty list: after a reset.
    void restoredIdHook()
    {
        ConversationRepository& repository = session->repository();
        const QString org = u"org_acme"_s;
        repository.reset();
        // Stored before the refresh, which reads the id to restore while it fills the emptied
        // list.
        session->store(kLeads);
        runTask(repository.refreshConversations(org));
        QCOMPARE(repository.restoredConversationId(), std::optional<QString>(kLeads));
        QCOMPARE(model->selectedConversationId(), kLeads);
        QCOMPARE(model->sidebarSelection(), int(SidebarItem::Chats));
        QCOMPARE(session->storedId(), std::optional<QString>(kLeads));

        // Ignored while something is selected.
        repository.reset();
        // Emptying the repository also takes away the model's selection.
        QCOMPARE(model->selectedConversationId(), QString());
        // A QCoro task starts running when called, so this refresh begins with an empty list and
        // is still unfinished during the next two lines. Loading the cache makes kGeneral
        // available to select before the restored id arrives.
        QCoro::Task<QList<ConversationPtr>> refresh = repository.refreshConversations(org);
        repository.loadCachedConversations(org);
        model->selectCreatedGroup(kGeneral);
        runTask(std::move(refresh));
        QCOMPARE(repository.restoredConversationId(), std::optional<QString>(kLeads));
        // The repository did restore kLeads, but the selection made in the meantime wins.
        QCOMPARE(model->selectedConversationId(), kGeneral);
    }

    void changeTokenHook()
    {
        ConversationRepository& repository = session->repository();
        model->selectConversation(kLeads);
        model->showSettingsPage();
        // A rebuild that keeps the id keeps the selection.
        repository.rebuildConversations();
        QCOMPARE(model->selectedConversationId(), kLeads);
        // Closing the selected conversation falls back to the placeholder.
        model->closeSettingsPage();
        // Here the id leaves the list, unlike in the rebuild above, so the selection is dropped.
        runTask(repository.closeConversation(repository.conversationById(kLeads)));
        QCOMPARE(model->selectedConversationId(), QString());
        QCOMPARE(model->detail(), Detail::Placeholder);
    }

    void pendingDeepLinkWaitsForTheList()
    {
        // Listed by the server, not yet here.
        ConversationRepository& repository = session->repository();
        ModelContext& context = session->persistence.container().mainContext();
        // Removing the row and reloading from the store makes the repository forget kLeads, while
        // the server still lists it.
        context.remove(repository.fetchCachedConversation(kLeads));
        context.save();
        repository.loadCachedConversations(u"org_acme"_s);
        QVERIFY(!repository.conversationById(kLeads));
        session->store(kBefore);

        Q_EMIT AppEvents::shared().navigateToConversation(kLeads);
        // An id that cannot be resolved is parked in the application state. The window is neither
        // changed nor raised until the conversation can be shown.
        QCOMPARE(session->state->pendingDeepLinkChannelId(), std::optional<QString>(kLeads));
        QCOMPARE(model->selectedConversationId(), QString());
        QCOMPARE(front.raisedCount, 0);

        // A rebuild of the same length does not retry.
        repository.rebuildConversations();
        QCOMPARE(model->selectedConversationId(), QString());
        // The refresh brings kLeads back, which makes the list longer and triggers the retry. The
        // parked id is then used up, selected and stored, and the window is raised once.
        runTask(repository.refreshConversations(u"org_acme"_s));
        QCOMPARE(model->selectedConversationId(), kLeads);
        QCOMPARE(session->state->pendingDeepLinkChannelId(), std::nullopt);
        QCOMPARE(session->storedId(), std::optional<QString>(kLeads));
        QCOMPARE(front.raisedCount, 1);
    }

    // Nothing of the main layout listens while the first-workspace screen
    // shows; a list of workspaces without an active one is the main layout.
    void firstWorkspaceScreen()
    {
        startWithoutWorkspace();
        QVERIFY(model->showsFirstWorkspaceScreen());
        Q_EMIT AppEvents::shared().switchChat(u"down"_s);
        Q_EMIT AppEvents::shared().navigateToConversation(u"chn_x"_s);
        // With the main layout listening, an unknown id would have been parked here, so an empty
        // value shows that the signal was not handled.
        QCOMPARE(session->state->pendingDeepLinkChannelId(), std::nullopt);

        // The button's state.
        QVERIFY(!model->canCreateOrganization());
        QVERIFY(model->createButtonDimmed());
        // One space is accepted as a name, so the model does not trim the input.
        model->setNewOrgName(u" "_s);
        QVERIFY(model->canCreateOrganization());
        QVERIFY(!model->createButtonDimmed());

        // Return pressed twice while the server holds the creation back
        // sends one request.
        devserver::HttpReply slow = devserver::HttpReply::json(
            200,
            QJsonObject {
                { u"id"_s, u"org_new"_s }, { u"name"_s, u" "_s }, { u"createdAt"_s, u"2026-01-01T00:00:00.000Z"_s } });
        // Keeps the first request open long enough for the second call to fall within it.
        slow.delayMs = 400;
        session->harness.control().reset();
        session->harness.script(u"/api/auth/organization/create"_s, slow);
        model->createOrganization();
        model->createOrganization();
        QVERIFY(model->isCreatingOrg());
        // While a creation runs the button refuses presses yet is not dimmed, so the two states
        // must not be merged into one.
        QVERIFY(!model->canCreateOrganization());
        QVERIFY(!model->createButtonDimmed());
        QTRY_VERIFY(!model->isCreatingOrg());
        int creates = 0;
        // Requests to other paths may be recorded as well, so only the matching ones are counted,
        // each true adding 1.
        for (const devserver::HttpRequest& r : session->harness.control().requests())
            creates += r.path == "/api/auth/organization/create"_L1;
        QCOMPARE(creates, 1);
        QCOMPARE(model->newOrgName(), QString());
        QVERIFY(!model->showsFirstWorkspaceScreen());
    }

    void failedCreationKeepsTheName()
    {
        startWithoutWorkspace();
        LogCapture log;
        session->harness.script(u"/api/auth/organization/create"_s, devserver::HttpReply::error(500, u"down"_s));
        model->setNewOrgName(u"Acme"_s);
        model->createOrganization();
        // The busy flag has to fall after an error too, or no further attempt would be possible.
        QTRY_VERIFY(!model->isCreatingOrg());
        QCOMPARE(model->newOrgName(), u"Acme"_s);
        QVERIFY(model->showsFirstWorkspaceScreen());
        QVERIFY(log.lines().join('\n').contains("[MainView] Failed to create org: "_L1));
        // Return with an empty field does nothing.
        model->setNewOrgName(QString());
        model->createOrganization();
        QVERIFY(!model->isCreatingOrg());
    }

    // The last open conversation reopens at the next launch, though the
    // repository restores it before any window exists.
    void lastConversationReopensAtLaunch()
    {
        model.reset();
        session.reset();
        QTemporaryDir folder;
        // A store on disk, shared by both sessions below, carries the selection from one launch to
        // the next.
        const StoreLocation store = StoreLocation::file(folder.filePath(u"default.store"_s));
        session = std::make_unique<Session>(u"usr_ada"_s, u"org_acme"_s, store);
        makeModel();
        // This writes kLeads to the store, which is the only trace left once model and session are
        // gone.
        model->selectConversation(kLeads);
        model.reset();
        session.reset();

        session = std::make_unique<Session>(u"usr_ada"_s, u"org_acme"_s, store);
        // The id is restored while no model exists, so the model cannot learn of it from a change
        // and has to pick it up when the state is attached.
        QCOMPARE(session->repository().restoredConversationId(), std::optional<QString>(kLeads));
        // Overwritten after the restore, so the final check can show that reopening the chat takes
        // the repository's id and writes nothing back.
        session->store(kBefore);
        makeModel();
        QCOMPARE(model->selectedConversationId(), kLeads);
        QCOMPARE(model->sidebarSelection(), int(SidebarItem::Chats));
        QCOMPARE(model->detail(), Detail::Chat);
        QCOMPARE(session->storedId(), std::optional<QString>(kBefore));
    }

    void billingPage()
    {
        model->openBillingPage();
        QCOMPARE(opener.opened.size(), 1);
        // Only the end of the address is compared, so the test does not depend on the host.
        QVERIFY(opener.opened.first().toString().endsWith("/dashboard/org/billing"_L1));
        QCOMPARE(model->unopenedBillingAddress(), QString());

        // No browser opened it: the banner offers the address until the
        // next press.
        opener.failsLater = true;
        model->openBillingPage();
        // Waits, because the failure may be reported after openBillingPage() has returned. The
        // banner text is the fully encoded form of the address that was tried.
        QTRY_COMPARE(model->unopenedBillingAddress(), opener.opened.last().toString(QUrl::FullyEncoded));
        opener.failsLater = false;
        model->openBillingPage();
        QCOMPARE(model->unopenedBillingAddress(), QString());
    }
};

// The Q_OBJECT class lives in a source file, so its moc output is included right after this line,
// once the class is complete.
ZELK_TEST_GUILESS_MAIN(TestMainWindowModel)
#include "tst_main_window_model.moc"
