// The agent screen over the real RecapView in an offscreen window: the
// refresh button, the chat bar's place, a row's click, and the screenshots
// of each inbox state in light and dark under <build>/screenshots.
#include "RecapFixture.h"

#include "api/ConversationService.h"
#include "platform/Appearance.h"
#include "recap/RecapViewModel.h"
#include "session/AppEvents.h"
#include "support/MarkingTranslator.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"
#include "ui/IconProvider.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QDir>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>

// The screen is loaded by its qrc URL in show(), so no C++ code here refers to these two QML
// modules. Naming them is what ties the modules to this executable.
ZELK_IMPORT_QML_PLUGIN(Zelk_RecapPlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_UiPlugin)

using namespace devserver;

namespace {

// The paths whose next replies a test can script. The inbox and latest paths go through
// scriptInbox() and scriptLatest(), the chat path is scripted directly.
const QString kViewInbox = QStringLiteral("/api/rpc/recap/inbox");
const QString kViewLatest = QStringLiteral("/api/rpc/recap/latest");
const QString kViewChat = QStringLiteral("/api/rpc/recap/chat");
// A successful reply with the four lists present and empty, so the screen shows its all clear card
// and not the failure card.
const QByteArray kEmptyInbox = R"({"awaitingReply":[],"mentions":[],"threadsMoved":[],"pendingDecisions":[]})";

} // namespace

// Drives the agent screen as a user would, with mouse and key events, and checks both the QML
// items, found by objectName, and the view model behind them. Each test gets a fresh fixture from
// init(), scripts the replies it wants, and then calls show(), because the screen starts loading
// as soon as it is created. Timed steps such as the briefing's retry are driven by the fixture's
// clock, while layout and network replies are awaited with the QTRY macros. Item pointers belong
// to the current view and must not be used after another show().
class TestRecapView : public QObject {
    Q_OBJECT

    std::unique_ptr<RecapFixture> f;
    // Declared after the fixture so that it is destroyed first: the screen holds a pointer to the
    // fixture's state.
    std::unique_ptr<QQuickView> view;
    // Set by show() from the root object's property and not owned here. The QPointer turns null if
    // the view model is destroyed.
    QPointer<RecapViewModel> vm;

    // The screen with a view model of its own, handed the fixture's state.
    QQuickItem* show(bool withState = true)
    {
        // Replaces the view of an earlier show() in the same test, which is how a test gets a
        // second, fresh showing. Items and rows fetched before this point are gone afterwards.
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The engine takes ownership of the provider. It has to be registered before setSource(),
        // since the icons are requested while the screen is built.
        view->engine()->addImageProvider(QStringLiteral("icon"), new IconProvider);
        // The root item follows the window's size. shootFrom() relies on this when it resizes the
        // window and waits for the root's height.
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        QVariantMap properties;
        // Without the property the screen has no state to load from and stays idle, which
        // theTodayBlockFollowsItsStatus() checks first.
        if (withState)
            properties.insert(QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(f->state.get())));
        // Initial properties are applied while the root object is created, so they must be set
        // before setSource().
        view->setInitialProperties(properties);
        view->resize(760, 900);
        view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelk/Recap/RecapView.qml")));
        for (const auto& e : view->errors())
            qWarning() << e.toString();
        // A load error or a window that never appears gives null. Callers wrap the call in
        // QVERIFY(show()), so the test stops there instead of going on with no root item.
        if (!view->rootObject())
            return nullptr;
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get(), 5000 * kSlowdown))
            return nullptr;
        vm = view->rootObject()->property("viewModel").value<RecapViewModel*>();
        return view->rootObject();
    }
    // Searches the whole object tree below the root and gives null if nothing has that name.
    // shown() checks for null; the other helpers count on the item being there.
    QQuickItem* item(const char* name) const { return view->rootObject()->findChild<QQuickItem*>(name); }
    bool shown(const char* name) const
    {
        // isVisible() is also false when a parent is hidden, and the height test rules out items
        // folded to nothing. An item scrolled out of the window still counts as shown; inView() is
        // the check for that.
        QQuickItem* i = item(name);
        return i && i->isVisible() && i->height() > 0;
    }
    void click(QQuickItem* target)
    {
        // The event is sent to a point in the window, not to the item, so a target outside the
        // window is not hit. Tests call reveal() first for items further down the column.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
    }
    void shoot(const QString& name)
    {
        // Gives pending layout and scrolling time to settle before the first picture.
        QTest::qWait(100);
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR);
        QDir().mkpath(dir);
        // The backend is part of the file name, so a software run and an rhi run do not overwrite
        // each other. For example, shoot("full") with the variable unset writes
        // recap_full_light_software.png and recap_full_dark_software.png.
        const QString backend
            = qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI") ? QStringLiteral("software") : QStringLiteral("rhi");
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            // The change of theme has to reach the QML colours before the window is grabbed.
            QTest::qWait(50);
            const QImage image = view->grabWindow();
            QVERIFY(!image.isNull());
            QVERIFY(image.save(QStringLiteral("%1/recap_%2_%3_%4.png")
                                   .arg(dir, name, dark ? QStringLiteral("dark") : QStringLiteral("light"), backend)));
        }
        // The shared appearance outlives the view, so the forced theme is lifted again for the
        // steps and tests that follow.
        AppAppearance::shared().setForcedDark(std::nullopt);
    }
    void type(const QString& text)
    {
        // Keys go to the item with active focus, so the field must be focused first. The
        // conversion limits the text to Latin-1 characters.
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }
    // The column from `from` on, in a window of the given height.
    void shootFrom(const QString& name, const char* from, int height = 900)
    {
        // Kept so that the window returns to its usual size and the later steps of the test see
        // the same layout as before.
        const QSize size = view->size();
        view->resize(size.width(), height);
        // reveal() works out the scroll limit from the scroller's height, so the new size must
        // have arrived before it runs.
        QTRY_COMPARE(view->rootObject()->height(), qreal(height));
        reveal(item(from));
        shoot(name);
        view->resize(size);
        QTRY_COMPARE(view->rootObject()->height(), qreal(size.height()));
        QTest::qWait(20);
    }
    void scriptInbox(int status, QByteArray body, int delayMs = 0)
    {
        // A scripted reply is used up by one request and the next one reaches the test server. The
        // tests that press refresh after an empty or failing inbox depend on this. The delay keeps
        // the screen in its loading state for that long.
        HttpReply reply = HttpReply::bytes(status, std::move(body), "application/json");
        reply.delayMs = delayMs;
        f->harness.script(kViewInbox, reply, "POST");
    }
    void scriptLatest(int status, int times = 1)
    {
        // `times` is how many requests in a row get this reply. The today and week loads both use
        // this path, so failing both takes 2.
        f->harness.script(kViewLatest, HttpReply::bytes(status, "{}", "application/json"), "POST", times);
    }
    QString text(const char* name) const { return item(name)->property("text").toString(); }
    // Scrolls the column so that `target` is in the window.
    void reveal(QQuickItem* target)
    {
        // Let a change of content settle into the column's height first.
        QTest::qWait(20);
        QQuickItem* scroller = item("scroller");
        QQuickItem* content = scroller->property("contentItem").value<QQuickItem*>();
        // Measured in the content's own coordinates, so the result does not depend on how far the
        // column is scrolled now.
        const qreal y = target->mapToItem(content, QPointF(0, 0)).y();
        // The furthest the column can scroll. The lower bound of 0 covers content shorter than the
        // scroller, where std::clamp would otherwise get its limits in the wrong order.
        const qreal most = std::max<qreal>(0, content->height() - scroller->height());
        // Leaves 40 above the target where there is room. With content of 2000 in a scroller of
        // 800 the limit is 1200: a target at 500 scrolls to 460, one at 1500 stops at 1200, and
        // one at 30 stays at 0.
        scroller->setProperty("contentY", std::clamp<qreal>(y - 40, 0, most));
        QTest::qWait(20);
    }
    // The delegates under `parent` named `name`, in order.
    QList<QQuickItem*> rowsOf(const char* parent, const char* name) const
    {
        QList<QQuickItem*> out;
        // Looks at direct visual children only, so the name filter drops the section's title and
        // other siblings, and rows nested in another section are not counted.
        for (QQuickItem* child : item(parent)->childItems()) {
            if (child->objectName() == QLatin1StringView(name))
                out.append(child);
        }
        return out;
    }
    // The cards a section has built, top to bottom.
    QList<QQuickItem*> cardsOf(const char* section) const
    {
        // The temporary byte array lives until the end of this full expression, so the pointer
        // from constData() is valid during the call.
        QQuickItem* list = item((QByteArray(section) + "List").constData());
        QList<QQuickItem*> out;
        for (QQuickItem* child : list->property("contentItem").value<QQuickItem*>()->childItems()) {
            // A list's content item can hold children that are not cards. Having a conversationId
            // property is what marks a card.
            if (child->property("conversationId").isValid())
                out.append(child);
        }
        // The order of child items need not be the order on screen, so the cards are sorted by
        // position.
        std::sort(out.begin(), out.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
        return out;
    }
    // Whether `target` lies inside the scroller's viewport.
    bool inView(const char* name) const
    {
        QQuickItem* scroller = item("scroller");
        QQuickItem* target = item(name);
        // Mapping to the scroller includes the current scroll offset. The whole item has to fit:
        // in a scroller of 800, an item at 760 with a height of 50 ends at 810 and is not in view.
        const qreal top = target->mapToItem(scroller, QPointF(0, 0)).y();
        return top >= 0 && top + target->height() <= scroller->height();
    }
    qsizetype inboxRequests() const { return f->recapRequests(QStringLiteral("inbox")).size(); }

private Q_SLOTS:
    void initTestCase()
    {
        // Every screen must draw without shaders.
        if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // With a fake colour scheme the screenshots and colour checks do not depend on the theme
        // of the machine running them.
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
    // Runs before each test function and each data row, so scripted replies and server state do
    // not leak from one to the next.
    void init() { f = std::make_unique<RecapFixture>(); }
    void cleanup()
    {
        // The screen goes first because it uses the fixture's state. The short wait lets pending
        // events run while the fixture is still alive.
        view.reset();
        QTest::qWait(10);
        f.reset();
    }

    void refreshWhileTheInboxLoads()
    {
        // The delay holds the inbox in its loading state for the checks and the picture below.
        scriptInbox(200, kEmptyInbox, 400);
        QVERIFY(show());
        QQuickItem* button = item("refreshButton");
        QCOMPARE(item("refreshIcon")->property("name").toString(), QStringLiteral("arrow.triangle.2.circlepath"));
        QVERIFY(!button->isEnabled());
        // A click on the disabled button must do nothing. The wait gives a wrongly sent request
        // time to show up before the count is checked.
        click(button);
        QTest::qWait(50);
        QCOMPARE(inboxRequests(), 1);
        // Loading over empty lists: the header alone.
        QVERIFY(shown("statusLabel"));
        QVERIFY(!shown("totalBadge"));
        QVERIFY(!shown("inboxCard"));
        // The fixed waits up to the second picture add up to 250 ms, below the reply's 400. Longer
        // waits here could let the inbox arrive before the dark picture is taken.
        shoot(QStringLiteral("loading"));

        // The button is enabled again once the reply is in, and the empty lists give the all clear
        // card.
        QTRY_VERIFY(button->isEnabled());
        QCOMPARE(item("refreshIcon")->property("name").toString(), QStringLiteral("arrow.clockwise"));
        QVERIFY(shown("inboxCard"));
        QCOMPARE(item("inboxCardText")->property("text").toString(),
                 QStringLiteral("All clear. Nothing waiting on you right now."));
        shoot(QStringLiteral("all_clear"));
        click(button);
        // The scripted empty reply is used up, so this request gets the server's own inbox. The
        // total above zero below shows that the refresh replaced the lists.
        QTRY_COMPARE(inboxRequests(), 2);
        QTRY_VERIFY(button->isEnabled());
        QVERIFY(vm->inbox().total() > 0);
    }

    // The band at the bottom is the chat bar, there only while ready.
    void theTodayBlockFollowsItsStatus()
    {
        // Without a state the screen stays idle: the preparing card, no badge.
        QVERIFY(show(false));
        // Nothing is awaited here because idle is the state the view model starts in.
        QCOMPARE(vm->todayStatus(), RecapViewModel::TodayStatus::idle);
        QVERIFY(shown("todayCard"));
        QVERIFY(shown("todaySpinner"));
        QVERIFY(!shown("todayBadge"));
        QVERIFY(!shown("chatDivider"));
        QVERIFY(!shown("chatInputBar"));

        // With 1 the first load finds no briefing and the retry finds one, so the status goes from
        // preparing to ready. With 0, further down, the retry finds none either and the status
        // ends as unavailable.
        f->setDaily(QStringLiteral("org_acme"), 1);
        QVERIFY(show());
        QTRY_COMPARE(vm->todayStatus(), RecapViewModel::TodayStatus::preparing);
        QCOMPARE(text("todayBadge"), QString::fromUtf8("PREPARING…"));
        QCOMPARE(text("todayCardText"),
                 QStringLiteral("Your briefing is being prepared. Arrives around 6am your time."));
        QVERIFY(shown("todaySpinner"));
        QVERIFY(!shown("briefingContent"));
        QVERIFY(!shown("chatDivider"));
        QVERIFY(!shown("chatInputBar"));
        shootFrom(QStringLiteral("today_preparing"), "todayBlock");
        // Kept to show later that the chat bar takes its room from the scroller and does not lie
        // over the column.
        const qreal scrollerHeight = item("scroller")->height();
        // The retry makes it ready with nobody touching anything.
        f->clock.advance(RecapViewModel::kTodayRetryDelayMs);
        // Preparing was awaited before the clock moved, so the retry was already due at that time.
        // The reply still has to travel, hence the wait.
        QTRY_COMPARE(vm->todayStatus(), RecapViewModel::TodayStatus::ready);
        QTRY_VERIFY(shown("chatInputBar"));
        QVERIFY(shown("chatDivider"));
        QVERIFY(shown("chatField"));
        QVERIFY(shown("briefingContent"));
        QVERIFY(!shown("todayCard"));
        QCOMPARE(text("todayBadge"), vm->todayBriefing()->periodLabel());
        // The layout may follow the chat bar's appearance a moment later, so the smaller height is
        // awaited.
        QTRY_VERIFY(item("scroller")->height() < scrollerHeight);

        f->setDaily(QStringLiteral("org_acme"), 0);
        QVERIFY(show());
        QTRY_COMPARE(vm->todayStatus(), RecapViewModel::TodayStatus::preparing);
        // The retry comes back empty as well. That is a quiet day, told by its own text and symbol
        // and without the warning used for a failure.
        f->clock.advance(RecapViewModel::kTodayRetryDelayMs);
        QTRY_COMPARE(vm->todayStatus(), RecapViewModel::TodayStatus::unavailable);
        QCOMPARE(text("todayCardText"), QStringLiteral("Quiet day. No briefing generated."));
        QCOMPARE(item("todayCardSymbol")->property("name").toString(), QStringLiteral("zzz"));
        QVERIFY(!shown("todayBadge"));
        QVERIFY(!shown("todaySpinner"));
        QVERIFY(!shown("chatInputBar"));
        shootFrom(QStringLiteral("today_quiet"), "todayBlock");
    }

    // A failure is told as one, not as a quiet day: for the load, and for
    // the retry after a null.
    void theBriefingFailureCard_data()
    {
        // Both rows expect the same card. They differ in whether the view model keeps an error and
        // whether the week could load.
        QTest::addColumn<bool>("onRetry");
        QTest::newRow("the load fails") << false;
        QTest::newRow("the retry fails") << true;
    }
    void theBriefingFailureCard()
    {
        QFETCH(bool, onRetry);
        if (onRetry) {
            f->setDaily(QStringLiteral("org_acme"), 1);
            QVERIFY(show());
            QTRY_COMPARE(vm->todayStatus(), RecapViewModel::TodayStatus::preparing);
            // The week's load uses the same path as today's. Waiting for it makes sure the 503
            // scripted next is taken by the retry and not by the week.
            QTRY_VERIFY(vm->hasWeek());
            scriptLatest(503);
            f->clock.advance(RecapViewModel::kTodayRetryDelayMs);
        } else {
            // Both of the screen's recap loads fail.
            scriptLatest(500, 2);
            QVERIFY(show());
        }
        QTRY_COMPARE(vm->todayStatus(), RecapViewModel::TodayStatus::unavailable);
        // Only a failed first load leaves an error in the view model. After a failed retry
        // todayError() is empty, yet the card still tells of a failure.
        QCOMPARE(vm->todayError().has_value(), !onRetry);
        QVERIFY(shown("todayCard"));
        QCOMPARE(text("todayCardText"), QStringLiteral("Couldn't load today's briefing."));
        QCOMPARE(item("todayCardSymbol")->property("name").toString(), QStringLiteral("exclamationmark.triangle"));
        QVERIFY(!shown("chatInputBar"));
        // In the retry case the week has loaded, so the checks for a missing debrief apply only to
        // the failed load.
        if (onRetry)
            return;

        // No debrief either: the week header tells so and cannot open.
        QCOMPARE(text("weekDetail"), QStringLiteral("NOT_YET_AVAILABLE"));
        QVERIFY(!item("weekHeader")->isEnabled());
        shootFrom(QStringLiteral("today_failed_week_unavailable"), "todayBlock");
        // The header is scrolled into the window first, so the click really lands on it and it is
        // the disabled state that stops it from opening.
        reveal(item("weekHeader"));
        click(item("weekHeader"));
        QVERIFY(!vm->weekExpanded());
        QCOMPARE(item("weekChevron")->property("name").toString(), QStringLiteral("chevron.down"));
        // Still open from before: the chevron follows, nothing shows.
        vm->setWeekExpanded(true);
        QCOMPARE(item("weekChevron")->property("name").toString(), QStringLiteral("chevron.up"));
        QVERIFY(!shown("debriefContent"));
    }

    // The section titles and the bullet come from the string table.
    void theBriefingsFixedTextsAreLookedUp()
    {
        // Stands before show() so that the texts are looked up while the marking is on. A text
        // written straight into the QML would come out unmarked and fail the comparisons.
        MarkedTexts marked;
        QVERIFY(show());
        QTRY_VERIFY(shown("briefingContent"));
        // The title's name is the same in each bullet section, so the search starts at the
        // section. From the root it would find whichever title comes first.
        const auto titleOf = [&](const char* section) {
            return item(section)
                ->findChild<QQuickItem*>(QStringLiteral("bulletSectionTitle"))
                ->property("text")
                .toString();
        };
        QCOMPARE(titleOf("briefingContentHighlights"), MarkingTranslator::marked(QStringLiteral("HIGHLIGHTS")));
        QCOMPARE(titleOf("briefingContentOpenItems"), MarkingTranslator::marked(QStringLiteral("OPEN_ITEMS")));
        QCOMPARE(item("briefingContentKeyThreads")
                     ->findChild<QQuickItem*>(QStringLiteral("keyThreadsTitle"))
                     ->property("text")
                     .toString(),
                 MarkingTranslator::marked(QStringLiteral("KEY_THREADS")));
        const QList<QQuickItem*> bullets = rowsOf("briefingContentHighlights", "bulletRow");
        QVERIFY(!bullets.isEmpty());
        QCOMPARE(bullets.first()->findChild<QQuickItem*>(QStringLiteral("bulletDash"))->property("text").toString(),
                 MarkingTranslator::marked(QStringLiteral("\u2014")));
        // The taller window gets more of the briefing into one picture than the usual 900.
        shootFrom(QStringLiteral("briefing_texts_marked"), "todayBlock", 1500);
    }

    // The shown briefing, its key threads and a chat turn through the field.
    void aFullBriefingAndItsChat()
    {
        // Slow answers keep the pending row on screen long enough for the checks and pictures of
        // that state.
        f->harness.server.state().recaps.chatDelayMs = 2000;
        QVERIFY(show());
        QTRY_VERIFY(shown("briefingContent"));
        // A copy, so the later comparisons use the briefing as it was first shown.
        const RecapPayload today = *vm->today();
        QCOMPARE(rowsOf("briefingContentHighlights", "bulletRow").size(), today.content.highlights.size());
        QCOMPARE(rowsOf("briefingContentOpenItems", "bulletRow").size(), today.content.openItems->size());
        const QList<QQuickItem*> cards = rowsOf("briefingContentKeyThreads", "keyThreadCard");
        QStringList chips;
        for (QQuickItem* card : cards)
            chips.append(card->property("chipText").toString());
        // The chips are compared in the order of the cards, which also pins the order of the key
        // threads. Clicking cards[1] further down relies on it.
        QCOMPARE(chips, QStringList({ "RESOLVED", "DECISION MADE", "OPEN" }));
        QVERIFY(text("briefingContentGenerated").startsWith(QStringLiteral("Generated ")));
        QVERIFY(text("briefingContentGenerated").endsWith(QString::fromUtf8(" · ") + today.model));
        QVERIFY(!shown("briefingContentTranscript"));

        // Blank input cannot be sent; Return then does nothing.
        QQuickItem* field = item("chatField");
        QQuickItem* send = item("chatSend");
        reveal(field);
        click(field);
        QVERIFY(field->hasActiveFocus());
        type(QStringLiteral("  "));
        QVERIFY(!send->isEnabled());
        // Set through the view model because a typed Tab key would move the focus. It also shows
        // that the field follows the view model, while the typing below checks the other
        // direction.
        vm->setChatInput(QStringLiteral(" \t "));
        QCOMPARE(text("chatField"), QStringLiteral(" \t "));
        QVERIFY(!send->isEnabled());
        // The icon takes the accent colour only when there is something to send; the same colour
        // is compared again once real text is in.
        QVERIFY(item("chatSendIcon")->property("color").value<QColor>() != Theme::accentOrange());
        QTest::keyClick(view.get(), Qt::Key_Return);
        QVERIFY(vm->chatMessages().isEmpty());
        // Clears the blanks, which would otherwise stand in front of the typed question and break
        // the exact comparison.
        vm->setChatInput(QString());
        type(QStringLiteral("What moved?"));
        QCOMPARE(vm->chatInput(), QStringLiteral("What moved?"));
        QVERIFY(send->isEnabled());
        QCOMPARE(item("chatSendIcon")->property("color").value<QColor>(), Theme::accentOrange());

        // The question, then the pending row, then the answer; the column
        // scrolls to show them.
        item("scroller")->setProperty("contentY", 0);
        // The column was put back to the top just before, so finding the pending row in view below
        // proves that sending scrolls to it.
        QTest::keyClick(view.get(), Qt::Key_Return);
        QCOMPARE(text("chatField"), QString());
        QVERIFY(shown("briefingContentTranscript"));
        QVERIFY(shown("chatPendingRow"));
        QVERIFY(shown("chatSpinner"));
        QVERIFY(!shown("chatSend"));
        QTRY_VERIFY(inView("chatPendingRow"));
        // The pending row has a name of its own and is not counted here, so one question gives one
        // row.
        QList<QQuickItem*> rows = rowsOf("briefingContentTranscript", "chatRow");
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0]->property("label").toString(), QStringLiteral("YOU"));
        QCOMPARE(rows[0]->property("content").toString(), QStringLiteral("What moved?"));
        // One question at a time: Return now keeps the text in the field.
        type(QStringLiteral("And then?"));
        QTest::keyClick(view.get(), Qt::Key_Return);
        QCOMPARE(vm->chatMessages().size(), 1);
        QCOMPARE(text("chatField"), QStringLiteral("And then?"));
        shootFrom(QStringLiteral("briefing_full_pending"), "todayBlock", 1500);

        QTRY_VERIFY(!shown("chatPendingRow"));
        // Fetched again because the transcript has changed. The answer adds one row below the
        // question.
        rows = rowsOf("briefingContentTranscript", "chatRow");
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1]->property("label").toString(), QStringLiteral("AGENT"));
        QVERIFY(rows[1]->property("content").toString().startsWith(QStringLiteral("On \"What moved?\"")));
        QVERIFY(shown("chatSend"));
        // The field draws the focus ring; Shift+Tab from it reaches the
        // answer (past the week's header), read as a line of the chat.
        QVERIFY(field->hasActiveFocus());
        // The focus stayed in the field during the whole turn, so the user can go on typing
        // without another click.
        QVERIFY(shown("chatFieldRing"));
        shootFrom(QStringLiteral("briefing_field_focused"), "todayBlock");
        QQuickItem* answer = rows[1]->findChild<QQuickItem*>("chatText");
        // Its lines stand 3 points apart: each line is the font's height and 3.
        {
            // The text's height divided by its lines gives the pitch. With a font height of 16,
            // two lines take 38, the pitch is 19, and 19 - 16 - 3 is 0. The tolerance of 0.75
            // allows for rounding.
            const int lines = answer->property("lineCount").toInt();
            const qreal pitch = answer->property("contentHeight").toReal() / lines;
            const qreal font = QFontMetricsF(answer->property("font").value<QFont>()).height();
            QVERIFY2(qAbs(pitch - font - 3) < 0.75,
                     qPrintable(QStringLiteral("%1 lines of %2 for a font of %3").arg(lines).arg(pitch).arg(font)));
        }
        // The number of stops on the way is left open. The limit of 12 ends the loop if the answer
        // is never reached, and the comparison below then fails.
        for (int i = 0; i < 12 && view->activeFocusItem() != answer; ++i)
            QTest::keyClick(view.get(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(view->activeFocusItem(), answer);
        QVERIFY(!shown("chatFieldRing"));
        shootFrom(QStringLiteral("briefing_answer_focused"), "briefingContentTranscript");
        // The question is no stop of its own: before the chat, the open items.
        QTest::keyClick(view.get(), Qt::Key_Backtab, Qt::ShiftModifier);
        // Going backwards lands on the first open item and not the last: the bullets are one stop
        // for Tab, and the arrow keys move between them.
        QCOMPARE(view->activeFocusItem(), rowsOf("briefingContentOpenItems", "bulletRow").first());
        QTest::keyClick(view.get(), Qt::Key_Down);
        QCOMPARE(view->activeFocusItem(), rowsOf("briefingContentOpenItems", "bulletRow").at(1));
        shootFrom(QStringLiteral("briefing_open_item_focused"), "briefingContentOpenItems");
        item("briefingContentSummary")->forceActiveFocus(Qt::TabFocusReason);
        shootFrom(QStringLiteral("briefing_summary_focused"), "briefingContentSummary");
        // Return goes to the focused item, so the field needs the focus back. It still holds "And
        // then?" from before, which becomes the second question.
        field->forceActiveFocus(Qt::TabFocusReason);

        // A failing turn is an agent line like any other.
        f->harness.script(kViewChat, HttpReply::bytes(500, "{}", "application/json"), "POST");
        QTest::keyClick(view.get(), Qt::Key_Return);
        // The first turn left two messages. The second question and the line telling of its
        // failure make four.
        QTRY_COMPARE(vm->chatMessages().size(), 4);
        rows = rowsOf("briefingContentTranscript", "chatRow");
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[3]->property("label").toString(), QStringLiteral("AGENT"));
        QCOMPARE(rows[3]->property("isUser").toBool(), false);
        QCOMPARE(rows[3]->property("content").toString(), QStringLiteral("Failed to get response: HTTP error: 500"));
        QTRY_VERIFY(shown("chatSend"));
        shootFrom(QStringLiteral("briefing_chat_failed"), "briefingContentTranscript");

        // The transcript's text can be selected with the mouse.
        QQuickItem* question = rows[0]->findChild<QQuickItem*>("chatText");
        // The mouse events need window positions, so the question must be on screen before its
        // corners are mapped.
        reveal(question);
        // Starts and ends one point inside the text's edges, so the drag covers the whole line
        // without leaving the item.
        const QPoint from = question->mapToScene(QPointF(1, question->height() / 2)).toPoint();
        const QPoint to = question->mapToScene(QPointF(question->width() - 1, question->height() / 2)).toPoint();
        QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
        // A stop halfway makes this a real drag with movement between press and release, not a
        // jump to the end.
        QTest::mouseMove(view.get(), (from + to) / 2);
        QTest::mouseMove(view.get(), to);
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, to);
        QCOMPARE(question->property("selectedText").toString(), QStringLiteral("What moved?"));
        QVERIFY(question->property("readOnly").toBool());

        // A click on a card's gap (its padding) opens the thread's channel.
        QQuickItem* card = cards[1];
        // The previous step scrolled to the transcript, so the card has to be brought back before
        // the click.
        reveal(card);
        QSignalSpy navigate(&AppEvents::shared(), &AppEvents::navigateToConversation);
        // Six points in from the bottom right corner lies in the padding. A click at the centre
        // could hit the text and would not show that the whole card reacts.
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
                          card->mapToScene(QPointF(card->width() - 6, card->height() - 6)).toPoint());
        QCOMPARE(navigate.count(), 1);
        QCOMPARE(navigate.first().first().toString(), today.content.keyThreads[1].channelId);
        // The click has two effects: the event is sent once, and the state remembers the channel
        // for the chat screen to open.
        QCOMPARE(f->state->pendingDeepLinkChannelId(), std::optional(today.content.keyThreads[1].channelId));

        // A new showing starts with an empty transcript and field.
        QVERIFY(show());
        QTRY_VERIFY(shown("briefingContent"));
        QVERIFY(vm->chatMessages().isEmpty());
        QVERIFY(!shown("briefingContentTranscript"));
        QCOMPARE(text("chatField"), QString());
    }

    void theWeekFolds()
    {
        QVERIFY(show());
        // The header can open only after the week's debrief has arrived, so the test waits for
        // that before checking that it is enabled.
        QTRY_VERIFY(vm->hasWeek());
        QQuickItem* header = item("weekHeader");
        QVERIFY(header->isEnabled());
        QCOMPARE(text("weekDetail"), vm->weekBriefing()->periodLabel());
        QCOMPARE(item("weekChevron")->property("name").toString(), QStringLiteral("chevron.down"));
        QVERIFY(!shown("debriefContent"));
        shootFrom(QStringLiteral("week_collapsed"), "briefingContentOpenItems");

        reveal(header);
        click(header);
        QVERIFY(vm->weekExpanded());
        QCOMPARE(item("weekChevron")->property("name").toString(), QStringLiteral("chevron.up"));
        QVERIFY(shown("debriefContent"));
        QVERIFY(shown("debriefContentSummary"));
        QVERIFY(shown("debriefContentHighlights"));
        // Makes the next check mean something: the debrief does have key threads, and the screen
        // leaves them out on purpose of its layout, not for lack of data.
        QVERIFY(!vm->week()->content.keyThreads.isEmpty());
        QVERIFY(!shown("debriefContentKeyThreads"));
        QVERIFY(!shown("debriefContentTranscript"));
        QVERIFY(text("debriefContentGenerated").startsWith(QStringLiteral("Generated ")));
        // Taller than usual so that the unfolded debrief fits better in the picture.
        shootFrom(QStringLiteral("week_expanded"), "weekBlock", 1100);

        // The keyboard folds it too, and focus scrolls it into view.
        item("chatField")->forceActiveFocus();
        // With the focus elsewhere and the column at the top, focusing the header is a real
        // change, and finding it in view shows that focus did the scrolling.
        item("scroller")->setProperty("contentY", 0);
        header->forceActiveFocus();
        QTRY_VERIFY(inView("weekHeader"));
        // The header is open from the click above, so one press of Space must close it.
        QTest::keyClick(view.get(), Qt::Key_Space);
        QVERIFY(!vm->weekExpanded());
        QVERIFY(!shown("debriefContent"));
    }

    void aFullInboxAndARowClick()
    {
        // A second signed-in client writes the messages, so they reach the inbox by way of the
        // server as they would from another person.
        auto ben = f->harness.signedInClient(QStringLiteral("usr_ben"));
        ConversationService benChats(*ben);
        // Both messages are sent to the end before show(), so the first load of the inbox already
        // has them. The second is long enough to try out the preview in its card.
        runTask(benChats.sendMessage(QStringLiteral("chn_acme_general"), QStringLiteral("@ada the numbers are in")));
        runTask(benChats.sendMessage(QStringLiteral("chn_acme_dm_ada_ben"),
                                     QStringLiteral("Ada, can you review the plan before the client call? It has "
                                                    "the new pricing, the launch dates and the open questions from "
                                                    "legal, which need an answer by Friday at the latest.")));
        QVERIFY(show());
        QTRY_VERIFY(!vm->isInboxLoading());
        QVERIFY(shown("awaitingSection"));
        QVERIFY(shown("mentionsSection"));
        QVERIFY(shown("decisionsSection"));
        QVERIFY(!shown("inboxCard"));
        // The texts are compared with the view model's counts and not fixed numbers, so the
        // server's other sample data may change.
        QCOMPARE(item("totalText")->property("text").toString(), QString::number(vm->inbox().total()));
        QCOMPARE(item("awaitingSectionCount")->property("text").toString(),
                 QString::fromUtf8("· %1").arg(vm->inbox().awaitingReply.size()));
        shoot(QStringLiteral("full"));

        // The first card of the first section opens its conversation.
        const QList<QQuickItem*> rows = cardsOf("awaitingSection");
        // The list is short enough for its cards to be built at once, so their number must match
        // the section's entries.
        QCOMPARE(rows.size(), vm->inbox().awaitingReply.size());
        // Each card is read with what its first line ends with: the unread
        // count of a conversation.
        int counted = 0;
        for (QQuickItem* row : rows) {
            const QString badge = row->property("badge").toString();
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(row);
            QVERIFY(iface);
            if (badge.isEmpty())
                continue;
            ++counted;
            // The badge is looked for between two commas, so a count of 3 is not found inside 30
            // and must be a part of the name on its own.
            QVERIFY2(iface->text(QAccessible::Name).contains(QStringLiteral(", ") + badge + QStringLiteral(", ")),
                     qPrintable(iface->text(QAccessible::Name)));
        }
        // Without this the loop would also pass if no card had a badge.
        QVERIFY(counted > 0);
        QSignalSpy navigate(&AppEvents::shared(), &AppEvents::navigateToConversation);
        click(rows.first());
        QCOMPARE(navigate.count(), 1);
        // The direct message was sent last, and its conversation heads the section.
        QCOMPARE(navigate.first().first().toString(), QStringLiteral("chn_acme_dm_ada_ben"));
        QCOMPARE(f->state->pendingDeepLinkChannelId(), std::optional(QStringLiteral("chn_acme_dm_ada_ben")));
    }

    // 3,000 mentions of 8,000 characters: the section counts them all,
    // builds the cards in sight and holds each preview cut.
    void aLongInboxBuildsWhatIsInSight()
    {
        QJsonArray mentions;
        // Longer than kMaxInboxPreview, so each preview has to be cut. Over 3,000 mentions this
        // makes 24 million characters of preview in one reply.
        const QString preview(8000, u'm');
        for (int i = 0; i < 3000; ++i)
            mentions.append(
                QJsonObject { { QStringLiteral("messageId"), QStringLiteral("msg_%1").arg(i) },
                              { QStringLiteral("conversationId"), QStringLiteral("chn_acme_general") },
                              { QStringLiteral("conversationName"), QStringLiteral("general") },
                              { QStringLiteral("authorName"), QStringLiteral("Ben") },
                              { QStringLiteral("preview"), preview },
                              { QStringLiteral("createdAt"), QStringLiteral("2025-01-01T10:00:00.000Z") } });
        const QJsonObject inbox { { QStringLiteral("awaitingReply"), QJsonArray() },
                                  { QStringLiteral("mentions"), mentions },
                                  { QStringLiteral("threadsMoved"), QJsonArray() },
                                  { QStringLiteral("pendingDecisions"), QJsonArray() } };
        scriptInbox(200, QJsonDocument(inbox).toJson(QJsonDocument::Compact));
        QVERIFY(show());
        QTRY_VERIFY(!vm->isInboxLoading());
        QVERIFY(shown("mentionsSection"));
        QCOMPARE(item("mentionsSectionCount")->property("text").toString(), QString::fromUtf8("· 3000"));
        // The list creates its cards during layout, which can come after the section is shown, so
        // the first ones are awaited.
        QTRY_VERIFY(!cardsOf("mentionsSection").isEmpty());
        const QList<QQuickItem*> cards = cardsOf("mentionsSection");
        // A loose limit: the exact number depends on card height and buffer, but building all
        // 3,000 would be far above 60.
        QVERIFY2(cards.size() < 60, QByteArray::number(cards.size()).constData());
        for (QQuickItem* card : cards)
            QVERIFY(card->property("detail").toString().size() <= kMaxInboxPreview);
        // The section's list has a height limit of its own. Without it the list would grow to fit
        // its content and all the cards would be in sight.
        QVERIFY(item("mentionsSectionList")->height() <= 560);
        shoot(QStringLiteral("long_mentions"));
    }

    void theFailureCard()
    {
        // One failing reply: the first load takes it and leaves the retry at the end of the test
        // to the server.
        scriptInbox(500, "{}");
        QVERIFY(show());
        QTRY_VERIFY(!vm->isInboxLoading());
        QVERIFY(shown("inboxCard"));
        QCOMPARE(item("inboxCardText")->property("text").toString(), QStringLiteral("Couldn't load your inbox."));
        QCOMPARE(item("inboxCardSymbol")->property("name").toString(), QStringLiteral("exclamationmark.triangle"));
        shoot(QStringLiteral("failure"));
        // The refresh button retries and the real inbox replaces the card.
        click(item("refreshButton"));
        // The retry needs no new screen. The section appears in place of the card once the
        // server's inbox has arrived.
        QTRY_VERIFY(shown("awaitingSection"));
        QVERIFY(!shown("inboxCard"));
    }
};

// The moc include has to follow because a class with Q_OBJECT is defined in this source file and
// not in a header.
ZELK_TEST_MAIN(TestRecapView)
#include "tst_recap_view.moc"
