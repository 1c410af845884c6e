/*
 * Checks how users, organizations, members and pending invitations are read from and written to
 * JSON. A test hands rec::decode a small document and compares the fields, or takes the error from
 * decodeFailure and compares its kind and coding path. Methods ending in _data fill tables, and
 * the test of the same name then runs once per row. The last two tests build values directly to
 * check display names, equality and hashing. The tests share no state, so their order does not
 * matter.
 */
#include "model/Organization.h"
#include "model/User.h"
#include "support/JsonFixture.h"
#include "support/TestMain.h"

#include <QTest>

using rec::DecodeError;
using Kind = DecodeError::Kind;

// Lets Kind be the type of a test-data column, as userFailures_data declares and userFailures
// fetches.
Q_DECLARE_METATYPE(DecodeError::Kind)

class TestPeople : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void userMinimalRoundTrip()
    {
        // The key "extra" is unknown to User: it must neither fail the decode nor come back when
        // encoding.
        const User u = rec::decode<User>(QByteArray(R"({"id":"u1","email":"a@b.c","extra":{"x":1}})"));
        QCOMPARE(u.id, QStringLiteral("u1"));
        QVERIFY(!u.name && !u.handle && !u.image && !u.avatarGradient && !u.status && !u.createdAt);
        // Absent optionals are left out of the output, not written as null, so just the two
        // required keys remain.
        QCOMPARE(sortedKeys(rec::encode(u).toObject()), QStringList({ "email", "id" }));
    }

    void userFullRoundTrip()
    {
        // The gradient name is one that nobody defines: it has to survive as plain text, while the
        // upper-case "AWAY" becomes an enum value.
        const QByteArray json = R"({"id":"u1","email":"a@b.c","name":"Ann","handle":"ann","image":"img/i.png",
            "avatarGradient":"no-such-gradient","status":"AWAY","createdAt":"2024-01-02T03:04:05Z"})";
        const User u = rec::decode<User>(json);
        QCOMPARE(u.status, std::optional(UserStatus::away));
        QCOMPARE(u.avatarGradient, std::optional(QStringLiteral("no-such-gradient")));
        // Compares decoded values, not JSON text, so key order and the way a date is spelled
        // cannot break the test.
        QCOMPARE(rec::decode<User>(rec::encode(u)), u);
    }

    // Each row gives a document, the expected kind and the key to blame. TypeMismatch means the
    // wrong JSON type, Corrupt the right type with unacceptable text: status 1 is the first,
    // "IDLE" the second. Missing and Null are told apart for required keys. Status text is matched
    // exactly, so lower case and a trailing blank both fail.
    void userFailures_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("path");
        QTest::newRow("missing id") << QByteArray(R"({"email":"e"})") << Kind::Missing << "id";
        QTest::newRow("null email") << QByteArray(R"({"id":"u","email":null})") << Kind::Null << "email";
        QTest::newRow("name is a number")
            << QByteArray(R"({"id":"u","email":"e","name":3})") << Kind::TypeMismatch << "name";
        QTest::newRow("lower-case status")
            << QByteArray(R"({"id":"u","email":"e","status":"away"})") << Kind::Corrupt << "status";
        QTest::newRow("status with blank")
            << QByteArray(R"({"id":"u","email":"e","status":"AWAY "})") << Kind::Corrupt << "status";
        QTest::newRow("fifth status") << QByteArray(R"({"id":"u","email":"e","status":"IDLE"})") << Kind::Corrupt
                                      << "status";
        QTest::newRow("status is a number")
            << QByteArray(R"({"id":"u","email":"e","status":1})") << Kind::TypeMismatch << "status";
        QTest::newRow("id is a number") << QByteArray(R"({"id":1,"email":"e"})") << Kind::TypeMismatch << "id";
    }
    void userFailures()
    {
        QFETCH(QByteArray, json);
        QFETCH(Kind, kind);
        QFETCH(QString, path);
        const auto failure = decodeFailure<User>(json);
        // QVERIFY leaves the test when there was no failure, which keeps the dereferences below
        // valid.
        QVERIFY(failure);
        QCOMPARE(failure->kind(), kind);
        QCOMPARE(failure->codingPath(), path);
        QVERIFY(failure->errorDescription().contains(path));
    }

    // An address may be 254 characters long; only a longer one is cut.
    void emailKeepsTheLongestAddress()
    {
        // Builds exactly 254 characters. The local part and "@" make 65; adding "b." 93 times
        // gives 251, the first size not below 250. The filler is then 254 - 251 - 3 = 0
        // characters, and ".de" brings the total to 254.
        const QString local(64, QChar(u'a'));
        QString longest = local + QStringLiteral("@");
        while (longest.size() < 250)
            longest += QStringLiteral("b.");
        longest += QString(254 - longest.size() - 3, QChar(u'c')) + QStringLiteral(".de");
        QCOMPARE(longest.size(), 254);
        const User kept = rec::decode<User>(QJsonObject { { "id", "u1" }, { "email", longest } });
        QCOMPARE(kept.email, longest);
        // 5254 characters: an overlong address is shortened to the limit and the user still
        // decodes.
        const User cut = rec::decode<User>(QJsonObject { { "id", "u1" }, { "email", longest + QString(5000, u'd') } });
        QCOMPARE(cut.email.size(), rec::kMaxEmailText);
    }

    void nullOptionalIsAbsent()
    {
        // Null counts as absent for optional keys only; the "null email" row of userFailures shows
        // it failing for a required one.
        const User u = rec::decode<User>(QByteArray(R"({"id":"u","email":"e","status":null,"name":null})"));
        QVERIFY(!u.status && !u.name);
    }

    void organizationAndMember()
    {
        const Organization o = rec::decode<Organization>(QByteArray(R"({"id":"o","name":"Acme"})"));
        QVERIFY(!o.slug && !o.logo && !o.createdAt);

        // The nested user may be left out, null or a full object.
        const char* ok[] = {
            R"({"id":"m","userId":"u","organizationId":"o","role":"admin"})",
            R"({"id":"m","userId":"u","organizationId":"o","role":"admin","user":null})",
            // userId and the nested user's id are not compared.
            R"({"id":"m","userId":"u","organizationId":"o","role":"owner","user":{"id":"other","email":"e"}})",
        };
        // The document doubles as the failure message, so the output shows which entry broke.
        for (const char* json : ok)
            QVERIFY2(!decodeFailure<OrganizationMember>(json), json);

        // The role is required and matched exactly, in lower case. In the last entry the role is
        // fine but the nested user's status is not: an error inside an optional object fails the
        // whole member instead of dropping the user.
        const char* bad[] = {
            R"({"id":"m","userId":"u","organizationId":"o"})",
            R"({"id":"m","userId":"u","organizationId":"o","role":"guest"})",
            R"({"id":"m","userId":"u","organizationId":"o","role":"Owner"})",
            R"({"id":"m","userId":"u","organizationId":"o","role":"member","user":{"id":"u","email":"e","status":"online"}})",
        };
        for (const char* json : bad)
            QVERIFY2(decodeFailure<OrganizationMember>(json), json);
    }

    void invitationNeedsEveryKey()
    {
        // The invitation's status is free text, unlike a user's, and createdAt carries a fraction
        // of a second.
        const QJsonObject full = jsonObject(R"({"id":"i","email":"bob@x.io","role":"member","status":"whatever it says",
            "organizationId":"o","expiresAt":"2025-01-01T00:00:00Z","createdAt":"2024-12-01T00:00:00.5Z"})");
        const PendingInvitation inv = rec::decode<PendingInvitation>(QJsonValue(full));
        QCOMPARE(inv.status, QStringLiteral("whatever it says"));
        for (const QString& key : full.keys()) {
            // A fresh copy each round, so exactly one key is absent at a time.
            QJsonObject partial = full;
            partial.remove(key);
            // Stays false if decoding succeeds, or if the error has another kind or names another
            // key.
            bool failed = false;
            try {
                (void)rec::decode<PendingInvitation>(QJsonValue(partial));
            } catch (const DecodeError& e) {
                failed = e.kind() == Kind::Missing && e.codingPath() == key;
            }
            QVERIFY2(failed, qPrintable(key));
        }
    }

    void invitationDisplayName_data()
    {
        // The name is what stands before the first at-sign: "a@b@c" gives "a", "@x.io" gives an
        // empty name, and text without the sign is kept whole.
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("expected");
        QTest::newRow("address") << "bob@x.io"
                                 << "bob";
        QTest::newRow("two at-signs") << "a@b@c"
                                      << "a";
        QTest::newRow("no at-sign") << "bob"
                                    << "bob";
        QTest::newRow("leading at-sign") << "@x.io"
                                         << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void invitationDisplayName()
    {
        QFETCH(QString, email);
        QFETCH(QString, expected);
        PendingInvitation inv;
        inv.email = email;
        QCOMPARE(inv.displayName(), expected);
    }

    void equalityCoversEveryField()
    {
        const User base { .id = QStringLiteral("u"), .email = QStringLiteral("e") };
        User withDate = base;
        // Time zero is a real date and must not compare equal to an absent one.
        withDate.createdAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        QVERIFY(base != withDate);
        QVERIFY(base == User(base));
        // Equal values need equal hashes under the same seed, or lookups in a QHash or QSet would
        // miss.
        QCOMPARE(qHash(base, 3), qHash(User(base), 3));

        OrganizationMember m { .id = QStringLiteral("m"),
                               .userId = QStringLiteral("u"),
                               .organizationId = QStringLiteral("o") };
        // The two members differ in the nested user alone, so both checks below fail if equality
        // or hashing skips it.
        OrganizationMember withUser = m;
        withUser.user = base;
        QVERIFY(m != withUser);
        QVERIFY(qHash(m) != qHash(withUser));

        User millis = withDate;
        // One millisecond apart: dates must not be compared by whole seconds.
        millis.createdAt = withDate.createdAt->addMSecs(1);
        QVERIFY(millis != withDate);
    }
};

ZELK_TEST_GUILESS_MAIN(TestPeople)
#include "tst_people.moc"
