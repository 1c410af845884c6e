/*
 * Exercises ChatViewModel against a local development server and a hand-driven clock. Tests about
 * requests take a configured view model from the fixture and can script the server's next replies;
 * tests about merging build a ChatViewModel directly and hand it pages, with no request made. In
 * both cases the results are read from the message list, the layout, the row model and the static
 * message cache, which should agree after a change. The row model runs newest first while the list
 * and layout run oldest first, so row checks count from the other end. Retry and cache delays pass
 * only when a test advances the clock, whereas server replies take real time and are waited for.
 */
#include "ChatFixture.h"
#include "support/LogCapture.h"

#include "api/ConversationService.h"
#include "chat/LocalThumbnailProvider.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

const QString kGeneral = u"chn_acme_general"_s;

// A message still on its way to the server. The author is fixed to usr_ada, the user these tests
// run as, because an optimistic entry is by nature the current user's own.
Message optimistic(const QString& id, qint64 at, const QString& content)
{
    Message m = chatMessage(id, u"usr_ada"_s, at, content);
    m.isOptimistic = true;
    return m;
}

// Gives an entry a display id that differs from its id, as for a message known under one id and
// shown under another. Takes the message by value, so the caller's copy is left alone.
Message withDisplayId(Message m, const QString& displayId)
{
    m._displayId = displayId;
    return m;
}

// Turns a message into a deletion marker: the content is emptied and deletedAt is set 30 seconds
// after creation. The id and createdAt stay, so a page can still carry the marker at the message's
// old place.
Message deleted(Message m)
{
    m.content.clear();
    m.deletedAt = m.createdAt.addSecs(30);
    return m;
}

// Adds one image attachment whose id is built from the message's own. Without a second argument
// the image has only its full URL, which is how the tests reach the case of a quote that must make
// do with the full picture.
Message withPicture(Message m, std::optional<QString> thumbnailUrl = std::nullopt)
{
    Attachment image;
    image.id = u"att_"_s + m.id;
    image.url = u"https://zelk.test/full.png"_s;
    image.thumbnailUrl = std::move(thumbnailUrl);
    m.attachments = QList { image };
    return m;
}

// A reply to `quoted` whose quote has no picture yet.
Message quoting(Message reply, const Message& quoted)
{
    reply.replyToId = quoted.id;
    reply.replyTo = ReplyInfo { quoted.id, QString(), quoted.authorId, QString(), std::nullopt };
    return reply;
}

// The first row of the list model that is not the layout's entry for it,
// or nothing when every row is.
QString rowNotOfLayout(const ChatViewModel& vm)
{
    // Row r stands for layout entry size - 1 - r: with three entries, row 0 is compared with entry
    // 2 and row 2 with entry 0. The layout entry then leads to its message through messageIndex,
    // so all three structures are checked against each other.
    const QList<MessageLayoutInfo>& layout = vm.messageLayout();
    const ChatMessagesModel* model = vm.messagesModel();
    // Compared first because the loop below computes its layout index from the row number; with
    // more rows than entries that index would become negative.
    if (model->rowCount() != layout.size())
        return u"%1 rows for %2 entries"_s.arg(model->rowCount()).arg(layout.size());
    // Stops at the first row that differs in id, flags or message content and names it. Callers
    // compare the result with an empty string, so a failing test prints the row instead of a bare
    // false.
    for (int r = 0; r < model->rowCount(); ++r) {
        const MessageLayoutInfo& info = layout.at(layout.size() - 1 - r);
        const QModelIndex i = model->index(r);
        if (model->rowIdAt(r) != info.id || model->messageAt(r).id != vm.messages().at(info.messageIndex).id
            || i.data(ChatMessagesModel::IsFirstInGroupRole).toBool() != info.isFirstInGroup
            || i.data(ChatMessagesModel::IsLastInGroupRole).toBool() != info.isLastInGroup
            || i.data(ChatMessagesModel::ShowDateSeparatorRole).toBool() != info.showDateSeparator
            || i.data(ChatMessagesModel::IsFromCurrentUserRole).toBool() != info.isFromCurrentUser
            || !(model->messageAt(r) == vm.messages().at(info.messageIndex)))
            return u"row %1 (%2)"_s.arg(r).arg(model->rowIdAt(r));
    }
    return {};
}

// What the server changes between two openings of a conversation.
enum class ServerChange { oneMore, edit, deletion, newDay, oneGoneOneMore };

// Collects the captured lines containing the needle, so that a test can show that something was
// not logged at all.
QStringList linesWith(const LogCapture& log, const QString& needle)
{
    QStringList found;
    for (const QString& line : log.lines()) {
        if (line.contains(needle))
            found.append(line);
    }
    return found;
}

} // namespace

// QtTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Since the Q_OBJECT class is declared in a source file, its moc output has
// to be included at the end.
class TestChatViewModel : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatFixture> f;

    // Counts what the server has received for one procedure since the fixture was made, including
    // requests a test posts by hand. The dotted name becomes a path: conversation.messages is
    // looked up as /api/rpc/conversation/messages.
    qsizetype requestsTo(const QString& procedure) const
    {
        const QString path = u"/api/rpc/"_s + QString(procedure).replace(u'.', u'/');
        qsizetype count = 0;
        for (const devserver::HttpRequest& r : f->harness.control().requests())
            count += r.path == path ? 1 : 0;
        return count;
    }

private Q_SLOTS:
    // Runs before each test and before each data row, so every row starts with its own fixture,
    // request log and clock; cleanup drops them again.
    void init() { f = std::make_unique<ChatFixture>(); }
    void cleanup() { f.reset(); }

    // ---- Loading the newest page ----

    void cachedListShowsAtOnceAndThePageReplacesIt()
    {
        // Carries the id of the newest message on the server but other content. After the load the
        // list must end with the server's content under that id, which shows that the cached copy
        // was replaced and not kept beside it.
        Message stale = chatMessage(u"msg_chn_acme_general_0100"_s, u"usr_ben"_s, 0, u"before the edit"_s);
        // Must come before the view model is made: the constructor fills the list, layout and rows
        // from this cache, as the three checks below show before any load has started.
        ChatViewModel::messageCache().insert(kGeneral, { stale });
        auto vm = f->viewModel(chatConversation(kGeneral, ChannelType::publicChannel));
        QCOMPARE(vm->messages().size(), 1);
        QCOMPARE(vm->messageLayout().size(), 1);
        QCOMPARE(vm->messagesModel()->rowCount(), 1);

        LogCapture log;
        QSignalSpy loading(vm.get(), &ChatViewModel::isLoadingChanged);
        QVERIFY(runTask(vm->loadMessages()).ok());
        // With cached entries on screen the loading state never flips, so the user sees no spinner
        // while the page is fetched.
        QCOMPARE(loading.count(), 0);
        QVERIFY(log.contains(u"[ChatViewModel] Showing 1 cached messages for channel: chn_acme_general"_s));
        QVERIFY(
            log.contains(u"[ChatViewModel] Loaded 50 messages for channel: chn_acme_general (hasMoreOlder=true)"_s));
        // The channel is seeded with 100 messages and a page holds 50, so the newest page is the
        // second half of the server's ids. Its first entry, number 51, becomes the cursor for the
        // next older page.
        QCOMPARE(idsOf(vm->messages()), serverIds(f->harness, kGeneral).mid(50));
        QVERIFY(vm->messages().last().content != stale.content);
        QCOMPARE(vm->messagesModel()->rowCount(), 50);
        QCOMPARE(ChatViewModel::messageCache().value(kGeneral), vm->messages());
        QVERIFY(vm->hasMoreOlder());
        QCOMPARE(vm->oldestCursor(), u"msg_chn_acme_general_0051"_s);
    }

    void bothAttemptsRefused_data()
    {
        QTest::addColumn<bool>("cached");
        QTest::newRow("nothing shown") << false;
        QTest::newRow("cached entries shown") << true;
    }
    void bothAttemptsRefused()
    {
        QFETCH(bool, cached);
        if (cached)
            ChatViewModel::messageCache().insert(kGeneral, { chatMessage(u"m1"_s, u"usr_ben"_s, 0) });
        auto vm = f->viewModel(chatConversation(kGeneral, ChannelType::publicChannel));
        // Two refusals, one for each attempt. A third request would find no scripted reply left,
        // and the count at the end of the test would give it away.
        f->script(u"conversation.messages"_s, devserver::HttpReply::error(503, u"down"_s), 2);

        QList<QPair<qint64, QString>> failures;
        // Each failure is stored with the time on the fixture's clock, not the wall clock, so the
        // gap between the two attempts can be compared exactly. The previous sink is put back once
        // both have been seen.
        const Log::Sink previous = Log::setSink([&](const QString& line) {
            if (line.contains(u"Failed to load messages"_s))
                failures.append({ f->clock.now(), line });
        });
        auto task = vm->loadMessages();
        QVERIFY(QTest::qWaitFor([&] { return failures.size() == 1; }, 3000 * kSlowdown));
        // Between the attempts the view model still counts as loading, but only when there was
        // nothing to show.
        QCOMPARE(vm->isLoading(), !cached);
        // Stops one millisecond short of the retry delay. The real wait after it gives a retry
        // that came too early the time to reach the server and be logged; the last millisecond
        // then has to set it off.
        f->clock.advance(ChatViewModel::kRetryDelayMs - 1);
        QTest::qWait(50);
        QCOMPARE(failures.size(), 1);
        f->clock.advance(1);
        QVERIFY(QTest::qWaitFor([&] { return failures.size() == 2; }, 3000 * kSlowdown));
        // The second failure is logged from inside the load, so the event loop gets a moment for
        // the load to finish before its final state is read.
        QTest::qWait(20);
        Log::setSink(previous);

        QVERIFY(failures.at(0).second.startsWith(u"[ChatViewModel] Failed to load messages (attempt 1): "_s));
        QVERIFY(failures.at(1).second.startsWith(u"[ChatViewModel] Failed to load messages (attempt 2): "_s));
        QCOMPARE(failures.at(1).first - failures.at(0).first, ChatViewModel::kRetryDelayMs);
        // The error is for an empty screen only. With cached entries shown, loadError stays unset
        // and the failure is visible only in the log.
        QCOMPARE(vm->loadError(), cached ? std::nullopt : std::optional(u"Failed to load messages"_s));
        QCOMPARE(vm->isLoading(), false);
        QCOMPARE(requestsTo(u"conversation.messages"_s), 2);
    }

    void aSecondAttemptThatSucceedsAppliesItsPage()
    {
        auto vm = f->viewModel(chatConversation(kGeneral, ChannelType::publicChannel));
        // Only the first request is refused; the second is answered by the server from its own
        // data, which gives the usual 50 messages.
        f->script(u"conversation.messages"_s, devserver::HttpReply::error(500, u"boom"_s), 1);
        LogCapture log;
        auto task = vm->loadMessages();
        // The clock may only be advanced once the first failure is logged. Advanced earlier, the
        // time would pass before the retry delay had begun, and the second attempt would never
        // come.
        QVERIFY(QTest::qWaitFor([&] { return log.contains(u"(attempt 1)"_s); }, 3000 * kSlowdown));
        f->clock.advance(ChatViewModel::kRetryDelayMs);
        QVERIFY(QTest::qWaitFor([&] { return !vm->isLoading(); }, 3000 * kSlowdown));
        QCOMPARE(vm->messages().size(), 50);
        QCOMPARE(vm->loadError(), std::nullopt);
    }

    // Two overlapping loads: the one started last wins, whenever the other's
    // reply arrives.
    void anOvertakenLoadChangesNothing()
    {
        auto vm = f->viewModel(chatConversation(kGeneral, ChannelType::publicChannel));
        // The first reply is late and stale: an edit undone, a deleted message back.
        const auto raw = f->harness.postRaw(
            u"api/rpc/conversation/messages"_s,
            QJsonDocument(QJsonObject { { u"channelId"_s, kGeneral }, { u"limit"_s, 50 }, { u"markAsRead"_s, true } })
                .toJson());
        QCOMPARE(raw.status, 200);
        QJsonObject stale = QJsonDocument::fromJson(raw.body).object();
        QJsonArray messages = stale.value(u"messages"_s).toArray();
        QCOMPARE(messages.size(), 50);
        QJsonObject last = messages.last().toObject();
        last.insert(u"content"_s, u"before the edit"_s);
        messages.replace(messages.size() - 1, last);
        stale.insert(u"messages"_s, messages);
        devserver::HttpReply late = devserver::HttpReply::json(200, stale);
        late.delayMs = 300;
        f->script(u"conversation.messages"_s, late, 1);

        auto first = vm->loadMessages();
        // Two requests are the one posted by hand and the first load's. Waiting for it makes sure
        // the first load has taken the scripted late reply before the second load starts;
        // otherwise the second could take it.
        QVERIFY(QTest::qWaitFor([&] { return requestsTo(u"conversation.messages"_s) == 2; }, 3000 * kSlowdown));
        auto second = vm->loadMessages();
        QVERIFY(QTest::qWaitFor([&] { return vm->messages().size() == 50; }, 3000 * kSlowdown));
        const QList<Message> applied = vm->messages();
        QSignalSpy changed(vm.get(), &ChatViewModel::messagesChanged);
        QSignalSpy loading(vm.get(), &ChatViewModel::isLoadingChanged);
        // The late reply is held back for 300 ms, so half a second lets it arrive while both spies
        // listen. Neither the list nor the loading state may react to it.
        QTest::qWait(500);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(loading.count(), 0);
        QCOMPARE(vm->messages(), applied);
        QVERIFY(vm->messages().last().content != u"before the edit"_s);
    }

    // A screen that goes ends its loads on the shared client, where they ran
    // on until the server answered (or for good, once the application went).
    void aViewModelThatGoesEndsItsLoads_data()
    {
        QTest::addColumn<QString>("procedure");
        QTest::newRow("page") << u"conversation.messages"_s;
        QTest::newRow("members") << u"conversation.members"_s;
    }
    void aViewModelThatGoesEndsItsLoads()
    {
        QFETCH(QString, procedure);
        devserver::HttpReply stalled = devserver::HttpReply::json(200, QJsonObject());
        // Far longer than the test waits, so the load can only finish in time by being ended from
        // this side.
        stalled.delayMs = 60'000;
        f->script(procedure, stalled);
        auto vm = f->viewModel(chatConversation(kGeneral, ChannelType::publicChannel));
        // The task is held by the test and not by the view model, so its end can still be observed
        // after the view model is gone.
        QCoro::Task<void> load
            = procedure == u"conversation.members"_s ? vm->fetchChannelMembers() : vm->loadMessages();
        // The view model may go only once the request has reached the server; before that, the
        // test would not cover a load in flight.
        QVERIFY(QTest::qWaitFor([&] { return requestsTo(procedure) == 1; }, 3000 * kSlowdown));
        vm.reset();
        // Well inside the client's own time-out, which would end it too.
        static_assert(1000 * kSlowdown < ApiHarness::kTimeout.count());
        QTRY_VERIFY_WITH_TIMEOUT(load.isReady(), 1000 * kSlowdown);
        // Ending the load must not look like a failed attempt, which would bring a second request.
        QCOMPARE(requestsTo(procedure), 1);
    }

    // ---- Applying a page ----

    void applyLoadedPage_data()
    {
        QTest::addColumn<bool>("selfChat");
        QTest::addColumn<QList<Message>>("entries");
        QTest::addColumn<QList<Message>>("page");
        QTest::addColumn<QStringList>("expected");

        const QString ada = u"usr_ada"_s, ben = u"usr_ben"_s;
        // The entry's id is srv_9, yet the page copy with id tmp_1 matches its display id.
        // Matching by id alone would leave both in the list.
        QTest::newRow("a page copy with an entry's display id replaces it")
            << false << QList { withDisplayId(chatMessage(u"srv_9"_s, ada, 50), u"tmp_1"_s) }
            << QList { chatMessage(u"tmp_1"_s, ada, 50) } << QStringList { u"tmp_1"_s };
        // o1, o2 and p3 all lie at 500. The page's entry comes first among equal times and the two
        // survivors keep their own order behind it, giving p1, p3, o1, o2, p2.
        QTest::newRow("optimistic survivors sorted by time, equal times in order")
            << false << QList { optimistic(u"o1"_s, 500, u"first"_s), optimistic(u"o2"_s, 500, u"second"_s) }
            << QList { chatMessage(u"p1"_s, ben, 100), chatMessage(u"p3"_s, ben, 500), chatMessage(u"p2"_s, ben, 600) }
            << QStringList { u"p1"_s, u"p3"_s, u"o1"_s, u"o2"_s, u"p2"_s };
        // Sorting is only needed when kept entries have to be merged in. Here p1 is replaced by
        // its page copy, nothing else is kept, and the server's order p2, p1 stands.
        QTest::newRow("no survivor: the page as received, even unsorted")
            << false << QList { chatMessage(u"p1"_s, ben, 100) }
            << QList { chatMessage(u"p2"_s, ben, 600), chatMessage(u"p1"_s, ben, 100) }
            << QStringList { u"p2"_s, u"p1"_s };
        QTest::newRow("self chat") << true << QList<Message>()
                                   << QList { chatMessage(u"p1"_s, ada, 100), chatMessage(u"p2"_s, ada, 200) }
                                   << QStringList { u"p1"_s, u"p2"_s };

        // A missed echo: the page's copy takes the optimistic entry's place.
        const QList<Message> pending { optimistic(u"o1"_s, 1000, u"hello"_s) };
        // The copy may be up to a minute older than the optimistic entry, which allows for clocks
        // that disagree: 1000 - 950 is 50 seconds, so p1 replaces o1.
        QTest::newRow("missed echo, copy 50 s earlier")
            << false << pending << QList { chatMessage(u"p1"_s, ada, 950, u"hello"_s) } << QStringList { u"p1"_s };
        QTest::newRow("missed echo, copy later")
            << false << pending << QList { chatMessage(u"p1"_s, ada, 2000, u"hello"_s) } << QStringList { u"p1"_s };
        // 1000 - 939 is 61 seconds, just past the limit, so both messages stay and are sorted by
        // time. The row before it shows that a later copy is not held to that minute: there it
        // lies 1000 seconds after the entry.
        QTest::newRow("missed echo, copy over a minute earlier is another message")
            << false << pending << QList { chatMessage(u"p1"_s, ada, 939, u"hello"_s) }
            << QStringList { u"p1"_s, u"o1"_s };
        QTest::newRow("missed echo, another author")
            << false << pending << QList { chatMessage(u"p1"_s, ben, 1000, u"hello"_s) }
            << QStringList { u"p1"_s, u"o1"_s };
        // Someone may send the same text twice. The single copy p1 uses up the first pending
        // entry, o1, and o2 must remain, since its own copy has not come yet.
        QTest::newRow("missed echo, one copy for one entry")
            << false << QList { optimistic(u"o1"_s, 1000, u"hello"_s), optimistic(u"o2"_s, 1001, u"hello"_s) }
            << QList { chatMessage(u"p1"_s, ada, 1000, u"hello"_s) } << QStringList { u"p1"_s, u"o2"_s };
        // p1 already stands for the entry with its own id, so it cannot also stand for o2. Without
        // that rule a second, identical message still being sent would vanish from the screen.
        QTest::newRow("missed echo, a copy that replaced an entry by id is taken")
            << false << QList { chatMessage(u"p1"_s, ada, 1000, u"hello"_s), optimistic(u"o2"_s, 1001, u"hello"_s) }
            << QList { chatMessage(u"p1"_s, ada, 1000, u"hello"_s) } << QStringList { u"p1"_s, u"o2"_s };

        // Deleted while offline: inside the page's span yet not in it.
        QTest::newRow("deleted offline") << false
                                         << QList { chatMessage(u"older"_s, ben, 50), chatMessage(u"gone"_s, ben, 300),
                                                    chatMessage(u"live"_s, ben, 900),
                                                    optimistic(u"o1"_s, 400, u"mine"_s) }
                                         << QList { chatMessage(u"p1"_s, ben, 100), chatMessage(u"p2"_s, ben, 500),
                                                    chatMessage(u"p3"_s, ben, 800) }
                                         << QStringList { u"older"_s, u"p1"_s, u"o1"_s, u"p2"_s, u"p3"_s, u"live"_s };
        // The deletion marker removes the known entry p2 and is not shown itself, leaving p1 and
        // p3.
        QTest::newRow("deleted in the page")
            << false << QList { chatMessage(u"p2"_s, ben, 500) }
            << QList { chatMessage(u"p1"_s, ben, 100), deleted(chatMessage(u"p2"_s, ben, 500)),
                       chatMessage(u"p3"_s, ben, 800) }
            << QStringList { u"p1"_s, u"p3"_s };
    }
    void applyLoadedPage()
    {
        QFETCH(bool, selfChat);
        QFETCH(QList<Message>, entries);
        QFETCH(QList<Message>, page);
        QFETCH(QStringList, expected);
        // Never configured, so no request is involved and the page goes straight into the merge.
        // The rows are laid out from the old entries first, which makes the row model go through a
        // real change when the page is applied.
        ChatViewModel vm(chatConversation(u"chn_test"_s, selfChat ? ChannelType::selfChat : ChannelType::group),
                         u"usr_ada"_s, f->clock);
        vm.setMessages(entries);
        vm.rebuildMessageLayout();
        vm.applyLoadedPage(page, u"cursor"_s);
        QCOMPARE(idsOf(vm.messages()), expected);
        for (const Message& m : vm.messages()) {
            // Each entry must leave the merge prepared for display, the kept ones as well as those
            // from the page.
            QVERIFY(m.cachedAttributedContent);
            if (selfChat)
                QVERIFY(m.isRead);
        }
        QCOMPARE(vm.messageLayout().size(), expected.size());
        QCOMPARE(vm.messagesModel()->rowCount(), int(expected.size()));
        QCOMPARE(ChatViewModel::messageCache().value(u"chn_test"_s), vm.messages());
    }

    // A reload whose page brings nothing new still shows what preparing the
    // kept entries again changes: the user's own links, a quote's picture.
    void keptEntriesChangedOnlyByPreparingShow_data()
    {
        QTest::addColumn<bool>("withPage");
        QTest::newRow("the newest entry again, after the kept ones") << true;
        QTest::newRow("an empty page") << false;
    }
    void keptEntriesChangedOnlyByPreparingShow()
    {
        QFETCH(bool, withPage);
        ChatViewModel vm(chatConversation(u"chn_test"_s, ChannelType::group), u"usr_ada"_s, f->clock);
        // Four entries of which two are out of date: m1 holds the user's own link but is prepared
        // below as someone else's, and m3 quotes m2 without its picture. m2 and m4 need no change.
        const Message own = chatMessage(u"m1"_s, u"usr_ada"_s, 10, u"see https://zelk.test"_s);
        const Message picture = withPicture(chatMessage(u"m2"_s, u"usr_ben"_s, 20), u"https://zelk.test/thumb.png"_s);
        const Message reply = quoting(chatMessage(u"m3"_s, u"usr_ben"_s, 30), picture);
        const Message newest = chatMessage(u"m4"_s, u"usr_ben"_s, 40);
        QList<Message> entries { own, picture, reply, newest };
        // Prepared while the user was unknown: nothing reads as their own.
        for (Message& m : entries)
            m.cachedAttributedContent = ChatViewModel::linkifiedContent(m.content, false);
        vm.setMessages(entries);
        vm.rebuildMessageLayout();

        QSignalSpy changed(vm.messagesModel(), &QAbstractItemModel::dataChanged);
        RowMirror mirror(vm.messagesModel());
        // The newest entry spans only its own time, 40, so the three earlier ones are kept; an
        // empty page has no span and removes nothing. Either way the list keeps its ids, and a
        // check of ids alone would report nothing to do.
        vm.applyLoadedPage(withPage ? QList { newest } : QList<Message>(), std::nullopt);
        QCOMPARE(mirror.mismatch(), QString());
        QCOMPARE(vm.messages().at(0).cachedAttributedContent->links().at(0).underline, RichText::Underline::single);
        QCOMPARE(vm.messages().at(2).replyTo->thumbnailUrl, u"https://zelk.test/thumb.png"_s);
        // With four entries, list index 0 is row 3 and index 2 is row 1. Both rows are read
        // through the model to show that the prepared values reached it and not just the list.
        QCOMPARE(vm.messagesModel()->messageAt(3).cachedAttributedContent, vm.messages().at(0).cachedAttributedContent);
        QCOMPARE(vm.messagesModel()->messageAt(1).replyTo, vm.messages().at(2).replyTo);
        // One notification for m1 and one for m3, whose rows do not touch. The two unchanged rows
        // must not be reported.
        QCOMPARE(changed.count(), 2);
    }

    // A shown quote of a message only an older page brings gets its picture,
    // and its row shows it.
    void anOlderPageGivesAShownQuoteItsPicture()
    {
        ChatViewModel vm(chatConversation(u"chn_test"_s, ChannelType::group), u"usr_ada"_s, f->clock);
        const Message picture = withPicture(chatMessage(u"m1"_s, u"usr_ben"_s, 10));
        const Message reply = quoting(chatMessage(u"m3"_s, u"usr_cy"_s, 300), picture);
        // The reply arrives while the message it quotes is still unknown, so the quote has no
        // picture to take yet. The cursor m2 marks the place where the older page will join.
        vm.applyLoadedPage({ chatMessage(u"m2"_s, u"usr_ben"_s, 200), reply }, u"m2"_s);
        RowMirror mirror(vm.messagesModel());
        vm.applyOlderPage({ picture }, std::nullopt);
        QCOMPARE(idsOf(vm.messages()), (QStringList { u"m1"_s, u"m2"_s, u"m3"_s }));
        // The quoted image has no thumbnail of its own, so its full URL is used. Where a thumbnail
        // URL is present, as in the test before this one, that one is taken.
        QCOMPARE(vm.messages().at(2).replyTo->thumbnailUrl, u"https://zelk.test/full.png"_s);
        QCOMPARE(mirror.mismatch(), QString());
    }

    void ownLinksAreUnderlined()
    {
        ChatViewModel vm(chatConversation(u"chn_test"_s, ChannelType::group), u"usr_ada"_s, f->clock);
        vm.applyLoadedPage({ chatMessage(u"p1"_s, u"usr_ada"_s, 0, u"see https://zelk.test/a."_s),
                             chatMessage(u"p2"_s, u"usr_ben"_s, 1, u"or www.zelk.test"_s) },
                           std::nullopt);
        const RichText own = *vm.messages().at(0).cachedAttributedContent;
        const RichText other = *vm.messages().at(1).cachedAttributedContent;
        // A span is a start and a length: "see " puts the link at 4, and 19 characters leave the
        // closing full stop out. In the other message "or " puts it at 3 with 13 characters, and
        // the target gains the scheme the text lacks. Only the current user's link is underlined.
        const QList<RichText::LinkSpan> ownLinks { { 4, 19, u"https://zelk.test/a"_s, RichText::Underline::single } };
        const QList<RichText::LinkSpan> otherLinks { { 3, 13, u"http://www.zelk.test"_s, RichText::Underline::none } };
        QCOMPARE(own.links(), ownLinks);
        QCOMPARE(other.links(), otherLinks);
        QVERIFY(!vm.hasMoreOlder());
    }

    // ---- Laying out again ----

    // The screen opens on the cached list and the page brings the same: the
    // layout shown stands, and no row is told of a change.
    void theSameListAgainIsNotLaidOutAgain()
    {
        // This view model lives for one statement. Its load fills the shared cache, from which the
        // next one opens.
        QVERIFY(runTask(f->viewModel(chatConversation(kGeneral, ChannelType::publicChannel))->loadMessages()).ok());
        // Made without configuring, so that the spies below are in place before configure and the
        // load get their chance to lay out again.
        ChatViewModel vm(chatConversation(kGeneral, ChannelType::publicChannel), u"usr_ada"_s, f->clock);
        const QList<MessageLayoutInfo> shown = vm.messageLayout();
        QCOMPARE(shown.size(), 50);
        QSignalSpy laidOut(&vm, &ChatViewModel::messageLayoutChanged);
        QSignalSpy changed(vm.messagesModel(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(vm.messagesModel(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(vm.messagesModel(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(vm.messagesModel(), &QAbstractItemModel::rowsMoved);
        const qsizetype asked = requestsTo(u"conversation.messages"_s);

        vm.configure(f->state.get());
        QVERIFY(runTask(vm.loadMessages()).ok());
        // Proves that a page really was fetched and compared. Without it the zero counts below
        // would also hold if no load had taken place.
        QCOMPARE(requestsTo(u"conversation.messages"_s), asked + 1);
        QCOMPARE(laidOut.count(), 0);
        QCOMPARE(changed.count() + inserted.count() + removed.count() + moved.count(), 0);
        QCOMPARE(vm.messageLayout(), shown);
        QCOMPARE(rowNotOfLayout(vm), QString());

        // Laying out on request still happens, and notifies.
        vm.rebuildMessageLayout();
        QCOMPARE(laidOut.count(), 1);
        QCOMPARE(vm.messageLayout(), shown);
    }

    // The page differs from the cached list: laid out once, from the page.
    void aChangedListIsLaidOut_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("one more message") << int(ServerChange::oneMore);
        QTest::newRow("an edit") << int(ServerChange::edit);
        QTest::newRow("a deletion") << int(ServerChange::deletion);
        QTest::newRow("a new day") << int(ServerChange::newDay);
        // As many entries as before, yet not the same ones.
        QTest::newRow("one gone, one more") << int(ServerChange::oneGoneOneMore);
    }
    void aChangedListIsLaidOut()
    {
        QFETCH(int, change);
        // Caches the newest page as it is before the server changes; what the second view model
        // shows first is therefore out of date on purpose.
        QVERIFY(runTask(f->viewModel(chatConversation(kGeneral, ChannelType::publicChannel))->loadMessages()).ok());
        devserver::ConversationStore& store = f->harness.server.state().conversations;
        const devserver::DevMessage last = store.messages(kGeneral).last();
        // Tenth from the end, so it lies well inside the newest page. A message outside it would
        // not show up as changed in the reload.
        const devserver::DevMessage middle = store.messages(kGeneral).at(store.messages(kGeneral).size() - 10);
        const QDateTime now = last.createdAt.addSecs(5);
        QString newId;
        switch (ServerChange(change)) {
        case ServerChange::oneGoneOneMore:
            // The removal and the new message both happen for this case, hence the fall through to
            // the posting below.
            QVERIFY(store.remove(middle.id, middle.authorId, now));
            [[fallthrough]];
        case ServerChange::oneMore:
        case ServerChange::newDay: {
            // The same author posts either five seconds or a full day after the last message. That
            // gap alone decides whether the new message joins the last group or opens a new date,
            // as checked further down.
            const QDateTime at = ServerChange(change) == ServerChange::newDay ? last.createdAt.addDays(1) : now;
            const auto posted = store.post({ kGeneral, last.authorId, u"one more"_s, {}, {}, at });
            QVERIFY(std::holds_alternative<const devserver::DevMessage*>(posted));
            newId = std::get<const devserver::DevMessage*>(posted)->id;
            break;
        }
        case ServerChange::edit:
            QVERIFY(store.edit(last.id, last.authorId, u"edited"_s, now));
            break;
        case ServerChange::deletion:
            QVERIFY(store.remove(middle.id, middle.authorId, now));
            break;
        }

        ChatViewModel vm(chatConversation(kGeneral, ChannelType::publicChannel), u"usr_ada"_s, f->clock);
        const QList<MessageLayoutInfo> shown = vm.messageLayout();
        QSignalSpy laidOut(&vm, &ChatViewModel::messageLayoutChanged);
        RowMirror mirror(vm.messagesModel());
        vm.configure(f->state.get());
        QVERIFY(runTask(vm.loadMessages()).ok());

        // One notification for configure and the load together, even though the entries are first
        // shown from the cache.
        QCOMPARE(laidOut.count(), 1);
        // The expected layout is built from scratch out of the final list, so anything left over
        // from the cached layout shows up as a difference.
        QCOMPARE(vm.messageLayout(), MessageLayout::build(vm.messages(), false, u"usr_ada"_s, QTimeZone::utc()));
        QCOMPARE(rowNotOfLayout(vm), QString());
        QCOMPARE(mirror.mismatch(), QString());
        const ChatMessagesModel* model = vm.messagesModel();
        switch (ServerChange(change)) {
        case ServerChange::oneMore:
            QCOMPARE(model->rowIdAt(0), newId);
            // The new message follows the last one by the same author after five seconds, so it
            // continues that group. The former newest row, now row 1, has to give up its
            // end-of-group flag although its message did not change.
            QVERIFY(!model->index(0).data(ChatMessagesModel::IsFirstInGroupRole).toBool());
            QVERIFY(!model->index(1).data(ChatMessagesModel::IsLastInGroupRole).toBool());
            break;
        case ServerChange::newDay:
            QCOMPARE(model->rowIdAt(0), newId);
            // A day later the message gets a date separator, which also closes the group before
            // it, in spite of the author being the same.
            QVERIFY(model->index(0).data(ChatMessagesModel::ShowDateSeparatorRole).toBool());
            QVERIFY(model->index(1).data(ChatMessagesModel::IsLastInGroupRole).toBool());
            break;
        case ServerChange::edit:
            // An edit changes neither grouping nor dates, so the layout comes out equal to the one
            // shown. The new text must reach the row all the same.
            QCOMPARE(vm.messageLayout(), shown);
            QCOMPARE(model->index(0).data(ChatMessagesModel::ContentRole).toString(), u"edited"_s);
            break;
        case ServerChange::deletion:
            QCOMPARE(vm.messageLayout().size(), shown.size() - 1);
            QCOMPARE(model->rowOf(middle.id), -1);
            break;
        case ServerChange::oneGoneOneMore:
            QCOMPARE(vm.messageLayout().size(), shown.size());
            QCOMPARE(model->rowIdAt(0), newId);
            QCOMPARE(model->rowOf(middle.id), -1);
            break;
        }
    }

    // Built for one user or zone, shown for another: the flags follow.
    void aChangedInputIsLaidOut_data()
    {
        QTest::addColumn<QString>("builtFor");
        QTest::addColumn<QByteArray>("zone");
        // In the first row only the user differs, which flips whose messages these are; in the
        // second only the zone differs, which moves a date boundary.
        QTest::newRow("another user") << u"usr_ben"_s << QByteArray("UTC");
        QTest::newRow("another time zone") << u"usr_ada"_s << QByteArray("Europe/Berlin");
    }
    void aChangedInputIsLaidOut()
    {
        QFETCH(QString, builtFor);
        QFETCH(QByteArray, zone);
        // 21:30 and 22:30 UTC: one day there, two in Berlin.
        ChatViewModel::messageCache().insert(
            u"chn_test"_s, { chatMessage(u"m1"_s, u"usr_ada"_s, 45'000), chatMessage(u"m2"_s, u"usr_ada"_s, 48'600) });
        ChatViewModel vm(chatConversation(u"chn_test"_s, ChannelType::group), builtFor, f->clock);
        const QList<MessageLayoutInfo> shown = vm.messageLayout();
        QSignalSpy laidOut(&vm, &ChatViewModel::messageLayoutChanged);
        // Set after the view model has built its layout and before configure, which is where the
        // changed zone or user has to be noticed. No page is loaded here.
        LocalTimeZone::setOverride(QTimeZone(zone));
        vm.configure(f->state.get());
        QCOMPARE(laidOut.count(), 1);
        const QList<MessageLayoutInfo> expected
            = MessageLayout::build(vm.messages(), false, u"usr_ada"_s, QTimeZone(zone));
        // Guards the test itself: if the input made no difference to the layout, the comparison
        // after it would prove nothing.
        QVERIFY(expected != shown);
        QCOMPARE(vm.messageLayout(), expected);
        QCOMPARE(rowNotOfLayout(vm), QString());
    }

    // ---- Older pages ----

    void olderPagesMergeWithoutDuplicates()
    {
        auto vm = f->viewModel(chatConversation(kGeneral, ChannelType::publicChannel));
        QVERIFY(runTask(vm->loadMessages()).ok());
        const QStringList server = serverIds(f->harness, kGeneral);
        // Two of the older page already known (as a socket arrival would bring them).
        QList<Message> list = vm->messages();
        // A copy of the oldest shown message takes on an id from the server's older half. Of the
        // 50 entries fetched next, 49 are therefore new, and 50 + 1 + 49 gives the 100 expected
        // below.
        Message known = list.first();
        known.id = server.at(10);
        known.createdAt = known.createdAt.addSecs(1);
        list.append(known);
        vm->setMessages(list);
        vm->rebuildMessageLayout();

        LogCapture log;
        QVERIFY(runTask(vm->loadOlderMessages()).ok());
        QCOMPARE(vm->messages().size(), 100);
        const QStringList ids = idsOf(vm->messages());
        QCOMPARE(QSet<QString>(ids.cbegin(), ids.cend()).size(), ids.size());
        QVERIFY(log.contains(
            u"[ChatViewModel] Loaded 49 older messages for channel: chn_acme_general (hasMoreOlder=false)"_s));
        QVERIFY(!vm->hasMoreOlder());
        // The second page of 50 reaches the start of the 100 messages, so the cursor is cleared
        // and hasMoreOlder turns false with it.
        QCOMPARE(vm->oldestCursor(), std::nullopt);
        QCOMPARE(vm->isLoadingOlder(), false);

        // No cursor: nothing is asked.
        const qsizetype asked = requestsTo(u"conversation.messages"_s);
        QVERIFY(runTask(vm->loadOlderMessages()).ok());
        QCOMPARE(requestsTo(u"conversation.messages"_s), asked);
    }

    void anOlderPageOfKnownIdsOnlyAdvancesTheCursor()
    {
        auto vm = f->viewModel(chatConversation(kGeneral, ChannelType::publicChannel));
        QVERIFY(runTask(vm->loadMessages()).ok());
        // Everything of the older page is known already.
        const auto page = runTask(vm->conversationService()->fetchMessages(kGeneral, vm->oldestCursor()));
        QVERIFY(page.ok());
        QList<Message> list = page.value->messages + vm->messages();
        vm->setMessages(list);
        vm->rebuildMessageLayout();

        LogCapture log;
        QSignalSpy changed(vm.get(), &ChatViewModel::messagesChanged);
        QVERIFY(runTask(vm->loadOlderMessages()).ok());
        // The list is not touched when a page brings nothing new, but the cursor must still move
        // on. Otherwise each further request would return the same known page and the history
        // could never be read to its start.
        QCOMPARE(changed.count(), 0);
        QVERIFY(linesWith(log, u"older messages"_s).isEmpty());
        QCOMPARE(vm->oldestCursor(), std::nullopt);
        QVERIFY(!vm->hasMoreOlder());
    }

    void anOlderPageWhoseCursorWentStaleIsDropped()
    {
        auto vm = f->viewModel(chatConversation(kGeneral, ChannelType::publicChannel));
        QVERIFY(runTask(vm->loadMessages()).ok());
        const QString sent = *vm->oldestCursor();
        // The older page is slow; meanwhile a reload replaces the cursor.
        const auto raw = f->harness.postRaw(u"api/rpc/conversation/messages"_s,
                                            QJsonDocument(QJsonObject { { u"channelId"_s, kGeneral },
                                                                        { u"cursor"_s, sent },
                                                                        { u"limit"_s, 50 },
                                                                        { u"markAsRead"_s, true } })
                                                .toJson());
        QCOMPARE(raw.status, 200);
        devserver::HttpReply slow = devserver::HttpReply::json(200, QJsonDocument::fromJson(raw.body).object());
        slow.delayMs = 300;
        f->script(u"conversation.messages"_s, slow, 1);
        auto older = vm->loadOlderMessages();
        QVERIFY(vm->isLoadingOlder());
        // Stands in for the reload by changing the cursor while the request is out. When the reply
        // arrives, the cursor it was asked with, number 51, no longer matches number 30.
        vm->setOldestCursor(u"msg_chn_acme_general_0030"_s);
        QVERIFY(QTest::qWaitFor([&] { return !vm->isLoadingOlder(); }, 3000 * kSlowdown));
        // The whole page is dropped and the newer cursor is left alone, yet the loading state has
        // ended, so older messages can be asked for again.
        QCOMPARE(vm->messages().size(), 50);
        QCOMPARE(vm->oldestCursor(), u"msg_chn_acme_general_0030"_s);
    }

    // Lists are built in storage kept from earlier ones, by any view model:
    // pages applied in turn on two screens, with a reader still holding an
    // earlier list, leave every list whole and in order.
    void pagesAppliedInTurnKeepEveryListWhole()
    {
        const QString ben = u"usr_ben"_s;
        const auto inA = [&](const QString& id, qint64 at, const QString& content) {
            return chatMessage(id, ben, at, content, u"chn_a"_s);
        };
        ChatViewModel a(chatConversation(u"chn_a"_s, ChannelType::group), u"usr_ada"_s, f->clock);
        ChatViewModel b(chatConversation(u"chn_b"_s, ChannelType::group), u"usr_ada"_s, f->clock);
        a.applyLoadedPage({ inA(u"a3"_s, 300, u"three"_s), inA(u"a4"_s, 400, u"four"_s) }, u"a3"_s);
        // A second holder of the same list, as a reader elsewhere would be. What is applied to a
        // and b from here on must not reach into it, which is checked by id and by content below.
        const QList<Message> held = a.messages();
        b.applyLoadedPage({ chatMessage(u"b1"_s, ben, 100, u"bee"_s, u"chn_b"_s) }, std::nullopt);
        // An older page overlapping the list, with a deleted entry.
        a.applyOlderPage({ inA(u"a1"_s, 100, u"one"_s), inA(u"a2"_s, 200, u"two"_s),
                           deleted(inA(u"ax"_s, 250, u"gone"_s)), inA(u"a3"_s, 300, u"three"_s) },
                         u"a1"_s);
        // The newest page again: one entry edited, one new.
        a.applyLoadedPage(
            { inA(u"a3"_s, 300, u"three"_s), inA(u"a4"_s, 400, u"four, edited"_s), inA(u"a5"_s, 500, u"five"_s) },
            u"a3"_s);

        QCOMPARE(idsOf(held), (QStringList { u"a3"_s, u"a4"_s }));
        QCOMPARE(held.at(1).content, u"four"_s);
        QCOMPARE(idsOf(b.messages()), QStringList { u"b1"_s });
        QCOMPARE(b.messages().first().content, u"bee"_s);
        const QStringList expected { u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s, u"a5"_s };
        QCOMPARE(idsOf(a.messages()), expected);
        QCOMPARE(a.messages().at(3).content, u"four, edited"_s);
        QCOMPARE(ChatViewModel::messageCache().value(u"chn_a"_s), a.messages());
        QCOMPARE(ChatViewModel::messageCache().value(u"chn_b"_s), b.messages());
        const ChatMessagesModel& rows = *a.messagesModel();
        QCOMPARE(rows.rowCount(), int(expected.size()));
        for (int r = 0; r < rows.rowCount(); ++r) {
            QCOMPARE(rows.rowIdAt(r), expected.at(expected.size() - 1 - r));
            QCOMPARE(rows.messageAt(r).content, a.messages().at(expected.size() - 1 - r).content);
        }
    }

    void aFailedOlderPageKeepsTheCursor()
    {
        auto vm = f->viewModel(chatConversation(kGeneral, ChannelType::publicChannel));
        QVERIFY(runTask(vm->loadMessages()).ok());
        const auto cursor = vm->oldestCursor();
        f->script(u"conversation.messages"_s, devserver::HttpReply::error(500, u"boom"_s), 1);
        LogCapture log;
        // The task itself finishes normally, because the failure is dealt with inside the load and
        // only logged. The unchanged cursor lets the same page be asked for again.
        QVERIFY(runTask(vm->loadOlderMessages()).ok());
        QVERIFY(log.contains(u"[ChatViewModel] Failed to load older messages: "_s));
        QCOMPARE(vm->oldestCursor(), cursor);
        QVERIFY(vm->hasMoreOlder());
        QCOMPARE(vm->isLoadingOlder(), false);
    }

    // From the newest page back to the first through the long history, with
    // live arrivals and a pending send in between: every message once, in order.
    void walkingTheWholeHistory()
    {
        // The old fixture goes first. A plain assignment would make the new one, with its own
        // server, while the old one still existed.
        f.reset();
        f = std::make_unique<ChatFixture>(devserver::ConversationSeedSizes { 20, 2000 });
        auto vm = f->viewModel(chatConversation(kGeneral, ChannelType::publicChannel));
        QVERIFY(runTask(vm->loadMessages()).ok());
        QStringList local;
        QDateTime later = vm->messages().last().createdAt;
        int pages = 1;
        while (vm->hasMoreOlder()) {
            QList<Message> list = vm->messages();
            // Each arrival is 30 seconds after the one before and later than anything on the
            // server, so appending it keeps the list in order of time.
            later = later.addSecs(30);
            Message live = chatMessage(u"live_%1"_s.arg(pages), u"usr_ben"_s, 0);
            live.channelId = kGeneral;
            live.createdAt = later;
            list.append(live);
            local.append(live.id);
            // Added once, a second after the third live message and thus before the fourth. From
            // then on the unsent entry has to survive each older page that is merged.
            if (pages == 3) {
                Message pending = optimistic(u"tmp_pending"_s, 0, u"on its way"_s);
                pending.createdAt = later.addSecs(1);
                list.append(pending);
                local.append(pending.id);
            }
            vm->setMessages(list);
            vm->rebuildMessageLayout();
            QVERIFY(runTask(vm->loadOlderMessages()).ok());
            ++pages;
            // Ends the loop if the cursor should ever stop advancing, so such a mistake fails the
            // test instead of hanging it.
            QVERIFY(pages < 100);
        }
        // 2000 messages in pages of 50 make 40 pages. The first load counts as one, so the loop
        // runs 39 times.
        QCOMPARE(pages, 40);
        const QStringList ids = idsOf(vm->messages());
        // The server's history comes first and the local entries follow in the order they were
        // added. Comparing full id lists finds a gap, a duplicate and a wrong order alike.
        QCOMPARE(ids, serverIds(f->harness, kGeneral) + local);
        for (qsizetype i = 1; i < vm->messages().size(); ++i)
            QVERIFY(vm->messages().at(i - 1).createdAt <= vm->messages().at(i).createdAt);
        QCOMPARE(vm->messagesModel()->rowCount(), int(ids.size()));
    }

    // ---- Members, sending, the shared state ----

    void fetchChannelMembers_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("isAdmin");
        QTest::newRow("admin") << u"admin"_s << true;
        // Only the role admin sets the flag; an owner does not count as one here.
        QTest::newRow("owner") << u"owner"_s << false;
        QTest::newRow("member") << u"member"_s << false;
    }
    void fetchChannelMembers()
    {
        QFETCH(QString, role);
        QFETCH(bool, isAdmin);
        auto vm = f->viewModel(chatConversation(kGeneral, ChannelType::publicChannel));
        // The other member is an admin in each row, so the flag has to come from the current
        // user's own entry and not from the presence of some admin.
        const QJsonArray members { QJsonObject { { u"userId"_s, u"usr_ben"_s }, { u"role"_s, u"admin"_s } },
                                   QJsonObject { { u"userId"_s, u"usr_ada"_s }, { u"role"_s, role } } };
        f->script(u"conversation.members"_s,
                  devserver::HttpReply::json(200, QJsonObject { { u"members"_s, members } }));
        QVERIFY(runTask(vm->fetchChannelMembers()).ok());
        QCOMPARE(vm->channelMembers().size(), 2);
        QCOMPARE(vm->isCurrentUserChannelAdmin(), isAdmin);

        // A failure keeps the list and the flag.
        f->script(u"conversation.members"_s, devserver::HttpReply::error(500, u"boom"_s));
        LogCapture log;
        QVERIFY(runTask(vm->fetchChannelMembers()).ok());
        QVERIFY(log.contains(u"[ChatViewModel] Failed to fetch channel members: "_s));
        QCOMPARE(vm->channelMembers().size(), 2);
        QCOMPARE(vm->isCurrentUserChannelAdmin(), isAdmin);
    }

    void directMessagesNeverAskForMembers()
    {
        for (ChannelType type : { ChannelType::dm, ChannelType::selfChat }) {
            auto vm = f->viewModel(chatConversation(u"chn_acme_dm_ada_ben"_s, type));
            // Direct and self chats finish the call normally without contacting the server, as the
            // request count after the loop confirms.
            QVERIFY(runTask(vm->fetchChannelMembers()).ok());
        }
        QCOMPARE(requestsTo(u"conversation.members"_s), 0);
    }

    void canSend_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<bool>>("uploaded");
        QTest::addColumn<bool>("expected");
        // Text made up only of white space counts as empty, and with nothing attached there is
        // nothing to send.
        QTest::newRow("blank") << u"  \n"_s << QList<bool>() << false;
        QTest::newRow("text") << u"hi"_s << QList<bool>() << true;
        // Text alone is enough, even with an upload still running. Attachments decide only when
        // there is no text, and then each of them must be uploaded.
        QTest::newRow("text while uploading") << u"hi"_s << QList { false } << true;
        QTest::newRow("all uploaded") << QString() << QList { true, true } << true;
        QTest::newRow("one still uploading") << QString() << QList { true, false } << false;
    }
    void canSend()
    {
        QFETCH(QString, text);
        QFETCH(QList<bool>, uploaded);
        QFETCH(bool, expected);
        ChatViewModel vm(chatConversation(u"chn_test"_s, ChannelType::group), u"usr_ada"_s, f->clock);
        QList<StagedAttachmentPtr> staged;
        for (int i = 0; i < uploaded.size(); ++i)
            staged.append(StagedAttachment::create("png", u"a.png"_s, u"image/png"_s, false));
        vm.setStagedAttachments(staged);
        vm.setInputText(text);
        // Finishing the uploads afterwards reaches canSend too.
        QSignalSpy changed(&vm, &ChatViewModel::canSendChanged);
        // An uploaded id is what marks an attachment as finished. It is set after the list was
        // handed over, so the view model has to see the change in attachments it already holds.
        for (int i = 0; i < uploaded.size(); ++i) {
            if (uploaded.at(i))
                staged.at(i)->setUploadedId(u"att_%1"_s.arg(i));
        }
        QCOMPARE(vm.canSend(), expected);
        // Read through the property system as well, which is the way QML gets the value.
        QCOMPARE(vm.property("canSend").toBool(), expected);
    }

    void theCacheWriteWaitsForTheLastChange()
    {
        ChatViewModel vm(chatConversation(u"chn_test"_s, ChannelType::group), u"usr_ada"_s, f->clock);
        for (int i = 0; i < 3; ++i) {
            vm.setMessages({ chatMessage(u"m%1"_s.arg(i), u"usr_ben"_s, i) });
            vm.scheduleCacheSync();
            // Each round stops 10 ms short of the delay, and the next call starts the wait afresh.
            // After three rounds the first call is long past its delay, but the last is still 10
            // ms away, so nothing may have been written.
            f->clock.advance(ChatViewModel::kCacheSyncDelayMs - 10);
            QTest::qWait(1);
        }
        QVERIFY(!ChatViewModel::messageCache().contains(u"chn_test"_s));
        f->clock.advance(10);
        QTest::qWait(1);
        // The write takes the list as it is when the delay ends: only m2, with no trace of the two
        // lists before it.
        QCOMPARE(idsOf(ChatViewModel::messageCache().value(u"chn_test"_s)), QStringList { u"m2"_s });
    }

    void signOutClearsTheSharedState()
    {
        auto vm = f->viewModel(chatConversation(kGeneral, ChannelType::publicChannel));
        QVERIFY(runTask(vm->loadMessages()).ok());
        ChatViewModel::thumbnailCache().insert(u"att_1"_s, QImage(4, 4, QImage::Format_RGB32));
        QCOMPARE(ChatViewModel::lastKnownCurrentUserId(), u"usr_ada"_s);
        // Leaves a write waiting across the sign-out, which would otherwise put the signed-out
        // user's messages back into the shared cache.
        vm->scheduleCacheSync();

        f->state->resetSession();
        QVERIFY(ChatViewModel::messageCache().isEmpty());
        QVERIFY(ChatViewModel::thumbnailCache().isEmpty());
        QCOMPARE(ChatViewModel::lastKnownCurrentUserId(), std::nullopt);
        // Neither the write still waiting nor the screen closing brings them back.
        f->clock.advance(ChatViewModel::kCacheSyncDelayMs);
        QTest::qWait(1);
        // Asks for another write after the sign-out and then closes the screen. Closing normally
        // carries out a waiting write at once, so this path has to be stopped too.
        vm->scheduleCacheSync();
        vm.reset();
        QVERIFY(ChatViewModel::messageCache().isEmpty());
    }

    void aPendingWriteIsDoneWhenTheScreenCloses()
    {
        auto vm = f->viewModel(chatConversation(u"chn_test"_s, ChannelType::group));
        vm->setMessages({ chatMessage(u"m1"_s, u"usr_ben"_s, 0) });
        vm->scheduleCacheSync();
        // The clock has not moved, so the delay cannot have ended. The entry in the cache must
        // come from the view model's destruction.
        vm.reset();
        QCOMPARE(idsOf(ChatViewModel::messageCache().value(u"chn_test"_s)), QStringList { u"m1"_s });
    }

    // QML's image thread reads a local thumbnail while the main thread is
    // busy elsewhere (at Quit, waiting for that very thread).
    void theThumbnailProviderAnswersWithoutTheMainThread()
    {
        // The key contains a space, so the image is found only if the key survives being put into
        // a URL and read back from it.
        ChatViewModel::thumbnailCache().insert(u"att 7"_s, QImage(8, 6, QImage::Format_RGB32));
        LocalThumbnailProvider provider;
        // An image URL splits at its slashes into the scheme, an empty part, the provider's name
        // and the id. Taking everything from the fourth part on leaves what QML would pass to
        // requestImage.
        const QString id = LocalThumbnailProvider::urlFor(u"att 7"_s).section(u'/', 3);
        QSize size;
        std::unique_ptr<QThread> reader(QThread::create([&] { provider.requestImage(id, &size, QSize()); }));
        reader->start();
        // Blocks the main thread without running its event loop. A provider that needed an answer
        // from this thread would run into the three seconds, and answered would be false.
        const bool answered = reader->wait(QDeadlineTimer(3000));
        // Lets a reader that does depend on the main thread finish, and then joins it. The check
        // comes only afterwards because a failing QVERIFY returns at once, which would destroy the
        // thread object and the locals it uses while it was still running.
        QCoreApplication::processEvents();
        reader->wait();
        QVERIFY(answered);
        QCOMPARE(size, QSize(8, 6));
        // The thumbnail cache is shared by all view models in the process and outlives this test,
        // so the image is taken out again.
        ChatViewModel::thumbnailCache().clear();
    }
};

ZELK_TEST_MAIN(TestChatViewModel)
#include "tst_chat_view_model.moc"
