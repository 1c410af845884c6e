/*
 * Checks how a list of messages is split into groups and days. The table cases feed messages
 * through a view model's rebuild and compare each row's flags, written as a short string; the last
 * case calls the layout builder directly with a zone. Times are given as Berlin wall clock, and
 * init() overrides the process-wide local zone to match, so results don't depend on the machine.
 * cleanup() lifts that override after each case.
 */
#include "ChatFixture.h"
#include "support/TestMain.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QTimeZone kBerlin("Europe/Berlin");

Message at(const QString& id, const QString& author, QDate day, QTime time)
{
    // The offset of 0 passed here has no effect on the time, as createdAt is replaced right after
    // with an exact moment in Berlin.
    Message m = chatMessage(id, author, 0);
    m.createdAt = QDateTime(day, time, kBerlin);
    return m;
}

// One letter per flag: F first in group, L last in group, S day separator,
// O own message; "." where a flag is false.
QString flags(const MessageLayoutInfo& info)
{
    // The places are fixed, so a row reads the same everywhere: "F.S." is first in its group, not
    // last, under a day separator and by someone else.
    return QString(info.isFirstInGroup ? u'F' : u'.') + (info.isLastInGroup ? u'L' : u'.')
        + (info.showDateSeparator ? u'S' : u'.') + (info.isFromCurrentUser ? u'O' : u'.');
}

} // namespace

// Grouping under a fixed zone with its own days (Berlin), through the view
// model's rebuild.
class TestMessageLayout : public QObject {
    Q_OBJECT

    VirtualClock clock;

private Q_SLOTS:
    void init()
    {
        ChatSharedState::instance().reset();
        LocalTimeZone::setOverride(kBerlin);
    }
    void cleanup() { LocalTimeZone::setOverride(std::nullopt); }

    void grouping_data()
    {
        QTest::addColumn<QList<Message>>("messages");
        QTest::addColumn<bool>("selfChat");
        QTest::addColumn<QString>("userId"); // empty: nobody
        QTest::addColumn<QStringList>("expected");

        const QDate may1(2024, 5, 1), may2(2024, 5, 2);
        const QString ada = u"usr_ada"_s, ben = u"usr_ben"_s;
        // A gap of exactly 60 s still joins. The next row adds half a second, which would be
        // missed if the gap were cut to whole seconds.
        QTest::newRow("60 s apart: one group")
            << QList { at(u"a"_s, ben, may1, QTime(10, 0)), at(u"b"_s, ben, may1, QTime(10, 1)) } << false << ada
            << QStringList { u"F.S."_s, u".L.."_s };
        QTest::newRow("60.5 s apart: two groups")
            << QList { at(u"a"_s, ben, may1, QTime(10, 0)), at(u"b"_s, ben, may1, QTime(10, 1, 0, 500)) } << false
            << ada << QStringList { u"FLS."_s, u"FL.."_s };
        // The gap is only 20 s, but the new day needs a separator, and that ends the group.
        QTest::newRow("20 s apart across midnight")
            << QList { at(u"a"_s, ben, may1, QTime(23, 59, 50)), at(u"b"_s, ben, may2, QTime(0, 0, 10)) } << false
            << ada << QStringList { u"FLS."_s, u"FLS."_s };
        QTest::newRow("one local day over two UTC days")
            << QList { at(u"a"_s, ben, may2, QTime(1, 30)), at(u"b"_s, ben, may2, QTime(1, 30, 40)) } << false << ada
            << QStringList { u"F.S."_s, u".L.."_s };
        // The second message is five minutes older, so the gap is negative and stays under the
        // limit; its size alone would split the group.
        QTest::newRow("an older message after a newer one does not split")
            << QList { at(u"a"_s, ben, may1, QTime(10, 5)), at(u"b"_s, ben, may1, QTime(10, 0)) } << false << ada
            << QStringList { u"F.S."_s, u".L.."_s };
        QTest::newRow("alternating authors")
            << QList { at(u"a"_s, ada, may1, QTime(10, 0)), at(u"b"_s, ben, may1, QTime(10, 0, 10)),
                       at(u"c"_s, ada, may1, QTime(10, 0, 20)) }
            << false << ada << QStringList { u"FLSO"_s, u"FL.."_s, u"FL.O"_s };
        // In a self chat the messages count as own even with no user id. The next row has no user
        // id either, but is a group, so nothing is marked as own.
        QTest::newRow("self chat without a user id")
            << QList { at(u"a"_s, ada, may1, QTime(10, 0)), at(u"b"_s, ada, may1, QTime(10, 0, 30)) } << true
            << QString() << QStringList { u"F.SO"_s, u".L.O"_s };
        QTest::newRow("no user at all") << QList { at(u"a"_s, ada, may1, QTime(10, 0)),
                                                   at(u"b"_s, ben, may1, QTime(10, 0, 30)) }
                                        << false << QString() << QStringList { u"FLS."_s, u"FL.."_s };
        QTest::newRow("one message") << QList { at(u"a"_s, ada, may1, QTime(10, 0)) } << false << ada
                                     << QStringList { u"FLSO"_s };
        QTest::newRow("empty") << QList<Message>() << false << ada << QStringList();
    }
    void grouping()
    {
        QFETCH(QList<Message>, messages);
        QFETCH(bool, selfChat);
        QFETCH(QString, userId);
        QFETCH(QStringList, expected);
        // The table's empty string becomes an absent user id here, which is not the same as a user
        // whose id is empty.
        ChatViewModel vm(chatConversation(u"chn_test"_s, selfChat ? ChannelType::selfChat : ChannelType::group),
                         userId.isEmpty() ? std::nullopt : std::optional(userId), clock);
        vm.setMessages(messages);
        vm.rebuildMessageLayout();
        QStringList got;
        for (qsizetype i = 0; i < vm.messageLayout().size(); ++i) {
            const MessageLayoutInfo& info = vm.messageLayout().at(i);
            QCOMPARE(info.messageIndex, i);
            QCOMPARE(info.id, messages.at(i).id);
            got.append(flags(info));
        }
        // Comparing whole lists also catches missing rows, which the loop above would not notice.
        QCOMPARE(got, expected);
    }

    // The row id is the display id, so a replaced entry keeps its row.
    void aReplacedRowKeepsItsId()
    {
        ChatViewModel vm(chatConversation(u"chn_test"_s, ChannelType::group), u"usr_ada"_s, clock);
        Message sent = chatMessage(u"srv_1"_s, u"usr_ada"_s, 0);
        sent._displayId = u"tmp_1"_s;
        vm.setMessages({ chatMessage(u"a"_s, u"usr_ben"_s, -10), sent });
        QSignalSpy notified(&vm, &ChatViewModel::messageLayoutChanged);
        vm.rebuildMessageLayout();
        vm.rebuildMessageLayout();
        // The second rebuild changes nothing and still notifies, so the signal means "rebuilt",
        // not "different".
        QCOMPARE(notified.count(), 2);
        QCOMPARE(vm.messageLayout().at(1).id, u"tmp_1"_s);
        // The model runs opposite to the layout: its row 0 is the newest message, which is index 1
        // in the layout.
        QCOMPARE(vm.messagesModel()->rowIdAt(0), u"tmp_1"_s);
    }

    // Across a change of summer time the days still follow the wall clock.
    void daysAcrossAChangeOfOffset()
    {
        const QList<Message> messages { at(u"a"_s, u"usr_ben"_s, QDate(2024, 3, 30), QTime(23, 50)),
                                        at(u"b"_s, u"usr_ben"_s, QDate(2024, 3, 31), QTime(0, 10)),
                                        at(u"c"_s, u"usr_ben"_s, QDate(2024, 3, 31), QTime(23, 50)),
                                        at(u"d"_s, u"usr_ben"_s, QDate(2024, 4, 1), QTime(0, 5)) };
        // Berlin moves from UTC+1 to UTC+2 on 31 March 2024. With the old offset kept, the last
        // message, at 00:05 on 1 April, would fall at 23:05 on 31 March and lose its separator.
        const auto layout = MessageLayout::build(messages, false, std::nullopt, kBerlin);
        QCOMPARE(layout.at(1).showDateSeparator, true);
        QCOMPARE(layout.at(2).showDateSeparator, false);
        QCOMPARE(layout.at(3).showDateSeparator, true);
    }
};

ZELK_TEST_MAIN(TestMessageLayout)
#include "tst_message_layout.moc"
