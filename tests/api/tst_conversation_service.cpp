// The conversation service against the in-process development server: every
// procedure as its callers use it, the sockets and the procedures sharing
// one store, the refusals of strangers and of plain members, and bodies the
// server must refuse without changing anything.
#include "ApiHarness.h"

#include "api/ConversationService.h"
#include "api/HttpSession.h"
#include "realtime/WebSocketService.h"
#include "support/TestMain.h"

#include <QHashSeed>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSignalSpy>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// These ids must match what the development server seeds. The tests state their expected
// positions, roles and member counts by hand against these conversations.
const QString kAcme = u"org_acme"_s;
const QString kStudio = u"org_studio"_s;
const QString kGeneral = u"chn_acme_general"_s;
const QString kAnnouncements = u"chn_acme_announcements"_s;
const QString kLeads = u"chn_acme_leads"_s; // Ada (owner) and Ben
const QString kCrew = u"chn_acme_crew"_s; // Ben (owner), Ada, Cy
const QString kAdaBen = u"chn_acme_dm_ada_ben"_s;
const QString kInitech = u"chn_acme_initech"_s; // a client channel Ada pinned

// Small enough to seed in a blink; the paging walk seeds the full history.
const devserver::ConversationSeedSizes kSmall { 12, 60 };

// Returns null when the id is not in the list, and tests rely on that to assert that a
// conversation is hidden from someone. The pointer comes back by value because callers often pass
// a list that lives only until the end of the statement.
ConversationPtr find(const QList<ConversationPtr>& list, const QString& id)
{
    const auto it = std::find_if(list.cbegin(), list.cend(), [&](const ConversationPtr& c) { return c->id() == id; });
    return it == list.cend() ? nullptr : *it;
}

// Ada signed in on the harness's client; Ben, Cy and Dee each with their own.
struct People {
    // The harness comes first, since the other clients need its server's address. Sessions for
    // Ben, Cy and Dee are created directly in the server's state, so no sign-in procedure runs for
    // them. Each token is set inside runTask, so the clients are ready when the constructor
    // returns.
    explicit People(devserver::ConversationSeedSizes sizes = kSmall)
        : h(sizes)
    {
        h.signIn(u"usr_ada"_s);
        for (const QString& id : { u"usr_ben"_s, u"usr_cy"_s, u"usr_dee"_s }) {
            clients[id] = h.makeClient(h.server.baseUrl(), ApiHarness::kTimeout);
            runTask(clients[id]->setSessionToken(h.server.state().createSession(id).token));
        }
    }

    // Each call builds a new service over the same client. The session belongs to the client, so
    // two services made for one person act as the same caller.
    ConversationService ada() { return ConversationService(*h.client); }
    // Ada is not in the map, because her client is the harness's own. Calling this with her id, or
    // any other missing one, makes at() throw.
    ConversationService as(const QString& userId) { return ConversationService(*clients.at(userId)); }
    // Direct access to the server's data, past the client and its permission checks. Tests use it
    // to compare what a procedure returned with what is really stored.
    devserver::ConversationStore& store() { return h.server.state().conversations; }

    // Declared before the clients so that it is built first and destroyed last: members are
    // destroyed in reverse order, so the clients go while the server still exists.
    ApiHarness h;
    std::map<QString, std::unique_ptr<APIClient>> clients;
};

// Everything the refused requests could have touched.
QString fingerprint(devserver::DevServerState& state)
{
    QStringList parts;
    // Only these five conversations are covered. A new refusal test that aims at another one must
    // add it here, or its changes would go unnoticed.
    for (const QString& id : { kGeneral, kAnnouncements, kLeads, kCrew, kAdaBen }) {
        const devserver::DevChannel* c = state.channel(id);
        // A conversation that no longer exists still gives a line, so a delete that should have
        // been refused changes the text instead of shortening it silently.
        if (!c) {
            parts << id + u" gone"_s;
            continue;
        }
        // Members and closers are sorted before joining, so equal contents give equal text
        // whatever order the containers yield them in.
        QStringList members(c->memberIds.cbegin(), c->memberIds.cend());
        members.sort();
        QStringList closed(c->closedBy.cbegin(), c->closedBy.cend());
        closed.sort();
        // Reads and reactions are totals over all messages. One message wrongly marked as read by
        // one more person raises the reads total by one, which is enough to change the text.
        int reads = 0;
        int reactions = 0;
        const QList<devserver::DevMessage>& messages = state.conversations.messages(id);
        for (const devserver::DevMessage& m : messages) {
            reads += int(m.readBy.size());
            reactions += int(m.reactions.size());
        }
        // Only Ada's pins are recorded. Positions start at 0, so -1 can stand for "not pinned"
        // without clashing with a real place.
        const auto pin = state.conversations.pinPosition(u"usr_ada"_s, id);
        // The five strings go into one arg() call, which fills %1 to %5 in a single pass. Each
        // later call fills the lowest placeholder left: %6 is the message count, %7 the reads, %8
        // the reactions and %9 the pin.
        parts << u"%1|%2|%3|%4|%5|%6|%7|%8|%9"_s
                     .arg(id, c->name.value_or(u"-"_s), c->description.value_or(u"-"_s), members.join(u','),
                          closed.join(u','))
                     .arg(messages.size())
                     .arg(reads)
                     .arg(reactions)
                     .arg(pin ? *pin : -1);
    }
    return parts.join(u'\n');
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data first supplies the
// rows for the slot of the same name, which then runs once per row. Apart from the seed test, each
// test run builds its own People and so its own server, which lets tests change data freely
// without depending on their order.
class TestConversationService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void seedIsDeterministicAndSized();
    void listShowsEveryKind();
    void directMessagesAreFoundOrMade();
    void sendReadAndUnreadMoveTogether();
    void socketsAndProceduresShareOneStore();
    void pagingWalksEveryMessageOnce();
    void mediaPagesNewestFirst();
    void pinsTheirOrderAndClose();
    void membersAndChannelChangesNeedTheRole();
    void adminOnlyChannelTakesPostsFromAdmins();
    void strangersAreRefused_data();
    void strangersAreRefused();
    void badInputChangesNothing_data();
    void badInputChangesNothing();
};

// Builds two servers under different hash seeds and compares one channel message by message. If
// the seeding code let QHash or QSet iteration order decide anything in these fields, the two
// would differ.
void TestConversationService::seedIsDeterministicAndSized()
{
    // Each run of the server hashes with a seed of its own: two seeds here.
    QHashSeed::setDeterministicGlobalSeed();
    devserver::DevServer a(devserver::DevServer::Options { false, true, false, false, { 30, 300 } });
    // Must come after the first server is built and before the second, or both would be seeded
    // under the same hash seed and the comparison would prove much less.
    QHashSeed::resetRandomGlobalSeed();
    devserver::DevServer b(devserver::DevServer::Options { false, true, false, false, { 30, 300 } });
    const auto& first = a.state().conversations.messages(kGeneral);
    const auto& second = b.state().conversations.messages(kGeneral);
    QCOMPARE(first.size(), 300);
    for (qsizetype i = 0; i < first.size(); ++i) {
        QCOMPARE(first[i].id, second[i].id);
        QCOMPARE(first[i].content, second[i].content);
        QCOMPARE(first[i].authorId, second[i].authorId);
        // The servers start one after the other, so equal times also show that the seed does not
        // stamp messages with the exact moment of starting.
        QCOMPARE(first[i].createdAt, second[i].createdAt);
        QCOMPARE(first[i].readBy, second[i].readBy);
    }
    // The first size, 30, is the number of conversations Ada has in the Studio workspace; the
    // second, 300, is the message count of the general channel checked above.
    QCOMPARE(a.state().conversations.channelsOf(u"usr_ada"_s, kStudio).size(), 30);

    // The defaults are the sizes a person sees.
    const devserver::ConversationSeedSizes defaults;
    // Checks only the default values of the struct; no server is seeded at this size here.
    QCOMPARE(defaults.conversations, 200);
    QCOMPARE(defaults.messages, 2000);
}

void TestConversationService::listShowsEveryKind()
{
    People p;
    ConversationService ada = p.ada();
    const auto acme = runTask(ada.listConversations(kAcme));
    QVERIFY(acme.ok());
    QSet<ChannelType> kinds;
    for (const ConversationPtr& c : *acme.value)
        kinds.insert(c->type());
    // Compares whole sets, so the test fails both when a kind is missing from Ada's list and when
    // a kind outside these six appears.
    QCOMPARE(
        kinds,
        (QSet<ChannelType> { ChannelType::dm, ChannelType::selfChat, ChannelType::group, ChannelType::publicChannel,
                             ChannelType::privateChannel, ChannelType::clientChannel }));
    // Newest activity first.
    for (qsizetype i = 1; i < acme.value->size(); ++i)
        QVERIFY(*acme.value->at(i - 1)->updatedAt() >= *acme.value->at(i)->updatedAt());

    // The other user of a direct message depends on who asks: Ada's list shows Ben.
    const ConversationPtr dm = find(*acme.value, kAdaBen);
    QCOMPARE(dm->otherUser()->id, u"usr_ben"_s);
    QCOMPARE(dm->otherUser()->status, UserStatus::offline);
    QVERIFY(dm->isPinned());
    QCOMPARE(dm->pinPosition(), 1);
    QVERIFY(find(*acme.value, u"chn_acme_self_ada"_s)->isSelfChat());
    QVERIFY(!find(*acme.value, u"chn_acme_self_ben"_s)); // Ben's own
    QCOMPARE(find(*acme.value, kCrew)->members()->size(), 3);
    const ConversationPtr general = find(*acme.value, kGeneral);
    QCOMPARE(general->name(), u"general"_s);
    QCOMPARE(general->pinPosition(), 0);
    QCOMPARE(general->memberCount(), 4);
    // Relies on the seed leaving Ada something unread. Fetching a page of this channel marks it as
    // read, so no such call may come before this line.
    QVERIFY(general->unreadCount() > 0);
    QCOMPARE(general->lastMessage()->id, p.store().lastMessage(kGeneral)->id);
    QCOMPARE(find(*acme.value, kAnnouncements)->postingMode(), u"ADMIN_ONLY"_s);

    const auto studio = runTask(ada.listConversations(kStudio));
    // The size option sets the Studio list exactly, 12 with the small seed, while Acme has its own
    // fixed set of conversations.
    QCOMPARE(studio.value->size(), kSmall.conversations);
}

// Covers the three outcomes of one procedure: a seeded conversation is found, a missing one is
// made, and the caller's own id leads to the self chat.
void TestConversationService::directMessagesAreFoundOrMade()
{
    People p;
    ConversationService ada = p.ada();
    const auto existing = runTask(ada.getOrCreateDM(u"usr_cy"_s, kAcme));
    QVERIFY(existing.ok());
    QCOMPARE((*existing.value)->id(), u"chn_acme_dm_ada_cy"_s);
    QCOMPARE((*existing.value)->otherUser()->email, u"cy@zelk.test"_s);

    // The seed has no direct message between Ada and Dee, so this call creates one. Asking again
    // below must return the same id, not a second conversation, and Dee must see it in her own
    // list.
    const auto made = runTask(ada.getOrCreateDM(u"usr_dee"_s, kAcme));
    QVERIFY(made.ok());
    const QString id = (*made.value)->id();
    QCOMPARE((*made.value)->type(), ChannelType::dm);
    QVERIFY(!(*made.value)->isSelfChat());
    QCOMPARE((*runTask(ada.getOrCreateDM(u"usr_dee"_s, kAcme)).value)->id(), id);
    QVERIFY(find(*runTask(p.as(u"usr_dee"_s).listConversations(kAcme)).value, id));

    const auto self = runTask(ada.getOrCreateDM(u"usr_ada"_s, kAcme));
    QCOMPARE((*self.value)->id(), u"chn_acme_self_ada"_s);
    QVERIFY((*self.value)->isSelfChat());

    // Someone outside the workspace, and a workspace the caller is not in.
    QCOMPARE(ApiHarness::httpStatus(runTask(ada.getOrCreateDM(u"usr_studio_noor"_s, kAcme)).error), 404);
    QCOMPARE(ApiHarness::httpStatus(runTask(p.as(u"usr_cy"_s).getOrCreateDM(u"usr_ada"_s, kStudio)).error), 403);
}

void TestConversationService::sendReadAndUnreadMoveTogether()
{
    People p;
    ConversationService ada = p.ada();
    ConversationService ben = p.as(u"usr_ben"_s);
    // Brings Ada's unread count to 0 first, so the later checks can expect exact numbers whatever
    // the seed left unread.
    QVERIFY(runTask(ada.markAsRead(kGeneral)).ok());
    const auto before = runTask(ada.fetchSidebarSnapshots({ kGeneral, kLeads }));
    QCOMPARE(before.value->size(), 2);
    QCOMPARE(before.value->at(0).unreadCount, 0);

    // Any seeded message would do as the parent. Taking it from the store lets the test check that
    // the reply carries the parent's id and its content.
    const QString parentId = p.store().messages(kGeneral).at(10).id;
    const auto sent = runTask(ben.sendMessage(kGeneral, u"on it"_s, parentId));
    QVERIFY(sent.ok());
    QCOMPARE(sent.value->authorId, u"usr_ben"_s);
    QCOMPARE(sent.value->author->name, u"Ben Demo"_s);
    QCOMPARE(sent.value->replyToId, parentId);
    QCOMPARE(sent.value->replyTo->content, p.store().messages(kGeneral).at(10).content);

    const auto after = runTask(ada.fetchSidebarSnapshots({ kGeneral }));
    // The count was 0 and Ben sent one message, so it is exactly 1. Asking for a snapshot does not
    // mark anything as read; otherwise this would not hold.
    QCOMPARE(after.value->at(0).unreadCount, 1);
    QCOMPARE(after.value->at(0).lastMessage->id, sent.value->id);
    QCOMPARE(after.value->at(0).lastMessage->author->name, u"Ben Demo"_s);

    // Who has read it: nobody yet; then Ada, by reading a page.
    QCOMPARE(runTask(ben.fetchReadBy(sent.value->id)).value->size(), 0);
    const auto page = runTask(ada.fetchMessages(kGeneral));
    QCOMPARE(page.value->messages.last().id, sent.value->id);
    // No markAsRead call was made since Ben's message. Fetching the page alone took Ada's count
    // from 1 back to 0, and it also put her in the reader list checked next.
    QCOMPARE(runTask(ada.fetchSidebarSnapshots({ kGeneral })).value->at(0).unreadCount, 0);
    const auto readers = runTask(ben.fetchReadBy(sent.value->id));
    QCOMPARE(readers.value->size(), 1);
    QCOMPARE(readers.value->at(0).userId, u"usr_ada"_s);
    QCOMPARE(readers.value->at(0).email, u"ada@zelk.test"_s);

    // An uploaded file goes with the message that names it, once.
    const auto upload
        = runTask(p.h.client->uploadAttachment("png-bytes", u"shot.png"_s, u"image/png"_s, 4, 3, std::nullopt));
    QVERIFY(upload.ok());
    // The text is empty, which is accepted because a file goes with it. Blank text without a file
    // is refused, as one of the bad input rows checks.
    const auto withFile
        = runTask(ada.sendMessage(kGeneral, QString(), std::nullopt, QList<QString> { upload.value->attachmentId }));
    QVERIFY(withFile.ok());
    const Message shown = runTask(ben.fetchMessages(kGeneral)).value->messages.last();
    QCOMPARE(shown.id, withFile.value->id);
    QCOMPARE(shown.attachments->at(0).url, upload.value->url);
    QCOMPARE(shown.attachments->at(0).width, 4);
    // The first send used up the upload, so naming the same file again is refused with 400 even
    // though the text is new.
    QCOMPARE(ApiHarness::httpStatus(runTask(ada.sendMessage(kGeneral, u"again"_s, std::nullopt,
                                                            QList<QString> { upload.value->attachmentId }))
                                        .error),
             400);
}

// Ada and Ben each use sockets and procedures over the same client. What goes in by one way is
// read back by the other, so any state kept by only one of them would show as a mismatch.
void TestConversationService::socketsAndProceduresShareOneStore()
{
    People p;
    ConversationService ada = p.ada();
    ConversationService ben = p.as(u"usr_ben"_s);
    WebSocketService adaSockets(*p.h.client);
    WebSocketService benSockets(*p.clients.at(u"usr_ben"_s));
    QList<Message> adaHeard;
    QObject::connect(&adaSockets, &WebSocketService::messageReceived, &adaSockets,
                     [&](QString, Message m, std::optional<QString>) { adaHeard << m; });
    adaSockets.connectChat(kLeads, u"usr_ada"_s);
    benSockets.connectChat(kLeads, u"usr_ben"_s);
    // The socket may not exist yet right after connectChat, so the pointer is tested before
    // isOpen(). Both sides must be open before anything is sent, or Ada could miss the first
    // message and the counts below would be off.
    QTRY_VERIFY(adaSockets.chatSocket(kLeads) && adaSockets.chatSocket(kLeads)->isOpen());
    QTRY_VERIFY(benSockets.chatSocket(kLeads) && benSockets.chatSocket(kLeads)->isOpen());
    // Clears what the seed left unread, so that the one message Ben sends next gives a count of
    // exactly 1.
    QVERIFY(runTask(ada.markAsRead(kLeads)).ok());

    // Over the socket in, over the procedures out.
    QVERIFY(runTask(benSockets.sendMessage(kLeads, u"see https://zelk.test/plan"_s, u"tmp-1"_s)).ok());
    QTRY_COMPARE(adaHeard.size(), 1);
    QCOMPARE(runTask(ada.fetchSidebarSnapshots({ kLeads })).value->at(0).unreadCount, 1);
    const auto page = runTask(ada.fetchMessages(kLeads));
    const Message stored = page.value->messages.last();
    QCOMPARE(stored.id, adaHeard.at(0).id);
    QCOMPARE(stored.content, u"see https://zelk.test/plan"_s);
    QCOMPARE(stored.linkPreview->url, u"https://zelk.test/plan"_s);

    // Reactions, edits and read marks sent over the socket show in the pages.
    benSockets.sendReaction(kLeads, stored.id, u"🎉"_s, std::nullopt, false);
    benSockets.sendReaction(kLeads, stored.id, std::nullopt, u"emo_party"_s, false);
    benSockets.editMessage(kLeads, stored.id, u"see the plan"_s);
    // The edit was sent last over Ben's socket, so once it shows in the store the two reactions
    // before it have been handled as well. One wait therefore covers all three.
    QTRY_VERIFY(p.store().message(stored.id)->editedAt.has_value());
    const Message changed = runTask(ada.fetchMessages(kLeads)).value->messages.last();
    QCOMPARE(changed.content, u"see the plan"_s);
    QCOMPARE(changed.reactions->size(), 2);
    // A plain emoji's key is "u:" followed by the character. The reactions come back in the order
    // they were sent, so index 0 is the plain one and index 1 the custom one.
    QCOMPARE(changed.reactions->at(0).reactionKey, u"u:🎉"_s);
    QCOMPARE(changed.reactions->at(0).users.at(0).name, u"Ben Demo"_s);
    // hasReacted is about the person asking. Ben reacted and Ada is reading, so it is false.
    QVERIFY(!changed.reactions->at(0).hasReacted);
    QCOMPARE(changed.reactions->at(1).customEmoji->shortcode, u"party"_s);
    QVERIFY(changed.reactions->at(1).customEmoji->urls.md.startsWith(p.h.server.baseUrl().toString()));

    // Files named in a socket send go with the message, and only the sender's own.
    APIClient& benClient = *p.clients.at(u"usr_ben"_s);
    const auto upload = runTask(benClient.uploadAttachment("png", u"plan.png"_s, u"image/png"_s, 8, 6, std::nullopt));
    const auto adaUpload
        = runTask(p.h.client->uploadAttachment("png", u"mine.png"_s, u"image/png"_s, 8, 6, std::nullopt));
    // The task succeeds although the server does not take the message, because the file was
    // uploaded by Ada, not Ben. Success of a socket send therefore says nothing about acceptance;
    // what Ada hears next does.
    QVERIFY(runTask(benSockets.sendMessage(kLeads, u"stolen"_s, std::nullopt, std::nullopt,
                                           QStringList { adaUpload.value->attachmentId }))
                .ok());
    QVERIFY(runTask(benSockets.sendMessage(kLeads, u"plan"_s, std::nullopt, std::nullopt,
                                           QStringList { upload.value->attachmentId }))
                .ok());
    // Both messages left over the same socket in order, so an accepted "stolen" would have arrived
    // first. Two messages heard in total, the second being "plan", shows that it was dropped.
    QTRY_COMPARE(adaHeard.size(), 2);
    QCOMPARE(adaHeard.at(1).content, u"plan"_s);
    QCOMPARE(adaHeard.at(1).attachments->at(0).url, upload.value->url);
    QCOMPARE(runTask(ada.fetchMedia(kLeads)).value->items.at(0).attachment.filename, u"plan.png"_s);

    const auto own = runTask(ada.sendMessage(kLeads, u"thanks"_s));
    QTRY_COMPARE(adaHeard.size(), 3); // the procedure's message reaches the sockets too
    QCOMPARE(adaHeard.at(2).id, own.value->id);
    benSockets.markMessagesRead(kLeads, { own.value->id });
    // QTRY_COMPARE evaluates its expression again on every try, so the procedure is called
    // repeatedly until the read mark sent over the socket has arrived.
    QTRY_COMPARE(runTask(ada.fetchReadBy(own.value->id)).value->size(), 1);
    QCOMPARE(runTask(ben.fetchSidebarSnapshots({ kLeads })).value->at(0).unreadCount, 0);

    // A member removed from the conversation is neither heard nor told.
    QStringList benHeard;
    QObject::connect(&benSockets, &WebSocketService::messageReceived, &benSockets,
                     [&](QString, Message m, std::optional<QString>) { benHeard << m.content; });
    QVERIFY(runTask(ada.removeMember(kLeads, u"usr_ben"_s)).ok());
    (void)runTask(benSockets.sendMessage(kLeads, u"still here?"_s));
    // Sent after Ben's attempt, so it also serves as a marker: when Ada has heard it as her fourth
    // message, anything accepted from Ben should have been heard before it.
    QVERIFY(runTask(ada.sendMessage(kLeads, u"just us"_s)).ok());
    QTRY_COMPARE(adaHeard.size(), 4);
    // A message that must not arrive cannot be waited for, so the test allows a short time in
    // which a wrong delivery to Ben would show.
    QTest::qWait(100);
    QCOMPARE(adaHeard.last().content, u"just us"_s);
    QCOMPARE(benHeard, QStringList());
    const auto& leads = p.store().messages(kLeads);
    // The last stored message is "just us". The one before it is still Ada's "thanks", so nothing
    // from Ben was stored between them.
    QCOMPARE(leads.at(leads.size() - 2).id, own.value->id); // Ben's last try was not taken
}

// Follows the cursor from the newest page back to the first message, then checks that the joined
// pages equal the stored history, without gaps, repeats or changes of order.
void TestConversationService::pagingWalksEveryMessageOnce()
{
    People p(devserver::ConversationSeedSizes { 5, 2000 });
    ConversationService ada = p.ada();
    QList<Message> all;
    std::optional<QString> cursor;
    int pages = 0;
    do {
        // The cursor is empty on the first round, which asks for the newest page. Each nextCursor
        // then leads to the page before it, and an empty one ends the walk.
        const auto page = runTask(ada.fetchMessages(kGeneral, cursor));
        QVERIFY2(page.ok(), "a page failed to decode or was refused");
        QVERIFY(page.value->messages.size() <= ConversationService::kPageSize);
        for (qsizetype i = 1; i < page.value->messages.size(); ++i)
            QVERIFY(page.value->messages[i - 1].createdAt < page.value->messages[i].createdAt);
        // An older page goes before what is shown.
        all = page.value->messages + all;
        cursor = page.value->nextCursor;
        ++pages;
        // Every page, older ones too, reads the conversation.
        QCOMPARE(p.store().unreadCount(kGeneral, u"usr_ada"_s), 0);
    } while (cursor && pages < 100);
    // 2000 messages in 40 pages makes 50 a page. The last page is exactly full, so this also
    // checks that a full final page carries no cursor; one there would lead to a 41st, empty page.
    QCOMPARE(pages, 40);
    QCOMPARE(all.size(), 2000);
    QSet<QString> ids;
    for (qsizetype i = 0; i < all.size(); ++i) {
        // Comparing position by position with the store catches a wrong order across page borders,
        // which the check inside each page cannot see.
        QCOMPARE(all[i].id, p.store().messages(kGeneral).at(i).id);
        ids.insert(all[i].id);
    }
    QCOMPARE(ids.size(), 2000);

    // The history carries every part a message can have.
    const auto has = [&](auto predicate) { return std::any_of(all.cbegin(), all.cend(), predicate); };
    QVERIFY(has([](const Message& m) { return m.replyTo && !m.replyTo->authorName.isEmpty(); }));
    QVERIFY(has(
        [](const Message& m) { return m.reactions && m.reactions->size() == 2 && m.reactions->at(1).customEmoji; }));
    QVERIFY(has([](const Message& m) { return m.linkPreview && m.linkPreview->title; }));
    QVERIFY(
        has([](const Message& m) { return m.attachments && m.attachments->at(0).url.contains(u"/seed-media/"_s); }));
    QVERIFY(has([](const Message& m) { return m.editedAt.has_value(); }));
    // A deleted message stays in the history with its time of deletion but with its text emptied,
    // so it still counts towards the 2000.
    QVERIFY(has([](const Message& m) { return m.deletedAt && m.content.isEmpty(); }));
    QVERIFY(has([](const Message& m) { return m.authorId == u"usr_ada"_s && m.isRead; }));

    // The seeded pictures are served.
    const QUrl picture(all[10].attachments->at(0).url);
    QNetworkReply* reply = HttpSession::manager().get(QNetworkRequest(picture));
    // The spy can be attached after the request starts, since finished is emitted only once the
    // event loop runs, which happens in wait().
    QSignalSpy done(reply, &QNetworkReply::finished);
    QVERIFY(done.wait(3000 * kSlowdown));
    // The reply is deleted only when control returns to the event loop, so reading it on the next
    // line is still valid.
    reply->deleteLater();
    const QByteArray png = reply->readAll();
    QVERIFY(png.startsWith("\x89PNG"));
    // The size stated in the message must equal the number of bytes served, so the seed cannot
    // give a made-up figure.
    QCOMPARE(qint64(png.size()), all[10].attachments->at(0).size);
}

// Reads the gallery one item at a time to test the cursor, with a video sent last so that the
// newest item is known.
void TestConversationService::mediaPagesNewestFirst()
{
    People p;
    ConversationService ada = p.ada();
    const auto upload = runTask(
        p.h.client->uploadAttachment("video", u"clip.mp4"_s, u"video/mp4"_s, std::nullopt, std::nullopt, std::nullopt));
    const auto sent
        = runTask(ada.sendMessage(kGeneral, u"clip"_s, std::nullopt, QList<QString> { upload.value->attachmentId }));
    QVERIFY(sent.ok());

    QList<MediaGalleryItem> items;
    std::optional<QString> cursor;
    bool more = true;
    for (int pages = 0; more && pages < 10; ++pages) {
        const auto page = runTask(ada.fetchMedia(kGeneral, cursor, 1));
        QVERIFY(page.ok());
        QCOMPARE(page.value->items.size(), 1);
        // The cursor and the flag must agree on each page. With three items the flag goes true,
        // true, false, and only the last page has no cursor.
        QCOMPARE(page.value->nextCursor.has_value(), page.value->hasMore);
        items += page.value->items;
        cursor = page.value->nextCursor;
        more = page.value->hasMore;
    }
    QCOMPARE(items.size(), 3); // two seeded pictures and the clip
    QCOMPARE(items[0].attachment.type, AttachmentType::video);
    QCOMPARE(items[0].messageId, sent.value->id);
    // The two seeded pictures follow the clip, newer before older, which shows that the order also
    // holds from one page to the next.
    QVERIFY(items[1].createdAt > items[2].createdAt);
    QCOMPARE(runTask(ada.fetchMedia(kGeneral)).value->hasMore, false);
    QCOMPARE(runTask(ada.fetchMedia(kAdaBen)).value->items.size(), 0);
}

void TestConversationService::pinsTheirOrderAndClose()
{
    People p;
    ConversationService ada = p.ada();
    // Ada starts with three pins at 0, 1 and 2, so a new one goes to the end, at 3. The second
    // call must leave it there and add no duplicate.
    QVERIFY(runTask(ada.pin(kLeads)).ok());
    QVERIFY(runTask(ada.pin(kLeads)).ok()); // already pinned: stays where it is
    // Asks the server for the list each time and writes every pin as "id=position". Sorting the
    // text makes the result independent of the order of the list, which follows activity and not
    // pins.
    const auto positions = [&] {
        QStringList out;
        const auto list = runTask(ada.listConversations(kAcme));
        for (const ConversationPtr& c : *list.value) {
            if (c->isPinned())
                out << u"%1=%2"_s.arg(c->id()).arg(*c->pinPosition());
        }
        out.sort();
        return out;
    };
    QCOMPARE(positions(),
             (QStringList { kAdaBen + u"=1"_s, kGeneral + u"=0"_s, kInitech + u"=2"_s, kLeads + u"=3"_s }));
    // The listed pins swap among the places they held; the others stay.
    QVERIFY(runTask(ada.reorderPins({ kLeads, kAdaBen, kGeneral })).ok());
    QCOMPARE(positions(),
             (QStringList { kAdaBen + u"=1"_s, kGeneral + u"=3"_s, kInitech + u"=2"_s, kLeads + u"=0"_s }));
    // Pins are each person's own.
    QVERIFY(!find(*runTask(p.as(u"usr_ben"_s).listConversations(kAcme)).value, kLeads)->isPinned());
    // Unpinning leaves no gap. The direct message held 1, so the pins above it each move down: the
    // client channel from 2 to 1 and general from 3 to 2.
    QVERIFY(runTask(ada.unpin(kAdaBen)).ok());
    QCOMPARE(positions(), (QStringList { kGeneral + u"=2"_s, kInitech + u"=1"_s, kLeads + u"=0"_s }));

    // Closed: gone from Ada's list until someone writes.
    QVERIFY(runTask(ada.closeConversation(kAdaBen)).ok());
    QVERIFY(!find(*runTask(ada.listConversations(kAcme)).value, kAdaBen));
    QVERIFY(find(*runTask(p.as(u"usr_ben"_s).listConversations(kAcme)).value, kAdaBen));
    QVERIFY(runTask(p.as(u"usr_ben"_s).sendMessage(kAdaBen, u"ping"_s)).ok());
    QVERIFY(find(*runTask(ada.listConversations(kAcme)).value, kAdaBen));
}

void TestConversationService::membersAndChannelChangesNeedTheRole()
{
    People p;
    ConversationService ada = p.ada();
    ConversationService cy = p.as(u"usr_cy"_s);
    const auto members = runTask(cy.fetchMembers(kCrew));
    QVERIFY(members.ok());
    QStringList roles;
    for (const ChannelMember& m : *members.value)
        roles << m.userId + u':' + m.role;
    // The owner is listed first. Ada is only a member in this channel although she owns general,
    // so roles belong to each channel and not to the person.
    QCOMPARE(roles, (QStringList { u"usr_ben:owner"_s, u"usr_ada:member"_s, u"usr_cy:member"_s }));
    QCOMPARE(members.value->at(0).user->email, u"ben@zelk.test"_s);

    // A plain member changes nothing.
    QCOMPARE(ApiHarness::httpStatus(runTask(cy.updateChannel(kCrew, u"Mine"_s, std::nullopt)).error), 403);
    QCOMPARE(ApiHarness::httpStatus(runTask(cy.removeMember(kCrew, u"usr_ada"_s)).error), 403);
    QCOMPARE(ApiHarness::httpStatus(runTask(cy.deleteChannel(kCrew)).error), 403);
    // Nobody removes the owner, not even an admin.
    QCOMPARE(ApiHarness::httpStatus(runTask(p.as(u"usr_ben"_s).removeMember(kGeneral, u"usr_ada"_s)).error), 403);

    // The owner renames, describes, clears the description, removes, archives.
    QVERIFY(runTask(ada.updateChannel(kGeneral, u"  all-hands "_s, u"Company-wide"_s)).ok());
    ConversationPtr general = find(*runTask(ada.listConversations(kAcme)).value, kGeneral);
    QCOMPARE(general->name(), u"all-hands"_s);
    QCOMPARE(general->description(), u"Company-wide"_s);
    // A missing value and an empty one differ. std::nullopt leaves a field as it is, while the
    // empty QString on the next line clears the description, which then reads back as absent.
    QVERIFY(runTask(ada.updateChannel(kGeneral, std::nullopt, std::nullopt)).ok()); // changes nothing
    QVERIFY(runTask(ada.updateChannel(kGeneral, std::nullopt, QString())).ok());
    general = find(*runTask(ada.listConversations(kAcme)).value, kGeneral);
    QCOMPARE(general->name(), u"all-hands"_s);
    QCOMPARE(general->description(), std::nullopt);
    // Ada belongs to this conversation, so it is not a matter of access: a direct message cannot
    // be renamed, and the answer is 400, not 403.
    QCOMPARE(ApiHarness::httpStatus(runTask(ada.updateChannel(kAdaBen, u"Us"_s, std::nullopt)).error), 400);

    QVERIFY(runTask(ada.removeMember(kGeneral, u"usr_dee"_s)).ok());
    QCOMPARE(runTask(ada.fetchMembers(kGeneral)).value->size(), 3);
    // The channel still exists, so Dee, now outside it, gets 403. After the deletion further down
    // even a former member gets 404.
    QCOMPARE(ApiHarness::httpStatus(runTask(p.as(u"usr_dee"_s).fetchMessages(kGeneral)).error), 403);

    // Pinned just before the deletion so that the last check means something: deleting the channel
    // must also remove the pins that point to it.
    QVERIFY(runTask(ada.pin(kLeads)).ok());
    QVERIFY(runTask(ada.deleteChannel(kLeads)).ok());
    QVERIFY(!find(*runTask(ada.listConversations(kAcme)).value, kLeads));
    QCOMPARE(ApiHarness::httpStatus(runTask(p.as(u"usr_ben"_s).fetchMessages(kLeads)).error), 404);
    QVERIFY(!p.store().pinnedAt(u"usr_ada"_s, kLeads));
}

// Tries the posting rule by both ways in, because the procedure and the socket answer a refusal
// differently.
void TestConversationService::adminOnlyChannelTakesPostsFromAdmins()
{
    People p;
    const qsizetype before = p.store().messages(kAnnouncements).size();
    QCOMPARE(ApiHarness::httpStatus(runTask(p.as(u"usr_cy"_s).sendMessage(kAnnouncements, u"me too"_s)).error), 403);

    WebSocketService cySockets(*p.clients.at(u"usr_cy"_s));
    cySockets.connectChat(kAnnouncements, u"usr_cy"_s);
    QTRY_VERIFY(cySockets.chatSocket(kAnnouncements) && cySockets.chatSocket(kAnnouncements)->isOpen());
    // Unlike the procedure, which answers 403, the socket send succeeds and the message is then
    // dropped. Only the unchanged store size shows the refusal.
    QVERIFY(runTask(cySockets.sendMessage(kAnnouncements, u"and over the socket"_s)).ok());
    // Gives the server time to handle the socket message; checking at once would pass even if it
    // were about to be stored.
    QTest::qWait(200);
    QCOMPARE(p.store().messages(kAnnouncements).size(), before);

    QVERIFY(runTask(p.as(u"usr_ben"_s).sendMessage(kAnnouncements, u"Ship day is Friday"_s)).ok()); // an admin
    QCOMPARE(p.store().messages(kAnnouncements).size(), before + 1);
}

void TestConversationService::strangersAreRefused_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<qint64>("status");
    // The bound must match the cases of the switch in the test: 16 operations, 0 to 15, each with
    // and without a token, make 32 rows.
    for (int op = 0; op < 16; ++op) {
        // Operation 15, the snapshots, is the exception: a signed-in stranger gets an answer with
        // the hidden channel left out, so its row expects 200 and not 403.
        QTest::addRow("op %d, not a member", op) << op << true << qint64(op == 15 ? 200 : 403);
        QTest::addRow("op %d, no token", op) << op << false << qint64(401);
    }
}

// Dee is in Acme but not in #leads, and not in Studio Side at all.
void TestConversationService::strangersAreRefused()
{
    QFETCH(int, operation);
    QFETCH(bool, signedIn);
    QFETCH(qint64, status);
    People p;
    APIClient& client = *p.clients.at(u"usr_dee"_s);
    // Dropping the token turns Dee's client into a caller without a session. It happens before the
    // request, and each operation must then fail with 401, before membership matters.
    if (!signedIn)
        runTask(client.setSessionToken(std::nullopt));
    ConversationService dee(client);
    const QString message = p.store().messages(kLeads).first().id;
    // Taken after all set-up, so that any difference at the end can come only from the refused
    // operation.
    const QString before = fingerprint(p.h.server.state());

    std::exception_ptr error;
    switch (operation) {
    // The first two operations act on a workspace, not a channel. They use Studio, since Dee
    // belongs to Acme and would be allowed there.
    case 0:
        error = runTask(dee.listConversations(kStudio)).error;
        break;
    case 1:
        error = runTask(dee.getOrCreateDM(u"usr_ada"_s, kStudio)).error;
        break;
    case 2:
        error = runTask(dee.markAsRead(kLeads)).error;
        break;
    case 3:
        error = runTask(dee.pin(kLeads)).error;
        break;
    case 4:
        error = runTask(dee.unpin(kLeads)).error;
        break;
    case 5:
        error = runTask(dee.reorderPins({ kLeads })).error;
        break;
    case 6:
        error = runTask(dee.closeConversation(kLeads)).error;
        break;
    case 7:
        error = runTask(dee.sendMessage(kLeads, u"hi"_s)).error;
        break;
    case 8:
        error = runTask(dee.fetchMembers(kLeads)).error;
        break;
    case 9:
        error = runTask(dee.fetchMessages(kLeads)).error;
        break;
    case 10:
        error = runTask(dee.fetchMedia(kLeads)).error;
        break;
    case 11:
        // This procedure is given only a message id. The id belongs to leads, so the server has to
        // find the message's channel to know that Dee may not ask.
        error = runTask(dee.fetchReadBy(message)).error;
        break;
    case 12:
        error = runTask(dee.updateChannel(kLeads, u"ours"_s, std::nullopt)).error;
        break;
    case 13:
        error = runTask(dee.deleteChannel(kLeads)).error;
        break;
    case 14:
        error = runTask(dee.removeMember(kLeads, u"usr_ben"_s)).error;
        break;
    case 15: {
        // Sidebar snapshots leave out, unrefused, what the caller may not see.
        const auto snapshots = runTask(dee.fetchSidebarSnapshots({ kLeads, kGeneral }));
        // This row has no error to compare, so it checks that only general came back and returns
        // early. Without a token the whole call is refused and goes on to the common check.
        if (signedIn) {
            QCOMPARE(snapshots.value->size(), 1);
            QCOMPARE(snapshots.value->at(0).channelId, kGeneral);
            return;
        }
        error = snapshots.error;
        break;
    }
    }
    QCOMPARE(ApiHarness::httpStatus(error), status);
    QCOMPARE(fingerprint(p.h.server.state()), before);
}

void TestConversationService::badInputChangesNothing_data()
{
    QTest::addColumn<QString>("procedure");
    QTest::addColumn<QByteArray>("body");
    // A JSON member without braces, so rows can add further members after it and close the object
    // themselves.
    const QByteArray general = "\"channelId\":\"chn_acme_general\"";
    // A message id from the crew channel. Rows use it as a reply target or cursor for general,
    // where it must not be accepted.
    const QByteArray elsewhere = "msg_chn_acme_crew_0001";
    QTest::newRow("list: no workspace") << "conversation/list" << QByteArray("{}");
    QTest::newRow("list: number") << "conversation/list" << QByteArray(R"({"organizationId":5})");
    QTest::newRow("dm: no workspace") << "conversation/dm" << QByteArray(R"({"otherUserId":"usr_cy"})");
    QTest::newRow("snapshots: not a list")
        << "conversation/sidebar-snapshots" << QByteArray(R"({"channelIds":"chn_acme_general"})");
    QTest::newRow("snapshots: numbers") << "conversation/sidebar-snapshots" << QByteArray(R"({"channelIds":[1]})");
    QTest::newRow("read: empty id") << "conversation/read" << QByteArray(R"({"channelId":""})");
    QTest::newRow("pin: not JSON") << "conversation/pin" << QByteArray("{\"channelId\":");
    QTest::newRow("pin: array body") << "conversation/pin" << QByteArray("[\"chn_acme_leads\"]");
    // General is pinned by Ada but crew is not, so one valid id does not carry the other through.
    // The next row repeats a pinned id instead.
    QTest::newRow("reorder: not pinned") << "conversation/reorder-pins"
                                         << QByteArray(R"({"channelIds":["chn_acme_general","chn_acme_crew"]})");
    QTest::newRow("reorder: twice") << "conversation/reorder-pins"
                                    << QByteArray(R"({"channelIds":["chn_acme_general","chn_acme_general"]})");
    QTest::newRow("close: id in a list") << "conversation/close" << QByteArray(R"({"channelId":["chn_acme_general"]})");
    QTest::newRow("send: no content") << "conversation/send"
                                      << "{" + general + "}";
    QTest::newRow("send: number content") << "conversation/send"
                                          << "{" + general + R"(,"content":12})";
    QTest::newRow("send: blank") << "conversation/send"
                                 << "{" + general + R"(,"content":"  "})";
    // One long run of 8001 letters. The row holds only while the length limit is 8000 or less, so
    // raising the limit means changing it too.
    QTest::newRow("send: too long") << "conversation/send"
                                    << "{" + general + R"(,"content":")" + QByteArray(8001, 'a') + "\"}";
    QTest::newRow("send: reply elsewhere") << "conversation/send"
                                           << "{" + general + R"(,"content":"x","replyToId":")" + elsewhere + "\"}";
    QTest::newRow("send: unknown file") << "conversation/send"
                                        << "{" + general + R"(,"content":"x","attachmentIds":["att_nope"]})";
    QTest::newRow("send: file ids as text") << "conversation/send"
                                            << "{" + general + R"(,"content":"x","attachmentIds":"att"})";
    QTest::newRow("members: no id") << "conversation/members" << QByteArray("{}");
    // These bodies ask for markAsRead together with a bad limit. Ada has unread messages in
    // general, so a server that marked them before checking the limit would change the read total
    // and fail the comparison.
    QTest::newRow("messages: limit 0") << "conversation/messages"
                                       << "{" + general + R"(,"limit":0,"markAsRead":true})";
    QTest::newRow("messages: limit fraction") << "conversation/messages"
                                              << "{" + general + R"(,"limit":50.5,"markAsRead":true})";
    QTest::newRow("messages: limit text") << "conversation/messages"
                                          << "{" + general + R"(,"limit":"50","markAsRead":true})";
    // markAsRead has no default: leaving it out is an error, even with a valid limit.
    QTest::newRow("messages: no markAsRead") << "conversation/messages"
                                             << "{" + general + R"(,"limit":50})";
    QTest::newRow("messages: foreign cursor")
        << "conversation/messages"
        << "{" + general + R"(,"limit":50,"markAsRead":true,"cursor":")" + elsewhere + "\"}";
    QTest::newRow("messages: number cursor") << "conversation/messages"
                                             << "{" + general + R"(,"limit":50,"markAsRead":true,"cursor":7})";
    QTest::newRow("media: limit too big") << "conversation/media"
                                          << "{" + general + R"(,"limit":1000})";
    QTest::newRow("media: unknown cursor") << "conversation/media"
                                           << "{" + general + R"(,"limit":50,"cursor":"att_nope"})";
    QTest::newRow("read-by: number") << "conversation/read-by" << QByteArray(R"({"messageId":7})");
    QTest::newRow("update: blank name") << "channel/update"
                                        << "{" + general + R"(,"name":"   "})";
    QTest::newRow("update: long name") << "channel/update"
                                       << "{" + general + R"(,"name":")" + QByteArray(81, 'n') + "\"}";
    // The name is valid and only the 501-letter description is too long. A server that stored the
    // name before checking the description would be caught by the fingerprint.
    QTest::newRow("update: long description")
        << "channel/update"
        << "{" + general + R"(,"name":"ok","description":")" + QByteArray(501, 'd') + "\"}";
    QTest::newRow("update: number name") << "channel/update"
                                         << "{" + general + R"(,"name":5})";
    QTest::newRow("delete: no flag") << "channel/delete"
                                     << "{" + general + "}";
    // The text "false" must not be taken as a boolean; the channel has to survive both this row
    // and the one without the flag.
    QTest::newRow("delete: flag as text") << "channel/delete"
                                          << "{" + general + R"(,"hard":"false"})";
    QTest::newRow("remove: no user") << "channel/remove-member"
                                     << "{" + general + "}";
    QTest::newRow("remove: not a member") << "channel/remove-member"
                                          << "{" + general + R"(,"userId":"usr_studio_noor"})";
    // The text itself is acceptable. It is the padding, 70000 bytes in a member the procedure does
    // not need, that makes the body too large.
    QTest::newRow("oversized") << "conversation/send"
                               << "{" + general + R"(,"content":"x","pad":")" + QByteArray(70000, 'p') + "\"}";
}

// Posts raw bytes instead of using the conversation service, whose typed methods could not produce
// most of these bodies. Each row must give 400, a JSON object with a text under "error", and an
// unchanged fingerprint.
void TestConversationService::badInputChangesNothing()
{
    QFETCH(QString, procedure);
    QFETCH(QByteArray, body);
    People p;
    const QString before = fingerprint(p.h.server.state());
    const ApiHarness::RawReply reply = p.h.postRaw(u"api/rpc/"_s + procedure, body);
    QCOMPARE(reply.status, 400);
    QVERIFY(rec::parseJson(reply.body).toObject().value(u"error"_s).isString());
    QCOMPARE(fingerprint(p.h.server.state()), before);
}

// The generated .moc include has to stay below the class, because Q_OBJECT is used in a .cpp file
// and the generated code needs the full class definition.
ZELK_TEST_GUILESS_MAIN(TestConversationService)
#include "tst_conversation_service.moc"
