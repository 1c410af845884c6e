/*
 * Opens the group info panel in a real window over a signed-in fixture and checks it from outside,
 * by item names, synthetic mouse and key events and the panel's model. Each test calls show(),
 * which builds the fixture, loads the conversation data and then creates the view; cleanup() takes
 * both down again. Some replies are scripted with a delay, so that states such as an upload or a
 * removal last long enough to be seen. Assertions on the way save light and dark pictures, sorted
 * by render backend.
 */
#include "support/CameraPhoto.h"
#include "support/QuickScreen.h"
#include "support/Screenshots.h"
#include "support/SignedInFixture.h"

#include "groupinfo/AddMemberModel.h"
#include "groupinfo/GroupInfoPanelModel.h"
#include "platform/Appearance.h"
#include "session/ConversationRepository.h"
#include "session/MemberRepository.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

ZELK_IMPORT_QML_PLUGIN(Zelk_UiPlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_GroupInfoPlugin)

using namespace Qt::StringLiterals;
using devserver::HttpReply;

namespace {

// Ids of conversations the fixture's server already holds. The crew's id also goes into the image
// request path and into the lookup of the server's own state.
const QString kViewsCrew = u"chn_acme_crew"_s;
const QString kViewsSupport = u"chn_acme_support"_s;

// Any value other than "opengl", an unset variable included, means software. The result picks the
// graphics API in initTestCase() and names the screenshot directory, so pictures of the two
// backends never overwrite each other.
QString backendName() { return qEnvironmentVariable("ZELK_SHOTS_BACKEND") == u"opengl" ? u"opengl"_s : u"software"_s; }

// Walks childItems(), the visual tree, depth first with a parent before its children. Delegates
// are reached through their visual parent, whoever owns them as objects. A null root, or one that
// is no item, adds nothing.
void collect(QObject* root, const QString& name, QList<QQuickItem*>& out)
{
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        if (item->objectName() == name)
            out.append(item);
        for (QQuickItem* child : item->childItems())
            collect(child, name, out);
    }
}

QList<QQuickItem*> findAll(QQuickItem* root, const QString& name)
{
    QList<QQuickItem*> out;
    collect(root, name, out);
    return out;
}

// The first match in that walk, or null. For names that occur once per row, such as the remove
// button, pass the row as the root, or the first row's item comes back.
QQuickItem* find(QQuickItem* root, const QString& name)
{
    const QList<QQuickItem*> all = findAll(root, name);
    return all.isEmpty() ? nullptr : all.first();
}

// isVisible() already takes hidden ancestors into account, but opacity() is the item's own value
// only. An item faded to 0 counts as not shown, while one inside a faded parent still counts as
// shown.
bool shows(QQuickItem* root, const QString& name)
{
    QQuickItem* item = find(root, name);
    return item && item->isVisible() && item->opacity() > 0;
}

} // namespace

// The panel in a window of its own over the real application state: the
// controls each right shows, the row's hover and menu, the progress
// indicators, and the screenshots of each state.
class TestGroupInfoViews : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInFixture> fixture;
    // Declared after the fixture so that it is destroyed before it: the QML scene holds plain
    // pointers to the fixture's state.
    std::unique_ptr<QQuickView> view;

    QQuickItem* root() const { return view->rootObject(); }
    // Valid only once show() has succeeded, since it goes through the view's root object.
    GroupInfoPanelModel* model() const { return root()->property("model").value<GroupInfoPanelModel*>(); }
    // The window's content item, one level above the panel. The context menus are looked up from
    // here because they are not drawn inside the panel's own item tree.
    QQuickItem* overlay() const { return view->contentItem(); }
    // Popups are no items: they are found by name under the root.
    bool popupOpen(const QString& name) const
    {
        QObject* popup = root()->findChild<QObject*>(name);
        // A popup that is not found reads as closed, the same as one that exists but is not open.
        return popup && popup->property("opened").toBool();
    }
    QObject* popup(const QString& name) const { return root()->findChild<QObject*>(name); }

    // Brings up the panel for one user and one channel, and returns false if a step fails. With
    // stallMembersMs above 0 the panel's member request fails after that many milliseconds, and
    // the function returns at once, so the caller still finds the panel loading.
    bool show(const QString& userId, const QString& channelId, int stallMembersMs = 0)
    {
        fixture = std::make_unique<SignedInFixture>(userId, u"org_acme"_s);
        runTask(fixture->state->conversationRepository().refreshConversations(u"org_acme"_s));
        if (!QTest::qWaitFor([&] { return !fixture->state->memberRepository().members().isEmpty(); }, 5000 * kSlowdown))
            return false;
        // Scripted only after the fixture has its own data and before the view exists, so the
        // reply is there when the panel asks for its members.
        if (stallMembersMs > 0) {
            HttpReply stalled = HttpReply::error(500, u"down"_s);
            stalled.delayMs = stallMembersMs;
            fixture->harness.script(u"/api/rpc/conversation/members"_s, stalled);
        }
        // Only a plain pointer goes on to the QML, so the conversation has to be kept alive by its
        // owner for as long as the view exists.
        Conversation* conversation = fixture->state->conversationRepository().conversationById(channelId).get();
        view = showQuickScreen(QUrl(u"qrc:/qt/qml/Zelk/GroupInfo/GroupInfoPanel.qml"_s),
                               { { u"appState"_s, QVariant::fromValue<QObject*>(fixture->state.get()) },
                                 { u"conversation"_s, QVariant::fromValue<QObject*>(conversation) } },
                               QSize(360, 640));
        // The view comes first in the test because model() reads through it.
        if (!view || !model())
            return false;
        return stallMembersMs > 0 || QTest::qWaitFor([&] { return !model()->isLoading(); }, 5000 * kSlowdown);
    }

    // Looks through the rows that exist at this moment, so a null result also serves as proof that
    // a member has left the list. Do not keep the pointer across a change of the members.
    QQuickItem* rowOf(const QString& name)
    {
        for (QQuickItem* row : findAll(root(), u"groupMemberRow"_s)) {
            if (row->property("displayName").toString() == name)
                return row;
        }
        return nullptr;
    }

    // Saves the window twice, light then dark, as group_info_<name>_light.png and
    // group_info_<name>_dark.png. It takes at least 700 ms, 300 to settle and 200 for each
    // appearance, so a scripted delay that should span it must be longer.
    void shoot(const QString& name)
    {
        QTest::qWait(300);
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/") + backendName();
        QDir().mkpath(dir);
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            // The window's background is not part of the QML scene, so it is switched by hand
            // along with the appearance.
            view->setColor(dark ? QColor(30, 30, 30) : Qt::white);
            QTest::qWait(200);
            const QImage image = view->grabWindow();
            QVERIFY(!image.isNull());
            QVERIFY(
                image.save(QStringLiteral("%1/group_info_%2_%3.png").arg(dir, name, dark ? u"dark"_s : u"light"_s)));
        }
        // Ends the forcing, because the appearance object is shared by all tests in the process.
        AppAppearance::shared().setForcedDark(std::nullopt);
    }

    // The close button's corner of the panel, enlarged four times.
    void shootCloseButton()
    {
        QTest::qWait(300);
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/") + backendName();
        QDir().mkpath(dir);
        QQuickItem* close = find(root(), u"panelClose"_s);
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            view->setColor(dark ? QColor(30, 30, 30) : Qt::white);
            QTest::qWait(200);
            const QImage image = view->grabWindow();
            const qreal ratio = image.devicePixelRatio();
            // The cut starts 10 points left of and above the button and is 50 wide, which leaves
            // 10 points around a button of 30. The grabbed image counts device pixels, hence the
            // ratio: at 2 the cut is 100 pixels wide and is scaled to 400.
            const QRectF box(close->mapToScene(QPointF(-10, -10)) * ratio, QSizeF(50, 50) * ratio);
            QVERIFY(
                image.copy(box.toRect())
                    .scaled(200 * ratio, 200 * ratio)
                    .save(QStringLiteral("%1/group_info_close_button_%2.png").arg(dir, dark ? u"dark"_s : u"light"_s)));
        }
        AppAppearance::shared().setForcedDark(std::nullopt);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Qt Quick takes the graphics API only before the first window is created, so this cannot
        // wait until show().
        if (backendName() == u"software")
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }

    void cleanup()
    {
        // The view goes first, since its bindings still read the state and the conversation that
        // live in the fixture. The slot runs after each test, failed ones too.
        view.reset();
        fixture.reset();
    }

    void ownerSeesEveryControl()
    {
        QVERIFY(show(u"usr_ben"_s, kViewsCrew));
        for (const QString& name :
             { u"editButton"_s, u"cameraBadge"_s, u"addButton"_s, u"deleteButton"_s, u"memberList"_s })
            QVERIFY2(shows(root(), name), qPrintable(name));
        QCOMPARE(find(root(), u"deleteButtonText"_s)->property("text").toString(), u"DELETE GROUP"_s);
        QCOMPARE(find(root(), u"memberCountLine"_s)->property("text").toString(), u"3 members"_s);
        QVERIFY(!shows(root(), u"membersLoading"_s));
        shoot(u"owner"_s);

        // Editing swaps the display block for the edit block. It is cancelled before the upload
        // below, so that the upload picture shows the display form.
        model()->beginEditing();
        QTRY_VERIFY(shows(root(), u"editBlock"_s));
        QVERIFY(!shows(root(), u"displayBlock"_s));
        shoot(u"owner_editing"_s);
        model()->cancelEditing();

        // The overlay covers the picture while an upload runs; the badge goes.
        fixture->harness.script(
            u"/api/channel/"_s + kViewsCrew + u"/image"_s,
            [] {
                HttpReply r = HttpReply::json(200, QJsonObject());
                // Longer than the 700 ms and more that shoot() needs, so the overlay is still up
                // when the dark picture is taken.
                r.delayMs = 3000;
                return r;
            }(),
            "POST");
        const QString file = QDir::temp().filePath(u"zelk-group-info-shot.png"_s);
        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(file));
        model()->pickPhoto(QUrl::fromLocalFile(file));
        QTRY_VERIFY(shows(root(), u"uploadOverlay"_s));
        QVERIFY(!shows(root(), u"cameraBadge"_s));
        shoot(u"owner_uploading"_s);
    }

    // A camera's photo as the group's picture, drawn from the server's copy.
    void aCameraPhotoAsThePicture()
    {
        QVERIFY(show(u"usr_ben"_s, kViewsCrew));
        QTemporaryDir dir;
        const QString file = dir.filePath(u"camera.jpg"_s);
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(cameraPhoto()) > 0);
        // Closing flushes the buffered bytes, so the model reads a complete file.
        out.close();
        const QVariant before = model()->image();
        model()->pickPhoto(QUrl::fromLocalFile(file));
        // Both halves are needed: before the upload starts the first is already true, and only a
        // changed image shows that the server's answer has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(!model()->isUploadingImage() && model()->image() != before, 60000);
        // The model has the new image now, but the view may still have to fetch and decode it
        // before it can be drawn.
        QTest::qWait(1500);
        shoot(u"owner_camera_photo"_s);
    }

    // The round close button takes clicks on its circle only: its corner,
    // inside the square but outside the circle, does nothing.
    void theCloseButtonTakesItsCircleOnly()
    {
        QVERIFY(show(u"usr_ben"_s, kViewsCrew));
        QQuickItem* close = find(root(), u"panelClose"_s);
        QVERIFY(close);
        // The points below are worked out for this size: a circle of radius 15 around (15, 15).
        QCOMPARE(close->width(), 30.0);
        // The signal is declared in QML and unknown to the C++ compiler, so it is connected by its
        // string form.
        QSignalSpy closing(root(), SIGNAL(closeRequested()));
        const auto clickAt = [&](QPointF local) {
            QTest::mouseClick(view.get(), Qt::LeftButton, {}, close->mapToScene(local).toPoint());
        };
        // (3, 3) and (27, 27) each lie 12 across and 12 down from the centre, about 17 away, so
        // outside the radius of 15.
        clickAt(QPointF(3, 3));
        clickAt(QPointF(27, 27));
        QCOMPARE(closing.count(), 0);
        clickAt(QPointF(15, 15));
        QCOMPARE(closing.count(), 1);
        // Straight above the centre at a distance of 13: near the edge, yet still inside the
        // circle.
        clickAt(QPointF(15, 2));
        QCOMPARE(closing.count(), 2);
        shootCloseButton();
    }

    // A workspace admin who is a plain member: remove controls only, on hover.
    void workspaceAdminRemovesOnly()
    {
        QVERIFY(show(u"usr_ada"_s, kViewsSupport));
        for (const QString& name : { u"editButton"_s, u"cameraBadge"_s, u"addButton"_s, u"deleteButton"_s })
            QVERIFY2(!shows(root(), name), qPrintable(name));
        QQuickItem* cy = rowOf(u"Cy Demo"_s);
        QVERIFY(cy);
        QQuickItem* remove = find(cy, u"removeButton"_s);
        // The button is there but fully transparent, which is different from a row that has none.
        // shows() could not tell the two apart.
        QVERIFY(remove && remove->opacity() == 0);
        // Its "person.badge.minus" at 11 points, medium.
        QQuickItem* badge = nullptr;
        // The icon has no object name, so it is recognised by the start of its image address. The
        // weight is read from the end of that same address.
        for (QQuickItem* child : remove->childItems())
            if (child->property("source").toUrl().toString().startsWith(u"image://icon/person.badge.minus/"_s))
                badge = child;
        QVERIFY(badge);
        QCOMPARE(badge->width(), 11.0);
        QVERIFY(badge->property("source").toUrl().toString().endsWith(u"/500"_s));
        // Hovering tints the row in the accent at 4 % and fades the button in.
        QQuickItem* tint = find(cy, u"hoverTint"_s);
        QVERIFY(tint);
        QCOMPARE(tint->property("color").value<QColor>().alpha(), 0);
        QTest::mouseMove(view.get(), cy->mapToScene(QPointF(40, cy->height() / 2)).toPoint());
        QTRY_COMPARE(remove->opacity(), 1.0);
        // 0.04 * 255 is 10.2, so the tint settles at an alpha of 10. The wait is needed because
        // the value fades in.
        QTRY_COMPARE(tint->property("color").value<QColor>().alpha(), qRound(0.04 * 255));
        // rgb() leaves the alpha out, so the faint tint can be compared with the opaque accent.
        QCOMPARE(tint->property("color").value<QColor>().rgb(), QColor(0xFF, 0x6B, 0x00).rgb());
        shoot(u"workspace_admin"_s);
        // A point near the top of the window, off the row, so that the hover ends.
        QTest::mouseMove(view.get(), QPoint(150, 5));
        QTRY_COMPARE(remove->opacity(), 0.0);
        QTRY_COMPARE(tint->property("color").value<QColor>().alpha(), 0);

        // The own row never offers removal.
        QQuickItem* own = rowOf(u"Ada Demo"_s);
        QVERIFY(own && !own->property("canRemove").toBool());

        // The menu holds its entry only while removal is possible.
        QTest::mouseClick(view.get(), Qt::RightButton, {}, cy->mapToScene(QPointF(40, cy->height() / 2)).toPoint());
        QTRY_VERIFY(shows(overlay(), u"removeFromGroupItem"_s));
        QTest::keyClick(view.get(), Qt::Key_Escape);
        // The next right click must not land while this menu is still up, or it would go to the
        // menu instead of the row.
        QTRY_VERIFY(!shows(overlay(), u"memberContextMenu"_s));
        QTest::mouseClick(view.get(), Qt::RightButton, {}, own->mapToScene(QPointF(40, own->height() / 2)).toPoint());
        // There is nothing to wait for when a menu should stay away, so it gets a fixed time in
        // which it could have appeared.
        QTest::qWait(100);
        QVERIFY(!shows(overlay(), u"memberContextMenu"_s));

        // A removal in flight: the spinner stands in for the button, the menu has nothing.
        fixture->harness.script(u"/api/rpc/channel/remove-member"_s, [] {
            HttpReply r = HttpReply::json(200, QJsonObject { { u"success"_s, true } });
            // Holds the reply back long enough for the spinner and the empty menu to be checked
            // while the removal runs.
            r.delayMs = 800;
            return r;
        }());
        // Calls the removal directly, without the confirmation that requestRemoval() brings up.
        model()->removeMember(*model()->membersModel()->member(u"usr_cy"_s));
        QTRY_VERIFY(shows(cy, u"removingSpinner"_s));
        QVERIFY(!cy->property("menuHasEntry").toBool());
        // The row is looked up anew, because the item behind cy may be gone together with the
        // member.
        QTRY_VERIFY(!rowOf(u"Cy Demo"_s));
    }

    // The members are one Tab stop walked by the arrows, each row read as it
    // is drawn; the menu key opens a removable member's menu.
    void theMembersAreOneStopWalkedByTheArrows()
    {
        QVERIFY(show(u"usr_ada"_s, kViewsSupport));
        QQuickItem* list = find(root(), u"memberList"_s);
        QVERIFY(list);
        // Null whenever the focus is somewhere other than on a member row, which lets the loops
        // below use it as their condition.
        const auto focusedRow = [&]() -> QQuickItem* {
            QQuickItem* at = view->activeFocusItem();
            return at && at->objectName() == u"groupMemberRow"_s ? at : nullptr;
        };
        // A known starting point for the Tab key. The limit of 20 presses keeps the loop finite if
        // no row ever takes the focus.
        find(root(), u"panelClose"_s)->forceActiveFocus(Qt::TabFocusReason);
        for (int i = 0; i < 20 && !focusedRow(); ++i)
            QTest::keyClick(view.get(), Qt::Key_Tab);
        QQuickItem* first = focusedRow();
        QVERIFY2(first, "Tab never reached a member");
        QCOMPARE(list->property("currentIndex").toInt(), 0);
        // The name a screen reader would be given for the row, or an empty string if the row has
        // no accessible interface.
        const auto spoken = [](QQuickItem* row) {
            QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(row);
            return reader ? reader->text(QAccessible::Name) : QString();
        };
        QVERIFY(QAccessible::queryAccessibleInterface(first)->state().focusable);
        shoot(u"member_focused"_s);
        // Each row by the words it draws beside the name.
        const QString drawnRole = first->property("roleBadge").toString();
        // The role is drawn in capitals but spoken as a word: a badge "ADMIN" on Cy Demo, who is
        // online, gives "Cy Demo, Admin, Online". Without a badge the middle part is left out.
        const QString expected = first->property("displayName").toString()
            + (drawnRole.isEmpty() ? QString() : u", "_s + drawnRole.at(0) + drawnRole.mid(1).toLower())
            + (first->property("isOnline").toBool() ? u", Online"_s : u", Offline"_s);
        QCOMPARE(spoken(first), expected);
        const int count = list->property("count").toInt();
        // With a single row the arrow walk below would prove nothing.
        QVERIFY(count >= 2);
        QStringList heard { spoken(first) };
        for (int i = 1; i < count; ++i) {
            QTest::keyClick(view.get(), Qt::Key_Down);
            QVERIFY(focusedRow());
            heard << spoken(focusedRow());
        }
        QCOMPARE(heard.size(), count);
        // A Down key that left the focus where it was would repeat a line, so as many different
        // lines as rows means that every row was visited once.
        QCOMPARE(QSet<QString>(heard.begin(), heard.end()).size(), count);
        // The menu key on Cy, who may be removed, opens his menu.
        while (focusedRow() && focusedRow()->property("displayName").toString() != u"Cy Demo"_s)
            QTest::keyClick(view.get(), Qt::Key_Up);
        // The walk upwards also stops when the focus leaves the rows, and this tells that apart
        // from having reached Cy.
        QVERIFY(focusedRow());
        QTest::keyClick(view.get(), Qt::Key_Menu);
        QTRY_VERIFY(shows(overlay(), u"removeFromGroupItem"_s));
        QTest::keyClick(view.get(), Qt::Key_Escape);
        // Closing the menu must give the focus back to a row, or keyboard users would lose their
        // place.
        QTRY_VERIFY(focusedRow());
        // Tab leaves the list: the rows are one stop.
        QTest::keyClick(view.get(), Qt::Key_Tab);
        QVERIFY(!focusedRow());
    }

    // The picture's menu offers "Remove Photo" to the owner while the group
    // has a picture and no upload runs; choosing it deletes and clears it.
    void removePhotoFromThePictureMenu()
    {
        QVERIFY(show(u"usr_ben"_s, kViewsCrew));
        QQuickItem* picture = find(root(), u"groupPicture"_s);
        QVERIFY(picture);
        // Taken once and reused for every right click, as neither the window nor the picture moves
        // during the test.
        const QPoint onPicture = picture->mapToScene(picture->boundingRect().center()).toPoint();
        // The seeded group has a picture; while an upload runs the entry is not offered.
        QVERIFY(model()->image().isValid() && model()->canRemovePhoto());
        const QString file = QDir::temp().filePath(u"zelk-group-info-remove.png"_s);
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(file));
        const QString imagePath = u"/api/channel/"_s + kViewsCrew + u"/image"_s;
        fixture->harness.script(
            imagePath,
            [] {
                HttpReply r = HttpReply::json(200, QJsonObject());
                // The upload stays in flight for 600 ms, longer than the 100 ms given to the menu
                // to appear.
                r.delayMs = 600;
                return r;
            }(),
            "POST");
        model()->pickPhoto(QUrl::fromLocalFile(file));
        QTRY_VERIFY(model()->isUploadingImage());
        QTest::mouseClick(view.get(), Qt::RightButton, {}, onPicture);
        QTest::qWait(100);
        QVERIFY(!shows(overlay(), u"photoContextMenu"_s));
        // That reply had no address: no picture, so no menu either.
        QTRY_VERIFY(!model()->isUploadingImage() && !model()->image().isValid());
        QTest::mouseClick(view.get(), Qt::RightButton, {}, onPicture);
        QTest::qWait(100);
        QVERIFY(!shows(overlay(), u"photoContextMenu"_s));

        // The scripted reply is used up by now. This upload is answered by the server itself,
        // which does give the picture an address.
        model()->pickPhoto(QUrl::fromLocalFile(file));
        QTRY_VERIFY(model()->image().isValid() && !model()->isUploadingImage());
        QTest::mouseClick(view.get(), Qt::RightButton, {}, onPicture);
        QQuickItem* entry = nullptr;
        // The assignment is part of the condition, so each retry searches again and entry holds
        // the item found last.
        QTRY_VERIFY((entry = find(overlay(), u"removePhotoItem"_s)) && entry->isVisible());
        QCOMPARE(entry->property("text").toString(), u"Remove Photo"_s);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, entry->mapToScene(entry->boundingRect().center()).toPoint());
        QTRY_VERIFY(!model()->image().isValid());
        // Checked on the server's side, since the model could have cleared its own copy without
        // any request being accepted.
        QCOMPARE(fixture->harness.server.state().channel(kViewsCrew)->image, std::nullopt);
        QVERIFY(fixture->harness.control().lastRequest(imagePath)->method == "DELETE");
        QTRY_VERIFY(!shows(overlay(), u"photoContextMenu"_s));
    }

    void loadingIndicator()
    {
        // The members reply takes 1500 ms and then fails with 500, so the checks up to the wait
        // below run while the panel is loading.
        QVERIFY(show(u"usr_ben"_s, kViewsCrew, 1500));
        QVERIFY(shows(root(), u"membersLoading"_s));
        QVERIFY(!shows(root(), u"memberList"_s));
        // No list yet: no management control either.
        QVERIFY(!shows(root(), u"editButton"_s));
        // A failed load leaves an empty list and a count of 0.
        QTRY_VERIFY_WITH_TIMEOUT(!shows(root(), u"membersLoading"_s), 4000 * kSlowdown);
        QVERIFY(shows(root(), u"memberList"_s));
        QCOMPARE(find(root(), u"listedCount"_s)->property("text").toString(), u"0"_s);
    }

    void sheetAndConfirmations()
    {
        QVERIFY(show(u"usr_ada"_s, u"chn_acme_general"_s));
        model()->setShowAddMember(true);
        QTRY_VERIFY(popupOpen(u"addMemberSheet"_s));
        // The popup itself is no item, so the search for its parts starts from its content item.
        auto* sheetItem = popup(u"addMemberSheet"_s)->property("contentItem").value<QQuickItem*>();
        QVERIFY(sheetItem);
        QTRY_VERIFY(find(sheetItem, u"memberSearch"_s));
        // The seeded people contain exactly one match for this text, which the row count below
        // depends on.
        model()->addMemberSheet()->setSearchText(u"lou"_s);
        QTRY_COMPARE(findAll(sheetItem, u"candidateRow"_s).size(), 1);
        shoot(u"add_member_search"_s);
        model()->setShowAddMember(false);
        QTRY_VERIFY(!popupOpen(u"addMemberSheet"_s));

        model()->setShowDeleteConfirm(true);
        QTRY_VERIFY(popupOpen(u"deleteConfirm"_s));
        // For this conversation the wording says channel, whereas the crew's button reads DELETE
        // GROUP.
        QCOMPARE(popup(u"deleteConfirm"_s)->property("title").toString(), u"Delete this channel?"_s);
        shoot(u"delete_confirm"_s);
        // Dismissed as Escape would (a window under Xvfb may have no keyboard).
        QMetaObject::invokeMethod(popup(u"deleteConfirm"_s), "close");
        // Model and dialog follow each other both ways: setting the flag opened the dialog, and
        // closing the dialog has to clear the flag, or it could not be opened again by setting it.
        QTRY_VERIFY(!model()->showDeleteConfirm());

        model()->requestRemoval(u"usr_cy"_s);
        QTRY_VERIFY(popupOpen(u"removeConfirm"_s));
        shoot(u"remove_confirm"_s);
        // The title stays as captured while the dialog closes.
        QMetaObject::invokeMethod(popup(u"removeConfirm"_s), "close");
        // Closing without confirming forgets the member, which removes the source of the name in
        // the title.
        QTRY_VERIFY(!model()->hasMemberToRemove());
        QCOMPARE(popup(u"removeConfirm"_s)->property("title").toString(), u"Remove Cy Demo?"_s);
    }

    // The add-member sheet and the remove confirmation dim the panel behind
    // them and show their edge, in light and dark.
    void theSheetsStandApartFromThePanel()
    {
        QVERIFY(show(u"usr_ada"_s, u"chn_acme_general"_s));
        view->resize(720, 640);
        // Runs once in light and once in dark: a picture of the bare panel, then one with the
        // popup open, and a comparison of the two. The caller supplies the step that opens the
        // popup.
        const auto check = [&](const QString& name, const std::function<void()>& open) {
            for (const bool dark : { false, true }) {
                AppAppearance::shared().setForcedDark(dark);
                view->setColor(dark ? QColor(30, 30, 30) : Qt::white);
                QTest::qWait(150);
                // Taken with the popup closed but under the same appearance and size, so that the
                // popup and its dimming are what differs between the two pictures.
                const QImage before = view->grabWindow();
                open();
                QTRY_VERIFY(popupOpen(name));
                QTest::qWait(300);
                auto* frame = popup(name)->property("background").value<QQuickItem*>();
                QVERIFY(frame);
                // From here to the end of the loop body, open is the picture and hides the
                // function of the same name that was called above.
                const QImage open = view->grabWindow();
                const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/") + backendName();
                QDir().mkpath(dir);
                QVERIFY(open.save(u"%1/group_info_%2_apart_%3.png"_s.arg(dir, name, dark ? u"dark"_s : u"light"_s)));
                // An empty string means the popup stands apart well enough; otherwise the text
                // says what is wrong. The frame is handed over in scene coordinates because it
                // sits in the popup, not in the panel.
                const QString fault
                    = sheetNotSetApart(before, open, frame->mapRectToScene(frame->boundingRect()).toRect());
                QVERIFY2(fault.isEmpty(), qPrintable(name + (dark ? u" dark: "_s : u" light: "_s) + fault));
                QMetaObject::invokeMethod(popup(name), "close");
                // The next pass starts with a picture of the bare panel, so the popup has to be
                // closed by then.
                QTRY_VERIFY(!popupOpen(name));
            }
            AppAppearance::shared().setForcedDark(std::nullopt);
        };
        check(u"addMemberSheet"_s, [&] { model()->setShowAddMember(true); });
        check(u"removeConfirm"_s, [&] { model()->requestRemoval(u"usr_cy"_s); });
    }
};

ZELK_TEST_MAIN(TestGroupInfoViews)
#include "tst_group_info_views.moc"
