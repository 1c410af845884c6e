// The main window's and the sidebar's decisions over plain lists: the
// sections, the keyboard's switch target, the billing rule and address,
// the member and invitation filters, and the pinned order after a drop.
#include "sidebar/SidebarEntryModel.h"
#include "sidebar/SidebarRules.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTest>

using namespace sidebar;

namespace {

// An aggregate filled by position in the tables below: id, type, pinned, position, minutes, self.
// Changing the order of the fields changes the meaning of every table row, and trailing fields
// left out keep their defaults.
struct RowFixture {
    const char* id = "";
    ChannelType type = ChannelType::dm;
    bool pinned = false;
    // An unset position is different from 0. The tables write {} to skip this field when they need
    // to reach a later one.
    std::optional<qint64> position {};
    std::optional<qint64> updatedMinutes {}; // after a fixed epoch
    bool self = false;
};

ConversationPtr make(const RowFixture& s)
{
    Conversation::Fields f;
    f.id = QString::fromLatin1(s.id);
    // The self flag overrides the given type, so a row written as a dm with self set becomes a
    // self chat.
    f.type = s.self ? ChannelType::selfChat : s.type;
    f.isSelfChat = s.self;
    f.isPinned = s.pinned;
    f.pinPosition = s.position;
    // Without minutes, updatedAt is left as the Fields default, which gives the tables a
    // conversation with no time. A value of 5 becomes 300 seconds, so 00:05 UTC on the fixed day.
    if (s.updatedMinutes)
        f.updatedAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(*s.updatedMinutes * 60);
    return Conversation::create(std::move(f));
}

// Keeps the order of the table, which matters where the first of several matches wins, as with two
// self chats.
QList<ConversationPtr> makeAll(std::initializer_list<RowFixture> rows)
{
    QList<ConversationPtr> list;
    for (const RowFixture& s : rows)
        list.append(make(s));
    return list;
}

// Folds ids and order into one string, so a single comparison checks both. An empty list gives an
// empty string.
QString ids(const QList<ConversationPtr>& list)
{
    QStringList out;
    for (const auto& c : list)
        out << c->id();
    return out.join(u',');
}

// A null email gives a member with no user at all, which is not the same as a user whose email is
// empty. The member filters test needs that case.
OrganizationMember member(const char* userId, const char* email)
{
    OrganizationMember m;
    m.userId = QString::fromLatin1(userId);
    if (email) {
        User u;
        u.id = m.userId;
        u.email = QString::fromLatin1(email);
        m.user = u;
    }
    return m;
}

PendingInvitation invitation(const char* email)
{
    PendingInvitation i;
    i.email = QString::fromLatin1(email);
    return i;
}

} // namespace

using ConversationList = QList<ConversationPtr>;

// Each slot ending in _data fills the table for the slot of the same name, which then runs once
// per table row.
class TestSidebarRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sections_data()
    {
        QTest::addColumn<ConversationList>("list");
        QTest::addColumn<QString>("pinned");
        QTest::addColumn<QString>("clients");
        QTest::addColumn<QString>("unpinned");
        QTest::addColumn<QString>("saved");
        // The two pins share position 1 and the two others share minute 5, so the id decides in
        // both sections. Both pairs are listed in reverse to show that the input order does not.
        QTest::newRow("ties by id") << makeAll({ { "b", ChannelType::dm, true, 1 },
                                                 { "a", ChannelType::dm, true, 1 },
                                                 { "d", ChannelType::dm, false, {}, 5 },
                                                 { "c", ChannelType::dm, false, {}, 5 } })
                                    << "a,b"
                                    << ""
                                    << "c,d"
                                    << "";
        // A pin without a position comes before one at position 2, while a conversation without a
        // time comes after one that has a time.
        QTest::newRow("missing position and time") << makeAll({ { "p1", ChannelType::group, true, 2 },
                                                                { "p0", ChannelType::group, true },
                                                                { "old", ChannelType::dm },
                                                                { "new", ChannelType::dm, false, {}, 1 } })
                                                   << "p0,p1"
                                                   << ""
                                                   << "new,old"
                                                   << "";
        // Being pinned outranks being a client channel, so cp appears among the pins and not among
        // the clients. The clients are sorted newest first, minute 2 before minute 1, and a public
        // channel falls into the unpinned section.
        QTest::newRow("client channels") << makeAll({ { "c1", ChannelType::clientChannel, false, {}, 1 },
                                                      { "c2", ChannelType::clientChannel, false, {}, 2 },
                                                      { "cp", ChannelType::clientChannel, true, 0 },
                                                      { "g", ChannelType::publicChannel } })
                                         << "cp"
                                         << "c2,c1"
                                         << "g"
                                         << "";
        // The first self chat in the list becomes the saved messages. The second one appears in no
        // section at all.
        QTest::newRow("two self chats") << makeAll({ { "x", ChannelType::dm },
                                                     { "s1", ChannelType::dm, false, {}, {}, true },
                                                     { "s2", ChannelType::dm, false, {}, {}, true } })
                                        << ""
                                        << ""
                                        << "x"
                                        << "s1";
        // A self chat stays out of the pins even when it is pinned, and at position 0 it would
        // otherwise have come first.
        QTest::newRow("a pinned self chat")
            << makeAll({ { "s", ChannelType::dm, true, 0, {}, true }, { "p", ChannelType::dm, true, 1 } }) << "p"
            << ""
            << ""
            << "s";
    }
    void sections()
    {
        QFETCH(ConversationList, list);
        QFETCH(QString, pinned);
        QFETCH(QString, clients);
        QFETCH(QString, unpinned);
        QFETCH(QString, saved);
        const Sections s = computeSections(list);
        QCOMPARE(ids(s.pinned), pinned);
        QCOMPARE(ids(s.clients), clients);
        QCOMPARE(ids(s.unpinned), unpinned);
        // A missing self chat is compared as an empty string, which is what the tables write for
        // none.
        QCOMPARE(s.savedMessages ? s.savedMessages->id() : QString(), saved);
    }

    void switchTargets_data()
    {
        QTest::addColumn<ConversationList>("list");
        QTest::addColumn<QString>("selected"); // "-" for nothing
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("target"); // empty for none
        // The switching order these rows expect is self, a, b, c. The self chat leads although it
        // is listed second, so the targets below follow the switching order and not the order
        // written here.
        const auto list = makeAll({ { "a" }, { "self", ChannelType::dm, false, {}, {}, true }, { "b" }, { "c" } });
        QTest::newRow("empty list") << ConversationList() << "-"
                                    << "down"
                                    << "";
        QTest::newRow("nothing selected, up") << list << "-"
                                              << "up"
                                              << "self";
        QTest::newRow("nothing selected, down") << list << "-"
                                                << "down"
                                                << "self";
        // A selected id that is no longer listed counts as no selection, so even "up" starts at
        // the first conversation instead of wrapping to the last.
        QTest::newRow("gone from the list") << list << "zzz"
                                            << "up"
                                            << "self";
        QTest::newRow("up from the first wraps") << list << "self"
                                                 << "up"
                                                 << "c";
        QTest::newRow("down from the last wraps") << list << "c"
                                                  << "down"
                                                  << "self";
        QTest::newRow("up") << list << "b"
                            << "up"
                            << "a";
        // Unknown text is treated like "down", so a moves on to b. The next row expects the same
        // of a null string.
        QTest::newRow("another direction moves on") << list << "a"
                                                    << "sideways"
                                                    << "b";
        QTest::newRow("null direction moves on") << list << "a" << QString() << "b";
    }
    void switchTargets()
    {
        QFETCH(ConversationList, list);
        QFETCH(QString, selected);
        QFETCH(QString, direction);
        QFETCH(QString, target);
        // switchTarget returns an index into this reordered list, so the result must be looked up
        // in switching. The same index in list could name another conversation.
        const auto switching = switchingList(list);
        const auto index
            = switchTarget(switching, selected == u"-" ? std::nullopt : std::optional(selected), direction);
        QCOMPARE(index ? switching[*index]->id() : QString(), target);
    }

    void billing_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("status"); // "-" for none
        QTest::addColumn<QString>("graceEnd"); // "-" for none
        QTest::addColumn<bool>("readOnly");
        // With billing disabled the status does not matter, even if it is unpaid.
        QTest::newRow("disabled, unpaid") << false << "unpaid"
                                          << "-" << false;
        QTest::newRow("no status") << true << "-"
                                   << "-" << false;
        QTest::newRow("unpaid") << true << "unpaid"
                                << "-" << true;
        // A grace period helps past_due but not unpaid. This end is one minute ahead of the test's
        // clock and the result is still read-only.
        QTest::newRow("unpaid, future end") << true << "unpaid"
                                            << "2026-03-01T12:01:00Z" << true;
        QTest::newRow("past due, no end") << true << "past_due"
                                          << "-" << true;
        // An end that cannot be read as a date is treated like a missing one, so past_due becomes
        // read-only at once.
        QTest::newRow("past due, not a date") << true << "past_due"
                                              << "soon" << true;
        QTest::newRow("past due, a minute ahead") << true << "past_due"
                                                  << "2026-03-01T12:01:00.000Z" << false;
        QTest::newRow("past due, a minute ago") << true << "past_due"
                                                << "2026-03-01T11:59:00.000Z" << true;
        // Repeats the two rows above without milliseconds, because timestamps in both forms have
        // to be understood.
        QTest::newRow("past due, ahead, no fraction") << true << "past_due"
                                                      << "2026-03-01T12:01:00Z" << false;
        QTest::newRow("past due, ago, no fraction") << true << "past_due"
                                                    << "2026-03-01T11:59:00Z" << true;
        // The limit itself still counts as within the grace period. Read-only begins once now is
        // later than the end.
        QTest::newRow("ends right now") << true << "past_due"
                                        << "2026-03-01T12:00:00Z" << false;
        // The status is compared with exact case. Another spelling is an unknown status, and that
        // does not make the organization read-only.
        QTest::newRow("other case: Unpaid") << true << "Unpaid"
                                            << "-" << false;
        QTest::newRow("other case: PAST_DUE") << true << "PAST_DUE"
                                              << "-" << false;
        QTest::newRow("active") << true << "active"
                                << "-" << false;
    }
    void billing()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, status);
        QFETCH(QString, graceEnd);
        QFETCH(bool, readOnly);
        // The fixed noon in UTC is what the table's 11:59, 12:00 and 12:01 are measured against,
        // so the results do not depend on the machine's clock or time zone.
        const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
        // Turns the table's "-" into nullopt, which keeps a missing value apart from an empty
        // text.
        const auto opt = [](const QString& s) { return s == u"-" ? std::nullopt : std::optional(s); };
        QCOMPARE(billingReadOnly(enabled, opt(status), opt(graceEnd), now), readOnly);
    }

    void billingPage()
    {
        QCOMPARE(billingPageUrl(QStringLiteral("http://127.0.0.1:3000")),
                 std::optional(QUrl(QStringLiteral("http://127.0.0.1:3000/dashboard/org/billing"))));
        QCOMPARE(billingPageUrl(QStringLiteral("https://zelk.test/"))->toString(),
                 QStringLiteral("https://zelk.test//dashboard/org/billing"));
        // A base that does not work as an address yields no URL at all instead of a broken one.
        QCOMPARE(billingPageUrl(QStringLiteral("not a base")), std::nullopt);
    }

    void memberFilters()
    {
        // The third member has no user and so no email, which both filters have to cope with.
        const QList<OrganizationMember> members { member("u_ada", "ada@zelk.test"), member("u_ben", "ben@zelk.test"),
                                                  member("u_ghost", nullptr) };
        // The id passed in is left out of the list, leaving u_ben and u_ghost. A member without a
        // user is still listed.
        QCOMPARE(listedMembers(members, QStringLiteral("u_ada")).size(), 2);
        QCOMPARE(listedMembers(members, QStringLiteral("u_ada")).first().userId, QStringLiteral("u_ben"));
        // With no id to leave out, all three members stay.
        QCOMPARE(listedMembers(members, std::nullopt).size(), 3);

        const auto left = listedInvitations(
            { invitation("ben@zelk.test"), invitation("Ben@zelk.test"), invitation("nobody@zelk.test") }, members);
        QCOMPARE(left.size(), 2);
        QCOMPARE(left[0].email, QStringLiteral("Ben@zelk.test"));
        QCOMPARE(left[1].email, QStringLiteral("nobody@zelk.test"));
    }

    // Through the entry's drop, which takes the first text and hands the
    // whole new list on; a refusal calls nothing.
    void dropsReorderThePins_data()
    {
        QTest::addColumn<QStringList>("pinned");
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("expected"); // empty: refused
        const QStringList abcd { "a", "b", "c", "d" };
        // The dropped id takes the index the target had before the drop. Here a is removed,
        // leaving b, c, d, and goes in at c's old index 2, which places it after c.
        QTest::newRow("a on c") << abcd << QStringList { "a" } << "c" << QStringList { "b", "c", "a", "d" };
        // The same rule when dragging upwards: d goes in at b's old index 1 and so lands before b.
        QTest::newRow("d on b") << abcd << QStringList { "d" } << "b" << QStringList { "a", "d", "b", "c" };
        QTest::newRow("b on a") << abcd << QStringList { "b" } << "a" << QStringList { "b", "a", "c", "d" };
        // With two pins, both directions must swap them. Always inserting before the target would
        // leave x on y unchanged.
        QTest::newRow("two swap, first on second")
            << QStringList { "x", "y" } << QStringList { "x" } << "y" << QStringList { "y", "x" };
        QTest::newRow("two swap, second on first")
            << QStringList { "x", "y" } << QStringList { "y" } << "x" << QStringList { "y", "x" };
        QTest::newRow("only the first text counts")
            << abcd << QStringList { "d", "a", "zzz" } << "a" << QStringList { "d", "a", "b", "c" };
        // The second text is not tried when the first is unknown, although b alone would have been
        // a valid drop.
        QTest::newRow("first unknown, second pinned") << abcd << QStringList { "zzz", "b" } << "a" << QStringList {};
        QTest::newRow("nothing dropped") << abcd << QStringList {} << "a" << QStringList {};
        QTest::newRow("onto itself") << abcd << QStringList { "c" } << "c" << QStringList {};
        QTest::newRow("text not pinned") << abcd << QStringList { "hello" } << "a" << QStringList {};
        QTest::newRow("empty text") << abcd << QStringList { "" } << "a" << QStringList {};
        // The entry that receives the drop must itself be pinned, because its position is where
        // the dropped id goes.
        QTest::newRow("own id not pinned") << abcd << QStringList { "a" } << "e" << QStringList {};
        QTest::newRow("nothing pinned") << QStringList {} << QStringList { "a" } << "b" << QStringList {};
    }
    void dropsReorderThePins()
    {
        QFETCH(QStringList, pinned);
        QFETCH(QStringList, dropped);
        QFETCH(QString, target);
        QFETCH(QStringList, expected);
        SidebarEntryModel entry;
        // The entry's own conversation is the drop target, and the pinned list supplies the order
        // to rearrange. Both are set before the drop is handled.
        entry.setConversationId(target);
        entry.setPinnedIds(pinned);
        QSignalSpy reorder(&entry, &SidebarEntryModel::reorderPins);
        // The return value tells whether the drop was accepted, and it has to agree with whether
        // reorderPins is emitted.
        QCOMPARE(entry.handleDrop(dropped), !expected.isEmpty());
        // Refused rows end here. One of them has an empty dropped list, on which the first() call
        // further down would not be valid.
        if (expected.isEmpty()) {
            QCOMPARE(reorder.count(), 0);
            return;
        }
        QCOMPARE(reorder.count(), 1);
        QCOMPARE(reorder.first().first().toStringList(), expected);
        // Calls the plain rule with the same input to show that the entry passes its result on
        // unchanged, as the full new list.
        QCOMPARE(reorderPinned(pinned, dropped.first(), target), std::optional(expected));
    }
};

ZELK_TEST_GUILESS_MAIN(TestSidebarRules)
#include "tst_sidebar_rules.moc"
