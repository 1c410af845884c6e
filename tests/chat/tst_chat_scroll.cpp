// The chat list's scrolling on virtual time, over a real view model that
// pages from the in-process server: the first bottom scroll, the older-page
// trigger and the reader put back after a page, own and other people's new
// messages, the indicator and the quote highlight.
#include "ChatFixture.h"

#include "chat/ChatScrollController.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Drives a ChatScrollController with no list on screen: the tests play the list's part, feeding it
// geometry and loading changes, and compare the scroll requests it signals back. open() loads a
// conversation and hands its view model to a new controller, and start() then sets off the first
// bottom scroll, which needs turns of the real event loop. Later delays run on the fixture's
// clock, which the tests advance by hand, so limits are checked to the millisecond. An older page
// still takes real time to arrive, and scrollTo() waits for it.
const QString kScrollGeneral = u"chn_acme_general"_s;

// One emission of scrollRequested in comparable form, so that a test compares the whole sequence
// at once and notices an extra or misplaced request as well as a missing one.
struct Request {
    QString rowId;
    ChatScrollController::Alignment alignment;
    bool animated;
    friend bool operator==(const Request&, const Request&) = default;
};

// Reads the signal's arguments by position, so a change to the order of its parameters must be
// followed here.
QList<Request> requests(const QSignalSpy& spy)
{
    QList<Request> out;
    for (const QList<QVariant>& args : spy)
        out.append({ args.at(0).toString(), args.at(1).value<ChatScrollController::Alignment>(), args.at(2).toBool() });
    return out;
}

const Request kBottomNow { ChatScrollController::kBottomAnchor, ChatScrollController::Bottom, false };

} // namespace

class TestChatScroll : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatFixture> f;
    std::unique_ptr<ChatViewModel> vm;
    std::unique_ptr<ChatScrollController> scroll;

    void open()
    {
        vm = f->viewModel(chatConversation(kScrollGeneral, ChannelType::publicChannel));
        // Loaded before the controller exists, so start() finds messages already there.
        QVERIFY(runTask(vm->loadMessages()).ok());
        // The paging tests need an older page to ask for; without one scrollTo() could not answer
        // true.
        QVERIFY(vm->hasMoreOlder());
        scroll = std::make_unique<ChatScrollController>();
        scroll->setViewModel(vm.get());
    }
    void openScrolledToBottom()
    {
        open();
        scroll->start();
        QTRY_VERIFY(scroll->hasScrolledToBottomInitially());
    }
    // Moves the offset of a long list; answers whether a page was asked for.
    bool scrollTo(double offset)
    {
        const bool before = vm->isLoadingOlder();
        // Content and viewport stay the same from call to call, so the offset alone decides
        // whether the paging line is crossed.
        scroll->updateGeometry(20000, 600, offset);
        // A load already running before the call doesn't count as asked for by this move. Waiting
        // the page out below lets the next call start from an idle view model.
        const bool asked = !before && vm->isLoadingOlder();
        if (asked && !QTest::qWaitFor([this] { return !vm->isLoadingOlder(); }, 5000 * kSlowdown))
            qWarning("the older page did not arrive");
        return asked;
    }

private Q_SLOTS:
    void init() { f = std::make_unique<ChatFixture>(devserver::ConversationSeedSizes { 20, 300 }); }
    void cleanup()
    {
        // The controller was given a bare pointer to the view model, which came from the fixture,
        // so they go in the reverse of the order they were made.
        scroll.reset();
        vm.reset();
        f.reset();
    }

    void firstBottomScrollTakesTwoTurns()
    {
        open();
        QSignalSpy spy(scroll.get(), &ChatScrollController::scrollRequested);
        scroll->start();
        QCOMPARE(spy.count(), 0);
        QTRY_VERIFY(scroll->hasScrolledToBottomInitially());
        QCOMPARE(requests(spy), (QList<Request> { kBottomNow, kBottomNow }));
    }

    void anEmptyConversationScrollsWhenLoadingEnds()
    {
        vm = f->viewModel(chatConversation(u"chn_none"_s, ChannelType::publicChannel));
        scroll = std::make_unique<ChatScrollController>();
        scroll->setViewModel(vm.get());
        QSignalSpy spy(scroll.get(), &ChatScrollController::scrollRequested);
        scroll->start();
        // Gives a queued scroll its chance to run; without this turn the zero below would prove
        // nothing.
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 0);
        scroll->handleLoadingChange(true, false);
        QTRY_VERIFY(scroll->hasScrolledToBottomInitially());
        QCOMPARE(requests(spy), QList<Request> { kBottomNow });
    }

    void olderPagesOnADownwardCrossingOnly()
    {
        open();
        // Before the first bottom scroll: nothing asked, the offset kept.
        QVERIFY(!scrollTo(150));
        QCOMPARE(scroll->lastScrollOffset(), 150.0);
        scroll->start();
        QTRY_VERIFY(scroll->hasScrolledToBottomInitially());

        QVERIFY(!scrollTo(500));
        // 500 to 150 crosses the paging line, while 150 to 100 starts below it already and asks
        // for nothing.
        QVERIFY(scrollTo(150));
        QVERIFY(!scrollTo(100));
        // Crossing again within 0.4 s of the last request: nothing.
        QVERIFY(!scrollTo(300));
        QVERIFY(!scrollTo(150));
        // The real wait for the page did not move this clock, so the refused crossing above came 0
        // ms after the request and the next one comes 401 ms after it.
        f->clock.advance(401);
        QVERIFY(!scrollTo(300));
        QVERIFY(scrollTo(150));
    }

    void theFirstRowIsBackOnTopAfterAPage()
    {
        openScrolledToBottom();
        const QString firstBefore = vm->messageLayout().first().id;
        QSignalSpy spy(scroll.get(), &ChatScrollController::scrollRequested);
        QVERIFY(!scrollTo(500));
        QVERIFY(scrollTo(150));
        QVERIFY(vm->messageLayout().first().id != firstBefore);
        QCOMPARE(spy.count(), 0);
        // The row is put back 50 ms after the page: nothing at 49, the request at 50.
        f->clock.advance(49);
        QCOMPARE(spy.count(), 0);
        f->clock.advance(1);
        QCOMPARE(requests(spy), (QList<Request> { { firstBefore, ChatScrollController::Top, false } }));
    }

    void onlyOwnNewMessagesMoveTheList()
    {
        openScrolledToBottom();
        QSignalSpy spy(scroll.get(), &ChatScrollController::scrollRequested);
        QList<Message> list = vm->messages();
        list.append(chatMessage(u"m_other"_s, u"usr_ben"_s, 999999, {}, kScrollGeneral));
        vm->setMessages(list);
        vm->rebuildMessageLayout();
        QCOMPARE(spy.count(), 0);
        list.append(chatMessage(u"m_own"_s, u"usr_ada"_s, 1000000, {}, kScrollGeneral));
        vm->setMessages(list);
        vm->rebuildMessageLayout();
        // The single entry also shows that the other person's message, still in the list, caused
        // no request of its own.
        QCOMPARE(requests(spy),
                 (QList<Request> { { ChatScrollController::kBottomAnchor, ChatScrollController::Bottom, true } }));
    }

    void indicator_data()
    {
        QTest::addColumn<double>("content");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("y");
        QTest::addColumn<bool>("shown");
        // A 600-point list in a 600-point column: a track of 592.
        QTest::newRow("100 times the list, at the top") << 60000.0 << 0.0 << 30.0 << 4.0 << true;
        // The thumb's share of the track would be 592 * 600 / 60000 = 5.92, so the least length of
        // 30 applies. At the largest offset, 60000 - 600, its top is at 4 + 592 - 30 = 566, flush
        // with the track's end.
        QTest::newRow("100 times the list, at the bottom") << 60000.0 << 59400.0 << 30.0 << 566.0 << true;
        // Length 592 * 600 / 1200 = 296. The offset is half of its range of 600, so the thumb has
        // moved half of the free 296: 4 + 148 = 152.
        QTest::newRow("twice the list, half way") << 1200.0 << 300.0 << 296.0 << 152.0 << true;
        QTest::newRow("fits") << 400.0 << 0.0 << 592.0 << 4.0 << false;
        QTest::newRow("exactly fits") << 600.0 << 0.0 << 592.0 << 4.0 << false;
        QTest::newRow("no content") << 0.0 << 0.0 << 592.0 << 4.0 << false;
    }
    void indicator()
    {
        QFETCH(double, content);
        QFETCH(double, offset);
        QFETCH(double, length);
        QFETCH(double, y);
        QFETCH(bool, shown);
        QCOMPARE(ChatScrollController::thumb(600, { content, 600, offset }),
                 (ChatScrollController::Thumb { length, y, shown }));
    }

    void indicatorFadesAfterTheLastChange()
    {
        openScrolledToBottom();
        scroll->updateGeometry(20000, 600, 5000);
        QCOMPARE(scroll->scrollIndicatorOpacity(), 1.0);
        f->clock.advance(1000);
        scroll->updateGeometry(20000, 600, 4000);
        f->clock.advance(1000);
        // The second change restarted the wait.
        QCOMPARE(scroll->scrollIndicatorOpacity(), 1.0);
        // The same geometry again is no change.
        scroll->updateGeometry(20000, 600, 4000);
        // Now 1500 ms since the change to 4000. Had the repeated geometry counted, only 500 ms
        // would have passed and the indicator would still show.
        f->clock.advance(500);
        QCOMPARE(scroll->scrollIndicatorOpacity(), 0.0);
    }

    void quoteHighlight()
    {
        openScrolledToBottom();
        QSignalSpy spy(scroll.get(), &ChatScrollController::scrollRequested);
        scroll->jumpToQuotedMessage(u"q1"_s);
        QCOMPARE(requests(spy), (QList<Request> { { u"q1"_s, ChatScrollController::Center, true } }));
        QCOMPARE(scroll->highlightedMessageId(), u"q1"_s);
        QCOMPARE(scroll->highlightFadeMs(), 150);
        f->clock.advance(1199);
        QCOMPARE(scroll->highlightedMessageId(), u"q1"_s);
        f->clock.advance(1);
        QCOMPARE(scroll->highlightedMessageId(), QString());
        // The fade length changes together with the id: 150 ms for a highlight coming in, 400 ms
        // for one going out.
        QCOMPARE(scroll->highlightFadeMs(), 400);

        // A second tap 1 s after the first ends with the first's clearing.
        scroll->jumpToQuotedMessage(u"q1"_s);
        f->clock.advance(1000);
        scroll->jumpToQuotedMessage(u"q2"_s);
        // 1000 + 200 reaches the first tap's 1200 ms, though q2 has been highlighted for just 200.
        f->clock.advance(200);
        QCOMPARE(scroll->highlightedMessageId(), QString());
    }
};

ZELK_TEST_GUILESS_MAIN(TestChatScroll)
#include "tst_chat_scroll.moc"
