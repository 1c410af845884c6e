/*
 * Checks how text and JSON turn into typed values and back, mostly through rec::decode,
 * rec::encode and rec::parseJson, with DateRule and the enum tables tested directly as well. Good
 * input goes in as literal bytes and the result is compared. Bad input must raise a DecodeError,
 * which is either caught on the spot or handed back by decodeFailure so its kind, detail and path
 * can be read. Qt Test runs a slot once for each row of the slot with the same name plus _data, so
 * those pairs must keep matching names. The tests share no state and can run in any order.
 */
#include "model/DateRule.h"
#include "model/Organization.h"
#include "model/Record.h"
#include "model/User.h"
#include "support/JsonFixture.h"
#include "support/TestMain.h"

#include <QTest>

using rec::DecodeError;

class TestCodec : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dateRule_data()
    {
        QTest::addColumn<QString>("text");
        // Because a negative number means failure, a valid time before 1970 can't be added as a
        // row without changing this marker. The cast in qint64(-1) matters too: Qt Test requires
        // each value's type to match its column.
        QTest::addColumn<qint64>("msecs"); // -1: must fail

        const qint64 base = 1718454600000; // 2024-06-15T12:30:00Z
        QTest::newRow("whole seconds Z") << "2024-06-15T12:30:00Z" << base;
        QTest::newRow("millis Z") << "2024-06-15T12:30:00.123Z" << base + 123;
        QTest::newRow("one digit fraction") << "2024-06-15T12:30:00.5Z" << base + 500;
        QTest::newRow("nanos truncated") << "2024-06-15T12:30:00.123999999Z" << base + 123;
        QTest::newRow("positive offset") << "2024-06-15T14:30:00+02:00" << base;
        // 07:00:00.250 at five and a half hours behind UTC is 12:30:00.250 UTC, hence base + 250.
        // The minutes of the offset must carry the same sign as its hours.
        QTest::newRow("negative offset") << "2024-06-15T07:00:00.250-05:30" << base + 250;
        QTest::newRow("leap day") << "2024-02-29T00:00:00Z" << qint64(1709164800000);

        QTest::newRow("date only") << "2024-06-15" << qint64(-1);
        QTest::newRow("space for T") << "2024-06-15 12:30:00Z" << qint64(-1);
        QTest::newRow("no zone") << "2024-06-15T12:30:00" << qint64(-1);
        QTest::newRow("lower-case t") << "2024-06-15t12:30:00Z" << qint64(-1);
        QTest::newRow("offset without colon") << "2024-06-15T12:30:00+0200" << qint64(-1);
        QTest::newRow("empty fraction") << "2024-06-15T12:30:00.Z" << qint64(-1);
        QTest::newRow("ten fraction digits") << "2024-06-15T12:30:00.1234567890Z" << qint64(-1);
        QTest::newRow("month 13") << "2024-13-15T12:30:00Z" << qint64(-1);
        // The text is 29 February of 2023, which is not a leap year; together with the 2024 leap
        // day row it shows that the day is checked against the real calendar.
        QTest::newRow("Feb 30") << "2023-02-29T12:30:00Z" << qint64(-1);
        QTest::newRow("hour 24") << "2024-06-15T24:00:00Z" << qint64(-1);
        QTest::newRow("trailing text") << "2024-06-15T12:30:00Zx" << qint64(-1);
        // U+0661 is an Arabic-Indic digit that QChar::isDigit accepts, so a parser must compare
        // with '0' to '9' itself to turn this down.
        QTest::newRow("non-ASCII digit") << QString::fromUtf8("2024-06-15T12:3\u0661:00Z") << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
    }
    void dateRule()
    {
        QFETCH(QString, text);
        QFETCH(qint64, msecs);
        const auto parsed = DateRule::parse(text);
        if (msecs < 0) {
            QVERIFY2(!parsed, qPrintable(text));
            return;
        }
        QVERIFY2(parsed, qPrintable(text));
        QCOMPARE(parsed->toMSecsSinceEpoch(), msecs);
        QCOMPARE(parsed->timeSpec(), Qt::UTC);
    }

    void dateWriterWritesWholeSecondsInUtc()
    {
        // The instant is 13:30:00.987 at one hour ahead of UTC. Writing moves it to 12:30 UTC and
        // drops the 987 ms instead of rounding up to 12:30:01, so a written time can be up to 999
        // ms earlier than its source.
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(1718454600987, Qt::OffsetFromUTC, 3600);
        const QString written = DateRule::format(t);
        QCOMPARE(written, QStringLiteral("2024-06-15T12:30:00Z"));
        QCOMPARE(DateRule::parse(written)->toMSecsSinceEpoch(), 1718454600000);
    }

    void badDateFailsTheRecordWithItsText()
    {
        // createdAt may be absent, as other users here show, but a present value that can't be
        // read fails the whole record.
        const auto failure = decodeFailure<User>(R"({"id":"u","email":"e","createdAt":"2024-06-15"})");
        QVERIFY(failure);
        QCOMPARE(failure->kind(), DecodeError::Kind::Corrupt);
        QCOMPARE(failure->detail(), QStringLiteral("Cannot decode date: 2024-06-15"));
        QCOMPARE(failure->codingPath(), QStringLiteral("createdAt"));
    }

    void parseJsonTakesBareValues_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("valid");
        QTest::newRow("null") << QByteArray("null") << true;
        QTest::newRow("number") << QByteArray("42") << true;
        QTest::newRow("string") << QByteArray("\"x\"") << true;
        QTest::newRow("object") << QByteArray(" {\"a\":1} ") << true;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("blank") << QByteArray("  ") << false;
        // This row and the next matter if a parser puts brackets round the body to get bare values
        // through: "{},{}" would then become a valid array of two, so exactly one element has to
        // be required.
        QTest::newRow("two values smuggled") << QByteArray("1],[2") << false;
        QTest::newRow("two objects") << QByteArray("{},{}") << false;
        QTest::newRow("malformed") << QByteArray("{\"a\":") << false;
        QTest::newRow("not UTF-8") << QByteArray("\"\xff\xfe\"") << false;
    }
    void parseJsonTakesBareValues()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, valid);
        // Stays true unless parseJson throws. An exception of another type is not caught here and
        // fails the test.
        bool ok = true;
        try {
            (void)rec::parseJson(body);
        } catch (const DecodeError& e) {
            ok = false;
            QCOMPARE(e.kind(), DecodeError::Kind::Corrupt);
        }
        QCOMPARE(ok, valid);
    }

    void emptyResponseReadsAnyValue()
    {
        // There is nothing to compare: a body that can't be read throws, and that fails the test.
        for (const char* body : { "{}", "{\"a\":[1,2]}", "[]", "null", "3" })
            (void)rec::decode<rec::EmptyResponse>(QByteArray(body));
        QCOMPARE(rec::encode(rec::EmptyResponse {}), QJsonValue(QJsonObject()));
    }

    void optionalRecordAtTopLevel()
    {
        QVERIFY(!rec::decode<std::optional<User>>(QByteArray("null")));
        QCOMPARE(rec::decode<std::optional<User>>(QByteArray(R"({"id":"u","email":"e"})"))->id, QStringLiteral("u"));
        // Only null gives an empty optional. A user without its email is still an error and is not
        // turned into "no user".
        QVERIFY(decodeFailure<std::optional<User>>("{\"id\":\"u\"}"));
    }

    void enumRawTextsRoundTripExactly()
    {
        // Walking the table itself means that a status added later is covered with no change here.
        // The length is passed along with the data because a string view need not end in a null
        // character.
        for (const auto& [value, raw] : rec::EnumTraits<UserStatus>::table) {
            const QString text = QString::fromLatin1(raw.data(), raw.size());
            QCOMPARE(rec::parseRaw<UserStatus>(text), std::optional(value));
            QCOMPARE(rec::rawValue(value), text);
        }
        for (const char* text : { "online", "ONLINE ", " ONLINE", "Online", "", "IDLE" })
            QVERIFY2(!rec::parseRaw<UserStatus>(QString::fromLatin1(text)), text);
        QCOMPARE(rec::parseRaw<MemberRole>(u"admin"), std::optional(MemberRole::admin));
        QVERIFY(!rec::parseRaw<MemberRole>(u"Admin"));
    }

    void integersMustBeWhole()
    {
        QCOMPARE(rec::decode<qint64>(QByteArray("3.0")), 3);
        // This is -(2^53 - 1), the edge of the range in which a double holds each integer exactly.
        // 1e300 below has no fraction either, but lies far beyond qint64 and must fail instead of
        // overflowing.
        QCOMPARE(rec::decode<qint64>(QByteArray("-9007199254740991")), -9007199254740991LL);
        QVERIFY(decodeFailure<qint64>("3.5"));
        QVERIFY(decodeFailure<qint64>("1e300"));
        QVERIFY(decodeFailure<qint64>("\"3\""));
    }

    void canonicallyEquivalentTextsAreEqual()
    {
        // One spelling stores é as a single code point, the other as e followed by a combining
        // accent. QString's own operators compare code units and see two different texts, so
        // textEq is needed for names.
        const QString precomposed = QString::fromUtf8("Ren\u00e9");
        const QString decomposed = QString::fromUtf8("Rene\u0301");
        QVERIFY(precomposed != decomposed);
        QVERIFY(rec::textEq(precomposed, decomposed));
        // Texts that compare equal must hash equal under the same seed, or a QHash lookup would
        // miss one spelling. The User checks below hold the whole record to the same rule.
        QCOMPARE(rec::textHash(precomposed, 7), rec::textHash(decomposed, 7));
        QVERIFY(!rec::textEq(precomposed, QStringLiteral("Rene")));

        User a { .id = QStringLiteral("u"), .email = QStringLiteral("e"), .name = precomposed };
        User b = a;
        b.name = decomposed;
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
    }

    void errorPathNamesTheNesting()
    {
        // The first element is valid, so the index in the path has to be that of the failing one,
        // counted from 0. The status fails because the raw texts are upper-case.
        const auto failure = decodeFailure<QList<OrganizationMember>>(
            R"([{"id":"m","userId":"u","organizationId":"o","role":"owner"},
                {"id":"m2","userId":"u","organizationId":"o","role":"owner","user":{"id":"u","email":"e","status":"away"}}])");
        QVERIFY(failure);
        QCOMPARE(failure->codingPath(), QStringLiteral("[1].user.status"));
        QVERIFY(failure->errorDescription().contains(QStringLiteral("UserStatus")));
        QVERIFY(failure->errorDescription().contains(QStringLiteral("away")));
    }

    void mapOfBools()
    {
        const auto map = rec::decode<QHash<QString, bool>>(QByteArray(R"({"a":true,"b":false})"));
        QCOMPARE(map.value(QStringLiteral("a")), true);
        QCOMPARE(map.size(), 2);
        // The number 1 is not taken as true, and a key at the top of the path has no leading dot.
        const auto failure = decodeFailure<QHash<QString, bool>>(R"({"a":true,"b":1})");
        QVERIFY(failure);
        QCOMPARE(failure->codingPath(), QStringLiteral("b"));
        using BoolMap = QHash<QString, bool>;
        // The alias keeps the comma of QHash<QString, bool> out of QCOMPARE, since the
        // preprocessor would split the argument there.
        QCOMPARE(rec::ReplyTraits<BoolMap>::name(), QStringLiteral("Dictionary<String, Bool>"));
        QCOMPARE(rec::ReplyTraits<QList<User>>::name(), QStringLiteral("Array<User>"));
        QCOMPARE(rec::ReplyTraits<std::optional<User>>::name(), QStringLiteral("Optional<User>"));
    }
};

// The Q_OBJECT class is defined in a .cpp, so the moc output has to be included below, after the
// class definition.
ZELK_TEST_GUILESS_MAIN(TestCodec)
#include "tst_codec.moc"
