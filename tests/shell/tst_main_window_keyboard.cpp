// The signed-in main window by keyboard and as a screen reader reads it: the
// Tab order, the two lists' keys, the menus that take the keys and give them
// back, and what the accessibility interface says of each focused item,
// over the in-process server. What reaches the desktop's bridge is read in
// tst_main_window_bus.
#include "support/ApiHarness.h"
#include "support/QuickScreen.h"
#include "support/SignedInFixture.h"

#include "chat/ChatScreenController.h"
#include "chat/ChatSharedState.h"
#include "chat/ChatViewModel.h"
#include "feedback/FeedbackViewModel.h"
#include "message/BubblePresenter.h"
#include "platform/Appearance.h"
#include "platform/UrlOpener.h"
#include "session/EmojiRegistryStore.h"
#include "shell/MainWindowModel.h"
#include "shell/RootPlugins.h"
#include "sidebar/SidebarRowsModel.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"

#include <QAccessible>
#include <QDir>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QTest>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

struct KeyStop {
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    bool operator==(const KeyStop&) const = default;
};

QString stopsText(const QList<KeyStop>& stops)
{
    QStringList out;
    for (const KeyStop& s : stops)
        out << u"%1 \"%2\""_s.arg(int(s.role)).arg(s.name);
    return out.join(u"; "_s);
}

QAccessibleInterface* accessibleOf(QObject* object)
{
    return object ? QAccessible::queryAccessibleInterface(object) : nullptr;
}

// What a reader is told has the focus: the focused item, or the nearest
// item above it that a reader can operate (a scope passes its focus down,
// a focused part of a control is read as the control).
QAccessibleInterface* focusedInterface(QQuickWindow* window)
{
    for (QQuickItem* at = window ? window->activeFocusItem() : nullptr; at; at = at->parentItem()) {
        QAccessibleInterface* iface = accessibleOf(at);
        if (!iface)
            continue;
        switch (iface->role()) {
        case QAccessible::Button:
        case QAccessible::ListItem:
        case QAccessible::EditableText:
        case QAccessible::RadioButton:
        case QAccessible::CheckBox:
        case QAccessible::MenuItem:
        case QAccessible::Link:
            return iface;
        default:
            break;
        }
    }
    return nullptr;
}

// The dialog a reader says the focus is in, by its name; empty outside one.
// The names of the dialogs an interface is in, nearest first: a reader says
// each as the keys enter it, a nameless one too.
QStringList dialogsAround(QAccessibleInterface* iface)
{
    QStringList names;
    for (QAccessibleInterface* at = iface; at; at = at->parent()) {
        if (at->role() == QAccessible::Dialog)
            names << at->text(QAccessible::Name);
    }
    return names;
}

QString shotsBackend() { return qEnvironmentVariable("ZELK_SHOTS_BACKEND") == u"opengl" ? u"opengl"_s : u"software"_s; }

} // namespace

class TestMainWindowKeyboard : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInFixture> f;
    std::unique_ptr<QQuickView> view;

    KeyStop focusedStop() const
    {
        QAccessibleInterface* iface = focusedInterface(view.get());
        if (!iface)
            return {};
        return { iface->role(), iface->text(QAccessible::Name) };
    }
    // The focused item and its stop, for a failure's message.
    QString focusedItemText() const
    {
        const QQuickItem* at = view->activeFocusItem();
        const KeyStop stop = focusedStop();
        return u"%1 %2 (%3 \"%4\")"_s
            .arg(at ? at->metaObject()->className() : "none", at ? at->objectName() : QString())
            .arg(int(stop.role))
            .arg(stop.name);
    }
    MainWindowModel* model() const { return view->rootObject()->findChild<MainWindowModel*>(u"mainWindowModel"_s); }
    QQuickItem* item(const QString& name) const { return findQuickItem(view->rootObject(), name); }
    QQuickItem* chatList() const { return item(u"chatList"_s); }
    QString userName(const QString& id) const { return f->harness.server.state().user(id)->name.value_or(QString()); }

    void key(int k, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(view.get(), Qt::Key(k), modifiers); }
    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }

    // Shift+F10 on the focused message, then Tab down its menu to `name`.
    bool toMenuStop(const QString& name)
    {
        key(Qt::Key_F10, Qt::ShiftModifier);
        QQuickItem* menu = nullptr;
        if (!QTest::qWaitFor([&] {
                return (menu = findQuickItem(view->contentItem(), u"menuBody"_s)) && menu->isVisible()
                    && view->activeFocusItem() && menu->isAncestorOf(view->activeFocusItem());
            }))
            return false;
        for (int i = 0; i < 20 && focusedStop().name != name; ++i)
            key(Qt::Key_Tab);
        return focusedStop().name == name;
    }

    // Signed in as Ada with a direct message open and its messages shown.
    bool openChat(const QString& conversationId, QSize size = QSize(1200, 800))
    {
        view = showQuickScreen(QUrl(u"qrc:/qt/qml/Zelk/Shell/MainView.qml"_s),
                               { { u"appState"_s, QVariant::fromValue<QObject*>(f->state.get()) } }, size);
        if (!view || !model())
            return false;
        model()->selectConversation(conversationId);
        if (!QTest::qWaitFor([&] { return chatList() && chatList()->property("count").toInt() > 0; },
                             10000 * kSlowdown))
            return false;
        // The composer takes the keys once it is shown.
        return QTest::qWaitFor(
            [&] { return view->activeFocusItem() && view->activeFocusItem()->objectName() == u"composerTextArea"_s; },
            3000 * kSlowdown);
    }

    // `text` sent from the composer, which keeps the keys, then Shift+Tab
    // back to the messages.
    bool sendAndStepBack(const QString& text)
    {
        const int count = chatList()->property("count").toInt();
        type(text);
        key(Qt::Key_Return);
        if (!QTest::qWaitFor([&] { return chatList()->property("count").toInt() == count + 1; }, 5000 * kSlowdown)
            || !QTest::qWaitFor([&] { return focusedStop().name == u"Message input"_s; }, 5000 * kSlowdown))
            return false;
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        return true;
    }

    // The stops of `count` presses of Tab (or Shift+Tab) from where the focus is.
    QList<KeyStop> tabs(int count, bool back = false)
    {
        QList<KeyStop> stops;
        for (int i = 0; i < count; ++i) {
            key(back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
            stops << focusedStop();
        }
        return stops;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (shotsBackend() == u"software"_s)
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

    // One Tab chain through the window: the sidebar's header, the list as
    // one stop, the utility rows, the chat header, the messages as one stop,
    // the composer's field, then its buttons; the send button only once
    // there is something to send. Shift+Tab walks it back.
    void tabWalksTheWindowInOrder()
    {
        QVERIFY(openChat(u"chn_acme_dm_ada_lou"_s));
        const QString lou = userName(u"usr_lou"_s);
        item(u"createButton"_s)->forceActiveFocus(Qt::TabFocusReason);
        QCOMPARE(focusedStop(), (KeyStop { QAccessible::Button, u"New group or channel"_s }));

        const QList<KeyStop> stops = tabs(15);
        // Team Members, a toggle, is read as a check box (tst_main_window_bus).
        const QList<QAccessible::Role> roles {
            QAccessible::CheckBox, QAccessible::Button,   QAccessible::Button,       QAccessible::ListItem,
            QAccessible::Button,   QAccessible::Button,   QAccessible::Button,       QAccessible::Button,
            QAccessible::Button,   QAccessible::ListItem, QAccessible::EditableText, QAccessible::Button,
            QAccessible::Button,   QAccessible::Button,   QAccessible::CheckBox,
        };
        QList<QAccessible::Role> seen;
        for (const KeyStop& s : stops)
            seen << s.role;
        QVERIFY2(seen == roles, qPrintable(stopsText(stops)));
        QCOMPARE(stops[0].name, u"Team Members"_s);
        QCOMPARE(stops[1].name, u"Send Feedback"_s);
        QCOMPARE(stops[2].name, u"Settings"_s);
        // The list's stop is the open conversation's row.
        QVERIFY2(stops[3].name.startsWith(lou), qPrintable(stops[3].name));
        QCOMPARE(stops[4].name, u"Saved Messages"_s);
        QCOMPARE(stops[5].name, u"Radar - 1 client channels"_s);
        QCOMPARE(stops[6].name, u"Zelk Agent"_s);
        QCOMPARE(stops[7].name, u"Voice call"_s);
        QCOMPARE(stops[8].name, u"Media"_s);
        // The messages' stop is the newest message, Lou's.
        QVERIFY2(stops[9].name.startsWith(lou + u", "_s), qPrintable(stops[9].name));
        QCOMPARE(stops[10].name, u"Message input"_s);
        QCOMPARE(stops[11].name, u"Attach image or video"_s);
        QCOMPARE(stops[12].name, u"Insert emoji"_s);
        // Nothing to send: the send button is passed over, and the chain
        // comes round to the start.
        QCOMPARE(stops[13].name, u"New group or channel"_s);
        QCOMPARE(stops[14].name, u"Team Members"_s);

        // Shift+Tab from the first stop comes round to the last.
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusedStop().name, u"New group or channel"_s);
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusedStop().name, u"Insert emoji"_s);

        // Back the same way from the emoji button.
        item(u"emojiButton"_s)->forceActiveFocus(Qt::TabFocusReason);
        const QList<KeyStop> back = tabs(4, true);
        QCOMPARE(back[0].name, u"Attach image or video"_s);
        QCOMPARE(back[1].name, u"Message input"_s);
        QCOMPARE(back[2].role, QAccessible::ListItem);
        QCOMPARE(back[3].name, u"Media"_s);

        // With text in the field the send button follows the emoji button,
        // and Tab out of the field keeps the text as typed.
        key(Qt::Key_Tab);
        key(Qt::Key_Tab);
        QCOMPARE(focusedStop().name, u"Message input"_s);
        type(u"hi"_s);
        key(Qt::Key_Tab);
        QCOMPARE(focusedStop().name, u"Attach image or video"_s);
        auto* area = item(u"composerTextArea"_s);
        QCOMPARE(area->property("text").toString(), u"hi"_s);
        const QList<KeyStop> on = tabs(2);
        QCOMPARE(on[0].name, u"Insert emoji"_s);
        QCOMPARE(on[1].name, u"Send message"_s);
        tabs(1, true);
        QCOMPARE(focusedStop().name, u"Insert emoji"_s);
        // With something to send, the chain ends on the send button.
        item(u"createButton"_s)->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusedStop().name, u"Send message"_s);
        tabs(1, true);
        // Shift+Tab in the field leaves it too, and types nothing.
        tabs(2, true);
        QCOMPARE(focusedStop().name, u"Message input"_s);
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusedStop().role, QAccessible::ListItem);
        QCOMPARE(area->property("text").toString(), u"hi"_s);
    }

    // An open group panel and gallery come right after the chat header's
    // buttons and before the messages, both ways; Escape closes each, and
    // closed, they take no stop.
    void openPanelsFollowTheHeader()
    {
        QVERIFY(openChat(u"chn_acme_crew"_s));
        QObject* screen = item(u"chatView"_s)->property("controller").value<QObject*>();
        QVERIFY(screen);
        screen->setProperty("showGroupInfo", true);
        screen->setProperty("showMediaGallery", true);
        QQuickItem* panel = nullptr;
        QQuickItem* gallery = nullptr;
        QTRY_VERIFY((panel = item(u"groupInfoPanel"_s)) && (gallery = item(u"mediaGallery"_s)));
        QQuickItem* info = item(u"infoButton"_s);
        info->forceActiveFocus(Qt::TabFocusReason);
        QList<QQuickItem*> stops;
        for (int i = 0; i < 40 && !chatList()->hasActiveFocus(); ++i) {
            key(Qt::Key_Tab);
            stops << view->activeFocusItem();
        }
        QVERIFY(chatList()->hasActiveFocus());
        QCOMPARE(focusedStop().role, QAccessible::ListItem);
        stops.removeLast();
        // The panel's stops, then the gallery's, and nothing else between.
        QVERIFY(stops.size() >= 2);
        QVERIFY(panel->isAncestorOf(stops.first()));
        QVERIFY(gallery->isAncestorOf(stops.last()));
        const auto panelEnd
            = std::find_if(stops.begin(), stops.end(), [&](QQuickItem* at) { return !panel->isAncestorOf(at); });
        QVERIFY(std::all_of(panelEnd, stops.end(), [&](QQuickItem* at) { return gallery->isAncestorOf(at); }));
        // Back from the messages: the gallery's last stop, and on to the header.
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(view->activeFocusItem(), stops.last());
        for (qsizetype i = stops.size() - 2; i >= 0; --i)
            key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(view->activeFocusItem(), stops.first());
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(info->hasActiveFocus());

        // Escape closes each, the keys going back to the stop before it.
        stops.last()->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Escape);
        QTRY_VERIFY(!screen->property("showMediaGallery").toBool());
        QVERIFY(panel->isAncestorOf(view->activeFocusItem()));
        key(Qt::Key_Escape);
        QTRY_VERIFY(!screen->property("showGroupInfo").toBool());
        QVERIFY(info->hasActiveFocus());
        // Closed, they are passed over.
        key(Qt::Key_Tab);
        QVERIFY(chatList()->hasActiveFocus());

        // Opened from the header's button, each panel takes the keys at its
        // first stop; Escape closes it and gives them back to the button,
        // the gallery's too, though the details button is the stop before it.
        const auto roundTrip = [&](QQuickItem* button, const char* shown, QQuickItem* opened) {
            button->forceActiveFocus(Qt::TabFocusReason);
            key(Qt::Key_Return);
            QTRY_VERIFY(screen->property(shown).toBool());
            QTRY_VERIFY(opened->isAncestorOf(view->activeFocusItem()));
            key(Qt::Key_Escape);
            QTRY_VERIFY(!screen->property(shown).toBool());
            QVERIFY2(button->hasActiveFocus(), qPrintable(focusedStop().name));
        };
        roundTrip(info, "showGroupInfo", panel);
        if (QTest::currentTestFailed())
            return;
        roundTrip(item(u"mediaButton"_s), "showMediaGallery", gallery);
    }

    // A call's banner has the chain's first stops: Tab from its last is the
    // sidebar's first button, Shift+Tab from that button is the banner's.
    void callBannerComesFirst()
    {
        QVERIFY(openChat(u"chn_acme_dm_ada_lou"_s));
        item(u"callButton"_s)->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Return);
        QQuickItem* banner = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((banner = item(u"outgoingCallBanner"_s)) && banner->isVisible(), 10000 * kSlowdown);
        QQuickItem* create = item(u"createButton"_s);
        create->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QQuickItem* last = view->activeFocusItem();
        QVERIFY(last && banner->isAncestorOf(last));
        QCOMPARE(focusedStop().role, QAccessible::Button);
        key(Qt::Key_Tab);
        QVERIFY(create->hasActiveFocus());
        // Before the banner, round to the chain's end.
        last->forceActiveFocus(Qt::TabFocusReason);
        while (banner->isAncestorOf(last->nextItemInFocusChain(false)))
            key(Qt::Key_Backtab, Qt::ShiftModifier), last = view->activeFocusItem();
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusedStop().name, u"Insert emoji"_s);
        // The banner's button ends the call from the keyboard.
        last->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Return);
        QTRY_VERIFY(!item(u"outgoingCallBanner"_s));
        // The keys go back to the stop they came from, before the button is gone.
        QTRY_COMPARE(focusedStop().name, u"Insert emoji"_s);
    }

    // A ring takes no keys as it comes, a word half typed included (a
    // Return meant for a message would answer it); F6 lands on its Accept
    // from wherever they are, and once the call's last banner has gone they
    // are back where they were. A second ring goes the same way.
    void anIncomingCallIsReachedByF6()
    {
        QVERIFY(openChat(u"chn_acme_dm_ada_lou"_s));
        devserver::CallSwitchboard& calls = f->harness.server.calls();
        QTRY_VERIFY_WITH_TIMEOUT(calls.isConnected(u"usr_ada"_s), 5000 * kSlowdown);
        const auto ring = [&] {
            calls.handle(u"usr_ben"_s, u"org_acme"_s, u"voice:call"_s, { { u"targetUserId"_s, u"usr_ada"_s } });
            QQuickItem* banner = nullptr;
            return QTest::qWaitFor([&] { return (banner = item(u"incomingCallBanner"_s)) && banner->isVisible(); },
                                   5000 * kSlowdown);
        };
        QQuickItem* composer = view->activeFocusItem();
        type(u"hel"_s);
        QVERIFY(ring());
        QTest::qWait(300);
        QCOMPARE(focusedStop().name, u"Message input"_s);
        key(Qt::Key_F6);
        QCOMPARE(focusedStop().name, u"Accept"_s);
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusedStop().name, u"Decline"_s);
        key(Qt::Key_Tab);
        key(Qt::Key_Return);
        QTRY_VERIFY(!calls.calls().isEmpty() && calls.calls().first().answered);
        // Still in the call's banner, on its one button as it joins.
        QTRY_COMPARE(focusedStop().name, u"End call"_s);
        key(Qt::Key_Return);
        QTRY_VERIFY(calls.calls().isEmpty());
        QTRY_VERIFY(!item(u"voiceCallOverlay"_s)->isVisible());
        QTRY_COMPARE(view->activeFocusItem(), composer);
        QCOMPARE(composer->property("text").toString(), u"hel"_s);

        // Again, from the sidebar's list, declined.
        QQuickItem* list = item(u"sidebarList"_s);
        list->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(ring());
        QVERIFY(list->hasActiveFocus());
        key(Qt::Key_F6);
        QCOMPARE(focusedStop().name, u"Accept"_s);
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusedStop().name, u"Decline"_s);
        key(Qt::Key_Return);
        QTRY_VERIFY(calls.calls().isEmpty());
        QTRY_VERIFY(list->hasActiveFocus());
    }

    // A reply's banner: its cancel button is the stop before the field;
    // pressed, the banner goes and the field has the keys.
    void replyBannerCancelsByKeyboard()
    {
        QVERIFY(openChat(u"chn_acme_dm_ada_lou"_s));
        chatList()->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(toMenuStop(u"Reply"_s));
        key(Qt::Key_Return);
        QTRY_VERIFY(item(u"replyBanner"_s)->isVisible());
        QTRY_COMPARE(focusedStop().name, u"Message input"_s);
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusedStop().name, u"Cancel reply"_s);
        key(Qt::Key_Space);
        QTRY_VERIFY(!item(u"replyBanner"_s)->isVisible());
        QCOMPARE(focusedStop().name, u"Message input"_s);
    }

    // The message menu's full picker by keys alone: "Add Reaction" opens it
    // with the keys in its search, inside the messages' own area (over
    // neither the chat's header nor, in the window, its menu bar); its
    // recent tab is named for reactions; an emoji found and picked by keys
    // reacts once, closes the menu and gives the keys back to the message.
    void actionMenusFullPickerByKeys()
    {
        QVERIFY(openChat(u"chn_acme_dm_ada_lou"_s));
        chatList()->forceActiveFocus(Qt::TabFocusReason);
        // The oldest message, the highest in the list.
        for (int i = 0; i < 8; ++i)
            key(Qt::Key_Up);
        const QString message = focusedStop().name;
        const int at = chatList()->property("currentIndex").toInt();
        QVERIFY(toMenuStop(u"Add Reaction"_s));
        key(Qt::Key_Return);

        QPointer<QQuickItem> picker;
        QQuickItem* search = nullptr;
        QTRY_VERIFY((picker = findQuickItem(view->contentItem(), u"fullPicker"_s)) && picker->isVisible());
        QTRY_VERIFY((search = findQuickItem(picker, u"emojiSearch"_s)) && search->hasActiveFocus());
        // Once it has its size and place.
        QRectF box;
        QTRY_VERIFY([&] {
            const QRectF now = picker->mapRectToScene(QRectF(0, 0, picker->width(), picker->height()));
            return std::exchange(box, now) == now && now.height() > 300;
        }());
        const QRectF room = chatList()->mapRectToScene(QRectF(0, 0, chatList()->width(), chatList()->height()));
        QVERIFY2(room.adjusted(-1, -1, 1, 1).contains(box),
                 qPrintable(u"picker %1,%2 %3x%4 outside the messages %5,%6 %7x%8"_s.arg(box.x())
                                .arg(box.y())
                                .arg(box.width())
                                .arg(box.height())
                                .arg(room.x())
                                .arg(room.y())
                                .arg(room.width())
                                .arg(room.height())));
        QQuickItem* grid = findQuickItem(picker, u"emojiGrid"_s);
        QVERIFY(grid);
        const QString gridName = accessibleOf(grid)->text(QAccessible::Name);
        QCOMPARE(gridName,
                 EmojiRegistryStore::shared().recentEmojis().isEmpty() ? u"No recent reactions"_s : u"Emoji"_s);

        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/") + shotsBackend();
        QDir().mkpath(dir);
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            QTest::qWait(300);
            QVERIFY(view->grabWindow().save(u"%1/menu_picker_%2.png"_s.arg(dir, dark ? u"dark"_s : u"light"_s)));
        }
        AppAppearance::shared().setForcedDark(std::nullopt);

        type(u"tada"_s);
        QTRY_VERIFY(grid->property("count").toInt() > 0);
        key(Qt::Key_Down);
        QTRY_VERIFY(grid->hasActiveFocus());
        const QString emoji = view->activeFocusItem()->property("emoji").toString();
        QVERIFY(!emoji.isEmpty());
        key(Qt::Key_Return);
        // The menu's loader may drop it once closed.
        QTRY_VERIFY(!picker || !picker->isVisible());
        QTRY_VERIFY(chatList()->hasActiveFocus());
        QCOMPARE(chatList()->property("currentIndex").toInt(), at);
        QVERIFY2(focusedStop().name.startsWith(message.left(message.indexOf(u','))), qPrintable(focusedStop().name));
        auto* vm = item(u"chatView"_s)->property("viewModel").value<ChatViewModel*>();
        QVERIFY(vm);
        int reacted = 0;
        for (const Message& m : vm->messages()) {
            for (const ReactionSummary& r : m.reactions.value_or(QList<ReactionSummary>()))
                reacted += r.emoji == emoji ? int(r.count) : 0;
        }
        QCOMPARE(reacted, 1);
    }

    // A list longer than its view is read at its model's size: a reader
    // counts a list's items by its children, and a list view makes only the
    // rows near the view. Rows not made stand in, empty and off screen, in
    // their places; the sidebar's titles are not counted as items.
    void listsAreReadAtTheirModelsSize()
    {
        QVERIFY(openChat(u"chn_acme_dm_ada_lou"_s, QSize(1000, 420)));
        QQuickItem* sidebar = item(u"sidebarList"_s);
        QVERIFY(sidebar);
        auto* rows = qobject_cast<QAbstractItemModel*>(sidebar->property("model").value<QObject*>());
        QVERIFY(rows);
        const int kindRole = int(rows->roleNames().key("kind"));
        int entries = 0;
        for (int r = 0; r < rows->rowCount(); ++r)
            entries += rows->index(r, 0).data(kindRole).toInt() == int(SidebarRowsModel::Entry) ? 1 : 0;
        const int messages = chatList()->property("count").toInt();
        struct Case {
            QQuickItem* list;
            int items;
        };
        for (const Case& c : { Case { sidebar, entries }, Case { chatList(), messages } }) {
            QAccessibleInterface* list = accessibleOf(c.list);
            QVERIFY(list);
            int items = 0;
            int shown = 0;
            // Once the rows have faded in.
            QTRY_VERIFY(([&] {
                items = shown = 0;
                for (int i = 0; i < list->childCount(); ++i) {
                    QAccessibleInterface* row = list->child(i);
                    if (!row || !row->isValid() || list->indexOfChild(row) != i || row->parent() != list)
                        return false;
                    if (row->role() != QAccessible::ListItem)
                        continue;
                    ++items;
                    if (!row->state().invisible)
                        shown += row->text(QAccessible::Name).isEmpty() ? -1000 : 1;
                }
                return shown > 0;
            }()));
            QVERIFY2(shown < c.items,
                     qPrintable(u"%1: %2 of %3 shown"_s.arg(list->text(QAccessible::Name)).arg(shown).arg(c.items)));
            QCOMPARE(items, c.items);
        }
        // A conversation not made yet is heard as its row will be once made:
        // the last, below the fold, then scrolled to.
        QAccessibleInterface* list = accessibleOf(sidebar);
        const auto lastConversation = [&] {
            for (int i = list->childCount() - 1; i >= 0; --i) {
                if (list->child(i)->role() == QAccessible::ListItem)
                    return list->child(i);
            }
            return static_cast<QAccessibleInterface*>(nullptr);
        };
        QAccessibleInterface* standIn = lastConversation();
        QVERIFY(standIn && standIn->state().invisible);
        const QString spoken = standIn->text(QAccessible::Name);
        QVERIFY(!spoken.isEmpty());
        QMetaObject::invokeMethod(sidebar, "positionViewAtEnd");
        QTRY_VERIFY(lastConversation() && !lastConversation()->state().invisible);
        QCOMPARE(lastConversation()->text(QAccessible::Name), spoken);
    }

    // A focused message's own controls: Tab walks into its reactions before
    // leaving the list, Shift+Tab and Escape come back to the message, and
    // Return presses the focused one.
    void tabReachesAMessagesReactions()
    {
        QVERIFY(openChat(u"chn_acme_dm_ada_lou"_s));
        chatList()->forceActiveFocus(Qt::TabFocusReason);
        const QString message = focusedStop().name;
        // A reaction from the keyboard menu: its first quick reaction.
        key(Qt::Key_F10, Qt::ShiftModifier);
        QQuickItem* menu = nullptr;
        QTRY_VERIFY((menu = findQuickItem(view->contentItem(), u"menuBody"_s)) && menu->isVisible());
        QTRY_VERIFY(view->activeFocusItem() && menu->isAncestorOf(view->activeFocusItem()));
        key(Qt::Key_Return);
        QTRY_VERIFY(chatList()->hasActiveFocus());
        QQuickItem* newest = chatList()->property("currentItem").value<QQuickItem*>();
        QVERIFY(newest);

        key(Qt::Key_Tab);
        QPointer<QQuickItem> badge = view->activeFocusItem();
        QVERIFY(badge && newest->isAncestorOf(badge));
        QCOMPARE(focusedStop().role, QAccessible::Button);
        QVERIFY2(focusedStop().name.endsWith(u" 1"_s), qPrintable(focusedStop().name));
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusedStop(), (KeyStop { QAccessible::ListItem, message }));
        key(Qt::Key_Tab);
        QCOMPARE(view->activeFocusItem(), badge.data());
        key(Qt::Key_Escape);
        QCOMPARE(focusedStop(), (KeyStop { QAccessible::ListItem, message }));
        // Past the last control, the chain's next stop; back into the list,
        // the message itself, not the control it left.
        key(Qt::Key_Tab);
        key(Qt::Key_Tab);
        QCOMPARE(focusedStop().name, u"Message input"_s);
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusedStop(), (KeyStop { QAccessible::ListItem, message }));
        // Return on the reaction takes it back; the keys stay on the message.
        key(Qt::Key_Tab);
        QCOMPARE(view->activeFocusItem(), badge.data());
        key(Qt::Key_Return);
        QTRY_VERIFY(!badge || !badge->isVisible());
        QTRY_COMPARE(focusedStop(), (KeyStop { QAccessible::ListItem, message }));
    }

    // A message sent while the list's place is the newest takes that place:
    // Shift+Tab from the field reads the message just sent.
    void sentMessageIsTheListsStop()
    {
        QVERIFY(openChat(u"chn_acme_dm_ada_lou"_s));
        QVERIFY(sendAndStepBack(u"hello"_s));
        // The first of today: after the day's words.
        QVERIFY2(focusedStop().name.startsWith(u"Today, "_s + userName(u"usr_ada"_s) + u", hello"_s),
                 qPrintable(focusedStop().name));
    }

    // The links in a message's text are stops of the message's own, in the
    // text's order before its card (made for the first link only): Tab from
    // the message reaches each, read as a link by its text, and Return
    // opens it.
    void linksInTextOpenByKeys()
    {
        FakeUrlOpener opener;
        BubblePresenter::setUrlOpener(&opener);
        const auto restore = qScopeGuard([] { BubblePresenter::setUrlOpener(nullptr); });
        QVERIFY(openChat(u"chn_acme_dm_ada_lou"_s));
        QVERIFY(sendAndStepBack(u"see https://example.com/plan and https://example.org/notes"_s));
        QVERIFY2(focusedStop().name.contains(u"https://example.org/notes"_s), qPrintable(focusedStop().name));
        key(Qt::Key_Tab);
        QCOMPARE(focusedStop(), (KeyStop { QAccessible::Link, u"https://example.com/plan"_s }));
        key(Qt::Key_Tab);
        QCOMPARE(focusedStop(), (KeyStop { QAccessible::Link, u"https://example.org/notes"_s }));
        key(Qt::Key_Return);
        QTRY_COMPARE(opener.opened, QList<QUrl> { QUrl(u"https://example.org/notes"_s) });
        // Shift+Tab walks back to the message.
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusedStop().role, QAccessible::ListItem);
    }

    // F6 and Shift+F6 go round the sidebar, the messages and the composer.
    void f6MovesBetweenThePanes()
    {
        QVERIFY(openChat(u"chn_acme_dm_ada_lou"_s));
        key(Qt::Key_F6);
        QCOMPARE(focusedStop().role, QAccessible::ListItem);
        QVERIFY(item(u"sidebarList"_s)->hasActiveFocus());
        key(Qt::Key_F6);
        QVERIFY(chatList()->hasActiveFocus());
        key(Qt::Key_F6, Qt::ShiftModifier);
        QVERIFY(item(u"sidebarList"_s)->hasActiveFocus());
        key(Qt::Key_F6, Qt::ShiftModifier);
        QCOMPARE(focusedStop().name, u"Message input"_s);
    }

    // The sidebar's list: the arrows pass over titles, Home and End reach
    // its ends, Return opens the focused row and the menu key opens its menu.
    void sidebarListKeys()
    {
        QVERIFY(openChat(u"chn_acme_dm_ada_lou"_s, QSize(1200, 1100)));
        QQuickItem* list = item(u"sidebarList"_s);
        list->forceActiveFocus(Qt::TabFocusReason);
        const int start = list->property("currentIndex").toInt();
        const QString first = focusedStop().name;
        key(Qt::Key_Down);
        QVERIFY(list->property("currentIndex").toInt() > start);
        QVERIFY(focusedStop().name != first);
        QCOMPARE(focusedStop().role, QAccessible::ListItem);
        key(Qt::Key_Up);
        QCOMPARE(focusedStop().name, first);
        key(Qt::Key_Home);
        const QString top = focusedStop().name;
        key(Qt::Key_Up);
        QCOMPARE(focusedStop().name, top);
        key(Qt::Key_End);
        QCOMPARE(focusedStop().role, QAccessible::ListItem);
        const int last = list->property("currentIndex").toInt();
        QCOMPARE(last, list->property("count").toInt() - 1);

        // Return opens the focused row's conversation, whose composer then
        // takes the keys as any newly shown one does.
        key(Qt::Key_Home);
        const QString opened = focusedStop().name;
        key(Qt::Key_Return);
        QTRY_VERIFY(model()->selectedConversationId() != u"chn_acme_dm_ada_lou"_s);
        QTRY_COMPARE(focusedStop().name, u"Message input"_s);
        // Back in the list, the open row has the keys, read again without
        // the unread count it had. The top row is a channel's, which carries
        // no selected trait: the window's selection is its own.
        const QString selected = model()->selectedConversationId();
        list->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(!focusedStop().name.isEmpty());
        QVERIFY2(opened.startsWith(focusedStop().name), qPrintable(focusedStop().name));
        QCOMPARE(model()->selectedConversationId(), selected);
        const QString row = focusedStop().name;

        // The row's menu takes the keys and Escape gives them back.
        key(Qt::Key_Menu);
        QTRY_VERIFY(view->activeFocusItem() && !list->hasActiveFocus());
        key(Qt::Key_Escape);
        QTRY_VERIFY(list->hasActiveFocus());
        QCOMPARE(focusedStop().name, row);

        // The members' list counts its rows, not the conversation rows it
        // keeps for reuse.
        item(u"membersButton"_s)->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Space);
        QAccessibleInterface* members = accessibleOf(list);
        QTRY_COMPARE(members->text(QAccessible::Name), u"Team Members"_s);
        QTRY_VERIFY(list->property("count").toInt() > 1);
        QTest::qWait(300);
        QCOMPARE(members->childCount(), list->property("count").toInt());
    }

    // The messages as a reader walks them: a list of items in the order
    // drawn, oldest first, each named by its author (the user's own by the
    // user's name), text and time, the first of its day by the divider's
    // words first (the dividers are no items); the arrows move between them.
    // The list counts its rows and nothing else.
    void messagesReadInOrderWithAuthors()
    {
        QVERIFY(openChat(u"chn_acme_dm_ada_lou"_s));
        const QString lou = userName(u"usr_lou"_s);
        const QString ada = userName(u"usr_ada"_s);
        QQuickItem* list = chatList();
        QAccessibleInterface* listIface = accessibleOf(list);
        QCOMPARE(listIface->role(), QAccessible::List);
        QCOMPARE(listIface->text(QAccessible::Name), u"Messages"_s);

        QList<QAccessibleInterface*> items;
        QTRY_VERIFY(([&] {
            items.clear();
            QList<QAccessibleInterface*> pending = { listIface };
            // Through the list's content to the rows' items, in reading order.
            std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* at) {
                for (int i = 0; i < at->childCount(); ++i) {
                    QAccessibleInterface* child = at->child(i);
                    if (!child || child->state().invisible)
                        continue;
                    if (child->role() == QAccessible::ListItem || child->role() == QAccessible::Separator)
                        items << child;
                    else
                        visit(child);
                }
            };
            visit(listIface);
            // The rows are put in order on the turn after they move.
            return items.size() >= 6 && std::is_sorted(items.cbegin(), items.cend(), [](auto* a, auto* b) {
                       return a->rect().y() < b->rect().y();
                   });
        }()));
        QStringList names;
        qreal lastY = -1e9;
        int messages = 0;
        QQuickItem* divider = item(u"dateSeparatorText"_s);
        QVERIFY(divider);
        const QString drawnDay = divider->property("text").toString();
        const QString day = drawnDay.at(0) + drawnDay.mid(1).toLower() + u", "_s;
        for (QAccessibleInterface* i : items) {
            names << i->text(QAccessible::Name);
            const qreal y = i->rect().y();
            QVERIFY2(y >= lastY, qPrintable(names.join(u" | "_s)));
            lastY = y;
            QCOMPARE(i->role(), QAccessible::ListItem);
            QString name = i->text(QAccessible::Name);
            if (messages++ == 0) {
                QVERIFY2(name.startsWith(day), qPrintable(name));
                name = name.mid(day.size());
            }
            QVERIFY2(name.startsWith(lou + u", "_s) || name.startsWith(ada + u", "_s), qPrintable(name));
        }
        QCOMPARE(messages, 6);
        QCOMPARE(listIface->childCount(), messages);
        QVERIFY2(items.last()->text(QAccessible::Name).startsWith(lou + u", "_s), qPrintable(names.join(u" | "_s)));
        // The user's own carry their delivery in the description.
        bool ownDescribed = false;
        for (QAccessibleInterface* i : items) {
            if (i->text(QAccessible::Name).contains(ada + u", "_s))
                ownDescribed = ownDescribed || !i->text(QAccessible::Description).isEmpty();
        }
        QVERIFY(ownDescribed);

        // Up is the older message, Down the newer; the keys end at the ends.
        list->forceActiveFocus(Qt::TabFocusReason);
        const QString newest = focusedStop().name;
        QCOMPARE(newest, items.last()->text(QAccessible::Name));
        key(Qt::Key_Down);
        QCOMPARE(focusedStop().name, newest);
        key(Qt::Key_Up);
        QCOMPARE(focusedStop().name, items[items.size() - 2]->text(QAccessible::Name));
        key(Qt::Key_Down);
        QCOMPARE(focusedStop().name, newest);
    }

    // Shift+F10 opens the focused message's menu with the keys in it;
    // Escape closes it and gives them back to the message.
    void keyboardMenuTakesTheKeysAndGivesThemBack()
    {
        QVERIFY(openChat(u"chn_acme_dm_ada_lou"_s));
        chatList()->forceActiveFocus(Qt::TabFocusReason);
        const QString message = focusedStop().name;
        key(Qt::Key_F10, Qt::ShiftModifier);
        QQuickItem* panel = nullptr;
        QTRY_VERIFY((panel = findQuickItem(view->contentItem(), u"menuBody"_s)));
        QTRY_VERIFY(panel->isVisible());
        QTRY_VERIFY(view->activeFocusItem() && panel->isAncestorOf(view->activeFocusItem()));
        QCOMPARE(focusedStop().role, QAccessible::Button);
        key(Qt::Key_Escape);
        QTRY_VERIFY(chatList()->hasActiveFocus());
        QCOMPARE(focusedStop().name, message);
    }

    // The emoji picker takes the keys at its search field; Escape closes it
    // and the emoji button has them again. Reopened from the field by keys
    // alone, an emoji found and picked lands at the text's end, the picker
    // closes and the keys go back where they came from.
    void emojiPickerTakesTheKeys()
    {
        QVERIFY(openChat(u"chn_acme_dm_ada_lou"_s));
        QQuickItem* button = item(u"emojiButton"_s);
        QQuickItem* field = item(u"composerTextArea"_s);
        button->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Space);
        QQuickItem* search = nullptr;
        QTRY_VERIFY((search = findQuickItem(view->contentItem(), u"emojiSearch"_s)));
        QTRY_VERIFY(search->hasActiveFocus());
        key(Qt::Key_A);
        QCOMPARE(field->property("text").toString(), QString());
        key(Qt::Key_Escape);
        QTRY_VERIFY(!search->isVisible());
        QTRY_VERIFY(button->hasActiveFocus());

        for (int i = 0; i < 4 && !field->hasActiveFocus(); ++i)
            key(Qt::Key_Backtab, Qt::ShiftModifier);
        QTRY_COMPARE(focusedStop().name, u"Message input"_s);
        type(u"hi"_s);
        key(Qt::Key_Home);
        for (int i = 0; i < 4 && !button->hasActiveFocus(); ++i)
            key(Qt::Key_Tab);
        QVERIFY(button->hasActiveFocus());
        key(Qt::Key_Return);
        QTRY_VERIFY(search->isVisible() && search->hasActiveFocus());
        QCOMPARE(search->property("text").toString(), QString());
        type(u"tada"_s);
        QQuickItem* grid = findQuickItem(view->contentItem(), u"emojiGrid"_s);
        QVERIFY(grid);
        QTRY_VERIFY(grid->property("count").toInt() > 0);
        key(Qt::Key_Down);
        QTRY_VERIFY(grid->hasActiveFocus());
        const QString emoji = view->activeFocusItem()->property("emoji").toString();
        QVERIFY(!emoji.isEmpty());
        QVERIFY(focusedStop().role == QAccessible::Button || focusedStop().role == QAccessible::ListItem);
        QVERIFY2(!focusedStop().name.isEmpty(), "a picked emoji's stop has a name");
        key(Qt::Key_Return);
        QTRY_VERIFY(!search->isVisible());
        QCOMPARE(field->property("text").toString(), u"hi"_s + emoji);
        QTRY_VERIFY(button->hasActiveFocus());
    }

    // A staged picture taken back by keys alone: each tile's remove button
    // is a named stop before the field; pressed, that tile goes, and the keys
    // rest on a named stop (the next tile's button, then the field), never
    // on nothing.
    void stagedTileRemovesByKeys()
    {
        QVERIFY(openChat(u"chn_acme_dm_ada_lou"_s));
        auto* screen
            = qobject_cast<ChatScreenController*>(item(u"chatView"_s)->property("controller").value<QObject*>());
        QVERIFY(screen);
        QImage picture(32, 32, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        screen->handlePasteImage(picture);
        screen->handlePasteImage(picture);
        QQuickItem* tiles = nullptr;
        QTRY_VERIFY((tiles = item(u"attachmentTiles"_s)) && tiles->property("count").toInt() == 2);
        // The tiles' buttons, shown: the list makes them at its next layout
        // and the strip shows from its first frame of sliding in. On a busy
        // machine both came after the count, and Shift+Tab passed them by.
        const auto buttons = [&] {
            int n = 0;
            for (QQuickItem* slot : tiles->property("contentItem").value<QQuickItem*>()->childItems()) {
                const QQuickItem* button = findQuickItem(slot, u"tileRemovePress"_s);
                n += button && button->isVisible() ? 1 : 0;
            }
            return n;
        };
        QTRY_COMPARE(buttons(), 2);
        QQuickItem* field = item(u"composerTextArea"_s);
        field->forceActiveFocus(Qt::TabFocusReason);
        for (const int left : { 1, 0 }) {
            QStringList passed { focusedItemText() };
            for (int i = 0; i < 6 && focusedStop().name != u"Remove attachment"_s; ++i) {
                key(Qt::Key_Backtab, Qt::ShiftModifier);
                passed << focusedItemText();
            }
            QVERIFY2(focusedStop() == (KeyStop { QAccessible::Button, u"Remove attachment"_s }),
                     qPrintable(passed.join(u" < "_s)));
            key(Qt::Key_Space);
            QTRY_COMPARE(screen->stagedAttachments().size(), left);
            // Once the removed tile has faded and gone.
            QTRY_COMPARE(buttons(), left);
            QVERIFY(view->activeFocusItem());
            const KeyStop rest = focusedStop();
            QVERIFY2(!rest.name.isEmpty(), qPrintable(view->activeFocusItem()->objectName()));
            QVERIFY2(left == 0 ? field->hasActiveFocus() : rest.name == u"Remove attachment"_s, qPrintable(rest.name));
        }
    }

    // The group panel of a channel Ada owns, open, with its members listed.
    QObject* openGroupPanel(const QString& conversationId)
    {
        if (!openChat(conversationId))
            return nullptr;
        QObject* screen = item(u"chatView"_s)->property("controller").value<QObject*>();
        screen->setProperty("showGroupInfo", true);
        if (!QTest::qWaitFor(
                [&] { return item(u"memberList"_s) && item(u"memberList"_s)->property("count").toInt() > 1; },
                5000 * kSlowdown))
            return nullptr;
        // Once it has slid all the way in.
        QQuickItem* panel = item(u"groupInfoPanel"_s);
        qreal was = -1;
        const bool settled = QTest::qWaitFor(
            [&] {
                const qreal at = panel->mapToScene(QPointF(panel->width(), 0)).x();
                const bool still = qFuzzyCompare(at, was) && at <= view->width() + 1;
                was = at;
                return still;
            },
            5000 * kSlowdown);
        return settled ? screen : nullptr;
    }
    QQuickItem* popped(const QString& name) const { return findQuickItem(view->contentItem(), name); }

    // The feedback sheet, opened by keys, gives them back to the button that
    // opened it however it closes, as a confirmation does: sent, they fell
    // to the sidebar's first row.
    void feedbackGivesTheKeysBack_data()
    {
        QTest::addColumn<bool>("sent");
        QTest::newRow("sent") << true;
        QTest::newRow("escaped") << false;
    }
    void feedbackGivesTheKeysBack()
    {
        QFETCH(bool, sent);
        QVERIFY(openChat(u"chn_acme_dm_ada_lou"_s));
        QQuickItem* button = item(u"feedbackButton"_s);
        QVERIFY(button);
        button->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Return);
        QQuickItem* sheet = nullptr;
        QTRY_VERIFY((sheet = findQuickItem(view->contentItem(), u"feedbackView"_s)) && sheet->isVisible()
                    && view->activeFocusItem() && sheet->isAncestorOf(view->activeFocusItem()));
        if (sent) {
            type(u"The list jumps."_s);
            for (int i = 0; i < 8 && focusedStop().name != u"Submit"_s; ++i)
                key(Qt::Key_Tab);
            QCOMPARE(focusedStop().name, u"Submit"_s);
            key(Qt::Key_Return);
            // Sent, the sheet closes a moment later on the state's clock.
            QObject* sending = sheet->property("model").value<QObject*>();
            QTRY_VERIFY(sending && sending->property("succeeded").toBool());
            f->clock.advance(FeedbackViewModel::kDismissDelayMs);
        } else {
            key(Qt::Key_Escape);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!findQuickItem(view->contentItem(), u"feedbackView"_s), 5000);
        QTRY_VERIFY(button->hasActiveFocus());
        QCOMPARE(focusedStop().name, u"Send Feedback"_s);
    }

    // A member removed by keys: the row's menu, then the confirmation over
    // it, which has the keys at Cancel, is read with its title, keeps Tab
    // and takes Escape; closed, it gives them back to the row. The delete
    // confirmation and the add-member sheet take them as they open too.
    void confirmationsTakeTheKeys()
    {
        QVERIFY(openGroupPanel(u"chn_acme_leads"_s));
        QQuickItem* members = item(u"memberList"_s);
        members->forceActiveFocus(Qt::TabFocusReason);
        QString ben;
        for (int i = 0; i < 4 && !focusedStop().name.startsWith(u"Ben Demo"_s); ++i)
            key(Qt::Key_Down);
        ben = focusedStop().name;
        QVERIFY2(ben.startsWith(u"Ben Demo"_s), qPrintable(ben));
        key(Qt::Key_F10, Qt::ShiftModifier);
        QQuickItem* entry = nullptr;
        QTRY_VERIFY((entry = popped(u"removeFromGroupItem"_s)) && entry->isVisible());
        QTRY_VERIFY(view->activeFocusItem() && view->activeFocusItem() != members
                    && !members->isAncestorOf(view->activeFocusItem()));
        if (!entry->hasActiveFocus())
            key(Qt::Key_Down);
        QTRY_VERIFY(entry->hasActiveFocus());
        key(Qt::Key_Return);
        QQuickItem* cancel = nullptr;
        QTRY_VERIFY((cancel = popped(u"confirmCancel"_s)) && cancel->isVisible());
        QTRY_COMPARE(focusedStop(), (KeyStop { QAccessible::Button, u"Cancel"_s }));
        // Past the menu's closing, the keys stay.
        QTest::qWait(300);
        QCOMPARE(focusedStop(), (KeyStop { QAccessible::Button, u"Cancel"_s }));
        QCOMPARE(dialogsAround(focusedInterface(view.get())), QStringList { u"Remove Ben Demo?"_s });
        key(Qt::Key_Tab);
        QCOMPARE(focusedStop(), (KeyStop { QAccessible::Button, u"Remove"_s }));
        key(Qt::Key_Tab);
        QCOMPARE(focusedStop(), (KeyStop { QAccessible::Button, u"Cancel"_s }));
        key(Qt::Key_Escape);
        QTRY_VERIFY(!cancel->isVisible());
        QTRY_COMPARE(focusedStop().name, ben);
        QVERIFY(members->hasActiveFocus());

        // The group's delete button, pressed by keys.
        QQuickItem* deleteButton = item(u"deleteButton"_s);
        QVERIFY(deleteButton && deleteButton->isVisible());
        QQuickItem* deletePress = deleteButton->childItems().last();
        deletePress->forceActiveFocus(Qt::TabFocusReason);
        const QString deleteLabel = focusedStop().name;
        key(Qt::Key_Return);
        QTRY_COMPARE(focusedStop(), (KeyStop { QAccessible::Button, u"Cancel"_s }));
        QCOMPARE(dialogsAround(focusedInterface(view.get())), QStringList { u"Delete this channel?"_s });
        key(Qt::Key_Escape);
        QTRY_COMPARE(focusedStop().name, deleteLabel);

        // The add-member sheet: the keys in its search, back to Add.
        QQuickItem* addPress = item(u"addButton"_s)->childItems().last();
        addPress->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Return);
        QQuickItem* search = nullptr;
        QTRY_VERIFY((search = popped(u"memberSearch"_s)) && search->hasActiveFocus());
        QCOMPARE(dialogsAround(focusedInterface(view.get())), QStringList { u"Add member"_s });
        key(Qt::Key_Escape);
        QTRY_VERIFY(!search->isVisible());
        QTRY_COMPARE(focusedStop().name, u"Add member"_s);
    }

    // The rename pencil: by keys or by the pointer, the name field has the
    // keys with its text selected, and what is typed is the name, never a
    // message; Escape gives up and Return saves, the keys back on the pencil.
    void renameTakesTheKeys()
    {
        QObject* screen = openGroupPanel(u"chn_acme_leads"_s);
        QVERIFY(screen);
        QQuickItem* composer = item(u"composerTextArea"_s);
        QQuickItem* nameField = item(u"nameField"_s);
        QQuickItem* pencil = item(u"editButton"_s)->childItems().last();
        QVERIFY(nameField && pencil);
        const int posts = chatList()->property("count").toInt();
        pencil->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Return);
        QTRY_VERIFY(nameField->hasActiveFocus());
        QCOMPARE(nameField->property("selectedText").toString(), u"leads"_s);
        type(u"x"_s);
        QCOMPARE(nameField->property("text").toString(), u"x"_s);
        key(Qt::Key_Escape);
        QTRY_VERIFY(!nameField->isVisible());
        QTRY_VERIFY(pencil->hasActiveFocus());
        QCOMPARE(item(u"groupName"_s)->property("text").toString(), u"leads"_s);

        // Clicked while the composer has the keys.
        composer->forceActiveFocus(Qt::TabFocusReason);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, pencil->mapToScene(QPointF(13, 13)).toPoint());
        QTRY_VERIFY(nameField->hasActiveFocus());
        type(u"crew"_s);
        key(Qt::Key_Return);
        QTRY_COMPARE(item(u"groupName"_s)->property("text").toString(), u"crew"_s);
        QTRY_VERIFY(pencil->hasActiveFocus());
        QCOMPARE(composer->property("text").toString(), QString());
        QTest::qWait(200);
        QCOMPARE(chatList()->property("count").toInt(), posts);

        // Saved by its button, which is off while the save runs: the keys
        // wait in the name field, then go back to the pencil.
        key(Qt::Key_Return);
        QTRY_VERIFY(nameField->hasActiveFocus());
        type(u"hq"_s);
        key(Qt::Key_Tab);
        key(Qt::Key_Tab);
        QTRY_COMPARE(view->activeFocusItem()->property("label").toString(), u"Save"_s);
        key(Qt::Key_Return);
        QTRY_COMPARE(item(u"groupName"_s)->property("text").toString(), u"hq"_s);
        QTRY_VERIFY(pencil->hasActiveFocus());
        QTest::qWait(200);
        QVERIFY(pencil->hasActiveFocus());
        QCOMPARE(composer->property("text").toString(), QString());
    }

    // States as states: the send button is off while there is nothing to
    // send (disabled, no keyboard stop, the same name); a reader presses it
    // once it is on; the appearance choices are radio buttons, exactly one
    // checked.
    void statesAreStates()
    {
        QVERIFY(openChat(u"chn_acme_dm_ada_lou"_s));
        QQuickItem* target = item(u"sendKeyTarget"_s);
        QAccessibleInterface* send = accessibleOf(target);
        QVERIFY(send);
        QCOMPARE(send->role(), QAccessible::Button);
        QCOMPARE(send->text(QAccessible::Name), u"Send message"_s);
        QVERIFY(send->state().disabled);
        // A reader's press does nothing while it is off.
        QVERIFY(send->actionInterface());
        send->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        type(u"hi"_s);
        QTRY_VERIFY(!send->state().disabled);
        QCOMPARE(send->text(QAccessible::Name), u"Send message"_s);
        // In the tree a reader walks: its parent lists it among its children.
        QVERIFY(send->parent() && send->parent()->indexOfChild(send) >= 0);
        send->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(item(u"composerTextArea"_s)->property("text").toString(), QString());

        model()->showSettingsPage();
        QQuickItem* system = nullptr;
        QTRY_VERIFY((system = item(u"pill_System"_s)));
        int checked = 0;
        for (const QString& name : { u"pill_System"_s, u"pill_Light"_s, u"pill_Dark"_s }) {
            QAccessibleInterface* pill = accessibleOf(item(name));
            QVERIFY2(pill, qPrintable(name));
            // Their checked state is given to readers only while one is
            // listening: tst_main_window_bus reads it on the bus.
            QCOMPARE(pill->role(), QAccessible::RadioButton);
            checked += item(name)->property("checked").toBool();
        }
        QCOMPARE(checked, 1);
        // The settings page's first control has the keys as it opens; Escape
        // closes it, and the settings button has them: the chat's composer,
        // shown again, leaves them there past its own late take.
        QQuickItem* page = findQuickItem(view->rootObject(), u"settingsPage"_s);
        QVERIFY(page);
        QTRY_VERIFY(page->isAncestorOf(view->activeFocusItem()));
        QVERIFY(view->activeFocusItem()->activeFocusOnTab());
        key(Qt::Key_Escape);
        QTRY_VERIFY(model()->detail() != MainWindowModel::Detail::Settings);
        QTRY_COMPARE(focusedStop().name, u"Settings"_s);
        QTRY_VERIFY(item(u"composerTextArea"_s));
        QTest::qWait(400);
        QCOMPARE(focusedStop().name, u"Settings"_s);
        // A chat opened afterwards still gives its composer the keys.
        item(u"sidebarList"_s)->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Down);
        key(Qt::Key_Return);
        QTRY_COMPARE(focusedStop().name, u"Message input"_s);
    }

    // The focus ring on a sidebar row, a message, the send button, the
    // user's own message, an emoji in the picker and the group panel, light
    // and dark, written under <build>/screenshots/<backend>/.
    void focusRingShots()
    {
        QVERIFY(openChat(u"chn_acme_dm_ada_lou"_s));
        type(u"hi"_s);
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/") + shotsBackend();
        QDir().mkpath(dir);
        const QList<std::pair<QString, QQuickItem*>> targets {
            { u"sidebar_row"_s, item(u"sidebarList"_s) },
            { u"message"_s, chatList() },
            { u"send_button"_s, item(u"sendKeyTarget"_s) },
        };
        const auto shoot = [&](const QString& name) {
            for (const bool dark : { false, true }) {
                AppAppearance::shared().setForcedDark(dark);
                QTest::qWait(300);
                const QImage image = view->grabWindow();
                QVERIFY(!image.isNull());
                QVERIFY(image.save(u"%1/focus_ring_%2_%3.png"_s.arg(dir, name, dark ? u"dark"_s : u"light"_s)));
            }
            AppAppearance::shared().setForcedDark(std::nullopt);
        };
        for (const auto& [name, target] : targets) {
            target->forceActiveFocus(Qt::TabFocusReason);
            shoot(name);
        }
        // The user's own orange bubble, the newest once sent.
        const int before = chatList()->property("count").toInt();
        item(u"composerTextArea"_s)->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Return);
        QTRY_COMPARE(chatList()->property("count").toInt(), before + 1);
        chatList()->forceActiveFocus(Qt::TabFocusReason);
        shoot(u"own_message"_s);
        // An emoji in the composer's picker, reached by Down from its search.
        item(u"emojiButton"_s)->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Return);
        QQuickItem* search = nullptr;
        // In the window's overlay, not under the view.
        const auto popped = [&](const QString& name) { return findQuickItem(view->contentItem(), name); };
        QTRY_VERIFY((search = popped(u"emojiSearch"_s)) && search->hasActiveFocus());
        shoot(u"emoji_search"_s);
        key(Qt::Key_Down);
        QTRY_VERIFY(popped(u"emojiGrid"_s)->hasActiveFocus());
        key(Qt::Key_Right);
        shoot(u"emoji_cell"_s);
        key(Qt::Key_Escape);
        // A link in a message's text.
        item(u"composerTextArea"_s)->forceActiveFocus(Qt::TabFocusReason);
        type(u"read https://example.com/a and https://example.org/b"_s);
        key(Qt::Key_Return);
        QTRY_COMPARE(chatList()->property("count").toInt(), before + 2);
        chatList()->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Tab);
        QTRY_COMPARE(focusedStop().role, QAccessible::Link);
        shoot(u"text_link"_s);

        // The group panel's first stop, reached by Tab from the header.
        model()->selectConversation(u"chn_acme_crew"_s);
        QObject* screen = nullptr;
        QTRY_VERIFY(
            (screen = item(u"chatView"_s) ? item(u"chatView"_s)->property("controller").value<QObject*>() : nullptr));
        QTRY_VERIFY(item(u"infoButton"_s));
        // After the new chat's composer has taken the keys, as it does once.
        QTRY_VERIFY(view->activeFocusItem() && view->activeFocusItem()->objectName() == u"composerTextArea"_s);
        screen->setProperty("showGroupInfo", true);
        QQuickItem* panel = nullptr;
        QTRY_VERIFY((panel = item(u"groupInfoPanel"_s)));
        item(u"infoButton"_s)->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Tab);
        QVERIFY(panel->isAncestorOf(view->activeFocusItem()));
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            QTest::qWait(500);
            const QImage image = view->grabWindow();
            QVERIFY(image.save(u"%1/focus_ring_group_panel_%2.png"_s.arg(dir, dark ? u"dark"_s : u"light"_s)));
        }
        AppAppearance::shared().setForcedDark(std::nullopt);
    }
};

ZELK_TEST_MAIN(TestMainWindowKeyboard)
#include "tst_main_window_keyboard.moc"
