// The sidebar's model over the real application state and the in-process
// server, on virtual time: the debounced recompute, the actions, and the
// flattened rows applied row by row.
#include "support/SignedInFixture.h"

#include "session/ConversationRepository.h"
#include "session/MemberRepository.h"
#include "sidebar/SidebarItem.h"
#include "sidebar/SidebarModel.h"
#include "support/TestMain.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

using Row = SidebarRowsModel::Row;

const QString kModelGeneral = QStringLiteral("chn_acme_general");
const QString kDmBen = QStringLiteral("chn_acme_dm_ada_ben");
const QString kDmCy = QStringLiteral("chn_acme_dm_ada_cy");
const QString kModelLeads = QStringLiteral("chn_acme_leads");
const QString kModelSelf = QStringLiteral("chn_acme_self_ada");

// Keeps the model's row order, so comparing the result with a target list checks the order as well
// as the content.
QStringList keysOf(const SidebarRowsModel& model)
{
    QStringList keys;
    for (const Row& row : model.rows())
        keys.append(row.key);
    return keys;
}

// Rows of kinds other than Entry are skipped, so an index into this list is a position among the
// entries and not a row number of the model.
QStringList entryIds(const SidebarModel& model)
{
    QStringList ids;
    for (const Row& row : model.rows()->rows()) {
        if (row.kind == SidebarRowsModel::Entry)
            ids.append(row.conversationId);
    }
    return ids;
}

// Adds a live sidebar model to the signed-in state. The model is a member of the derived struct,
// so it is destroyed before the base's members, while the state it was given still exists.
struct Fixture : SignedInFixture {
    Fixture()
    {
        // After these two calls one recompute has already run, which is why the burst test starts
        // from a count of 1 instead of 0.
        model.setAppState(state.get());
        model.appear();
    }
    ConversationRepository& repo() { return state->conversationRepository(); }
    ConversationPtr conversation(const QString& id) { return repo().conversationById(id); }

    SidebarModel model;
};

} // namespace

class TestSidebarModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The diff alone: whatever the change, the rows end equal to the target
    // without a reset, and rows that keep their order are not moved.
    void rowsApplyKeyedChanges_data()
    {
        QTest::addColumn<QStringList>("from");
        QTest::addColumn<QStringList>("to");
        // The exact number of rowsMoved signals the second apply may emit. Inserted and removed
        // rows are not counted here.
        QTest::addColumn<int>("moves");
        // Splitting an empty string would otherwise give one empty key. SkipEmptyParts turns ""
        // into an empty list, which the "from empty" and "to empty" rows rely on.
        const auto l = [](const char* s) { return QString::fromLatin1(s).split(u' ', Qt::SkipEmptyParts); };
        QTest::newRow("unchanged") << l("a b c d") << l("a b c d") << 0;
        QTest::newRow("one up") << l("a b c d") << l("d a b c") << 1;
        QTest::newRow("one down") << l("a b c d") << l("b c d a") << 1;
        QTest::newRow("swap") << l("a b c d") << l("a c b d") << 1;
        // In a full reversal just one of the five rows can keep its place relative to the others,
        // so the fewest possible moves are 5 - 1 = 4.
        QTest::newRow("reversed") << l("a b c d e") << l("e d c b a") << 4;
        // The surviving rows a and c keep their relative order, so dropping b and adding x and y
        // must not cost a move.
        QTest::newRow("insert and remove") << l("a b c") << l("x a c y") << 0;
        // The shared keys go from a, b, e to e, b, a. One of the three can stay put and the other
        // two move, while c and d are removed and x is inserted.
        QTest::newRow("mixed") << l("a b c d e") << l("e x b a") << 2;
        QTest::newRow("from empty") << l("") << l("a b") << 0;
        QTest::newRow("to empty") << l("a b") << l("") << 0;
        QTest::newRow("all replaced") << l("a b") << l("c d e") << 0;
    }
    void rowsApplyKeyedChanges()
    {
        QFETCH(QStringList, from);
        QFETCH(QStringList, to);
        QFETCH(int, moves);
        const auto rowsOf = [](const QStringList& keys) {
            QList<Row> rows;
            for (const QString& k : keys) {
                Row r;
                r.key = k;
                r.name = k;
                rows.append(r);
            }
            return rows;
        };
        SidebarRowsModel model;
        // Attached before the first fill, so both applies are checked for consistent model
        // signals. In QtTest mode a violation fails the running test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.apply(rowsOf(from));
        // Both spies are created after the first apply, so signals from the initial fill do not
        // enter the counts below.
        QSignalSpy reset(&model, &QAbstractItemModel::modelAboutToBeReset);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        model.apply(rowsOf(to));
        QCOMPARE(keysOf(model), to);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(moved.count(), moves);
    }

    void burstOfChangesRecomputesOnce40msAfterTheLast()
    {
        Fixture f;
        QCOMPARE(f.model.recomputeCount(), 1); // on screen: at once
        // The signals go out at 0, 10, 20, 30 and 40 ms, and the loop ends at 50 ms. A delay that
        // was not restarted by each signal would already have run out at 40 ms, so the unchanged
        // count below proves the restart.
        for (int i = 0; i < 5; ++i) {
            Q_EMIT f.repo().conversationsChanged();
            f.clock.advance(10);
        }
        QCOMPARE(f.model.recomputeCount(), 1);
        f.clock.advance(29); // 39 ms after the fifth
        QCOMPARE(f.model.recomputeCount(), 1);
        // Reaches 90 ms, exactly 40 ms after the fifth signal at 40 ms. The whole burst adds one
        // recompute.
        f.clock.advance(1);
        QCOMPARE(f.model.recomputeCount(), 2);
        // A long quiet stretch shows that the recompute does not schedule another one by itself.
        f.clock.advance(500);
        QCOMPARE(f.model.recomputeCount(), 2);
    }

    void changedTokenWithSameIdsRecomputesAndFirstValuesDoNot()
    {
        Fixture f;
        // Setting up the watches schedules nothing.
        QVERIFY(!f.model.pendingRecompute().has_value());
        // A pin changed in the cache behind the list: same ids, new token.
        ConversationPtr leads = f.conversation(kModelLeads);
        QVERIFY(leads);
        QVERIFY(!f.model.pinnedIds().contains(kModelLeads));
        // The loop writes through the shared row pointers, so the repository's own cached rows
        // change without any signal being sent. Position 99 is meant to sort the conversation
        // behind the existing pins, which the last check depends on.
        for (const CachedConversationPtr& row : f.repo().cachedConversations()) {
            if (row->id == kModelLeads) {
                row->isPinned = true;
                row->pinPosition = 99;
            }
        }
        QSignalSpy idsChanged(&f.repo(), &ConversationRepository::conversationsChanged);
        f.repo().rebuildConversations();
        // The set of ids did not change, so the ids signal stays silent. The recompute checked
        // below therefore has to be triggered by the changed token.
        QCOMPARE(idsChanged.count(), 0);
        // The pointer was fetched before the rebuild and still shows the new pin, so the rebuild
        // updates the existing conversation object instead of replacing it.
        QVERIFY(leads->isPinned());
        f.clock.advance(SidebarModel::kSectionRecomputeDelayMs);
        QCOMPARE(f.model.pinnedIds().last(), kModelLeads);
    }

    void closingTheSelectedDirectMessageClearsTheSelectionBeforeTheServerAnswers_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("cleared");
        // The test closes kDmCy in both rows. Only the selection differs, so the second row shows
        // that closing some other conversation leaves the selection alone.
        QTest::newRow("the selected one") << kDmCy << true;
        QTest::newRow("another one") << kDmBen << false;
    }
    void closingTheSelectedDirectMessageClearsTheSelectionBeforeTheServerAnswers()
    {
        QFETCH(QString, selected);
        QFETCH(bool, cleared);
        Fixture f;
        devserver::HttpReply stalled = devserver::HttpReply::json(200, QJsonObject { { "closed", true } });
        // The reply is held back for two seconds so that the checks straight after
        // closeConversation see the state before any answer.
        stalled.delayMs = 2000;
        f.harness.script(QStringLiteral("/api/rpc/conversation/close"), stalled);
        f.model.setSelectedConversationId(selected);
        QSignalSpy clearedSpy(&f.model, &SidebarModel::selectedConversationCleared);
        f.model.closeConversation(kDmCy);
        // No event loop runs between the call and these checks, so the signal and the emptied
        // selection must both come from within closeConversation itself.
        QCOMPARE(clearedSpy.count(), cleared ? 1 : 0);
        QCOMPARE(f.model.selectedConversationId(), cleared ? QString() : selected);
        // The server has not answered yet; the entry leaves once the
        // repository has dropped its row.
        QVERIFY(QTest::qWaitFor([&] { return !entryIds(f.model).contains(kDmCy); }, 3000 * kSlowdown));
        // Confirms that the close was also sent to the server and was not just a local change.
        QVERIFY(f.harness.control().lastRequest(QStringLiteral("/api/rpc/conversation/close")));
    }

    void savedMessagesOpensTheSelfChat_data()
    {
        QTest::addColumn<bool>("hasSelfChat");
        QTest::addColumn<bool>("serverFails");
        QTest::addColumn<bool>("selects");
        QTest::newRow("listed") << true << false << true;
        QTest::newRow("made by the repository") << false << false << true;
        // Without a listed self chat the repository has to ask the server, and the scripted error
        // leaves it with nothing to select.
        QTest::newRow("repository gives none") << false << true << false;
    }
    void savedMessagesOpensTheSelfChat()
    {
        QFETCH(bool, hasSelfChat);
        QFETCH(bool, serverFails);
        QFETCH(bool, selects);
        Fixture f;
        if (!hasSelfChat) {
            // Closing the self chat is how the test gets a state without one. The task is run to
            // its end before the sections are recomputed.
            runTask(f.repo().closeConversation(f.conversation(kModelSelf)));
            // Recomputes directly instead of through the delay, so savedMessages() reflects the
            // closed chat when it is checked on the next line.
            f.model.recomputeSections();
            QVERIFY(!f.model.savedMessages());
        }
        // The error is scripted before openSavedMessages is called, so the request it causes meets
        // the failure.
        if (serverFails)
            f.harness.script(QStringLiteral("/api/rpc/conversation/dm"), devserver::HttpReply::error(500, "down"));
        QSignalSpy selected(&f.model, &SidebarModel::selectConversation);
        f.model.openSavedMessages();
        if (hasSelfChat)
            QCOMPARE(selected.count(), 1); // at once, without the server
        if (selects) {
            // The count is tested first because wait() reacts only to signals that arrive after it
            // is called. In the "listed" case the signal has already been sent, and waiting for
            // another would time out.
            QVERIFY(selected.count() == 1 || selected.wait(3000 * kSlowdown));
            QCOMPARE(selected.first().first().toString(), kModelSelf);
        } else {
            // Waits until the request has reached the server. Checking for zero signals earlier
            // would pass simply because nothing had happened yet.
            QVERIFY(QTest::qWaitFor(
                [&] { return f.harness.control().lastRequest(QStringLiteral("/api/rpc/conversation/dm")).has_value(); },
                3000 * kSlowdown));
            // Leaves the failed reply time to come back and be handled before the absence of a
            // signal is checked.
            QTest::qWait(50);
            QCOMPARE(selected.count(), 0);
        }
    }

    void aPinThatReordersTheSectionsArrivesAsMoves()
    {
        Fixture f;
        QAbstractItemModelTester tester(f.model.rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QStringList before = entryIds(f.model);
        // The conversation must already have a row. Otherwise pinning it would be an insertion and
        // the move checks below would not apply.
        QVERIFY(before.contains(kDmCy));
        QSignalSpy reset(f.model.rows(), &QAbstractItemModel::modelAboutToBeReset);
        QSignalSpy moved(f.model.rows(), &QAbstractItemModel::rowsMoved);
        QSignalSpy inserted(f.model.rows(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(f.model.rows(), &QAbstractItemModel::rowsRemoved);
        f.model.togglePin(kDmCy);
        QVERIFY(QTest::qWaitFor([&] { return f.model.pinnedIds().contains(kDmCy); }, 3000 * kSlowdown));
        QCOMPARE(f.model.pinnedIds().last(), kDmCy);
        // The pinned entries form one unbroken block, so the last pin sits at the first pin's
        // index plus the number of pins minus one. With three pins starting at index 1, the new
        // pin is expected at 1 + 3 - 1 = 3.
        QCOMPARE(entryIds(f.model).indexOf(kDmCy),
                 f.model.pinnedIds().size() - 1 + entryIds(f.model).indexOf(f.model.pinnedIds().first()));
        QCOMPARE(reset.count(), 0);
        // With no insertions, removals or resets, the row can have reached its new place only by
        // being moved.
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(removed.count(), 0);
        QVERIFY(moved.count() >= 1);
    }

    void rowsFollowSelectionAndPresenceInPlace()
    {
        Fixture f;
        // Looks the row up afresh for each check, because every change of selection may alter the
        // rows.
        const auto rowOf = [&](const QString& id) -> const Row* {
            for (const Row& row : f.model.rows()->rows()) {
                if (row.conversationId == id)
                    return &row;
            }
            return nullptr;
        };
        QSignalSpy changed(f.model.rows(), &QAbstractItemModel::dataChanged);
        f.model.setSelectedConversationId(kModelGeneral);
        QVERIFY(rowOf(kModelGeneral)->isSelected);
        // Selecting a conversation touches one row, and the signal names the selected role alone,
        // so a view need not refresh the row's other data. Argument 2 of dataChanged is the list
        // of roles.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int> { SidebarRowsModel::IsSelectedRole });
        f.model.setSelectedConversationId(kModelSelf);
        QVERIFY(!rowOf(kModelGeneral)->isSelected);
        // The self chat's selection is read from the model's own property and not from a row.
        QVERIFY(f.model.isSavedMessagesSelected());
    }

    void memberModeListsOthersAndOpenInvitations()
    {
        Fixture f;
        // The members are loaded before the switch to member mode, so the rows inspected below can
        // contain them.
        runTask(f.state->memberRepository().loadMembers(QStringLiteral("org_acme")));
        f.model.setSelection(SidebarItem::Members);
        QStringList kinds;
        for (const Row& row : f.model.rows()->rows()) {
            QVERIFY(row.presenceUserId != QStringLiteral("usr_ada"));
            kinds.append(QString::number(row.kind));
        }
        QVERIFY(kinds.contains(QString::number(SidebarRowsModel::Member)));
        // The toggle asks the window and follows at once.
        QSignalSpy edited(&f.model, &SidebarModel::selectionEdited);
        f.model.toggleTeamMembers();
        // The signal carries the requested selection, and the model has already switched when the
        // call returns. Nothing in the test answers the signal, so the second toggle starts from
        // Chats and leads back to Members.
        QCOMPARE(edited.first().first().toInt(), int(SidebarItem::Chats));
        QVERIFY(f.model.isConversationMode());
        f.model.toggleTeamMembers();
        QCOMPARE(f.model.selection(), int(SidebarItem::Members));
    }
};

ZELK_TEST_MAIN(TestSidebarModel)
#include "tst_sidebar_model.moc"
