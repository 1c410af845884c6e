// The agent screen over the real RecapView in an offscreen window: the
// refresh button, the chat bar's place, a row's click, and the screenshots
// of each inbox state in light and dark under <build>/screenshots.
#include "RecapFixture.h"

#include "api/ConversationService.h"
#include "app/AppEvents.h"
#include "app/IconProvider.h"
#include "platform/Appearance.h"
#include "recap/RecapViewModel.h"
#include "ui/AppAppearance.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Zelk_RecapPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_UiPlugin)

using namespace devserver;

namespace {

const QString kInbox = QStringLiteral("/api/rpc/recap/inbox");
const QByteArray kEmptyInbox = R"({"awaitingReply":[],"mentions":[],"threadsMoved":[],"pendingDecisions":[]})";

} // namespace

class TestRecapView : public QObject {
    Q_OBJECT

    std::unique_ptr<RecapFixture> f;
    std::unique_ptr<QQuickView> view;
    QPointer<RecapViewModel> vm;

    // The screen with a view model of its own, handed the fixture's state.
    QQuickItem* show(bool withState = true)
    {
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view->engine()->addImageProvider(QStringLiteral("icon"), new IconProvider);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        QVariantMap properties;
        if (withState)
            properties.insert(QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(f->state.get())));
        view->setInitialProperties(properties);
        view->resize(760, 900);
        view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelk/Recap/RecapView.qml")));
        for (const auto& e : view->errors())
            qWarning() << e.toString();
        if (!view->rootObject())
            return nullptr;
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            return nullptr;
        vm = view->rootObject()->property("viewModel").value<RecapViewModel*>();
        return view->rootObject();
    }
    QQuickItem* item(const char* name) const { return view->rootObject()->findChild<QQuickItem*>(name); }
    bool shown(const char* name) const
    {
        QQuickItem* i = item(name);
        return i && i->isVisible() && i->height() > 0;
    }
    void click(QQuickItem* target)
    {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
    }
    void shoot(const QString& name)
    {
        QTest::qWait(100);
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR);
        QDir().mkpath(dir);
        const QString backend
            = qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI") ? QStringLiteral("software") : QStringLiteral("rhi");
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            QTest::qWait(50);
            const QImage image = view->grabWindow();
            QVERIFY(!image.isNull());
            QVERIFY(image.save(QStringLiteral("%1/recap_%2_%3_%4.png")
                                   .arg(dir, name, dark ? QStringLiteral("dark") : QStringLiteral("light"), backend)));
        }
        AppAppearance::shared().setForcedDark(std::nullopt);
    }
    void scriptInbox(int status, QByteArray body, int delayMs = 0)
    {
        HttpReply reply = HttpReply::bytes(status, std::move(body), "application/json");
        reply.delayMs = delayMs;
        f->harness.script(kInbox, reply, "POST");
    }
    qsizetype inboxRequests() const { return f->recapRequests(QStringLiteral("inbox")).size(); }

private Q_SLOTS:
    void initTestCase()
    {
        // Every screen must draw without shaders.
        if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
    void init() { f = std::make_unique<RecapFixture>(); }
    void cleanup()
    {
        view.reset();
        QTest::qWait(10);
        f.reset();
    }

    void refreshWhileTheInboxLoads()
    {
        scriptInbox(200, kEmptyInbox, 400);
        QVERIFY(show());
        QQuickItem* button = item("refreshButton");
        QCOMPARE(item("refreshIcon")->property("name").toString(), QStringLiteral("arrow.triangle.2.circlepath"));
        QVERIFY(!button->isEnabled());
        click(button);
        QTest::qWait(50);
        QCOMPARE(inboxRequests(), 1);
        // Loading over empty lists: the header alone.
        QVERIFY(shown("statusLabel"));
        QVERIFY(!shown("totalBadge"));
        QVERIFY(!shown("inboxCard"));
        shoot(QStringLiteral("loading"));

        QTRY_VERIFY(button->isEnabled());
        QCOMPARE(item("refreshIcon")->property("name").toString(), QStringLiteral("arrow.clockwise"));
        QVERIFY(shown("inboxCard"));
        QCOMPARE(item("inboxCardText")->property("text").toString(),
                 QStringLiteral("All clear. Nothing waiting on you right now."));
        shoot(QStringLiteral("all_clear"));
        click(button);
        QTRY_COMPARE(inboxRequests(), 2);
        QTRY_VERIFY(button->isEnabled());
        QVERIFY(vm->inbox().total() > 0);
    }

    void theChatBarOnlyWhileReady()
    {
        // Without a state the screen stays idle.
        QVERIFY(show(false));
        QCOMPARE(vm->todayStatus(), RecapViewModel::TodayStatus::idle);
        QVERIFY(!shown("chatDivider"));
        QVERIFY(!shown("chatInputBar"));

        f->setDaily(QStringLiteral("org_acme"), 1);
        QVERIFY(show());
        QTRY_COMPARE(vm->todayStatus(), RecapViewModel::TodayStatus::preparing);
        QVERIFY(!shown("chatDivider"));
        QVERIFY(!shown("chatInputBar"));
        const qreal scrollerHeight = item("scroller")->height();
        // The retry makes it ready with nobody touching anything.
        f->clock.advance(RecapViewModel::kTodayRetryDelayMs);
        QTRY_COMPARE(vm->todayStatus(), RecapViewModel::TodayStatus::ready);
        QTRY_VERIFY(shown("chatInputBar"));
        QVERIFY(shown("chatDivider"));
        QTRY_VERIFY(item("scroller")->height() < scrollerHeight);

        f->setDaily(QStringLiteral("org_acme"), 0);
        QVERIFY(show());
        QTRY_COMPARE(vm->todayStatus(), RecapViewModel::TodayStatus::preparing);
        f->clock.advance(RecapViewModel::kTodayRetryDelayMs);
        QTRY_COMPARE(vm->todayStatus(), RecapViewModel::TodayStatus::unavailable);
        QVERIFY(!shown("chatInputBar"));
    }

    void aFullInboxAndARowClick()
    {
        auto ben = f->harness.signedInClient(QStringLiteral("usr_ben"));
        ConversationService benChats(*ben);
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
        QCOMPARE(item("totalText")->property("text").toString(), QString::number(vm->inbox().total()));
        QCOMPARE(item("awaitingSectionCount")->property("text").toString(),
                 QString::fromUtf8("· %1").arg(vm->inbox().awaitingReply.size()));
        shoot(QStringLiteral("full"));

        // The first card of the first section opens its conversation.
        QList<QQuickItem*> rows;
        for (QQuickItem* child : item("awaitingSection")->childItems()) {
            if (child->property("conversationId").isValid())
                rows.append(child);
        }
        QCOMPARE(rows.size(), vm->inbox().awaitingReply.size());
        QSignalSpy navigate(&AppEvents::shared(), &AppEvents::navigateToConversation);
        click(rows.first());
        QCOMPARE(navigate.count(), 1);
        QCOMPARE(navigate.first().first().toString(), QStringLiteral("chn_acme_dm_ada_ben"));
        QCOMPARE(f->state->pendingDeepLinkChannelId(), std::optional(QStringLiteral("chn_acme_dm_ada_ben")));
    }

    void theFailureCard()
    {
        scriptInbox(500, "{}");
        QVERIFY(show());
        QTRY_VERIFY(!vm->isInboxLoading());
        QVERIFY(shown("inboxCard"));
        QCOMPARE(item("inboxCardText")->property("text").toString(), QStringLiteral("Couldn't load your inbox."));
        QCOMPARE(item("inboxCardSymbol")->property("name").toString(), QStringLiteral("exclamationmark.triangle"));
        shoot(QStringLiteral("failure"));
        // The refresh button retries and the real inbox replaces the card.
        click(item("refreshButton"));
        QTRY_VERIFY(shown("awaitingSection"));
        QVERIFY(!shown("inboxCard"));
    }
};

QTEST_MAIN(TestRecapView)
#include "tst_recap_view.moc"
