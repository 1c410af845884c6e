// The chat screen in an offscreen window over the real application state,
// signed in to the in-process server: it opens a seeded conversation and
// shows its messages, Return sends once, Shift+Return breaks the line; and
// the screenshots of each state under <build>/screenshots.
#include "support/QuickScreen.h"
#include "support/Screenshots.h"
#include "support/SignedInFixture.h"
#include "support/SteppedAnimations.h"

#include "chat/ChatScreenController.h"
#include "chat/ChatScrollController.h"
#include "chat/ChatSharedState.h"
#include "chat/ChatViewModel.h"
#include "chat/StagedAttachment.h"
#include "platform/Appearance.h"
#include "session/ConversationRepository.h"
#include "ui/AppAppearance.h"
#include "ui/Theme.h"

#include <QDir>
#include <QPainter>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include "ChatScreenPlugins.h"
#include "support/TestMain.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

bool shows(QQuickItem* root, const QString& name)
{
    QQuickItem* item = findQuickItem(root, name);
    return item && item->isVisible() && item->opacity() > 0;
}

bool onOpenGL() { return !qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"); }

} // namespace

class TestChatView : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInFixture> f;
    std::unique_ptr<QQuickView> view;

    QQuickItem* root() const { return view->rootObject(); }
    QQuickItem* item(const QString& name) const { return findQuickItem(root(), name); }
    ChatScreenController* screen() const { return root()->findChild<ChatScreenController*>(u"chatScreenController"_s); }
    ChatViewModel* vm() const { return screen()->viewModel(); }
    QQuickItem* list() const { return item(u"chatList"_s); }
    QQuickItem* textArea() const { return item(u"composerTextArea"_s); }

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
        return view && screen() && vm();
    }
    QQuickItem* chatRowFor(const QString& messageId) const
    {
        QQuickItem* row = nullptr;
        QMetaObject::invokeMethod(list(), "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row),
                                  Q_ARG(int, vm()->messagesModel()->rowOf(messageId)));
        return row;
    }
    bool loaded() const
    {
        return QTest::qWaitFor([&] { return !vm()->isLoading() && list() && list()->property("count").toInt() > 0; },
                               5000 * kSlowdown);
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(view.get(), key, modifiers); }
    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }
    bool focusComposer()
    {
        view->requestActivate();
        return QTest::qWaitFor([&] { return textArea() && textArea()->hasActiveFocus(); }, 2000 * kSlowdown)
            || (textArea() && (textArea()->forceActiveFocus(), textArea()->hasActiveFocus()));
    }
    qsizetype countOf(const QString& content) const
    {
        qsizetype n = 0;
        for (const Message& m : vm()->messages())
            n += m.content == content ? 1 : 0;
        return n;
    }

    void shoot(const QString& name)
    {
        QTest::qWait(350);
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/") + (onOpenGL() ? u"opengl"_s : u"software"_s);
        QDir().mkpath(dir);
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            QTest::qWait(80);
            const QImage image = view->grabWindow();
            QVERIFY(!image.isNull());
            QVERIFY(image.save(u"%1/chat_%2_%3.png"_s.arg(dir, name, dark ? u"dark"_s : u"light"_s)));
        }
        AppAppearance::shared().setForcedDark(std::nullopt);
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

    void opensAConversationAndSendsOnReturnOnce()
    {
        QVERIFY(open(u"chn_acme_dm_ada_kim"_s));
        QVERIFY(loaded());
        QCOMPARE(f->notifications.activeChannelId, u"chn_acme_dm_ada_kim"_s);
        QTRY_VERIFY(f->state->webSocketService().chatSocket(u"chn_acme_dm_ada_kim"_s)
                    && f->state->webSocketService().chatSocket(u"chn_acme_dm_ada_kim"_s)->isOpen());
        const int rows = list()->property("count").toInt();
        QCOMPARE(rows, vm()->messages().size());
        // The rows take the screen's bubble width (0.65 of the list, at most
        // 420), not the bare list's own rule.
        QTRY_COMPARE(screen()->maxBubbleWidth(), 420.0);
        const auto shownRows = [&] {
            QList<QQuickItem*> rows;
            QList<QQuickItem*> pending { list() };
            while (!pending.isEmpty()) {
                QQuickItem* next = pending.takeLast();
                if (next->metaObject()->indexOfProperty("maxBubbleWidth") >= 0 && next->isVisible())
                    rows.append(next);
                else
                    pending.append(next->childItems());
            }
            return rows;
        };
        // A loaded machine may draw the rows a frame after the model fills.
        QTRY_VERIFY(!shownRows().isEmpty());
        const QList<QQuickItem*> rowsShown = shownRows();
        for (QQuickItem* row : rowsShown)
            QCOMPARE(row->property("maxBubbleWidth").toReal(), screen()->maxBubbleWidth());
        QVERIFY(shows(root(), u"chatInput"_s));
        QVERIFY(!shows(root(), u"postingNotice"_s));

        QVERIFY(focusComposer());
        type(u"hi"_s);
        press(Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(textArea()->property("text").toString(), u"hi\n"_s);
        QCOMPARE(vm()->inputText(), u"hi\n"_s);
        QCOMPARE(countOf(u"hi\nthere"_s), 0);
        type(u"there"_s);
        press(Qt::Key_Return);
        QCOMPARE(vm()->inputText(), QString());
        QTRY_COMPARE(textArea()->property("text").toString(), QString());
        QCOMPARE(countOf(u"hi\nthere"_s), 1);
        // The server's echo takes the optimistic entry's place.
        QTRY_VERIFY(std::any_of(vm()->messages().cbegin(), vm()->messages().cend(),
                                [](const Message& m) { return m.content == u"hi\nthere"_s && !m.isOptimistic; }));
        QTest::qWait(200);
        QCOMPARE(countOf(u"hi\nthere"_s), 1);
        QCOMPARE(list()->property("count").toInt(), rows + 1);
    }

    void theAdminOnlyChannelShowsTheNotice()
    {
        QVERIFY(open(u"chn_acme_announcements"_s));
        QTRY_VERIFY(!vm()->isLoading());
        QVERIFY(shows(root(), u"postingNotice"_s));
        QVERIFY(!shows(root(), u"chatInput"_s));
        QVERIFY(shows(root(), u"broadcastBadge"_s));
        QVERIFY(shows(root(), u"memberCount"_s));
        QVERIFY(shows(root(), u"description"_s));
        QVERIFY(shows(root(), u"channelIcon"_s));
    }

    // The panel is made for a group and kept while hidden, so its members
    // load on opening and come back to the screen; a direct message has none.
    // The asynchronous loader names its item before the item's bindings
    // are done: its model comes a moment later on a slow machine.
    static QObject* panelModelOf(QQuickItem* panel) { return panel->property("model").value<QObject*>(); }

    // Not made while the panel stays closed; made at the first opening and
    // kept from then on, so closing and opening again rebuild nothing.
    void theGroupPanelIsMadeAtItsFirstOpeningAndClosesItself()
    {
        QVERIFY(open(u"chn_acme_crew"_s));
        QVERIFY(loaded());
        QVERIFY(!screen()->showGroupInfo());
        QTRY_COMPARE(vm()->channelMembers().size(), 3);
        QTest::qWait(50);
        QVERIFY(!item(u"groupInfoPanel"_s));
        QCOMPARE(item(u"groupInfoSlot"_s)->width(), 0.0);

        screen()->setShowGroupInfo(true);
        QPointer<QQuickItem> panel = item(u"groupInfoPanel"_s);
        QVERIFY(panel);
        QObject* panelModel = nullptr;
        QTRY_VERIFY((panelModel = panelModelOf(panel)));
        QTRY_VERIFY(!panelModel->property("isLoading").toBool());
        QCOMPARE(panelModel->property("listedCountText").toString(), u"3"_s);
        QTRY_COMPARE(item(u"groupInfoSlot"_s)->width(), 260.0);
        QQuickItem* close = item(u"panelClose"_s);
        QVERIFY(close && close->isVisible());
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, close->mapToScene(close->boundingRect().center()).toPoint());
        // Without the panels' spring.
        QVERIFY(!screen()->showGroupInfo());
        QCOMPARE(item(u"groupInfoSlot"_s)->width(), 0.0);
        QCOMPARE(item(u"groupInfoSlot"_s)->opacity(), 0.0);
        screen()->setShowGroupInfo(true);
        QCOMPARE(item(u"groupInfoPanel"_s), panel.data());
        view.reset();

        QVERIFY(open(u"chn_acme_dm_ada_kim"_s));
        QVERIFY(loaded());
        screen()->setShowGroupInfo(true);
        QVERIFY(!item(u"groupInfoPanel"_s));
    }

    // The owner's panel, made as it first opens, lays out its members
    // header: the title, then the add button and the count at the trailing
    // end, none over another.
    void theMembersHeaderIsLaidOutAtTheFirstOpening()
    {
        QVERIFY(open(u"chn_acme_general"_s));
        QVERIFY(loaded());
        screen()->setShowGroupInfo(true);
        QQuickItem* panel = item(u"groupInfoPanel"_s);
        QVERIFY(panel);
        QObject* panelModel = nullptr;
        QTRY_VERIFY((panelModel = panelModelOf(panel)));
        QTRY_VERIFY(!panelModel->property("isLoading").toBool() && panelModel->property("showsAddButton").toBool());
        QTRY_COMPARE(item(u"groupInfoSlot"_s)->width(), 260.0);
        const auto box = [&](const QString& name) {
            QQuickItem* part = findQuickItem(panel, name);
            return part ? part->mapRectToItem(panel, part->boundingRect()) : QRectF();
        };
        QRectF title, add, count;
        const auto laidOut = [&] {
            title = box(u"membersTitle"_s);
            add = box(u"addButton"_s);
            count = box(u"listedCount"_s);
            return title.width() > 0 && title.right() < add.left() && add.right() < count.left()
                && count.right() <= panel->width() - 16 + 0.5;
        };
        // The column places the header at its next polish, before the frame
        // that first shows the panel: on a slow machine that comes after the
        // slot's width is already whole.
        QTRY_VERIFY2(laidOut(),
                     qPrintable(u"title %1..%2, add %3..%4, count %5..%6"_s.arg(title.left())
                                    .arg(title.right())
                                    .arg(add.left())
                                    .arg(add.right())
                                    .arg(count.left())
                                    .arg(count.right())));
    }

    // The open gallery has its whole 280 points, its leading line over the
    // grid's padding: two columns of 137, not of 136.5.
    void theGalleryGridFillsItsPanel()
    {
        QVERIFY(open(u"chn_acme_design"_s));
        screen()->setShowMediaGallery(true);
        QTRY_COMPARE(item(u"mediaGallerySlot"_s)->width(), 280.0);
        QCOMPARE(item(u"mediaGallery"_s)->width(), 280.0);
        QQuickItem* grid = nullptr;
        QTRY_VERIFY((grid = item(u"mediaGrid"_s)) && grid->isVisible());
        QCOMPARE(grid->property("cellWidth").toDouble(), 137.0 + 2);
        QCOMPARE(grid->width(), 2 * (137.0 + 2));
        const QPointF firstTile = grid->mapToItem(item(u"mediaGallerySlot"_s), QPointF(0, 0));
        QCOMPARE(firstTile.x(), 2.0);
    }

    // The first message of an empty chat: the empty state fades and shrinks
    // away in its own room, which goes only once it has.
    void theEmptyStateLeavesByItsTransition()
    {
        f->harness.script(u"/api/rpc/conversation/messages"_s, devserver::HttpReply { 200, {}, R"({"messages":[]})" });
        QVERIFY(open(u"chn_acme_random"_s));
        QTRY_VERIFY(shows(root(), u"regularEmptyState"_s));
        QQuickItem* holder = item(u"emptyStateHolder"_s);
        QQuickItem* slot = item(u"stateRow"_s);
        QVERIFY(holder && slot);
        QTRY_COMPARE(holder->opacity(), 1.0);
        const qreal room = slot->height();
        QVERIFY(room > 100);

        vm()->setInputText(u"first"_s);
        {
            // A frame late by more than the fade (the new row's first layout
            // on a slow machine) would take it to its end at once.
            SteppedAnimations frames;
            vm()->sendMessage();
            QTRY_COMPARE(screen()->stateRow(), ChatScreenController::StateRow::None);
            // Frame by frame until it has gone: partly faded and scaled at
            // some point, its room kept meanwhile.
            bool seenLeaving = false;
            for (int frame = 0; frame < 60 && holder->isVisible(); ++frame) {
                QCoreApplication::processEvents();
                frames.step();
                if (holder->isVisible() && holder->opacity() > 0 && holder->opacity() < 1) {
                    seenLeaving = seenLeaving || holder->scale() < 1;
                    QCOMPARE(slot->height(), room);
                }
            }
            QVERIFY(seenLeaving);
            QVERIFY(!holder->isVisible());
            QCOMPARE(slot->height(), 0.0);
        }
        QTRY_VERIFY(!item(u"regularEmptyState"_s));
    }

    // Both side panels leave the message column its least width: the
    // window grows to hold them, the composer's field stays beside the
    // panels, and the window's own minimum comes back once one closes.
    void bothSidePanelsKeepTheComposerInView()
    {
        QVERIFY(open(u"chn_acme_crew"_s, QSize(614, 594)));
        QVERIFY(loaded());
        const int ownMinimum = view->minimumWidth();
        screen()->setShowGroupInfo(true);
        screen()->setShowMediaGallery(true);
        QTRY_COMPARE(item(u"groupInfoSlot"_s)->width(), 260.0);
        QTRY_COMPARE(item(u"mediaGallerySlot"_s)->width(), 280.0);
        QTRY_VERIFY(view->width() >= 320 + 260 + 280);
        QCOMPARE(view->minimumWidth(), 320 + 260 + 280);
        QQuickItem* field = textArea();
        QVERIFY(field);
        const QRectF fieldRect = field->mapRectToItem(root(), QRectF(0, 0, field->width(), field->height()));
        const qreal panelLeft = item(u"groupInfoSlot"_s)->mapToItem(root(), QPointF(0, 0)).x();
        QVERIFY2(
            fieldRect.width() > 100 && fieldRect.right() <= panelLeft,
            qPrintable(u"field %1 to %2, panel from %3"_s.arg(fieldRect.left()).arg(fieldRect.right()).arg(panelLeft)));
        shoot(u"side_panels_from_a_narrow_window"_s);
        screen()->setShowMediaGallery(false);
        QTRY_COMPARE(view->minimumWidth(), ownMinimum);
    }
    // A person's avatar shows the same two letters in the sidebar's row and
    // beside their messages; the chat's header shows one character of the
    // same name, never one per word. Neither splits a character.
    void everyAvatarOfAPersonShowsItsLetters()
    {
        QVERIFY(open(u"chn_acme_dm_ada_kim"_s));
        QVERIFY(loaded());
        QQuickItem* header = item(u"headerAvatar"_s);
        QVERIFY(header);
        QCOMPARE(findQuickItem(header, u"chatAvatarInitials"_s)->property("text").toString(), u"K"_s);

        const struct {
            const char* name;
            QString rows;
            QString header;
        } names[] {
            { "Kim Demo", u"KD"_s, u"K"_s },
            { "alpha beta gamma", u"AB"_s, u"A"_s },
            { "solo", u"S"_s, u"S"_s },
            { "", u"?"_s, u"?"_s },
            { "\u00dfen Ober", u"SSO"_s, u"SS"_s },
            { "\U0001F1EB\U0001F1F7 Luc", u"\U0001F1EB\U0001F1F7L"_s, u"\U0001F1EB\U0001F1F7"_s },
            { "e\u0301mile zola", u"E\u0301Z"_s, u"E\u0301"_s },
            { "a\tb c", u"AC"_s, u"A"_s },
            { "  ", u" "_s, u" "_s },
        };
        QQmlComponent component(view->engine());
        component.setData(R"(
            import QtQuick
            import Zelk.Message
            import Zelk.Ui
            Row {
                property string name
                ChatAvatarView { objectName: "header"; name: parent.name }
                UserAvatarView { objectName: "sidebar"; name: parent.name }
            }
        )",
                          QUrl(u"qrc:/avatars.qml"_s));
        std::unique_ptr<QObject> avatars(component.create());
        QVERIFY2(avatars, qPrintable(component.errorString()));
        auto* row = qobject_cast<QQuickItem*>(avatars.get());
        const auto lettersIn = [&](const QString& view) {
            QQuickItem* avatar = findQuickItem(row, view);
            for (const QString& text : { u"chatAvatarInitials"_s, u"avatarInitials"_s, u"authorAvatarInitials"_s }) {
                if (QQuickItem* t = avatar ? findQuickItem(avatar, text) : nullptr)
                    return t->property("text").toString();
            }
            return u"<no letters in %1>"_s.arg(view);
        };
        for (const auto& [name, rows, headerLetters] : names) {
            row->setProperty("name", QString::fromUtf8(name));
            for (const auto& [where, letters] :
                 { std::pair { u"header"_s, headerLetters }, std::pair { u"sidebar"_s, rows } })
                QVERIFY2(lettersIn(where) == letters,
                         qPrintable(u"%1 shows %2 for \"%3\""_s.arg(where, lettersIn(where), QString::fromUtf8(name))));
        }
    }

    // The gallery's first page is asked for as the screen shows, not when
    // the panel opens: opening it finds the page there.
    void theGalleryFirstPageComesWithTheScreen()
    {
        const auto mediaRequests = [&] {
            qsizetype n = 0;
            for (const devserver::HttpRequest& r : f->harness.control().requests())
                n += r.path == u"/api/rpc/conversation/media"_s ? 1 : 0;
            return n;
        };
        QVERIFY(open(u"chn_acme_crew"_s));
        QVERIFY(loaded());
        QTRY_COMPARE(mediaRequests(), 1);
        QObject* model = root()->findChild<QObject*>(u"screenGalleryModel"_s);
        QVERIFY(model);
        QTRY_VERIFY(!model->property("isLoading").toBool());
        QVERIFY(!item(u"mediaGallery"_s));
        screen()->setShowMediaGallery(true);
        QTRY_VERIFY(item(u"mediaGallery"_s));
        QVERIFY(!shows(root(), u"mediaLoading"_s));
        QCOMPARE(mediaRequests(), 1);
    }

    // The header buttons' symbols ease to their new colour rather than
    // jumping to it.
    void headerSymbolsEaseTheirColour()
    {
        QVERIFY(open(u"chn_acme_dm_ada_kim"_s));
        QVERIFY(loaded());
        QQuickItem* symbol = findQuickItem(item(u"mediaButton"_s), u"headerButtonSymbol"_s);
        QVERIFY(symbol);
        const auto colour = [&] { return symbol->property("color").value<QColor>(); };
        QVERIFY(colour() != Theme::accentOrange());
        screen()->setShowMediaGallery(true);
        QVERIFY(colour() != Theme::accentOrange());
        QTRY_COMPARE(colour(), Theme::accentOrange());
    }

    // Beside a person's messages stands the sidebar's own avatar view: one
    // file, and the same pixels as that view made for the sidebar.
    void theMessageAvatarIsTheSidebarsView()
    {
        QVERIFY(open(u"chn_acme_crew"_s));
        QVERIFY(loaded());
        QQuickItem* avatar = nullptr;
        QTRY_VERIFY((avatar = findQuickItem(list(), u"avatar"_s)));
        QVERIFY2(QString::fromLatin1(avatar->metaObject()->className()).startsWith(u"UserAvatarView"_s),
                 avatar->metaObject()->className());
        QQmlComponent component(view->engine());
        component.setData("import QtQuick\nimport Zelk.Ui\nUserAvatarView {}", QUrl(u"qrc:/sidebarAvatar.qml"_s));
        std::unique_ptr<QObject> made(
            component.createWithInitialProperties({ { u"size"_s, 24 },
                                                    { u"imageUrl"_s, avatar->property("imageUrl") },
                                                    { u"name"_s, avatar->property("name") },
                                                    { u"avatarGradient"_s, avatar->property("avatarGradient") } }));
        QVERIFY2(made, qPrintable(component.errorString()));
        auto* sidebar = qobject_cast<QQuickItem*>(made.get());
        sidebar->setParentItem(root());
        const auto grab = [](QQuickItem* item) {
            const QSharedPointer<QQuickItemGrabResult> result = item->grabToImage();
            if (!result || !QTest::qWaitFor([&] { return !result->image().isNull(); }, 5000 * kSlowdown))
                return QImage();
            return result->image().convertToFormat(QImage::Format_ARGB32);
        };
        const auto placeholder
            = [](QQuickItem* item) { return findQuickItem(item, u"avatarPlaceholder"_s)->isVisible(); };
        QTRY_COMPARE(placeholder(sidebar), placeholder(avatar));
        const QImage a = grab(avatar);
        QVERIFY(!a.isNull());
        QCOMPARE(grab(sidebar), a);

        // The shot: the message row as the list shows it, beside the same
        // view at the sidebar rows' 40 points.
        sidebar->setProperty("size", 40);
        QQuickItem* line = avatar->parentItem();
        while (line && line->objectName() != u"avatarColumn"_s)
            line = line->parentItem();
        QVERIFY(line && line->parentItem());
        line = line->parentItem();
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/") + (onOpenGL() ? u"opengl"_s : u"software"_s);
        QDir().mkpath(dir);
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            QTest::qWait(200);
            const QImage window = view->grabWindow();
            const QRect rowBox = line->mapRectToScene(QRectF(0, 0, line->width(), line->height())).toRect();
            const QImage rowShot = window.copy(rowBox.adjusted(-8, -8, 8, 8));
            const QImage side = grab(sidebar);
            QImage shot(side.width() + rowShot.width() + 24, std::max(side.height(), rowShot.height()) + 16,
                        QImage::Format_ARGB32);
            shot.fill(window.pixelColor(rowBox.topLeft() - QPoint(4, 4)));
            QPainter painter(&shot);
            painter.drawImage(8, (shot.height() - side.height()) / 2, side);
            painter.drawImage(side.width() + 16, 8, rowShot);
            painter.end();
            QVERIFY(shot.save(u"%1/chat_avatar_beside_sidebar_%2.png"_s.arg(dir, dark ? u"dark"_s : u"light"_s)));
        }
        AppAppearance::shared().setForcedDark(std::nullopt);
    }

    // A message halfway into its place, a quoted message highlighted.
    void motionShots()
    {
        QVERIFY(open(u"chn_acme_crew"_s));
        QVERIFY(loaded());
        Message arrival;
        arrival.id = u"msg_shot_arrival"_s;
        arrival.channelId = u"chn_acme_crew"_s;
        arrival.authorId = u"usr_kim"_s;
        arrival.author = *f->harness.server.state().user(u"usr_kim"_s);
        arrival.content = u"Just landed: the new build is up"_s;
        arrival.createdAt = vm()->messages().last().createdAt.addSecs(30);
        vm()->handleMessageReceived(u"chn_acme_crew"_s, arrival);
        QQuickItem* row = nullptr;
        auto* entering = list()->property("add").value<QObject*>();
        QTRY_VERIFY((row = chatRowFor(arrival.id)) && !entering->property("running").toBool());
        // Held where a frame halfway through its entry shows it.
        row->setProperty("entryShift", -0.5 * row->height());
        row->setProperty("entryOpacity", 0.5);
        shoot(u"message_entering"_s);
        row->setProperty("entryShift", 0);
        row->setProperty("entryOpacity", 1);

        auto* scroll = root()->findChild<ChatScrollController*>();
        QVERIFY(scroll);
        // Another member's, where the highlight shows best.
        QString quoted;
        for (const Message& m : vm()->messages()) {
            if (m.authorId != f->state->currentUserId() && m.id != arrival.id)
                quoted = m.id;
        }
        QVERIFY(!quoted.isEmpty());
        scroll->jumpToQuotedMessage(quoted);
        QCOMPARE(scroll->highlightedMessageId(), quoted);
        shoot(u"quote_highlight"_s);
    }

    void shots()
    {
        // A direct message, with the composer focused and its suggestions.
        QVERIFY(open(u"chn_acme_dm_ada_kim"_s));
        QVERIFY(loaded());
        shoot(u"direct_message"_s);
        QVERIFY(focusComposer());
        type(u":smi"_s);
        QTRY_VERIFY(shows(root(), u"autocompleteStrip"_s));
        shoot(u"composer_autocomplete"_s);
        view.reset();

        QVERIFY(open(u"chn_acme_crew"_s));
        QVERIFY(loaded());
        shoot(u"group"_s);
        screen()->setShowGroupInfo(true);
        screen()->setShowMediaGallery(true);
        QTRY_COMPARE(item(u"mediaGallerySlot"_s)->width(), 280.0);
        QTRY_COMPARE(item(u"groupInfoSlot"_s)->width(), 260.0);
        shoot(u"side_panels"_s);
        screen()->setShowGroupInfo(false);
        screen()->setShowMediaGallery(false);

        auto ok = std::make_shared<StagedAttachment>(QByteArray(4, 'x'), u"a.png"_s, u"image/png"_s, false);
        auto bad = std::make_shared<StagedAttachment>(QByteArray(4, 'x'), u"b.png"_s, u"image/png"_s, false);
        QImage thumb(64, 64, QImage::Format_RGB32);
        thumb.fill(QColor(0xff, 0x6b, 0x00));
        ok->setThumbnail(thumb);
        bad->setThumbnail(thumb);
        bad->setUploadError(u"Upload failed"_s);
        vm()->setStagedAttachments({ ok, bad });
        vm()->setSendError(ChatViewModel::sendFailedText());
        QTRY_VERIFY(shows(root(), u"uploadFailureNotice"_s) && shows(root(), u"sendFailureNotice"_s));
        shoot(u"failure_notices"_s);
        vm()->setStagedAttachments({});
        vm()->setSendError(std::nullopt);
        view.reset();

        // After a fast scroll: leaps up through the rows and back down part
        // of the way, each drawn, so that the rows in view came from the pool.
        QVERIFY(open(u"chn_acme_general"_s));
        QVERIFY(loaded());
        for (const qreal leap : { -900.0, -900.0, -900.0, 700.0, 700.0 }) {
            QSignalSpy drawn(view.get(), &QQuickWindow::frameSwapped);
            list()->setProperty("contentY", list()->property("contentY").toReal() + leap);
            view->update();
            QVERIFY(drawn.wait(5000 * kSlowdown));
        }
        // The window's picture is what an expose shows: above the list and
        // below it, down to the composer's field, no bubble was drawn. The
        // strip stops above the field's frame, whose border turns orange
        // once the focus animation has run.
        {
            const QImage picture = view->grabWindow();
            const QRectF listArea = item(u"listArea"_s)->mapRectToScene(item(u"listArea"_s)->boundingRect());
            const QRectF field = item(u"inputField"_s)->mapRectToScene(item(u"inputField"_s)->boundingRect());
            const QColor orange = Theme::accentOrange();
            for (const QRect strip : { QRect(0, 0, picture.width(), int(listArea.top()) - 1),
                                       QRect(0, int(listArea.bottom()) + 1, picture.width(),
                                             int(field.top()) - int(listArea.bottom()) - 2) }) {
                const int stray = pixelsNear(picture, strip, orange, 40);
                QVERIFY2(stray == 0,
                         qPrintable(u"%1 bubble pixels in %2,%3 %4x%5"_s.arg(stray)
                                        .arg(strip.x())
                                        .arg(strip.y())
                                        .arg(strip.width())
                                        .arg(strip.height())));
            }
        }
        shoot(u"after_fast_scroll"_s);
        view.reset();

        QVERIFY(open(u"chn_acme_announcements"_s));
        QTRY_VERIFY(!vm()->isLoading());
        shoot(u"admin_only_channel"_s);
        view.reset();

        f->harness.script(u"/api/rpc/conversation/messages"_s, devserver::HttpReply { 200, {}, R"({"messages":[]})" });
        QVERIFY(open(u"chn_acme_self_ada"_s));
        QTRY_VERIFY(screen()->stateRow() == ChatScreenController::StateRow::Empty);
        QTRY_VERIFY(shows(root(), u"savedMessagesEmptyState"_s));
        shoot(u"saved_messages_empty"_s);
        view.reset();

        QVERIFY(open(u"chn_acme_random"_s));
        QTRY_VERIFY(screen()->stateRow() == ChatScreenController::StateRow::Empty);
        QTRY_VERIFY(shows(root(), u"regularEmptyState"_s));
        shoot(u"regular_empty"_s);
        view.reset();

        f->harness.script(u"/api/rpc/conversation/messages"_s, devserver::HttpReply { 200, {}, "{}", 4000 });
        QVERIFY(open(u"chn_acme_leads"_s));
        QCOMPARE(screen()->stateRow(), ChatScreenController::StateRow::Loading);
        QVERIFY(shows(root(), u"loadingIndicator"_s));
        shoot(u"loading"_s);
        view.reset();

        f->harness.script(u"/api/rpc/conversation/messages"_s, devserver::HttpReply::error(500, u"down"_s), {}, 2);
        QVERIFY(open(u"chn_acme_leads"_s));
        // Its one retry waits on virtual time.
        QTRY_VERIFY((f->clock.advance(ChatViewModel::kRetryDelayMs),
                     screen()->stateRow() == ChatScreenController::StateRow::Error));
        QVERIFY(shows(root(), u"errorRow"_s));
        shoot(u"error_row"_s);
    }
};

ZELK_TEST_MAIN(TestChatView)
#include "tst_chat_view.moc"
