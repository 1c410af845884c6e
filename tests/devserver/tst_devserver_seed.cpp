// What the seeded demo workspace shows a signed-in client: the conversations,
// people and invitations that give each look of the main window, read through
// the client's own services, and the people seeded as present.
#include "support/ApiHarness.h"

#include "AuthRoutes.h"
#include "api/ConversationService.h"
#include "api/OrganizationService.h"
#include "realtime/WebSocketService.h"
#include "support/TestMain.h"

#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kAcme = u"org_acme"_s;

// Gives null for an id the list lacks, so a conversation missing from the seed shows up as a
// failed check and not as wrong contents.
ConversationPtr find(const QList<ConversationPtr>& list, const QString& id)
{
    const auto it = std::find_if(list.cbegin(), list.cend(), [&](const ConversationPtr& c) { return c->id() == id; });
    return it == list.cend() ? nullptr : *it;
}

} // namespace

// Each test builds its own harness, and with it its own server state, so what one test changes,
// such as the presence it seeds, does not reach the next.
class TestDevServerSeed : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void adasConversationsShowEveryLook()
    {
        ApiHarness h;
        h.signIn(u"usr_ada"_s);
        ConversationService service(*h.client);
        const auto listed = runTask(service.listConversations(kAcme));
        QVERIFY(listed.ok());
        const QList<ConversationPtr>& list = *listed.value;

        const ConversationPtr initech = find(list, u"chn_acme_initech"_s);
        const ConversationPtr globex = find(list, u"chn_acme_globex"_s);
        QVERIFY(initech && globex);
        // The two conversations differ in their pin, so a service that reported the same pin state
        // for both would fail one of the checks.
        QCOMPARE(initech->type(), ChannelType::clientChannel);
        QVERIFY(initech->isPinned());
        QVERIFY(!globex->isPinned());

        // Each pair is a conversation id and its exact unread count: 0 for a chat that has been
        // read, 3 for one that has not.
        for (const auto& [id, unread] :
             { std::pair { u"chn_acme_dm_ada_kim"_s, 0 }, { u"chn_acme_dm_ada_lou"_s, 3 } }) {
            const ConversationPtr c = find(list, id);
            QVERIFY2(c, qPrintable(id));
            QCOMPARE(c->unreadCount(), unread);
        }
        // Only a lower bound, so the seed may grow; what matters is a count of three digits.
        QCOMPARE_GT(find(list, u"chn_acme_support"_s)->unreadCount(), 100);

        // A conversation with six members and no message at all, so the optional last message has
        // to be unset.
        const ConversationPtr random = find(list, u"chn_acme_random"_s);
        QVERIFY(random);
        QCOMPARE(random->memberCount(), 6);
        QVERIFY(!random->lastMessage());

        // A last message made of two attachments and no text. A missing attachment list counts as
        // an empty one, so it fails the size check instead of being dereferenced.
        const std::optional<Message> photos = find(list, u"chn_acme_dm_ada_kim"_s)->lastMessage();
        QVERIFY(photos);
        QVERIFY(photos->content.isEmpty());
        QCOMPARE(photos->attachments.value_or(QList<Attachment>()).size(), 2);

        // The prefix is taken from the running server, so the check holds whatever address that
        // server has. A conversation without an image gives an empty string, which fails it.
        const QString base = h.server.baseUrl().toString();
        QVERIFY(find(list, u"chn_acme_crew"_s)->image().value_or(QString()).startsWith(base + u"/seed-media/"_s));
    }

    // The benchmarks' warm cache: Studio Side grown to 500 people and a long
    // rich chat, while its conversations stay those of the plain seed.
    void benchmarkWorkspaceGrowsPeopleAndOneChat()
    {
        // The first two sizes are the same in both harnesses. Only the second passes 500 and 2000,
        // which come back below as the member count and the length of one chat.
        ApiHarness plain(devserver::ConversationSeedSizes { 200, 50 });
        ApiHarness big(devserver::ConversationSeedSizes { 200, 50, 500, 2000 });
        for (ApiHarness* h : { &plain, &big })
            h->signIn(u"usr_ada"_s);
        OrganizationService people(*big.client);
        const auto members = runTask(people.fetchMembers(u"org_studio"_s));
        QVERIFY(members.ok());
        QCOMPARE(members.value->size(), 500);

        ConversationService plainService(*plain.client), bigService(*big.client);
        const auto before = runTask(plainService.listConversations(u"org_studio"_s));
        const auto after = runTask(bigService.listConversations(u"org_studio"_s));
        QVERIFY(before.ok() && after.ok());
        // Equal counts, together with each plain id being found in the grown list, show that no
        // conversation was added or lost.
        QCOMPARE(after.value->size(), before.value->size());
        for (const ConversationPtr& c : *before.value)
            QVERIFY2(find(*after.value, c->id()), qPrintable(c->id()));

        // Read from the server's own state and not through a client service, so the count is that
        // of the stored chat.
        const QList<devserver::DevMessage>& chat = big.server.state().conversations.messages(u"chn_studio_001"_s);
        QCOMPARE(chat.size(), 2000);
        // A message with both attachments and reactions counts towards both totals. The bounds are
        // loose: they ask for a rich chat, not for exact numbers.
        const auto pictures = std::count_if(chat.cbegin(), chat.cend(),
                                            [](const devserver::DevMessage& m) { return !m.attachments.isEmpty(); });
        const auto reacted = std::count_if(chat.cbegin(), chat.cend(),
                                           [](const devserver::DevMessage& m) { return !m.reactions.isEmpty(); });
        QCOMPARE_GT(pictures, 50);
        QCOMPARE_GT(reacted, 200);
    }

    void peopleAndInvitations()
    {
        ApiHarness h;
        h.signIn(u"usr_ada"_s);
        OrganizationService service(*h.client);
        const auto members = runTask(service.fetchMembers(kAcme));
        QVERIFY(members.ok());
        // Keyed by user id so that the checks do not depend on the order of the members. An id
        // that is missing gives a default User, whose unset image fails the prefix check.
        QHash<QString, User> users;
        for (const OrganizationMember& m : *members.value)
            users.insert(m.userId, *m.user);
        QVERIFY(users.value(u"usr_kim"_s).image.value_or(QString()).startsWith(h.server.baseUrl().toString()));
        QCOMPARE(users.value(u"usr_lou"_s).avatarGradient, u"plaid"_s);

        const auto invitations = runTask(service.fetchPendingInvitations(kAcme));
        QVERIFY(invitations.ok());
        QStringList emails;
        for (const PendingInvitation& i : *invitations.value)
            emails.append(i.email);
        // Sorting takes the server's order out of the comparison, which is exact: one invitation
        // too many fails it as well.
        emails.sort();
        // The same as a member's, the same but for letter case, and nobody's.
        QCOMPARE(emails, (QStringList { u"Ben@Zelk.test"_s, u"cy@zelk.test"_s, u"new@zelk.test"_s }));

        // A complete profile in no workspace.
        const User* ivy = h.server.state().user(u"usr_ivy"_s);
        QVERIFY(ivy && ivy->name && ivy->handle);
        // The service built for Ada is used again, so the new sign-in has to take effect on the
        // client it already holds.
        h.signIn(u"usr_ivy"_s);
        const auto workspaces = runTask(service.listOrganizations());
        QVERIFY(workspaces.ok());
        QVERIFY(workspaces.value->isEmpty());
    }

    void seededPresenceOnlyWhenAsked_data()
    {
        // Each entry of "others" is a user id, a space and the encoded status, in sorted order,
        // the form in which the test builds its own list.
        QTest::addColumn<bool>("seeded");
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QStringList>("others");
        QTest::newRow("off") << false << kAcme << QStringList {};
        QTest::newRow("on") << true << kAcme
                            << QStringList { u"usr_cy AWAY"_s, u"usr_kim ONLINE"_s, u"usr_lou BUSY"_s };
        QTest::newRow("on, where none of them belongs") << true << u"org_studio"_s << QStringList {};
    }
    void seededPresenceOnlyWhenAsked()
    {
        QFETCH(bool, seeded);
        QFETCH(QString, workspace);
        QFETCH(QStringList, others);
        ApiHarness h;
        if (seeded)
            devserver::seedPresence(h.server.state());
        h.signIn(u"usr_ada"_s);
        WebSocketService ada(*h.client);
        ada.connectPresence(workspace, u"usr_ada"_s);
        // The list is read once after this wait, so the seeded people have to be there by the time
        // Ada's own entry is. Seeding before she connects sees to that.
        QTRY_VERIFY(ada.onlineUsers().contains(u"usr_ada"_s));
        QStringList seen;
        // Ada is left out because she is present in every row, seeded or not.
        for (auto it = ada.onlineUsers().cbegin(); it != ada.onlineUsers().cend(); ++it) {
            if (it.key() != u"usr_ada"_s)
                seen.append(it.key() + u' ' + rec::encode(it.value()).toString());
        }
        seen.sort();
        QCOMPARE(seen, others);
    }

    void seededPersonStaysPresentAfterTheirSocketCloses()
    {
        ApiHarness h;
        devserver::seedPresence(h.server.state());
        h.signIn(u"usr_ada"_s);
        // A second client on the same server, so that Ada and Cy are connected at the same time.
        const auto cyClient = h.signedInClient(u"usr_cy"_s);
        WebSocketService ada(*h.client);
        WebSocketService cy(*cyClient);
        ada.connectPresence(kAcme, u"usr_ada"_s);
        // The states are awaited one by one. Without the wait for online in between, the last
        // check for away could be met by the seeded state before Cy had connected.
        QTRY_COMPARE(ada.onlineUsers().value(u"usr_cy"_s), UserStatus::away);
        cy.connectPresence(kAcme, u"usr_cy"_s);
        QTRY_COMPARE(ada.onlineUsers().value(u"usr_cy"_s), UserStatus::online);
        cy.disconnectPresence();
        QTRY_COMPARE(ada.onlineUsers().value(u"usr_cy"_s), UserStatus::away);
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
ZELK_TEST_GUILESS_MAIN(TestDevServerSeed)
#include "tst_devserver_seed.moc"
