// The settings page in an offscreen window over the in-process server: the
// header's close button, the cards in their order, the workspace card's
// states and the status line, and the screenshots of each state in light and
// dark under <build>/screenshots/<backend>/.
#include "SettingsFixture.h"

#include "platform/Appearance.h"
#include "settings/SettingsPageModel.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"
#include "ui/IconProvider.h"

#include <QAccessible>
#include <QDir>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>
#include <utility>

using namespace Qt::StringLiterals;

// Loads the settings page into a real QQuickView, backed by a fixture with its own server and
// clock, and checks it through object names, key presses, mouse clicks and the accessibility tree.
// Test functions start with show(), which builds fixture, window and page in that order; the
// lookup helpers go through the view's root item, so they need a show() that succeeded. shoot()
// grabs the window as it stands, once per colour scheme, so a test first brings the page into the
// state it wants pictured. cleanup() takes the window down before the fixture, because the page
// was handed a pointer to the fixture's state.
ZELK_IMPORT_QML_PLUGIN(Zelk_SettingsPlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_UiPlugin)

class TestSettingsView : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsFixture> f;
    // Declared after f, so it is also destroyed first: the root item holds a bare pointer to f's
    // state.
    std::unique_ptr<QQuickView> view;
    // Filled in by show() once the window is exposed. A QPointer turns null when the model is
    // destroyed, so it cannot dangle from one test into the next.
    QPointer<SettingsPageModel> page;

    // Returns the root item, or null when the QML failed to load or the window was not exposed in
    // time, so callers wrap it in QVERIFY. The before callback runs when the server exists but the
    // page does not, which lets a test script replies ahead of the page's first requests.
    QQuickItem* show(bool closable, const QString& organizationId = QStringLiteral("org_acme"),
                     const QString& userId = QStringLiteral("usr_ada"), std::function<void()> before = {})
    {
        f = std::make_unique<SettingsFixture>(userId, organizationId);
        if (before)
            before();
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The engine takes ownership of the provider, so the bare new needs no delete. It has to
        // be registered before the source is set, or icons requested during loading would find no
        // provider.
        view->engine()->addImageProvider(QStringLiteral("icon"), new IconProvider);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        // Initial properties count only when the root object is created, so they must come before
        // setSource. The cast makes the variant hold a plain QObject pointer, whatever the
        // concrete type of the state.
        view->setInitialProperties(
            { { QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(f->state.get())) },
              { QStringLiteral("closable"), closable } });
        view->resize(720, 1600);
        view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelk/Settings/SettingsPageView.qml")));
        // A QML error leaves only a null root object behind; printing the errors puts the cause in
        // the test log.
        for (const auto& e : view->errors())
            qWarning() << e.toString();
        if (!view->rootObject())
            return nullptr;
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get(), 5000 * kSlowdown))
            return nullptr;
        page = view->rootObject()->property("model").value<SettingsPageModel*>();
        return view->rootObject();
    }
    QQuickItem* item(const char* name) const { return view->rootObject()->findChild<QQuickItem*>(name); }
    // A missing item, an item hidden by itself or by a parent, and one of zero width all count as
    // not shown, so a negative check also passes for a name that does not exist. Opacity is not
    // looked at: an item that is fading out is still shown.
    bool shown(const char* name) const
    {
        QQuickItem* i = item(name);
        return i && i->isVisible() && i->width() > 0;
    }
    // The item must exist; unlike shown(), this does not test for null. A hidden item still gives
    // its text.
    QString textOf(const char* name) const { return item(name)->property("text").toString(); }
    // Clicks the middle of the item in window coordinates, so the item has to be scrolled into the
    // window first.
    void click(QQuickItem* target)
    {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
    }
    // Only the item, when one is named.
    void shoot(const QString& name, const char* only = nullptr)
    {
        QTest::qWait(100);
        // The folder follows the same environment variable that picks the graphics backend in
        // initTestCase(), so the two sets of pictures do not overwrite each other.
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/")
            + (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI") ? QStringLiteral("software") : QStringLiteral("opengl"));
        QDir().mkpath(dir);
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            // Runs the event loop so that the page can take up the new colours before it is
            // grabbed.
            QTest::qWait(50);
            QImage image = view->grabWindow();
            QVERIFY(!image.isNull());
            if (only) {
                QQuickItem* i = item(only);
                const QPointF at = i->mapToScene(QPointF());
                // Cuts out the item with a margin of 8 on each side, which keeps what is drawn
                // just outside its bounds. An item at 20, 100 that is 680 wide and 200 high gives
                // a cut at 12, 92 of 696 by 216.
                image = image.copy(QRectF(at.x() - 8, at.y() - 8, i->width() + 16, i->height() + 16).toRect());
            }
            QVERIFY(image.save(QStringLiteral("%1/settings_%2_%3.png")
                                   .arg(dir, name, dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        }
        // Drops the override, so the tests that follow are not left in the dark scheme of the last
        // picture.
        AppAppearance::shared().setForcedDark(std::nullopt);
    }

private Q_SLOTS:
    // The graphics API has to be chosen before the first Qt Quick window is made, which is why it
    // happens here and not in show(). The fake colour scheme takes the place of the desktop's own.
    void initTestCase()
    {
        // Every screen must draw without shaders.
        if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
    // Runs after each test function and each data row, also when one has failed. The short wait
    // lets pending events and deferred deletions of the page run while the fixture is still there.
    void cleanup()
    {
        view.reset();
        QTest::qWait(10);
        f.reset();
    }

    void theCloseButtonShowsOnlyWhenThePageCanClose()
    {
        QVERIFY(show(false));
        QVERIFY(!shown("closeButton"));
        QVERIFY(show(true));
        QVERIFY(shown("closeButton"));
        // The signal is named by string because the root item comes from QML and has no C++ class
        // here to take a member pointer from.
        QSignalSpy closed(view->rootObject(), SIGNAL(closeRequested()));
        click(item("closeButton"));
        QCOMPARE(closed.count(), 1);
    }

    // The page is taller than its window: every control Tab reaches is
    // scrolled into sight, down to the last card and back up again.
    void tabKeepsTheFocusedControlInSight()
    {
        QVERIFY(show(true));
        // show() opens the window 1600 high; at 500 the page has to scroll to bring its lower
        // cards into sight.
        view->resize(720, 500);
        // Keys reach only the active window (a real X server has others).
        view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QQuickItem* scroller = item("scroller");
        // More than twice the height leaves room to scroll by more than one full view, which the
        // last check asks for. With a scroller 450 high, a content of over 900 can move by over
        // 450.
        QTRY_VERIFY(scroller->property("contentHeight").toReal() > 2 * scroller->height());
        // Until the cards' loads have settled the layout.
        QTRY_VERIFY(shown("billingPlan"));
        // No height equals -1, so the first read can never count as settled.
        qreal settled = -1;
        QTRY_VERIFY([&] {
            const qreal now = scroller->property("contentHeight").toReal();
            // Stores the new height and compares it with the one from the poll before, so it
            // passes once two polls in a row agree: with 1400 and 1400, the first compares against
            // -1 and fails, the second passes.
            return std::exchange(settled, now) == now;
        }());
        // The scroller stays in place while its content moves, so this rectangle can be taken
        // once, before the loop.
        const QRectF visible = QRectF(scroller->mapToScene(QPointF()), scroller->size());
        qreal lowest = 0;
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(view.get(), Qt::Key_Tab);
            QQuickItem* focused = view->activeFocusItem();
            QVERIFY(focused);
            const QRectF at(focused->mapToScene(QPointF()), focused->size());
            // The whole item must lie inside the view; a control cut off at an edge fails too, and
            // the message tells where it was.
            QVERIFY2(visible.contains(at),
                     qPrintable(QStringLiteral("%1 at %2, %3 high, scrolled %4")
                                    .arg(focused->objectName())
                                    .arg(at.y())
                                    .arg(at.height())
                                    .arg(scroller->property("contentY").toReal())));
            lowest = std::max(lowest, scroller->property("contentY").toReal());
        }
        // Proves that focus really went far down the page. Without it the loop would also pass if
        // Tab kept circling among the controls at the top.
        QVERIFY(lowest > scroller->height());
    }

    // The workspace and About cards hold no control, yet Tab stops on each
    // and a reader hears it whole, with its ring drawn.
    void theCardsWithoutControlsAreStops()
    {
        QVERIFY(show(true));
        view->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        QTRY_VERIFY(shown("billingPlan"));
        QStringList heard;
        // Filled in step with heard, so an index found in one list is valid in the other. Focus
        // items without an accessible interface go into neither.
        QList<QQuickItem*> stops;
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(view.get(), Qt::Key_Tab);
            QQuickItem* focused = view->activeFocusItem();
            QVERIFY(focused);
            if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(focused)) {
                heard << iface->text(QAccessible::Name);
                stops << focused;
            }
        }
        const QString all = heard.join(u" | "_s);
        const qsizetype workspace = heard.indexOf(u"Acme Demo, OWNER, 6 members"_s);
        // indexOf gives the first time each name was heard, so stops met again after Tab wraps
        // round do not disturb the order check. The version is read from the badge, not written
        // out here.
        const qsizetype about = heard.indexOf(u"Zelk, "_s + textOf("versionBadge"));
        QVERIFY2(workspace >= 0 && about > workspace, qPrintable(all));
        for (const auto& [at, section] :
             { std::pair { workspace, "organizationSection" }, { about, "aboutSection" } }) {
            // Focus is set with the Tab reason, as the key would set it: Qt Quick tells keyboard
            // focus from other focus by that reason.
            stops[at]->forceActiveFocus(Qt::TabFocusReason);
            const QList<QQuickItem*> children = stops[at]->childItems();
            // The ring is known by its gap property; asking an item for a property it does not
            // have gives an invalid variant.
            QVERIFY(std::any_of(children.begin(), children.end(),
                                [](QQuickItem* c) { return c->isVisible() && c->property("gap").isValid(); }));
            shoot(QLatin1StringView(section) + u"_focused"_s, section);
        }
    }

    void theEightCardsInTheirOrder()
    {
        QVERIFY(show(true));
        const char* names[] = { "profileSection",    "organizationSection", "billingSection", "notificationsSection",
                                "appearanceSection", "developerSection",    "aboutSection",   "accountSection" };
        // Below any position on the page, so a first card at 0 still passes. Two cards side by
        // side at the same height would fail, as each must start strictly lower than the one
        // before.
        qreal last = -1;
        for (const char* name : names) {
            QVERIFY2(shown(name), name);
            const qreal y = item(name)->mapToScene(QPointF()).y();
            QVERIFY2(y > last, name);
            last = y;
        }
        QCOMPARE(item("accountSection")->property("title").toString(), QStringLiteral("Account"));
        QCOMPARE(item("appearanceSection")->property("icon").toString(), QStringLiteral("paintbrush"));
    }

    // A card's line about its button is heard with the button, not as loose
    // text that a reader reads out on entering the page; a card with no
    // control keeps its words.
    void eachLineIsHeardWithItsControl()
    {
        QVERIFY(show(true));
        // The period line is compared further down. Were it still empty, the check that it is not
        // loose text would look for an empty string and prove nothing.
        QTRY_VERIFY(shown("billingAction") && !textOf("periodLine").isEmpty());
        QStringList loose;
        // A std::function, since a lambda cannot call itself by name. This walk does not leave out
        // hidden items, so their static text is collected too.
        std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* at) {
            if (at->role() == QAccessible::StaticText)
                loose << at->text(QAccessible::Name);
            for (int i = 0; i < at->childCount(); ++i)
                walk(at->child(i));
        };
        walk(QAccessible::queryAccessibleInterface(view.get()));
        for (const QString& line : { u"Sign out of your account on this device."_s, u"Notifications not enabled"_s,
                                     u"Allow Zelk to send you push notifications."_s, textOf("periodLine") })
            QVERIFY2(!loose.contains(line), qPrintable(line));
        // The one line that has to be there also shows that the walk reaches the cards' text,
        // which gives the absence checks above their worth.
        QVERIFY2(loose.contains(u"No experimental features available."_s), qPrintable(loose.join(u" | "_s)));
        // The workspace card is a stop read whole: as loose text too, a
        // reader would read it on entering its section and again on it.
        QAccessibleInterface* card = QAccessible::queryAccessibleInterface(item("organizationCard"));
        QVERIFY(card && card->state().focusable);
        QCOMPARE(card->text(QAccessible::Name), u"Acme Demo, OWNER, 6 members"_s);
        QVERIFY2(!loose.contains(card->text(QAccessible::Name)), qPrintable(loose.join(u" | "_s)));

        const auto description = [&](const char* name) {
            return QAccessible::queryAccessibleInterface(item(name))->text(QAccessible::Description);
        };
        QCOMPARE(description("signOutButton"), u"Sign out of your account on this device."_s);
        // Two lines on the card become one description, joined by a full stop and a space.
        QCOMPARE(description("enableNotificationsButton"),
                 u"Notifications not enabled. Allow Zelk to send you push notifications."_s);
        QCOMPARE(description("billingAction"), textOf("periodLine"));
    }

    void theWorkspaceCardWithTheRoleBadge()
    {
        QVERIFY(show(true));
        QVERIFY(!shown("noOrganization"));
        QCOMPARE(textOf("organizationName"), QStringLiteral("Acme Demo"));
        QCOMPARE(textOf("organizationInitial"), QStringLiteral("A"));
        QVERIFY(shown("roleBadge"));
        QCOMPARE(textOf("memberCount"), QStringLiteral("6 members"));
        QVERIFY(!shown("statusLine"));
        shoot(QStringLiteral("page_workspace"));
    }

    void withoutAWorkspace()
    {
        // An empty workspace id stands for a user who has none.
        QVERIFY(show(false, QString()));
        QVERIFY(shown("noOrganization"));
        QVERIFY(!shown("organizationName"));
        shoot(QStringLiteral("page_no_workspace"));
    }

    void theStatusLineInBothKinds()
    {
        QVERIFY(show(true));
        QQuickItem* scroller = item("scroller");
        // Scrolls to the very end: a content of 1900 in a scroller of 1600 ends at 300.
        scroller->setProperty("contentY", scroller->property("contentHeight").toReal() - scroller->height());
        // The first message goes through the root item's own function, the error through the
        // model, so both ways in are covered. The flag is false for success and true for an error.
        QMetaObject::invokeMethod(view->rootObject(), "showStatus", Q_ARG(QString, QStringLiteral("Profile updated")),
                                  Q_ARG(bool, false));
        QVERIFY(shown("statusLine"));
        QCOMPARE(textOf("statusText"), QStringLiteral("Profile updated"));
        shoot(QStringLiteral("status_success"));
        page->showStatus(QStringLiteral("Failed to update profile"), true);
        shoot(QStringLiteral("status_error"));
        // It leaves inside an animation, still saying what it said.
        QQuickItem* line = item("statusLine");
        const qreal height = line->height();
        // Only the fixture's clock moves, so the display time passes without waiting. The closing
        // animation runs in real time, which is why the first checks are immediate and the later
        // ones poll.
        f->clock.advance(SettingsPageModel::kStatusDurationMs);
        QVERIFY(line->property("leaving").toBool());
        QVERIFY(shown("statusLine"));
        QCOMPARE(textOf("statusText"), QStringLiteral("Failed to update profile"));
        // Has to catch a frame in the middle of the animation: smaller than at the start but not
        // gone, and partly transparent.
        QTRY_VERIFY(line->height() > 0 && line->height() < height && line->opacity() < 1);
        QTRY_VERIFY(!shown("statusLine"));
        QVERIFY(!line->property("leaving").toBool());
    }

    void theBillingCardInEachState_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("organizationId");
        QTest::addColumn<int>("status"); // of a scripted reply; 0: the server's own
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shows");
        // The words delay and off in the body column are instructions to the test, not reply
        // bodies. Rows with status 0 leave the answer to the server's data for that user and
        // workspace.
        QTest::newRow("loading") << "loading"
                                 << "usr_ada"
                                 << "org_acme" << 200 << QByteArray("delay") << "billingLoading";
        QTest::newRow("not configured") << "not_configured"
                                        << "usr_ada"
                                        << "org_acme" << 200 << QByteArray("off") << "billingNotConfigured";
        QTest::newRow("free") << "free"
                              << "usr_fay"
                              << "org_free" << 0 << QByteArray() << "upgradeHint";
        QTest::newRow("cancelling")
            << "active_cancelling"
            << "usr_ada"
            << "org_acme" << 200
            << QByteArray("{\"billingEnabled\":true,\"status\":\"active\",\"currentPeriodEnd\":"
                          "\"2026-03-04T12:00:00.250Z\",\"cancelAtPeriodEnd\":true,\"hasStripeSubscription\":true}")
            << "periodLine";
        QTest::newRow("past due") << "past_due"
                                  << "usr_ben"
                                  << "org_studio" << 0 << QByteArray() << "overdueWarning";
        QTest::newRow("failed") << "failed"
                                << "usr_ada"
                                << "org_acme" << 500 << QByteArray("{}") << "billingFailed";
    }
    void theBillingCardInEachState()
    {
        QFETCH(QString, name);
        QFETCH(QString, userId);
        QFETCH(QString, organizationId);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, shows);
        const QString path = QStringLiteral("/api/rpc/billing/status");
        QVERIFY(show(true, organizationId, userId, [&] {
            // The body words are looked at before the status. Both of those rows carry 200, so in
            // the other order the word itself would be served as the reply.
            if (body == "off") {
                f->harness.server.state().accounts.billingDisabled = true;
            } else if (body == "delay") {
                devserver::HttpReply reply = devserver::HttpReply::json(200, QJsonObject {});
                // Long enough for the loading state to be found and pictured: shoot() alone waits
                // 100 ms and then twice 50 ms, besides the grabs.
                reply.delayMs = 2000;
                f->harness.script(path, reply, "POST");
            } else if (status != 0) {
                f->harness.script(path, devserver::HttpReply::bytes(status, body, "application/json"), "POST");
            }
        }));
        QTRY_VERIFY(shown(qPrintable(shows)));
        shoot(QStringLiteral("billing_") + name, "billingSection");
        // The loading row makes no claim about the button. Of the others, free, cancelling and
        // past due must show it, not configured and failed must not.
        if (name != QLatin1String("loading"))
            QCOMPARE(shown("billingAction"),
                     name != QLatin1String("not_configured") && name != QLatin1String("failed"));
    }

    void signOutStartsAtOnce()
    {
        QVERIFY(show(true));
        QQuickItem* scroller = item("scroller");
        scroller->setProperty("contentY", scroller->property("contentHeight").toReal() - scroller->height());
        QTest::qWait(50);
        // A single click has to be enough; no confirmation is answered here.
        click(item("signOutButton"));
        QTRY_VERIFY(!f->state->isSignedIn());
    }
};

ZELK_TEST_MAIN(TestSettingsView)
#include "tst_settings_view.moc"
