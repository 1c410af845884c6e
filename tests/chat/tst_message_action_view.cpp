// The action menu on the chat screen in an offscreen window over the signed
// in application state: a right click opens it beside the bubble, Escape and
// a click outside close it, its rows act on the conversation, and the panel
// follows its content; with the screenshots of each state.
#include "platform/Appearance.h"
#include "support/QuickScreen.h"
#include "support/Screenshots.h"
#include "support/SignedInFixture.h"
#include "support/SteppedAnimations.h"

#include "api/ConversationService.h"
#include "chat/ChatScreenController.h"
#include "chat/ChatSharedState.h"
#include "chat/ChatViewModel.h"
#include "chat/MessageActionMenuModel.h"
#include "chat/MessageActionPanel.h"
#include "emoji/EmojiViewModels.h"
#include "session/ConversationRepository.h"
#include "session/EmojiRegistryStore.h"
#include "ui/AppAppearance.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include "ChatScreenPlugins.h"
#include "support/TestMain.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// init() posts the own message into this group, and open() waits until that message's bubble is
// drawn.
const QString kActionCrew = u"chn_acme_crew"_s;

// Counts the Escape presses that reach an item.
class EscapeCounter final : public QObject {
public:
    int count = 0;

protected:
    // Returning false lets the event travel on to the watched item, so counting changes nothing.
    // Releases are ignored, so one key click counts once.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            ++count;
        return false;
    }
};

} // namespace

// Each case gets a fresh server, application state and session from init(), then calls open() to
// load the chat screen. The helpers below reach through the loaded view, so they may be called
// only after open() has created it. Checks combine the controller's state with the drawn items,
// since a panel can exist before its item is visible.
class TestMessageActionView : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInFixture> f;
    // The screen is handed raw pointers to the application state and the conversation, so it must
    // go before the fixture. cleanup() resets it first, and the member order gives the same result
    // on destruction.
    std::unique_ptr<QQuickView> view;
    QString ownId;

    QQuickItem* item(const QString& name) const { return findQuickItem(view->contentItem(), name); }
    ChatScreenController* screen() const
    {
        return view->rootObject()->findChild<ChatScreenController*>(u"chatScreenController"_s);
    }
    ChatViewModel* vm() const { return screen()->viewModel(); }
    MessageActionPanel* panel() const { return screen()->actionPanel(); }
    // Climbs two levels from the menu's body to the item whose position, size and opacity the
    // cases measure. Null while no menu body is in the window.
    QQuickItem* popupItem() const
    {
        QQuickItem* menu = item(u"menuBody"_s);
        return menu ? menu->parentItem()->parentItem() : nullptr;
    }
    bool menuShows() const
    {
        QQuickItem* p = popupItem();
        return panel() && p && p->isVisible();
    }

    // The drawn bubble of a message, found among the list's rows.
    QQuickItem* bubbleOf(const QString& messageId) const
    {
        // Depth first search with an explicit stack. Skipping an invisible or pooled item drops
        // its whole subtree, so a recycled row that still carries an old message can't match.
        QList<QQuickItem*> pending { item(u"chatList"_s) };
        while (!pending.isEmpty()) {
            QQuickItem* next = pending.takeLast();
            // Rows kept for reuse stay children of the list, only culled.
            if (!next->isVisible() || next->property("pooled").toBool())
                continue;
            const QVariant message = next->property("message");
            // The row is matched by message id, but the inner "bubble" item is returned, so that
            // clicks and measurements refer to the bubble itself.
            if (next->objectName() == u"messageBubble"_s && message.toMap().value(u"id"_s).toString() == messageId)
                return findQuickItem(next, u"bubble"_s);
            pending.append(next->childItems());
        }
        return nullptr;
    }
    QPoint centreOf(QQuickItem* target) const
    {
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }
    void rightClick(const QString& messageId)
    {
        // A message with no drawn row gives null here. QVERIFY2 then returns from this helper
        // only, with the failure recorded, and the calling case carries on.
        QQuickItem* bubble = bubbleOf(messageId);
        QVERIFY2(bubble, qPrintable(messageId));
        QTest::mouseClick(view.get(), Qt::RightButton, {}, centreOf(bubble));
    }
    void click(QQuickItem* target) { QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(target)); }
    QString othersMessageId() const
    {
        // Walks from the end of the list and skips deleted messages and ada's own. An empty string
        // means there is no such message, which open() treats as not ready yet.
        for (auto it = vm()->messages().crbegin(); it != vm()->messages().crend(); ++it) {
            if (it->authorId != u"usr_ada"_s && !it->deletedAt)
                return it->id;
        }
        return QString();
    }

    // Returns false when the conversation is unknown, the screen fails to load, or the wait runs
    // out. On success loading is over, the own bubble is drawn and a message by someone else
    // exists, so cases can right click straight away.
    bool open(const QString& conversationId, QSize size = QSize(900, 640))
    {
        const ConversationPtr c = f->state->conversationRepository().conversationById(conversationId);
        if (!c)
            return false;
        view = showQuickScreen(QUrl(u"qrc:/qt/qml/Zelk/Chat/ChatView.qml"_s),
                               { { u"appState"_s, QVariant::fromValue<QObject*>(f->state.get()) },
                                 { u"conversation"_s, QVariant::fromValue<QObject*>(c.get()) },
                                 { u"currentUserId"_s, f->state->currentUserId() } },
                               size, QColor(Qt::transparent));
        if (!view || !screen() || !vm())
            return false;
        return QTest::qWaitFor([&] { return !vm()->isLoading() && bubbleOf(ownId) && !othersMessageId().isEmpty(); },
                               5000 * kSlowdown);
    }
    void scriptReaders(int delayMs)
    {
        // The second reader has neither name nor gradient, which covers an entry with only an
        // email to show. The first read time lies 330 s back, in the middle of a minute: up to 29
        // s of running still leaves it at five whole minutes.
        const QJsonArray readers {
            QJsonObject { { "userId", "usr_ben" },
                          { "name", "Ben Ode" },
                          { "email", "ben@acme.test" },
                          { "avatarGradient", "sunset" },
                          { "readAt", QDateTime::currentDateTimeUtc().addSecs(-330).toString(Qt::ISODateWithMs) } },
            QJsonObject { { "userId", "usr_kim" },
                          { "email", "kim@acme.test" },
                          { "readAt", QDateTime::currentDateTimeUtc().addSecs(-7200).toString(Qt::ISODateWithMs) } },
        };
        devserver::HttpReply reply = devserver::HttpReply::json(200, readers);
        // The delay holds the reply back so that a case can see the menu with its loading row
        // before the readers arrive.
        reply.delayMs = delayMs;
        f->harness.script(u"/api/rpc/conversation/read-by"_s, reply);
    }
    bool shoot(const QString& stem)
    {
        QTest::qWait(200);
        // Passes a way to grab the window instead of one finished image, so that a picture can be
        // taken for each appearance.
        return saveLightAndDarkByBackend([&] { return view->grabWindow(); }, QStringLiteral(ZELK_SCREENSHOT_DIR),
                                         u"action_menu_"_s + stem);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Sends the standard paths to Qt's test locations, away from the user's real data.
        QStandardPaths::setTestModeEnabled(true);
        // The graphics API has to be chosen before the first Quick window is created, hence here
        // and not in init(). Setting the environment variable leaves Qt's own choice in place.
        if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // A fake colour scheme stands in for the desktop's, so the pictures don't depend on the
        // machine's own setting.
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
    void init()
    {
        // Settings and the shared chat state outlive a case, so both are cleared before anything
        // is built on them.
        QSettings().clear();
        f = std::make_unique<SignedInFixture>();
        ChatSharedState::instance().reset();
        // The shared client must point at this case's server, which is new each time. The session
        // is then created on that server and its token given to the client, so that its requests
        // count as ada's.
        APIClient& shared
            = APIClient::resetShared({ f->harness.server.baseUrl(), f->harness.keychain, ApiHarness::kTimeout });
        runTask(shared.setSessionToken(f->harness.server.state().createSession(u"usr_ada"_s).token));
        // The user's own latest message in the group.
        ConversationService service(*f->harness.client);
        const auto sent = runTask(service.sendMessage(kActionCrew, u"Shipping the build tonight"_s));
        QVERIFY(sent.ok());
        // The id comes from the server's reply, so it is known only once the sending has
        // succeeded.
        ownId = sent.value->id;
        // Comes last, so that the cases start from a reset control object after the sending above.
        f->harness.control().reset();
    }
    void cleanup()
    {
        view.reset();
        // Runs the event loop briefly between the two resets, so that deletions posted while the
        // view closes are handled while the application state still exists.
        QTest::qWait(10);
        f.reset();
    }

    // First, while the quick reactions are still the fixed ones.
    void shots()
    {
        // 1500 ms leaves time for the first picture, which itself waits 200 ms, to be taken while
        // the readers are still loading.
        scriptReaders(1500);
        QVERIFY(open(kActionCrew));
        rightClick(ownId);
        QTRY_VERIFY(menuShows() && item(u"readersLoading"_s)->isVisible());
        QVERIFY(shoot(u"own_loading"_s));
        QTRY_VERIFY(item(u"readers"_s) && item(u"readers"_s)->isVisible());
        QVERIFY(shoot(u"own_readers"_s));
        QTest::mouseMove(view.get(), centreOf(item(u"menuRow_Delete"_s)));
        // "rowHover" is looked up inside the Delete row, since a hover mark found by name in the
        // whole window could belong to another row.
        QTRY_VERIFY(item(u"rowHover"_s) && findQuickItem(item(u"menuRow_Delete"_s), u"rowHover"_s)->isVisible());
        QVERIFY(shoot(u"delete_hovered"_s));
        click(item(u"morePicker"_s));
        QTRY_VERIFY(item(u"menuEmojiPicker"_s) && item(u"menuEmojiPicker"_s)->isVisible());
        QVERIFY(shoot(u"full_picker"_s));
        screen()->dismissActionMenu();

        rightClick(othersMessageId());
        QTRY_VERIFY(menuShows());
        QVERIFY(shoot(u"others_message"_s));
        screen()->dismissActionMenu();

        // One readers reply was scripted at the start and the first menu used it. This second menu
        // on the own message expects the empty state, so it relies on that reply not being served
        // again.
        rightClick(ownId);
        QTRY_VERIFY(menuShows() && item(u"notViewedYet"_s) && item(u"notViewedYet"_s)->isVisible());
        QVERIFY(shoot(u"own_not_viewed"_s));
    }

    // Two packs each hold a "party": the tile picked is the reaction that
    // goes out, the chip shown and the recent one.
    void thePickedCustomEmojiIsTheOneSent()
    {
        const devserver::EmojiStore& seeded = f->harness.server.state().emoji;
        QList<CustomEmoji> emojis = seeded.emojis;
        const QString base = f->harness.server.baseUrl().toString();
        // The seeded picture addresses are relative to the server, so its base is put in front
        // before they go into the registry.
        for (CustomEmoji& e : emojis)
            e.urls = { base + e.urls.sm, base + e.urls.md, base + e.urls.lg };
        EmojiRegistryStore::shared().apply(EmojiRegistry { seeded.packs, emojis, {} });
        // The registry is shared by the whole process. The guard empties it even when a failed
        // check leaves the case early.
        const auto restore = qScopeGuard([] { EmojiRegistryStore::shared().apply(EmojiRegistry::empty()); });
        QVERIFY(open(kActionCrew));
        rightClick(ownId);
        QTRY_VERIFY(menuShows());
        // "plus" at 14 points medium, the picker's "chevron.left" at 12 semibold.
        const std::function<QQuickItem*(QQuickItem*)> symbolOf = [&](QQuickItem* at) -> QQuickItem* {
            // Returns the first descendant drawn through an image provider, told by the "image"
            // scheme of its source. The starting item itself is not tested.
            for (QQuickItem* child : at->childItems()) {
                if (child->property("source").toUrl().scheme() == u"image")
                    return child;
                if (QQuickItem* found = symbolOf(child))
                    return found;
            }
            return nullptr;
        };
        QQuickItem* plus = symbolOf(item(u"morePicker"_s));
        QVERIFY(plus && plus->property("source").toUrl().toString().startsWith(u"image://icon/plus/"_s));
        QCOMPARE(plus->width(), 14.0);
        // The source address ends in the font weight: 500 is medium here, and 600 is semibold for
        // the back arrow below.
        QVERIFY(plus->property("source").toUrl().toString().endsWith(u"/500"_s));
        click(item(u"morePicker"_s));
        QTRY_VERIFY(item(u"menuEmojiPicker"_s) && item(u"menuEmojiPicker"_s)->isVisible());
        QQuickItem* back = symbolOf(item(u"pickerBack"_s));
        QVERIFY(back && back->property("source").toUrl().toString().startsWith(u"image://icon/chevron.left/"_s));
        QCOMPARE(back->width(), 12.0);
        QVERIFY(back->property("source").toUrl().toString().endsWith(u"/600"_s));
        auto* picker = qobject_cast<EmojiPickerModel*>(item(u"menuEmojiPicker"_s)->property("model").value<QObject*>());
        QVERIFY(picker);
        // The tab is selected on the model, without a click, so that the tiles searched below
        // belong to this one pack.
        picker->selectTab(PickerTab::pack(u"pack_acme"_s));
        const std::function<QQuickItem*(QQuickItem*)> acmeParty = [&](QQuickItem* i) -> QQuickItem* {
            if (!i->isVisible())
                return nullptr;
            // The name "party" would fit both packs, so the tile is told apart by its picture's
            // address. Invisible subtrees were dropped above, since a click needs a tile that is
            // on screen.
            if (i->property("isCustom").toBool()
                && i->property("imageUrl").toUrl().toString().contains(u"emoji-acme-party"_s))
                return i;
            for (QQuickItem* child : i->childItems()) {
                if (QQuickItem* found = acmeParty(child))
                    return found;
            }
            return nullptr;
        };
        QQuickItem* tile = nullptr;
        // The assignment sits inside the retried condition, so the search is repeated until the
        // tab's tiles have been created.
        QTRY_VERIFY((tile = acmeParty(item(u"menuEmojiPicker"_s))));
        click(tile);

        // Gives the custom emoji id of the user's own reaction on the own message, or an empty
        // string while there is none. A built-in reaction doesn't count.
        const auto reactedWith = [&]() -> QString {
            for (const Message& m : vm()->messages()) {
                if (m.id != ownId || !m.reactions)
                    continue;
                for (const ReactionSummary& r : *m.reactions) {
                    if (r.hasReacted && r.customEmoji)
                        return r.customEmoji->id;
                }
            }
            return {};
        };
        QTRY_COMPARE(reactedWith(), u"emo_acme_party"_s);
        // Reads the server's own record of the message, so a reaction that only shows locally
        // would not pass.
        const auto onServer = [&]() -> QString {
            for (const devserver::DevReaction& r : f->harness.server.state().conversations.message(ownId)->reactions) {
                if (r.userId == u"usr_ada"_s && r.customEmojiId)
                    return *r.customEmojiId;
            }
            return {};
        };
        QTRY_COMPARE(onServer(), u"emo_acme_party"_s);
        // The recent tab lists the custom ones after the built-in ones.
        QString recent;
        for (const RecentEmoji& e : EmojiRegistryStore::shared().recentEmojis()) {
            if (e.isCustom() && recent.isEmpty())
                recent = e.customEmoji()->id;
        }
        QCOMPARE(recent, u"emo_acme_party"_s);
    }

    // The menu shows nothing of the bubbles under it, in the picture the
    // window holds and in a fresh one, at its edges too: the same pixels with
    // the list beneath hidden.
    void theMenuHidesWhatLiesUnderIt()
    {
        QVERIFY(open(kCrew));
        // The topmost whole bubble's menu opens below it, over the others.
        QQuickItem* list = item(u"chatList"_s);
        const QRectF shownList = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        QQuickItem* top = nullptr;
        for (const Message& m : vm()->messages()) {
            QQuickItem* b = bubbleOf(m.id);
            const QRectF r = b ? b->mapRectToScene(QRectF(0, 0, b->width(), b->height())) : QRectF();
            // A bubble cut off by the list's edge is left out, because its centre might not be
            // clickable. Among the whole ones the smallest y wins.
            if (b && shownList.contains(r) && (!top || r.y() < top->mapToScene(QPointF()).y()))
                top = b;
        }
        QVERIFY(top);
        QTest::mouseClick(view.get(), Qt::RightButton, {}, centreOf(top));
        // While the menu is still fading in, the list would rightly show through, so the
        // comparison waits for full opacity.
        QTRY_VERIFY(menuShows() && qFuzzyCompare(popupItem()->opacity(), 1.0));
        // Rounds outward, so pixels that the menu covers only in part are compared too: a left
        // edge at 10.4 gives 10.
        const QRect menu
            = popupItem()->mapRectToScene(QRectF(0, 0, popupItem()->width(), popupItem()->height())).toAlignedRect();
        // Without an overlap the pixel comparison would pass without testing anything.
        QVERIFY(shownList.intersects(menu));
        // Off the menu, so no row is hovered.
        QTest::mouseMove(view.get(), QPoint(menu.left() - 20, menu.top() - 20));
        // Nothing moves from here on: the loading row's spinner turns, and a
        // tick between the frame the window holds and the pictures drawn
        // after it (often, when frames are slow) would set the two apart.
        SteppedAnimations still;

        // Without the environment variable this reads what was last put on the screen, while
        // grabWindow() renders anew; with it, both pictures come from grabWindow(). Converting to
        // RGB32 drops alpha, so only colours are compared.
        const auto held = [&] {
            // The window's own buffer is what a person sees; offscreen it
            // is the screen's grab.
            QImage image = qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI")
                ? view->screen()->grabWindow(view->winId()).toImage()
                : view->grabWindow();
            return image.convertToFormat(QImage::Format_RGB32);
        };
        // The window's buffer holds a change once a frame drawn after it is out.
        const auto drawn = [&] {
            // The spy is set up before the update is requested, so that the swap can't slip by
            // unnoticed. False means no frame came within the time allowed.
            QSignalSpy swapped(view.get(), &QQuickWindow::frameSwapped);
            view->update();
            return swapped.wait(10000 * kSlowdown);
        };
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            // The previous round left the list at opacity 0, so it has to be shown again before
            // the new pictures.
            list->setOpacity(1);
            QVERIFY(drawn());
            const QImage over = held();
            const QImage fresh = view->grabWindow().convertToFormat(QImage::Format_RGB32);
            // Opacity takes the list out of the picture but keeps its layout, so the menu has no
            // reason to move between the pictures.
            list->setOpacity(0);
            const QImage bare = view->grabWindow().convertToFormat(QImage::Format_RGB32);
            int shown = 0, freshShown = 0;
            for (int y = menu.top(); y <= menu.bottom(); ++y) {
                for (int x = menu.left(); x <= menu.right(); ++x) {
                    // The rounded corners' outer pixels blend by design.
                    const int dx = std::max({ 0, menu.left() + 12 - x, x - (menu.right() - 12) });
                    const int dy = std::max({ 0, menu.top() + 12 - y, y - (menu.bottom() - 12) });
                    if (dx > 0 && dy > 0 && std::hypot(dx, dy) > 10)
                        continue;
                    const auto far = [](QRgb a, QRgb b) {
                        // A difference of up to 2 in a channel passes as rounding; 3 in a single
                        // channel counts the pixel.
                        return std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2
                            || std::abs(qBlue(a) - qBlue(b)) > 2;
                    };
                    shown += far(over.pixel(x, y), bare.pixel(x, y));
                    freshShown += far(fresh.pixel(x, y), bare.pixel(x, y));
                }
            }
            QVERIFY2(shown == 0 && freshShown == 0,
                     qPrintable(u"%1: %2 pixels held, %3 drawn show the list"_s.arg(dark ? "dark" : "light")
                                    .arg(shown)
                                    .arg(freshShown)));
        }
        list->setOpacity(1);
        // The appearance object is shared by all cases, so the forced setting is lifted again.
        AppAppearance::shared().setForcedDark(std::nullopt);
    }

    void rightClicksOpenAndClose()
    {
        QVERIFY(open(kActionCrew));
        const QString other = othersMessageId();
        rightClick(other);
        QTRY_VERIFY(menuShows());
        QCOMPARE(screen()->menuMessageId(), other);
        QCOMPARE(panel()->menu()->messageId(), other);
        // Someone else's message: no read-by request.
        QVERIFY(!f->harness.control().lastRequest(u"/api/rpc/conversation/read-by"_s));

        // The same message again closes its menu and opens none.
        rightClick(other);
        QTRY_VERIFY(!panel());
        // Gives a menu that wrongly reopened after the click time to appear before the second
        // check.
        QTest::qWait(50);
        QVERIFY(!panel());
        QCOMPARE(screen()->menuMessageId(), std::nullopt);

        // Another message: the first closes, then a new one opens.
        rightClick(other);
        QTRY_VERIFY(menuShows());
        // The QPointer turns null once the panel is destroyed, so the last check below shows that
        // the old panel is really deleted and not just hidden.
        const QPointer<MessageActionPanel> first = panel();
        QSignalSpy firstShown(first.data(), &MessageActionPanel::isShownChanged);
        rightClick(ownId);
        QTRY_VERIFY(menuShows() && panel() != first);
        // The spy started after the panel was shown, so the single change is its hiding; a second
        // would mean it came back.
        QCOMPARE(firstShown.count(), 1);
        QCOMPARE(screen()->menuMessageId(), ownId);
        QTRY_VERIFY(!first);
    }

    void escapeClosesAndNeverReachesTheComposer()
    {
        QVERIFY(open(kActionCrew));
        QQuickItem* text = item(u"composerTextArea"_s);
        QVERIFY(text);
        view->requestActivate();
        text->forceActiveFocus();
        // An event filter sees a key before the text area does, so the count covers each Escape
        // delivered to it, whatever it then does with it.
        EscapeCounter escapes;
        text->installEventFilter(&escapes);

        rightClick(othersMessageId());
        QTRY_VERIFY(menuShows());
        // Opening the menu must not take the focus: the letter typed next has to land in the
        // composer while the menu stays open.
        QVERIFY(text->hasActiveFocus());
        QTest::keyClick(view.get(), Qt::Key_A);
        QTRY_COMPARE(vm()->inputText(), u"a"_s);
        QVERIFY(menuShows());
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!panel());
        QCOMPARE(escapes.count, 0);
        // With no menu open, Escape goes where it always went.
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QCOMPARE(escapes.count, 1);
        text->removeEventFilter(&escapes);
    }

    void clicksOutsideCloseAndStillAct()
    {
        QVERIFY(open(kActionCrew));
        rightClick(ownId);
        QTRY_VERIFY(menuShows());
        // Inside: the menu stays.
        click(item(u"viewedBy"_s));
        QTest::qWait(50);
        QVERIFY(menuShows());
        // The header's gallery button: the menu closes and the gallery opens.
        QQuickItem* gallery = item(u"mediaButton"_s);
        QVERIFY(gallery);
        // Establishes that the gallery is closed, so that the single click below is what opens it.
        QVERIFY(!screen()->showMediaGallery());
        click(gallery);
        QTRY_VERIFY(!panel());
        QVERIFY(screen()->showMediaGallery());
    }

    void withoutAWindowNothingShows()
    {
        QVERIFY(open(kActionCrew));
        // Without a host window the controller still records which message was clicked but builds
        // no panel, so the two states are checked apart.
        screen()->setHostWindow(nullptr);
        rightClick(ownId);
        QCOMPARE(screen()->menuMessageId(), ownId);
        QVERIFY(!panel());
    }

    // No confirmation and no local removal: the row goes when the server's
    // deletion comes back over the socket.
    void deleteGoesThroughTheServer()
    {
        QVERIFY(open(kActionCrew));
        // The removal arrives as an event on this socket, so the socket has to be open before the
        // row is clicked.
        QTRY_VERIFY(f->state->webSocketService().chatSocket(kActionCrew)
                    && f->state->webSocketService().chatSocket(kActionCrew)->isOpen());
        rightClick(ownId);
        QTRY_VERIFY(item(u"menuRow_Delete"_s));
        const qsizetype before = vm()->messages().size();
        click(item(u"menuRow_Delete"_s));
        QTRY_VERIFY(!panel());
        // Checked as soon as the menu is gone: the click alone must leave the list as long as it
        // was.
        QCOMPARE(vm()->messages().size(), before);
        QTRY_VERIFY(!bubbleOf(ownId));
        // Without the application state nothing is sent.
        const QString other = othersMessageId();
        // The id was taken first, while the screen was still fully set up. The wait after the call
        // leaves time for a deletion to come back, had one been sent.
        vm()->configure(nullptr);
        screen()->deleteMessage(other);
        QTest::qWait(200);
        QVERIFY(bubbleOf(other));
    }

    void dismissingTwiceRunsTheHandlerOnce()
    {
        Message m;
        m.id = u"m"_s;
        MessageActionPanel lone(new MessageActionMenuModel(m, false, false, false, nullptr), nullptr, QRectF(), false);
        int runs = 0;
        // The handler dismisses the panel again while the first dismissal is still running. With
        // the two calls below that makes three dismissals, one of them nested, and still one run.
        lone.show([&] {
            ++runs;
            lone.dismiss();
        });
        lone.dismiss();
        lone.dismiss();
        QCOMPARE(runs, 1);
        QVERIFY(lone.menu()->isClosed());
    }

    void rowsActOnTheConversation()
    {
        QVERIFY(open(kActionCrew));
        const QString other = othersMessageId();
        // Reply keeps the composer's text.
        vm()->setInputText(u"draft"_s);
        rightClick(other);
        QTRY_VERIFY(item(u"menuRow_Reply"_s));
        click(item(u"menuRow_Reply"_s));
        QTRY_VERIFY(!panel());
        // This reply stays pending on purpose: the editing step that follows needs one to clear.
        QVERIFY(vm()->replyingTo() && vm()->replyingTo()->id == other);
        QCOMPARE(vm()->inputText(), u"draft"_s);

        // Edit clears the pending reply and puts the text in the composer.
        rightClick(ownId);
        QTRY_VERIFY(item(u"menuRow_Edit"_s));
        click(item(u"menuRow_Edit"_s));
        QTRY_VERIFY(!panel());
        QCOMPARE(vm()->editingMessageId(), ownId);
        QCOMPARE(vm()->replyingTo(), std::nullopt);
        QTRY_COMPARE(item(u"composerTextArea"_s)->property("text").toString(), u"Shipping the build tonight"_s);
        // Leaves edit mode, so that the copy and reaction steps start from a normal composer.
        screen()->cancelEdit();

        // Copy puts the text on the clipboard.
        rightClick(ownId);
        QTRY_VERIFY(item(u"menuRow_Copy"_s));
        click(item(u"menuRow_Copy"_s));
        QTRY_VERIFY(!panel());
        QCOMPARE(QGuiApplication::clipboard()->text(), u"Shipping the build tonight"_s);

        // A quick reaction toggles once.
        QTRY_VERIFY(f->state->webSocketService().chatSocket(kActionCrew)
                    && f->state->webSocketService().chatSocket(kActionCrew)->isOpen());
        rightClick(other);
        const QString thumbs = MessageActionMenuModel::defaultQuickReactions().first();
        QTRY_VERIFY(item(u"quickReaction_"_s + thumbs));
        click(item(u"quickReaction_"_s + thumbs));
        QTRY_VERIFY(!panel());
        // Count of the thumbs reaction on the other person's message, 0 when it has none. Both
        // returns must be qint64 for the lambda's type to be deduced.
        const auto reactionsOn = [&] {
            for (const Message& m : vm()->messages()) {
                if (m.id == other && m.reactions)
                    for (const ReactionSummary& r : *m.reactions)
                        if (r.emoji == thumbs)
                            return r.count;
            }
            return qint64(0);
        };
        QTRY_COMPARE(reactionsOn(), qint64(1));
        // Waits for a late echo or a second request: counting twice would give 2, and toggling
        // twice would bring it back to 0.
        QTest::qWait(200);
        QCOMPARE(reactionsOn(), qint64(1));
    }

    void thePanelGrowsOnTheSameSide()
    {
        scriptReaders(400);
        QVERIFY(open(kActionCrew));
        rightClick(ownId);
        QTRY_VERIFY(menuShows() && item(u"readersLoading"_s) && item(u"readersLoading"_s)->isVisible());
        QQuickItem* p = popupItem();
        const QRectF bubble = panel()->bubbleFrame();
        // Measured while the loading row shows; the 400 ms delay is what makes this smaller size
        // observable.
        const QRectF before(p->x(), p->y(), p->width(), p->height());
        QTRY_VERIFY(item(u"readers"_s) && item(u"readers"_s)->isVisible());
        QTRY_VERIFY(p->height() > before.height());
        const QRectF after(p->x(), p->y(), p->width(), p->height());
        // The side is read from the small panel. Growing must not move the panel across the
        // bubble.
        const bool above = before.bottom() <= bubble.top();
        QCOMPARE(after.bottom() <= bubble.top(), above);
        QVERIFY(above ? qFuzzyCompare(after.bottom(), bubble.top() - 8) || after.top() >= 8
                      : qFuzzyCompare(after.top(), bubble.bottom() + 8));
        // The panel keeps 8 pixels from the window's edges: in the default 900 by 640 window it
        // lies within 8 to 892 across and 8 to 632 down.
        QVERIFY(after.top() >= 8 && after.bottom() <= view->height() - 8);
        QVERIFY(after.left() >= 8 && after.right() <= view->width() - 8);
        // Own bubble: right edges aligned.
        QCOMPARE(after.right(), bubble.right());
    }
};

ZELK_TEST_MAIN(TestMessageActionView)
#include "tst_message_action_view.moc"
