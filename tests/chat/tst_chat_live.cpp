// The chat view model kept live: echoes, arrivals, read marks, edits,
// deletions, recovery, sending with its fallback, and reactions. Over fake
// sockets where the test hands in frames, over the in-process server where
// what the server does matters.
#include "ChatFixture.h"
#include "support/LogCapture.h"

#include "api/ConversationService.h"
#include "realtime/WebSocketService.h"
#include "session/ConversationRepository.h"
#include "session/EmojiRegistryStore.h"

#include "SocketHub.h"
#include "support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Checks how ChatViewModel keeps its message list, its rows and the server in step. openFake puts
// a view model on fake sockets, where a test hands in frames and reads back what was sent;
// openReal puts it on the in-process server, where echoes, permissions and stored messages are the
// server's own. A message sent here starts as a pending entry under a temporary id, and the echo
// or the procedure's reply swaps in the server's id while the row keeps the temporary one. Timed
// behaviour runs on the fixture's virtual clock, so tests advance it by hand, and QTRY checks wait
// for real socket traffic.
const QString kLiveGeneral = u"chn_acme_general"_s;
// The permission tests rely on Ben's different standing in the server's seed data: a plain member
// here, an admin in kLiveGeneral and the owner in kCrew.
const QString kLeads = u"chn_acme_leads"_s;
// The channel of the fake-socket tests, and the default of messageJson and openFake, so frames
// built without a channel reach the open chat.
const QString kTest = u"chn_test"_s;
const QString kCrew = u"chn_acme_crew"_s;

// Wraps a payload in the envelope the chat socket speaks, for example
// {"payload":{...},"type":"message:new"}, as compact JSON text.
QString frame(const QString& type, const QJsonObject& payload)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject { { "type"_L1, type }, { "payload"_L1, payload } }).toJson(QJsonDocument::Compact));
}

// Leaves out tempId and isRead; a test that needs one inserts it afterwards. The creation time is
// fixed, so messages built here differ by id, author and text but not by time.
QJsonObject messageJson(const QString& id, const QString& authorId, const QString& content,
                        const QString& channelId = kTest)
{
    return { { "id"_L1, id },
             { "content"_L1, content },
             { "channelId"_L1, channelId },
             { "authorId"_L1, authorId },
             { "createdAt"_L1, "2024-05-01T10:00:00.000Z"_L1 } };
}

// A message of Ada's, the signed-in user, that the server has not confirmed yet.
Message pending(const QString& id, qint64 at, const QString& content)
{
    Message m = chatMessage(id, u"usr_ada"_s, at, content);
    // Set directly as well, so an empty text is sure to stay empty; the attachment-only case in
    // echoMatching depends on that.
    m.content = content;
    m.isOptimistic = true;
    return m;
}

// These are the ids the rows go by, not the message ids. After an echo the two differ: the message
// may be S1 while its row is still P2.
QStringList rowIds(const ChatViewModel& vm)
{
    QStringList ids;
    for (const MessageLayoutInfo& info : vm.messageLayout())
        ids.append(info.id);
    return ids;
}

// Without an uploaded id the attachment counts as still uploading. The thumbnail gives the send
// something to put in the thumbnail cache.
StagedAttachmentPtr staged(const QString& name, std::optional<QString> uploadedId, bool isVideo = false)
{
    auto a = std::make_shared<StagedAttachment>(QByteArray(10, 'x'), name, isVideo ? u"video/mp4"_s : u"image/png"_s,
                                                isVideo);
    a->setUploadedId(std::move(uploadedId));
    QImage thumb(4, 4, QImage::Format_RGB32);
    thumb.fill(Qt::red);
    a->setThumbnail(thumb);
    return a;
}

// A list a reader took, beside a copy of its own made at the same time.
struct HeldList {
    // Shares its storage with the list it was taken from, as a QList copy does, so a write into
    // that storage made without detaching would show up here.
    QList<Message> held;
    QList<Message> copy;
    explicit HeldList(const QList<Message>& list)
        : held(list)
        , copy(list)
    {
        // Forces separate storage. Otherwise both copies would change together under a stray
        // write, and whole() would report nothing.
        copy.detach();
    }
    bool whole() const { return held == copy; }
};

// What a change of one stretch must leave of the list before it: every
// entry outside [from, from + removed) as it was, in order.
QString restAsBefore(const QList<Message>& before, const QList<Message>& after, qsizetype from, qsizetype removed,
                     qsizetype inserted)
{
    // The size comes first, which also keeps every at() below in range. Appending one to six
    // entries is from 6, removed 0, inserted 1: seven are expected, and the second loop has
    // nothing to do.
    if (after.size() != before.size() - removed + inserted)
        return u"%1 entries, %2 expected"_s.arg(after.size()).arg(before.size() - removed + inserted);
    for (qsizetype i = 0; i < from; ++i) {
        if (!(after.at(i) == before.at(i)))
            return u"entry %1 changed"_s.arg(i);
    }
    // Entries behind the stretch shift by inserted minus removed. With from 2, removed 1 and
    // inserted 0, the old entry 3 must now be entry 2. The new entries inside the stretch are not
    // compared here; callers check those themselves.
    for (qsizetype i = from + removed; i < before.size(); ++i) {
        if (!(after.at(i - removed + inserted) == before.at(i)))
            return u"entry %1 changed"_s.arg(i - removed + inserted);
    }
    return {};
}

} // namespace

class TestChatLive : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatFixture> f;
    // Declared after the fixture, so it is destroyed before the state it works on.
    std::unique_ptr<ChatViewModel> vm;
    // Set by openFake alone. The QPointer turns null if the socket is deleted, so a test sees null
    // and not a dangling pointer.
    QPointer<FakeWebSocket> socket;

    // A view model of `id` over fake sockets, connected.
    void openFake(const QString& id = kTest, ChannelType type = ChannelType::group)
    {
        f = std::make_unique<ChatFixture>(ApiHarness::kSmallSeed, true);
        vm = f->viewModel(chatConversation(id, type));
        // The newest fake socket is the one this call made, so it has to be picked up after
        // connecting and before anything else connects.
        vm->connectChat();
        socket = f->sockets->last();
        QTRY_VERIFY(socket && socket->isOpen());
    }
    // Over the in-process server, signed in as Ada.
    void openReal(const QString& id, bool connect = true)
    {
        f = std::make_unique<ChatFixture>();
        vm = f->viewModel(chatConversation(id, ChannelType::publicChannel));
        // The messages are loaded before connecting, so the list starts as the server's newest
        // page. With connect false no chat socket exists, and a send then has to take the
        // procedure route.
        runTask(vm->loadMessages());
        if (connect) {
            vm->connectChat();
            QTRY_VERIFY(f->state->webSocketService().chatSocket(id)
                        && f->state->webSocketService().chatSocket(id)->isOpen());
        }
    }
    qsizetype requestsTo(const QString& procedure) const
    {
        // Turns a procedure name into its request path: "conversation.read" becomes
        // "/api/rpc/conversation/read". The count covers all requests recorded so far, so most
        // callers compare it with an earlier count.
        const QString path = u"/api/rpc/"_s + QString(procedure).replace(u'.', u'/');
        qsizetype count = 0;
        for (const devserver::HttpRequest& r : f->harness.control().requests())
            count += r.path == path ? 1 : 0;
        return count;
    }
    // Needs openFake first, since the socket is null after openReal.
    void deliver(const QString& type, const QJsonObject& payload) { socket->deliver(frame(type, payload)); }
    // The repository's reconcile task as last stored: a new one means a
    // reconcile was asked for.
    std::optional<TaskHandle> reconcileTask() const
    {
        return f->state->conversationRepository().diagnostics().sidebarReconcileTask;
    }

private Q_SLOTS:
    void cleanup()
    {
        // The view model goes first because it works on the fixture's state. The next test assigns
        // a new fixture before its view model, so one left over here would outlive the state under
        // it.
        vm.reset();
        f.reset();
    }

    // ---- Echoes and arrivals ----

    void echoMatching_data()
    {
        QTest::addColumn<QString>("authorId");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("tempId");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("rows");
        // What the lists look like when nothing matched: the incoming S1 is added at the end and
        // the three pending messages stay. The data rows below give the message ids first, then
        // the row ids.
        const QStringList appended { u"L1"_s, u"P1"_s, u"P2"_s, u"P3"_s, u"S1"_s };
        QTest::newRow("by id") << u"usr_ben"_s << u"changed"_s << QString() << appended << appended;
        // The tempId picks P2 although P1 has the same text and is older. The message becomes S1
        // in P2's place, while its row is still called P2.
        QTest::newRow("by tempId") << u"usr_ada"_s << u"ok"_s << u"P2"_s
                                   << QStringList { u"L1"_s, u"P1"_s, u"S1"_s, u"P3"_s }
                                   << QStringList { u"L1"_s, u"P1"_s, u"P2"_s, u"P3"_s };
        // Without a tempId, author and text decide. P1 and P2 both say "ok", so the older one, P1,
        // is confirmed.
        QTest::newRow("own, no tempId: oldest equal")
            << u"usr_ada"_s << u"ok"_s << QString() << QStringList { u"L1"_s, u"S1"_s, u"P2"_s, u"P3"_s }
            << QStringList { u"L1"_s, u"P1"_s, u"P2"_s, u"P3"_s };
        // An empty text matches the pending message that is also empty, which is P3, and skips the
        // two that say "ok".
        QTest::newRow("own attachment-only")
            << u"usr_ada"_s << QString() << QString() << QStringList { u"L1"_s, u"P1"_s, u"P2"_s, u"S1"_s }
            << QStringList { u"L1"_s, u"P1"_s, u"P2"_s, u"P3"_s };
        // Ben's messages must not confirm Ada's pending ones, not by equal text, not by an empty
        // text, and not even when they carry one of her temporary ids.
        QTest::newRow("other's same text") << u"usr_ben"_s << u"ok"_s << QString() << appended << appended;
        QTest::newRow("other's same text, own tempId") << u"usr_ben"_s << u"ok"_s << u"P1"_s << appended << appended;
        QTest::newRow("other's empty text") << u"usr_ben"_s << QString() << QString() << appended << appended;
    }
    void echoMatching()
    {
        QFETCH(QString, authorId);
        QFETCH(QString, content);
        QFETCH(QString, tempId);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, rows);
        openFake();
        // One confirmed message from Ben, then three pending ones from Ada: two with equal text
        // and one with none. Each data row is played against this same list.
        vm->setMessages({ chatMessage(u"L1"_s, u"usr_ben"_s, 0), pending(u"P1"_s, 10, u"ok"_s),
                          pending(u"P2"_s, 20, u"ok"_s), pending(u"P3"_s, 30, QString()) });
        vm->rebuildMessageLayout();
        // The "by id" row confirms L1 itself.
        const QString id = QTest::currentDataTag() == "by id"_L1 ? u"L1"_s : u"S1"_s;
        QJsonObject m = messageJson(id, authorId, content);
        if (!tempId.isEmpty())
            m.insert("tempId"_L1, tempId);
        deliver(u"message:new"_s, m);
        // The expected lists end in S1, which does not come in this case, so the last entry is
        // taken off both. The known message is updated where it stands.
        if (id == u"L1"_s) {
            ids.removeLast();
            rows.removeLast();
            QCOMPARE(vm->messages().first().content, u"changed"_s);
        }
        QCOMPARE(idsOf(vm->messages()), ids);
        QCOMPARE(rowIds(*vm), rows);
        // An echo is no new arrival; a new row is.
        QCOMPARE(vm->newlyAddedMessageIds().contains(u"S1"_s), rows.contains(u"S1"_s));
    }

    void arrivalsStayHighlightedTogether()
    {
        openFake();
        deliver(u"message:new"_s, messageJson(u"m1"_s, u"usr_ben"_s, u"one"_s));
        // The second arrival restarts the 600 ms for the whole set. At 300 + 599 = 899 ms both are
        // still new, though m1 alone is well past 600, and at 900 ms both go together.
        f->clock.advance(300);
        deliver(u"message:new"_s, messageJson(u"m2"_s, u"usr_ben"_s, u"two"_s));
        f->clock.advance(599);
        QCOMPARE(vm->newlyAddedMessageIds(), (QSet<QString> { u"m1"_s, u"m2"_s }));
        // Model rows run newest first, so row 0 is m2.
        QCOMPARE(vm->messagesModel()->data(vm->messagesModel()->index(0), ChatMessagesModel::IsNewRole), true);
        f->clock.advance(1);
        QVERIFY(vm->newlyAddedMessageIds().isEmpty());
    }

    void readMarkOfAnArrival_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("authorId");
        QTest::addColumn<bool>("marked");
        QTest::newRow("other, active") << true << u"usr_ben"_s << true;
        QTest::newRow("other, inactive") << false << u"usr_ben"_s << false;
        QTest::newRow("own, active") << true << u"usr_ada"_s << false;
    }
    void readMarkOfAnArrival()
    {
        QFETCH(bool, active);
        QFETCH(QString, authorId);
        QFETCH(bool, marked);
        openFake();
        // Set before the frame is handed in, since the arrival is what decides about the read
        // mark. One goes out when the chat is active and the message is someone else's.
        f->activation->active = active;
        deliver(u"message:new"_s, messageJson(u"m1"_s, authorId, u"hi"_s));
        const QList<QJsonObject> marks = sentOf(socket, u"message:mark-read"_s);
        QCOMPARE(marks.size(), marked ? 1 : 0);
        if (marked)
            QCOMPARE(marks.first().value("messageIds"_L1).toArray(), QJsonArray { "m1"_L1 });
    }

    void anEditKeepsLinksAndTheRow()
    {
        openFake();
        vm->setMessages({ pending(u"P1"_s, 0, u"draft"_s) });
        vm->rebuildMessageLayout();
        // Confirms P1 as S1 first, so the edit that follows has to find the message by its new id
        // while its row still goes by the old one.
        QJsonObject echo = messageJson(u"S1"_s, u"usr_ada"_s, u"draft"_s);
        echo.insert("tempId"_L1, "P1"_L1);
        deliver(u"message:new"_s, echo);
        deliver(u"message:edit"_s,
                { { "messageId"_L1, "S1"_L1 },
                  { "content"_L1, "see https://example.com now"_L1 },
                  { "editedAt"_L1, "2024-05-01T10:05:00.000Z"_L1 } });
        const Message& edited = vm->messages().first();
        QCOMPARE(edited.content, u"see https://example.com now"_s);
        QVERIFY(edited.editedAt);
        // The edit has to rebuild the cached text along with the plain one; with the old cache
        // kept, the row would show "draft" and no link.
        QVERIFY(edited.cachedAttributedContent);
        QCOMPARE(edited.cachedAttributedContent->links().size(), 1);
        QCOMPARE(edited.cachedAttributedContent->links().first().url, u"https://example.com"_s);
        // A fresh layout is made from the messages alone, so the row id P1 must be kept with the
        // message and not just in the previous layout.
        vm->rebuildMessageLayout();
        QCOMPARE(rowIds(*vm), QStringList { u"P1"_s });
        QCOMPARE(vm->messagesModel()->rowIdAt(0), u"P1"_s);
    }

    void deletesReconcileEvenForUnknownIds()
    {
        openFake();
        vm->setMessages({ chatMessage(u"m1"_s, u"usr_ben"_s, 0) });
        vm->rebuildMessageLayout();
        // Taken before the frame, so a different task afterwards proves a new reconcile was asked
        // for. An unknown id can belong to a message that was not loaded here, and the sidebar may
        // still depend on it.
        const auto before = reconcileTask();
        deliver(u"message:delete"_s, { { "messageId"_L1, "nope"_L1 } });
        QCOMPARE(vm->messages().size(), 1);
        QVERIFY(reconcileTask() != before);
        QVERIFY(vm->cacheSyncTask());
        deliver(u"message:delete"_s, { { "messageId"_L1, "m1"_L1 } });
        QVERIFY(vm->messages().isEmpty());
        QCOMPARE(vm->messagesModel()->rowCount(), 0);
    }

    // Live changes are written into storage kept from an earlier list: each
    // leaves the rest of the list as it was, never touches a list a reader
    // still holds, and every change reaches the rows.
    void liveChangesKeepEveryListWhole()
    {
        openFake();
        // Six messages two minutes' worth of steps apart, by alternating authors. They fill
        // indexes 0 to 5, so the first arrival lands at index 6.
        QList<Message> start;
        for (int i = 0; i < 6; ++i)
            start.append(chatMessage(u"m%1"_s.arg(i), i % 2 ? u"usr_ben"_s : u"usr_cy"_s, i * 120));
        vm->setMessages(start);
        vm->rebuildMessageLayout();
        RowMirror mirror(vm->messagesModel());
        QList<HeldList> readers;
        QList<Message> before = vm->messages();
        // Detached for two reasons: a stray write would otherwise change this copy too and go
        // unnoticed, and a shared copy held here would force the next change to detach, so writing
        // into kept storage would not be tried at all.
        before.detach();
        // Called after each change with the stretch it should have touched: first index, entries
        // removed, entries inserted. It checks the untouched entries, then the mirrored rows, then
        // the held lists, and returns the first fault as text, or an empty string. It then takes
        // the new list as the base of the next call.
        const auto changed = [&](qsizetype from, qsizetype removed, qsizetype inserted) {
            QString fault = restAsBefore(before, vm->messages(), from, removed, inserted);
            if (fault.isEmpty())
                fault = mirror.mismatch();
            for (const HeldList& r : std::as_const(readers)) {
                if (fault.isEmpty() && !r.whole())
                    fault = u"a held list changed"_s;
            }
            before = vm->messages();
            before.detach();
            return fault;
        };
        const auto index = [&](const QString& id) { return idsOf(vm->messages()).indexOf(id); };

        vm->handleMessageReceived(kTest, chatMessage(u"a1"_s, u"usr_ben"_s, 800, u"first"_s));
        QCOMPARE(changed(6, 0, 1), QString());
        // This reader holds seven entries, m0 to m5 and a1. The changes below must leave its list
        // as it is.
        readers.append(HeldList(vm->messages()));
        vm->handleMessageReceived(kTest, chatMessage(u"a2"_s, u"usr_ada"_s, 820, u"mine"_s));
        QCOMPARE(changed(7, 0, 1), QString());
        // The cache's write comes between two arrivals.
        f->clock.advance(ChatViewModel::kCacheSyncDelayMs + 1);
        vm->handleMessageReceived(kTest, chatMessage(u"a3"_s, u"usr_cy"_s, 840, u"third"_s));
        QCOMPARE(changed(8, 0, 1), QString());

        // The rows just arrived: edited, reacted to, read, given a preview.
        vm->handleMessageEdited(kTest, u"a1"_s, u"see https://example.com"_s, QDateTime::currentDateTimeUtc());
        // An edit replaces one entry in place: one out, one in at index 6, with the length
        // unchanged. Reactions, read marks and previews follow the same pattern.
        QCOMPARE(changed(6, 1, 1), QString());
        QCOMPARE(vm->messages().at(6).content, u"see https://example.com"_s);
        vm->applyReactionChange(index(u"a2"_s), u"\U0001F44D"_s, std::nullopt, std::nullopt, u"usr_ben"_s, u"Ben"_s,
                                false);
        QCOMPARE(changed(7, 1, 1), QString());
        QCOMPARE(vm->messages().at(7).reactions->first().count, 1);
        vm->handleMessageRead(kTest, u"a2"_s, QDateTime::currentDateTimeUtc());
        QCOMPARE(changed(7, 1, 1), QString());
        QVERIFY(vm->messages().at(7).isRead);
        LinkPreview preview;
        preview.url = u"https://example.com"_s;
        vm->handleMessageUpdated(kTest, u"a1"_s, preview);
        QCOMPARE(changed(6, 1, 1), QString());
        QCOMPARE(vm->messages().at(6).linkPreview->url, u"https://example.com"_s);

        // A second reader, taken with all nine entries present, so the deletions that follow have
        // a fresh list to leave alone.
        readers.append(HeldList(vm->messages()));
        vm->handleMessageDeleted(kTest, u"a1"_s);
        // The later entries move up by one: a2 goes from index 7 to 6.
        QCOMPARE(changed(6, 1, 0), QString());
        vm->handleMessageDeleted(kTest, u"m2"_s);
        QCOMPARE(changed(2, 1, 0), QString());
        f->clock.advance(ChatViewModel::kCacheSyncDelayMs + 1);
        vm->handleMessageReceived(kTest, chatMessage(u"a4"_s, u"usr_ben"_s, 900, u"fourth"_s));
        // Nine entries less the two deleted leave seven, so the new arrival goes to index 7.
        QCOMPARE(changed(7, 0, 1), QString());
        // Index 0 is the far end from all the arrivals, and an edit without a time is accepted
        // too.
        vm->handleMessageEdited(kTest, u"m0"_s, u"oldest, edited"_s, std::nullopt);
        QCOMPARE(changed(0, 1, 1), QString());

        QCOMPARE(idsOf(vm->messages()),
                 (QStringList { u"m0"_s, u"m1"_s, u"m3"_s, u"m4"_s, u"m5"_s, u"a2"_s, u"a3"_s, u"a4"_s }));
        // m2 and a1 have been deleted since, yet the reader that took its list before still has
        // both.
        QCOMPARE(idsOf(readers.first().held),
                 (QStringList { u"m0"_s, u"m1"_s, u"m2"_s, u"m3"_s, u"m4"_s, u"m5"_s, u"a1"_s }));
        // The cache is written after a delay, so the clock has to pass it before the cached list
        // can be compared.
        f->clock.advance(ChatViewModel::kCacheSyncDelayMs + 1);
        QCOMPARE(ChatViewModel::messageCache().value(kTest), vm->messages());
    }

    // Arrivals while a page is on its way, and changes of them after it:
    // the page merges around them and every change still reaches the rows.
    void arrivalsDuringAPageLoad()
    {
        // Not connected, so nothing arrives from the server on its own and the test decides when
        // each live change happens. An older page must exist for the second half.
        openReal(kLiveGeneral, false);
        QVERIFY(vm->hasMoreOlder());
        RowMirror mirror(vm->messagesModel());
        const QStringList server = serverIds(f->harness, kLiveGeneral);
        const auto live
            = [&](const QString& id) { return chatMessage(id, u"usr_ben"_s, 0, u"live "_s + id, kLiveGeneral); };
        // Newer than anything on the server.
        Message first = live(u"live1"_s);
        // A minute ahead of now, so both live messages sort after everything stored on the server,
        // whatever the seed's times are.
        first.createdAt = QDateTime::currentDateTimeUtc().addSecs(60);
        Message second = live(u"live2"_s);
        second.createdAt = first.createdAt.addSecs(1);

        // The task runs up to its first wait as soon as it is called, so the request is under way
        // when the next line adds a message. runTask later carries it to the end.
        QCoro::Task<void> newest = vm->loadMessages();
        vm->handleMessageReceived(kLiveGeneral, first);
        const HeldList reader(vm->messages());
        runTask(std::move(newest));
        QCOMPARE(mirror.mismatch(), QString());
        // The page holds the newest 50 of the server's messages. live1 is not among them, since
        // the server does not know it, and must be kept behind them rather than dropped by the
        // merge.
        QCOMPARE(idsOf(vm->messages()), server.mid(server.size() - 50) + QStringList { u"live1"_s });

        QCoro::Task<void> older = vm->loadOlderMessages();
        vm->handleMessageReceived(kLiveGeneral, second);
        // Changed while the older page is still loading, so the merge must keep the edited text
        // and not bring back an earlier state of live1.
        vm->handleMessageEdited(kLiveGeneral, u"live1"_s, u"edited while paging"_s, std::nullopt);
        runTask(std::move(older));
        QCOMPARE(mirror.mismatch(), QString());
        // The two pages together cover everything on the server, so the result is the full server
        // list followed by both live messages.
        QCOMPARE(idsOf(vm->messages()), server + QStringList({ u"live1"_s, u"live2"_s }));
        QCOMPARE(vm->messages().at(server.size()).content, u"edited while paging"_s);

        vm->handleMessageDeleted(kLiveGeneral, u"live1"_s);
        vm->applyReactionChange(vm->messages().size() - 1, u"\U0001F44D"_s, std::nullopt, std::nullopt, u"usr_cy"_s,
                                u"Cy"_s, false);
        QCOMPARE(mirror.mismatch(), QString());
        QCOMPARE(idsOf(vm->messages()), server + QStringList { u"live2"_s });
        // Taken before the first page was merged, so it has outlasted both merges, an edit, a
        // deletion and a reaction.
        QVERIFY(reader.whole());
    }

    void eventsOfOtherConversationsAreIgnored()
    {
        openFake();
        vm->handleMessageReceived(u"chn_other"_s, chatMessage(u"x"_s, u"usr_ben"_s, 0));
        vm->handleTypingChange(u"chn_other"_s, u"usr_ben"_s, true);
        // This one is for the right channel but from Ada herself, whose own typing is not shown to
        // her.
        vm->handleTypingChange(kTest, u"usr_ada"_s, true);
        QVERIFY(vm->messages().isEmpty());
        QVERIFY(vm->typingUsers().isEmpty());
    }

    void theLastViewModelToConnectHearsTheEvents()
    {
        openFake();
        // Opens the same channel a second time. Connecting hands the channel's events to the newer
        // view model, and the first one, though still alive, gets none of them.
        auto second = f->viewModel(chatConversation(kTest, ChannelType::group));
        second->connectChat();
        QTRY_VERIFY(f->sockets->last()->isOpen());
        f->sockets->last()->deliver(frame(u"message:new"_s, messageJson(u"m1"_s, u"usr_ben"_s, u"hi"_s)));
        QCOMPARE(second->messages().size(), 1);
        QVERIFY(vm->messages().isEmpty());
    }

    // ---- Read marks and recovery ----

    void markAsReadOverTheSocket()
    {
        openFake();
        // Just the messages of others count: Ada's own a1 and her pending P1 stay out of the
        // frame. Both of Ben's go in one frame rather than one each.
        vm->setMessages({ chatMessage(u"b1"_s, u"usr_ben"_s, 0), chatMessage(u"a1"_s, u"usr_ada"_s, 10),
                          chatMessage(u"b2"_s, u"usr_ben"_s, 20), pending(u"P1"_s, 30, u"x"_s) });
        vm->markAsRead();
        const QList<QJsonObject> marks = sentOf(socket, u"message:mark-read"_s);
        QCOMPARE(marks.size(), 1);
        QCOMPARE(marks.first().value("messageIds"_L1).toArray(), (QJsonArray { "b1"_L1, "b2"_L1 }));
    }

    void markAsReadByProcedureWithoutAConnection()
    {
        openReal(kLiveGeneral, false);
        // Counted beforehand so that requests made while opening do not matter. Without a chat
        // socket, the read mark has to go out as a request.
        const qsizetype before = requestsTo(u"conversation.read"_s);
        vm->markAsRead();
        QTRY_COMPARE(requestsTo(u"conversation.read"_s), before + 1);
    }

    void recoveryIsSingleFlight()
    {
        openReal(kLiveGeneral);
        LogCapture log;
        // A recovery meant for another channel is ignored. The right one sets the flag at once,
        // and the second call for it falls into the running recovery and starts nothing, which the
        // single log line proves.
        vm->recoverIfStale(u"chn_other"_s);
        QVERIFY(!vm->isRecoveringFromRelay());
        vm->recoverIfStale(kLiveGeneral);
        QVERIFY(vm->isRecoveringFromRelay());
        vm->recoverIfStale(kLiveGeneral);
        // Taken while the recovery runs, so a different task at the end shows that the recovery
        // asked for a reconcile of its own.
        const auto before = reconcileTask();
        QTRY_VERIFY(!vm->isRecoveringFromRelay());
        QCOMPARE(log.lines().filter(u"Recovering stale chat socket"_s).size(), 1);
        QVERIFY(reconcileTask() != before);
    }

    // ---- Editing ----

    void submitEdit()
    {
        openFake();
        // The list is empty here: the edit goes out by its id alone. Blank text is refused and
        // editing goes on; the next text is trimmed, sent once, and then both the editing id and
        // the input are cleared.
        vm->setEditingMessageId(u"m1"_s);
        vm->setInputText(u"  "_s);
        vm->submitEdit();
        QCOMPARE(vm->editingMessageId(), u"m1"_s);
        vm->setInputText(u" new words \n"_s);
        vm->submitEdit();
        const QList<QJsonObject> edits = sentOf(socket, u"message:edit"_s);
        QCOMPARE(edits.size(), 1);
        QCOMPARE(edits.first().value("content"_L1).toString(), u"new words"_s);
        QVERIFY(!vm->editingMessageId());
        QVERIFY(vm->inputText().isEmpty());
    }

    void anEditWithoutAConnectionIsKept()
    {
        openFake();
        // With no socket the edit cannot go out, so the text and the editing id stay for another
        // try and an error is shown. The error clears itself after kSendErrorMs on the virtual
        // clock.
        vm->disconnectChat();
        vm->setEditingMessageId(u"m1"_s);
        vm->setInputText(u"new words"_s);
        vm->submitEdit();
        QCOMPARE(vm->editingMessageId(), u"m1"_s);
        QCOMPARE(vm->inputText(), u"new words"_s);
        QCOMPARE(vm->sendError(), ChatViewModel::sendFailedText());
        f->clock.advance(ChatViewModel::kSendErrorMs);
        QVERIFY(!vm->sendError());
    }

    // ---- Sending ----

    void optimisticFields_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("content");
        // Just the outer white space goes. The empty line inside the second text is part of the
        // message and must survive.
        QTest::newRow("trimmed") << u"  word \n"_s << u"word"_s;
        QTest::newRow("inner lines kept") << u"\ta\n\nb "_s << u"a\n\nb"_s;
    }
    void optimisticFields()
    {
        QFETCH(QString, input);
        QFETCH(QString, content);
        openFake();
        vm->setInputText(input);
        vm->sendMessage();
        const Message& m = vm->messages().last();
        QCOMPARE(m.content, content);
        QVERIFY(m.isOptimistic);
        QCOMPARE(m.authorId, u"usr_ada"_s);
        // The temporary id is an upper-case UUID. fromString gives the null UUID for text it
        // cannot read, so the first half proves that the id is well formed.
        QVERIFY(QUuid::fromString(m.id) != QUuid() && m.id == m.id.toUpper());
        QVERIFY(vm->inputText().isEmpty());
        QVERIFY(vm->newlyAddedMessageIds().contains(m.id));
        QTRY_COMPARE(sentOf(socket, u"message:send"_s).size(), 1);
        const QJsonObject payload = sentOf(socket, u"message:send"_s).first();
        QCOMPARE(payload.value("content"_L1).toString(), content);
        // The frame carries the pending message's own id as tempId; that is what lets the echo
        // find its entry even when another pending message has the same text.
        QCOMPARE(payload.value("tempId"_L1).toString(), m.id);
    }

    void replyPreview_data()
    {
        QTest::addColumn<Message>("repliedTo");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("authorName");
        QTest::addColumn<QString>("thumbnail");
        // The name shown in a quote falls back in steps: the author's name, then the e-mail
        // address, then "Unknown" when there is no author at all.
        User named { u"usr_ben"_s, u"ben@acme.test"_s };
        named.name = u"Ben"_s;
        const User unnamed { u"usr_ben"_s, u"ben@acme.test"_s };
        Message m = chatMessage(u"r"_s, u"usr_ben"_s, 0, u"short"_s);
        m.author = named;
        QTest::newRow("named") << m << u"short"_s << u"Ben"_s << QString();
        m.author = unnamed;
        QTest::newRow("e-mail") << m << u"short"_s << u"ben@acme.test"_s << QString();
        m.author.reset();
        QTest::newRow("no author") << m << u"short"_s << u"Unknown"_s << QString();
        // The quoted text is cut at 100, so 150 letters leave 100.
        m.content = QString(150, u'a');
        QTest::newRow("150 characters") << m << QString(100, u'a') << u"Unknown"_s << QString();
        // Each "é" is two code points and each thumb two surrogates plus a modifier.
        QString mixed;
        // Each round adds two visible characters in six UTF-16 units, so 60 rounds make 120
        // characters and the first 100 are 50 rounds, or 300 units. A cut at 100 units would fall
        // after 16 rounds and four units, between a thumb and its skin tone.
        for (int i = 0; i < 60; ++i)
            mixed += u"e\u0301\U0001F44D\U0001F3FD"_s;
        QString first100;
        for (int i = 0; i < 50; ++i)
            first100 += u"e\u0301\U0001F44D\U0001F3FD"_s;
        m.content = mixed;
        QTest::newRow("graphemes") << m << first100 << u"Unknown"_s << QString();
        m.content = u"pics"_s;
        Attachment video { u"v"_s, AttachmentType::video, u"/v.mp4"_s, u"v.mp4"_s, u"video/mp4"_s, 1 };
        Attachment image { u"i"_s, AttachmentType::image, u"/i.png"_s, u"i.png"_s, u"image/png"_s, 1 };
        Attachment thumbed = image;
        thumbed.thumbnailUrl = u"/i-thumb.jpg"_s;
        // A video gives the quote no picture, even when it is the sole attachment.
        m.attachments = QList<Attachment> { video };
        QTest::newRow("video only") << m << u"pics"_s << u"Unknown"_s << QString();
        // The first image decides, even though a later one has a thumbnail: the video is skipped,
        // and the image's full url is used because it has no thumbnail.
        m.attachments = QList<Attachment> { video, image, thumbed };
        QTest::newRow("first image's url") << m << u"pics"_s << u"Unknown"_s << u"/i.png"_s;
        // When the first image does have a thumbnail, that is preferred to its full url.
        m.attachments = QList<Attachment> { thumbed, image };
        QTest::newRow("first image's thumbnail") << m << u"pics"_s << u"Unknown"_s << u"/i-thumb.jpg"_s;
    }
    void replyPreview()
    {
        QFETCH(Message, repliedTo);
        QFETCH(QString, content);
        QFETCH(QString, authorName);
        QFETCH(QString, thumbnail);
        const ReplyInfo r = ChatViewModel::replyPreview(repliedTo);
        QCOMPARE(r.id, repliedTo.id);
        QCOMPARE(r.content, content);
        QCOMPARE(r.authorName, authorName);
        // Having no thumbnail compares as an empty string, so the data rows can state it as one.
        QCOMPARE(r.thumbnailUrl.value_or(QString()), thumbnail);
    }

    void onlyUploadedAttachmentsGo()
    {
        openFake();
        const StagedAttachmentPtr done = staged(u"done.png"_s, u"att_1"_s);
        const StagedAttachmentPtr uploading = staged(u"busy.png"_s, std::nullopt);
        // The finished upload goes with the message; the one still uploading is left out and stays
        // in the strip for a later send.
        vm->setStagedAttachments({ done, uploading });
        vm->setInputText(u"look"_s);
        vm->sendMessage();
        const Message& m = vm->messages().last();
        QVERIFY(m.attachments);
        QCOMPARE(m.attachments->size(), 1);
        QCOMPARE(m.attachments->first().id, u"att_1"_s);
        // The pending attachment has no url yet. Its picture is kept in the thumbnail cache under
        // the attachment's id.
        QVERIFY(m.attachments->first().url.isEmpty());
        QVERIFY(ChatViewModel::thumbnailCache().contains(u"att_1"_s));
        QCOMPARE(vm->stagedAttachments(), QList<StagedAttachmentPtr> { uploading });
        QTRY_COMPARE(sentOf(socket, u"message:send"_s).size(), 1);
        QCOMPARE(sentOf(socket, u"message:send"_s).first().value("attachmentIds"_L1).toArray(),
                 QJsonArray { "att_1"_L1 });
        // Blank text with nothing uploaded sends nothing and keeps the strip.
        vm->sendMessage();
        QCOMPARE(vm->messages().size(), 1);
        QCOMPARE(vm->stagedAttachments().size(), 1);
    }

    void theEchoReplacesInPlace()
    {
        openReal(kLiveGeneral);
        const qsizetype before = vm->messages().size();
        vm->setInputText(u"hello there"_s);
        vm->sendMessage();
        // Read right after sending, while the entry is still pending; after the echo this id lives
        // on as the row's id alone.
        const QString tempId = vm->messages().last().id;
        QTRY_VERIFY(!vm->messages().last().isOptimistic);
        QCOMPARE(vm->messages().size(), before + 1);
        // The message now has the server's id, while both the layout and the model still call the
        // row by the temporary one. Row 0 is the newest message. With a new row id the view would
        // treat it as a removal and an arrival.
        QVERIFY(vm->messages().last().id != tempId);
        QCOMPARE(vm->messageLayout().last().id, tempId);
        QCOMPARE(vm->messagesModel()->rowIdAt(0), tempId);
    }

    void theTypingStopGoesJustBeforeTheSend()
    {
        openReal(kLiveGeneral);
        devserver::SocketHub& hub = f->harness.server.sockets();
        // Recording is switched on before any text is entered, so the typing frames are caught as
        // well as the send.
        hub.setRecordingFrames(true);
        vm->setInputText(u"typed"_s);
        vm->sendMessage();
        // The server files received frames under a name made of the channel and the user.
        const QString name = u"chat:"_s + kLiveGeneral + u":usr_ada"_s;
        QTRY_VERIFY(!hub.receivedFrames().value(name).filter(u"message:send"_s).isEmpty());
        const QStringList frames = hub.receivedFrames().value(name);
        const qsizetype send = frames.indexOf(frames.filter(u"message:send"_s).first());
        // There has to be a frame before the send, which also keeps the index send - 1 valid.
        QVERIFY(send > 0);
        const QJsonObject typing = QJsonDocument::fromJson(frames.at(send - 1).toUtf8()).object();
        QCOMPARE(typing.value("type"_L1).toString(), u"typing:update"_s);
        QCOMPARE(typing.value("payload"_L1).toObject().value("isTyping"_L1), QJsonValue(false));
    }

    void theFallbackReplacesInPlaceAndALaterEchoKeepsOneCopy()
    {
        openReal(kLiveGeneral, false);
        LogCapture log;
        const qsizetype before = vm->messages().size();
        vm->setInputText(u"by procedure"_s);
        vm->sendMessage();
        const QString tempId = vm->messages().last().id;
        // With no socket, the send falls back to the procedure, and its reply confirms the pending
        // entry in place just as an echo would.
        QTRY_VERIFY(!vm->messages().last().isOptimistic);
        QVERIFY(!log.lines().filter(u"WebSocket send failed, trying API fallback: "_s).isEmpty());
        const Message sent = vm->messages().last();
        QCOMPARE(vm->messages().size(), before + 1);
        // _displayId keeps the temporary id on the message itself, which is why the row keeps its
        // name although the message has the server's id.
        QCOMPARE(sent._displayId, tempId);
        QCOMPARE(vm->messagesModel()->rowIdAt(0), tempId);
        // The server's own copy, once the connection is back.
        vm->connectChat();
        QTRY_VERIFY(f->state->webSocketService().chatSocket(kLiveGeneral)
                    && f->state->webSocketService().chatSocket(kLiveGeneral)->isOpen());
        QJsonObject echo = messageJson(sent.id, u"usr_ada"_s, sent.content, kLiveGeneral);
        // Marks the copy so that its handling can be seen: everything else in it is already known
        // here, and without this the test would have nothing to wait for.
        echo.insert("isRead"_L1, true);
        f->harness.server.sockets().sendToChat(u"usr_ada"_s, kLiveGeneral, frame(u"message:new"_s, echo));
        QTRY_VERIFY(vm->messages().last().isRead);
        // The copy has an id that is already in the list, so it updates that entry and adds none.
        QCOMPARE(vm->messages().size(), before + 1);
        QCOMPARE(vm->messagesModel()->rowIdAt(0), tempId);
    }

    void theEchoBeforeTheFallbackReplyLeavesOneCopy()
    {
        openReal(kLiveGeneral, false);
        const QString send = u"conversation.send"_s;
        // Keeps the procedure's reply back. The message is stored on the server all the same, as
        // the check of the last stored message shows, so the echo can be sent ahead of the reply.
        f->hold(send);
        const qsizetype before = vm->messages().size();
        vm->setInputText(u"held back"_s);
        vm->sendMessage();
        const QString tempId = vm->messages().last().id;
        QTRY_COMPARE(f->harness.control().heldCount(f->procedurePath(send)), 1);
        const devserver::DevMessage stored = *f->harness.server.state().conversations.lastMessage(kLiveGeneral);
        QCOMPARE(stored.content, u"held back"_s);

        // Back online, the server's copy comes before the procedure's reply.
        vm->connectChat();
        QTRY_VERIFY(f->state->webSocketService().chatSocket(kLiveGeneral)
                    && f->state->webSocketService().chatSocket(kLiveGeneral)->isOpen());
        // The frame has no tempId, so the pending entry is matched by its author and text. From
        // then on the list already holds the id that the late reply will bring.
        f->harness.server.sockets().sendToChat(
            u"usr_ada"_s, kLiveGeneral,
            frame(u"message:new"_s, messageJson(stored.id, u"usr_ada"_s, stored.content, kLiveGeneral)));
        QTRY_VERIFY(!vm->messages().last().isOptimistic);
        QCOMPARE(f->release(send), 1);
        // The reply has nothing to show for itself once dropped: give it time.
        QTest::qWait(300);
        QCOMPARE(vm->messages().size(), before + 1);
        // The late reply names a message that is already in the list. It must be dropped, not
        // added as a second copy or allowed to change the row's id.
        QCOMPARE(vm->messages().last().id, stored.id);
        QCOMPARE(vm->messagesModel()->rowIdAt(0), tempId);
    }

    void aFailedSendGivesTheComposerItsContentsBack()
    {
        openReal(kLiveGeneral, false);
        // The server answers the fallback with an error, so both routes fail and the send has to
        // be undone.
        f->script(u"conversation.send"_s, devserver::HttpReply::error(500, u"down"_s));
        Message repliedTo = vm->messages().first();
        vm->setReplyingTo(repliedTo);
        const StagedAttachmentPtr picture = staged(u"p.png"_s, u"att_9"_s);
        vm->setStagedAttachments({ picture });
        vm->setInputText(u"lost?"_s);
        // Counted before the send, so the same count afterwards proves the pending entry was taken
        // out again.
        const qsizetype before = vm->messages().size();
        vm->sendMessage();
        QVERIFY(ChatViewModel::thumbnailCache().contains(u"att_9"_s));
        // Written while the send is under way.
        vm->setInputText(u"meanwhile"_s);
        const auto reconcileBefore = reconcileTask();
        QTRY_VERIFY(vm->sendError());
        const qint64 failedAt = f->clock.now();
        QCOMPARE(vm->messages().size(), before);
        QVERIFY(reconcileTask() != reconcileBefore);
        // The failed text goes in front of what was typed meanwhile, on a line of its own, so
        // neither is lost. The reply target and the attachment come back too, and the thumbnail
        // cached for the pending message is dropped.
        QCOMPARE(vm->inputText(), u"lost?\nmeanwhile"_s);
        QCOMPARE(vm->replyingTo()->id, repliedTo.id);
        QCOMPARE(vm->stagedAttachments(), QList<StagedAttachmentPtr> { picture });
        QVERIFY(!ChatViewModel::thumbnailCache().contains(u"att_9"_s));
        f->clock.advance(ChatViewModel::kSendErrorMs - 10);
        QVERIFY(vm->sendError());
        // Moves to exactly kSendErrorMs after the failure, measured from failedAt rather than by a
        // flat 10 ms, so clock time that passed in between is not counted twice.
        f->clock.advance(failedAt + ChatViewModel::kSendErrorMs - f->clock.now());
        QVERIFY(!vm->sendError());
    }

    // An edit, a reaction and a deletion made before the server has the
    // message wait for it and then go out under the server's id.
    void changesToAPendingMessageGoOutOnceConfirmed_data()
    {
        QTest::addColumn<bool>("byProcedure");
        QTest::newRow("confirmed by its echo") << false;
        QTest::newRow("confirmed by the procedure's reply") << true;
    }
    void changesToAPendingMessageGoOutOnceConfirmed()
    {
        QFETCH(bool, byProcedure);
        // The echo case runs connected. The other starts without a connection, so the message goes
        // by procedure, and its reply is held until the test lets it go.
        openReal(kLiveGeneral, !byProcedure);
        const QString send = u"conversation.send"_s;
        if (byProcedure)
            f->hold(send);
        const QString thumbs = u"\U0001F44D"_s;
        vm->setInputText(u"first draft"_s);
        vm->sendMessage();
        const QString tempId = vm->messages().last().id;
        QVERIFY(vm->messages().last().isOptimistic);
        // The reaction shows at once on the pending entry, though the server has no message to
        // attach it to yet.
        vm->toggleReaction(tempId, thumbs, std::nullopt);
        QCOMPARE(vm->messages().last().reactions->size(), 1);
        vm->setEditingMessageId(tempId);
        vm->setInputText(u"final words"_s);
        vm->submitEdit();
        // The edit counts as accepted while it waits for the server's id, so the composer is free
        // again at once.
        QVERIFY(!vm->editingMessageId());
        QCOMPARE(vm->inputText(), QString());
        if (byProcedure) {
            QTRY_COMPARE(f->harness.control().heldCount(f->procedurePath(send)), 1);
            // Back online before the reply comes.
            vm->connectChat();
            QTRY_VERIFY(f->state->webSocketService().chatSocket(kLiveGeneral)
                        && f->state->webSocketService().chatSocket(kLiveGeneral)->isOpen());
            // Released after the socket is open, so the waiting reaction and edit have a
            // connection to go out on as soon as the reply names the server's id.
            QCOMPARE(f->release(send), 1);
        }
        QTRY_VERIFY(!vm->messages().last().isOptimistic);
        const QString id = vm->messages().last().id;
        QVERIFY(id != tempId);
        // Looks at what the server stored, not at what the screen shows: the edit and the reaction
        // must have arrived under the server's id, since the server does not know the temporary
        // one.
        QTRY_COMPARE(f->harness.server.state().conversations.message(id)->content, u"final words"_s);
        QTRY_COMPARE(f->harness.server.state().conversations.message(id)->reactions.size(), 1);
        QCOMPARE(f->harness.server.state().conversations.message(id)->reactions.first().emoji, thumbs);
        // Shown here as the server now has it.
        QTRY_COMPARE(vm->messages().last().content, u"final words"_s);
        QCOMPARE(vm->messages().last().reactions->size(), 1);
        QVERIFY(vm->messages().last().reactions->first().hasReacted);

        // A deletion asked for while pending, by the id the row still has.
        vm->setInputText(u"never mind"_s);
        vm->sendMessage();
        // Deleted before any answer could come in, so the id handed over is the temporary one.
        vm->deleteMessage(vm->messages().last().id);
        const auto deletedOnTheServer = [&] {
            const QList<devserver::DevMessage>& all = f->harness.server.state().conversations.messages(kLiveGeneral);
            // The server keeps a deleted message with its deletion time, so it is still the last
            // one stored, with the edited message just before it.
            return all.size() >= 2 && all.at(all.size() - 2).id == id && all.last().deletedAt.has_value();
        };
        QTRY_VERIFY(deletedOnTheServer());
        QTRY_COMPARE(vm->messages().last().id, id);
    }

    // The same changes made just before the screen closes, the server's
    // answer coming after it: they still reach the server, and the
    // connection the screen left ends once nothing waits on it.
    void changesToAPendingMessageOutliveItsScreen_data()
    {
        QTest::addColumn<bool>("byProcedure");
        QTest::newRow("confirmed by its echo") << false;
        QTest::newRow("confirmed by the procedure's reply") << true;
    }
    void changesToAPendingMessageOutliveItsScreen()
    {
        QFETCH(bool, byProcedure);
        openReal(kLiveGeneral, !byProcedure);
        const QString send = u"conversation.send"_s;
        if (byProcedure) {
            // One hold for each of the two messages sent below; the test later expects both to be
            // held and both to be released.
            f->hold(send);
            f->hold(send);
        }
        const QString thumbs = u"\U0001F44D"_s;
        vm->setInputText(u"first draft"_s);
        vm->sendMessage();
        // The temporary id is kept because the second send makes another message the last one.
        const QString edited = vm->messages().last().id;
        vm->toggleReaction(edited, thumbs, std::nullopt);
        vm->setEditingMessageId(edited);
        vm->setInputText(u"final words"_s);
        vm->submitEdit();
        vm->setInputText(u"never mind"_s);
        vm->sendMessage();
        vm->deleteMessage(vm->messages().last().id);
        if (byProcedure) {
            // Both sends must have reached the server before the screen closes, so that what is
            // left open is the answers alone.
            QTRY_COMPARE(f->harness.control().heldCount(f->procedurePath(send)), 2);
            // The screen had its connection by then.
            vm->connectChat();
        }
        // Another chat is opened before the server answers.
        vm->disconnectChat();
        // From here no view model exists. The edit, the reaction and the deletion have to be
        // carried out by something that outlives the screen.
        vm.reset();
        if (byProcedure)
            QCOMPARE(f->release(send), 2);

        // Describes the first thing still missing on the server, or returns an empty string, so a
        // timeout says how far it got. The edited message is second to last and the deleted one
        // last.
        const auto onServer = [&]() -> QString {
            const QList<devserver::DevMessage>& all = f->harness.server.state().conversations.messages(kLiveGeneral);
            if (all.size() < 2)
                return u"not sent"_s;
            const devserver::DevMessage& first = all.at(all.size() - 2);
            if (first.content != u"final words"_s)
                return u"first reads "_s + first.content;
            if (first.reactions.size() != 1 || first.reactions.first().emoji != thumbs)
                return u"first has %1 reactions"_s.arg(first.reactions.size());
            if (!all.last().deletedAt)
                return u"second not deleted"_s;
            return {};
        };
        QTRY_COMPARE(onServer(), QString());
        // Leaving the chat does not close the socket while changes still wait on it. Once they are
        // out it has to go, or each closed chat would leave a connection behind.
        QTRY_VERIFY(!f->state->webSocketService().chatSocket(kLiveGeneral));
    }

    // A reply to a message the server has not confirmed keeps its quote:
    // it goes out naming the server's id, over either route, and also
    // when its screen closes while it waits.
    void aReplyToAPendingMessageKeepsItsQuote_data()
    {
        QTest::addColumn<bool>("byProcedure");
        QTest::addColumn<bool>("screenCloses");
        QTest::newRow("by socket") << false << false;
        QTest::newRow("by procedure") << true << false;
        QTest::newRow("by socket, screen closed") << false << true;
        QTest::newRow("by procedure, screen closed") << true << true;
    }
    void aReplyToAPendingMessageKeepsItsQuote()
    {
        QFETCH(bool, byProcedure);
        QFETCH(bool, screenCloses);
        openReal(kLiveGeneral, !byProcedure);
        const QString send = u"conversation.send"_s;
        // Holds the question's reply, so the question stays unconfirmed while the answer to it is
        // written.
        if (byProcedure)
            f->hold(send);
        vm->setInputText(u"which day?"_s);
        vm->sendMessage();
        // A copy, because the next send adds to the list and the entry itself changes when the
        // server confirms it.
        const Message asked = vm->messages().last();
        QVERIFY(asked.isOptimistic);
        vm->setReplyingTo(asked);
        vm->setInputText(u"friday"_s);
        vm->sendMessage();
        // At this point the quote can name the temporary id alone; the server's id takes its place
        // once it is known.
        QCOMPARE(vm->messages().last().replyTo->id, asked.id);
        if (byProcedure)
            QTRY_COMPARE(f->harness.control().heldCount(f->procedurePath(send)), 1);
        if (screenCloses) {
            // Closes the chat while the reply may still be waiting for the question's id, so the
            // quote must be filled in without the screen's help.
            vm->disconnectChat();
            vm.reset();
        }
        if (byProcedure)
            QCOMPARE(f->release(send), 1);

        const auto quoted = [&]() -> QString {
            const QList<devserver::DevMessage>& all = f->harness.server.state().conversations.messages(kLiveGeneral);
            if (all.size() < 2 || all.last().content != u"friday"_s)
                return u"reply not on the server"_s;
            const devserver::DevMessage& question = all.at(all.size() - 2);
            if (question.content != u"which day?"_s)
                return u"question not on the server"_s;
            // The stored reply must point at the question's server id. A temporary id sent as it
            // was would name no message on the server, and the quote would be lost.
            if (all.last().parentId != question.id)
                return u"reply answers "_s + all.last().parentId.value_or(u"nothing"_s);
            return {};
        };
        QTRY_COMPARE(quoted(), QString());
        if (!screenCloses) {
            // Shown with its quote once the server has it.
            QTRY_VERIFY(!vm->messages().last().isOptimistic);
            QVERIFY(vm->messages().last().replyTo);
            // The quote on screen has moved from the temporary id to the server's as well. The
            // question is second to last in the server's list, just before the reply.
            QCOMPARE(vm->messages().last().replyTo->id,
                     serverIds(f->harness, kLiveGeneral).at(serverIds(f->harness, kLiveGeneral).size() - 2));
        }
    }

    // When the message never reaches the server, the composer gets it back
    // as the user last left it; a deleted one stays gone.
    void changesToAFailedSendComeBack()
    {
        openReal(kLiveGeneral, false);
        // Two failures are scripted, one for each of the two sends in this test.
        f->script(u"conversation.send"_s, devserver::HttpReply::error(500, u"down"_s), 2);
        vm->setInputText(u"first draft"_s);
        vm->sendMessage();
        const QString tempId = vm->messages().last().id;
        vm->toggleReaction(tempId, u"\U0001F44D"_s, std::nullopt);
        vm->setEditingMessageId(tempId);
        vm->setInputText(u"final words"_s);
        vm->submitEdit();
        QTRY_VERIFY(vm->sendError());
        QVERIFY(!idsOf(vm->messages()).contains(tempId));
        // The text comes back as last edited, not as first sent. It returns as a new draft and not
        // as an edit, since there is no message left to edit.
        QCOMPARE(vm->inputText(), u"final words"_s);
        QVERIFY(!vm->editingMessageId());

        vm->setInputText(QString());
        // The first error must be cleared, or the wait for the second one would succeed at once,
        // before the second send has failed.
        vm->setSendError(std::nullopt);
        vm->setInputText(u"never mind"_s);
        vm->sendMessage();
        vm->deleteMessage(vm->messages().last().id);
        QTRY_VERIFY(vm->sendError());
        // The deleted message failed too, but its text is not given back: the user had already
        // thrown it away.
        QCOMPARE(vm->inputText(), QString());
    }

    // ---- Reactions ----

    void applyReactionChange_data()
    {
        QTest::addColumn<QList<ReactionSummary>>("before");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<QList<ReactionSummary>>("after");
        const QString thumbs = u"\U0001F44D"_s;
        const QString key = ReactionSummary::unicodeKey(thumbs);
        const ReactionUser ada { u"usr_ada"_s, u"Ada"_s };
        const ReactionUser ben { u"usr_ben"_s, u"Ben"_s };
        const ReactionUser cy { u"usr_cy"_s, u"Cy"_s };
        // Builds a thumbs-up summary with a freely chosen count and user list, since a summary can
        // count more people than it lists.
        const auto summary = [&](qint64 count, QList<ReactionUser> users, bool hasReacted) {
            ReactionSummary r;
            r.reactionKey = key;
            r.emoji = thumbs;
            r.count = count;
            r.users = std::move(users);
            r.hasReacted = hasReacted;
            return r;
        };
        using L = QList<ReactionSummary>;
        // Just Ada's own changes switch hasReacted: her first reaction sets it, and Ben joining or
        // leaving does not touch it.
        QTest::newRow("first, by me") << L() << u"usr_ada"_s << false << L { summary(1, { ada }, true) };
        QTest::newRow("another joins mine")
            << L { summary(1, { ada }, true) } << u"usr_ben"_s << false << L { summary(2, { ada, ben }, true) };
        QTest::newRow("another leaves mine")
            << L { summary(2, { ada, ben }, true) } << u"usr_ben"_s << true << L { summary(1, { ada }, true) };
        QTest::newRow("other's new summary") << L() << u"usr_ben"_s << false << L { summary(1, { ben }, false) };
        QTest::newRow("I add to another's")
            << L { summary(1, { ben }, false) } << u"usr_ada"_s << false << L { summary(2, { ben, ada }, true) };
        // The count goes from 3 to 2 although the user was not among those listed; the list itself
        // stays as it was.
        QTest::newRow("unlisted user removes")
            << L { summary(3, { ada }, true) } << u"usr_cy"_s << true << L { summary(2, { ada }, true) };
        // The count decides when a summary ends: 1 less 1 is 0, so it goes, even though another
        // user is still listed.
        QTest::newRow("count 1, two listed") << L { summary(1, { ben, cy }, false) } << u"usr_ben"_s << true << L();
        // Someone already listed adds nothing, so the count stays 2. This is what makes a repeated
        // event or an own echo harmless.
        QTest::newRow("listed adds again")
            << L { summary(2, { ben, cy }, false) } << u"usr_ben"_s << false << L { summary(2, { ben, cy }, false) };
        QTest::newRow("unknown key removed") << L() << u"usr_ben"_s << true << L();
    }
    void applyReactionChange()
    {
        QFETCH(QList<ReactionSummary>, before);
        QFETCH(QString, userId);
        QFETCH(bool, remove);
        QFETCH(QList<ReactionSummary>, after);
        openFake();
        Message m = chatMessage(u"m1"_s, u"usr_ben"_s, 0);
        // No reactions are stored as an unset value, not an empty list, both here and in the
        // result checked below.
        if (!before.isEmpty())
            m.reactions = before;
        vm->setMessages({ m });
        const QString name = userId == u"usr_ada"_s ? u"Ada"_s : userId == u"usr_ben"_s ? u"Ben"_s : u"Cy"_s;
        vm->applyReactionChange(0, u"\U0001F44D"_s, std::nullopt, std::nullopt, userId, name, remove);
        // An emptied list is stored as none.
        QCOMPARE(vm->messages().first().reactions.has_value(), !after.isEmpty());
        QCOMPARE(vm->messages().first().reactions.value_or(QList<ReactionSummary>()), after);
    }

    void customReactionsResolveThroughTheRegistry()
    {
        openFake();
        CustomEmoji party;
        party.id = u"emo_party"_s;
        party.shortcode = u"party"_s;
        // The registry is shared by the whole process, so it is set back to empty at the end of
        // the test for the tests that follow.
        EmojiRegistryStore::shared().apply(EmojiRegistry { {}, { party }, {} });
        vm->setMessages({ chatMessage(u"m1"_s, u"usr_ben"_s, 0) });
        ReactionEvent unknown { std::nullopt, u"emo_gone"_s, u"usr_ben"_s, u"Ben"_s };
        // This event names a user id but no user name, so the new summary lists the person as
        // "Unknown". Its emoji is in the registry and gets resolved.
        deliver(u"reaction:added"_s,
                { { "messageId"_L1, "m1"_L1 }, { "userId"_L1, "usr_ben"_L1 }, { "customEmojiId"_L1, "emo_party"_L1 } });
        vm->applyReactionEvent(0, unknown, false);
        const QList<ReactionSummary> r = *vm->messages().first().reactions;
        QCOMPARE(r.size(), 2);
        QCOMPARE(r.at(0).reactionKey, u"c:emo_party"_s);
        QCOMPARE(r.at(0).customEmoji, party);
        QCOMPARE(r.at(0).users.first().name, u"Unknown"_s);
        // An emoji missing from the registry still gets a summary under its own key, just without
        // the emoji itself. The prefix "c:" marks custom emoji, as "u:" marks Unicode ones.
        QCOMPARE(r.at(1).reactionKey, u"c:emo_gone"_s);
        QVERIFY(!r.at(1).customEmoji);
        EmojiRegistryStore::shared().apply(EmojiRegistry::empty());
    }

    void toggleSendsAndRecords()
    {
        // Recent emoji are kept in the settings, so those stored by earlier runs are removed
        // first.
        QSettings().remove(EmojiRegistryStore::kRecentUnicodeKey);
        openFake();
        const QString thumbs = u"\U0001F44D"_s;
        vm->setMessages({ chatMessage(u"m1"_s, u"usr_ben"_s, 0) });
        vm->toggleReaction(u"m1"_s, thumbs, std::nullopt);
        const ReactionSummary r = vm->messages().first().reactions->first();
        QCOMPARE(r.reactionKey, u"u:"_s + thumbs);
        QCOMPARE(r.count, 1);
        QVERIFY(r.hasReacted);
        QCOMPARE(EmojiRegistryStore::shared().recentUnicode().first(), thumbs);
        const QStringList recentAfterAdd = EmojiRegistryStore::shared().recentUnicode();
        // The same call now takes the reaction off, because Ada already has it. The last one gone
        // leaves no list at all, and taking it off does not touch the recent emoji.
        vm->toggleReaction(u"m1"_s, thumbs, std::nullopt);
        QVERIFY(!vm->messages().first().reactions);
        QCOMPARE(EmojiRegistryStore::shared().recentUnicode(), recentAfterAdd);
        const QList<QJsonObject> adds = sentOf(socket, u"reaction:add"_s);
        const QList<QJsonObject> removes = sentOf(socket, u"reaction:remove"_s);
        QCOMPARE(adds.size(), 1);
        QCOMPARE(removes.size(), 1);
        // The frame names the message and the emoji and has no field for a custom one.
        QCOMPARE(adds.first(), (QJsonObject { { "messageId"_L1, "m1"_L1 }, { "emoji"_L1, thumbs } }));
        // The echo of the toggle changes nothing.
        vm->toggleReaction(u"m1"_s, thumbs, std::nullopt);
        // Ada was already listed when she toggled, so the echo of her own reaction must not count
        // her again.
        deliver(u"reaction:added"_s,
                { { "messageId"_L1, "m1"_L1 }, { "userId"_L1, "usr_ada"_L1 }, { "emoji"_L1, thumbs } });
        QCOMPARE(vm->messages().first().reactions->first().count, 1);
    }

    void anotherDevicesReactionCountsOnce()
    {
        openFake();
        const QString thumbs = u"\U0001F44D"_s;
        vm->setMessages({ chatMessage(u"m1"_s, u"usr_ben"_s, 0) });
        const QJsonObject event { { "messageId"_L1, "m1"_L1 }, { "userId"_L1, "usr_ada"_L1 }, { "emoji"_L1, thumbs } };
        deliver(u"reaction:added"_s, event);
        // The same event twice over counts once, for adding and for removing alike. As the user id
        // is Ada's, hasReacted is set although nothing was toggled on this screen.
        deliver(u"reaction:added"_s, event);
        QCOMPARE(vm->messages().first().reactions->first().count, 1);
        QVERIFY(vm->messages().first().reactions->first().hasReacted);
        deliver(u"reaction:removed"_s, event);
        QVERIFY(!vm->messages().first().reactions);
        deliver(u"reaction:removed"_s, event);
        QVERIFY(!vm->messages().first().reactions);
    }

    // ---- Two people on the server ----

    void editsAndDeletionsComeBackAndAreChecked()
    {
        openReal(kLeads);
        // Ben, a plain member here, on a state of his own.
        auto benApi = f->harness.signedInClient(u"usr_ben"_s);
        // Declared after the client it works on, so it is destroyed first.
        WebSocketService ben(*benApi);
        ben.connectChat(kLeads, u"usr_ben"_s);
        QTRY_VERIFY(ben.chatSocket(kLeads) && ben.chatSocket(kLeads)->isOpen());
        QStringList benHeard;
        connect(&ben, &WebSocketService::messageEdited, &ben,
                [&](QString, QString id, QString content) { benHeard << u"edit "_s + id + u' ' + content; });
        connect(&ben, &WebSocketService::messageDeleted, &ben,
                [&](QString, QString id) { benHeard << u"delete "_s + id; });

        vm->setInputText(u"original"_s);
        vm->sendMessage();
        QTRY_VERIFY(!vm->messages().last().isOptimistic);
        const QString id = vm->messages().last().id;

        LogCapture log;
        // Sent straight through the service, so the server itself has to refuse both; a screen's
        // own checks play no part. The server runs in this process, so its log lines are caught
        // here.
        ben.editMessage(kLeads, id, u"by ben"_s);
        ben.deleteMessage(kLeads, id);
        QTRY_COMPARE(log.lines().filter(u"dropped: not allowed for usr_ben"_s).size(), 2);

        vm->setEditingMessageId(id);
        vm->setInputText(u"edited"_s);
        vm->submitEdit();
        QTRY_COMPARE(vm->messages().last().content, u"edited"_s);
        // The edit reaches the other member as well, which shows that the server passed it on and
        // that the change is not just local to Ada's screen.
        QTRY_VERIFY(benHeard.contains(u"edit "_s + id + u" edited"_s));
        // Deleted from this screen, the deletion is confirmed once, when the
        // server's word of it comes back.
        QSignalSpy confirmed(vm.get(), &ChatViewModel::deletionConfirmed);
        vm->deleteMessage(id);
        // Checked before any event can be handled, so the count being 0 means the call itself
        // confirms nothing.
        QCOMPARE(confirmed.count(), 0);
        QTRY_VERIFY(!idsOf(vm->messages()).contains(id));
        QTRY_VERIFY(benHeard.contains(u"delete "_s + id));
        QCOMPARE(confirmed.count(), 1);
    }

    // A's screen and B's, each a view model on a signed-in state of its own.
    void aReplyKeepsItsQuoteOnBothSides()
    {
        openReal(kLiveGeneral);
        // Declared before the view model opened from it, so the client's state outlasts that view
        // model.
        ChatClient benClient(*f, u"usr_ben"_s);
        auto ben = benClient.open(kLiveGeneral);
        // A copy of the oldest loaded message, to compare both sides against after the list has
        // changed.
        const Message quoted = vm->messages().first();
        vm->setReplyingTo(quoted);
        vm->setInputText(u"about that"_s);
        vm->sendMessage();
        QTRY_VERIFY(!vm->messages().last().isOptimistic);
        const Message mine = vm->messages().last();
        QTRY_VERIFY(!ben->messages().isEmpty() && ben->messages().last().id == mine.id);
        // Ada's copy came through the echo of her own send and Ben's as an arrival, two different
        // paths that must lead to the same quote.
        for (const Message& m : { mine, ben->messages().last() }) {
            QVERIFY(m.replyTo);
            QCOMPARE(m.replyToId, quoted.id);
            QCOMPARE(m.replyTo->id, quoted.id);
            QCOMPARE(m.replyTo->content, quoted.content);
            QCOMPARE(m.replyTo->authorId, quoted.authorId);
            QVERIFY(!m.replyTo->authorName.isEmpty());
        }
    }

    void bothSendingTheSameTextAtOnceKeepTheirOwnRows()
    {
        openReal(kLiveGeneral);
        ChatClient benClient(*f, u"usr_ben"_s);
        auto ben = benClient.open(kLiveGeneral);
        const qsizetype adaBefore = vm->messages().size();
        const qsizetype benBefore = ben->messages().size();
        vm->setInputText(u"ok"_s);
        ben->setInputText(u"ok"_s);
        // Both sends happen before the event loop runs, so each side has its own "ok" pending when
        // the other's "ok" comes in. That is the case where matching by text alone would confirm
        // the wrong one.
        vm->sendMessage();
        ben->sendMessage();
        const QString adaRow = vm->messages().last().id;
        const QString benRow = ben->messages().last().id;
        // Settled means two more messages than before and neither of them pending. The two may
        // come in either order, so the authors are compared as a set below.
        const auto settled = [](const ChatViewModel& side, qsizetype before) {
            const QList<Message>& all = side.messages();
            return all.size() == before + 2 && !all.at(before).isOptimistic && !all.at(before + 1).isOptimistic;
        };
        QTRY_VERIFY(settled(*vm, adaBefore) && settled(*ben, benBefore));
        for (const ChatViewModel* side : { vm.get(), ben.get() }) {
            const QList<Message> last = side->messages().mid(side->messages().size() - 2);
            QCOMPARE(QSet<QString>({ last.at(0).authorId, last.at(1).authorId }),
                     QSet<QString>({ u"usr_ada"_s, u"usr_ben"_s }));
            QVERIFY(last.at(0).id != last.at(1).id);
            QCOMPARE(last.at(0).content, u"ok"_s);
            QCOMPARE(last.at(1).content, u"ok"_s);
        }
        // Each sender's own row kept the identity it was sent with.
        QVERIFY(rowIds(*vm).contains(adaRow));
        QVERIFY(rowIds(*ben).contains(benRow));
    }

    void withTheChatConnectionDroppedAMessageStillArrives()
    {
        openReal(kLiveGeneral);
        ChatClient benClient(*f, u"usr_ben"_s);
        auto ben = benClient.open(kLiveGeneral);
        QVERIFY(f->harness.control().dropSockets(u"usr_ada"_s) > 0);
        // The client has to notice the loss first; a send made earlier could still go into the
        // dead socket.
        QTRY_VERIFY(!f->state->webSocketService().chatSocket(kLiveGeneral)
                    || !f->state->webSocketService().chatSocket(kLiveGeneral)->isOpen());
        vm->setInputText(u"while offline"_s);
        vm->sendMessage();
        QTRY_VERIFY(!vm->messages().last().isOptimistic);
        // Exactly one request: the fallback ran, and it ran once. Ben's connection was not
        // dropped, so he gets the message over his own socket.
        QCOMPARE(requestsTo(u"conversation.send"_s), 1);
        const QString id = vm->messages().last().id;
        QTRY_VERIFY(!ben->messages().isEmpty() && ben->messages().last().id == id);
        QCOMPARE(ben->messages().last().content, u"while offline"_s);
    }

    // The server goes away while Ada reads the channel and Ben writes six
    // messages; when it is back her chat socket reconnects and the chat
    // catches up: each of Ben's messages once, in order, after what she had,
    // no row moved or removed, read over the socket, the sidebar row asked
    // to follow.
    void theOpenChatCatchesUpAfterAnOutage()
    {
        openReal(kLiveGeneral);
        WebSocketService& sockets = f->state->webSocketService();
        const QStringList before = idsOf(vm->messages());
        QVERIFY(!before.isEmpty());
        // The session is made and the port noted while the server is still up. The same port is
        // needed later, because Ada's client reconnects to the address it knows.
        const QString benToken = f->harness.server.state().createSession(u"usr_ben"_s).token;
        const quint16 port = f->harness.server.baseUrl().port();
        f->harness.server.stop();
        QTRY_VERIFY(!sockets.chatSocket(kLiveGeneral) || !sockets.chatSocket(kLiveGeneral)->isOpen());

        QStringList posted;
        for (int i = 1; i <= 6; ++i) {
            // The stopped server accepts no connections, so Ben's messages are handed to its
            // request handler directly, with the headers a signed-in client would send.
            devserver::HttpRequest send;
            send.method = "POST";
            send.path = u"/api/rpc/conversation/send"_s;
            send.headers = { { "Authorization", "Bearer " + benToken.toLatin1() },
                             { "Content-Type", "application/json" },
                             { "Origin", APIClient::originOf(f->harness.server.baseUrl()) } };
            send.remoteAddress = QHostAddress::LocalHost;
            send.body = QJsonDocument(QJsonObject { { "channelId"_L1, kLiveGeneral },
                                                    { "content"_L1, u"while away %1"_s.arg(i) } })
                            .toJson();
            const devserver::HttpReply reply = f->harness.server.handleAndWait(send);
            QCOMPARE(reply.status, 200);
            posted.append(QJsonDocument::fromJson(reply.body).object().value("id"_L1).toString());
        }
        QVERIFY(!posted.first().isEmpty());

        // The spies start after the outage began and before the server is back, so what they
        // record is the catching up.
        QSignalSpy removed(vm->messagesModel(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(vm->messagesModel(), &QAbstractItemModel::rowsMoved);
        QSignalSpy resetSpy(vm->messagesModel(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(vm->messagesModel(), &QAbstractItemModel::rowsInserted);
        f->harness.server.sockets().setRecordingFrames(true);
        const std::optional<TaskHandle> reconcileBefore = reconcileTask();
        QCOMPARE(f->harness.server.listen(port), port);
        // The back-off runs on virtual time.
        for (int i = 0; i < 300 && !(sockets.chatSocket(kLiveGeneral) && sockets.chatSocket(kLiveGeneral)->isOpen());
             ++i) {
            QTest::qWait(10);
            // Each round gives the sockets 10 ms of real time and moves the back-off 500 ms of
            // virtual time. The 300 rounds allow 150 virtual seconds in about 3 real ones.
            f->clock.advance(500);
        }
        QTRY_COMPARE(vm->messages().size(), before.size() + posted.size());
        QCOMPARE(idsOf(vm->messages()), before + posted);
        // A catch-up that reset the model or replaced rows could end in the same list, but the
        // view would lose its place; so just insertions are allowed.
        QCOMPARE(removed.size() + moved.size() + resetSpy.size(), 0);
        // Newest first: what was missed goes in above what was there.
        for (const QList<QVariant>& args : std::as_const(inserted))
            QVERIFY(args.at(2).toInt() < posted.size());
        // Read over the socket, all of Ben's among them.
        QTRY_VERIFY([&] {
            for (const QString& frame :
                 f->harness.server.sockets().receivedFrames().value(u"chat:%1:usr_ada"_s.arg(kLiveGeneral))) {
                const QJsonObject e = QJsonDocument::fromJson(frame.toUtf8()).object();
                if (e.value("type"_L1).toString() != "message:mark-read"_L1)
                    continue;
                const QJsonArray ids = e.value("payload"_L1).toObject().value("messageIds"_L1).toArray();
                // The first and the last of Ben's messages must be in the same mark-read frame, so
                // the missed ones are marked together.
                if (ids.contains(QJsonValue(posted.last())) && ids.contains(QJsonValue(posted.first())))
                    return true;
            }
            return false;
        }());
        QVERIFY(reconcileTask() != reconcileBefore);
        // Time for a late frame to arrive, which must not add a message a second time.
        QTest::qWait(100);
        QCOMPARE(idsOf(vm->messages()), before + posted);
    }

    void onlyTheAuthorEditsAndAdminsAlsoDelete_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("benMayDelete");
        // An edit is refused in all three cases, even for the owner. Deleting someone else's
        // message depends on the role.
        QTest::newRow("Ben a plain member") << kLeads << false;
        QTest::newRow("Ben an admin") << kLiveGeneral << true;
        QTest::newRow("Ben the owner") << kCrew << true;
    }
    void onlyTheAuthorEditsAndAdminsAlsoDelete()
    {
        QFETCH(QString, channel);
        QFETCH(bool, benMayDelete);
        openReal(channel);
        ChatClient benClient(*f, u"usr_ben"_s);
        auto ben = benClient.open(channel);
        vm->setInputText(u"by ada"_s);
        vm->sendMessage();
        QTRY_VERIFY(!vm->messages().last().isOptimistic);
        const QString id = vm->messages().last().id;
        QTRY_VERIFY(!ben->messages().isEmpty() && ben->messages().last().id == id);

        LogCapture log;
        WebSocketService& benSockets = benClient.state->webSocketService();
        benSockets.editMessage(channel, id, u"by ben"_s);
        // The refused edit is waited for before the deletion goes out, so the log count of 1
        // belongs to the edit alone.
        QTRY_COMPARE(log.lines().filter(u"dropped: not allowed for usr_ben"_s).size(), 1);
        benSockets.deleteMessage(channel, id);
        if (benMayDelete) {
            // An allowed deletion has to reach both screens, the author's and that of the person
            // who deleted.
            QTRY_VERIFY(!idsOf(vm->messages()).contains(id));
            QTRY_VERIFY(!idsOf(ben->messages()).contains(id));
            return;
        }
        QTRY_COMPARE(log.lines().filter(u"dropped: not allowed for usr_ben"_s).size(), 2);
        // A change passed on by mistake would need a moment to arrive, so both screens are checked
        // after a short wait.
        QTest::qWait(100);
        for (const ChatViewModel* side : { vm.get(), ben.get() }) {
            QCOMPARE(side->messages().last().id, id);
            QCOMPARE(side->messages().last().content, u"by ada"_s);
        }
    }

    void aReadByProcedureReachesTheAuthorAndTheReadersOtherClient()
    {
        openReal(kLiveGeneral);
        // Ada's screen is in the background: only the procedure marks.
        f->activation->active = false;
        ChatClient benClient(*f, u"usr_ben"_s);
        ChatClient adaElsewhere(*f, u"usr_ada"_s);
        auto ben = benClient.open(kLiveGeneral);
        ben->setInputText(u"read me"_s);
        ben->sendMessage();
        QTRY_VERIFY(!ben->messages().last().isOptimistic);
        const QString id = ben->messages().last().id;
        QTRY_VERIFY(!vm->messages().isEmpty() && vm->messages().last().id == id);
        QVERIFY(!ben->messages().last().isRead);
        ConversationRepository& other = adaElsewhere.state->conversationRepository();
        // The second client has to know the channel and its unread count first, so that the fall
        // to 0 is a change it was told about and not its starting value.
        runTask(other.refreshConversations(u"org_acme"_s));
        QVERIFY(other.conversationById(kLiveGeneral));
        QVERIFY(other.conversationById(kLiveGeneral)->unreadCount() > 0);
        // This client opens no chat, so the news can reach it over its presence connection, which
        // must be up before the mark is made.
        QTRY_VERIFY(adaElsewhere.state->webSocketService().isPresenceConnected());

        ConversationService ada;
        runTask(ada.markAsRead(kLiveGeneral));
        QTRY_VERIFY(ben->messages().last().isRead);
        QTRY_COMPARE(other.conversationById(kLiveGeneral)->unreadCount(), 0);
    }

    void aReactionFromTheSameAccountElsewhereCountsOnce()
    {
        openReal(kLiveGeneral);
        ChatClient adaElsewhere(*f, u"usr_ada"_s);
        auto there = adaElsewhere.open(kLiveGeneral);
        const QString thumbs = u"\U0001F44D"_s;
        const QString id = vm->messages().last().id;
        // Both screens must show the message, or a reaction missing on one side would prove
        // nothing.
        QVERIFY(idsOf(there->messages()).contains(id));
        there->toggleReaction(id, thumbs, std::nullopt);
        // Looks the message up by its id on either screen, and gives an empty list both for no
        // reactions and for a message that is not there.
        const auto reactionsOf = [&](const ChatViewModel& side) {
            for (const Message& m : side.messages()) {
                if (m.id == id)
                    return m.reactions.value_or(QList<ReactionSummary>());
            }
            return QList<ReactionSummary>();
        };
        QTRY_COMPARE(reactionsOf(*vm).size(), 1);
        // Leaves time for the echo to the client that reacted, which could otherwise count the
        // reaction twice after the check had passed.
        QTest::qWait(100);
        for (const ChatViewModel* side : { vm.get(), there.get() }) {
            const QList<ReactionSummary> r = reactionsOf(*side);
            QCOMPARE(r.size(), 1);
            QCOMPARE(r.first().count, 1);
            // Both clients are signed in as Ada, so the reaction counts as her own on the screen
            // where she did not click, too.
            QVERIFY(r.first().hasReacted);
        }
        there->toggleReaction(id, thumbs, std::nullopt);
        QTRY_VERIFY(reactionsOf(*vm).isEmpty());
        QVERIFY(reactionsOf(*there).isEmpty());
    }

    void aDroppedTypistStopsTyping_data()
    {
        QTest::addColumn<bool>("abort");
        QTest::newRow("closed") << false;
        QTest::newRow("connection lost") << true;
    }
    void aDroppedTypistStopsTyping()
    {
        QFETCH(bool, abort);
        openReal(kLiveGeneral);
        auto benApi = f->harness.signedInClient(u"usr_ben"_s);
        WebSocketService ben(*benApi);
        ben.connectChat(kLiveGeneral, u"usr_ben"_s);
        QTRY_VERIFY(ben.chatSocket(kLiveGeneral) && ben.chatSocket(kLiveGeneral)->isOpen());
        // Ben says he is typing and does not take it back; the end of typing has to come from the
        // loss of his connection.
        ben.sendTyping(kLiveGeneral, true);
        QTRY_COMPARE(vm->typingUsers(), QSet<QString> { u"usr_ben"_s });
        // Two ways to go: the server side drops his sockets, or his client closes the chat in the
        // usual way. Ada's screen must clear him in both.
        if (abort)
            QVERIFY(f->harness.control().dropSockets(u"usr_ben"_s) > 0);
        else
            ben.disconnectChat(kLiveGeneral);
        QTRY_VERIFY(vm->typingUsers().isEmpty());
    }

    void readMarksByProcedureReachTheSockets()
    {
        openReal(kLiveGeneral);
        f->activation->active = false;
        auto benApi = f->harness.signedInClient(u"usr_ben"_s);
        WebSocketService ben(*benApi);
        QStringList readByOthers;
        connect(&ben, &WebSocketService::messageRead, &ben, [&](QString, QString id) { readByOthers << id; });
        ben.connectChat(kLiveGeneral, u"usr_ben"_s);
        QTRY_VERIFY(ben.chatSocket(kLiveGeneral) && ben.chatSocket(kLiveGeneral)->isOpen());
        runTask(ben.sendMessage(kLiveGeneral, u"read me"_s));
        QTRY_VERIFY(!vm->messages().isEmpty() && vm->messages().last().content == u"read me"_s);
        const QString id = vm->messages().last().id;
        // Ada's state is inactive here, so only the procedure marks it.
        readByOthers.clear();
        ConversationService ada;
        runTask(ada.markAsRead(kLiveGeneral));
        QTRY_VERIFY(readByOthers.contains(id));
        // Nothing new to read: nothing pushed.
        readByOthers.clear();
        // Everything is read already, so a second mark changes nothing and must push nothing. The
        // wait gives an unwanted push time to show.
        runTask(ada.markAsRead(kLiveGeneral));
        QTest::qWait(100);
        QVERIFY(readByOthers.isEmpty());
    }
};

ZELK_TEST_MAIN(TestChatLive)
#include "tst_chat_live.moc"
