/*
 * Checks how OrganizationService's static helpers turn names and literal JSON replies into slugs,
 * roles, members, pending invitations and organizations. Reply cases decode JSON text with
 * rec::decode and pass the result to a mapping function such as toMembers, so no server or client
 * is needed. Decoding and mapping fail differently: a reply without a required field fails as a
 * whole, while mapping leaves out single entries or falls back to a default. The cases share no
 * state and can run in any order.
 */
#include "api/OrganizationService.h"
#include "support/JsonFixture.h"
#include "support/TestMain.h"

#include <QTest>

using OS = OrganizationService;

class TestOrganizationMapping : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void slug_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("slug");
        QTest::newRow("plain") << "Acme Corp"
                               << "acme-corp";
        QTest::newRow("punctuation") << "R&D_Team"
                                     << "rdteam";
        // The space becomes a dash, the hash goes without leaving one, and the digit stays: "Team
        // #1" gives "team-1".
        QTest::newRow("hash and digit") << "Team #1"
                                        << "team-1";
        // Each space gives its own dash, with no trimming or collapsing: the four spaces here come
        // out as four dashes.
        QTest::newRow("spaces kept as dashes") << " Big  Co "
                                               << "-big--co-";
        QTest::newRow("tab is not a space") << "a\tb"
                                            << "ab";
        // Accented letters are dropped, not folded to a plain letter, so "é" and "ü" leave no "e"
        // or "u" behind.
        QTest::newRow("accents removed") << QString::fromUtf8("Caf\u00e9 M\u00fcller") << "caf-mller";
        // A name can lose every character, so callers must be ready for an empty slug.
        QTest::newRow("nothing left") << QString::fromUtf8("\u65e5\u672c!") << "";
    }
    void slug()
    {
        QFETCH(QString, name);
        QFETCH(QString, slug);
        QCOMPARE(OS::deriveSlug(name), slug);
    }

    void roles()
    {
        QCOMPARE(OS::roleFromText(QStringLiteral("owner")), MemberRole::owner);
        QCOMPARE(OS::roleFromText(QStringLiteral("admin")), MemberRole::admin);
        // Role texts match by exact case, and whatever does not match becomes a plain member
        // instead of an error.
        for (const char* text : { "Admin", "OWNER", "guest", "" })
            QCOMPARE(OS::roleFromText(QString::fromLatin1(text)), MemberRole::member);
    }

    void membersWithoutUserAreDropped()
    {
        // m2 has no user object and is the one to go, so members[1] below is m3. m1's "Admin" also
        // shows the exact-case rule on a decoded reply.
        const auto r = rec::decode<OS::Response>(QByteArray(R"({"members":[
            {"id":"m1","userId":"u1","organizationId":"o","role":"Admin","user":{"id":"u1","email":"a@x","status":"away","name":"A"}},
            {"id":"m2","userId":"u2","organizationId":"o","role":"owner"},
            {"id":"m3","userId":"u3","organizationId":"o","role":"admin","user":{"id":"u3","email":"c@x","status":"BUSY"}}]})"));
        const auto members = OS::toMembers(r);
        QCOMPARE(members.size(), 2);
        QCOMPARE(members[0].role, MemberRole::member);
        QVERIFY(!members[0].user->status); // lower-case status reads as none here
        QCOMPARE(members[0].user->name, std::optional(QStringLiteral("A")));
        QCOMPARE(members[1].role, MemberRole::admin);
        QCOMPARE(members[1].user->status, std::optional(UserStatus::busy));
        // Optional user fields that the reply leaves out decode to empty values and do not fail
        // the member.
        QVERIFY(!members[1].user->handle && !members[1].user->createdAt);
        QVERIFY(OS::toMembers(rec::decode<OS::Response>(QByteArray(R"({"members":[]})"))).isEmpty());
    }

    void onlyPendingInvitationsKept()
    {
        // The status fills both %1 places, so each invitation's id names its own status and the id
        // check below tells which one survived.
        auto invitation = [](const char* status) {
            return QStringLiteral(
                       R"({"id":"%1","email":"e@x","role":"OWNER","status":"%1","expiresAt":"2025-01-01T00:00:00Z",
                                     "createdAt":"2024-01-01T00:00:00Z","organizationId":"o"})")
                .arg(QLatin1StringView(status));
        };
        const QByteArray json
            = QStringLiteral("[%1,%2,%3,%4]")
                  .arg(invitation("pending"), invitation("accepted"), invitation("Pending"), invitation("expired"))
                  .toUtf8();
        const auto kept = OS::toPendingInvitations(rec::decode<QList<OS::InvitationResponse>>(json));
        // "Pending" is dropped along with the accepted and expired ones, since the status must
        // match in exact case.
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept[0].id, QStringLiteral("pending"));
        QCOMPARE(kept[0].role, MemberRole::member);

        // One invitation without its expiry fails the whole list.
        QVERIFY(decodeFailure<QList<OS::InvitationResponse>>(
            R"([{"id":"i","email":"e","role":"member","status":"pending","createdAt":"2024-01-01T00:00:00Z","organizationId":"o"}])"));
    }

    void workspaceRecords()
    {
        const auto list = rec::decode<QList<OS::ListResponse>>(QByteArray(
            R"([{"id":"o1","name":"A","createdAt":"2024-01-01T00:00:00Z","metadata":"x"},{"id":"o2","name":"B","slug":"b","createdAt":"2024-01-02T00:00:00Z"}])"));
        QCOMPARE(list.size(), 2);
        const Organization b = OS::toOrganization(list[1]);
        QCOMPARE(b.slug, std::optional(QStringLiteral("b")));
        QVERIFY(b.createdAt);
        // createdAt is required of a listed workspace, while slug is not: o1 above decoded without
        // one.
        QVERIFY(decodeFailure<QList<OS::ListResponse>>(R"([{"id":"o1","name":"A"}])"));
        QCOMPARE(rec::ReplyTraits<OS::CreateResponse>::name(), QStringLiteral("CreateResponse"));
        QCOMPARE(
            rec::decode<OS::CreateResponse>(QByteArray(R"({"id":"o","name":"n","createdAt":"2024-01-01T00:00:00Z"})"))
                .id,
            QStringLiteral("o"));
        // The slug is a null string here, yet its key is still written, so the server gets both
        // fields.
        QCOMPARE(rec::encode(OS::CreateRequest { QStringLiteral("n"), QString() }).toObject().keys(),
                 QStringList({ "name", "slug" }));
    }
};

ZELK_TEST_GUILESS_MAIN(TestOrganizationMapping)
#include "tst_organization_mapping.moc"
