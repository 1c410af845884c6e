/*
 * Drives the whole window through cases where a screen goes before its answer comes. The usual
 * path is to hold a server reply by its path, trigger the request, prove that it arrived, close
 * the screen, and release the reply to see what it touches. The call case holds nothing and signs
 * out when the call reaches a chosen state. Each case starts and signs in its own window, while
 * init() and cleanup() reset what cases share: the global warning list and the held replies. Cases
 * end by requiring that the warning list is empty.
 */
#include "RoadWindow.h"

#include "SocketHub.h"
#include "chat/ChatScreenController.h"
#include "chat/ChatViewModel.h"
#include "feedback/FeedbackViewModel.h"
#include "groupinfo/GroupInfoPanelModel.h"
#include "realtime/WebSocketService.h"
#include "session/ConversationRepository.h"
#include "settings/ProfileSettingsModel.h"
#include "sidebar/SidebarModel.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "shell/RootPlugins.h"
#include "support/Slowdown.h"
#include "support/TestMain.h"

using namespace Qt::StringLiterals;
using road::warnings;

namespace {

// Channels the cases expect the server to hold from the start; none of them creates one. The same
// ids find sidebar rows, chat sockets and server records.
const QString kBenDm = u"chn_acme_dm_ada_ben"_s;
const QString kToniDm = u"chn_acme_dm_ada_toni"_s;
const QString kGeneral = u"chn_acme_general"_s;
const QString kCrew = u"chn_acme_crew"_s;
// Replies are held by path, so hold(), waitHeld() and release() must be given the same string.
const QString kMessagesPath = u"/api/rpc/conversation/messages"_s;
const QString kMembersPath = u"/api/rpc/conversation/members"_s;
const QString kFeedbackPath = u"/api/rpc/feedback/submit"_s;
const QString kAvatarPath = u"/api/user/avatar"_s;

} // namespace

// Screens that go while something they started is still out, in the whole
// window against the in-process server: the reply, the call or the picture
// must find nothing of the screen gone, and leave nothing behind.
class TestRoadLifetime : public QObject {
    Q_OBJECT

    road::RoadWindow w;
    // QTemporaryDir deletes its folder when this test object is destroyed, so uploads can read the
    // file for as long as a case runs.
    QTemporaryDir pictures;

    // Dereferences w.harness, which cleanup() treats as possibly null, so the cases call this only
    // after w.start() has succeeded.
    devserver::TestControl& control() { return w.harness->control(); }
    // Must run before the action that sends the request, or the reply may be gone already. Give
    // `times` the number of requests expected to be caught; later ones on the path are not held by
    // this script.
    void hold(const QString& path, int times = 1)
    {
        devserver::HttpReply held;
        held.held = true;
        w.harness->script(path, held, {}, times);
    }
    // Waits with the event loop running, so the window keeps working and can send the request. It
    // accepts more than `count`; the exact number is checked later through what release() returns.
    // A timeout gives false, so wrap the call in QVERIFY.
    bool waitHeld(const QString& path, int count = 1)
    {
        return QTest::qWaitFor([&] { return control().heldCount(path) >= count; }, 10000 * kSlowdown);
    }
    // Writes to one fixed name, so a second call within the run replaces the first file.
    QString picture()
    {
        QImage image(48, 32, QImage::Format_RGB32);
        image.fill(QColor(20, 140, 90));
        const QString path = pictures.filePath(u"picture.png"_s);
        image.save(path, "PNG");
        return path;
    }
    // Looks once and does not wait, so the caller must first give a late banner time to appear.
    bool noBanner() const
    {
        for (const QString& banner :
             { u"outgoingCallBanner"_s, u"incomingCallBanner"_s, u"connectingCallBanner"_s, u"connectedCallBanner"_s })
            if (w.shown(banner))
                return false;
        return true;
    }
    ConversationRepository& conversations() { return w.state().conversationRepository(); }

private Q_SLOTS:
    void initTestCase() { road::prepareProcess(u"tst_road_lifetime"_s); }
    void cleanupTestCase() { qInstallMessageHandler(road::previousHandler); }
    // Runs before each data row too, so a warning from one row cannot fail the next. The lock is
    // needed because Qt may call a message handler from any thread.
    void init()
    {
        QMutexLocker lock(&road::warningsLock);
        road::qmlWarnings.clear();
    }
    // Runs even when a failed check left the case early. w.harness is tested because a case may
    // stop before there is one.
    void cleanup()
    {
        // Whatever a failed case left held is answered before the server goes.
        if (w.harness)
            for (const QString& path : { kMessagesPath, kMembersPath, kFeedbackPath, kAvatarPath })
                control().release(path);
        w.quit();
    }

    // A chat screen left while its first page, or an older one, is out.
    void leavingAChatWhileItsPageLoads_data()
    {
        // The older-page rows use kGeneral because the case waits until hasMoreOlder() is true, so
        // that chat must have more than one page of messages.
        QTest::addColumn<QString>("chat");
        QTest::addColumn<bool>("olderPage");
        QTest::addColumn<QString>("leaveFor"); // agent, chat, settings, signOut
        QTest::newRow("first page, for the agent screen") << kBenDm << false << u"agent"_s;
        QTest::newRow("first page, for another chat") << kBenDm << false << u"chat"_s;
        QTest::newRow("older page, for another chat") << kGeneral << true << u"chat"_s;
        QTest::newRow("first page, for the settings page") << kBenDm << false << u"settings"_s;
        QTest::newRow("older page, by signing out") << kGeneral << true << u"signOut"_s;
    }
    // For the row "first page, for another chat", one reply is held, kBenDm is opened, the request
    // is seen waiting, kGeneral is opened, and the reply is released only after the controller of
    // kBenDm has been destroyed.
    void leavingAChatWhileItsPageLoads()
    {
        QFETCH(QString, chat);
        QFETCH(bool, olderPage);
        QFETCH(QString, leaveFor);
        QVERIFY(w.start());
        w.signIn(u"ada@zelk.test"_s, u"usr_ada"_s);
        if (QTest::currentTestFailed())
            return;

        // Opening the chat sends the first request, so a first-page row holds before the click. An
        // older-page row must let that page through and hold afterwards, or the single hold would
        // be spent on the wrong request.
        if (!olderPage)
            hold(kMessagesPath);
        QVERIFY(w.clickRow(chat));
        QVERIFY(w.chatShows(chat, olderPage));
        // A QPointer turns null when its object is destroyed, which lets the test watch the screen
        // go without owning it.
        QPointer<QObject> left = w.shownChat();
        if (olderPage) {
            ChatViewModel* vm = qobject_cast<ChatScreenController*>(left)->viewModel();
            QTRY_VERIFY(vm->hasMoreOlder());
            hold(kMessagesPath);
            vm->loadOlderMessages();
            // Shows that the call really started a load, rather than returning without one.
            QVERIFY(vm->isLoadingOlder());
        }
        QVERIFY(waitHeld(kMessagesPath));

        // Picks the other of two chats, so the target differs from the chat being left: kBenDm
        // leads to kGeneral, and kGeneral to kBenDm. The one hold is used up by now, so the next
        // chat's own page is not held by it.
        const QString next = chat == kBenDm ? kGeneral : kBenDm;
        if (leaveFor == u"agent"_s) {
            QVERIFY(w.press(u"Zelk Agent"_s));
            QTRY_VERIFY_WITH_TIMEOUT(w.shown(u"inboxHeader"_s), 10000 * kSlowdown);
        } else if (leaveFor == u"chat"_s) {
            QVERIFY(w.clickRow(next));
            QVERIFY(w.chatShows(next));
        } else if (leaveFor == u"settings"_s) {
            QVERIFY(w.clickShown(u"settingsButton"_s));
            QTRY_VERIFY_WITH_TIMEOUT(w.shown(u"profileSection"_s), 5000 * kSlowdown);
        } else {
            QVERIFY(w.signOutFromSettings());
        }
        // The screen must be gone before the release, or the reply would still find it alive and
        // the case would prove nothing. The count of 1 shows the request was still waiting at that
        // point.
        QTRY_VERIFY(!left);
        QCOMPARE(control().release(kMessagesPath), 1);
        // The right outcome is that nothing happens, so there is no signal to wait for; the pause
        // gives the late reply time to be handled.
        QTest::qWait(200);

        // The screen on show is untouched by the one that went.
        const std::optional<QString> onScreen = leaveFor == u"chat"_s ? std::optional<QString>(next) : std::nullopt;
        QCOMPARE(w.state().notificationService().activeChannelId, onScreen);
        QVERIFY(!w.state().webSocketService().chatSocket(chat));
        if (onScreen) {
            QCOMPARE(w.idOf(w.shownChat()), next);
            QVERIFY(w.state().webSocketService().chatSocket(next));
        }
        // Signing out must also empty the session, and the late page must not put a conversation
        // back into it.
        if (leaveFor == u"signOut"_s) {
            QCOMPARE(w.state().currentUser(), std::nullopt);
            QVERIFY(conversations().conversations().isEmpty());
        }
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));
    }

    // Sign-out while a call rings, joins or is connected: the call ends
    // here at once (the server ends it when the connection stays gone), no
    // join comes back into the state, no banner stays, and the next person
    // finds none.
    void signOutDuringACall_data()
    {
        // Holds the stateText() value at which to sign out, so it is compared as text with
        // callState().
        QTest::addColumn<QString>("at");
        QTest::newRow("ringing") << u"outgoing"_s;
        QTest::newRow("joining") << u"connecting"_s;
        QTest::newRow("connected") << u"connected"_s;
    }
    void signOutDuringACall()
    {
        QFETCH(QString, at);
        QVERIFY(w.start(at == u"outgoing"_s ? 60000 : 300));
        w.signIn(u"ada@zelk.test"_s, u"usr_ada"_s);
        if (QTest::currentTestFailed())
            return;
        CallRepository& calls = w.state().callRepository();
        // Reads the current call afresh each time, as it can vanish between two checks; no call
        // reads as "none".
        const auto callState = [&] { return calls.currentCall() ? calls.currentCall()->stateText() : u"none"_s; };

        QVERIFY(w.clickRow(kToniDm));
        QVERIFY(w.chatShows(kToniDm));
        QVERIFY(w.clickShown(u"callButton"_s));
        QObject* page = nullptr;
        QVERIFY(w.clickShown(u"settingsButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT((page = w.shown(u"settingsPage"_s)), 5000 * kSlowdown);
        // The item was only needed to know that the page is up. Its model has signOut, and
        // fetching it now lets the sign-out run straight from a signal, without a click.
        page = w.shown(u"settingsPage"_s)->property("model").value<QObject*>();
        QVERIFY(page);
        // Signed out the moment the call reaches the state, not a poll later.
        bool signedOut = false;
        const auto signOutAt = [&] {
            if (!signedOut && callState() == at) {
                // Set before the invocation, because signing out ends the call and can emit
                // currentCallChanged again while signOut is still running.
                signedOut = true;
                QMetaObject::invokeMethod(page, "signOut");
            }
        };
        QMetaObject::Connection watch = connect(&calls, &CallRepository::currentCallChanged, this, signOutAt);
        // The call may have reached the state before the connection was made, and no further
        // signal would then tell of it, so the state is also checked once by hand.
        signOutAt();
        QTRY_VERIFY_WITH_TIMEOUT(signedOut, 20000 * kSlowdown);
        disconnect(watch);
        QTRY_VERIFY_WITH_TIMEOUT(w.app->contentViewModel()->content() == ContentViewModel::Content::Auth,
                                 10000 * kSlowdown);

        QTRY_COMPARE_WITH_TIMEOUT(callState(), u"none"_s, 5000 * kSlowdown);
        // The server's list is checked apart from the client's state, since each side ends the
        // call in its own time.
        QTRY_VERIFY_WITH_TIMEOUT(w.harness->server.calls().calls().isEmpty(), 5000 * kSlowdown);
        // Longer than a join's retry pause: nothing of it comes back.
        QTest::qWait(1500);
        QCOMPARE(callState(), u"none"_s);
        QCOMPARE(calls.connectionState(), CallRepository::ConnectionState::disconnected);
        QVERIFY(noBanner());

        w.signIn(u"ben@zelk.test"_s, u"usr_ben"_s);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(callState(), u"none"_s);
        QVERIFY(noBanner());
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));
    }

    // The group deleted elsewhere while its chat and info panel load; the
    // client hears of it over the presence socket, drops it and closes the
    // screen, and the members' replies come to nobody.
    void aConversationDeletedWhileItsPanelLoads()
    {
        QVERIFY(w.start());
        w.signIn(u"ada@zelk.test"_s, u"usr_ada"_s);
        if (QTest::currentTestFailed())
            return;
        // Two replies are held because the chat and its panel each ask for the members; waiting
        // for both ensures that neither has its answer when the group goes.
        hold(kMembersPath, 2);
        QVERIFY(w.clickRow(kCrew));
        QVERIFY(w.chatShows(kCrew, false));
        QVERIFY(w.clickShown(u"infoButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(w.shown(u"groupInfoPanel"_s), 5000 * kSlowdown);
        QVERIFY(waitHeld(kMembersPath, 2));
        auto* panel = w.shownModel<GroupInfoPanelModel>();
        QVERIFY(panel && panel->isLoading());

        // The record goes before the notification is sent, so a client that looks the group up on
        // hearing of the message no longer finds it.
        w.harness->server.state().conversations.destroy(kCrew);
        // The frame announces an ordinary message and says nothing of a deletion.
        const QJsonObject relay { { u"type"_s, u"notification:new"_s },
                                  { u"payload"_s,
                                    QJsonObject { { u"channelId"_s, kCrew },
                                                  { u"senderName"_s, u"Ben Demo"_s },
                                                  { u"content"_s, u"Closing this one"_s },
                                                  { u"messageId"_s, u"msg_last"_s } } } };
        // The result is the number of sockets reached; 1 proves that the client was told, so a
        // timeout below points at its handling.
        QCOMPARE(w.harness->server.sockets().sendToPresence(
                     u"usr_ada"_s, QString::fromUtf8(QJsonDocument(relay).toJson(QJsonDocument::Compact))),
                 1);
        QTRY_VERIFY_WITH_TIMEOUT(!conversations().conversationById(kCrew), 10000 * kSlowdown);
        QTRY_VERIFY_WITH_TIMEOUT(!w.shown(u"chatView"_s), 5000 * kSlowdown);
        QTRY_VERIFY(!road::rowOf(w.root(), kCrew));

        QCOMPARE(control().release(kMembersPath), 2);
        QTest::qWait(200);
        QCOMPARE(w.state().notificationService().activeChannelId, std::nullopt);
        QVERIFY(!w.state().webSocketService().chatSocket(kCrew));
        // The window goes on: another chat opens.
        QVERIFY(w.clickRow(kGeneral));
        QVERIFY(w.chatShows(kGeneral));
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));
    }

    // The feedback sheet, or the whole window, closed while the report
    // with its picture is on its way; or the window closed before the
    // picture is taken.
    void feedbackWhileItsWindowGoes_data()
    {
        QTest::addColumn<QString>("closed"); // sheet, window, windowFirst
        QTest::newRow("the sheet closed while it is sent") << u"sheet"_s;
        QTest::newRow("the window closed while it is sent") << u"window"_s;
        QTest::newRow("the window closed before the picture") << u"windowFirst"_s;
    }
    void feedbackWhileItsWindowGoes()
    {
        QFETCH(QString, closed);
        QVERIFY(w.start());
        w.signIn(u"ada@zelk.test"_s, u"usr_ada"_s);
        if (QTest::currentTestFailed())
            return;
        // This row ends early: with the window hidden there must be no picture, and nothing is
        // submitted or held.
        if (closed == u"windowFirst"_s) {
            auto* sidebar = w.window->findChild<SidebarModel*>();
            QVERIFY(sidebar);
            w.window->close();
            QTRY_VERIFY(!w.window->isVisible());
            sidebar->presentFeedback(w.window);
            QVERIFY(sidebar->feedbackScreenshot().isNull());
            QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));
            return;
        }

        QVERIFY(w.clickShown(u"feedbackButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(w.shown(u"feedbackView"_s), 5000 * kSlowdown);
        // The sheet row expects this model to be destroyed after close(), so it is watched through
        // a QPointer.
        QPointer<FeedbackViewModel> sheet = w.shownModel<FeedbackViewModel>();
        QVERIFY(sheet);
        QVERIFY(sheet->hasScreenshot());
        sheet->setIncludeScreenshot(true);
        sheet->setMessage(u"The list jumped"_s);
        hold(kFeedbackPath);
        sheet->submit();
        QVERIFY(sheet->isSubmitting());
        // The close follows submit() at once, before the request is known to have arrived, so it
        // can fall while the picture is still being prepared.
        if (closed == u"sheet"_s) {
            sheet->close();
            QTRY_VERIFY(!w.shown(u"feedbackView"_s));
            QTRY_VERIFY(!sheet);
        } else {
            w.window->close();
            QTRY_VERIFY(!w.window->isVisible());
        }
        // The picture was encoded and sent after all.
        QVERIFY(waitHeld(kFeedbackPath));
        QCOMPARE(control().release(kFeedbackPath), 1);
        const QList<devserver::FeedbackReport>& reports = w.harness->server.state().feedback.reports;
        // Exactly one report is expected, so closing must neither lose it nor send it twice.
        QTRY_COMPARE(reports.size(), 1);
        QVERIFY(!reports.first().screenshotJpeg.isEmpty());
        QTest::qWait(100);
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));
    }

    // The settings page closed during the profile picture's upload, and a
    // group's chat left during its picture's: each picture still reaches
    // what shows it.
    void aPageClosedDuringAnUpload()
    {
        QVERIFY(w.start());
        // Signs in as ben because the second half needs a member for whom canManage() is true on
        // the group.
        w.signIn(u"ben@zelk.test"_s, u"usr_ben"_s);
        if (QTest::currentTestFailed())
            return;
        const QString file = picture();

        QVERIFY(w.clickShown(u"settingsButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(w.shown(u"profileSection"_s), 5000 * kSlowdown);
        auto* profile = w.shownModel<ProfileSettingsModel>();
        QVERIFY(profile);
        // Kept so that the wait below can tell the new picture from the old one; only after that
        // change is the value compared with the server's.
        const std::optional<QString> oldAvatar = w.state().currentUser()->image;
        hold(kAvatarPath);
        profile->uploadAvatar(QUrl::fromLocalFile(file));
        QVERIFY(waitHeld(kAvatarPath));
        QTest::keyClick(w.window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!w.shown(u"settingsPage"_s), 5000 * kSlowdown);
        QCOMPARE(control().release(kAvatarPath), 1);
        QTRY_VERIFY(w.state().currentUser()->image != oldAvatar);
        QCOMPARE(w.state().currentUser()->image, w.harness->server.state().user(u"usr_ben"_s)->image);

        // For kCrew this gives "/api/channel/chn_acme_crew/image"; the id is part of the path, so
        // the hold catches this group's upload alone.
        const QString imagePath = u"/api/channel/"_s + kCrew + u"/image"_s;
        QVERIFY(w.clickRow(kCrew));
        QVERIFY(w.chatShows(kCrew));
        QVERIFY(w.clickShown(u"infoButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(w.shown(u"groupMemberRow"_s), 5000 * kSlowdown);
        auto* panel = w.shownModel<GroupInfoPanelModel>();
        QVERIFY(panel && panel->canManage());
        const std::optional<QString> oldImage = conversations().conversationById(kCrew)->image();
        hold(imagePath);
        panel->pickPhoto(QUrl::fromLocalFile(file));
        QVERIFY(waitHeld(imagePath));
        QPointer<GroupInfoPanelModel> gone = panel;
        QVERIFY(w.clickRow(kBenDm));
        QVERIFY(w.chatShows(kBenDm));
        // With the panel destroyed before the release, the new image has to reach the conversation
        // without its help.
        QTRY_VERIFY(!gone);
        QCOMPARE(control().release(imagePath), 1);
        QTRY_VERIFY(conversations().conversationById(kCrew)->image() != oldImage);
        QCOMPARE(conversations().conversationById(kCrew)->image(), w.harness->server.state().channel(kCrew)->image);
        QVERIFY2(warnings().isEmpty(), qPrintable(warnings()));
    }
};

// The .moc include has to follow because a Q_OBJECT class defined in a .cpp file needs its
// generated code in the same file.
ZELK_TEST_MAIN(TestRoadLifetime)
#include "tst_road_lifetime.moc"
