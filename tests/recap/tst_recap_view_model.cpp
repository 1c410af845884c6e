// The agent screen's view model against the in-process server on virtual
// time, checked through the server's request log.
#include "RecapFixture.h"

#include "recap/RecapViewModel.h"
#include "session/ConversationRepository.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using Status = RecapViewModel::TodayStatus;
using namespace devserver;

namespace {

// Full paths, as the harness wants them for scripted replies and as the request log records them.
// The fixture's recapRequests takes just the last part, such as "latest".
const QString kInbox = QStringLiteral("/api/rpc/recap/inbox");
const QString kLatest = QStringLiteral("/api/rpc/recap/latest");
const QString kChat = QStringLiteral("/api/rpc/recap/chat");

// Lets replies that are already on their way arrive.
void settle(int ms = 50) { QTest::qWait(ms); }

} // namespace

// Every case gets a fresh fixture and model from init(). Two kinds of time run here: the retry
// pause follows f->clock, which moves when a case advances it, while requests and replies need the
// real event loop. Hence the pattern of clock.advance() followed by settle() where nothing should
// happen, or by a QTRY check where something should.
class TestRecapViewModel : public QObject {
    Q_OBJECT

    std::unique_ptr<RecapFixture> f;
    // Declared after the fixture so that it is destroyed before it: the model holds a plain
    // pointer to the fixture's AppState.
    std::unique_ptr<RecapViewModel> vm;

    // The fixture must exist already, since the model is given its state by raw pointer.
    void makeModel()
    {
        vm = std::make_unique<RecapViewModel>();
        vm->setAppState(f->state.get());
    }
    // Counts today's loads in the server's log. The daily and weekly recaps share one path, so the
    // type in the request body has to tell them apart. Requests answered by a scripted reply are
    // counted too.
    qsizetype dailyRequests() const
    {
        qsizetype n = 0;
        for (const HttpRequest& r : f->recapRequests(QStringLiteral("latest")))
            n += RecapFixture::bodyOf(r).value(QStringLiteral("type")).toString() == u"DAILY_BRIEFING";
        return n;
    }
    // Today's load on its own (the scripted replies cannot tell it from the
    // weekly one, so these cases load it alone).
    void loadToday() { runTask(vm->loadToday(QStringLiteral("org_acme"))); }
    // Queues a canned answer for a path. By default it serves one request, after which the
    // server's own handler answers again; several cases rely on that to follow a failure with a
    // good load.
    void script(const QString& path, int status, QByteArray body = "{}", int times = 1)
    {
        f->harness.script(path, HttpReply::bytes(status, std::move(body), "application/json"), "POST", times);
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<RecapFixture>();
        makeModel();
    }
    // The order matters: the model goes first because it points into the fixture, then the event
    // loop runs briefly so that work ended by its destruction can unwind while the server and
    // state still exist.
    void cleanup()
    {
        vm.reset();
        settle(10);
        f.reset();
    }

    void loadAllFillsTheScreen()
    {
        QSignalSpy loading(vm.get(), &RecapViewModel::isInboxLoadingChanged);
        runTask(vm->loadAll());
        // Two changes mean one to true and one back to false, so the flag did not flicker during
        // the load.
        QCOMPARE(loading.count(), 2);
        QVERIFY(!vm->isInboxLoading());
        QVERIFY(!vm->inboxError());
        QVERIFY(vm->inbox().total() > 0);
        QCOMPARE(vm->todayStatus(), Status::ready);
        QCOMPARE(vm->today()->type, QStringLiteral("DAILY_BRIEFING"));
        QCOMPARE(vm->week()->type, QStringLiteral("FRIDAY_DEBRIEF"));

        const auto requests = f->recapRequests();
        QCOMPARE(requests.size(), 3);
        // The inbox request is expected first. The order of the two recap requests after it is
        // left open, which is why their types are gathered in a set.
        QCOMPARE(requests[0].path, kInbox);
        QCOMPARE(RecapFixture::bodyOf(requests[0]), QJsonObject({ { "organizationId", "org_acme" } }));
        QSet<QString> kinds;
        for (const HttpRequest& r : requests.mid(1)) {
            QCOMPARE(r.path, kLatest);
            // QJsonObject returns its keys sorted, so this proves that the body has exactly these
            // two fields, whatever order they were written in.
            QCOMPARE(RecapFixture::bodyOf(r).keys(), QStringList({ "organizationId", "type" }));
            kinds.insert(RecapFixture::bodyOf(r).value("type").toString());
        }
        QCOMPARE(kinds, QSet<QString>({ "DAILY_BRIEFING", "FRIDAY_DEBRIEF" }));
    }

    // The records name a conversation without its kind: the mark before
    // the name is the session's, "#" for channels and none for a group.
    void conversationsNamedWithTheirOwnMark()
    {
        // The marks come from the session's conversations, so these are fetched before the rows
        // are built.
        QVERIFY(runTask(f->state->conversationRepository().refreshConversations(QStringLiteral("org_acme"))).ok());
        runTask(vm->loadAll());
        ConversationStore& store = f->harness.server.state().conversations;
        // Works out the label from the server's own store, independently of the model. A PUBLIC
        // channel called "general" gives "IN #general", while a GROUP called "design" gives "IN
        // design".
        const auto expected = [&](const QString& id, const QString& name) {
            const QString type = store.channel(id)->type;
            const bool channel = type == u"PUBLIC" || type == u"PRIVATE";
            return (channel ? QStringLiteral("IN #") : QStringLiteral("IN ")) + name;
        };
        QSet<QString> kinds;
        for (const RecapPayload& recap : { *vm->today(), *vm->week() }) {
            RecapRowsModel* rows
                = (recap.type == u"DAILY_BRIEFING" ? vm->todayBriefing() : vm->weekBriefing())->keyThreads();
            QCOMPARE(rows->count(), recap.content.keyThreads.size());
            for (int i = 0; i < rows->count(); ++i) {
                const RecapKeyThread& t = recap.content.keyThreads.at(i);
                kinds.insert(store.channel(t.channelId)->type);
                QCOMPARE(rows->rows().at(i).value(QStringLiteral("channel")).toString(),
                         expected(t.channelId, t.channelName));
            }
        }
        const QList<AgentInboxDecision>& decisions = vm->inbox().pendingDecisions;
        QVERIFY(!decisions.isEmpty());
        for (int i = 0; i < decisions.size(); ++i) {
            kinds.insert(store.channel(decisions.at(i).conversationId)->type);
            QCOMPARE(vm->pendingDecisionsModel()->rows().at(i).value(QStringLiteral("footer")).toString(),
                     expected(decisions.at(i).conversationId, decisions.at(i).conversationName));
        }
        // The seed names a group and a channel, or this shows nothing.
        QVERIFY2(kinds.contains(QStringLiteral("GROUP")) && kinds.contains(QStringLiteral("PUBLIC")),
                 qPrintable(QStringList(kinds.values()).join(u',')));
    }

    void noWorkspaceNoRequest()
    {
        runTask(f->state->signOut());
        QVERIFY(!f->state->activeOrganization());
        // Empties the request log, so that what was sent before this point does not count.
        f->harness.control().reset();
        QSignalSpy loading(vm.get(), &RecapViewModel::isInboxLoadingChanged);
        runTask(vm->loadAll());
        runTask(vm->refreshInbox());
        // A model that was never given an AppState must also return from loadAll() without
        // touching it.
        RecapViewModel stateless;
        runTask(stateless.loadAll());
        QCOMPARE(vm->todayStatus(), Status::idle);
        QCOMPARE(loading.count(), 0);
        QVERIFY(f->recapRequests().isEmpty());
    }

    // ---- Today's briefing and its retry ----

    void nullThenNullIsUnavailable()
    {
        // With 0 every load in this case is answered with null. The first null schedules one
        // retry, and the second ends the matter as unavailable.
        f->setDaily("org_acme", 0);
        loadToday();
        QCOMPARE(vm->todayStatus(), Status::preparing);
        QVERIFY(vm->todayRetryTask());
        // One millisecond short of the pause nothing may be sent. The settle() gives a retry that
        // fired too early time to reach the log; the last millisecond below then releases the real
        // one.
        f->clock.advance(RecapViewModel::kTodayRetryDelayMs - 1);
        settle();
        QCOMPARE(dailyRequests(), 1);
        f->clock.advance(1);
        QTRY_COMPARE(vm->todayStatus(), Status::unavailable);
        // Ten more pauses go by to show that the retry is not repeated: the count stays at the
        // first load plus one retry.
        f->clock.advance(10 * RecapViewModel::kTodayRetryDelayMs);
        settle();
        QCOMPARE(dailyRequests(), 2);
        QVERIFY(!vm->today());
        // Unavailable without an error reads as a quiet day. The same status after a failed load
        // reads as loadFailed, as the failure cases below check.
        QCOMPARE(vm->todayContent(), RecapViewModel::TodayContent::quietDay);
    }

    void nullThenRecapIsReady()
    {
        // With 1 the first load gets null and the one after it gets the recap.
        f->setDaily("org_acme", 1);
        loadToday();
        QCOMPARE(vm->todayStatus(), Status::preparing);
        f->clock.advance(RecapViewModel::kTodayRetryDelayMs);
        QTRY_COMPARE(vm->todayStatus(), Status::ready);
        QCOMPARE(vm->today()->id, QStringLiteral("rcp_acme_daily"));
        QCOMPARE(dailyRequests(), 2);
    }

    // A null answer changes the status but does not drop the briefing already held, neither while
    // the retry is pending nor after it has come back empty. Status and today() therefore have to
    // be read separately.
    void heldBriefingStaysWhilePreparing()
    {
        loadToday();
        QCOMPARE(vm->todayStatus(), Status::ready);
        f->setDaily("org_acme", 0);
        loadToday();
        QCOMPARE(vm->todayStatus(), Status::preparing);
        QVERIFY(vm->today());
        f->clock.advance(RecapViewModel::kTodayRetryDelayMs);
        QTRY_COMPARE(vm->todayStatus(), Status::unavailable);
        QVERIFY(vm->today());
    }

    // With D as the pause, the first retry is due at D. The second load happens at 5000, so its
    // retry is due at D + 5000. The clock is taken to D, then to D + 4999, with still two
    // requests, and the last millisecond brings the third.
    void aNewerNullReplacesThePendingRetry()
    {
        f->setDaily("org_acme", 0);
        loadToday();
        // A copy of the handle, so the old task can still be asked about after the model has
        // replaced it.
        const TaskHandle first = *vm->todayRetryTask();
        f->clock.advance(5000);
        loadToday();
        QVERIFY(first.isCancelled());
        QVERIFY(!(*vm->todayRetryTask() == first));
        // The first retry's time passes: nothing is sent.
        f->clock.advance(RecapViewModel::kTodayRetryDelayMs - 5000);
        settle();
        QCOMPARE(dailyRequests(), 2);
        QCOMPARE(vm->todayStatus(), Status::preparing);
        // The second waits its own full pause.
        f->clock.advance(5000 - 1);
        settle();
        QCOMPARE(dailyRequests(), 2);
        f->clock.advance(1);
        QTRY_COMPARE(dailyRequests(), 3);
        QTRY_COMPARE(vm->todayStatus(), Status::unavailable);
    }

    // An arriving recap makes the retry pointless: the task is cancelled and the model's handle is
    // cleared as well. A failed load, by contrast, leaves the retry pending.
    void aRecapCancelsThePendingRetry()
    {
        f->setDaily("org_acme", 1);
        loadToday();
        const TaskHandle pending = *vm->todayRetryTask();
        loadToday();
        QCOMPARE(vm->todayStatus(), Status::ready);
        QVERIFY(pending.isCancelled());
        QVERIFY(!vm->todayRetryTask());
        f->clock.advance(2 * RecapViewModel::kTodayRetryDelayMs);
        settle();
        QCOMPARE(dailyRequests(), 2);
    }

    void failedBriefing_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<Status>("expected");
        // A failure falls back on what the model holds: with a briefing the status is ready again,
        // without one it is unavailable. The error is set in both rows.
        QTest::newRow("nothing held") << false << Status::unavailable;
        QTest::newRow("a briefing held") << true << Status::ready;
    }
    void failedBriefing()
    {
        QFETCH(bool, held);
        QFETCH(Status, expected);
        if (held)
            loadToday();
        script(kLatest, 500);
        loadToday();
        QCOMPARE(vm->todayStatus(), expected);
        QCOMPARE(vm->todayError(), std::optional<QString>(QStringLiteral("HTTP error: 500")));
        QCOMPARE(vm->today().has_value(), held);
        QCOMPARE(vm->todayContent(),
                 held ? RecapViewModel::TodayContent::briefing : RecapViewModel::TodayContent::loadFailed);
        // The next load starts afresh: its null is being prepared, not a failure.
        f->setDaily("org_acme", 1);
        // The null answer must clear the failed mark left by the previous load. The content is
        // then preparing in both rows, even where an older briefing is still held.
        loadToday();
        QVERIFY(!vm->todayAttemptFailed());
        QCOMPARE(vm->todayContent(), RecapViewModel::TodayContent::preparing);
    }

    void aFailingRetryKeepsTodayError()
    {
        // A null schedules the retry; a failed load meanwhile leaves its
        // error and the retry in place; the retry fails too.
        f->setDaily("org_acme", 1);
        loadToday();
        const TaskHandle pending = *vm->todayRetryTask();
        // The two failures use different codes so that the final error shows where it came from:
        // 503 from this direct load, 500 from the retry.
        script(kLatest, 503);
        loadToday();
        QCOMPARE(vm->todayStatus(), Status::unavailable);
        QVERIFY(!pending.isCancelled());
        // Without this reply the retry would receive the recap and the case would end as ready.
        script(kLatest, 500);
        f->clock.advance(RecapViewModel::kTodayRetryDelayMs);
        QTRY_COMPARE(dailyRequests(), 3);
        // The request is logged before its reply has been handled, so the count reaching 3 is not
        // enough. This wait lets the 500 arrive, which must not overwrite the 503.
        settle();
        QCOMPARE(vm->todayStatus(), Status::unavailable);
        QCOMPARE(vm->todayError(), std::optional<QString>(QStringLiteral("HTTP error: 503")));
        QCOMPARE(vm->todayContent(), RecapViewModel::TodayContent::loadFailed);
    }

    // ---- The week and the inbox ----

    void aFailedWeekClearsIt()
    {
        // The week is treated differently from today and the inbox: a failure drops the recap that
        // was held, and neither of the other two errors reports it.
        runTask(vm->loadWeek(QStringLiteral("org_acme")));
        QVERIFY(vm->week());
        script(kLatest, 500);
        runTask(vm->loadWeek(QStringLiteral("org_acme")));
        QVERIFY(!vm->week());
        QVERIFY(!vm->todayError());
        QVERIFY(!vm->inboxError());
    }

    void aFailedInboxKeepsTheLastOne()
    {
        runTask(vm->refreshInbox());
        // Taken by value, so the later comparison is with the inbox as it was before the failure.
        const AgentInbox first = vm->inbox();
        QVERIFY(first.total() > 0);
        script(kInbox, 500);
        runTask(vm->refreshInbox());
        QCOMPARE(vm->inboxError(), std::optional<QString>(QStringLiteral("HTTP error: 500")));
        QVERIFY(vm->inbox() == first);
        QVERIFY(vm->showsInboxSections());

        // The next load clears the error as it starts.
        QSignalSpy errors(vm.get(), &RecapViewModel::inboxErrorChanged);
        // Stays empty if the loading signal never comes, so the comparison below fails in that
        // case too, and not just when the old error is still set.
        std::optional<bool> errorWhenLoading;
        connect(vm.get(), &RecapViewModel::isInboxLoadingChanged, this, [&] {
            if (vm->isInboxLoading())
                errorWhenLoading = vm->inboxError().has_value();
        });
        runTask(vm->refreshInbox());
        QCOMPARE(errorWhenLoading, std::optional(false));
        QVERIFY(!vm->inboxError());
    }

    void aWorkspaceChangeLoadsNothingUntilRefresh()
    {
        runTask(vm->loadAll());
        f->harness.control().reset();
        f->activate(QStringLiteral("org_studio"));
        settle();
        QVERIFY(f->recapRequests().isEmpty());
        runTask(vm->refreshInbox());
        const auto requests = f->recapRequests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].path, kInbox);
        QCOMPARE(RecapFixture::bodyOf(requests[0]).value("organizationId").toString(), QStringLiteral("org_studio"));
        // Today's briefing is still that of the former workspace, because refreshInbox() loads the
        // inbox alone.
        QCOMPARE(vm->today()->id, QStringLiteral("rcp_acme_daily"));
    }

    // The first load failing is no "All clear".
    void aFirstFailureShowsTheFailureCard()
    {
        script(kInbox, 500);
        runTask(vm->refreshInbox());
        QCOMPARE(vm->inboxCard(), inbox::Card::loadFailed);
        QCOMPARE(vm->inboxCardSymbol(), QStringLiteral("exclamationmark.triangle"));
        QCOMPARE(vm->inboxCardText(), QStringLiteral("Couldn't load your inbox."));
        // The refresh button retries; while it runs the header stands alone.
        QSignalSpy card(vm.get(), &RecapViewModel::inboxCardChanged);
        // Records the card at the moment loading begins; by the time runTask() returns, that state
        // has passed.
        std::optional<inbox::Card> cardWhileLoading;
        connect(vm.get(), &RecapViewModel::isInboxLoadingChanged, this, [&] {
            if (vm->isInboxLoading())
                cardWhileLoading = vm->inboxCard();
        });
        f->harness.script(
            kInbox,
            HttpReply::bytes(200, R"({"awaitingReply":[],"mentions":[],"threadsMoved":[],"pendingDecisions":[]})",
                             "application/json"),
            "POST");
        runTask(vm->refreshInbox());
        QCOMPARE(cardWhileLoading, std::optional(inbox::Card::none));
        QCOMPARE(vm->inboxCard(), inbox::Card::allClear);
        // The two changes are loadFailed to none as the load starts, and none to allClear once the
        // four empty lists have arrived.
        QCOMPARE(card.count(), 2);
        // A later failure keeps the good (empty) inbox: still all clear.
        script(kInbox, 500);
        runTask(vm->refreshInbox());
        QCOMPARE(vm->inboxCard(), inbox::Card::allClear);
    }

    // ---- The chat ----

    void threeTurnsSendTheWholeTranscript()
    {
        // The chat needs a briefing, whose id goes out with every question.
        loadToday();
        QSignalSpy inputs(vm.get(), &RecapViewModel::chatInputChanged);
        // Captures the transcript at the instant the input becomes empty. One message being there
        // already proves that the question is added, trimmed, before the field is cleared.
        std::optional<std::pair<qsizetype, QString>> atClear;
        connect(vm.get(), &RecapViewModel::chatInputChanged, this, [&] {
            if (vm->chatInput().isEmpty())
                atClear = { vm->chatMessages().size(), vm->chatMessages().constLast().content };
        });
        // Each answer is told once, with its label, as it arrives.
        QSignalSpy answers(vm.get(), &RecapViewModel::answerArrived);
        vm->setChatInput(QStringLiteral("  What moved?\n"));
        runTask(vm->sendChat());
        QCOMPARE(atClear, std::optional(std::pair<qsizetype, QString>(1, QStringLiteral("What moved?"))));
        QVERIFY(!vm->isChatLoading());
        QCOMPARE(answers.count(), 1);
        QCOMPARE(answers.first().first().toString(),
                 vm->agentLabel() + QStringLiteral(": ") + vm->chatMessages().constLast().content);

        // A failed answer becomes an agent message in the transcript, and is announced like any
        // other.
        script(kChat, 500);
        vm->setChatInput(QStringLiteral("And then?"));
        runTask(vm->sendChat());
        QCOMPARE(vm->chatMessages().constLast().content, QStringLiteral("Failed to get response: HTTP error: 500"));
        QCOMPARE(vm->chatMessages().constLast().role, QStringLiteral("agent"));
        QCOMPARE(answers.count(), 2);
        QVERIFY(
            answers.last().first().toString().endsWith(QStringLiteral(": Failed to get response: HTTP error: 500")));

        vm->setChatInput(QStringLiteral("Who owns it?"));
        runTask(vm->sendChat());
        const auto chats = f->recapRequests(QStringLiteral("chat"));
        QCOMPARE(chats.size(), 3);
        const QJsonObject body = RecapFixture::bodyOf(chats.last());
        QCOMPARE(body.value("recapId").toString(), QStringLiteral("rcp_acme_daily"));
        const QJsonArray sent = body.value("messages").toArray();
        // Five entries: two earlier questions, the first answer, the failure text, and the new
        // question. The third answer arrives after sending and brings the transcript to six.
        QCOMPARE(sent.size(), 5);
        const QStringList roles { "user", "agent", "user", "agent", "user" };
        for (int i = 0; i < 5; ++i) {
            const QJsonObject entry = sent[i].toObject();
            QCOMPARE(entry.keys(), QStringList({ "content", "role" }));
            QCOMPARE(entry.value("role").toString(), roles[i]);
            QCOMPARE(entry.value("content").toString(), vm->chatMessages()[i].content);
        }
        QCOMPARE(vm->chatMessages().size(), 6);
        QVERIFY(vm->chatMessages().constLast().content.contains(QStringLiteral("Who owns it?")));
        QVERIFY(vm->chatMessages()[1].content.contains(QStringLiteral("What moved?")));
    }

    void blankInputOrNoBriefingChangesNothing_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("briefing");
        // Each row breaks one condition and meets the other, so either of them is shown to stop
        // the sending by itself.
        QTest::newRow("blank") << QStringLiteral(" \n\t ") << true;
        QTest::newRow("no briefing") << QStringLiteral("Hello?") << false;
    }
    void blankInputOrNoBriefingChangesNothing()
    {
        QFETCH(QString, input);
        QFETCH(bool, briefing);
        if (briefing)
            loadToday();
        vm->setChatInput(input);
        QSignalSpy loading(vm.get(), &RecapViewModel::isChatLoadingChanged);
        runTask(vm->sendChat());
        // The refused text stays exactly as typed, without trimming.
        QCOMPARE(vm->chatInput(), input);
        QVERIFY(vm->chatMessages().isEmpty());
        QCOMPARE(loading.count(), 0);
        QVERIFY(f->recapRequests(QStringLiteral("chat")).isEmpty());
    }

    // A question sent while an answer is awaited would overtake it.
    void oneQuestionAtATime()
    {
        loadToday();
        f->harness.server.state().recaps.chatDelayMs = 200;
        vm->setChatInput(QStringLiteral("First?"));
        // A QCoro task starts running when it is called, up to its first wait, so the loading flag
        // is already set on the next line.
        QCoro::Task<void> first = vm->sendChat();
        QVERIFY(vm->isChatLoading());
        vm->setChatInput(QStringLiteral("Second?"));
        runTask(vm->sendChat());
        QCOMPARE(vm->chatInput(), QStringLiteral("Second?"));
        QCOMPARE(vm->chatMessages().size(), 1);
        // Finishing the first answer must leave alone the second question, which is still waiting
        // in the input field.
        runTask(std::move(first));
        QCOMPARE(vm->chatMessages().size(), 2);
        QCOMPARE(vm->chatMessages()[1].role, QStringLiteral("agent"));
        QCOMPARE(f->recapRequests(QStringLiteral("chat")).size(), 1);
        QCOMPARE(vm->chatInput(), QStringLiteral("Second?"));
    }

    // ---- Released while at work ----

    void releasedMidRequest()
    {
        // The replies are delayed by 300 ms so that all three requests are still open when the
        // model is destroyed. They are not limited to one use, since the latest path is asked
        // twice.
        for (const QString& path : { kInbox, kLatest }) {
            HttpReply slow = HttpReply::json(200, QJsonValue::Null);
            slow.delayMs = 300;
            f->harness.script(path, slow, "POST", -1);
        }
        QCoro::Task<void> all = vm->loadAll();
        QTRY_COMPARE(f->recapRequests().size(), 3);
        vm.reset();
        // Stopped at the source: the loads end long before the replies would
        // come, and nothing of the model is touched when they end.
        QElapsedTimer timer;
        timer.start();
        runTask(std::move(all));
        // The limit lies below the 300 ms delay: finishing sooner shows that the loads were
        // stopped and did not simply wait for their replies.
        QVERIFY2(timer.elapsed() < 250, qPrintable(QString::number(timer.elapsed())));
        // Waits past the moment the replies were due, so that a late one touching the destroyed
        // model would show up here.
        settle(400);
        QCOMPARE(f->recapRequests().size(), 3);
    }

    // Destroying the model has to cancel its waiting retry; otherwise the timer would wake a model
    // that is gone. Passing the due time twice over shows that no second request follows.
    void releasedMidRetry()
    {
        f->setDaily("org_acme", 0);
        loadToday();
        const TaskHandle pending = *vm->todayRetryTask();
        vm.reset();
        QVERIFY(pending.isCancelled());
        f->clock.advance(2 * RecapViewModel::kTodayRetryDelayMs);
        settle();
        QCOMPARE(dailyRequests(), 1);
    }
};

// The class carries Q_OBJECT inside a .cpp, so its moc output is included below, after the class
// definition it needs.
ZELK_TEST_GUILESS_MAIN(TestRecapViewModel)
#include "tst_recap_view_model.moc"
