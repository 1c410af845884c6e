// What the action inbox shows, as tables over its pure functions, and its
// row models under the model tester.
#include "recap/InboxPresentation.h"
#include "recap/RecapRowsModel.h"
#include "recap/RecapViewModel.h"

#include "model/LocalizedText.h"
#include "support/TestMain.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

// Fills the fields by position, so the order here must follow the struct. The id also goes into
// the name ("Name c1" for "c1"), which keeps rows for different ids distinguishable. Author and
// preview are fixed, because rowTexts expects them joined as "Ben: preview".
AgentInboxConversation conversation(QString id, qint64 unread = 1, QString type = QStringLiteral("DM"))
{
    return { id,
             QStringLiteral("Name ") + id,
             std::move(type),
             QStringLiteral("preview"),
             QStringLiteral("Ben"),
             QStringLiteral("usr_ben"),
             QStringLiteral("t"),
             unread };
}
// The author is in lower case on purpose: rowTexts expects "BEN DEMO" and so proves that the row
// text is put in capitals.
AgentInboxMention mention(QString id) { return { id, "c", "general", "ben demo", "@ada look", "t" }; }
AgentInboxDecision decision(QString id) { return { id, "c", "general", "Ship?", "summary", "rcp" }; }

// Reads the ids through data(), as a view would, and not through rows(). It relies on the first
// custom role, Qt::UserRole + 1, holding the row's id; moving another role to the front of
// rowRoles() would break the comparison in rowsChangeRowByRow.
QStringList ids(const RecapRowsModel& model)
{
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i)
        out.append(model.data(model.index(i), Qt::UserRole + 1).toString());
    return out;
}

} // namespace

// Qt Test runs each private slot as a test and feeds it, row by row, from the slot of the same
// name ending in _data. A new test needs no registration beyond standing under Q_SLOTS.
class TestRecapInbox : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The type is matched exactly: "DM" gets the person, while "dm" drops to the same "number"
    // glyph as a channel. An empty type takes that fallback too instead of giving an empty symbol.
    void glyphs_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("DM") << "DM"
                            << "person.fill";
        QTest::newRow("GROUP") << "GROUP"
                               << "person.2.fill";
        QTest::newRow("CLIENT") << "CLIENT"
                                << "person.crop.rectangle";
        QTest::newRow("dm in lower case") << "dm"
                                          << "number";
        QTest::newRow("PUBLIC") << "PUBLIC"
                                << "number";
        QTest::newRow("PRIVATE") << "PRIVATE"
                                 << "number";
        QTest::newRow("empty") << ""
                               << "number";
    }
    void glyphs()
    {
        QFETCH(QString, type);
        QFETCH(QString, symbol);
        QCOMPARE(inbox::conversationGlyph(type), symbol);
    }

    // One unread message gets no number, just as zero does; the count is shown from 2 on. Large
    // counts are written out in full, so 120 is "120" and is not shortened.
    void unreadBadge_data()
    {
        QTest::addColumn<qint64>("unread");
        QTest::addColumn<QString>("badge");
        QTest::newRow("0") << qint64(0) << "";
        QTest::newRow("1") << qint64(1) << "";
        QTest::newRow("2") << qint64(2) << "2";
        QTest::newRow("120") << qint64(120) << "120";
    }
    void unreadBadge()
    {
        QFETCH(qint64, unread);
        QFETCH(QString, badge);
        // The badge is tested through the whole row, so this also covers the key under which the
        // row stores it.
        const auto rows = inbox::awaitingReplyRows({ conversation("c", unread) });
        QCOMPARE(rows.first().value("badge").toString(), badge);
    }

    void rowTexts()
    {
        const auto m = inbox::mentionRows({ mention("m1") }).first();
        QCOMPARE(m.value("author").toString(), QStringLiteral("BEN DEMO"));
        QCOMPARE(m.value("glyph").toString(), QStringLiteral("@"));
        const auto c = inbox::awaitingReplyRows({ conversation("c1", 3, "GROUP") }).first();
        QCOMPARE(c.value("detail").toString(), QStringLiteral("Ben: preview"));
        QCOMPARE(c.value("glyph").toString(), QStringLiteral("person.2.fill"));
        QCOMPARE(c.value("conversationId").toString(), QStringLiteral("c1"));
        // The 4 is the count of new replies and becomes "+4 new"; "Cy" is the last to reply and
        // becomes "Last: Cy".
        const auto t = inbox::threadRows({ { "p1", "c", "general", "Plan", 4, "Cy", "t" } }).first();
        QCOMPARE(t.value("badge").toString(), QStringLiteral("+4 new"));
        QCOMPARE(t.value("footer").toString(), QStringLiteral("Last: Cy"));
        // The callback decides whether the conversation name gets the "#". Here it answers true
        // for whatever it is asked, which gives "IN #general"; the same decision with a callback
        // answering false gives "IN general".
        const auto d = inbox::decisionRows({ decision("p1") }, [](const QString&) { return true; }).first();
        QCOMPARE(d.value("footer").toString(), QStringLiteral("IN #general"));
        // A group or a direct message has no mark before its name.
        const auto unmarked = inbox::decisionRows({ decision("p1") }, [](const QString&) { return false; }).first();
        QCOMPARE(unmarked.value("footer").toString(), QStringLiteral("IN general"));
        // Every row carries every role.
        for (const QByteArray& role : inbox::rowRoles())
            QVERIFY(d.contains(QString::fromLatin1(role)));
    }

    // Each format is filled with the same three arguments: 7, "a" and "b". They are taken from
    // left to right by position, and the kind of placeholder doesn't select one.
    void placeholders_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("filled");
        QTest::newRow("integer") << "%lld"
                                 << "7";
        QTest::newRow("middle dot") << QString::fromUtf8("· %lld") << QString::fromUtf8("· 7");
        QTest::newRow("in order") << "%lld and %@: %@"
                                  << "7 and a: b";
        // The fourth placeholder finds no argument and becomes empty text, so the result ends in
        // the space that stood before it.
        QTest::newRow("too few arguments") << "%@ %@ %@ %@"
                                           << "7 a b ";
        // A percent sign that starts no placeholder stays as it is and uses up no argument, so the
        // %@ after it still gets the first one, the 7.
        QTest::newRow("a lone percent") << "100% %@"
                                        << "100% 7";
    }
    void placeholders()
    {
        QFETCH(QString, format);
        QFETCH(QString, filled);
        QCOMPARE(text::fill(format, { qint64(7), QStringLiteral("a"), QStringLiteral("b") }), filled);
        // A key without an entry stands for itself and still shows its arguments.
        QCOMPARE(text::localized("RecapView", "No entry %@", { QStringLiteral("x") }), QStringLiteral("No entry x"));
    }

    // The badge, the sections and the card from the lists and the load.
    void totalsAndSections()
    {
        // threadsMoved is left empty so that one section has nothing to show: 2 + 1 + 0 + 3 gives
        // a total of 6, spread over three filled sections.
        AgentInbox in;
        in.awaitingReply = { conversation("a"), conversation("b") };
        in.mentions = { mention("m") };
        in.pendingDecisions = { decision("d1"), decision("d2"), decision("d3") };
        QCOMPARE(in.total(), 6);
        const auto sections = QList<qsizetype> { in.awaitingReply.size(), in.mentions.size(), in.threadsMoved.size(),
                                                 in.pendingDecisions.size() };
        QCOMPARE(sections, QList<qsizetype>({ 2, 1, 0, 3 }));
        QCOMPARE(std::count_if(sections.begin(), sections.end(), [](qsizetype n) { return n > 0; }), 3);
        QCOMPARE(inbox::card(in, false, false), inbox::Card::none);
    }

    void card_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("failedWithoutInbox");
        // The enum travels through the table as an int, and card() converts the result the same
        // way before comparing.
        QTest::addColumn<int>("card");
        using C = inbox::Card;
        QTest::newRow("empty, loading") << true << true << false << int(C::none);
        QTest::newRow("empty, loaded") << true << false << false << int(C::allClear);
        QTest::newRow("filled, loading") << false << true << false << int(C::none);
        QTest::newRow("filled, loaded") << false << false << false << int(C::none);
        // With an empty inbox a failure goes before "all clear"; otherwise a user whose load
        // failed would be told that nothing is waiting.
        QTest::newRow("first load failed") << true << false << true << int(C::loadFailed);
        // Loading goes before the failure in turn, so the error card disappears while a retry is
        // running.
        QTest::newRow("retrying after a failure") << true << true << true << int(C::none);
    }
    void card()
    {
        QFETCH(bool, empty);
        QFETCH(bool, loading);
        QFETCH(bool, failedWithoutInbox);
        QFETCH(int, card);
        AgentInbox in;
        if (!empty)
            in.mentions = { mention("m") };
        QCOMPARE(int(inbox::card(in, loading, failedWithoutInbox)), card);
    }
    void cardTexts()
    {
        QCOMPARE(inbox::cardText(inbox::Card::allClear),
                 QStringLiteral("All clear. Nothing waiting on you right now."));
        QCOMPARE(inbox::cardSymbol(inbox::Card::allClear), QStringLiteral("checkmark.seal.fill"));
        QCOMPARE(inbox::cardText(inbox::Card::loadFailed), QStringLiteral("Couldn't load your inbox."));
        QCOMPARE(inbox::cardSymbol(inbox::Card::loadFailed), QStringLiteral("exclamationmark.triangle"));
    }

    // A new list reaches the model row by row, never by a reset.
    void rowsChangeRowByRow_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("insert in the middle") << QStringList { "a", "c" } << QStringList { "a", "b", "c" };
        QTest::newRow("remove") << QStringList { "a", "b", "c" } << QStringList { "c" };
        QTest::newRow("reverse") << QStringList { "a", "b", "c", "d" } << QStringList { "d", "c", "b", "a" };
        QTest::newRow("replace all") << QStringList { "a", "b" } << QStringList { "x", "y", "z" };
        // Rows can't be matched by id alone when an id occurs twice: one "a" has to go and the
        // other has to end up behind "b".
        QTest::newRow("duplicates shrink") << QStringList { "a", "a", "b" } << QStringList { "b", "a" };
        QTest::newRow("to empty") << QStringList { "a" } << QStringList {};
    }
    void rowsChangeRowByRow()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        // The unread count is the same for the whole list. Going from 1 to 5 turns the badge from
        // empty into "5", so rows that keep their id still have changed content that the model
        // must take over.
        const auto rowsOf = [](const QStringList& keys, qint64 unread) {
            QList<AgentInboxConversation> list;
            for (const QString& k : keys)
                list.append(conversation(k, unread));
            return inbox::awaitingReplyRows(list);
        };
        RecapRowsModel model(inbox::rowRoles());
        // Attached before the first setRows, so the tester checks the filling of the empty model
        // as well as the later change. In this mode a broken model rule fails the test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRows(rowsOf(before, 1));
        // The spies start after the first fill, so what they count comes from the change under
        // test.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.setRows(rowsOf(after, 5));
        QCOMPARE(ids(model), after);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(model.count(), after.size());
        for (int i = 0; i < model.rowCount(); ++i)
            QCOMPARE(model.rows().at(i).value("badge").toString(), QStringLiteral("5"));
        // Applying the same list again changes nothing.
        changed.clear();
        // The spy was cleared because the step from 1 to 5 may have reported changes of its own.
        // Equal rows must be recognised as equal, or each refresh would make the views redraw for
        // nothing.
        model.setRows(rowsOf(after, 5));
        QCOMPARE(changed.count(), 0);
    }

    void viewModelModelsStartEmpty()
    {
        // No application state is set and nothing is fetched, so these are the values a screen
        // sees before its first load.
        RecapViewModel vm;
        QAbstractItemModelTester tester(vm.awaitingReplyModel(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(vm.awaitingReplyModel()->count(), 0);
        QCOMPARE(vm.inboxTotal(), 0);
        QCOMPARE(vm.inboxTotalText(), QString());
        QCOMPARE(vm.refreshSymbol(), QStringLiteral("arrow.clockwise"));
        QVERIFY(!vm.showsChatBar());
        QCOMPARE(vm.sectionCountText(3), QString::fromUtf8("· 3"));
        // Nothing loaded yet: neither card nor failure.
        QCOMPARE(vm.inboxCard(), inbox::Card::allClear);
    }
};

// The class with Q_OBJECT is declared in a source file, so the moc output has to be included after
// it; without that include the meta-object is missing and the test doesn't link.
ZELK_TEST_GUILESS_MAIN(TestRecapInbox)
#include "tst_recap_inbox.moc"
