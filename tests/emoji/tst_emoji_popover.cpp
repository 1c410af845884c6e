// The composer's emoji picker in the signed-in main window, beside the
// sidebar: it takes its own clicks and hides what lies below it.
#include "support/QuickScreen.h"
#include "support/Settled.h"
#include "support/SignedInFixture.h"

#include "chat/ChatSharedState.h"
#include "platform/Appearance.h"
#include "shell/MainWindowModel.h"
#include "shell/RootPlugins.h"
#include "ui/AppAppearance.h"

// After the appearance it drives.
#include "support/Screenshots.h"
#include "support/TestMain.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

bool onOpenGL() { return !qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"); }

} // namespace

class TestEmojiPopover : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInFixture> f;
    std::unique_ptr<QQuickView> view;

    QQuickItem* window() const { return view->contentItem(); }
    MainWindowModel* mainModel() const { return view->rootObject()->findChild<MainWindowModel*>(u"mainWindowModel"_s); }
    QQuickItem* sidebar() const { return findQuickItem(window(), u"sidebarView"_s); }

    // The main window on a group with the picker open; the tab strip found.
    // The side panels named are opened first, narrowing the chat column.
    QQuickItem* openPicker(QSize size = QSize(1100, 720), const QStringList& panels = {})
    {
        view = showQuickScreen(QUrl(u"qrc:/qt/qml/Zelk/Shell/MainView.qml"_s),
                               { { u"appState"_s, QVariant::fromValue<QObject*>(f->state.get()) } }, size);
        if (!view || !mainModel())
            return nullptr;
        mainModel()->selectConversation(u"chn_acme_general"_s);
        QQuickItem* button = nullptr;
        if (!QTest::qWaitFor(
                [&] { return (button = findQuickItem(window(), u"emojiButton"_s)) && button->isVisible(); },
                5000 * kSlowdown))
            return nullptr;
        if (!panels.isEmpty()) {
            QQuickItem* chat = findQuickItem(window(), u"chatView"_s);
            QObject* screen = chat ? chat->property("controller").value<QObject*>() : nullptr;
            if (!screen)
                return nullptr;
            for (const QString& panel : panels)
                screen->setProperty(panel.toLatin1(), true);
            if (!QTest::qWaitFor([&] { return settled(window()); }, 20000 * kSlowdown)) // the panels' spring
                return nullptr;
        }
        // Messages behind the picker, to show through a fill that lets them.
        QQuickItem* list = nullptr;
        if (!QTest::qWaitFor(
                [&] { return (list = findQuickItem(window(), u"chatList"_s)) && list->property("count").toInt() > 0; },
                5000 * kSlowdown))
            return nullptr;
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, button->mapToScene(QPointF(18, 18)).toPoint());
        QQuickItem* tabs = nullptr;
        if (!QTest::qWaitFor([&] { return (tabs = findQuickItem(window(), u"emojiTabs"_s)) && tabs->isVisible(); },
                             3000 * kSlowdown))
            return nullptr;
        // Off the button, so its tooltip stays away.
        QTest::mouseMove(view.get(), QPoint(700, 200));
        if (!QTest::qWaitFor([&] { return settled(window()); }, 20000 * kSlowdown)) // the opening transition
            return nullptr;
        return tabs;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!onOpenGL())
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
    void init()
    {
        f = std::make_unique<SignedInFixture>();
        ChatSharedState::instance().reset();
        f->useSharedClient();
    }
    void cleanup()
    {
        view.reset();
        QTest::qWait(10);
        f.reset();
    }

    // The picker stays over the chat column, clear of the sidebar, whose
    // rows would also see a click on it; its first tab takes the click.
    void thePickerStaysOffTheSidebarAndTakesItsClicks()
    {
        QQuickItem* tabs = openPicker();
        QVERIFY(tabs);
        QVERIFY(sidebar());
        QQuickItem* picker = findQuickItem(window(), u"emojiPicker"_s);
        QVERIFY(picker);
        const qreal sidebarRight = sidebar()->mapToScene(QPointF(sidebar()->width(), 0)).x();
        QVERIFY2(
            picker->mapToScene(QPointF(0, 0)).x() >= sidebarRight,
            qPrintable(
                u"picker at %1, sidebar ends at %2"_s.arg(picker->mapToScene(QPointF(0, 0)).x()).arg(sidebarRight)));
        // Its arrow still points at the emoji button.
        QQuickItem* button = findQuickItem(window(), u"emojiButton"_s);
        QQuickItem* arrow = findQuickItem(window(), u"popoverArrow"_s);
        QVERIFY(button && arrow);
        QVERIFY(qAbs(button->mapToScene(QPointF(button->width() / 2, 0)).x()
                     - arrow->mapToScene(QPointF(arrow->width() / 2, arrow->height() / 2)).x())
                <= 1.5);
        QVERIFY(saveLightAndDarkByBackend([&] { return view->grabWindow(); }, QStringLiteral(ZELK_SCREENSHOT_DIR),
                                          u"emoji_picker_beside_sidebar"_s));

        // The leftmost category tab, the one nearest the sidebar.
        QQuickItem* tab = nullptr;
        for (QQuickItem* candidate : tabs->property("contentItem").value<QQuickItem*>()->childItems()) {
            if (candidate->property("index").toInt() == 1)
                tab = candidate;
        }
        QVERIFY(tab);
        QPointer<QObject> pickerModel = picker->property("model").value<QObject*>();
        QVERIFY(pickerModel);
        QCOMPARE(pickerModel->property("selectedIndex").toInt(), 0);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, tab->mapToScene(tab->boundingRect().center()).toPoint());
        // A click that reached a sidebar row opens another conversation,
        // and the picker goes with its screen.
        QTRY_VERIFY(!pickerModel || pickerModel->property("selectedIndex").toInt() == 1);
        QVERIFY(pickerModel);
        QTest::qWait(100);
        QCOMPARE(mainModel()->selectedConversationId(), u"chn_acme_general"_s);
    }

    // The picker lies inside the window below the chat's header, shorter
    // when the window leaves it less room, and shows each tab whole.
    void thePickerFitsBelowTheHeaderWithItsTabsWhole_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("roomy") << QSize(1100, 720);
        QTest::newRow("short") << QSize(1100, 440);
    }
    void thePickerFitsBelowTheHeaderWithItsTabsWhole()
    {
        QFETCH(QSize, size);
        QQuickItem* tabs = openPicker(size);
        QVERIFY(tabs);
        QQuickItem* picker = findQuickItem(window(), u"emojiPicker"_s);
        QQuickItem* list = findQuickItem(window(), u"listArea"_s);
        QVERIFY(picker && list);
        const QRectF pickerArea = picker->mapRectToScene(picker->boundingRect());
        const qreal headerBottom = list->mapToScene(QPointF(0, 0)).y();
        QVERIFY2(pickerArea.top() >= headerBottom && pickerArea.bottom() <= size.height()
                     && pickerArea.right() <= size.width(),
                 qPrintable(u"picker %1..%2 (top, bottom), header ends at %3"_s.arg(pickerArea.top())
                                .arg(pickerArea.bottom())
                                .arg(headerBottom)));
        QQuickItem* grid = findQuickItem(window(), u"emojiGrid"_s);
        QVERIFY(grid && grid->height() >= 40);
        const QRectF strip = tabs->mapRectToScene(tabs->boundingRect());
        int whole = 0;
        for (QQuickItem* tab : tabs->property("contentItem").value<QQuickItem*>()->childItems()) {
            if (!tab->property("glyph").isValid())
                continue;
            const QRectF box = tab->mapRectToScene(tab->boundingRect());
            QVERIFY2(box.left() >= strip.left() && box.right() <= strip.right(),
                     qPrintable(u"tab %1 at %2..%3, strip %4..%5"_s.arg(tab->property("index").toInt())
                                    .arg(box.left())
                                    .arg(box.right())
                                    .arg(strip.left())
                                    .arg(strip.right())));
            ++whole;
        }
        QCOMPARE(whole, tabs->property("count").toInt());
        QVERIFY(saveLightAndDarkByBackend([&] { return view->grabWindow(); }, QStringLiteral(ZELK_SCREENSHOT_DIR),
                                          u"emoji_picker_"_s + QTest::currentDataTag()));
    }

    // Nothing shows through its fill: an empty grid (the flags tab) is the
    // window's background colour throughout, in light and dark.
    void thePickerHidesWhatLiesBelow()
    {
        QQuickItem* tabs = openPicker();
        QVERIFY(tabs);
        QQuickItem* picker = findQuickItem(window(), u"emojiPicker"_s);
        QVERIFY(picker);
        QVERIFY(QMetaObject::invokeMethod(picker->property("model").value<QObject*>(), "selectTab", Q_ARG(int, 9)));
        QQuickItem* grid = findQuickItem(window(), u"emojiGrid"_s);
        QVERIFY(grid);
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            QTest::qWait(80);
            const QImage shot = view->grabWindow();
            const QColor expected = AppAppearance::shared().windowBackground();
            const QRect area = grid->mapRectToScene(grid->boundingRect())
                                   .toRect()
                                   .adjusted(14, 14, -14, -14); // clear of the corners
            for (int y = area.top(); y < area.bottom(); y += 5) {
                for (int x = area.left(); x < area.right(); x += 5) {
                    const QColor seen = shot.pixelColor(x, y);
                    QVERIFY2(
                        std::max({ std::abs(seen.red() - expected.red()), std::abs(seen.green() - expected.green()),
                                   std::abs(seen.blue() - expected.blue()) })
                            <= 1,
                        qPrintable(u"at %1,%2: %3, not %4"_s.arg(x).arg(y).arg(seen.name(), expected.name())));
                }
            }
        }
        AppAppearance::shared().setForcedDark(std::nullopt);
    }

    // In the smallest window a side panel leaves the chat column narrower
    // than the picker, which then reaches over the panel rather than back
    // over the sidebar: its rightmost cell (over the gallery's tiles) is the
    // picker's alone.
    void aNarrowColumnsPickerTakesItsClicksOverAPanel_data()
    {
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QString>("slot");
        QTest::addColumn<bool>("cellOverPanel");
        QTest::newRow("media gallery") << u"showMediaGallery"_s << u"mediaGallerySlot"_s << true;
        QTest::newRow("group details") << u"showGroupInfo"_s << u"groupInfoSlot"_s << false;
    }
    void aNarrowColumnsPickerTakesItsClicksOverAPanel()
    {
        QFETCH(QString, panel);
        QFETCH(QString, slot);
        QFETCH(bool, cellOverPanel);
        QQuickItem* tabs = openPicker(QSize(900, 600), { panel });
        QVERIFY(tabs);
        QQuickItem* picker = findQuickItem(window(), u"emojiPicker"_s);
        QQuickItem* panelSlot = findQuickItem(window(), slot);
        QVERIFY(picker && panelSlot && sidebar());
        const QRectF pickerArea = picker->mapRectToScene(picker->boundingRect());
        const QRectF panelArea = panelSlot->mapRectToScene(panelSlot->boundingRect());
        // Whole, inside the window, clear of the sidebar, over the panel.
        QCOMPARE(pickerArea.width(), 360.0);
        QVERIFY(pickerArea.left() >= sidebar()->mapToScene(QPointF(sidebar()->width(), 0)).x());
        QVERIFY(pickerArea.right() <= 900 && pickerArea.top() >= 0);
        QVERIFY(pickerArea.right() > panelArea.left());

        QPointer<QObject> pickerModel = picker->property("model").value<QObject*>();
        QVERIFY(pickerModel);
        QVERIFY(QMetaObject::invokeMethod(pickerModel, "selectTab", Q_ARG(int, 1)));
        QQuickItem* grid = findQuickItem(window(), u"emojiGrid"_s);
        QVERIFY(grid);
        // The top row's rightmost cell, the one nearest the panel.
        const int last = int((grid->width() - 20) / 42) - 1;
        QQuickItem* cell = nullptr;
        QTRY_VERIFY([&] {
            for (QQuickItem* candidate : grid->property("contentItem").value<QQuickItem*>()->childItems()) {
                if (candidate->property("emoji").isValid() && candidate->property("index").toInt() == last
                    && candidate->isVisible())
                    cell = candidate;
            }
            return cell != nullptr;
        }());
        const QPointF point = cell->mapToScene(QPointF(cell->width() - 8, cell->height() / 2));
        QVERIFY2((point.x() > panelArea.left()) == cellOverPanel,
                 qPrintable(u"cell at %1, panel from %2, picker %3..%4"_s.arg(point.x())
                                .arg(panelArea.left())
                                .arg(pickerArea.left())
                                .arg(pickerArea.right())));
        QVERIFY(saveLightAndDarkByBackend([&] { return view->grabWindow(); }, QStringLiteral(ZELK_SCREENSHOT_DIR),
                                          u"emoji_picker_over_"_s + slot));
        QQuickItem* field = findQuickItem(window(), u"composerTextArea"_s);
        QVERIFY(field);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, point.toPoint());
        QTRY_COMPARE(field->property("text").toString(), cell->property("emoji").toString());
        QTest::qWait(150);
        // Nothing under the picker saw it: no viewer, no other chat.
        QVERIFY(!f->state->viewingAttachment());
        QCOMPARE(mainModel()->selectedConversationId(), u"chn_acme_general"_s);
    }
};

ZELK_TEST_MAIN(TestEmojiPopover)
#include "tst_emoji_popover.moc"
