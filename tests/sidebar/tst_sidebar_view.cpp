// The sidebar in a window, over the real application state and the
// in-process server, with a small host playing the main window's part: the
// bindings that carry decisions, the context menu and member taps against
// the server, and screenshots in light and dark under
// <build>/screenshots/<backend>/.
#include "support/QuickScreen.h"
#include "support/Screenshots.h"
#include "support/SignedInFixture.h"

#include "feedback/FeedbackScreenshotProvider.h"
#include "platform/Appearance.h"
#include "session/ConversationRepository.h"
#include "session/MemberRepository.h"
#include "sidebar/SidebarItem.h"
#include "sidebar/SidebarModel.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"
#include "ui/Theme.h"

#include <QDir>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Drives the sidebar with synthetic mouse, key and drop events, then checks each outcome where it
// should show: in the QML item tree, in the sidebar's model, in the host object and in the
// server's own state. Each test gets a new signed-in fixture, over which a window is built with
// either the whole sidebar or only its header. Helpers find items by object name or class, since
// the window's content is made from QML. Actions that travel to the server are awaited with QTRY
// macros, while plain QVERIFY and QCOMPARE mark what must hold at that moment. Section changes
// also wait on the fixture's clock, which the tests advance by hand.
ZELK_IMPORT_QML_PLUGIN(Zelk_UiPlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_CallsPlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_FeedbackPlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_SidebarPlugin)

namespace {

// Ids from the server's sample data. A signed-in test starts with general, the direct message with
// Ben and Initech pinned, in that order; Globex and the direct message with Cy start unpinned, and
// several tests rely on exactly that split.
const QString kGlobex = QStringLiteral("chn_acme_globex");
const QString kViewGeneral = QStringLiteral("chn_acme_general");
const QString kViewDmCy = QStringLiteral("chn_acme_dm_ada_cy");
const QString kViewDmBen = QStringLiteral("chn_acme_dm_ada_ben");
const QString kInitech = QStringLiteral("chn_acme_initech");

QString sidebarBackendName()
{
    // Only the exact value "opengl" selects that backend; unset or anything else means software.
    // The same name picks the graphics API in initTestCase and the screenshot folder, so pictures
    // of the two backends do not overwrite each other.
    return qEnvironmentVariable("ZELK_SHOTS_BACKEND") == u"opengl" ? QStringLiteral("opengl")
                                                                   : QStringLiteral("software");
}

// By the visual tree: delegates and popups are not QObject children.
QQuickItem* findItem(QQuickItem* root, const std::function<bool(QQuickItem*)>& match)
{
    // A null root gives null, so lookups can be nested: searching inside a row that does not exist
    // simply finds nothing.
    if (!root)
        return nullptr;
    // The item itself is tested before its children, depth first, so the outermost match in the
    // first matching branch wins. A predicate that returns false for everything turns the search
    // into a visit of the whole tree, which the test of reused rows makes use of.
    if (match(root))
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, match))
            return found;
    }
    return nullptr;
}
QQuickItem* named(QQuickItem* root, const QString& name)
{
    // Hidden items count as not found, so a negated call means "absent or not visible". Visibility
    // in Qt Quick is separate from opacity: an item faded to zero is still found here.
    return findItem(root, [&](QQuickItem* i) { return i->objectName() == name && i->isVisible(); });
}
// The conversation row of an id.
QQuickItem* sidebarRowOf(QQuickItem* root, const QString& id)
{
    // Matches on the id held by the row's presenter, not on position, so a row is found again
    // after the list reorders. Visibility is not asked for, and a row without a presenter is
    // passed over.
    return findItem(root, [&](QQuickItem* i) {
        if (i->objectName() != u"conversationRow")
            return false;
        auto* presenter = i->property("presenter").value<QObject*>();
        return presenter && presenter->property("conversationId").toString() == id;
    });
}
QQuickItem* menuItem(QQuickWindow* window, const QString& text)
{
    // The search starts at the window's content item because an open menu is drawn in the window's
    // overlay, outside the root object's tree. The class name is compared by part, as types made
    // from QML carry a generated suffix.
    return findItem(window->contentItem(), [&](QQuickItem* i) {
        return QByteArray(i->metaObject()->className()).contains("MenuItem") && i->isVisible()
            && i->property("text").toString() == text;
    });
}
// The entry around the row of an id.
QQuickItem* entryOf(QQuickItem* root, const QString& id)
{
    // The drag and drop properties sit on the row's parent item, not on the row itself, which is
    // why tests of dragging ask for the entry.
    QQuickItem* row = sidebarRowOf(root, id);
    return row ? row->parentItem() : nullptr;
}
// Scene coordinates equal window coordinates here, so the result can go straight into the
// simulated mouse events. The item must exist; callers wait for it or check it first.
QPoint centreOf(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

bool sidebarNear(QColor a, QColor b, int tolerance)
{
    // Compares red, green and blue one by one and ignores alpha. With a tolerance of 4, (100, 100,
    // 100) is near (104, 96, 100) but not near (105, 100, 100): one channel too far is enough to
    // tell two colours apart.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

// What the main window does with the sidebar's requests.
class WindowHost : public QObject {
    Q_OBJECT
    Q_PROPERTY(int sidebarSelection MEMBER sidebarSelection NOTIFY changed)
    Q_PROPERTY(QString selectedConversationId MEMBER selectedConversationId NOTIFY changed)
    Q_PROPERTY(int settingsTaps MEMBER settingsTaps NOTIFY changed)
    Q_PROPERTY(int recapTaps MEMBER recapTaps NOTIFY changed)

public:
    explicit WindowHost(AppState& state)
        : state(state)
    {
    }
    // Called both from QML and directly by the tests. The signal goes out even when the id is
    // unchanged, and an empty id means that nothing is selected.
    Q_INVOKABLE void selectConversation(const QString& id)
    {
        selectedConversationId = id;
        Q_EMIT changed();
    }
    Q_INVOKABLE void clearSelection() { selectConversation(QString()); }
    Q_INVOKABLE void openDirectMessage(const QVariant& member)
    {
        // QML hands the member over as a variant; one that does not hold an OrganizationMember is
        // dropped without effect. The task is not awaited: it runs on by itself and reports back
        // through the selection.
        if (member.canConvert<OrganizationMember>())
            open(QPointer(this), member.value<OrganizationMember>());
    }

    // Must outlive the host, which keeps only a reference; cleanup therefore destroys the host
    // before the fixture that owns the state.
    AppState& state;
    // Written directly by some tests. A plain C++ assignment does not notify the bindings, so the
    // writer has to emit changed() afterwards.
    int sidebarSelection = SidebarItem::Chats;
    QString selectedConversationId;
    int settingsTaps = 0;
    int recapTaps = 0;

Q_SIGNALS:
    void changed();

private:
    // Static, with its arguments by value, so that the suspended coroutine holds its own copies
    // and never touches a host that has gone. The guarded pointer turns null when the host is
    // destroyed, and that is tested after the wait, before the selection is made.
    static QCoro::Task<void> open(QPointer<WindowHost> self, OrganizationMember member)
    {
        try {
            // Everything after this point may run much later, once the server has answered. An
            // exception ends in the empty handler below and leaves the selection as it was, so a
            // test sees a failed opening as a selection that does not come.
            const ConversationPtr dm = co_await self->state.conversationRepository().openDM(std::move(member));
            if (self && dm)
                self->selectConversation(dm->id());
        } catch (...) {
        }
    }
};

// Holds one fixture, one host and one window at a time, rebuilt for each test. The private helpers
// act on whichever window is showing, so showSidebar() or showHeader() has to come first; the
// slots are the tests that Qt Test calls by name.
class TestSidebarView : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInFixture> f;
    std::unique_ptr<WindowHost> host;
    // Declared after the host and the state because it holds raw pointers to both. Members are
    // destroyed in reverse order, so the window goes first even without cleanup().
    std::unique_ptr<QQuickView> view;

    QQuickItem* root() const { return view->rootObject(); }
    SidebarModel* model() const
    {
        // Reads the model from the visible sidebar item on each call, so it needs a window made by
        // showSidebar(). In a window with only the header there is no such item to read from.
        return named(root(), QStringLiteral("sidebar"))->property("model").value<SidebarModel*>();
    }
    bool showSidebar(QSize size = QSize(720, 1000))
    {
        // The host has to exist before the window, since its pointer is handed to the QML root as
        // an initial property. The default width leaves room beside the list, which the drag test
        // uses to park the pointer off the rows.
        host = std::make_unique<WindowHost>(*f->state);
        view = showQuickScreen(QUrl::fromLocalFile(QStringLiteral(ZELK_SIDEBAR_HOST)),
                               { { "appState", QVariant::fromValue<QObject*>(f->state.get()) },
                                 { "window", QVariant::fromValue<QObject*>(host.get()) } },
                               size);
        return view != nullptr;
    }
    bool showHeader()
    {
        // Shows the header alone, with no application state: its tests set the header's properties
        // by hand and read the result back.
        view = showQuickScreen(QUrl::fromLocalFile(QStringLiteral(ZELK_HEADER_HOST)), {}, QSize(320, 120));
        return view != nullptr;
    }
    QString spoken(QQuickItem* item) const
    {
        // The name is asked of a function in the host QML, because the accessible name is an
        // attached property that is easier to reach from there. Arguments and result of a QML
        // function without type annotations travel as variants.
        QVariant name;
        QMetaObject::invokeMethod(root(), "accessibleName", Q_RETURN_ARG(QVariant, name),
                                  Q_ARG(QVariant, QVariant::fromValue<QObject*>(item)));
        return name.toString();
    }
    // Right-clicks the row of `id` and picks the menu's entry.
    bool fromContextMenu(const QString& id, const QString& entry)
    {
        QQuickItem* row = sidebarRowOf(root(), id);
        if (!row)
            return false;
        // The menu opens in its own time, so its entry is polled for up to two seconds, stretched
        // by the slowdown factor. False means that the row or the entry was not found; true says
        // only that the entry was clicked, and the caller checks the effect.
        QTest::mouseClick(view.get(), Qt::RightButton, {}, centreOf(row));
        QQuickItem* item = nullptr;
        if (!QTest::qWaitFor([&] { return (item = menuItem(view.get(), entry)) != nullptr; }, 2000 * kSlowdown))
            return false;
        QTest::qWait(250); // the menu's opening transition
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(item));
        return true;
    }
    // Drops `text` on the row of `id` as another application would.
    bool dropOn(const QString& id, const QString& text)
    {
        // The row must exist, since its centre is taken without a check. The three events follow
        // the order of a real drag: a drop area has to see the pointer enter before it can take
        // the drop.
        const QPoint at = centreOf(sidebarRowOf(root(), id));
        QMimeData mime;
        mime.setText(text);
        QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &enter);
        QDragMoveEvent move(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &move);
        QDropEvent drop(QPointF(at), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.get(), &drop);
        // Whether the drop was taken is read from the event after the window has handled it, so a
        // refusal shows at once, without waiting for the server.
        return drop.isAccepted();
    }
    // The user's pins on the server, in their order.
    QStringList serverPinOrder() const
    {
        QList<std::pair<qint64, QString>> pins;
        const auto& store = f->harness.server.state().conversations;
        // Only these five conversations are looked at, and one without a position is left out as
        // unpinned. The order of this list does not matter, because the pairs are sorted by
        // position next.
        for (const QString& id : { kViewGeneral, kViewDmBen, kInitech, kViewDmCy, kGlobex }) {
            if (const auto at = store.pinPosition(QStringLiteral("usr_ada"), id))
                pins.append({ *at, id });
        }
        // Pairs compare by position first and by id on a tie. Positions 30 for general and 10 for
        // Ben would give Ben, then general.
        std::sort(pins.begin(), pins.end());
        QStringList ids;
        for (const auto& [at, id] : pins)
            ids << id;
        return ids;
    }
    int reorderRequests() const
    {
        // Counts all such requests the server has recorded for this test, so a test can prove both
        // that nothing was sent and that one drop sent exactly one.
        int n = 0;
        for (const devserver::HttpRequest& r : f->harness.control().requests())
            n += r.path == u"/api/rpc/conversation/reorder-pins" ? 1 : 0;
        return n;
    }
    // Opens the sheet from the header's create menu.
    bool openCreateGroup()
    {
        // Two waits are needed: first for the menu's entry, then for the sheet's name field. Only
        // once the field is visible can a caller type into it, so true means that the sheet is
        // ready for use.
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(named(root(), QStringLiteral("createButton"))));
        QQuickItem* entry = nullptr;
        if (!QTest::qWaitFor([&] { return (entry = menuItem(view.get(), QStringLiteral("New Group"))) != nullptr; },
                             2000 * kSlowdown))
            return false;
        QTest::qWait(250);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(entry));
        return QTest::qWaitFor([&] { return sheetItem(QStringLiteral("groupNameField")) != nullptr; },
                               2000 * kSlowdown);
    }
    // Sheets are drawn in the window's overlay, so the search starts at the window's content item
    // and not at the root object.
    QQuickItem* sheetItem(const QString& name) const { return named(view->contentItem(), name); }
    QQuickItem* checkRow(const QString& memberName) const
    {
        // Matches on the member's full name as the row shows it. A row removed by the search field
        // gives null, which the tests use to see the filter at work.
        return findItem(view->contentItem(), [&](QQuickItem* i) {
            return i->objectName() == u"memberCheckRow" && i->isVisible()
                && i->property("name").toString() == memberName;
        });
    }
    void click(QQuickItem* item) { QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(item)); }
    void typeInto(const QString& field, const QString& text)
    {
        // The click gives the field the focus. Each character is then sent as its own key through
        // Latin-1, so the text has to stay within that set.
        click(sheetItem(field));
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }
    // Whether the row of `id` shows its hover fill or the selection glass.
    bool rowLit(const QString& id) const
    {
        // The style item is recognised by having a property named showsGlass, not by its object
        // name. A missing row or style gives false, so "not lit" also holds for a row that is not
        // there.
        QQuickItem* style = findItem(sidebarRowOf(root(), id),
                                     [](QQuickItem* i) { return i->metaObject()->indexOfProperty("showsGlass") >= 0; });
        return style && (style->property("showsHover").toBool() || style->property("showsGlass").toBool());
    }
    // Drawn lit: the hover fill or the selection glass of the row of `id`
    // is made and not faded out.
    bool rowDrawnLit(const QString& id) const
    {
        QQuickItem* row = sidebarRowOf(root(), id);
        // Looks at what is drawn and not at what the style asks for: a layer counts only if it
        // exists, is active and has an opacity above zero. A fill still fading out therefore keeps
        // the row lit until the fade ends.
        const auto shows = [&](const QString& layer) {
            QQuickItem* item = findItem(row, [&](QQuickItem* i) { return i->objectName() == layer; });
            return item && item->property("active").toBool() && item->opacity() > 0;
        };
        return row && (shows(QStringLiteral("hoverLayer")) || shows(QStringLiteral("glassLayer")));
    }
    // The X server's own pointer, as a hand moves it: pressed on `from`,
    // pulled in steps to `to` and let go there. The desktop's drag runs on
    // it, so the window sees what it sees from a person.
    bool realDrag(QPoint from, QPoint to)
    {
        // The X server's pointer works in screen coordinates, so both points are moved there from
        // the window's.
        const QPoint a = view->mapToGlobal(from);
        const QPoint b = view->mapToGlobal(to);
        const auto at = [](QPoint p) { return QStringList { QString::number(p.x()), QString::number(p.y()) }; };
        // Builds a single command line that holds the whole gesture, pauses included, so its
        // timing does not depend on how busy the test is. The sleeps add up to 0.3 + 12 × 0.08 +
        // 0.4 = 1.66 seconds.
        QStringList gesture = QStringList { QStringLiteral("mousemove") } + at(a);
        gesture << QStringLiteral("sleep") << QStringLiteral("0.3") << QStringLiteral("mousedown")
                << QStringLiteral("1");
        // Twelve even steps, the last exactly on the target. Over a distance of -60 pixels the
        // pointer moves 5 at a time: -5, -10 and so on to -60.
        for (int step = 1; step <= 12; ++step) {
            gesture << QStringLiteral("sleep") << QStringLiteral("0.08") << QStringLiteral("mousemove")
                    << at(a + (b - a) * step / 12);
        }
        gesture << QStringLiteral("sleep") << QStringLiteral("0.4") << QStringLiteral("mouseup") << QStringLiteral("1");
        return pointer(gesture);
    }
    // The desktop's drag holds a loop of its own until the release: the
    // gesture runs beside the test, which waits for it.
    bool pointer(const QStringList& gesture)
    {
        QProcess xdotool;
        xdotool.start(QStringLiteral(ZELK_XDOTOOL), gesture);
        // qWaitFor keeps this process's events running while the tool works. A blocking wait would
        // stop the window from seeing the very gesture that it is waiting for. A tool that does
        // not start, does not end in time or returns an error gives false.
        return xdotool.waitForStarted(5000 * kSlowdown)
            && QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 20000 * kSlowdown)
            && xdotool.exitCode() == 0;
    }
    bool serverPins(const QString& id) const
    {
        return f->harness.server.state().conversations.pinnedAt(QStringLiteral("usr_ada"), id).has_value();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The graphics API has to be chosen before the first window sets up its scene graph, hence
        // here and not in each test.
        if (sidebarBackendName() == u"software")
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
    void init()
    {
        // A picture still loading when its row goes must be let go quietly.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("must only be called once")));
        f = std::make_unique<SignedInFixture>();
    }
    void cleanup()
    {
        // The order matters: the QML in the window points at the host and the state, and the host
        // refers to the state. Qt Test calls this after a failed test too, so an early return from
        // a test leaves nothing behind.
        view.reset();
        host.reset();
        f.reset();
    }

    // Starts with Globex as the only unpinned client channel, so the radar counts 1. Pinning it
    // takes the count to nothing, and the title, the separator and the radar row must then leave
    // together.
    void clientsBlockAndRadarFollowTheUnpinnedClientChannels()
    {
        QVERIFY(showSidebar());
        QTRY_VERIFY(named(root(), QStringLiteral("clientsTitle")));
        QVERIFY(named(root(), QStringLiteral("clientsSeparator")));
        QQuickItem* radar = named(root(), QStringLiteral("radarRow"));
        QVERIFY(radar);
        QCOMPARE(radar->property("clientCount").toInt(), 1);
        QCOMPARE(spoken(radar), QStringLiteral("Radar - 1 client channels"));
        // Pinned, the client channel joins the pinned ones and the block goes.
        model()->togglePin(kGlobex);
        // Only the first check waits for the change. The separator and the radar are checked
        // straight after it, so they have to go in the same update as the title.
        QTRY_VERIFY(!named(root(), QStringLiteral("clientsTitle")));
        QVERIFY(!named(root(), QStringLiteral("clientsSeparator")));
        QVERIFY(!named(root(), QStringLiteral("radarRow")));
        QVERIFY(model()->pinnedIds().contains(kGlobex));
    }

    void onboardingShowsOnlyWhileAnInvitationIsLeft_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("shown");
        // The values "=ben" and "=BEN" are markers, not addresses. Ben's real address is known
        // only once the fixture's server is up, so the test puts it in, or its upper-case form, at
        // run time.
        QTest::newRow("a member's address") << QStringLiteral("=ben") << false;
        // An invitation is hidden only when its address equals a member's exactly: the same
        // address in capitals still counts as left and is shown.
        QTest::newRow("differs in case") << QStringLiteral("=BEN") << true;
        QTest::newRow("nobody's") << QStringLiteral("erin@zelk.test") << true;
    }
    void onboardingShowsOnlyWhileAnInvitationIsLeft()
    {
        QFETCH(QString, email);
        QFETCH(bool, shown);
        devserver::DevServerState& s = f->harness.server.state();
        const QString ben = s.user(QStringLiteral("usr_ben"))->email;
        if (email == u"=ben")
            email = ben;
        else if (email == u"=BEN")
            email = ben.toUpper();
        // Replaces the server's whole list with this one invitation, before the members are loaded
        // and the window is made, so the rows on screen can come from no other invitation.
        s.workspaces.invitations = { { QStringLiteral("inv_test"), email, QStringLiteral("member"),
                                       QStringLiteral("pending"), QStringLiteral("org_acme"),
                                       QDateTime::currentDateTimeUtc().addDays(7), QDateTime::currentDateTimeUtc() } };
        runTask(f->state->memberRepository().loadMembers(QStringLiteral("org_acme")));
        QVERIFY(showSidebar());
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(named(root(), QStringLiteral("membersButton"))));
        QTRY_COMPARE(host->sidebarSelection, int(SidebarItem::Members));
        // Waits for a member's row first. Without it, the checks for a missing title and a missing
        // pending row could pass merely because the list had not been filled yet.
        QTRY_VERIFY(named(root(), QStringLiteral("memberRow")));
        QCOMPARE(named(root(), QStringLiteral("onboardingTitle")) != nullptr, shown);
        QCOMPARE(named(root(), QStringLiteral("pendingRow")) != nullptr, shown);
    }

    void headerSlidesTheNameOnlyWhenItChanges()
    {
        QVERIFY(showHeader());
        QQuickItem* header = named(root(), QStringLiteral("header"));
        // The header's type is made in QML, so its signal can only be named by a string. The spy
        // is set before the first name is given, to prove that this one causes no offset change.
        QSignalSpy offset(header, SIGNAL(orgNameOffsetChanged()));
        header->setProperty("hasWorkspace", true);
        header->setProperty("workspaceName", QStringLiteral("ACME DEMO"));
        QCOMPARE(offset.count(), 0); // the first name does not slide
        QCOMPARE(named(root(), QStringLiteral("workspaceName"))->property("text").toString(), u"ACME DEMO");
        header->setProperty("workspaceName", QStringLiteral("STUDIO SIDE"));
        // The new name starts 10 pixels off its place at the moment of the change, so this is
        // compared without waiting; the next line waits for the slide to come to rest at 0.
        QCOMPARE(header->property("orgNameOffset").toReal(), -10.0);
        QTRY_COMPARE(header->property("orgNameOffset").toReal(), 0.0);
        offset.clear();
        header->setProperty("workspaceName", QStringLiteral("STUDIO SIDE"));
        // An absence cannot be polled for. The short wait gives a slide, if one were started by
        // setting the same name, the time to show up in the spy.
        QTest::qWait(50);
        QCOMPARE(offset.count(), 0);
        header->setProperty("hasWorkspace", false);
        QVERIFY(!named(root(), QStringLiteral("workspaceName")));
    }

    void headerButtonsLookAndSpeakByTheirState()
    {
        QVERIFY(showHeader());
        QQuickItem* header = named(root(), QStringLiteral("header"));
        const UiTheme theme;
        const auto fill = [&](const char* button) {
            // Reads the colour the button is asked to have, not a pixel, so the comparisons with
            // the theme are exact.
            return named(root(), QString::fromLatin1(button))->property("fillColor").value<QColor>();
        };
        const auto hover = [&](const char* button) {
            QTest::mouseMove(view.get(), centreOf(named(root(), QString::fromLatin1(button))));
        };
        // Near the lower left corner of the 320 by 120 window, so that no button counts as
        // hovered.
        const auto away = [&] { QTest::mouseMove(view.get(), QPoint(5, 110)); };
        const QColor selectedFill = theme.withAlpha(theme.accentOrange(), 0.12);

        // The members button's selected look, hovered or not.
        header->setProperty("isTeamMembersSelected", true);
        // Selection wins over hover: the fill stays at 12 percent orange when the pointer arrives.
        // Deselected with the pointer still there, it falls back to the hover's 8 percent, and to
        // fully clear once the pointer leaves.
        QCOMPARE(fill("membersButton"), selectedFill);
        hover("membersButton");
        QTRY_VERIFY(named(root(), QStringLiteral("membersButton"))->property("isHovered").toBool());
        QCOMPARE(fill("membersButton"), selectedFill);
        header->setProperty("isTeamMembersSelected", false);
        QCOMPARE(fill("membersButton"), theme.withAlpha(theme.accentOrange(), 0.08));
        away();
        QTRY_COMPARE(fill("membersButton").alpha(), 0);

        // The gear turns while hovered.
        QQuickItem* settings = named(root(), QStringLiteral("settingsButton"));
        QQuickItem* gear = findItem(settings, [](QQuickItem* i) { return i->objectName() == u"buttonSymbol"; });
        hover("settingsButton");
        QTRY_COMPARE(gear->rotation(), 45.0);
        away();
        QTRY_COMPARE(gear->rotation(), 0.0);

        // The create face's "plus" is drawn in medium weight; the gear in regular.
        QQuickItem* plus = findItem(named(root(), QStringLiteral("createButton")),
                                    [](QQuickItem* i) { return i->objectName() == u"buttonSymbol"; });
        QVERIFY(plus->property("source").toUrl().toString().endsWith(u"/500"));
        // The weight is a last part of the picture's address. With two slashes after the scheme, a
        // count of four leaves two path parts and so no third one for a weight.
        QVERIFY(gear->property("source").toUrl().toString().count(u'/') == 4);

        // The indicator's two states.
        const auto shown = [&](const char* name) {
            // Reads opacity because the two symbols stay in the tree and trade places by fading.
            // The faded one still counts as visible, so the loop over the sizes below finds both.
            return findItem(root(), [&](QQuickItem* i) { return i->objectName() == QLatin1String(name); })->opacity();
        };
        QCOMPARE(shown("presenceDisconnected"), 1.0);
        header->setProperty("isPresenceConnected", true);
        QTRY_COMPARE(shown("presenceConnected"), 1.0);
        // Checked without waiting, once the other symbol is fully in: the fade out must not end
        // later than the fade in, or both would show.
        QCOMPARE(shown("presenceDisconnected"), 0.0);
        // Nine points, as are its symbols.
        for (const char* name : { "presenceIndicator", "presenceConnected", "presenceDisconnected" }) {
            QQuickItem* part = named(root(), QString::fromLatin1(name));
            QCOMPARE(part->width(), 9.0);
            QCOMPARE(part->height(), 9.0);
        }

        // The spoken names.
        const std::pair<const char*, const char*> names[] = { { "createButton", "New group or channel" },
                                                              { "membersButton", "Team Members" },
                                                              { "feedbackButton", "Send Feedback" },
                                                              { "settingsButton", "Settings" } };
        for (const auto& [button, name] : names)
            QCOMPARE(spoken(named(root(), QString::fromLatin1(button))), QString::fromLatin1(name));

        // "New Group" from the create menu signals once; the face itself nothing.
        QSignalSpy create(header, SIGNAL(createGroup()));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(named(root(), QStringLiteral("createButton"))));
        // Clicking the face only opens the menu. If it also sent the signal, one trip through the
        // menu would count two.
        QCOMPARE(create.count(), 0);
        QQuickItem* entry = nullptr;
        QTRY_VERIFY((entry = menuItem(view.get(), QStringLiteral("New Group"))) != nullptr);
        QTest::qWait(250);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(entry));
        QTRY_COMPARE(create.count(), 1);
    }

    // The "+" tooltip goes when its menu opens, and stays away while the
    // pointer rests on the button.
    void theCreateTooltipGivesWayToItsMenu()
    {
        QVERIFY(showHeader());
        const auto tipShown = [&] {
            // The tooltip is recognised by its text on an item whose class name contains "Text".
            // The class test keeps out other items that may carry the same words in a text
            // property, such as the button itself.
            return findItem(view->contentItem(),
                            [](QQuickItem* i) {
                                return i->isVisible() && i->property("text").toString() == u"New group or channel"
                                    && QByteArray(i->metaObject()->className()).contains("Text");
                            })
                != nullptr;
        };
        const QPoint plus = centreOf(named(root(), QStringLiteral("createButton")));
        QTest::mouseMove(view.get(), plus);
        QTRY_VERIFY_WITH_TIMEOUT(tipShown(), 3000 * kSlowdown);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, plus);
        QTRY_VERIFY(menuItem(view.get(), QStringLiteral("New Group")) != nullptr);
        QTRY_VERIFY(!tipShown());
        // The pointer has not moved off the button, so it is still in the state that raised the
        // tooltip in the first place. A full second gives the tooltip time to come back if the
        // open menu did not hold it down.
        QTest::qWait(1000);
        QVERIFY2(!tipShown(), "the tooltip came back over the open menu");
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QTRY_VERIFY(menuItem(view.get(), QStringLiteral("New Group")) == nullptr);
    }

    void pinUnpinAndCloseFromTheContextMenuReorderTheSectionsAndTheServerAgrees()
    {
        QVERIFY(showSidebar());
        QTRY_VERIFY(sidebarRowOf(root(), kViewDmCy));
        QVERIFY(!model()->pinnedIds().contains(kViewDmCy));

        // Each step is checked twice: in the model, which the sidebar draws from, and then in the
        // server's record. Cy joins after the three pins of the start, hence as the last one.
        QVERIFY(fromContextMenu(kViewDmCy, QStringLiteral("Pin")));
        QTRY_COMPARE(model()->pinnedIds().last(), kViewDmCy);
        QTRY_VERIFY(serverPins(kViewDmCy));

        QVERIFY(fromContextMenu(kViewGeneral, QStringLiteral("Unpin")));
        QTRY_VERIFY(!model()->pinnedIds().contains(kViewGeneral));
        QTRY_VERIFY(!serverPins(kViewGeneral));

        // Selected first, so that closing the conversation has a selection to clear.
        host->selectConversation(kViewDmCy);
        QVERIFY(fromContextMenu(kViewDmCy, QStringLiteral("Close Conversation")));
        QCOMPARE(host->selectedConversationId, QString()); // at once
        QTRY_VERIFY(!sidebarRowOf(root(), kViewDmCy));
        QTRY_VERIFY(f->harness.server.state().channel(kViewDmCy)->closedBy.contains(QStringLiteral("usr_ada")));

        // The server's own list, loaded afresh, gives the same sections.
        const QStringList pinned = model()->pinnedIds();
        runTask(f->state->conversationRepository().refreshConversations(QStringLiteral("org_acme")));
        // The sections are rebuilt only after a delay measured on the fixture's clock. Moving that
        // clock on by the full delay brings the rebuild about without a real wait.
        f->clock.advance(SidebarModel::kSectionRecomputeDelayMs);
        QCOMPARE(model()->pinnedIds(), pinned);
        QVERIFY(!sidebarRowOf(root(), kViewDmCy));
    }

    // The list's current row, the last one (as End leaves it), moves to the
    // top of its section as a message arrives in it: once the move has
    // played the list draws nothing more.
    void theListRestsOnceItsCurrentRowHasMovedFar()
    {
        QVERIFY(showSidebar());
        QTRY_VERIFY(sidebarRowOf(root(), kViewGeneral));
        auto* list = named(root(), QStringLiteral("sidebarList"));
        const QList<SidebarRowsModel::Row>& rows = model()->rows()->rows();
        // Rows also include headers and other kinds, so the search goes back from the end to the
        // last conversation entry.
        qsizetype last = rows.size() - 1;
        while (last >= 0 && rows[last].kind != SidebarRowsModel::Entry)
            --last;
        // Makes sure that there is room above the row, as the move has to be a long one for the
        // test to mean anything.
        QVERIFY(last > 4);
        // Copied out now: the rows are a reference to the model's live list, and after the update
        // this index belongs to another conversation.
        const QString id = rows[last].conversationId;
        list->setProperty("currentIndex", int(last));
        Message message;
        message.id = QStringLiteral("msg_moves_far");
        message.channelId = id;
        message.authorId = QStringLiteral("usr_ben");
        message.content = QStringLiteral("moves it up");
        // An hour ahead of now, so that the message is newer than those already there and its
        // conversation goes to the top of its section.
        message.createdAt = QDateTime::currentDateTimeUtc().addSecs(3600);
        f->state->conversationRepository().applyOptimisticSidebarUpdate(id, message, false,
                                                                        QStringLiteral("message_received"));
        f->clock.advance(SidebarModel::kSectionRecomputeDelayMs);
        QTRY_VERIFY(model()->rows()->rowOfKey(QStringLiteral("conversation:") + id) < last);
        // The rows' own move lasts well under this.
        QTest::qWait(700);
        int frames = 0;
        // Counting starts only after the move has had its time. Qt Quick draws a frame only when
        // something asks for one, so an animation or a scroll correction that never settles would
        // show up as frames in the next half second.
        connect(view.get(), &QQuickWindow::frameSwapped, this, [&] { ++frames; });
        QTest::qWait(500);
        QCOMPARE(frames, 0);
    }

    // A short window, so scrolling hands rows that leave to the rows that
    // come: each reused row draws its own conversation, and the selected one
    // arrives without the pop a new selection plays.
    void reusedRowsShowTheirOwnConversationAndKeepStill()
    {
        QVERIFY(showSidebar(QSize(720, 520)));
        QTRY_VERIFY(sidebarRowOf(root(), kViewGeneral));
        QString last;
        // Each entry overwrites the one before, so the last conversation in the list remains.
        for (const SidebarRowsModel::Row& row : model()->rows()->rows()) {
            if (row.kind == SidebarRowsModel::Entry)
                last = row.conversationId;
        }

        auto* list = named(root(), QStringLiteral("sidebarList"));
        // A row waiting in the pool may still hold the conversation it showed.
        const auto shownRow = [&](const QString& id) {
            return findItem(list, [&](QQuickItem* i) {
                auto* presenter = i->objectName() == u"conversationRow" && i->isVisible()
                    ? i->property("presenter").value<QObject*>()
                    : nullptr;
                return presenter && presenter->property("conversationId").toString() == id;
            });
        };
        // Rows leave for the pool as soon as they scroll out.
        list->setProperty("cacheBuffer", 0);
        QCoreApplication::processEvents();
        // Selected while out of sight: it arrives by scrolling.
        QVERIFY(!shownRow(last));
        // The selection is made while the row does not exist, so nothing on screen may play the
        // pop. When scrolling brings the row in, it has to appear already selected and at rest.
        host->selectConversation(last);
        // The list's estimate of its height grows as rows are made.
        const auto end = [&] {
            // The furthest scroll position: with an origin of 0, a content height of 900, a list
            // height of 400 and a margin of 10 it is 510. It is worked out again at each step,
            // because the estimate changes on the way.
            return list->property("originY").toReal() + list->property("contentHeight").toReal() - list->height()
                + list->property("bottomMargin").toReal();
        };
        // Moves 40 pixels at a time, so that rows are reused a few at once and each is looked at.
        // The limit of 10000 only ends the loop if the last row is never reached; the check after
        // it then fails.
        for (qreal y = 0; y < 10000; y += 40) {
            list->setProperty("contentY", std::min(y, end()));
            QCoreApplication::processEvents();
            // Used as a visit, not a search: the predicate returns false for every item, so each
            // visible row in the list is examined.
            findItem(list, [&](QQuickItem* row) {
                if (row->objectName() != u"conversationRow" || !row->isVisible())
                    return false;
                auto* presenter = row->property("presenter").value<QObject*>();
                QQuickItem* name = findItem(row, [](QQuickItem* i) { return i->objectName() == u"rowName"; });
                // The check macros leave the function with a plain return, which the predicate,
                // having to return a bool, cannot hold. The inner function without a result takes
                // them instead.
                [&] {
                    QVERIFY(name);
                    QCOMPARE(name->property("text").toString(), presenter->property("displayName").toString());
                    QVERIFY2(!row->property("popping").toBool(),
                             qPrintable(presenter->property("conversationId").toString()));
                }();
                return false;
            });
            // A failed check has only left the inner function. Asking Qt Test whether the test has
            // failed stops the scrolling there, so the first wrong row is the one reported.
            if (QTest::currentTestFailed())
                return;
            if (list->property("atYEnd").toBool() && shownRow(last))
                break;
        }
        QVERIFY(shownRow(last));
        QVERIFY(shownRow(last)->property("isSelected").toBool());
    }

    // The picture is of the window as it was before the sheet: taken first,
    // then the sheet opens over it; closing it lowers the flag.
    void theFeedbackButtonTakesTheWindowThenRaisesTheSheet()
    {
        QVERIFY(showSidebar());
        // The application's engine has it; this one is the test's own.
        view->engine()->addImageProvider(FeedbackScreenshotProvider::kName, new FeedbackScreenshotProvider);
        QTRY_VERIFY(sidebarRowOf(root(), kViewGeneral));
        QSignalSpy shot(model(), &SidebarModel::feedbackScreenshotChanged);
        // Starts as true, so the check below can pass only if the signal really came and found the
        // sheet's flag down.
        bool sheetAtShot = true;
        // Reads the flag inside the signal, at the very moment the picture is set. Read after the
        // click, it would be up in either order and prove nothing.
        connect(model(), &SidebarModel::feedbackScreenshotChanged, this,
                [&] { sheetAtShot = model()->showFeedback(); });
        click(named(root(), QStringLiteral("feedbackButton")));
        QCOMPARE(shot.count(), 1);
        QVERIFY(!sheetAtShot);
        QVERIFY(model()->showFeedback());
        const QImage image = model()->feedbackScreenshot();
        // The picture is in device pixels: a window of 720 by 1000 at a ratio of 2 gives 1440 by
        // 2000.
        QCOMPARE(image.size(), (QSizeF(view->size()) * view->effectiveDevicePixelRatio()).toSize());
        QObject* sheet = root()->findChild<QObject*>(QStringLiteral("feedbackSheet"));
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->property("opened").toBool());
        QCOMPARE(sheet->property("screenshot").value<QImage>(), image);
        // The sheet draws the picture it was handed.
        QQuickItem* picture = nullptr;
        // Found by its address, with the image scheme and the provider's name as host, and not by
        // an object name: this proves that the sheet draws from the provider.
        QTRY_VERIFY((picture = findItem(view->contentItem(), [](QQuickItem* i) {
                         return i->property("source").toUrl().scheme() == u"image"
                             && i->property("source").toUrl().host() == FeedbackScreenshotProvider::kName;
                     })));
        QTRY_COMPARE(picture->property("status").toInt(), 1); // Image.Ready

        QTest::keyClick(view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!model()->showFeedback());
        QVERIFY(!sheet->property("visible").toBool());
    }

    void aMemberTappedInMemberModeOpensTheDirectMessageAndSelectsIt()
    {
        QVERIFY(showSidebar());
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(named(root(), QStringLiteral("membersButton"))));
        QQuickItem* cy = nullptr;
        QTRY_VERIFY((cy = findItem(root(),
                                   [](QQuickItem* i) {
                                       // Matches on a part of the name. The wait covers both the
                                       // switch to the member list and its filling.
                                       return i->objectName() == u"memberRow"
                                           && i->property("memberName").toString().contains("Cy");
                                   }))
                    != nullptr);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(cy));
        // Ends well only if the whole chain has run: the tap reaches the host, its coroutine opens
        // the conversation on the server, and the returned id becomes the selection, which the
        // model then repeats.
        QTRY_COMPARE(host->selectedConversationId, kViewDmCy);
        QCOMPARE(model()->selectedConversationId(), kViewDmCy);
        QVERIFY(f->harness.control().lastRequest(QStringLiteral("/api/rpc/conversation/dm")));
    }

    void onlyPinnedRowsDragTheirIdAndTakeDrops()
    {
        QVERIFY(showSidebar());
        QTRY_VERIFY(sidebarRowOf(root(), kViewDmCy));
        QCOMPARE(model()->pinnedIds(), (QStringList { kViewGeneral, kViewDmBen, kInitech }));
        QQuickItem* pinned = entryOf(root(), kViewDmBen);
        QVERIFY(pinned->property("isDragSource").toBool());
        QVERIFY(pinned->property("isDropTarget").toBool());
        // The dragged data is the bare conversation id as plain text, the same form that dropOn()
        // sends, so both ends of a drag speak the same format.
        QCOMPARE(pinned->property("dragMimeData").toMap().value(QStringLiteral("text/plain")).toString(), kViewDmBen);

        // A press and a pull start the desktop's drag; the row stays put.
        host->selectConversation(kViewDmBen);
        QTRY_VERIFY(rowLit(kViewDmBen));
        QSignalSpy started(pinned, SIGNAL(dragStarted()));
        const QPoint from = centreOf(sidebarRowOf(root(), kViewDmBen));
        // Kept before the press, to show afterwards that the drag moved a picture and not the row
        // itself.
        const QPointF rowAt = sidebarRowOf(root(), kViewDmBen)->mapToScene(QPointF(0, 0));
        QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
        // Moves down 8 pixels at a time to 48. A drag starts only once the pointer has gone past a
        // small distance, so one tiny move would count as a click.
        for (int step = 1; step <= 6; ++step)
            QTest::mouseMove(view.get(), from + QPoint(0, step * 8));
        QTRY_COMPARE(started.count(), 1);
        QVERIFY(!pinned->property("dragImage").toUrl().isEmpty());
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, from + QPoint(0, 48));
        QCOMPARE(sidebarRowOf(root(), kViewDmBen)->mapToScene(QPointF(0, 0)), rowAt);
        // Once dropped and another row selected, the dragged row looks like
        // any other: neither hovered nor selected.
        host->selectConversation(kViewGeneral);
        // The pointer has to leave the old row too, since a row under the pointer is lit by hover
        // even when it is not selected.
        QTest::mouseMove(view.get(), centreOf(sidebarRowOf(root(), kViewGeneral)));
        QTRY_VERIFY(!rowLit(kViewDmBen));

        // An unpinned row neither drags nor takes a drop ...
        QQuickItem* loose = entryOf(root(), kViewDmCy);
        QVERIFY(!loose->property("isDragSource").toBool());
        QVERIFY(!loose->property("isDropTarget").toBool());
        QVERIFY(!dropOn(kViewDmCy, kViewGeneral));
        // Gives a request that should not exist the time to reach the server before it is counted
        // as absent.
        QTest::qWait(100);
        QCOMPARE(reorderRequests(), 0);
        // ... until it is pinned, and then at once.
        model()->togglePin(kViewDmCy);
        QTRY_VERIFY(loose->property("isDragSource").toBool());
        QVERIFY(loose->property("isDropTarget").toBool());
        model()->togglePin(kViewDmCy);
        QTRY_VERIFY(!loose->property("isDragSource").toBool());
    }

    // A pinned row dragged by the X server's pointer onto another: the pins
    // reorder, the light follows the selected row to its new place, and once
    // the selection moves on only the newly selected row is lit.
    void aRealDragLeavesOnlyTheSelectedRowLit()
    {
        // The gesture is made by a tool that drives an X server's pointer, so on any other
        // platform there is nothing for it to move.
        if (QGuiApplication::platformName() != u"xcb")
            QSKIP("needs a real window on an X server");
        QVERIFY(showSidebar());
        QTRY_VERIFY(sidebarRowOf(root(), kViewDmCy));
        QCOMPARE(model()->pinnedIds(), (QStringList { kViewGeneral, kViewDmBen, kInitech }));
        host->selectConversation(kViewDmBen);
        QTRY_VERIFY(rowDrawnLit(kViewDmBen));

        QVERIFY(realDrag(centreOf(sidebarRowOf(root(), kViewDmBen)), centreOf(sidebarRowOf(root(), kViewGeneral))));
        // Dropping Ben on general puts him in general's place and moves general down one: general,
        // Ben, Initech becomes Ben, general, Initech.
        const QStringList after { kViewDmBen, kViewGeneral, kInitech };
        // The macro evaluates this again until it holds, and each round first moves the clock on.
        // A rebuild that is scheduled only after the server's answer therefore still gets its
        // delay. The inner parentheses keep the comma from splitting the macro's arguments.
        QTRY_VERIFY((f->clock.advance(SidebarModel::kSectionRecomputeDelayMs), model()->pinnedIds() == after));
        QTRY_COMPARE(serverPinOrder(), after);
        QTRY_VERIFY(sidebarRowOf(root(), kViewDmBen)->mapToScene(QPointF(0, 0)).y()
                    < sidebarRowOf(root(), kViewGeneral)->mapToScene(QPointF(0, 0)).y());
        // The pointer off the list, beside it.
        QVERIFY(pointer({ QStringLiteral("mousemove"), QString::number(view->mapToGlobal(QPoint(600, 500)).x()),
                          QString::number(view->mapToGlobal(QPoint(600, 500)).y()) }));
        QTRY_VERIFY(rowDrawnLit(kViewDmBen) && !rowDrawnLit(kViewGeneral) && !rowDrawnLit(kInitech));

        host->selectConversation(kViewDmCy);
        QTRY_VERIFY(rowDrawnLit(kViewDmCy));
        // Tried until the old light has faded. The message is built from the state at the failure,
        // so it names the row that stayed lit.
        QTRY_VERIFY2(!rowDrawnLit(kViewDmBen) && !rowDrawnLit(kViewGeneral) && !rowDrawnLit(kInitech),
                     qPrintable(QStringLiteral("lit after the drop: Ben %1, general %2, Initech %3")
                                    .arg(rowDrawnLit(kViewDmBen))
                                    .arg(rowDrawnLit(kViewGeneral))
                                    .arg(rowDrawnLit(kInitech))));
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/") + sidebarBackendName();
        QDir().mkpath(dir);
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            QTest::qWait(400);
            QVERIFY(view->grabWindow().save(
                QStringLiteral("%1/sidebar_after_drag_%2.png").arg(dir, dark ? u"dark" : u"light")));
        }
        AppAppearance::shared().setForcedDark(std::nullopt);
    }

    void aDropReordersThePinsHereAndOnTheServer()
    {
        QVERIFY(showSidebar());
        QTRY_VERIFY(sidebarRowOf(root(), kInitech));
        const QStringList before { kViewGeneral, kViewDmBen, kInitech };
        QCOMPARE(model()->pinnedIds(), before);

        // Refused: an unknown id, a row on itself; nothing is sent.
        QVERIFY(!dropOn(kViewGeneral, QStringLiteral("chn_not_pinned")));
        QVERIFY(!dropOn(kViewGeneral, kViewGeneral));
        QTest::qWait(100);
        QCOMPARE(reorderRequests(), 0);
        QCOMPARE(model()->pinnedIds(), before);

        // The id as text from outside the window: the last pin onto the first.
        QVERIFY(dropOn(kViewGeneral, kInitech));
        const QStringList after { kInitech, kViewGeneral, kViewDmBen };
        // Once the repository has rebuilt its list.
        QTRY_VERIFY((f->clock.advance(SidebarModel::kSectionRecomputeDelayMs), model()->pinnedIds() == after));
        QTRY_COMPARE(serverPinOrder(), after);
        // Counted after the server has the new order, so a repeated or doubled request for the
        // single drop would show.
        QCOMPARE(reorderRequests(), 1);
        // The rows on screen follow the new order.
        QTRY_VERIFY(sidebarRowOf(root(), kInitech)->mapToScene(QPointF(0, 0)).y()
                    < sidebarRowOf(root(), kViewGeneral)->mapToScene(QPointF(0, 0)).y());
        QTRY_VERIFY(sidebarRowOf(root(), kViewGeneral)->mapToScene(QPointF(0, 0)).y()
                    < sidebarRowOf(root(), kViewDmBen)->mapToScene(QPointF(0, 0)).y());
        // A fresh load from the server agrees.
        runTask(f->state->conversationRepository().refreshConversations(QStringLiteral("org_acme")));
        f->clock.advance(SidebarModel::kSectionRecomputeDelayMs);
        QCOMPARE(model()->pinnedIds(), after);
    }

    void theSheetCreatesAGroupAndTheWindowSelectsIt()
    {
        QVERIFY(showSidebar());
        QTRY_VERIFY(sidebarRowOf(root(), kViewGeneral));
        QVERIFY(openCreateGroup());
        QQuickItem* sheet = sheetItem(QStringLiteral("createGroupView"));
        QCOMPARE(sheet->width(), 420.0);
        QCOMPARE(sheet->height(), 520.0);
        QQuickItem* create = sheetItem(QStringLiteral("createGroupButton"));
        // Grey while the name is empty and nobody is chosen; it turns orange below, once there is
        // a name and one member.
        QCOMPARE(create->property("color").value<QColor>(), UiTheme().secondaryLabel());
        // The sheet takes the keys at once: typing goes to its name, not to
        // whatever had the focus behind it.
        QTRY_VERIFY(sheetItem(QStringLiteral("groupNameField"))->hasActiveFocus());

        typeInto(QStringLiteral("groupNameField"), QStringLiteral("Night shift"));
        // Return submits nothing.
        QTest::keyClick(view.get(), Qt::Key_Return);
        QTRY_VERIFY(checkRow(QStringLiteral("Cy Demo")));
        click(checkRow(QStringLiteral("Cy Demo")));
        QTRY_COMPARE(named(view->contentItem(), QStringLiteral("selectionCounter"))->property("text").toString(),
                     QStringLiteral("1 selected"));
        QCOMPARE(create->property("color").value<QColor>(), QColor(0xFF6B00));
        // Sent a second time now that the form is complete. The first Return could have been
        // ignored just because the form was not ready; this one shows that the key itself does not
        // submit.
        QTest::keyClick(view.get(), Qt::Key_Return);
        QTest::qWait(100);
        QVERIFY(!f->harness.control().lastRequest(QStringLiteral("/api/rpc/channel/create")));

        click(create);
        // Nothing has been selected in this test before, so any id here is the one of the new
        // group.
        QTRY_VERIFY(!host->selectedConversationId.isEmpty());
        const ConversationPtr group = f->state->conversationRepository().conversationById(host->selectedConversationId);
        QVERIFY(group);
        QCOMPARE(group->name(), std::optional(QStringLiteral("Night shift")));
        QTRY_VERIFY(!sheetItem(QStringLiteral("createGroupView")));
        QVERIFY(f->harness.server.state().channel(group->id())->memberIds.contains(QStringLiteral("usr_cy")));

        // Opened again: empty.
        QVERIFY(openCreateGroup());
        QCOMPARE(sheetItem(QStringLiteral("groupNameField"))->property("text").toString(), QString());
        QCOMPARE(named(view->contentItem(), QStringLiteral("selectionCounter"))->property("text").toString(),
                 QStringLiteral("0 selected"));
    }

    void closeAndCancelWorkDuringACreationAndRowsTintOnHover()
    {
        QVERIFY(showSidebar());
        QVERIFY(openCreateGroup());
        typeInto(QStringLiteral("groupNameField"), QStringLiteral("Team"));
        QTRY_VERIFY(checkRow(QStringLiteral("Cy Demo")));
        QQuickItem* cy = checkRow(QStringLiteral("Cy Demo"));
        QQuickItem* tint = findItem(cy, [](QQuickItem* i) { return i->objectName() == u"hoverTint"; });
        QTest::mouseMove(view.get(), centreOf(cy));
        QTRY_COMPARE(tint->property("color").value<QColor>(), UiTheme().withAlpha(QColor(0xFF6B00), 0.06));
        click(cy);
        // The pointer has to go away for the tint to clear: the click has chosen the member, and a
        // chosen row must not keep the hover colour.
        QTest::mouseMove(view.get(), QPoint(2, 2));
        QTRY_COMPARE(tint->property("color").value<QColor>().alpha(), 0);
        // The presence dot pulses exactly while its member is online.
        const auto pulsing = [&](const char* member) {
            QQuickItem* dot = findItem(checkRow(QString::fromLatin1(member)),
                                       [](QQuickItem* i) { return i->objectName() == u"presenceDot"; });
            return dot->property("pulsing").toBool();
        };
        // Compares with the repository's answer for each of the four members and not with fixed
        // values, so the test holds whichever of them the server has online.
        for (const auto& [member, userId] : { std::pair { "Kim Demo", "usr_kim" }, std::pair { "Ben Demo", "usr_ben" },
                                              std::pair { "Cy Demo", "usr_cy" }, std::pair { "Lou Demo", "usr_lou" } })
            QCOMPARE(pulsing(member), f->state->memberRepository().isOnline(QString::fromLatin1(userId)));

        // The scripted answer names a conversation that already exists, so the group that gets
        // selected is known beforehand.
        devserver::HttpReply held = devserver::HttpReply::json(
            200, QJsonObject { { "id", kViewGeneral }, { "name", "Team" }, { "type", "GROUP" } });
        // Holds the answer back long enough for the sheet to be closed while the creation is still
        // running, which is the case under test.
        held.delayMs = 400;
        f->harness.script(QStringLiteral("/api/rpc/channel/create"), held);
        for (const char* button : { "closeButton", "cancelButton" }) {
            // Compares the characters, not the pointers. The first round uses the sheet filled in
            // above; the second has to open and fill a new one and script the held answer again.
            if (button == std::string_view("cancelButton")) {
                QVERIFY(openCreateGroup());
                typeInto(QStringLiteral("groupNameField"), QStringLiteral("Team"));
                QTRY_VERIFY(checkRow(QStringLiteral("Cy Demo")));
                click(checkRow(QStringLiteral("Cy Demo")));
                f->harness.script(QStringLiteral("/api/rpc/channel/create"), held);
            }
            click(sheetItem(QStringLiteral("createGroupButton")));
            QTRY_VERIFY(model()->createGroup()->isCreating());
            click(sheetItem(QString::fromLatin1(button)));
            QTRY_VERIFY(!sheetItem(QStringLiteral("createGroupView")));
            // The closed sheet's creation still selects its group.
            QTRY_COMPARE(host->selectedConversationId, kViewGeneral);
            // Without this the second round would find the first round's selection and pass
            // without waiting for its own.
            host->clearSelection();
        }
    }

    // Both sheets the sidebar raises dim the window behind them and show
    // their edge, in light and dark.
    void theCreateGroupAndFeedbackSheetsStandApart()
    {
        QVERIFY(showSidebar());
        view->engine()->addImageProvider(FeedbackScreenshotProvider::kName, new FeedbackScreenshotProvider);
        QTRY_VERIFY(sidebarRowOf(root(), kViewGeneral));
        for (const QString& name : { QStringLiteral("createGroupSheet"), QStringLiteral("feedbackSheet") }) {
            for (const bool dark : { false, true }) {
                AppAppearance::shared().setForcedDark(dark);
                QTest::qWait(150);
                // Taken anew for each sheet and each appearance, as it is what the picture with
                // the open sheet is compared against.
                const QImage before = view->grabWindow();
                if (name == u"createGroupSheet")
                    QVERIFY(openCreateGroup());
                else
                    click(named(root(), QStringLiteral("feedbackButton")));
                // Found among the root's QObject children: a popup is an object and not an item,
                // so the search by visual tree would not reach it.
                QObject* sheet = root()->findChild<QObject*>(name);
                QVERIFY(sheet);
                // The flag goes up only when the opening transition has finished; the picture must
                // not catch the sheet half faded in.
                QTRY_VERIFY(sheet->property("opened").toBool());
                QTest::qWait(300);
                auto* frame = sheet->property("background").value<QQuickItem*>();
                QVERIFY(frame);
                const QImage open = view->grabWindow();
                const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/") + sidebarBackendName();
                QDir().mkpath(dir);
                QVERIFY(
                    open.save(QStringLiteral("%1/%2_over_sidebar_%3.png").arg(dir, name, dark ? u"dark" : u"light")));
                // Returns an empty text when the sheet stands apart, otherwise what is wrong,
                // which goes into the failure message. The frame's rectangle is given in scene
                // coordinates so that inside and outside of the sheet can be told apart.
                const QString fault
                    = sheetNotSetApart(before, open, frame->mapRectToScene(frame->boundingRect()).toRect());
                QVERIFY2(fault.isEmpty(),
                         qPrintable(name + (dark ? QStringLiteral(" dark: ") : QStringLiteral(" light: ")) + fault));
                QMetaObject::invokeMethod(sheet, "close");
                // The sheet has to be gone before the next round takes its picture of the bare
                // window.
                QTRY_VERIFY(!sheet->property("visible").toBool());
            }
        }
        AppAppearance::shared().setForcedDark(std::nullopt);
    }

    void createGroupScreenshots()
    {
        QVERIFY(showSidebar());
        QTRY_VERIFY(sidebarRowOf(root(), kViewGeneral));
        QVERIFY(openCreateGroup());
        QTRY_VERIFY(checkRow(QStringLiteral("Cy Demo")));
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/") + sidebarBackendName();
        QDir().mkpath(dir);
        // Saves one picture per appearance, so the three states give six files, such as
        // create_group_empty_dark.png. The wait lets colour changes finish before the window is
        // grabbed.
        const auto shoot = [&](const char* state) {
            for (const bool dark : { false, true }) {
                AppAppearance::shared().setForcedDark(dark);
                QTest::qWait(400);
                const QImage image = view->grabWindow();
                QVERIFY(!image.isNull());
                QVERIFY(image.save(QStringLiteral("%1/create_group_%2_%3.png")
                                       .arg(dir, QLatin1String(state), dark ? u"dark" : u"light")));
            }
        };
        shoot("empty");
        typeInto(QStringLiteral("groupNameField"), QStringLiteral("Design Team"));
        click(checkRow(QStringLiteral("Cy Demo")));
        click(checkRow(QStringLiteral("Kim Demo")));
        // The filter takes Cy's row away but not the choice of Cy: the counter must still say 2
        // with only one of the two in sight.
        typeInto(QStringLiteral("memberSearchField"), QStringLiteral("kim"));
        QTRY_VERIFY(!checkRow(QStringLiteral("Cy Demo")));
        QCOMPARE(named(view->contentItem(), QStringLiteral("selectionCounter"))->property("text").toString(),
                 QStringLiteral("2 selected"));
        shoot("filled");
        // Makes the creation fail, to bring up the error text. It appears in the sheet, which
        // therefore stays open for the last picture.
        f->harness.script(QStringLiteral("/api/rpc/channel/create"),
                          devserver::HttpReply::error(500, QStringLiteral("down")));
        click(sheetItem(QStringLiteral("createGroupButton")));
        QTRY_VERIFY(sheetItem(QStringLiteral("errorText")));
        QCOMPARE(sheetItem(QStringLiteral("errorText"))->property("text").toString(),
                 QStringLiteral("Failed to create group. Please try again."));
        shoot("error");
        AppAppearance::shared().setForcedDark(std::nullopt);
    }

    void screenshots()
    {
        QVERIFY(showSidebar());
        QTRY_VERIFY(sidebarRowOf(root(), kViewGeneral));
        host->selectConversation(kViewGeneral);
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/") + sidebarBackendName();
        QDir().mkpath(dir);
        for (const int mode : { int(SidebarItem::Chats), int(SidebarItem::Members) }) {
            // Set directly on the host, as the window would do it, and announced by hand because
            // an assignment from C++ sends no signal.
            host->sidebarSelection = mode;
            Q_EMIT host->changed();
            for (const bool dark : { false, true }) {
                AppAppearance::shared().setForcedDark(dark);
                QTest::qWait(500);
                const QImage image = view->grabWindow();
                QVERIFY(!image.isNull());
                QVERIFY(image.save(
                    QStringLiteral("%1/sidebar_%2_%3.png")
                        .arg(dir, mode == SidebarItem::Chats ? u"chats" : u"members", dark ? u"dark" : u"light")));
                if (mode != SidebarItem::Chats)
                    continue;
                // The selected row stands out from the backdrop below the list.
                QQuickItem* selected = sidebarRowOf(root(), kViewGeneral);
                const qreal ratio = view->effectiveDevicePixelRatio();
                // Sampled 12 pixels in from the row's right edge at half its height. Scene points
                // are multiplied by the device ratio to reach the image's pixels: at a ratio of 2,
                // (300, 200) is read at (600, 400).
                const QColor plate = image.pixelColor(
                    (selected->mapToScene(QPointF(selected->width() - 12, selected->height() / 2)) * ratio).toPoint());
                // Already in image pixels, so no ratio is applied: 4 from the left and at 60
                // percent of the height, which is row 600 of 1000.
                const QColor backdrop = image.pixelColor(QPoint(4, int(image.height() * 0.6)));
                QVERIFY2(!sidebarNear(plate, backdrop, 4), qPrintable(plate.name() + " vs " + backdrop.name()));
                // An unread badge's orange, beside its digits.
                QQuickItem* badge = named(named(root(), QStringLiteral("sidebarList")), QStringLiteral("unreadBadge"));
                QVERIFY(badge);
                // Two pixels in from the badge's left edge at half its height, where its fill
                // shows and no digit covers it. A tolerance of 8 allows for blending at the
                // rounded edge.
                const QColor orange
                    = image.pixelColor((badge->mapToScene(QPointF(2, badge->height() / 2)) * ratio).toPoint());
                QVERIFY2(sidebarNear(orange, UiTheme().accentOrange(), 8), qPrintable(orange.name()));
            }
        }
        // Too short for every row: the selection, moved to the last row as
        // the keys move it, is brought into view.
        host->sidebarSelection = int(SidebarItem::Chats);
        Q_EMIT host->changed();
        view->resize(view->width(), 420);
        QString last;
        for (const SidebarRowsModel::Row& row : model()->rows()->rows()) {
            if (row.kind == SidebarRowsModel::Entry)
                last = row.conversationId;
        }
        QQuickItem* list = named(root(), QStringLiteral("sidebarList"));
        // The resize reaches the layout later, so the selection waits until the list is really too
        // short. Made earlier, it could find the last row already in view.
        QTRY_VERIFY(list->height() < 300);
        host->selectConversation(last);
        // The row must lie wholly within the list's rectangle; one cut off at the edge does not
        // count, nor does one that the list has not made.
        const auto inView = [&] {
            QQuickItem* row = sidebarRowOf(root(), last);
            return row
                && list->mapRectToScene(QRectF(0, 0, list->width(), list->height()))
                       .contains(row->mapRectToScene(QRectF(0, 0, row->width(), row->height())));
        };
        QTRY_VERIFY(inView());
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            QTest::qWait(500);
            // Checked again after each change of appearance, since the redraw must not scroll the
            // selected row away.
            QVERIFY(inView());
            QVERIFY(view->grabWindow().save(
                QStringLiteral("%1/sidebar_follows_%2.png").arg(dir, dark ? u"dark" : u"light")));
        }
        AppAppearance::shared().setForcedDark(std::nullopt);
    }
};

// Classes with Q_OBJECT are declared in this source file itself, so the meta-object code generated
// for them has to be included at its end, after their definitions.
ZELK_TEST_MAIN(TestSidebarView)
#include "tst_sidebar_view.moc"
