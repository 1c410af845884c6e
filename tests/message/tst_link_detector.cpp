/*
 * Checks how message text is searched for links and how timestamps become labels. Most tests come
 * in pairs: a slot ending in _data fills a table, and the slot of the same name runs once per row
 * with a newly made detector or formatter, so no row depends on another. Locale and time zone are
 * set explicitly, as is the current time for the day labels, which keeps the results the same on
 * any machine and day.
 */
#include "message/DateFormatters.h"
#include "message/LinkDetector.h"
#include "support/TestMain.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Matches = QList<LinkDetector::Match>;

class TestLinkDetector : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A match is its start, its length and the target to open. Start and length refer to the text
    // as written: in the first row "see " takes 4 characters, and the address is 25 long.
    void matches_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Matches>("expected");
        QTest::newRow("https") << u"see https://zelk.test/a?b=1#c now"_s
                               << Matches { { 4, 25, u"https://zelk.test/a?b=1#c"_s } };
        QTest::newRow("http, upper case") << u"HTTP://Zelk.test"_s << Matches { { 0, 16, u"HTTP://Zelk.test"_s } };
        QTest::newRow("port and address")
            << u"http://127.0.0.1:8640/x"_s << Matches { { 0, 23, u"http://127.0.0.1:8640/x"_s } };
        QTest::newRow("www opens over http")
            << u"at www.zelk.test/docs"_s << Matches { { 3, 18, u"http://www.zelk.test/docs"_s } };
        QTest::newRow("e-mail") << u"write to ada.l+chat@acme.test."_s
                                << Matches { { 9, 20, u"mailto:ada.l+chat@acme.test"_s } };
        QTest::newRow("trailing full stop")
            << u"Done: https://zelk.test/notes."_s << Matches { { 6, 23, u"https://zelk.test/notes"_s } };
        // A question mark may belong to an address, but with nothing behind it but punctuation it
        // is dropped, which leaves 19 characters.
        QTest::newRow("trailing punctuation")
            << u"https://zelk.test/a?!, ok"_s << Matches { { 0, 19, u"https://zelk.test/a"_s } };
        QTest::newRow("inside brackets") << u"(see https://zelk.test/a)"_s
                                         << Matches { { 5, 19, u"https://zelk.test/a"_s } };
        // The first closing bracket pairs with the one inside the address and stays, giving 35
        // characters. The second has no partner within the address and is left out.
        QTest::newRow("brackets of its own") << u"(https://en.zelk.test/wiki/Foo_(bar))"_s
                                             << Matches { { 1, 35, u"https://en.zelk.test/wiki/Foo_(bar)"_s } };
        QTest::newRow("in angle brackets") << u"<https://zelk.test>"_s << Matches { { 1, 17, u"https://zelk.test"_s } };
        // Positions count UTF-16 units, and each of these emoji takes two. The first link
        // therefore starts at 3, and the e-mail at 24 instead of 22.
        QTest::newRow("after an emoji") << u"😀 https://zelk.test 👍 ada@acme.test"_s
                                        << Matches { { 3, 17, u"https://zelk.test"_s },
                                                     { 24, 13, u"mailto:ada@acme.test"_s } };
        QTest::newRow("emoji straight after")
            << u"https://zelk.test😀"_s << Matches { { 0, 17, u"https://zelk.test"_s } };
        QTest::newRow("two links") << u"https://a.test and www.b.test"_s
                                   << Matches { { 0, 14, u"https://a.test"_s }, { 19, 10, u"http://www.b.test"_s } };
        QTest::newRow("user in a web address is no e-mail")
            << u"https://ada@zelk.test/x"_s << Matches { { 0, 23, u"https://ada@zelk.test/x"_s } };
        QTest::newRow("bare domain") << u"zelk.test and acme.com"_s << Matches {};
        QTest::newRow("scheme alone") << u"http:// and https://."_s << Matches {};
        QTest::newRow("www without a domain") << u"www.zelk and wwww.zelk.test"_s << Matches {};
        QTest::newRow("inside a word") << u"xhttps://zelk.test"_s << Matches {};
        // Only web and mail addresses become links; other schemes stay plain text.
        QTest::newRow("other schemes") << u"ftp://zelk.test file:///etc/passwd javascript:alert(1)"_s << Matches {};
        QTest::newRow("not an e-mail") << u"@ada, a@b, ada@acme, ada@.test"_s << Matches {};
        QTest::newRow("numbers and dates") << u"call 555-0100 on 2024-05-01 at 10:00"_s << Matches {};
        QTest::newRow("empty") << QString() << Matches {};
    }
    void matches()
    {
        QFETCH(QString, text);
        QFETCH(Matches, expected);
        // Comparing whole lists also checks the order and that there is no extra match.
        QCOMPARE(LinkDetector().matches(text), expected);
    }

    void linkifiedKeepsThePlainText()
    {
        // The tags are ordinary characters here: they stay in the text and count towards
        // positions, so the link starts at 12, after "<b>bold</b> ".
        const QString text = u"<b>bold</b> https://zelk.test"_s;
        const RichText own = LinkDetector().linkified(text, true);
        QCOMPARE(own.text(), text);
        const QList<RichText::LinkSpan> expected { { 12, 17, u"https://zelk.test"_s, RichText::Underline::single } };
        QCOMPARE(own.links(), expected);
        // The flag changes only the underline: single for true, none for false.
        QCOMPARE(LinkDetector().linkified(text, false).links().first().underline, RichText::Underline::none);
    }

    void dayLabels_data()
    {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QString>("expected");
        const QTimeZone tokyo("Asia/Tokyo");
        // The rows lie close to midnight because the calendar day decides, not the hours passed.
        // With the current time at noon on the 10th, 23:59 on the 9th is only about twelve hours
        // back and still reads Yesterday.
        QTest::newRow("today") << QDateTime(QDate(2024, 5, 10), QTime(0, 5), tokyo) << u"Today"_s;
        QTest::newRow("yesterday") << QDateTime(QDate(2024, 5, 9), QTime(23, 59), tokyo) << u"Yesterday"_s;
        QTest::newRow("tomorrow") << QDateTime(QDate(2024, 5, 11), QTime(8, 0), tokyo) << u"Tomorrow"_s;
        // 2024-05-09 20:00 UTC is already the 10th in Tokyo.
        QTest::newRow("the zone's day") << QDateTime(QDate(2024, 5, 9), QTime(20, 0), Qt::UTC) << u"Today"_s;
        QTest::newRow("older") << QDateTime(QDate(2024, 1, 5), QTime(12, 0), tokyo) << u"Jan 5, 2024"_s;
    }
    void dayLabels()
    {
        QFETCH(QDateTime, at);
        QFETCH(QString, expected);
        DayLabelFormatter formatter;
        formatter.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        formatter.setTimeZone(QTimeZone("Asia/Tokyo"));
        // Fixes the current time, which the words Today, Yesterday and Tomorrow are measured
        // against.
        formatter.setNow([] { return QDateTime(QDate(2024, 5, 10), QTime(12, 0), QTimeZone("Asia/Tokyo")); });
        QCOMPARE(formatter.string(at), expected);
    }

    void mediumDates_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << u"Jan 5, 2024"_s;
        QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom) << u"5 Jan 2024"_s;
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << u"5. Jan. 2024"_s;
    }
    void mediumDates()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, expected);
        DayLabelFormatter formatter;
        formatter.setLocale(locale);
        // Almost a year after the date being formatted, so the formatter writes the date out and
        // does not choose a word such as Yesterday.
        formatter.setNow([] { return QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC); });
        formatter.setTimeZone(QTimeZone::utc());
        QCOMPARE(formatter.string(QDateTime(QDate(2024, 1, 5), QTime(12, 0), Qt::UTC)), expected);
    }

    void messageTimes_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("expected");
        // The test passes 20:05:16 UTC, which is 05:05:16 the next morning in Tokyo. The expected
        // texts therefore check the zone, and that the seconds are dropped.
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << u"5:05 AM"_s;
        // A session without LANG: the C locale's short format has seconds.
        QTest::newRow("C") << QLocale::c() << u"05:05"_s;
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << u"05:05"_s;
    }
    void messageTimes()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, expected);
        MessageTimeFormatter formatter;
        formatter.setLocale(locale);
        formatter.setTimeZone(QTimeZone("Asia/Tokyo"));
        QCOMPARE(formatter.string(QDateTime(QDate(2024, 5, 9), QTime(20, 5, 16), Qt::UTC)), expected);
    }
};

ZELK_TEST_MAIN(TestLinkDetector)
#include "tst_link_detector.moc"
