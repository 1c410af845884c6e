// The chat list in an offscreen window over a view model paging from the
// in-process server: scrolled up, an older page and other people's new
// messages leave the visible rows where they were; the own message brings
// the list down to it.
#include "ChatFixture.h"
#include "ChatListWindow.h"

#include "platform/Appearance.h"
#include "support/Screenshots.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"

#include <QDir>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>

ZELK_IMPORT_QML_PLUGIN(Zelk_ChatPlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_MessagePlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_UiPlugin)

using namespace Qt::StringLiterals;

class TestChatScrollList : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatFixture> f;
    std::unique_ptr<ChatViewModel> vm;
    std::unique_ptr<QQuickView> view;

    QQuickItem* list() const { return chatListIn(*view); }
    ChatScrollController* controller() const { return scrollControllerIn(*view); }
    QQuickItem* itemAt(int index) const { return chatRowAt(list(), index); }
    // The y of each shown row in the list, by message id.
    QHash<QString, qreal> visibleRows() const
    {
        QHash<QString, qreal> out;
        QQuickItem* l = list();
        const int count = l->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem* row = itemAt(i);
            if (!row)
                continue;
            const qreal y = row->mapToItem(l, QPointF(0, 0)).y();
            if (y + row->height() > 0 && y < l->height())
                out.insert(row->property("messageId").toString(), y);
        }
        return out;
    }
    QQuickItem* rowItem(const QString& messageId) const { return itemAt(vm->messagesModel()->rowOf(messageId)); }
    void shoot(const QString& name)
    {
        // The rows' pictures come from the server.
        QTest::qWait(300);
        QVERIFY(saveLightAndDark(*view, QStringLiteral(ZELK_SCREENSHOT_DIR), u"chat_"_s + name));
    }
    void appendFrom(const QString& author, int n)
    {
        QList<Message> messages = vm->messages();
        for (int i = 0; i < n; ++i)
            messages.append(chatMessage(u"live_%1_%2"_s.arg(author).arg(messages.size()), author,
                                        900000 + messages.size(), u"live message"_s, u"chn_acme_general"_s));
        vm->setMessages(messages);
        vm->rebuildMessageLayout();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
    void init()
    {
        // A QML warning is a fault here: a header that fails to be made, a
        // binding on a row that is gone.
        QTest::failOnWarning(QRegularExpression(u"Component is not ready|qrc:/qt/qml/"_s));
        f = std::make_unique<ChatFixture>(devserver::ConversationSeedSizes { 20, 300 });
        vm = f->viewModel(chatConversation(u"chn_acme_general"_s, ChannelType::publicChannel));
        QVERIFY(runTask(vm->loadMessages()).ok());
        view = chatListWindow(u"ChatListScene.qml"_s, vm.get());
        QVERIFY(view->rootObject());
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), 5000 * kSlowdown));
        QTRY_VERIFY(controller()->hasScrolledToBottomInitially());
    }
    void cleanup()
    {
        view.reset();
        vm.reset();
        f.reset();
    }

    void opensAtTheNewestMessage()
    {
        const QHash<QString, qreal> rows = visibleRows();
        QVERIFY(rows.contains(vm->messages().last().id));
        // The newest row sits at the bottom, above the anchor's 12 points:
        // whole, not cut at the list's edge.
        QQuickItem* newest = rowItem(vm->messages().last().id);
        QVERIFY(newest);
        QCOMPARE(qRound(rows.value(vm->messages().last().id) + newest->height()), qRound(list()->height() - 12));

        // And again once a message of the user's own brings the list down.
        appendFrom(u"usr_ada"_s, 1);
        f->clock.advance(10);
        QTRY_VERIFY(rowItem(vm->messages().last().id));
        QTRY_COMPARE(
            qRound(visibleRows().value(vm->messages().last().id) + rowItem(vm->messages().last().id)->height()),
            qRound(list()->height() - 12));
    }

    void scrolledUpTheRowsStayPut()
    {
        QQuickItem* l = list();
        // Well up from the bottom, far from the top.
        l->setProperty("contentY", l->property("contentY").toReal() - 1500);
        QTest::qWait(50);
        const QHash<QString, qreal> before = visibleRows();
        QVERIFY(before.size() > 3);
        const auto unchanged = [&] {
            const QHash<QString, qreal> now = visibleRows();
            for (auto it = before.cbegin(); it != before.cend(); ++it) {
                if (!now.contains(it.key()) || qAbs(now.value(it.key()) - it.value()) > 0.5)
                    return false;
            }
            return true;
        };
        QVERIFY(runTask(vm->loadOlderMessages()).ok());
        QTest::qWait(50);
        QVERIFY(unchanged());
        appendFrom(u"usr_ben"_s, 20);
        QTest::qWait(50);
        QVERIFY(unchanged());
        // The user's own message brings the list down to it.
        appendFrom(u"usr_ada"_s, 1);
        f->clock.advance(10);
        QTRY_VERIFY(visibleRows().contains(vm->messages().last().id));
    }

    // The quoted row lands in the middle of the list and stays there,
    // wherever it started.
    void quoteJumpCentresTheRow_data()
    {
        QTest::addColumn<int>("fromNewest");
        QTest::addColumn<bool>("wasPending");
        // Once landed, the message this many rows newer than the quoted one
        // takes a longer text (-1: none), as a row laid out late does.
        QTest::addColumn<int>("grows");
        QTest::newRow("in view") << 5 << false << -1;
        QTest::newRow("just above") << 12 << false << -1;
        QTest::newRow("far above, placed by estimate") << 30 << false << -1;
        // The glide crosses the paging line: a page goes in above meanwhile.
        QTest::newRow("near the oldest") << 45 << false << -1;
        // Sent from here: the row keeps the pending entry's id, the quote
        // names the server's.
        QTest::newRow("grew from a pending entry") << 30 << true << -1;
        QTest::newRow("a row below grows") << 12 << false << 2;
        QTest::newRow("the quoted row grows") << 12 << false << 0;
    }
    void quoteJumpCentresTheRow()
    {
        QFETCH(int, fromNewest);
        QFETCH(bool, wasPending);
        QFETCH(int, grows);
        const qsizetype at = vm->messages().size() - 1 - fromNewest;
        if (wasPending) {
            QList<Message> messages = vm->messages();
            messages[at]._displayId = u"9A0C1F2E-0000-4000-8000-00000000A11D"_s;
            vm->setMessages(messages);
            vm->rebuildMessageLayout();
            QCOMPARE(vm->messageLayout().at(at).id, *messages.at(at)._displayId);
        }
        const QString id = vm->messages().at(at).id;
        controller()->jumpToQuotedMessage(id);
        QCOMPARE(controller()->highlightedMessageId(), id);
        const auto centre = [&]() -> std::optional<qreal> {
            QQuickItem* row = rowItem(id);
            if (!row)
                return std::nullopt;
            return row->mapToItem(list(), QPointF(0, row->height() / 2)).y();
        };
        const auto centred = [&] { return centre() && qAbs(*centre() - list()->height() / 2) < 1.5; };
        // The glide lasts 0.2 s; a loaded machine draws it late.
        QTRY_VERIFY_WITH_TIMEOUT(centred(), 10000 * kSlowdown);
        // And it stays there while it is highlighted, also as rows change
        // height: a frame late on a busy machine, never for good.
        QTest::qWait(300);
        if (grows >= 0) {
            QList<Message> messages = vm->messages();
            QQuickItem* row = rowItem(messages.at(at + grows).id);
            QVERIFY(row);
            const qreal was = row->height();
            messages[at + grows].content = QString(u"a longer text that wraps over many lines "_s).repeated(12);
            messages[at + grows].cachedAttributedContent.reset();
            vm->setMessages(messages);
            vm->rebuildMessageLayout();
            QTRY_VERIFY(row->height() > was + 40);
            QTest::qWait(300);
        }
        QTRY_VERIFY2_WITH_TIMEOUT(
            centred(), qPrintable(u"row centre at %1 of %2"_s.arg(centre().value_or(-1)).arg(list()->height())),
            1000 * kSlowdown);
    }

    // A message that arrives comes down into its place while fading in; a
    // deleted one fades out. Read frame by frame from the row itself.
    void anArrivalEntersAndADeletionLeaves()
    {
        auto* entering = list()->property("add").value<QObject*>();
        QVERIFY(entering && list()->property("remove").value<QObject*>());
        const QString id = u"msg_arrival"_s;
        QPointer<QQuickItem> row;
        QList<std::pair<qreal, qreal>> seen; // shift, opacity
        const QObject sampling;
        connect(view.get(), &QQuickWindow::frameSwapped, &sampling, [&] {
            if (!row)
                row = rowItem(id);
            if (row)
                seen.append({ row->property("entryShift").toReal(), row->property("entryOpacity").toReal() });
        });
        const Message arrival = chatMessage(id, u"usr_ben"_s, 999999, u"just now"_s, u"chn_acme_general"_s);
        vm->handleMessageReceived(u"chn_acme_general"_s, arrival);
        QVERIFY(vm->newlyAddedMessageIds().contains(id));
        QTRY_VERIFY(row && !entering->property("running").toBool() && seen.size() > 1);
        QVERIFY2(seen.first().first < -row->height() / 2 && seen.first().second < 0.6,
                 qPrintable(u"first frame: shift %1, opacity %2"_s.arg(seen.first().first).arg(seen.first().second)));
        QCOMPARE(row->property("entryShift").toReal(), 0.0);
        QCOMPARE(row->property("entryOpacity").toReal(), 1.0);
        QCOMPARE(row->opacity(), 1.0);

        seen.clear();
        vm->handleMessageDeleted(u"chn_acme_general"_s, id);
        QCOMPARE(vm->messagesModel()->rowOf(id), -1);
        QTRY_VERIFY(seen.size() > 1 && row && row->property("entryOpacity").toReal() == 0.0);
        // Faded on the way, and kept for reuse it shows nothing until then.
        QVERIFY(std::any_of(seen.cbegin(), seen.cend(), [](const auto& s) { return s.second > 0 && s.second < 1; }));
    }

    // Shown while scrolling, inside its track, gone 1.5 s after the last
    // change.
    void scrollIndicator()
    {
        QQuickItem* l = list();
        auto* indicator = view->rootObject()->findChild<QQuickItem*>(u"scrollIndicator"_s);
        auto* thumb = view->rootObject()->findChild<QQuickItem*>(u"scrollThumb"_s);
        QVERIFY(indicator && thumb);
        l->setProperty("contentY", l->property("contentY").toReal() - 1500);
        QTRY_COMPARE(indicator->opacity(), 1.0);
        QVERIFY(thumb->height() >= ChatScrollController::kMinThumb);
        QVERIFY(thumb->y() >= 4 && thumb->y() + thumb->height() <= indicator->height() - 4 + 0.5);
        QCOMPARE(indicator->mapToItem(view->rootObject(), QPointF(indicator->width(), 0)).x(), l->width() - 2);
        shoot(u"scroll_indicator"_s);
        // Rows whose pictures arrive late change the geometry and show it
        // again, so time moves on until it is gone.
        const auto faded = [&] {
            f->clock.advance(ChatScrollController::kIndicatorFadeDelayMs);
            return indicator->opacity() == 0.0;
        };
        QTRY_VERIFY(faded());
    }

    // Flung straight to the oldest row: the top is crossed, an older page is
    // asked for and goes in above, and the offset from the top is 0 there.
    void reachingTheTopAsksForAnOlderPage()
    {
        const qsizetype before = vm->messages().size();
        const QString firstId = vm->messageLayout().first().id;
        QVERIFY(vm->hasMoreOlder());
        // The page can go in above before a poll sees the top, so every
        // move of the indicator is watched.
        bool reachedTop = false;
        const auto c = connect(controller(), &ChatScrollController::indicatorChanged, this, [&] {
            reachedTop = reachedTop || qFuzzyIsNull(controller()->scrollMetrics().contentOffset);
        });
        QMetaObject::invokeMethod(list(), "positionViewAtEnd");
        QTRY_VERIFY(reachedTop);
        disconnect(c);
        QTRY_VERIFY(vm->messages().size() > before);
        // The row that was first is put back on top after the page.
        const auto firstRowOnTop = [&] {
            f->clock.advance(ChatScrollController::kRestoreDelayMs);
            QQuickItem* row = rowItem(firstId);
            return row && qAbs(row->mapToItem(list(), QPointF(0, 0)).y()) < 1;
        };
        QTRY_VERIFY(firstRowOnTop());
    }
};

ZELK_TEST_MAIN(TestChatScrollList)
#include "tst_chat_scroll_list.moc"
