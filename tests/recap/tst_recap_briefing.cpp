// What the briefing cards and the chat show, as tables over their pure
// functions: the today block's content, the dates, the chips, the send rule
// and the role labels, and the rows of a held briefing.
#include "recap/BriefingPresentation.h"
#include "recap/RecapBriefing.h"
#include "recap/RecapViewModel.h"
#include "support/TestMain.h"
#include "ui/Theme.h"

#include <QAbstractItemModelTester>
#include <QTest>

using Status = RecapViewModel::TodayStatus;
using Content = RecapViewModel::TodayContent;

namespace {

// A fixed noon in UTC that the relative times are measured from, so the expected texts do not
// depend on the machine's clock.
const QDateTime kNow = QDateTime(QDate(2025, 3, 4), QTime(12, 0), Qt::UTC);

// Reads one role of every row as text, so a single comparison with a list checks the row count,
// the order and the values together. The role is looked up by name; a name the model does not have
// yields key 0, which is Qt::DisplayRole, so a misspelt role shows up as wrong texts and not as a
// lookup error.
QStringList column(const RecapRowsModel& model, const char* role)
{
    const int at = int(model.roleNames().key(role));
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i)
        out.append(model.data(model.index(i), at).toString());
    return out;
}

// Builds a payload in which only the two lists vary. For the open items, nullopt means the field
// is absent, which is a different input from a present but empty list.
RecapPayload recap(QList<QString> highlights, std::optional<QList<QString>> openItems)
{
    RecapPayload r;
    r.id = QStringLiteral("rcp_1");
    r.type = QStringLiteral("DAILY_BRIEFING");
    r.periodStart = QStringLiteral("2025-03-03T00:00:00.000Z");
    r.periodEnd = QStringLiteral("2025-03-04T00:00:00.000Z");
    r.model = QStringLiteral("m1");
    r.createdAt = QStringLiteral("2025-03-04T06:00:00.000Z");
    r.content.summary = QStringLiteral("A calm day.");
    r.content.highlights = std::move(highlights);
    r.content.openItems = std::move(openItems);
    // The values are positional, so they must keep the order of the thread's fields. "general"
    // comes back in the rows as "IN #general" and "decision_made" as the chip "DECISION MADE".
    r.content.keyThreads = { { "msg_1", "chn_1", "general", "Ship it?", 3, 1, "decision_made", "They agreed." } };
    return r;
}

} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data and runs it once per row
// of that table. The names and types given to addColumn must match those in QFETCH, or the row
// fails at run time.
class TestRecapBriefing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The status decides first: idle and preparing give the preparing content whatever the flags
    // here. The failure flag changes the outcome only when the status is unavailable and nothing
    // is held.
    void todayContent_data()
    {
        QTest::addColumn<Status>("status");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<Content>("content");
        QTest::newRow("idle") << Status::idle << false << false << Content::preparing;
        QTest::newRow("idle after a failure") << Status::idle << false << true << Content::preparing;
        QTest::newRow("preparing") << Status::preparing << false << false << Content::preparing;
        QTest::newRow("preparing, one held") << Status::preparing << true << false << Content::preparing;
        QTest::newRow("unavailable: no briefing") << Status::unavailable << false << false << Content::quietDay;
        QTest::newRow("unavailable: failed") << Status::unavailable << false << true << Content::loadFailed;
        // Only reachable when a retry's null follows a held briefing.
        QTest::newRow("unavailable, one held") << Status::unavailable << true << false << Content::quietDay;
        // A held briefing outranks the failure: the same status and flag with nothing held give
        // loadFailed above.
        QTest::newRow("unavailable, one held, failed") << Status::unavailable << true << true << Content::quietDay;
        QTest::newRow("ready") << Status::ready << true << false << Content::briefing;
        QTest::newRow("ready after a failure") << Status::ready << true << true << Content::briefing;
        QTest::newRow("ready, none held") << Status::ready << false << false << Content::nothing;
    }
    void todayContent()
    {
        QFETCH(Status, status);
        QFETCH(bool, held);
        QFETCH(bool, failed);
        QFETCH(Content, content);
        QCOMPARE(RecapViewModel::todayContentFor(status, held, failed), content);
    }

    // Both ends must parse before either is shown as a date. If one does not, both fall back to
    // the first ten characters of their text, so a good end is shown raw beside a bad one.
    void formatPeriod_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("label");
        const QString day3 = QStringLiteral("2025-03-03T00:00:00.000Z");
        const QString day4 = QStringLiteral("2025-03-04T00:00:00.000Z");
        QTest::newRow("both read") << day3 << day4 << "Europe/Berlin"
                                   << "en_US" << QString::fromUtf8("Mar 3 — Mar 4");
        // The day is taken after conversion to the zone: 02:00 UTC on 3 March is 21:00 on 2 March
        // in New York, and midnight UTC on 4 March is 19:00 on 3 March.
        QTest::newRow("the zone moves the day")
            << QStringLiteral("2025-03-03T02:00:00.5Z") << day4 << "America/New_York"
            << "en_US" << QString::fromUtf8("Mar 2 — Mar 3");
        // 23:30 at two hours behind UTC is 01:30 UTC on 4 March, so 02:30 in Berlin, and both ends
        // fall on the same day. Nine fraction digits must not stop the parse.
        QTest::newRow("an offset, nine digits")
            << QStringLiteral("2025-03-03T23:30:00.123456789-02:00") << day4 << "Europe/Berlin"
            << "en_US" << QString::fromUtf8("Mar 4 — Mar 4");
        // The locale changes the month's name but not the order, which stays month and then day.
        QTest::newRow("the user's locale") << day3 << day4 << "Europe/Berlin"
                                           << "de_DE" << QString::fromUtf8("März 3 — März 4");
        QTest::newRow("a date without a time") << QStringLiteral("2025-03-03") << day4 << "Europe/Berlin"
                                               << "en_US" << QString::fromUtf8("2025-03-03 — 2025-03-04");
        // The fraction of a second is required: this end is an ordinary ISO time, yet its lack of
        // one sends both ends to the raw form.
        QTest::newRow("a time without a fraction") << day3 << QStringLiteral("2025-03-04T00:00:00Z") << "Europe/Berlin"
                                                   << "en_US" << QString::fromUtf8("2025-03-03 — 2025-03-04");
        QTest::newRow("a fraction without digits") << QStringLiteral("2025-03-03T00:00:00.Z") << day4 << "Europe/Berlin"
                                                   << "en_US" << QString::fromUtf8("2025-03-03 — 2025-03-04");
        // Texts shorter than ten characters are kept whole, and an empty one leaves nothing after
        // the dash.
        QTest::newRow("short texts") << QStringLiteral("soon") << QString() << "Europe/Berlin"
                                     << "en_US" << QString::fromUtf8("soon — ");
    }
    void formatPeriod()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, zone);
        QFETCH(QString, locale);
        QFETCH(QString, label);
        const QTimeZone tz(zone.toLatin1());
        // Fails here when the system has no data for the zone, before that could appear as a
        // puzzling label mismatch.
        QVERIFY(tz.isValid());
        QCOMPARE(briefing::formatPeriod(start, end, QLocale(locale), tz), label);
    }

    // The largest unit that fits is used and the rest is cut off, not rounded: 90 minutes are 1
    // hr., 26 hours are 1 day and 45 days are 1 mo.
    void relativeTime_data()
    {
        QTest::addColumn<qint64>("ago"); // seconds; negative is ahead
        QTest::addColumn<QString>("text");
        QTest::newRow("this moment") << qint64(0) << "now";
        QTest::newRow("5 s ago") << qint64(5) << "5 sec. ago";
        QTest::newRow("59 s ahead") << qint64(-59) << "in 59 sec.";
        QTest::newRow("5 min ago") << qint64(5 * 60) << "5 min. ago";
        QTest::newRow("1 min ahead") << qint64(-61) << "in 1 min.";
        QTest::newRow("90 min ago") << qint64(90 * 60) << "1 hr. ago";
        QTest::newRow("2 h ahead") << qint64(-2 * 3600) << "in 2 hr.";
        QTest::newRow("1 day ago") << qint64(26 * 3600) << "1 day ago";
        QTest::newRow("3 days ago") << qint64(3 * 86400) << "3 days ago";
        QTest::newRow("1 day ahead") << qint64(-86400) << "in 1 day";
        QTest::newRow("2 days ahead") << qint64(-2 * 86400) << "in 2 days";
        QTest::newRow("8 days ago") << qint64(8 * 86400) << "1 wk. ago";
        QTest::newRow("45 days ago") << qint64(45 * 86400) << "1 mo. ago";
        QTest::newRow("400 days ahead") << qint64(-400 * 86400) << "in 1 yr.";
    }
    void relativeTime()
    {
        QFETCH(qint64, ago);
        QFETCH(QString, text);
        // Subtracting turns a negative value into a moment ahead: -59 gives 59 seconds after kNow.
        QCOMPARE(briefing::relativeTime(kNow.addSecs(-ago), kNow), text);
        // Less than a whole second also reads as "now", checked with 400 ms.
        if (ago == 0)
            QCOMPARE(briefing::relativeTime(kNow.addMSecs(-400), kNow), text);
    }

    // As with the period, a creation time without a fraction is not read. The relative time is
    // then empty, but the spaces on both sides of it stay, hence the double space in the expected
    // lines.
    void generatedLine_data()
    {
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<QString>("line");
        QTest::newRow("with a fraction") << "2025-03-04T11:54:59.750Z"
                                         << QString::fromUtf8("Generated 5 min. ago · m1");
        // 15:00 at an hour ahead of UTC is 14:00 UTC, two hours after kNow.
        QTest::newRow("ahead, in another zone")
            << "2025-03-04T15:00:00.000+01:00" << QString::fromUtf8("Generated in 2 hr. · m1");
        QTest::newRow("without a fraction") << "2025-03-04T11:55:00Z" << QString::fromUtf8("Generated  · m1");
        QTest::newRow("not a time") << "yesterday" << QString::fromUtf8("Generated  · m1");
    }
    void generatedLine()
    {
        QFETCH(QString, createdAt);
        QFETCH(QString, line);
        RecapPayload r = recap({}, std::nullopt);
        r.createdAt = createdAt;
        QCOMPARE(briefing::generatedLine(r, kNow), line);
    }

    void chip_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("fill");
        QTest::newRow("resolved") << "resolved"
                                  << "RESOLVED" << Theme::statusGreen();
        // The text is upper-cased, so it matches the row above, but the colour is chosen by the
        // exact, case-sensitive status and falls to amber.
        QTest::newRow("Resolved") << "Resolved"
                                  << "RESOLVED" << Theme::statusAmber();
        QTest::newRow("open") << "open"
                              << "OPEN" << Theme::statusAmber();
        QTest::newRow("decision_made") << "decision_made"
                                       << "DECISION MADE" << QColor(0x3B, 0x82, 0xF6);
        // Each underscore becomes a space, the last one too, and the result is not trimmed.
        QTest::newRow("every underscore") << "waiting_on_client_"
                                          << "WAITING ON CLIENT " << Theme::statusAmber();
    }
    void chip()
    {
        QFETCH(QString, status);
        QFETCH(QString, text);
        QFETCH(QColor, fill);
        QCOMPARE(briefing::chipText(status), text);
        QCOMPARE(briefing::chipColor(status), fill);
    }

    // Spaces and tabs alone do not enable sending, but a line break does. A plain
    // QString::trimmed() check would therefore be wrong, as it strips line breaks as well.
    void sendRule_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("spaces") << "   " << false;
        QTest::newRow("tabs and spaces") << "\t \t" << false;
        QTest::newRow("a line break") << "\n" << true;
        QTest::newRow("breaks among spaces") << " \r\n " << true;
        QTest::newRow("text among spaces") << "  why?\t" << true;
    }
    void sendRule()
    {
        QFETCH(QString, input);
        QFETCH(bool, enabled);
        QCOMPARE(briefing::canSend(input), enabled);
    }

    // Only the exact text "user" is labelled YOU; any other role here, even "User" or an empty
    // one, is shown as the agent.
    void roleLabels_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("isUser");
        QTest::newRow("user") << "user"
                              << "YOU" << true;
        QTest::newRow("agent") << "agent"
                               << "AGENT" << false;
        QTest::newRow("User") << "User"
                              << "AGENT" << false;
        QTest::newRow("system") << "system"
                                << "AGENT" << false;
        QTest::newRow("empty") << ""
                               << "AGENT" << false;
    }
    void roleLabels()
    {
        QFETCH(QString, role);
        QFETCH(QString, label);
        QFETCH(bool, isUser);
        // The label is checked through a transcript of one message, so the keys of the row are
        // covered along with the rule.
        const auto rows = briefing::transcriptRows({ RecapChatMessage::make(role, QStringLiteral("hi")) });
        QCOMPARE(rows.first().value(QStringLiteral("label")).toString(), label);
        QCOMPARE(rows.first().value(QStringLiteral("isUser")).toBool(), isUser);
    }

    // Equal highlights are two rows; open items show only when present and
    // not empty; a new recap changes rows in place.
    void heldBriefingRows()
    {
        RecapBriefing held;
        const inbox::ChannelMarked marked = [](const QString&) { return true; };
        // The testers are attached before the first recap, so they check the signals of every
        // later change. They watch these model objects, which must therefore stay the same across
        // setRecap calls.
        QAbstractItemModelTester highlights(held.highlights(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester threads(held.keyThreads(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester items(held.openItems(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(!held.isHeld());

        held.setRecap(recap({ "Same", "Same", "Other" }, std::nullopt), kNow, marked);
        QVERIFY(held.isHeld());
        QCOMPARE(column(*held.highlights(), "text"), QStringList({ "Same", "Same", "Other" }));
        // The ids are the row positions, which keeps the two equal texts apart.
        QCOMPARE(column(*held.highlights(), "id"), QStringList({ "0", "1", "2" }));
        QCOMPARE(held.openItems()->count(), 0);
        QCOMPARE(column(*held.keyThreads(), "chipText"), QStringList({ "DECISION MADE" }));
        QCOMPARE(column(*held.keyThreads(), "channel"), QStringList({ "IN #general" }));
        QCOMPARE(held.summary(), QStringLiteral("A calm day."));
        // The recap was created at 06:00 UTC, six hours before kNow.
        QCOMPARE(held.generatedLine(), QString::fromUtf8("Generated 6 hr. ago · m1"));

        // Shrinks three highlights to one, and passes an empty list of open items where the first
        // recap had none; both count as zero rows.
        held.setRecap(recap({ "Same" }, QList<QString>()), kNow, marked);
        QCOMPARE(column(*held.highlights(), "text"), QStringList({ "Same" }));
        QCOMPARE(held.openItems()->count(), 0);
        held.setRecap(recap({}, QList<QString> { "Call back", "Call back" }), kNow, marked);
        QCOMPARE(held.highlights()->count(), 0);
        QCOMPARE(column(*held.openItems(), "text"), QStringList({ "Call back", "Call back" }));

        // Setting no recap must clear the rows and the generated line too, not just the held
        // state.
        held.setRecap(std::nullopt, kNow, marked);
        QVERIFY(!held.isHeld());
        QCOMPARE(held.keyThreads()->count(), 0);
        QVERIFY(held.generatedLine().isEmpty());
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in a source file
// and not in a header.
ZELK_TEST_GUILESS_MAIN(TestRecapBriefing)
#include "tst_recap_briefing.moc"
