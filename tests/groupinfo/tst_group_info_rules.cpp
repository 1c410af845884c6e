/*
 * Calls the GroupInfoRules functions directly and compares their results with exact expected
 * values, so a changed wording or precedence in the rules needs a matching change here. Where a
 * slot has a partner ending in _data, Qt Test runs it once per row, and QFETCH reads each column
 * by name. The remaining slots compare fixed inputs one after another. No test leaves anything
 * behind that another one reads.
 */
#include "groupinfo/GroupInfoRules.h"
#include "support/TestMain.h"

#include <QTest>

using namespace Qt::StringLiterals;
using GroupInfoRules::TrailingControl;

// Makes the enum known to Qt's meta-type system, through which addColumn and QFETCH store a column
// and check its type. The macro belongs at global scope, hence the qualified name.
Q_DECLARE_METATYPE(GroupInfoRules::TrailingControl)

// The panel's pure decisions: the search fold, the trim, the row's badge
// and trailing control, and the confirmations' texts.
class TestGroupInfoRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void foldMatches_data()
    {
        QTest::addColumn<QString>("haystack");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("matches");
        QTest::newRow("capitals") << u"ADA LOVELACE"_s << u"ada"_s << true;
        // The match runs across the space, so the fold must turn ë into e and Å into a while
        // keeping the gap between the words.
        QTest::newRow("accent in the name") << u"Zoë Ångström"_s << u"zoe ang"_s << true;
        QTest::newRow("accent in the search") << u"Jose"_s << u"josé"_s << true;
        QTest::newRow("precomposed and decomposed") << u"Cafe\u0301"_s << u"café"_s << true;
        QTest::newRow("one space") << u"Ada Lovelace"_s << u" "_s << true;
        // Guards against a fold that trims: the needle would become empty, and contains() finds an
        // empty string in any text, so this would turn true.
        QTest::newRow("one space, none there") << u"ada@zelk.test"_s << u" "_s << false;
        QTest::newRow("other letters") << u"Ben"_s << u"cy"_s << false;
    }
    void foldMatches()
    {
        QFETCH(QString, haystack);
        QFETCH(QString, needle);
        QFETCH(bool, matches);
        QCOMPARE(GroupInfoRules::foldForSearch(haystack).contains(GroupInfoRules::foldForSearch(needle)), matches);
    }

    void trim_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("spaces and tabs") << u" \t Launch crew \t"_s << u"Launch crew"_s;
        QTest::newRow("no-break space") << u"\u00a0Crew\u00a0"_s << u"Crew"_s;
        // A line feed is not a blank here, and trimming stops at the first character that is not
        // one. The space before the last line feed therefore stays too.
        QTest::newRow("line breaks stay") << u"\nCrew \n"_s << u"\nCrew \n"_s;
        QTest::newRow("inner spaces stay") << u"a  b"_s << u"a  b"_s;
        // QString compares null and empty as equal, so this accepts either result.
        QTest::newRow("only blanks") << u" \t "_s << QString();
    }
    void trim()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(GroupInfoRules::trimSpacesAndTabs(in), out);
    }

    void roleBadge()
    {
        QCOMPARE(GroupInfoRules::roleBadge(u"owner"_s), u"OWNER"_s);
        QCOMPARE(GroupInfoRules::roleBadge(u"admin"_s), u"ADMIN"_s);
        // Role names match by exact case, so even the badge text "OWNER" earns no badge when
        // passed as a role. The loop has no row names, so the failure message prints the value.
        for (const QString& plain : { u"Admin"_s, u"OWNER"_s, u"member"_s, QString() })
            QVERIFY2(GroupInfoRules::roleBadge(plain).isEmpty(), qPrintable(plain));
    }

    // The right to remove is decided first, then a running removal, then hovering. Without the
    // right nothing shows, even during a removal; with it, the spinner replaces the button whether
    // or not the row is hovered.
    void trailingControl_data()
    {
        QTest::addColumn<bool>("canRemove");
        QTest::addColumn<bool>("isRemoving");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<TrailingControl>("control");
        QTest::newRow("no right, hovered") << false << false << true << TrailingControl::none;
        QTest::newRow("no right, removing") << false << true << true << TrailingControl::none;
        QTest::newRow("right, not hovered") << true << false << false << TrailingControl::none;
        QTest::newRow("right, hovered") << true << false << true << TrailingControl::removeButton;
        QTest::newRow("removing, not hovered") << true << true << false << TrailingControl::spinner;
        QTest::newRow("removing, hovered") << true << true << true << TrailingControl::spinner;
    }
    void trailingControl()
    {
        QFETCH(bool, canRemove);
        QFETCH(bool, isRemoving);
        QFETCH(bool, hovered);
        QFETCH(TrailingControl, control);
        QCOMPARE(GroupInfoRules::trailingControl(canRemove, isRemoving, hovered), control);
    }

    void removeTitle()
    {
        const User named { u"u1"_s, u"ada@zelk.test"_s, u"Ada"_s };
        // The third field is left out, so the title has to fall back to the second one.
        const User unnamed { u"u2"_s, u"dee@zelk.test"_s };
        QCOMPARE(GroupInfoRules::removeTitle(ChannelMember { u"u1"_s, u"member"_s, named }), u"Remove Ada?"_s);
        QCOMPARE(GroupInfoRules::removeTitle(ChannelMember { u"u2"_s, u"member"_s, unnamed }),
                 u"Remove dee@zelk.test?"_s);
        QCOMPARE(GroupInfoRules::removeTitle(ChannelMember { u"u3"_s, u"member"_s, std::nullopt }),
                 u"Remove this member?"_s);
        // No member at all reads differently from a member whose user is absent, which gives
        // "Remove this member?".
        QCOMPARE(GroupInfoRules::removeTitle(std::nullopt), u"Remove member?"_s);
    }

    void deleteTexts()
    {
        QCOMPARE(GroupInfoRules::deleteTitle(ChannelType::group), u"Delete this group?"_s);
        QCOMPARE(GroupInfoRules::deleteMessage(ChannelType::group),
                 u"This will archive the group for everyone. This cannot be undone."_s);
        QCOMPARE(GroupInfoRules::deleteButtonText(ChannelType::group), u"DELETE GROUP"_s);
        // The three channel types share one set of texts; only a group has its own wording.
        for (ChannelType type :
             { ChannelType::publicChannel, ChannelType::privateChannel, ChannelType::clientChannel }) {
            QCOMPARE(GroupInfoRules::deleteTitle(type), u"Delete this channel?"_s);
            QCOMPARE(GroupInfoRules::deleteMessage(type),
                     u"This will archive the channel for everyone. This cannot be undone."_s);
            QCOMPARE(GroupInfoRules::deleteButtonText(type), u"DELETE CHANNEL"_s);
            QVERIFY(GroupInfoRules::isDeletable(type));
        }
        QVERIFY(!GroupInfoRules::isDeletable(ChannelType::dm));
        QVERIFY(!GroupInfoRules::isDeletable(ChannelType::selfChat));
    }
};

// The Q_OBJECT class is defined in this .cpp file, so its moc output is included below, after the
// class.
ZELK_TEST_GUILESS_MAIN(TestGroupInfoRules)
#include "tst_group_info_rules.moc"
