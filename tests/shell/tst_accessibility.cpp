// What a screen reader and a keyboard reach on each launch screen and the
// root view: the accessibility tree walked in-process from the window down
// (no bus needed), and the focus moved by keys.
#include "support/ApiHarness.h"
#include "support/QuickScreen.h"
#include "support/Settled.h"

#include "api/AuthService.h"
#include "api/ReleaseNotesService.h"
#include "platform/DesktopNotifications.h"
#include "platform/NetworkPath.h"
#include "platform/SoftwareUpdate.h"
#include "platform/SystemClock.h"
#include "realtime/NotificationService.h"
#include "shell/ContentViewModel.h"
#include "shell/ZelkApp.h"
#include "shell/screens/ProfileCompletionViewModel.h"
#include "store/PersistenceController.h"

#include <QAccessible>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include "shell/RootPlugins.h"
#include "support/TestMain.h"

using namespace Qt::StringLiterals;

namespace {

// Flattens a window's accessibility tree into a list of nodes and holds it against the roles and
// names a screen is expected to give, then operates the same screens by key presses and press
// actions. tree() lists a parent before its children and notes for each node where it was reached
// from, so the parent links can be checked as well. A list is a snapshot: names are copied while
// the interface pointers stay Qt's, so tests walk again after the screen has changed. init() gives
// each test a new server harness, sign-in service and virtual clock, and the server's outbox shows
// whether a link was really sent.
struct Node {
    QAccessible::Role role;
    QString name;
    // Not owned. It belongs to Qt's accessibility cache and is of use only while the item behind
    // it lives.
    QAccessibleInterface* iface;
    // The node it was reached from.
    QAccessibleInterface* from = nullptr;
};
using Seen = QList<std::pair<int, QString>>;

// The roles that must carry a name on each launch screen. A control of another kind, such as a
// slider, passes the name check unseen until its role is added here. Lists and dialogs are left
// out; their names are asked for in the data rows.
bool operable(QAccessible::Role role)
{
    return role == QAccessible::Button || role == QAccessible::CheckBox || role == QAccessible::RadioButton
        || role == QAccessible::Link || role == QAccessible::EditableText;
}

// What a person could find: hidden items and rows scrolled out of their
// list are left out, with all below them.
void walk(QAccessibleInterface* iface, QList<Node>& into, QAccessibleInterface* from = nullptr)
{
    // An interface can outlive its item, and then reports itself as not valid; nothing more may be
    // asked of it.
    if (!iface || !iface->isValid())
        return;
    const QAccessible::State state = iface->state();
    if (state.invisible || state.offscreen)
        return;
    into.append({ iface->role(), iface->text(QAccessible::Name), iface, from });
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), into, iface);
}

QList<Node> tree(QWindow* window)
{
    QList<Node> nodes;
    walk(QAccessible::queryAccessibleInterface(window), nodes);
    return nodes;
}

// Only for failure messages: the role as its number, then the name in quotes.
QString listed(const QList<Node>& nodes)
{
    QStringList lines;
    for (const Node& n : nodes)
        lines << u"%1 \"%2\""_s.arg(int(n.role)).arg(n.name);
    return lines.join(u"; "_s);
}

// Takes the first node, from the window down, whose role and full name both match, or null. The
// role matters because names repeat: on the sign-in form, EMAIL is both a label and the field it
// belongs to.
QAccessibleInterface* find(const QList<Node>& nodes, QAccessible::Role role, const QString& name)
{
    for (const Node& n : nodes) {
        if (n.role == role && n.name == name)
            return n.iface;
    }
    return nullptr;
}

// The role is kept as a plain int in the expected pairs and cast back when it is looked up.
Seen texts(std::initializer_list<QString> names)
{
    Seen seen;
    for (const QString& name : names)
        seen.append({ int(QAccessible::StaticText), name });
    return seen;
}

// In spite of its name it takes any role; the rows also use it for lists and dialogs.
Seen operated(QAccessible::Role role, std::initializer_list<QString> names)
{
    Seen seen;
    for (const QString& name : names)
        seen.append({ int(role), name });
    return seen;
}

// The keys go to the window and from there to whatever has the focus, so the field must be focused
// first. toLatin1() limits the text to Latin-1 characters.
void typeInto(QWindow* window, const QString& text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// True means that a press action was offered and carried out, not that it had an effect: a button
// that is off may still accept the press. Null is allowed and gives false, so a failed find() can
// be passed straight in.
bool press(QAccessibleInterface* iface)
{
    QAccessibleActionInterface* actions = iface ? iface->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        return false;
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

const QString kScreens = u"qrc:/qt/qml/Zelk/Shell/screens/"_s;
const QString kRoot = u"qrc:/qt/qml/Zelk/Shell/"_s;

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> h;
    // Built on the harness's client and declared after the harness, so it is destroyed before it
    // when the test object goes.
    std::unique_ptr<AuthService> auth;
    // Given to the sign-in view models in place of real time, so that a test can run the polling
    // out without waiting for it.
    std::unique_ptr<VirtualClock> clock;

private Q_SLOTS:
    void initTestCase()
    {
        // Sends the standard paths to test folders of their own, away from the user's files.
        QStandardPaths::setTestModeEnabled(true);
        // The organization and application names decide where a default QSettings reads and
        // writes, so the clear() in the test of the whole window empties only this test's
        // settings.
        QCoreApplication::setOrganizationName(u"zelk-tests"_s);
        QCoreApplication::setApplicationName(u"tst_accessibility"_s);
        QCoreApplication::setApplicationVersion(u"0.1.0"_s);
    }
    void init()
    {
        h = std::make_unique<ApiHarness>();
        auth = std::make_unique<AuthService>(*h->client);
        clock = std::make_unique<VirtualClock>();
    }

    // Each name in present must be found with its role, in any order. A name in absent may not
    // belong to any node, whatever its role. Both compare whole names, so a row can ask for Send
    // link and forbid the drawn caption [ SEND_LINK ] on the same button.
    void launchScreensRead_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<Seen>("present");
        QTest::addColumn<QStringList>("absent");
        const Seen brand = texts({ u"ZELK"_s });
        // The ornaments: tags, the version, step names.
        const QStringList ornaments {
            u"SYS.AUTH"_s,          u"ONLINE"_s,   u"v0.1.0"_s, u"TEAM_CHAT"_s, u"USER_AUTHENTICATION"_s,
            u"SECURE_CONNECTION"_s, u"ZELK.CHAT"_s
        };
        // Both splash rows are given the organization's name; it may be heard only once the user
        // counts as signed in.
        QTest::newRow("splash signed out") << u"splash"_s << texts({ u"ZELK"_s }) << QStringList { u"ACME LABS"_s };
        QTest::newRow("splash signed in") << u"splash in"_s << texts({ u"ZELK"_s, u"ACME LABS"_s }) << QStringList {};
        // EMAIL is expected twice, as the visible label and as the name of the field. INVALID must
        // be missing, since nothing has been typed yet.
        QTest::newRow("sign-in form") << u"form"_s
                                      << brand
                + texts({ u"Sign in to continue"_s, u"We'll send a secure link to your email"_s, u"EMAIL"_s })
                + operated(QAccessible::EditableText, { u"EMAIL"_s })
                + operated(QAccessible::Button, { u"Send link"_s })
                                      << QStringList { u"INVALID"_s, u"LINK_SENT"_s, u"Z"_s, u"→"_s,
                                                       u"[ SEND_LINK ]"_s }
                + ornaments;
        // Whole names are compared, so INVALID does not trip the check that VALID is gone.
        QTest::newRow("sign-in invalid") << u"invalid"_s << texts({ u"INVALID"_s }) << QStringList { u"VALID"_s };
        // The exclamation mark beside the message is decoration and must not be heard.
        QTest::newRow("sign-in error") << u"error"_s
                                       << texts(
                                              { u"This email is not registered. Contact your admin for an invite."_s })
                                       << QStringList { u"!"_s };
        // This row and the next are opposites: while polling runs, the waiting text is there and
        // the expiry is not; when it has run out, it is the other way round.
        QTest::newRow("sign-in waiting") << u"waiting"_s
                                         << brand
                + texts({ u"LINK_SENT"_s, u"Check your inbox"_s, u"ada@zelk.test"_s, u"AWAITING_VERIFICATION"_s })
                + operated(QAccessible::Button, { u"Retry"_s })
                                         << QStringList { u"Sign in to continue"_s, u"Send link"_s, u"Link expired"_s,
                                                          u"[ RETRY ]"_s }
                + ornaments;
        QTest::newRow("sign-in given up") << u"given up"_s
                                          << texts({ u"LINK_SENT"_s, u"Link expired"_s })
                + operated(QAccessible::Button, { u"Send again"_s, u"Retry"_s })
                                          << QStringList { u"AWAITING_VERIFICATION"_s };
        // DD are the initials of the name dee doe that the test sets, and lavender is the gradient
        // it sets. The avatar starts out as initials, so the button offers a photo and not the way
        // back.
        QTest::newRow("profile completion")
            << u"profile"_s
            << texts({ u"SET UP YOUR PROFILE"_s, u"Your name and photo help your team recognize you"_s, u"DD"_s,
                       u"FULL NAME"_s })
                + operated(QAccessible::EditableText, { u"FULL NAME"_s })
                + operated(QAccessible::RadioButton, { u"lavender"_s })
                + operated(QAccessible::Button, { u"UPLOAD PHOTO INSTEAD"_s, u"CONTINUE"_s })
            << QStringList { u"USE INITIALS INSTEAD"_s };
        // The version comes from the release built in the test, 0.1.0 with a v in front. The
        // dialog's own name, What's New, is written differently from the heading it shows, so both
        // are asked for.
        QTest::newRow("what's new") << u"whats new"_s
                                    << texts({ u"WHAT'S NEW"_s, u"v0.1.0"_s, u"Sign in with a magic link"_s })
                + operated(QAccessible::List, { u"Release notes"_s }) + operated(QAccessible::Button, { u"GOT IT"_s })
                + operated(QAccessible::Dialog, { u"What's New"_s })
                                    << QStringList {};
        // Heading and dialog share one name here; only the role tells them apart.
        QTest::newRow("notification prompt")
            << u"prompt"_s
            << texts({ u"Stay in the loop"_s,
                       u"Get notified when teammates send you messages, even when Zelk is in the background."_s })
                + operated(QAccessible::Button, { u"Enable Notifications"_s, u"Not Now"_s })
                + operated(QAccessible::Dialog, { u"Stay in the loop"_s })
            << QStringList {};
        QTest::newRow("loading") << u"loading"_s << texts({ u"INITIALIZING..."_s }) << QStringList {};
    }
    // Brings one screen into the state the row names, lets its animations end, then waits for the
    // expected names and checks each node of the last tree walked.
    void launchScreensRead()
    {
        QFETCH(QString, state);
        QFETCH(Seen, present);
        QFETCH(QStringList, absent);

        // The view models are declared before the view and so outlive it: locals are destroyed in
        // reverse order, and the QML holds plain pointers to them.
        SignInViewModel signIn;
        signIn.setAuthService(auth.get());
        signIn.setClock(clock.get());
        ProfileCompletionViewModel profile;
        profile.setApi(h->client.get());
        User dee;
        dee.id = u"usr_dee"_s;
        dee.email = u"dee@zelk.test"_s;
        // Lower case on purpose of the check: the initials expected in the row are capitals.
        dee.name = u"dee doe"_s;
        dee.avatarGradient = u"lavender"_s;
        profile.setUser(dee);
        const QList<Release> releases {
            { "0.1.0", "2025-06-02", { { "Sign in with a magic link" }, {}, {} } },
        };

        std::unique_ptr<QQuickView> view;
        if (state.startsWith(u"splash"_s)) {
            view = showQuickScreen(QUrl(kScreens + u"SplashView.qml"_s), { { u"organizationName"_s, u"Acme Labs"_s } });
            // Known only after the splash is up, as at a launch.
            if (view && state == u"splash in"_s)
                view->rootObject()->setProperty("isLoggedIn", true);
        } else if (state == u"profile"_s) {
            view = showQuickScreen(QUrl(kScreens + u"ProfileCompletionView.qml"_s),
                                   { { u"viewModel"_s, QVariant::fromValue(&profile) } });
        } else if (state == u"whats new"_s) {
            view = showQuickScreen(QUrl(kScreens + u"WhatsNewView.qml"_s),
                                   { { u"releases"_s, releasesToVariant(releases) } });
        } else if (state == u"prompt"_s) {
            view = showQuickScreen(QUrl(kRoot + u"NotificationPromptOverlay.qml"_s));
        } else if (state == u"loading"_s) {
            view = showQuickScreen(QUrl(kRoot + u"LoadingView.qml"_s));
        } else {
            view = showQuickScreen(QUrl(kScreens + u"AuthView.qml"_s),
                                   { { u"viewModel"_s, QVariant::fromValue(&signIn) } });
            // There is no dot after the zelk, which is enough for the address to be refused.
            if (state == u"invalid"_s)
                signIn.setEmail(u"ada@zelk"_s);
            if (state == u"error"_s) {
                // Well formed, so it passes the check in the form; the refusal has to come back
                // from the server, hence the polling for the error.
                signIn.setEmail(u"nobody@zelk.test"_s);
                signIn.send();
                QTRY_VERIFY(signIn.hasError());
            }
            // Giving up can only follow waiting, so both states start the same way and the second
            // then runs the polls out on the virtual clock.
            if (state == u"waiting"_s || state == u"given up"_s) {
                signIn.setEmail(u"ada@zelk.test"_s);
                signIn.send();
                QTRY_VERIFY(signIn.isPolling());
            }
            if (state == u"given up"_s)
                QVERIFY(runOutPolls(signIn, *clock));
        }
        // The one check for all branches. The splash branch tests the view itself because it uses
        // the root object before this point.
        QVERIFY(view);
        // Past the entrance and the card's cross-fade.
        QTRY_VERIFY_WITH_TIMEOUT(settled(view->rootObject()), 20000 * kSlowdown);

        // Each poll below replaces this list with a new walk, so afterwards it holds the tree in
        // which the last expected name was found. The checks for absent names, missing names and
        // parents run on that tree, so a row needs at least one expected name.
        QList<Node> nodes;
        for (const auto& [role, name] : present) {
            // Some fade in a little later (the splash's welcome).
            const bool found = QTest::qWaitFor(
                [&] { return find(nodes = tree(view.get()), QAccessible::Role(role), name); }, 3000 * kSlowdown);
            QVERIFY2(found, qPrintable(name + u" in "_s + listed(nodes)));
        }
        for (const Node& n : nodes) {
            QVERIFY2(!absent.contains(n.name), qPrintable(n.name + u" shown"_s));
            // Nothing that can be operated goes without its name.
            if (operable(n.role))
                QVERIFY2(!n.name.isEmpty(), qPrintable(listed(nodes)));
            // Each names as its parent the node it is listed under: a reader
            // that walks up (to say the dialog a button is in) meets no item
            // that is left out of the tree.
            if (n.from) {
                // Compared by the objects behind the interfaces. The window was reached from
                // nothing, so it is left out of this check.
                QAccessibleInterface* up = n.iface->parent();
                QVERIFY2(
                    up && up->object() == n.from->object(),
                    qPrintable(n.name + u" under "_s + n.from->text(QAccessible::Name) + u", names "_s
                               + (up ? up->text(QAccessible::Name) + u" ("_s + QString::number(int(up->role())) + u")"_s
                                     : u"none"_s)));
            }
        }
    }

    // Through the whole window: the sign-in screen the root view shows, and
    // its send button pressed by a screen reader sends the link.
    void pressingSendThroughTheTreeSendsTheLink()
    {
        // Settings saved by an earlier run could otherwise have a say in which screen comes up.
        QSettings().clear();
        // The clock, the store and the notifications are passed to the app by address. They stand
        // before it so that the app is destroyed first; the temporary folder likewise outlasts the
        // store kept in it.
        SystemClock fast(0.01);
        QTemporaryDir folder;
        PersistenceController persistence(StoreLocation::file(folder.filePath(u"cache.store"_s)));
        NotificationService notifications(std::make_shared<FakeDesktopNotifications>());
        ZelkApp::Options options;
        // With fakes for updates, notifications and the network path, the result does not hang on
        // the state of the machine.
        options.updates = std::make_unique<FakeSoftwareUpdate>();
        options.appState.api = h->client.get();
        options.appState.notificationService = &notifications;
        options.appState.persistence = &persistence;
        options.appState.clock = &fast;
        options.appState.networkPath = std::make_shared<FakeNetworkPath>();
        ZelkApp app(std::move(options));
        QVERIFY(app.showWindow());
        auto* window = qobject_cast<QQuickWindow*>(app.engine().rootObjects().first());
        QVERIFY(window && QTest::qWaitForWindowExposed(window, 5000 * kSlowdown));
        ContentViewModel& root = *app.contentViewModel();
        // Both conditions are needed: the content can already be the sign-in screen while the
        // splash still lies over it.
        QTRY_VERIFY_WITH_TIMEOUT(root.content() == ContentViewModel::Content::Auth && !root.showSplash(),
                                 5000 * kSlowdown);
        QTRY_VERIFY_WITH_TIMEOUT(settled(window->contentItem()), 20000 * kSlowdown);

        // A snapshot from before the typing. The send button's interface is used again afterwards,
        // but later questions about focus and text walk the tree anew.
        const QList<Node> nodes = tree(window);
        QAccessibleInterface* send = find(nodes, QAccessible::Button, u"Send link"_s);
        QVERIFY(send);
        // The typing below goes to the focused item, so the field must have taken the focus by
        // itself first.
        QTRY_VERIFY(find(tree(window), QAccessible::EditableText, u"EMAIL"_s)->state().focused);
        // Off while the field is empty: a press sends nothing.
        QVERIFY(press(send));
        // That nothing is sent cannot be polled for; the wait gives an unwanted request time to
        // arrive.
        QTest::qWait(100);
        QVERIFY(h->server.state().signIn.outbox.isEmpty());

        typeInto(window, u"ada@zelk.test"_s);
        QVERIFY(press(send));
        // Exactly one mail also confirms that the earlier press on the empty form sent nothing.
        QTRY_COMPARE(h->server.state().signIn.outbox.size(), 1);
        QCOMPARE(h->server.state().signIn.outbox.first().to, u"ada@zelk.test"_s);
        QTRY_VERIFY(find(tree(window), QAccessible::StaticText, u"LINK_SENT"_s));
    }

    // Tab leaves the e-mail field for the send button and Shift+Tab comes
    // back; Return on an address that cannot be sent sends nothing.
    void keyboardMovesThroughTheSignIn()
    {
        SignInViewModel signIn;
        signIn.setAuthService(auth.get());
        signIn.setClock(clock.get());
        std::unique_ptr<QQuickView> view
            = showQuickScreen(QUrl(kScreens + u"AuthView.qml"_s), { { u"viewModel"_s, QVariant::fromValue(&signIn) } });
        QVERIFY(view);
        auto* field = view->rootObject()->findChild<QQuickItem*>(u"emailField"_s);
        // No click is made: the screen has to put the focus in the address field itself.
        QTRY_VERIFY(field->hasActiveFocus());

        typeInto(view.get(), u"ada@zelk"_s);
        QTest::keyClick(view.get(), Qt::Key_Return);
        // Asked straight after the key, since a send that had started would show as loading.
        QVERIFY(!signIn.isLoading());
        QCOMPARE(signIn.validityTag(), u"INVALID"_s);

        typeInto(view.get(), u".test"_s);
        QTest::keyClick(view.get(), Qt::Key_Tab);
        QQuickItem* focused = view->activeFocusItem();
        QVERIFY(focused && focused != field);
        // The item with the focus is known by its label, not by an object name.
        QCOMPARE(focused->property("label").toString(), u"Send link"_s);
        // Qt delivers Shift+Tab as its own key, Backtab, with the modifier still set.
        QTest::keyClick(view.get(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(field->hasActiveFocus());

        // Space on the focused button sends.
        QTest::keyClick(view.get(), Qt::Key_Tab);
        QTest::keyClick(view.get(), Qt::Key_Space);
        // One mail in all, so neither the refused Return nor the moves between field and button
        // sent another.
        QTRY_COMPARE(h->server.state().signIn.outbox.size(), 1);

        // The form goes: the keys go to the card's Retry, and a reader is
        // told where the link went. Retry brings them back to the address.
        auto* notice = view->rootObject()->findChild<QQuickItem*>(u"signInNotice"_s);
        QVERIFY(notice);
        // findChild() also finds hidden items, so being found says nothing yet about being on
        // screen.
        QTRY_VERIFY(notice->isVisible());
        QAccessibleInterface* told = QAccessible::queryAccessibleInterface(notice);
        QCOMPARE(told->role(), QAccessible::Notification);
        // The whole message is one name, address included, so that it is heard in one piece.
        QCOMPARE(told->text(QAccessible::Name), u"Link sent. Check your inbox at ada@zelk.test"_s);
        // While the form gives way to the card there may be no focus item for a moment, so null is
        // tested on each poll.
        QTRY_VERIFY(view->activeFocusItem() && view->activeFocusItem()->property("label") == u"Retry"_s);
        QTest::keyClick(view.get(), Qt::Key_Space);
        QTRY_VERIFY(field->hasActiveFocus());
    }

    void profileNameHasTheFocusFirst()
    {
        ProfileCompletionViewModel profile;
        profile.setApi(h->client.get());
        // The name is left unset, so the field starts empty and the typed text alone makes up the
        // display name.
        User dee;
        dee.id = u"usr_dee"_s;
        dee.email = u"dee@zelk.test"_s;
        profile.setUser(dee);
        std::unique_ptr<QQuickView> view = showQuickScreen(QUrl(kScreens + u"ProfileCompletionView.qml"_s),
                                                           { { u"viewModel"_s, QVariant::fromValue(&profile) } });
        QVERIFY(view);
        // As on the sign-in screen, the focus must arrive without a click, or the typing below
        // would go elsewhere.
        QTRY_VERIFY(view->rootObject()->findChild<QQuickItem*>(u"nameField"_s)->hasActiveFocus());
        typeInto(view.get(), u"Dee Doe"_s);
        // Compared at once, without polling: each key must have reached the view model by the time
        // keyClick() returns.
        QCOMPARE(profile.displayName(), u"Dee Doe"_s);
    }
};

ZELK_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
