/*
 * Loads MainView.qml into a real QQuickView over a signed-in fixture and checks what shows, what
 * reaches the model and what gets drawn. Each test builds a SignedInFixture, calls show(), finds
 * items by objectName, then acts through the model or through simulated clicks and keys. The QML
 * works on the fixture's state through a plain pointer, so the view has to be destroyed before the
 * fixture. Effects that arrive through the event loop are polled with QTRY macros, while checks
 * without one require the change to be there already. The screenshot test also saves its images to
 * disk and probes single pixels in them.
 */
#include "support/ApiHarness.h"
#include "support/QuickScreen.h"
#include "support/SignedInFixture.h"

#include "api/AppConfig.h"
#include "model/DateRule.h"
#include "platform/Appearance.h"
#include "platform/UrlOpener.h"
#include "session/AppEvents.h"
#include "session/ConversationRepository.h"
#include "shell/MainWindowModel.h"
#include "shell/RootPlugins.h"
#include "sidebar/SidebarItem.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

using namespace Qt::StringLiterals;

namespace {

// Only the exact value "opengl" selects that name; an unset variable or another value means
// software. The result decides the graphics API, the screenshot directory and which corner check
// applies, so the three agree.
QString windowBackendName()
{
    return qEnvironmentVariable("ZELK_SHOTS_BACKEND") == u"opengl" ? u"opengl"_s : u"software"_s;
}

// Searches the visual tree depth first and returns the first match, or null. Hidden items are
// found too, so a non-null result does not mean the item shows. The root must not be null.
QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    // Loader and Repeater children are not QObject children of their host.
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// The conversation row of an id.
QQuickItem* rowOf(QQuickItem* root, const QString& id)
{
    // All rows share one objectName, so a row is told apart by its presenter's conversationId. A
    // row with no presenter, or with another id, is passed over and the search goes on into its
    // children.
    if (root->objectName() == u"conversationRow"_s) {
        auto* presenter = root->property("presenter").value<QObject*>();
        if (presenter && presenter->property("conversationId").toString() == id)
            return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = rowOf(child, id))
            return found;
    }
    return nullptr;
}

// isVisible() is the effective state, so an item under a hidden parent counts as not shown, while
// opacity and position do not matter. A missing item gives false as well: a negated check passes
// whether the item is hidden or was never created.
bool showsItem(QQuickItem* root, const QString& name)
{
    QQuickItem* item = findItem(root, name);
    return item && item->isVisible();
}

} // namespace

// The decisions the main window's bindings carry, in a real window over
// the real application state.
class TestMainWindowViews : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInFixture> fixture;
    // Declared after the fixture, so that member destruction also takes the view down first.
    std::unique_ptr<QQuickView> view;
    FakeUrlOpener opener;
    // The wall clock the window's model reads.
    QDateTime now;

    // Looked up again on each call, so the result belongs to the current view even after a test
    // has replaced it. The view must exist.
    MainWindowModel* model() const { return view->rootObject()->findChild<MainWindowModel*>(u"mainWindowModel"_s); }

    bool show(QSize size = QSize(1200, 800))
    {
        view = showQuickScreen(QUrl(u"qrc:/qt/qml/Zelk/Shell/MainView.qml"_s),
                               { { u"appState"_s, QVariant::fromValue<QObject*>(fixture->state.get()) } }, size);
        // The order matters: model() goes through the view, so a null view has to be caught first.
        if (!view || !model())
            return false;
        // With the fake in place, a click on a link button ends up in opener.opened, where the
        // tests read it.
        model()->setUrlOpener(&opener);
        return true;
    }

    // Takes a point in the item's own coordinates. Scene coordinates serve directly as image
    // pixels, which holds while the window is grabbed at a device pixel ratio of 1.
    static QColor pixelAt(const QImage& image, QQuickItem* item, QPointF local)
    {
        return image.pixelColor(item->mapToScene(local).toPoint());
    }
    // The largest difference in a single channel, not a sum: (10, 20, 30) against (12, 20, 25)
    // gives 5. Alpha is ignored.
    static int distance(const QColor& a, const QColor& b)
    {
        return std::max(
            { std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()) });
    }
    // Grabs the window in light and then in dark, saving each image as a file and keeping it in
    // shots for the pixel probes. The fixed waits give bindings and animations time to run before
    // each grab. A null grab or a failed save returns false.
    bool shoot(const QString& name)
    {
        QTest::qWait(400);
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/") + windowBackendName();
        QDir().mkpath(dir);
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            QTest::qWait(250);
            const QImage image = view->grabWindow();
            if (image.isNull()
                || !image.save(
                    QStringLiteral("%1/main_window_%2_%3.png").arg(dir, name, dark ? u"dark"_s : u"light"_s)))
                return false;
            shots.insert(name + (dark ? u"_dark"_s : u"_light"_s), image);
        }
        // The appearance is shared by the whole process, so the override is lifted for whatever
        // runs next.
        AppAppearance::shared().setForcedDark(std::nullopt);
        return true;
    }
    // Keyed by the shot's name plus "_light" or "_dark", for example "nothing_selected_light".
    // Asking for a key that was not shot yields a null image.
    QHash<QString, QImage> shots;

private Q_SLOTS:
    void initTestCase()
    {
        // Qt takes this choice only before the first window is set up, hence here and not in
        // show().
        if (windowBackendName() == u"software")
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }

    void cleanup()
    {
        // The view goes first because its bindings still refer to the fixture's state. Qt Test
        // runs this after failed tests and after each data row too, and since the opener outlives
        // them its list is emptied by hand.
        view.reset();
        fixture.reset();
        opener.opened.clear();
    }

    void bannerOnlyWhileReadOnly()
    {
        fixture = std::make_unique<SignedInFixture>(u"usr_ben"_s, u"org_acme"_s);
        QVERIFY(show());
        // The banner check alone would also pass on a screen that had not loaded; the visible
        // empty state next to it rules that out.
        QVERIFY(!showsItem(view->rootObject(), u"billingBanner"_s));
        QVERIFY(showsItem(view->rootObject(), u"emptyState"_s));

        fixture->activate(u"org_pastdue"_s);
        QTRY_VERIFY(showsItem(view->rootObject(), u"billingBanner"_s));
        QQuickItem* button = findItem(view->rootObject(), u"manageBilling"_s);
        QVERIFY(button);
        // The click is sent to the window, so the button's centre is mapped to scene coordinates
        // first.
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
                          button->mapToScene(button->boundingRect().center()).toPoint());
        // Comparing the whole list also fails if one click opens the page twice.
        QCOMPARE(opener.opened, QList<QUrl> { QUrl(AppConfig::webBaseURL() + "/dashboard/org/billing"_L1) });

        fixture->activate(u"org_acme"_s);
        QTRY_VERIFY(!showsItem(view->rootObject(), u"billingBanner"_s));
    }

    // Overdue within its grace period: no banner until the grace end has
    // passed and the detail column renders again; nothing watches the clock.
    void aGraceEndThatPassesShowsAtTheNextRender_data()
    {
        QTest::addColumn<QString>("render");
        QTest::newRow("a conversation selected") << u"select"_s;
        QTest::newRow("the settings page") << u"settings"_s;
        QTest::newRow("the window shown again") << u"window"_s;
    }
    void aGraceEndThatPassesShowsAtTheNextRender()
    {
        QFETCH(QString, render);
        fixture = std::make_unique<SignedInFixture>(u"usr_ada"_s, u"org_studio"_s);
        // Waits for the billing data to arrive, because the next line dereferences the optional
        // grace end.
        QTRY_COMPARE(fixture->state->billingStatus(), std::optional(u"past_due"_s));
        const std::optional<QDateTime> graceEnd = DateRule::parse(*fixture->state->billingGracePeriodEndsAt());
        QVERIFY(graceEnd);
        QVERIFY(show());
        now = graceEnd->addSecs(-60);
        // The function reads the member at each call, so assigning to now later moves the model's
        // clock without any signal being sent.
        model()->setNow([this] { return now; });
        QVERIFY(!model()->isBillingReadOnly());
        QVERIFY(!showsItem(view->rootObject(), u"billingBanner"_s));

        now = graceEnd->addSecs(60);
        // Runs the event loop for a while, so that a banner reacting to the time alone would have
        // had the chance to appear and fail the next check.
        QTest::qWait(100);
        QVERIFY(!showsItem(view->rootObject(), u"billingBanner"_s));

        if (render == u"select"_s) {
            // first() needs a non-empty list, so the conversations must have loaded.
            QTRY_VERIFY(!fixture->state->conversationRepository().conversations().isEmpty());
            model()->selectConversation(fixture->state->conversationRepository().conversations().first()->id());
        } else if (render == u"settings"_s) {
            model()->showSettingsPage();
        } else {
            // The same view is hidden and shown, so the model and its replaced clock stay in
            // place.
            view->hide();
            view->show();
            QVERIFY(QTest::qWaitForWindowExposed(view.get(), 5000 * kSlowdown));
        }
        QTRY_VERIFY(showsItem(view->rootObject(), u"billingBanner"_s));
        QVERIFY(model()->isBillingReadOnly());
    }

    void firstWorkspaceScreen()
    {
        // Signed in, with no workspace loaded.
        fixture = std::make_unique<SignedInFixture>(u"usr_ada"_s, QString());
        QVERIFY(show());
        QQuickItem* root = view->rootObject();
        QVERIFY(showsItem(root, u"noOrganization"_s));
        QQuickItem* button = findItem(root, u"createOrganization"_s);
        QVERIFY(button);
        // The button can be off for two reasons that look different: an empty name dims it to 0.5,
        // while a running creation leaves it at 1.0, as checked further down.
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->opacity(), 0.5);

        // Typed into the field, the name reaches the model.
        QQuickItem* field = findItem(root, u"organizationName"_s);
        // Nothing has clicked the field, so the screen itself must give it the focus; the key
        // events below go to whichever item has it.
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(view.get(), Qt::Key_N);
        QCOMPARE(model()->newOrgName(), u"n"_s);
        QVERIFY(button->isEnabled());
        QCOMPARE(button->opacity(), 1.0);

        // Return twice while the server holds the creation back: one
        // request, the spinner, and the button off but not dimmed.
        devserver::HttpReply slow = devserver::HttpReply::json(
            200,
            QJsonObject {
                { u"id"_s, u"org_new"_s }, { u"name"_s, u"n"_s }, { u"createdAt"_s, u"2026-01-01T00:00:00.000Z"_s } });
        // Long enough for the second Return and the spinner checks to happen while the first
        // request is still open.
        slow.delayMs = 500;
        fixture->harness.control().reset();
        fixture->harness.script(u"/api/auth/organization/create"_s, slow);
        QTest::keyClick(view.get(), Qt::Key_Return);
        QTest::keyClick(view.get(), Qt::Key_Return);
        QVERIFY(showsItem(root, u"creatingSpinner"_s));
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->opacity(), 1.0);
        QTRY_VERIFY(!model()->isCreatingOrg());
        // Each matching path adds one, so a second Return that got through would make this 2.
        int creates = 0;
        for (const devserver::HttpRequest& r : fixture->harness.control().requests())
            creates += r.path == "/api/auth/organization/create"_L1;
        QCOMPARE(creates, 1);
        // The new workspace is active: the main layout replaces the screen.
        QTRY_VERIFY(!findItem(root, u"noOrganization"_s));
        QVERIFY(showsItem(root, u"emptyState"_s));
    }

    // Only a tap stores the active conversation; the keyboard's switch
    // selects without storing.
    void rowTapStoresAndKeyboardDoesNot()
    {
        fixture = std::make_unique<SignedInFixture>(u"usr_ada"_s, u"org_acme"_s);
        // Tall enough that every seeded row is on screen.
        QVERIFY(show(QSize(1200, 1100)));
        QQuickItem* row = nullptr;
        // The assignment sits inside the retried condition, so the row is searched for again until
        // its delegate exists.
        QTRY_VERIFY((row = rowOf(view->rootObject(), u"chn_acme_leads"_s)));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, row->mapToScene(row->boundingRect().center()).toPoint());
        QTRY_COMPARE(model()->selectedConversationId(), u"chn_acme_leads"_s);
        QVERIFY(showsItem(view->rootObject(), u"chatView"_s));
        // Fetches the preferences anew at each call, so each comparison sees the value stored at
        // that moment.
        const auto stored = [this] { return fixture->persistence.fetchOrCreatePreferences()->activeConversationId; };
        QCOMPARE(stored(), std::optional<QString>(u"chn_acme_leads"_s));

        Q_EMIT AppEvents::shared().switchChat(u"down"_s);
        // The selection has to have really moved; otherwise the unchanged stored id below would
        // prove nothing.
        QVERIFY(model()->selectedConversationId() != u"chn_acme_leads"_s);
        QCOMPARE(stored(), std::optional<QString>(u"chn_acme_leads"_s));
    }

    // The detail card's screens by their key: a chat screen lives as long as
    // its conversation stays selected; the agent screen gets a new model for
    // each visit and keeps it while it shows, even when a restored
    // conversation is selected behind it.
    void detailScreensAreKeyed()
    {
        fixture = std::make_unique<SignedInFixture>(u"usr_ada"_s, u"org_acme"_s);
        QVERIFY(show());
        // A QPointer turns null when its item is destroyed. That lets the test tell a screen that
        // was kept (same pointer) from one that was torn down (null), which a raw pointer could
        // not do.
        const auto shown = [this](const QString& name) {
            QQuickItem* item = findItem(view->rootObject(), name);
            return item && item->isVisible() ? QPointer<QQuickItem>(item) : QPointer<QQuickItem>();
        };
        QTRY_VERIFY(shown(u"emptyState"_s));

        model()->selectConversation(u"chn_acme_leads"_s);
        QPointer<QQuickItem> leads;
        QTRY_VERIFY((leads = shown(u"chatView"_s)));
        // Selecting the same id again must not rebuild the screen; events are processed first so
        // that a queued rebuild would show up in the comparison.
        model()->selectConversation(u"chn_acme_leads"_s);
        QCoreApplication::processEvents();
        QCOMPARE(shown(u"chatView"_s), leads);
        model()->selectConversation(u"chn_acme_general"_s);
        QTRY_VERIFY(!leads);
        QPointer<QQuickItem> general = shown(u"chatView"_s);
        QVERIFY(general);
        QCOMPARE(general->property("conversation").value<Conversation*>()->id(), u"chn_acme_general"_s);

        // Follows the screen's view model instead of its item, as the model is what must last for
        // exactly one visit. Null while the screen is not shown.
        const auto recapModel = [&]() -> QPointer<QObject> {
            QQuickItem* recap = shown(u"recapView"_s);
            return recap ? recap->property("viewModel").value<QObject*>() : nullptr;
        };
        model()->showRecapScreen();
        QPointer<QObject> first;
        QTRY_VERIFY((first = recapModel()));
        // The chat screen must be destroyed here, not merely hidden behind the new one.
        QTRY_VERIFY(!general);
        // A restored id selects behind the screen; the screen stays as it is.
        ConversationRepository& repository = fixture->state->conversationRepository();
        // The id is stored and saved before the repository is reset and refreshed, because the
        // refresh is what restores the selection from it.
        fixture->persistence.fetchOrCreatePreferences()->activeConversationId = u"chn_acme_leads"_s;
        fixture->persistence.container().mainContext().save();
        repository.reset();
        runTask(repository.refreshConversations(u"org_acme"_s));
        QTRY_COMPARE(model()->selectedConversationId(), u"chn_acme_leads"_s);
        QCOMPARE(model()->detail(), MainWindowModel::Detail::Recap);
        QCoreApplication::processEvents();
        QCOMPARE(recapModel(), first);

        model()->selectConversation(u"chn_acme_general"_s);
        // Leaving the screen destroys that visit's model, so the model found after the next
        // showRecapScreen() has to be a new one.
        QTRY_VERIFY(!first);
        model()->showRecapScreen();
        QTRY_VERIFY(recapModel());
    }

    // The whole window in each state, light and dark, with a few pixel
    // probes in place of golden images.
    void screenshots()
    {
        fixture = std::make_unique<SignedInFixture>(u"usr_ada"_s, u"org_acme"_s);
        QVERIFY(show());
        QVERIFY(shoot(u"nothing_selected"_s));
        // The card's shadow is darker than the backdrop beside it.
        {
            const QImage& image = shots.value(u"nothing_selected_light"_s);
            QQuickItem* card = findItem(view->rootObject(), u"detailCard"_s);
            // Three units below the middle of the card's bottom edge. The backdrop is sampled at
            // the same height, at x = 140, so the two points differ only sideways.
            const QPointF below(card->width() / 2, card->height() + 3);
            const QColor shadow = pixelAt(image, card, below);
            const QColor backdrop = image.pixelColor(QPoint(140, int(card->mapToScene(below).y())));
            QVERIFY2(shadow.lightness() < backdrop.lightness(), qPrintable(shadow.name() + " vs " + backdrop.name()));
        }
        // The chat screen loads through the shared client.
        fixture->useSharedClient(u"usr_ada"_s);
        model()->selectConversation(u"chn_acme_general"_s);
        QVERIFY(showsItem(view->rootObject(), u"chatView"_s));
        QVERIFY(shoot(u"conversation_selected"_s));
        // Its messages drawn.
        QTRY_VERIFY_WITH_TIMEOUT(findItem(view->rootObject(), u"chatList"_s)->property("count").toInt() > 0,
                                 10000 * kSlowdown);
        QTRY_VERIFY(!showsItem(view->rootObject(), u"loadingIndicator"_s));
        QVERIFY(shoot(u"conversation_read"_s));
        // Where a shader runs the card's corners show what lies behind it
        // (the backdrop two points out), elsewhere its square content.
        for (const QString& shot : { u"conversation_selected_light"_s, u"conversation_selected_dark"_s }) {
            const QImage& image = shots.value(shot);
            QQuickItem* card = findItem(view->rootObject(), u"detailCard"_s);
            // One less than the size, so the far corners land on the last pixel inside the card:
            // at a width of 800 the right corner is probed at 799 and its outside point at 801.
            const qreal w = card->width() - 1;
            const qreal h = card->height() - 1;
            const QList<std::pair<QPointF, QPointF>> corners {
                { { 0, 0 }, { -2, 0 } }, { { w, 0 }, { w + 2, 0 } }, { { 0, h }, { -2, h } }, { { w, h }, { w + 2, h } }
            };
            for (const auto& [corner, outside] : corners) {
                const QColor drawn = pixelAt(image, card, corner);
                // Ten units inward from the same corner; a non-zero coordinate marks the right or
                // bottom side. The corner (w, 0) is thus compared with (w - 10, 10).
                const QColor content = pixelAt(image, card, { corner.x() ? w - 10 : 10, corner.y() ? h - 10 : 10 });
                const QColor behind = pixelAt(image, card, outside);
                const QString seen
                    = shot + u": "_s + drawn.name() + u" content "_s + content.name() + u" behind "_s + behind.name();
                if (windowBackendName() == u"software") {
                    QVERIFY2(distance(drawn, content) <= 2, qPrintable(seen));
                } else {
                    // Closeness to the backdrop alone could pass for a square corner when content
                    // and backdrop have similar colours, so the corner must also be strictly
                    // nearer to what lies behind.
                    QVERIFY2(distance(drawn, content) > distance(drawn, behind), qPrintable(seen));
                    QVERIFY2(distance(drawn, behind) <= 12, qPrintable(seen));
                }
            }
        }
        model()->setSidebarSelection(SidebarItem::Members);
        QTRY_VERIFY(showsItem(view->rootObject(), u"memberRow"_s));
        QVERIFY(shoot(u"member_mode"_s));
        // cleanup() runs only after the whole test, so each change of user and workspace repeats
        // its order here: view first, then fixture.
        view.reset();
        fixture.reset();

        fixture = std::make_unique<SignedInFixture>(u"usr_ben"_s, u"org_pastdue"_s);
        QVERIFY(show());
        QTRY_VERIFY(showsItem(view->rootObject(), u"billingBanner"_s));
        QVERIFY(shoot(u"billing_overdue"_s));
        for (const QString& shot : { u"billing_overdue_light"_s, u"billing_overdue_dark"_s }) {
            // The banner's tint: the system orange at 10 % over the card, warm
            // in either appearance.
            QQuickItem* banner = findItem(view->rootObject(), u"billingBanner"_s);
            const QColor tint = pixelAt(shots.value(shot), banner, QPointF(banner->width() / 2, 2));
            // A neutral grey has equal red and blue and fails; (255, 244, 230) passes, since 255
            // is more than 240.
            QVERIFY2(tint.red() > tint.blue() + 10, qPrintable(tint.name()));
        }
        view.reset();
        fixture.reset();

        fixture = std::make_unique<SignedInFixture>(u"usr_ada"_s, QString());
        QVERIFY(show());
        // No pixels are probed for this state; it only has to be grabbed and saved in both
        // appearances.
        QVERIFY(shoot(u"first_workspace"_s));
    }
};

ZELK_TEST_MAIN(TestMainWindowViews)
#include "tst_main_window_views.moc"
