/*
 * Checks the group info panel's model by signing a real client in to an in-process server, opening
 * the panel on a conversation, and comparing the panel, the shared conversation record, the
 * server's state and the requests received. Every test but the search one calls signIn before it
 * builds a panel, because the panel reads its application state and conversation from the fixture.
 * A scripted reply answers one request to its path, after which the server answers for itself;
 * delays and held replies in it fix the order of events. Replies arrive only while the event loop
 * runs, so checks made straight after a call see the state in between.
 */
#include "support/CameraPhoto.h"
#include "support/LogCapture.h"
#include "support/SignedInFixture.h"

#include "api/ConversationService.h"
#include "groupinfo/AddMemberModel.h"
#include "groupinfo/GroupInfoPanelModel.h"
#include "session/ConversationRepository.h"
#include "session/MemberRepository.h"
#include "support/TestMain.h"
#include "ui/images/ImageCache.h"

#include <QAbstractItemModelTester>
#include <QImage>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;
using devserver::HttpReply;

namespace {

// The notes give the members in the order the server lists them, which the tests compare too: the
// crew arrives as Ben, Ada, Cy.
const QString kPanelCrew = u"chn_acme_crew"_s; // GROUP with a picture: Ben owner; Ada, Cy
const QString kPanelGeneral = u"chn_acme_general"_s; // PUBLIC: Ada owner, Ben admin; Cy, Dee
const QString kPanelSupport = u"chn_acme_support"_s; // PRIVATE: Ben owner; Ada, Cy, Kim, Lou
const QString kDemo = u"chn_demo"_s; // GROUP: Ada owner, Ben admin
const QString kMembersPath = u"/api/rpc/conversation/members"_s;
const QString kRemovePath = u"/api/rpc/channel/remove-member"_s;
const QString kAddPath = u"/api/rpc/channel/add-member"_s;
const QString kUpdatePath = u"/api/rpc/channel/update"_s;

// Keeps the list's order, so comparing the result checks the order of the rows as well as who is
// in them.
QStringList ids(const QList<ChannelMember>& members)
{
    QStringList out;
    for (const ChannelMember& m : members)
        out << m.userId;
    return out;
}

// Comparing the full set of keys also proves that no other key was sent, which looking up single
// values would not.
QStringList sortedKeys(const QJsonObject& o)
{
    QStringList keys = o.keys();
    keys.sort();
    return keys;
}

ChannelMember member(const QString& userId, const QString& role)
{
    return { userId, role, User { userId, userId.mid(4) + u"@zelk.test"_s } };
}

// Works on its own copy of the reply. Delaying one reply lets a later request be answered first,
// or leaves time to look at the state while waiting.
HttpReply stalled(HttpReply reply, int ms)
{
    reply.delayMs = ms;
    return reply;
}

} // namespace

// The panel's model over the real application state and the in-process
// server: rights, loading, removal, deletion, adding, editing and the picture.
class TestGroupInfoPanel : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInFixture> fixture;

    // Goes through the fixture, so it may be called only after signIn.
    ConversationRepository& repository() { return fixture->state->conversationRepository(); }

    // The refresh fills the repository, without which conversationById would find nothing for open
    // to show. The wait lets the workspace's member list arrive before a panel is built on it. A
    // failed wait returns from this helper only, so the test goes on, already marked as failed.
    void signIn(const QString& userId)
    {
        fixture = std::make_unique<SignedInFixture>(userId, u"org_acme"_s);
        runTask(repository().refreshConversations(u"org_acme"_s));
        QTRY_VERIFY(!fixture->state->memberRepository().members().isEmpty());
    }

    // A panel as the chat screen makes it; loaded unless told not to wait.
    std::unique_ptr<GroupInfoPanelModel> open(const QString& channelId, QList<ChannelMember> cached = {},
                                              bool waitForLoad = true)
    {
        auto panel = std::make_unique<GroupInfoPanelModel>();
        // Watches the model's signals and indexes for the panel's whole life and fails the test
        // when they break the rules of item models. The panel is its parent, so both go together.
        new QAbstractItemModelTester(panel->membersModel(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     panel.get());
        // The properties are set before componentComplete, as QML does it; that call then acts on
        // the conversation and the cached list it finds.
        panel->setAppState(fixture->state.get());
        panel->setConversation(repository().conversationById(channelId));
        panel->setCachedMembers(cached);
        panel->componentComplete();
        // The wait also asks for at least one row, so an ended but failed load does not pass for a
        // loaded panel. A timeout only warns: the caller still gets the panel, and its own checks
        // fail.
        if (waitForLoad
            && !QTest::qWaitFor([&] { return !panel->isLoading() && panel->members().size() > 0; }, 5000 * kSlowdown))
            qWarning() << "the panel did not load";
        return panel;
    }

    // Counts since the fixture was made and whatever the HTTP method, so a test with several steps
    // compares against a running total.
    int requestsTo(const QString& path)
    {
        int n = 0;
        for (const auto& r : fixture->harness.control().requests())
            n += r.path == path;
        return n;
    }

    // Writes one flat colour as PNG, whatever the name ends in. The file goes with dir, so dir
    // must outlive the upload that reads it.
    QString writeImage(QTemporaryDir& dir, const QString& name, QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(200, 80, 20));
        const QString path = dir.filePath(name);
        image.save(path, "PNG");
        return path;
    }

private Q_SLOTS:
    // Runs after a failed test too. Without it the next signIn would build its new server and
    // client while the old ones still lived, because the assignment drops the old fixture last.
    void cleanup() { fixture.reset(); }

    // Which controls show for each pairing of channel role, workspace role and kind.
    void rights_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("channelRole"); // written on the server first, unless empty
        QTest::addColumn<bool>("canManage");
        QTest::addColumn<bool>("workspaceAdmin");
        QTest::addColumn<bool>("add");
        QTest::addColumn<bool>("removeOthers");
        QTest::addColumn<bool>("photoRemoval");
        QTest::addColumn<QString>("deleteText"); // empty: no delete control
        // In these rows the add and delete controls follow the channel role alone, while removing
        // others is also open to a workspace admin. Removing the photo is expected only here,
        // where the user manages a group that has a picture.
        QTest::newRow("owner of a group")
            << u"usr_ben"_s << kPanelCrew << QString() << true << true << true << true << true << u"DELETE GROUP"_s;
        QTest::newRow("owner of a channel, workspace owner") << u"usr_ada"_s << kPanelGeneral << QString() << true
                                                             << true << true << true << false << u"DELETE CHANNEL"_s;
        QTest::newRow("admin of a channel") << u"usr_ben"_s << kPanelGeneral << QString() << true << true << true
                                            << true << false << u"DELETE CHANNEL"_s;
        // The case that tells the two rights apart: Ada is a plain member of this channel but owns
        // the workspace, so she gets no add, camera or delete control and may still remove others.
        QTest::newRow("plain member, workspace owner")
            << u"usr_ada"_s << kPanelSupport << QString() << false << true << false << true << false << QString();
        QTest::newRow("plain member, workspace member")
            << u"usr_cy"_s << kPanelCrew << QString() << false << false << false << false << false << QString();
        // Roles are compared letter for letter: "Admin" is not the admin role, so Cy gets what a
        // plain member gets.
        QTest::newRow("\"Admin\" in other letter case")
            << u"usr_cy"_s << kPanelCrew << u"Admin"_s << false << false << false << false << false << QString();
    }
    void rights()
    {
        QFETCH(QString, user);
        QFETCH(QString, channel);
        QFETCH(QString, channelRole);
        QFETCH(bool, canManage);
        QFETCH(bool, workspaceAdmin);
        QFETCH(bool, add);
        QFETCH(bool, removeOthers);
        QFETCH(bool, photoRemoval);
        QFETCH(QString, deleteText);
        signIn(user);
        // The role has to be in the server's state before open, because the panel takes the rights
        // from the member list it loads.
        if (!channelRole.isEmpty())
            fixture->harness.server.state().channel(channel)->roles.insert(user, channelRole);
        auto panel = open(channel);

        QCOMPARE(panel->canManage(), canManage);
        QCOMPARE(panel->isWorkspaceAdmin(), workspaceAdmin);
        QCOMPARE(panel->showsAddButton(), add);
        QCOMPARE(panel->showsCameraBadge(), canManage);
        QCOMPARE(panel->canRemovePhoto(), photoRemoval);
        QCOMPARE(panel->showsDeleteButton(), !deleteText.isEmpty());
        if (!deleteText.isEmpty())
            QCOMPARE(panel->deleteButtonText(), deleteText);
        GroupMembersModel* rows = panel->membersModel();
        for (int i = 0; i < rows->rowCount(); ++i) {
            const QModelIndex index = rows->index(i);
            // The user's own row offers no removal, not even to an owner, so the expected value
            // differs between rows of one list.
            const bool self = index.data(GroupMembersModel::UserIdRole).toString() == user;
            QCOMPARE(index.data(GroupMembersModel::CanRemoveRole).toBool(), removeOthers && !self);
        }
    }

    // No list yet: no rights, until a load lists the user as a manager.
    void loading()
    {
        signIn(u"usr_ada"_s);
        LogCapture log;
        // The delay of 200 ms keeps the load pending long enough to see the loading state and the
        // missing rights before the error comes.
        fixture->harness.script(kMembersPath, stalled(HttpReply::error(500, u"down"_s), 200));
        auto failed = open(kPanelGeneral, {}, false);
        QVERIFY(failed->isLoading());
        QVERIFY(!failed->canManage());
        QTRY_VERIFY(!failed->isLoading());
        // After the failure the panel is empty but no longer loading, and the error shows only in
        // the log.
        QCOMPARE(failed->membersModel()->count(), 0);
        QCOMPARE(failed->listedCountText(), u"0"_s);
        QVERIFY(log.contains(u"[GroupInfoPanel] Failed to load members: "_s));

        // A cached list shows at once; the load replaces it and is handed on.
        auto panel = std::make_unique<GroupInfoPanelModel>();
        // The spy has to be in place before componentComplete starts the load, which is why this
        // panel is built by hand and not by open.
        QSignalSpy refreshed(panel.get(), &GroupInfoPanelModel::membersRefreshed);
        panel->setAppState(fixture->state.get());
        panel->setConversation(repository().conversationById(kPanelGeneral));
        panel->setCachedMembers({ member(u"usr_cy"_s, u"member"_s) });
        panel->componentComplete();
        // With a cached list there is something to show, so the load runs without the loading
        // state.
        QVERIFY(!panel->isLoading());
        QCOMPARE(ids(panel->members()), QStringList { u"usr_cy"_s });
        QVERIFY(refreshed.wait(5000 * kSlowdown));
        const QStringList server { u"usr_ada"_s, u"usr_ben"_s, u"usr_cy"_s, u"usr_dee"_s };
        QCOMPARE(ids(panel->members()), server);
        QCOMPARE(ids(refreshed.first().first().value<QList<ChannelMember>>()), server);
        // The cached list held only Cy, so Ada's rights can have come only from the loaded one.
        QVERIFY(panel->canManage());
    }

    // A reply for the conversation shown before must not replace the members of the one shown now.
    // The stale list names a user the server does not have, so it would be noticed at once.
    void lateLoadDropped()
    {
        signIn(u"usr_ada"_s);
        const QJsonObject stale {
            { u"members"_s, QJsonArray { QJsonObject { { u"userId"_s, u"usr_stale"_s }, { u"role"_s, u"owner"_s } } } }
        };
        fixture->harness.script(kMembersPath, stalled(HttpReply::json(200, stale), 300));
        auto panel = open(kPanelGeneral, {}, false);
        // Gives the first request time to leave and take the scripted reply; otherwise the crew's
        // own request could be the one to get it.
        QTest::qWait(50);
        panel->setConversation(repository().conversationById(kPanelCrew));
        QTRY_COMPARE(ids(panel->members()), (QStringList { u"usr_ben"_s, u"usr_ada"_s, u"usr_cy"_s }));
        // By now 50 + 400 = 450 ms have passed since the request, beyond the delay of 300, so the
        // stale reply has come and been dropped.
        QTest::qWait(400);
        QCOMPARE(ids(panel->members()), (QStringList { u"usr_ben"_s, u"usr_ada"_s, u"usr_cy"_s }));

        // Nor after the panel went.
        fixture->harness.script(kMembersPath, stalled(HttpReply::json(200, stale), 150));
        // The panel is destroyed with its load still pending, and the wait of 250 ms outlasts the
        // reply's 150. There is nothing left to compare: a reply that touched the destroyed panel
        // would show as a crash.
        auto gone = open(kPanelGeneral, {}, false);
        gone.reset();
        QTest::qWait(250);
    }

    // The group deleted by its owner elsewhere while the panel loads: the
    // refresh drops it, the chat screen and its panel go, and the members'
    // reply comes to nobody.
    void aDeletedConversationWhileItsPanelLoads()
    {
        signIn(u"usr_ada"_s);
        // A held reply waits until release is called, so the deletion falls between request and
        // reply on a machine of any speed.
        HttpReply held;
        held.held = true;
        fixture->harness.script(kMembersPath, held);
        auto panel = open(kPanelCrew, {}, false);
        QTRY_COMPARE(fixture->harness.control().heldCount(kMembersPath), 1);
        QVERIFY(panel->isLoading());

        // Removed straight from the server's state, not through the client, so the client learns
        // of it only by the refresh.
        fixture->harness.server.state().conversations.destroy(kPanelCrew);
        runTask(repository().refreshConversations(u"org_acme"_s));
        QVERIFY(!repository().conversationById(kPanelCrew));
        // The panel still reads the record it holds.
        QCOMPARE(panel->displayName(), u"Launch crew"_s);
        panel.reset();
        // Capturing starts after the panel has gone, so any panel line found below could come only
        // from the late reply.
        LogCapture log;
        QCOMPARE(fixture->harness.control().release(kMembersPath), 1);
        // This line shows that the reply did reach the client; only then does the missing panel
        // line mean that it was ignored. The short wait leaves room for anything that would still
        // follow.
        QTRY_VERIFY(log.contains(u"Got 3 members"_s));
        QTest::qWait(50);
        QVERIFY(!log.contains(u"[GroupInfoPanel]"_s));
    }

    // A new picture sent just before the panel closed still reaches the
    // list; the panel's own state goes with it.
    void aPictureUploadOutlivesThePanel()
    {
        signIn(u"usr_ben"_s);
        ConversationPtr crew = repository().conversationById(kPanelCrew);
        // A copy of the old address, since the record itself changes when the upload ends.
        const std::optional<QString> before = crew->image();
        QTemporaryDir dir;
        const QString png = writeImage(dir, u"photo.png"_s, QSize(20, 20));
        const QString imagePath = u"/api/channel/"_s + kPanelCrew + u"/image"_s;
        HttpReply held;
        held.held = true;
        // Limited to POST, so a request to the same path by another method does not use up the
        // held reply.
        fixture->harness.script(imagePath, held, "POST");
        auto panel = open(kPanelCrew);
        panel->pickPhoto(QUrl::fromLocalFile(png));
        // The panel may go only once the server holds the upload. The file is read and encoded
        // before that, and closing earlier would test a picture not yet sent.
        QTRY_COMPARE(fixture->harness.control().heldCount(imagePath), 1);
        panel.reset();
        QCOMPARE(fixture->harness.control().release(imagePath), 1);
        // The test holds the same record as the repository, so the new address shows here although
        // the panel is gone.
        QTRY_VERIFY(crew->image() != before);
        QCOMPARE(crew->image(), fixture->harness.server.state().channel(kPanelCrew)->image);
    }

    void removal()
    {
        signIn(u"usr_ada"_s);
        auto panel = open(kPanelGeneral);
        QSignalSpy refreshed(panel.get(), &GroupInfoPanelModel::membersRefreshed);
        const QString countLine = panel->memberCountText();
        QCOMPARE(countLine, u"4 members"_s);

        // Cy's reply comes after Dee's; both leave, and a second removal of Cy sends nothing.
        fixture->harness.script(kRemovePath,
                                stalled(HttpReply::json(200, QJsonObject { { u"success"_s, true } }), 300));
        panel->removeMember(*panel->membersModel()->member(u"usr_cy"_s));
        panel->removeMember(*panel->membersModel()->member(u"usr_dee"_s));
        // Cy is still listed while the first removal is pending, so the row can be asked for
        // again. The call is ignored, and the total below stays at two requests.
        panel->removeMember(*panel->membersModel()->member(u"usr_cy"_s));
        QVERIFY(panel->isRemoving(u"usr_cy"_s));
        QTRY_VERIFY(!panel->isRemoving(u"usr_dee"_s));
        // Dee's row leaves with her own reply, while Cy's stays until his arrives.
        QCOMPARE(ids(panel->members()), (QStringList { u"usr_ada"_s, u"usr_ben"_s, u"usr_cy"_s }));
        QTRY_VERIFY(!panel->isRemoving(u"usr_cy"_s));
        QCOMPARE(ids(panel->members()), (QStringList { u"usr_ada"_s, u"usr_ben"_s }));
        QCOMPARE(requestsTo(kRemovePath), 2);
        // Each removal that succeeds hands the new list on once; the ignored call adds nothing.
        QCOMPARE(refreshed.size(), 2);
        QCOMPARE(panel->listedCountText(), u"2"_s);
        // The two counts have different sources: the listed count follows the rows, from 4 to 2,
        // while this line still says what it said before the removals.
        QCOMPARE(panel->memberCountText(), countLine);

        // A failure and a refusal answered as {"success": false} keep the list.
        LogCapture log;
        fixture->harness.script(kRemovePath, HttpReply::error(500, u"down"_s));
        runTask(panel->removeMember(*panel->membersModel()->member(u"usr_ben"_s)));
        // Status 200 is not enough: the body's success value decides, so this must end like the
        // error above.
        fixture->harness.script(kRemovePath, HttpReply::json(200, QJsonObject { { u"success"_s, false } }));
        runTask(panel->removeMember(*panel->membersModel()->member(u"usr_ben"_s)));
        QCOMPARE(ids(panel->members()), (QStringList { u"usr_ada"_s, u"usr_ben"_s }));
        QVERIFY(!panel->isRemoving(u"usr_ben"_s));
        QCOMPARE(log.lines().filter(u"[GroupInfoPanel] Failed to remove member: "_s).size(), 2);
        // Row 1 is Ben. His remove control is back after the failures, so the removal can be tried
        // again.
        QVERIFY(panel->membersModel()->index(1).data(GroupMembersModel::CanRemoveRole).toBool());
    }

    void removeConfirmation()
    {
        signIn(u"usr_ada"_s);
        auto panel = open(kPanelGeneral);
        QCOMPARE(panel->removeTitle(), u"Remove member?"_s);
        panel->requestRemoval(u"usr_cy"_s);
        QCOMPARE(panel->removeTitle(), u"Remove Cy Demo?"_s);
        panel->requestRemoval(u"usr_dee"_s); // Dee has no name
        QCOMPARE(panel->removeTitle(), u"Remove dee@zelk.test?"_s);
        // The dialog's close clears the pending member before its button acts.
        panel->clearMemberToRemove();
        QCOMPARE(panel->removeTitle(), u"Remove member?"_s);
        // Although the title has fallen back, the removal goes to Dee, the member asked about
        // last. Cy, asked about before her, stays.
        panel->confirmRemoval();
        QTRY_COMPARE(ids(panel->members()), (QStringList { u"usr_ada"_s, u"usr_ben"_s, u"usr_cy"_s }));
    }

    void deletion()
    {
        signIn(u"usr_ada"_s);
        auto panel = open(kPanelGeneral);
        QSignalSpy closed(panel.get(), &GroupInfoPanelModel::closeRequested);
        QCOMPARE(panel->deleteTitle(), u"Delete this channel?"_s);

        // Refused: the panel stays, the row comes back with the refresh.
        LogCapture log;
        fixture->harness.script(u"/api/rpc/channel/delete"_s, HttpReply::error(500, u"down"_s));
        // Waits for the whole task, refresh included, so the checks below see the final state.
        runTask(panel->deleteGroup());
        QCOMPARE(closed.size(), 0);
        QVERIFY(!panel->isDeleting());
        QVERIFY(log.contains(u"[GroupInfoPanel] Failed to delete group: "_s));
        QVERIFY(repository().conversationById(kPanelGeneral));

        // The scripted error is used up, so the server now deletes the channel itself, and it must
        // be gone from both the repository and the server.
        runTask(panel->deleteGroup());
        QCOMPARE(closed.size(), 1);
        QVERIFY(!repository().conversationById(kPanelGeneral));
        QVERIFY(!fixture->harness.server.state().channel(kPanelGeneral));
    }

    void adding()
    {
        signIn(u"usr_ada"_s);
        auto panel = open(kPanelGeneral);
        QSignalSpy refreshed(panel.get(), &GroupInfoPanelModel::membersRefreshed);
        panel->setShowAddMember(true);
        AddMemberModel* sheet = panel->addMemberSheet();
        QVERIFY(sheet);
        new QAbstractItemModelTester(sheet, QAbstractItemModelTester::FailureReportingMode::QtTest, sheet);
        QStringList candidates;
        // The candidates are the workspace members not yet in the channel. General already has
        // Ada, Ben, Cy and Dee, which leaves Kim and Lou.
        for (const OrganizationMember& m : sheet->filteredMembers())
            candidates << m.userId;
        QCOMPARE(candidates, (QStringList { u"usr_kim"_s, u"usr_lou"_s }));

        // Two at once: each row busy until its own reply; Kim's comes last.
        fixture->harness.script(kAddPath, stalled(HttpReply::json(200, QJsonObject { { u"success"_s, true } }), 300));
        QSignalSpy added(sheet, &AddMemberModel::added);
        sheet->addMember(u"usr_kim"_s);
        sheet->addMember(u"usr_lou"_s);
        // Kim is still being added, so this call sends nothing; the total below is two requests.
        sheet->addMember(u"usr_kim"_s);
        QVERIFY(sheet->isAdding(u"usr_kim"_s) && sheet->isAdding(u"usr_lou"_s));
        QTRY_COMPARE(added.size(), 1);
        QVERIFY(sheet->isAdding(u"usr_kim"_s));
        // The first success closes the sheet; Kim's addition still lands.
        QVERIFY(!panel->showAddMember());
        QTRY_COMPARE(ids(panel->members()).size(), 6);
        // New members go to the end in the order their replies come, not the order they were asked
        // for: after the four loaded rows, Lou and then Kim.
        QCOMPARE(ids(panel->members()).mid(4), (QStringList { u"usr_lou"_s, u"usr_kim"_s }));
        QCOMPARE(requestsTo(kAddPath), 2);
        // Unlike a load or a removal, an addition does not hand the list on through
        // membersRefreshed.
        QCOMPARE(refreshed.size(), 0);
        // Ada still manages the channel, but with all six people listed there is nobody left to
        // add, so the button goes.
        QVERIFY(!panel->showsAddButton());

        // The row is made on the client from the workspace member, without loading the list again,
        // so it has a name but no handle, status or creation time.
        const ChannelMember lou = *panel->membersModel()->member(u"usr_lou"_s);
        QCOMPARE(lou.role, u"member"_s);
        QCOMPARE(lou.user->name, u"Lou Demo"_s);
        QCOMPARE(lou.user->handle, std::nullopt);
        QCOMPARE(lou.user->status, std::nullopt);
        QCOMPARE(lou.user->createdAt, std::nullopt);

        // The same person handed in twice is listed once.
        panel->memberAdded(lou);
        QCOMPARE(panel->members().size(), 6);
    }

    // Three ways to be refused: success false, a success value that is not a boolean, and an error
    // status. Each must leave the list and the sheet as they were.
    void addingRefused()
    {
        signIn(u"usr_ada"_s);
        auto panel = open(kPanelGeneral);
        panel->setShowAddMember(true);
        AddMemberModel* sheet = panel->addMemberSheet();
        QSignalSpy added(sheet, &AddMemberModel::added);
        LogCapture log;
        fixture->harness.script(kAddPath, HttpReply::json(200, QJsonObject { { u"success"_s, false } }));
        sheet->addMember(u"usr_kim"_s);
        // The row has to be free before the next try, since a member still being added is not sent
        // again.
        QTRY_VERIFY(!sheet->isAdding(u"usr_kim"_s));
        fixture->harness.script(kAddPath, HttpReply::json(200, QJsonObject { { u"success"_s, u"yes"_s } }));
        sheet->addMember(u"usr_kim"_s);
        QTRY_VERIFY(!sheet->isAdding(u"usr_kim"_s));
        fixture->harness.script(kAddPath, HttpReply::error(403, u"no"_s));
        sheet->addMember(u"usr_kim"_s);
        QTRY_VERIFY(!sheet->isAdding(u"usr_kim"_s));
        QCOMPARE(log.lines().filter(u"[AddMember] Failed: "_s).size(), 3);
        QCOMPARE(added.size(), 0);
        QCOMPARE(panel->members().size(), 4);
        // The sheet closes on a success only, so after a refusal the user can try again.
        QVERIFY(panel->showAddMember());
    }

    // Tests the filter alone. Nobody signs in and no request is sent; the client is there because
    // the model's constructor wants one.
    void search()
    {
        User zoe { u"u1"_s, u"zoe@zelk.test"_s, u"Zoë ÅNGSTRÖM"_s };
        User plain { u"u2"_s, u"angstrom@zelk.test"_s };
        User spaced { u"u4"_s, u"x@zelk.test"_s, u"Ann Lee"_s };
        // The third candidate has no user record at all, and the second has an address but no
        // name, which covers the missing parts the filter and the rows must cope with.
        const QList<OrganizationMember> candidates {
            { u"m1"_s, u"u1"_s, u"org"_s, MemberRole::member, zoe },
            { u"m2"_s, u"u2"_s, u"org"_s, MemberRole::member, plain },
            { u"m3"_s, u"u3"_s, u"org"_s, MemberRole::member, std::nullopt },
            { u"m4"_s, u"u4"_s, u"org"_s, MemberRole::member, spaced },
        };
        ApiHarness h;
        AddMemberModel sheet(*h.client, candidates, u"chn"_s);
        QAbstractItemModelTester tester(&sheet, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto shown = [&] {
            QStringList out;
            for (const OrganizationMember& m : sheet.filteredMembers())
                out << m.userId;
            return out;
        };
        QCOMPARE(shown(), (QStringList { u"u1"_s, u"u2"_s, u"u3"_s, u"u4"_s }));
        // Letter case and accents are ignored, and name and address are both searched: u1 matches
        // by ÅNGSTRÖM in the name, u2 by the address.
        sheet.setSearchText(u"angstrom"_s);
        QCOMPARE(shown(), (QStringList { u"u1"_s, u"u2"_s }));
        // The search text is not trimmed: a single space is looked for as it is and finds the two
        // names that contain one.
        sheet.setSearchText(u" "_s);
        QCOMPARE(shown(), (QStringList { u"u1"_s, u"u4"_s }));
        sheet.setSearchText(u"ZOE"_s);
        QCOMPARE(shown(), QStringList { u"u1"_s });
        // An empty text turns the filter off, which also brings back u3, a member no search could
        // match.
        sheet.setSearchText(QString());
        QCOMPARE(sheet.rowCount(), 4);
        // Row 1 is u2, who has no name: the label says Unknown, while the avatar is made from the
        // address.
        QCOMPARE(sheet.index(1).data(AddMemberModel::NameRole).toString(), u"Unknown"_s);
        QCOMPARE(sheet.index(1).data(AddMemberModel::AvatarNameRole).toString(), u"angstrom@zelk.test"_s);
        QCOMPARE(sheet.index(2).data(AddMemberModel::EmailRole).toString(), QString());
        QCOMPARE(AddMemberModel::localMember(candidates.at(2)).user, std::nullopt);
    }

    void editing()
    {
        signIn(u"usr_ada"_s);
        auto panel = open(kPanelGeneral);
        ConversationPtr general = repository().conversationById(kPanelGeneral);
        QCOMPARE(general->description(), u"Everything Acme"_s);
        panel->beginEditing();
        QVERIFY(panel->isEditing());
        QCOMPARE(panel->editedName(), u"general"_s);
        QCOMPARE(panel->editedDescription(), u"Everything Acme"_s);

        // Blank after trimming, so there is no name to save.
        panel->setEditedName(u" \t "_s);
        QVERIFY(!panel->canSave());

        // Reads the last update the server received, so it may be called only after a save has
        // been sent.
        const auto bodyOfLastUpdate
            = [&] { return SignedInFixture::bodyOf(*fixture->harness.control().lastRequest(kUpdatePath)); };
        // Both keys, trimmed of spaces and tabs; the same record carries them.
        QSignalSpy renamed(general.get(), &Conversation::nameChanged);
        QSignalSpy told(panel.get(), &GroupInfoPanelModel::notice);
        panel->setEditedName(u"\t all-hands "_s);
        panel->setEditedDescription(u" Company-wide\t"_s);
        panel->save();
        // Editing ends only when the save has succeeded, so this waits for the reply as well.
        QTRY_VERIFY(!panel->isEditing());
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first().first().toString(), u"Saved as all-hands"_s);
        QCOMPARE(sortedKeys(bodyOfLastUpdate()), (QStringList { u"channelId"_s, u"description"_s, u"name"_s }));
        QCOMPARE(bodyOfLastUpdate().value(u"name"_s).toString(), u"all-hands"_s);
        QCOMPARE(bodyOfLastUpdate().value(u"description"_s).toString(), u"Company-wide"_s);
        // Compares addresses, not contents: the record is changed in place, so whoever already
        // holds it sees the new name without fetching it again.
        QCOMPARE(repository().conversationById(kPanelGeneral).get(), general.get());
        QCOMPARE(general->name(), u"all-hands"_s);
        QCOMPARE(general->description(), u"Company-wide"_s);
        QCOMPARE(renamed.size(), 1);

        // Clearing sends an empty description, and the server drops it.
        panel->beginEditing();
        panel->setEditedDescription(u"  "_s);
        panel->save();
        QTRY_VERIFY(!panel->isEditing());
        // The key must be present with an empty string. A missing key would read as undefined and
        // fail the comparison, and it would not tell the server to clear anything.
        QCOMPARE(bodyOfLastUpdate().value(u"description"_s), QJsonValue(u""_s));
        QCOMPARE(general->description(), std::nullopt);
        QCOMPARE(fixture->harness.server.state().channel(kPanelGeneral)->description, std::nullopt);

        // With no description before, an empty field sends the name only.
        panel->beginEditing();
        // The name field is filled from the record, so the name is sent even though nothing was
        // typed; the description key is left out because there is nothing to clear.
        panel->save();
        QTRY_VERIFY(!panel->isEditing());
        QCOMPARE(sortedKeys(bodyOfLastUpdate()), (QStringList { u"channelId"_s, u"name"_s }));

        // A failure keeps the block as typed, with both buttons usable again.
        LogCapture log;
        fixture->harness.script(kUpdatePath, HttpReply::error(500, u"down"_s));
        panel->beginEditing();
        panel->setEditedName(u"typed"_s);
        panel->save();
        // Checked before the event loop runs again, so the error cannot have arrived yet.
        QVERIFY(panel->isSaving() && !panel->canSave());
        QTRY_VERIFY(!panel->isSaving());
        QVERIFY(panel->isEditing() && panel->canSave());
        QCOMPARE(panel->editedName(), u"typed"_s);
        QVERIFY(log.contains(u"[GroupInfoPanel] Failed to update channel: "_s));
        QCOMPARE(general->name(), u"all-hands"_s);
        // One notice for each of the three saves that succeeded, none for the failed one.
        QCOMPARE(told.size(), 3);
    }

    void editFill()
    {
        signIn(u"usr_ada"_s);
        // Never completed, so it loads no members; filling the fields needs only the conversation.
        GroupInfoPanelModel panel;
        panel.setAppState(fixture->state.get());
        // An empty name is still the name; none falls back to the display name.
        panel.setConversation(Conversation::create({ .id = u"c1"_s, .type = ChannelType::group, .name = u""_s }));
        panel.beginEditing();
        QCOMPARE(panel.editedName(), QString());
        panel.cancelEditing();
        const ConversationPtr unnamed = Conversation::create({ .id = u"c2"_s, .type = ChannelType::group });
        panel.setConversation(unnamed);
        // Text from before must not survive: beginEditing fills the fields anew.
        panel.setEditedName(u"left over"_s);
        panel.beginEditing();
        QCOMPARE(panel.editedName(), unnamed->displayName());
        QCOMPARE(panel.editedDescription(), QString());
    }

    void picture()
    {
        signIn(u"usr_ben"_s);
        auto panel = open(kPanelCrew);
        ConversationPtr crew = repository().conversationById(kPanelCrew);
        QVERIFY(crew->image());
        QTemporaryDir dir;
        const QString png = writeImage(dir, u"photo.png"_s, QSize(37, 23));
        const QString imagePath = u"/api/channel/"_s + kPanelCrew + u"/image"_s;

        // A picture goes up as the JPEG made of it at 85, its size kept.
        panel->pickPhoto(QUrl::fromLocalFile(png));
        // The upload state is set within pickPhoto itself, before any reply can come, and it hides
        // both picture controls so that no second change starts meanwhile.
        QVERIFY(panel->isUploadingImage());
        QVERIFY(!panel->showsCameraBadge());
        QVERIFY(!panel->canRemovePhoto());
        QTRY_VERIFY(!panel->isUploadingImage());
        const auto sent = fixture->harness.control().lastRequest(imagePath);
        QVERIFY(sent);
        QVERIFY(sent->body.contains("filename=\"channel.jpg\""));
        QVERIFY(sent->body.contains("Content-Type: image/jpeg"));
        // Runs the same encoder on the same file, so the request must hold exactly these bytes.
        // This also rules out that the PNG was sent as it is.
        const QByteArray expected = jpegData(QImage(png), 0.85);
        QVERIFY(sent->body.contains(expected));
        QCOMPARE(QImage::fromData(expected).size(), QSize(37, 23));
        // The record's address must be the one the server stored.
        QCOMPARE(crew->image(), fixture->harness.server.state().channel(kPanelCrew)->image);
        QVERIFY(panel->selectedPhoto().isEmpty());

        // The same file again goes up again.
        panel->pickPhoto(QUrl::fromLocalFile(png));
        QTRY_VERIFY(!panel->isUploadingImage());
        QCOMPARE(requestsTo(imagePath), 2);

        // Not a picture, or not readable: nothing sent, the overlay gone.
        LogCapture log;
        // The name says JPEG but the content is text, so it is the decoding that must refuse it,
        // not the file's ending.
        QFile text(dir.filePath(u"notes.jpg"_s));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("just some words");
        text.close();
        panel->pickPhoto(QUrl::fromLocalFile(text.fileName()));
        QTRY_VERIFY(!panel->isUploadingImage());
        panel->pickPhoto(QUrl::fromLocalFile(dir.filePath(u"missing.png"_s)));
        QTRY_VERIFY(!panel->isUploadingImage());
        // Still two, the total from before: neither file led to a request.
        QCOMPARE(requestsTo(imagePath), 2);
        QCOMPARE(log.lines().filter(u"[GroupInfoPanel] Failed to upload image: "_s).size(), 2);
        QVERIFY(panel->selectedPhoto().isEmpty());

        // A reply without an address clears the cached picture.
        fixture->harness.script(imagePath, HttpReply::json(200, QJsonObject()), "POST");
        panel->pickPhoto(QUrl::fromLocalFile(png));
        QTRY_VERIFY(!panel->isUploadingImage());
        QCOMPARE(crew->image(), std::nullopt);
        QVERIFY(!panel->canRemovePhoto());

        // Removal clears it too.
        panel->pickPhoto(QUrl::fromLocalFile(png));
        QTRY_VERIFY(crew->image().has_value());
        // Waited for separately, because the record can have its address while the upload state
        // still blocks the removal.
        QTRY_VERIFY(panel->canRemovePhoto());
        panel->startRemoveImage();
        QVERIFY(panel->isUploadingImage());
        QTRY_VERIFY(!panel->isUploadingImage());
        QCOMPARE(crew->image(), std::nullopt);
        QCOMPARE(fixture->harness.server.state().channel(kPanelCrew)->image, std::nullopt);
    }

    // A camera's photo becomes the picture; the file is read and decoded
    // off the window's thread (a file that is slow to come, here a pipe
    // whose writer waits, does not hold the window), and a refusal's
    // reason is in the failure's line.
    void aCameraPhotoIsReadOffTheWindowThread()
    {
        signIn(u"usr_ben"_s);
        auto panel = open(kPanelCrew);
        ConversationPtr crew = repository().conversationById(kPanelCrew);
        QTemporaryDir dir;
        const QString pipe = dir.filePath(u"photo.jpg"_s);
        // Opening a pipe for reading blocks until somebody opens it for writing, so whichever
        // thread reads this photo is held until the writer below gets going.
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        const QByteArray photo = cameraPhoto();
        std::atomic<bool> written { false };
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            // Set before the pipe is opened, so a reader set free by that opening finds it true.
            written = true;
            QFile out(pipe);
            if (out.open(QIODevice::WriteOnly))
                out.write(photo);
        });
        panel->pickPhoto(QUrl::fromLocalFile(pipe));
        // Read directly after pickPhoto. Had that call opened the pipe on this thread, it would
        // have returned only after the writer's 1500 ms, with the flag already set; false means it
        // came back first.
        const bool heldTheWindow = written;
        QVERIFY(panel->isUploadingImage());
        // A longer limit than usual, as the time covers the writer's delay and the reading,
        // decoding, encoding and upload of the photo.
        QTRY_VERIFY_WITH_TIMEOUT(!panel->isUploadingImage(), 60000);
        writer.join();
        QVERIFY2(!heldTheWindow, "the window's thread waited for the file");
        const std::optional<QString> stored = fixture->harness.server.state().channel(kPanelCrew)->image;
        QVERIFY(stored);
        QCOMPARE(crew->image(), stored);

        // Refused by the server: its reason is said.
        LogCapture log;
        const QString imagePath = u"/api/channel/"_s + kPanelCrew + u"/image"_s;
        fixture->harness.script(imagePath, HttpReply::error(400, u"The picture is refused: too dense"_s), "POST");
        // An ordinary small file is enough here, since the refusal comes from the script and not
        // from the picture.
        panel->pickPhoto(QUrl::fromLocalFile(writeImage(dir, u"small.png"_s, QSize(20, 20))));
        QTRY_VERIFY(!panel->isUploadingImage());
        const QStringList lines = log.lines().filter(u"[GroupInfoPanel] Failed to upload image: "_s);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(u"The picture is refused: too dense"_s), qPrintable(lines.first()));
        // The refused upload leaves the picture stored before it in place.
        QCOMPARE(crew->image(), stored);
    }

    // Ada runs her group from the panel; Ben's own client sees each change.
    void endToEnd()
    {
        signIn(u"usr_ada"_s);
        const std::unique_ptr<APIClient> benClient = fixture->harness.signedInClient(u"usr_ben"_s);
        ConversationService ben(*benClient);
        // Asks the server anew on each call with Ben's client, so what it returns cannot come from
        // Ada's cached records. It gives null when the group is no longer in Ben's list.
        const auto demoOfBen = [&]() -> ConversationPtr {
            const auto list = runTask(ben.listConversations(u"org_acme"_s));
            for (const ConversationPtr& c : *list.value)
                if (c->id() == kDemo)
                    return c;
            return nullptr;
        };
        auto panel = open(kDemo);
        QCOMPARE(demoOfBen()->memberCount(), 2);

        panel->setShowAddMember(true);
        panel->addMemberSheet()->addMember(u"usr_cy"_s);
        QTRY_COMPARE(panel->members().size(), 3);
        // Ben's count comes from the server, so it proves that the addition was stored and not
        // just shown in Ada's panel.
        QCOMPARE(demoOfBen()->memberCount(), 3);

        runTask(panel->removeMember(*panel->membersModel()->member(u"usr_cy"_s)));
        QCOMPARE(demoOfBen()->memberCount(), 2);

        panel->beginEditing();
        panel->setEditedName(u"Demo days"_s);
        panel->setEditedDescription(u"Fridays"_s);
        panel->save();
        QTRY_VERIFY(!panel->isEditing());
        QCOMPARE(demoOfBen()->name(), u"Demo days"_s);
        QCOMPARE(demoOfBen()->description(), u"Fridays"_s);
        panel->beginEditing();
        // The group has a description by now, so the empty field is sent as a request to clear it.
        panel->setEditedDescription(QString());
        panel->save();
        QTRY_VERIFY(!panel->isEditing());
        QCOMPARE(demoOfBen()->description(), std::nullopt);

        QTemporaryDir dir;
        panel->pickPhoto(QUrl::fromLocalFile(writeImage(dir, u"p.png"_s, QSize(8, 8))));
        QTRY_VERIFY(!panel->isUploadingImage());
        QVERIFY(demoOfBen()->image());
        panel->startRemoveImage();
        QTRY_VERIFY(!panel->isUploadingImage());
        QCOMPARE(demoOfBen()->image(), std::nullopt);

        runTask(panel->deleteGroup());
        // Null here means that the group is gone for its other members too, not only from Ada's
        // list.
        QVERIFY(!demoOfBen());
    }
};

// The moc include must follow, because a class with Q_OBJECT that is declared in a source file
// needs its generated code compiled in the same place.
ZELK_TEST_MAIN(TestGroupInfoPanel)
#include "tst_group_info_panel.moc"
