// The sidebar kit's gallery in a window: the bindings that carry decisions
// (the pop, the menu, the hover layers, the tints, the spoken names, the
// call line, the presence dot), then screenshots in light and dark under
// <build>/screenshots/<backend>/ with a few pixel probes.
#include "ApiHarness.h"

#include "platform/Appearance.h"
#include "sidebar/ConversationRowPresenter.h"
#include "sidebar/RowRules.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"
#include "ui/IconProvider.h"
#include "ui/PulseClock.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

ZELK_IMPORT_QML_PLUGIN(Zelk_UiPlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_SidebarPlugin)

namespace {

// Any value other than "opengl", an unset variable included, means software. The name picks the
// graphics API in initTestCase and the screenshots' folder, so the two stay in step.
QString backendName()
{
    return qEnvironmentVariable("ZELK_SHOTS_BACKEND") == u"opengl" ? QStringLiteral("opengl")
                                                                   : QStringLiteral("software");
}

// Without a gradient argument the user has none set, which is how the plain avatars come about.
User person(const QString& id, const QString& name, std::optional<QString> gradient = std::nullopt)
{
    User u;
    u.id = id;
    u.email = id + QStringLiteral("@zelk.test");
    u.name = name;
    u.avatarGradient = std::move(gradient);
    return u;
}

// The id is made from the first four characters, "m_Welc" for "Welcome aboard", so texts that
// begin alike would share an id.
Message said(const QString& text)
{
    Message m;
    m.id = QStringLiteral("m_") + text.left(4);
    m.content = text;
    return m;
}

// The id and type are set before fill runs, so the callback adds the fields that differ and could
// also override these two.
ConversationPtr conversation(const QString& id, ChannelType type, std::function<void(Conversation::Fields&)> fill)
{
    Conversation::Fields f;
    f.id = id;
    f.type = type;
    fill(f);
    return Conversation::create(std::move(f));
}

// By the visual tree: delegates of a Repeater are not QObject children.
QQuickItem* findItem(QQuickItem* root, QStringView name)
{
    // A null root gives null, so a lookup inside an item that was not found passes the null on
    // instead of crashing here.
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    // The search goes depth first and stops at the first match. Names such as "unreadBadge" occur
    // in more than one row, so they have to be looked up from their own row.
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Colours closer than this count as the same.
bool near(QColor a, QColor b, int tolerance = 24)
{
    // The channels are compared one by one and alpha is ignored. With a tolerance of 24, a red of
    // 100 matches 124 but not 125, however close green and blue are.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

// Each test starts from fresh fixtures made in init() and opens the gallery itself with show(),
// because the selected row differs from test to test. Most checks then read properties of items
// found by objectName; the screenshots and the hairline test read pixels.
class TestKitViews : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> harness;
    // Empty until show() has run. item(), spoken() and pixelAt() use it without a check, so show()
    // has to come first and succeed.
    std::unique_ptr<QQuickView> view;
    // The order is part of the tests: selectedIndex, conversations.at() and presenters[] count on
    // the same positions.
    QList<ConversationPtr> conversations;
    // Runs parallel to conversations, one presenter per record at the same index. The pointers are
    // freed in cleanup().
    QList<ConversationRowPresenter*> presenters;
    // Points to the last entry of presenters and owns nothing. buildFixtures sets it anew before
    // each test.
    ConversationRowPresenter* saved = nullptr;

    // The test object is the parent, so a presenter that cleanup() did not reach would still be
    // freed with it.
    ConversationRowPresenter* presenterFor(const ConversationPtr& c)
    {
        auto* p = new ConversationRowPresenter(this);
        p->setSharedConversation(c);
        return p;
    }

    // The positions are 0 Ben, 1 Dee, 2 the group, 3 general, 4 announcements, 5 Globex and 6 the
    // self chat. A new record in the middle would shift the indices used throughout the tests.
    void buildFixtures()
    {
        conversations = {
            conversation(QStringLiteral("dm_ben"), ChannelType::dm,
                         [](auto& f) {
                             f.otherUser
                                 = person(QStringLiteral("u_ben"), QStringLiteral("Ben Ito"), QStringLiteral("ocean"));
                             f.lastMessage = said(QStringLiteral("See you at the stand-up"));
                             f.unreadCount = 3;
                             f.isPinned = true;
                         }),
            conversation(QStringLiteral("dm_dee"), ChannelType::dm,
                         [](auto& f) {
                             f.otherUser = person(QStringLiteral("u_dee"), QStringLiteral("Dee"));
                             // Over the badge's cap of 99, while the spoken name still has to say
                             // 120.
                             f.unreadCount = 120;
                         }),
            conversation(QStringLiteral("grp_design"), ChannelType::group,
                         [](auto& f) {
                             f.name = QStringLiteral("Design team");
                             f.lastMessage = said(QStringLiteral("New mock-ups are up"));
                         }),
            conversation(QStringLiteral("ch_general"), ChannelType::publicChannel,
                         [](auto& f) {
                             f.name = QStringLiteral("general");
                             f.icon = QStringLiteral("💬");
                             f.lastMessage = said(QStringLiteral("Welcome aboard"));
                             f.unreadCount = 2;
                         }),
            conversation(QStringLiteral("ch_announce"), ChannelType::publicChannel,
                         [](auto& f) {
                             f.name = QStringLiteral("announcements");
                             f.postingMode = QStringLiteral("ADMIN_ONLY");
                             // This channel has no last message, so its second line falls back to
                             // "12 members", which channelSecondLine checks.
                             f.memberCount = 12;
                             f.isPinned = true;
                         }),
            conversation(QStringLiteral("cl_globex"), ChannelType::clientChannel,
                         [](auto& f) {
                             f.name = QStringLiteral("Globex");
                             f.lastMessage = said(QStringLiteral("Contract signed"));
                         }),
            conversation(QStringLiteral("self"), ChannelType::selfChat,
                         [](auto& f) {
                             f.name = QStringLiteral("Ada Lovelace");
                             f.isSelfChat = true;
                             f.lastMessage = said(QStringLiteral("Buy milk"));
                             // 150 is above the cap, so the Saved Messages badge reads "99+".
                             f.unreadCount = 150;
                         }),
        };
        // This drops the pointers without deleting them; the objects themselves are deleted in
        // cleanup().
        presenters.clear();
        for (const auto& c : conversations)
            presenters.append(presenterFor(c));
        // The self chat has to stay last in the list, because the Saved Messages rows take their
        // content from this presenter.
        saved = presenters.last();
    }

    // Returns the root item, or null when the QML fails to load or the window does not appear in
    // time, so callers wrap it in QVERIFY. The default of -1 selects no row.
    QQuickItem* show(int selectedIndex = -1)
    {
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The engine takes ownership of the image provider, so it is not deleted here.
        view->engine()->addImageProvider(QStringLiteral("icon"), new IconProvider);
        QVariantList rows;
        // The pointers are wrapped as QObject* so that QML receives them as objects and can bind
        // to their properties.
        for (auto* p : presenters)
            rows.append(QVariant::fromValue<QObject*>(p));
        // These are the same presenters as in the main list, in new positions: hovered_0 is Ben's
        // row and hovered_1 the general channel. Selecting index 0 therefore also selects
        // hovered_0.
        QVariantList hovered { rows[0], rows[3], rows[5] };
        // An invalid QVariant reaches QML as undefined, which is how a missing picture, avatar
        // name or gradient is expressed.
        const auto member = [](QString name, QVariant avatarName, QVariant gradient, QString role, bool online) {
            return QVariantMap { { "name", name },        { "avatarName", avatarName },
                                 { "image", QVariant() }, { "gradient", gradient },
                                 { "role", role },        { "online", online } };
        };
        QVariantList members { member("Ben Ito", "Ben Ito", "forest", "ADMIN", true),
                               member("Unknown", QVariant(), QVariant(), "MEMBER", false),
                               member("cy@zelk.test", "cy@zelk.test", "Mint", "OWNER", false) };
        QVariantList invitations { QVariantMap {
                                       { "email", "erin@zelk.test" }, { "name", "erin" }, { "role", "MEMBER" } },
                                   QVariantMap { { "email", "frank" }, { "name", "frank" }, { "role", "ADMIN" } } };
        // Initial properties are applied while the root object is being created, so they have to
        // be set before setSource(). Set later, they would not reach this root.
        view->setInitialProperties(
            { { "rows", rows },
              { "hoveredRows", hovered },
              { "members", members },
              { "invitations", invitations },
              { "selectedIndex", selectedIndex },
              { "savedMessages", QVariant::fromValue<QObject*>(saved) },
              { "pictureUrl", harness->server.baseUrl().toString() + QStringLiteral("/seed-media/avatar-ada.png") } });
        view->setSource(QUrl::fromLocalFile(QStringLiteral(ZELK_GALLERY)));
        // The QML errors are printed before the null return; otherwise a failing test would say no
        // more than that show() gave nothing.
        for (const auto& e : view->errors())
            qWarning() << e.toString();
        if (!view->rootObject())
            return nullptr;
        view->show();
        // Being shown is not yet being on screen: clicks and grabs need an exposed window. The
        // time limit is multiplied by kSlowdown, as are the other long waits.
        if (!QTest::qWaitForWindowExposed(view.get(), 5000 * kSlowdown))
            return nullptr;
        return view->rootObject();
    }
    QQuickItem* item(const QString& name) const { return findItem(view->rootObject(), name); }
    // Limits the search to one row or button, for names that repeat across the gallery.
    QQuickItem* within(QQuickItem* parent, const char* name) const
    {
        return findItem(parent, QString::fromLatin1(name));
    }
    // Asks the gallery's own accessibleName function. Arguments and result are QVariants because
    // that is the signature of a QML function without type annotations. If the call fails, the
    // name stays empty and the comparison fails.
    QString spoken(QQuickItem* target) const
    {
        QVariant name;
        QMetaObject::invokeMethod(view->rootObject(), "accessibleName", Q_RETURN_ARG(QVariant, name),
                                  Q_ARG(QVariant, QVariant::fromValue<QObject*>(target)));
        return name.toString();
    }
    // An active layer at opacity 0 counts as not shown, since it paints nothing. A layer that
    // cannot be found counts the same.
    bool layerShown(QQuickItem* parent, const char* name) const
    {
        QQuickItem* layer = within(parent, name);
        return layer && layer->property("active").toBool() && layer->opacity() > 0;
    }
    QColor pixelAt(const QImage& image, QQuickItem* target, QPointF local) const
    {
        // Items are measured in logical points and the grabbed image in device pixels. At a ratio
        // of 2, a scene point of (10, 10) is read at pixel (20, 20).
        const QPointF p = target->mapToScene(local) * view->effectiveDevicePixelRatio();
        return image.pixelColor(p.toPoint());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The graphics API has to be chosen before the first window is created; later calls have
        // no effect on it.
        if (backendName() == u"software")
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // This appearance is shared by the whole run, so a test that forces light or dark has to
        // set it back to nullopt.
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
    // Runs before every test and every row of a table. show() reads the harness's server address,
    // so the harness has to exist by then.
    void init()
    {
        harness = std::make_unique<ApiHarness>();
        buildFixtures();
    }
    // Taken down in the reverse order of use: first the view, whose QML refers to the presenters,
    // then the presenters, then the records they follow, and last the server the view loads its
    // picture from.
    void cleanup()
    {
        view.reset();
        qDeleteAll(presenters);
        presenters.clear();
        conversations.clear();
        harness.reset();
    }

    // The pop marks the arrival of a selection, not the state of being selected. A row that is
    // created selected stays still.
    void popOnlyWhenSelectionArrives()
    {
        QVERIFY(show(2));
        // Created selected: resting.
        QQuickItem* group = item(QStringLiteral("row_grp_design"));
        QVERIFY(!group->property("popping").toBool());
        QCOMPARE(group->property("popScale").toReal(), 1.0);

        // The keyboard's path: the selection changes from outside.
        QQuickItem* ben = item(QStringLiteral("row_dm_ben"));
        // The binding reacts at once, so the next lines check the pop without waiting for the
        // event loop.
        view->rootObject()->setProperty("selectedIndex", 0);
        QVERIFY(ben->property("popping").toBool());
        QVERIFY(!group->property("popping").toBool());
        // The end state looks just like the start, so checking it alone would also pass if nothing
        // had moved. This flag remembers whether the scale was seen away from 1.
        bool leftOne = false;
        // The comma expression does two things at each poll: it notes whether the scale has left
        // 1.0, then tests whether the pop has ended. Only the second part decides when the waiting
        // stops.
        QTRY_VERIFY_WITH_TIMEOUT(
            (leftOne = leftOne || ben->property("popScale").toReal() != 1.0, !ben->property("popping").toBool()),
            3000 * kSlowdown);
        QVERIFY(leftOne);
        // The scale has to come back to exactly 1, since any remainder would leave the row
        // slightly enlarged for as long as it stays selected.
        QCOMPARE(ben->property("popScale").toReal(), 1.0);
        QCOMPARE(ben->property("glowOpacity").toReal(), 0.0);

        // Losing the selection must not set off another pop.
        view->rootObject()->setProperty("selectedIndex", -1);
        QVERIFY(!ben->property("popping").toBool());
    }

    // The first text depends on the record's pinned flag, and the second entry on the type
    // together with a close handler. Dee's row appears with and without the handler to separate
    // the two conditions.
    void contextMenuEntries_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("hasOnClose");
        QTest::addColumn<QString>("pinText");
        QTest::addColumn<bool>("closeShown");
        QTest::newRow("pinned dm") << "row_dm_ben" << true << "Unpin" << true;
        QTest::newRow("dm without onClose") << "row_dm_dee" << false << "Pin" << false;
        QTest::newRow("dm") << "row_dm_dee" << true << "Pin" << true;
        QTest::newRow("group") << "row_grp_design" << true << "Pin" << false;
        QTest::newRow("channel") << "row_ch_general" << true << "Pin" << false;
        QTest::newRow("client channel") << "row_cl_globex" << true << "Pin" << false;
        QTest::newRow("self chat") << "row_self" << true << "Pin" << false;
    }
    void contextMenuEntries()
    {
        QFETCH(QString, row);
        QFETCH(bool, hasOnClose);
        QFETCH(QString, pinText);
        QFETCH(bool, closeShown);
        QVERIFY(show());
        QQuickItem* target = item(row);
        // The menu is not made along with the row; it comes into being when openContextMenu is
        // called.
        QVERIFY(!target->findChild<QObject*>(QStringLiteral("rowContextMenu")));
        target->setProperty("hasOnClose", hasOnClose);
        // The function returns the menu it opened as a QVariant. If the call fails, the variant
        // stays invalid and the check on the pointer below ends the test.
        QVariant menuValue;
        QMetaObject::invokeMethod(target, "openContextMenu", Q_RETURN_ARG(QVariant, menuValue), Q_ARG(QVariant, 10),
                                  Q_ARG(QVariant, 10));
        QObject* menu = menuValue.value<QObject*>();
        QVERIFY(menu);
        QStringList texts;
        bool close = false;
        for (QObject* child : menu->findChildren<QObject*>()) {
            // The type is matched by its class name, which needs no private Qt header. Entries
            // that are not visible are skipped, so a hidden close entry counts as absent.
            if (child->inherits("QQuickMenuItem") && child->property("visible").toBool()) {
                texts << child->property("text").toString();
                close = close || child->objectName() == u"closeConversationItem";
            }
        }
        // value(0) gives an empty string for an empty list, so a menu without entries fails the
        // comparison instead of reading out of range.
        QCOMPARE(texts.value(0), pinText);
        QCOMPARE(close, closeShown);
        if (closeShown)
            QCOMPARE(texts.value(1), QStringLiteral("Close Conversation"));
    }

    void hoverLayers()
    {
        // Index 0 is Ben's record, which stands behind both row_dm_ben and hovered_0, so the
        // latter is hovered and selected at the same time.
        QVERIFY(show(0));
        // Hovered and selected: the glass alone.
        QQuickItem* selected = item(QStringLiteral("hovered_0"));
        QVERIFY(layerShown(selected, "glassLayer"));
        QVERIFY(!layerShown(selected, "hoverLayer"));
        // Hovered only: fill and hairline, no glass.
        QQuickItem* channel = item(QStringLiteral("hovered_1"));
        QVERIFY(layerShown(channel, "hoverLayer"));
        QVERIFY(!layerShown(channel, "glassLayer"));
        // At rest: nothing at all.
        QQuickItem* resting = item(QStringLiteral("row_dm_dee"));
        QVERIFY(!layerShown(resting, "hoverLayer"));
        QVERIFY(!layerShown(resting, "glassLayer"));
        // A member row under the pointer: the hover layers, never the glass.
        QQuickItem* member = item(QStringLiteral("member_0"));
        QVERIFY(layerShown(member, "hoverLayer"));
        QVERIFY(!layerShown(member, "glassLayer"));
    }

    // The hairline lies over the row's content, seen where the content
    // reaches the row's edge; the rows clip what would leave their shape.
    void hoverBorderOverTheContent()
    {
        QQuickView scene;
        scene.setColor(Qt::white);
        scene.resize(120, 60);
        scene.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(scene.engine());
        // The white rectangle comes after GlassRowStyle and covers the whole row, so it hides
        // whatever the style paints beneath. A change seen on the row's edge must have been drawn
        // above the content.
        component.setData("import QtQuick\nimport Zelk.Ui\n"
                          "Item { objectName: \"row\"; x: 10; y: 10; width: 100; height: 40\n"
                          "  property alias hovered: style.isHovered\n"
                          "  GlassRowStyle { id: style; anchors.fill: parent }\n"
                          "  Rectangle { anchors.fill: parent; color: \"white\" } }",
                          QUrl());
        // Declared after the view and the component, so it is destroyed before the engine that
        // made it. setParentItem below sets the visual parent and does not take ownership.
        std::unique_ptr<QQuickItem> row(qobject_cast<QQuickItem*>(component.create()));
        QVERIFY2(row, qPrintable(component.errorString()));
        row->setParentItem(scene.contentItem());
        // The probes compare against white, so the appearance is fixed to light for the two grabs.
        AppAppearance::shared().setForcedDark(false);
        scene.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scene, 5000 * kSlowdown));
        const QImage resting = scene.grabWindow();
        row->setProperty("hovered", true);
        // Gives the hover layers time to fade in before the second grab.
        QTest::qWait(400);
        const QImage hovered = scene.grabWindow();
        // Set back before the comparisons, because a failing one returns from the function at once
        // and would skip a reset placed at the end.
        AppAppearance::shared().setForcedDark(std::nullopt);
        // The row begins at y = 10, so this scans its top edge. x runs from 30 to 89 while the row
        // spans 10 to 110, which keeps the scan clear of its corners.
        int darkest = 255;
        for (int x = 30; x < 90; ++x)
            darkest = std::min(darkest, hovered.pixelColor(x, 10).red());
        QCOMPARE(resting.pixelColor(50, 10).red(), 255);
        // On white the edge starts at 255, so the hairline has to darken at least one pixel by 3
        // or more.
        QVERIFY2(darkest <= 252, qPrintable(QString::number(darkest)));
        // Inside, the content alone: the fill lies under it.
        QCOMPARE(hovered.pixelColor(50, 30), resting.pixelColor(50, 30));

        // The small scene above cannot show the clipping of real rows, so the gallery is opened
        // for one row of each hovered kind.
        QVERIFY(show());
        for (const char* name : { "hovered_0", "hovered_1", "member_0" })
            QVERIFY2(item(QString::fromLatin1(name))->clip(), name);
    }

    // A screen reader hears the selection of a direct message, group or
    // self chat; channel rows have no selected trait.
    void selectedTrait_data()
    {
        // The index serves twice: as the gallery's selectedIndex and as the position in
        // conversations from which the row's name is built.
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("selected");
        QTest::newRow("direct message") << 0 << true;
        QTest::newRow("group") << 2 << true;
        QTest::newRow("channel") << 3 << false;
        QTest::newRow("client channel") << 5 << false;
        QTest::newRow("self chat") << 6 << true;
    }
    void selectedTrait()
    {
        QFETCH(int, index);
        QFETCH(bool, selected);
        QVERIFY(show(index));
        // The rows are named after their record: index 2 has the id "grp_design" and so the name
        // "row_grp_design".
        QQuickItem* row = item(QStringLiteral("row_") + conversations.at(index)->id());
        // Asks Qt's accessibility layer rather than a QML property, because that is where a screen
        // reader gets its answer.
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(row);
        QVERIFY(spoken);
        QCOMPARE(bool(spoken->state().selected), selected);
        // Dee's row is index 1, which the table leaves out, so it must read as unselected in each
        // run. This catches a trait that is simply switched on everywhere.
        QVERIFY(!QAccessible::queryAccessibleInterface(item(QStringLiteral("row_dm_dee")))->state().selected);
    }

    void utilityRows()
    {
        QVERIFY(show());
        const auto tint
            = [&](const char* name) { return item(QString::fromLatin1(name))->property("tint").value<QColor>(); };
        // The expected colours are read from the theme instead of being written out, so a changed
        // palette does not break the test.
        const UiTheme theme;
        QCOMPARE(tint("savedPlain"), theme.secondaryLabel());
        QCOMPARE(tint("savedHovered"), theme.primaryLabel());
        QCOMPARE(tint("savedSelected"), theme.accentOrange());
        QCOMPARE(tint("radarPlain"), theme.secondaryLabel());
        // Radar's hover blue is a fixed colour and not one of the theme's.
        QCOMPARE(tint("radarHovered"), QColor::fromRgbF(0.23f, 0.51f, 0.96f));
        QCOMPARE(tint("agentPlain"), theme.secondaryLabel());
        QCOMPARE(tint("agentHovered"), theme.accentOrange());
        // A selected row swaps the plate for the glass, the rule that utilityShowsPlate returns
        // and that the gallery has to carry through to its layers.
        QVERIFY(!layerShown(item(QStringLiteral("savedSelected")), "utilityPlate"));
        QVERIFY(layerShown(item(QStringLiteral("savedSelected")), "utilityGlass"));
        QVERIFY(layerShown(item(QStringLiteral("agentHovered")), "utilityPlate"));

        // The badges: capped for Saved Messages, uncapped (and present at 0) for Radar.
        QCOMPARE(within(item(QStringLiteral("savedPlain")), "utilityBadge")
                     ->childItems()
                     .value(0)
                     ->property("text")
                     .toString(),
                 QStringLiteral("99+"));
        QCOMPARE(within(item(QStringLiteral("radarHovered")), "utilityBadge")->isVisible(), true);
        // The subtitle is the last message of the self chat, the record behind the saved
        // presenter.
        QCOMPARE(within(item(QStringLiteral("savedPlain")), "utilitySubtitle")->property("text"),
                 QStringLiteral("Buy milk"));

        // Without a conversation: the title alone, and a click still taps.
        QQuickItem* empty = item(QStringLiteral("savedEmpty"));
        QVERIFY(!within(empty, "utilityBadge")->isVisible());
        QVERIFY(!within(empty, "utilitySubtitle")->isVisible());
        // A real click at the row's centre, in window coordinates, so it passes through hit
        // testing instead of calling a handler directly.
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
                          empty->mapToScene(QPointF(empty->width() / 2, empty->height() / 2)).toPoint());
        QCOMPARE(view->rootObject()->property("savedTaps").toInt(), 1);
    }

    void spokenNames()
    {
        QVERIFY(show());
        QCOMPARE(spoken(item(QStringLiteral("row_dm_ben"))), QStringLiteral("Ben Ito, 3 unread"));
        QCOMPARE(spoken(item(QStringLiteral("row_dm_dee"))), QStringLiteral("Dee, 120 unread"));
        QCOMPARE(spoken(item(QStringLiteral("row_ch_general"))), QStringLiteral("general channel, 2 unread"));
        // Globex has no unread messages, so its name carries no suffix.
        QCOMPARE(spoken(item(QStringLiteral("row_cl_globex"))), QStringLiteral("Globex client channel"));
        QCOMPARE(spoken(item(QStringLiteral("radarPlain"))), QStringLiteral("Radar - 12 client channels"));
        QCOMPARE(spoken(item(QStringLiteral("agentPlain"))), QStringLiteral("Zelk Agent"));
        QCOMPARE(spoken(item(QStringLiteral("iconButton"))), QStringLiteral("Accept call"));

        // The peer id equals the other user's id in Ben's record; with another id the presenter
        // would ignore the call and no line would appear.
        presenters[0]->setCall([] {
            Call c;
            c.peer.userId = QStringLiteral("u_ben");
            c.peer.name = QStringLiteral("Ben Ito");
            c.state = CallState::ringing;
            return c;
        }());
        QQuickItem* line = nullptr;
        // The assignment sits inside the condition, so each poll looks the item up again and line
        // holds it once it exists. The extra parentheses mark the assignment as intended.
        QTRY_VERIFY((line = within(item(QStringLiteral("row_dm_ben")), "callStatusText")));
        // The spoken name belongs to the item around the text, not to the text itself, which shows
        // the shorter wording.
        QCOMPARE(spoken(line->parentItem()), QStringLiteral("Incoming call from Ben Ito"));
    }

    void iconButtonHitCircle()
    {
        QVERIFY(show());
        QQuickItem* button = item(QStringLiteral("iconButton"));
        // The button is 28 points wide and high, so (14, 14) is its centre; with the inset of −8
        // its hit radius is 22.
        const QPointF centre = button->mapToScene(QPointF(14, 14));
        // 21 points out still hits with the −8 inset; 24 out does not.
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, (centre + QPointF(0, -21)).toPoint());
        QCOMPARE(view->rootObject()->property("buttonActions").toInt(), 1);
        // Each offset of 17 is within 22, so a square hit area would accept this click. The
        // distance is about 24, so the circle does not, and the count below stays at 1.
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, (centre + QPointF(-17, -17)).toPoint());
        QCOMPARE(view->rootObject()->property("buttonActions").toInt(), 1);
    }

    // The presenter is handed every call and decides for itself whether it concerns its row, so
    // the line has to stay away for a stranger's call and appear for Ben's.
    void callLineFollowsTheCall()
    {
        QVERIFY(show());
        QQuickItem* row = item(QStringLiteral("row_dm_ben"));
        QQuickItem* line = within(row, "callLine");
        QVERIFY(!line->property("active").toBool());
        Call call;
        call.peer.userId = QStringLiteral("u_other");
        call.state = CallState::connected;
        presenters[0]->setCall(call);
        QVERIFY(!line->property("active").toBool());
        // The same call, now with Ben as its peer; the state was already connected, so the peer id
        // is what makes the line appear.
        call.peer.userId = QStringLiteral("u_ben");
        call.durationSeconds = 65;
        presenters[0]->setCall(call);
        QVERIFY(line->property("active").toBool());
        QCOMPARE(within(row, "callStatusText")->property("text").toString(), QStringLiteral("In call · 1:05"));
        presenters[0]->setCall(std::nullopt);
        // The line appears at once but may take a moment to go, so its end is polled for instead
        // of being checked directly.
        QTRY_VERIFY(!line->property("active").toBool());
        // A group never shows one.
        presenters[2]->setCall(call);
        // The call still names u_ben, yet a group has no single other user to match.
        QVERIFY(!within(item(QStringLiteral("row_grp_design")), "callLine")->property("active").toBool());
    }

    void presenceDot()
    {
        QVERIFY(show());
        QQuickItem* dot = within(item(QStringLiteral("row_dm_ben")), "rowPresence");
        QVERIFY(dot->property("pulsing").toBool());
        QQuickItem* fill = within(dot, "statusDot");
        const UiTheme theme;
        // border is a grouped property: reading it gives an object, whose colour and width are
        // then read in turn.
        QCOMPARE(fill->property("border").value<QObject*>()->property("color").value<QColor>(),
                 theme.windowBackground());
        QCOMPARE(fill->property("border").value<QObject*>()->property("width").toReal(), 2.0);
        // The ring lies over the dot.
        QQuickItem* ring = within(dot, "pulseRing");
        // Siblings with the same z are painted in the order of childItems, so a higher index means
        // drawn on top.
        QVERIFY(dot->childItems().indexOf(ring) > dot->childItems().indexOf(fill));

        // Going offline and back has to stop the pulse and start it again on the same item, not
        // just at creation.
        dot->setProperty("isOnline", false);
        QVERIFY(!dot->property("pulsing").toBool());
        dot->setProperty("isOnline", true);
        QVERIFY(dot->property("pulsing").toBool());
        QVERIFY(ring->isVisible());
        // Offline rows do not pulse.
        QVERIFY(!within(item(QStringLiteral("row_dm_dee")), "rowPresence")->property("pulsing").toBool());

        // The rings step on one shared clock, which runs only while a ring shows.
        auto* clock = view->engine()->singletonInstance<PulseClock*>(qmlTypeId("Zelk.Ui", 1, 0, "PulseClock"));
        QVERIFY(clock);
        // Taken as a baseline instead of a fixed number, because other pulsing dots in the gallery
        // hold the clock too.
        const int holders = clock->holders();
        QVERIFY(holders > 0);
        QVERIFY(clock->isRunning());
        const qreal scale = ring->scale();
        // The ring has no step of its own making here: its scale moves when the clock does, so a
        // change shows that the clock drives it.
        QTRY_VERIFY(!qFuzzyCompare(ring->scale(), scale));
        QVERIFY(ring->scale() >= 1.0 && ring->scale() <= 2.0);
        dot->setProperty("isOnline", false);
        // One dot accounts for exactly one holder. A count that did not fall would keep the clock
        // running, and one that fell twice would stop it under the other rings.
        QCOMPARE(clock->holders(), holders - 1);
        dot->setProperty("isOnline", true);
        QCOMPARE(clock->holders(), holders);
        // A hidden window shows no ring, so the clock stops.
        view->hide();
        // Every ring has to let go when the window is hidden, Ben's included, although its
        // isOnline is still true.
        QTRY_COMPARE(clock->holders(), 0);
        QVERIFY(!clock->isRunning());
    }

    // A channel row's member count takes the lines it needs; a preview
    // keeps to one.
    void channelSecondLine()
    {
        QVERIFY(show());
        QQuickItem* count = within(item(QStringLiteral("row_ch_announce")), "rowSecondLine");
        QCOMPARE(count->property("text").toString(), QStringLiteral("12 members"));
        // At 12 points not even a single word fits. More than three lines for the two words of "12
        // members" means that the text may also break inside a word.
        count->setWidth(12);
        QTRY_VERIFY(count->property("lineCount").toInt() > 3);
        QVERIFY(!count->property("truncated").toBool());
        QQuickItem* preview = within(item(QStringLiteral("row_ch_general")), "rowSecondLine");
        preview->setWidth(12);
        // The same narrow width gives the opposite outcome for a message preview: one line, cut
        // short.
        QTRY_COMPARE(preview->property("lineCount").toInt(), 1);
        QVERIFY(preview->property("truncated").toBool());
    }

    // The ring's progress is held at even steps along its eased curve: each
    // level begins where the curve reaches it, and a round starts over.
    void pulseLevelsFollowTheCurve()
    {
        const int n = PulseClock::kLevels;
        // The curve rises fast and then slows. Half the progress is reached where t(2 − t) = 0.5,
        // at t ≈ 0.29, so even steps in progress are uneven steps in time.
        const auto eased = [](double ms) {
            const double t = ms / PulseClock::kPeriodMs;
            return t * (2 - t);
        };
        // Each pass feeds the start of one level back in to get the start of the next, so the loop
        // walks through one round in order.
        double begins = 0;
        for (int k = 1; k < n; ++k) {
            const double at = PulseClock::nextLevelAt(begins);
            QVERIFY(at > begins);
            // One millisecond earlier the former level still holds, so the returned time is the
            // first whole millisecond of its level, neither early nor late.
            QCOMPARE(PulseClock::progress(0, at - 1), double(k - 1) / n);
            QCOMPARE(PulseClock::progress(0, at), double(k) / n);
            // Checks the same moment against the curve itself, so that progress() and
            // nextLevelAt() cannot agree on a wrong time.
            QVERIFY(eased(at) >= double(k) / n && eased(at - 1) < double(k) / n);
            begins = at;
        }
        // After the last level the next change is the end of the round, which gives the clock a
        // wake-up time there too.
        QCOMPARE(PulseClock::nextLevelAt(begins), PulseClock::kPeriodMs);
        QCOMPARE(PulseClock::progress(0, 0), 0.0);
        QCOMPARE(PulseClock::progress(0, PulseClock::kPeriodMs - 1), double(n - 1) / n);
        // The end of a round already belongs to the next one: progress goes back to 0 and does not
        // reach 1.
        QCOMPARE(PulseClock::progress(0, PulseClock::kPeriodMs), 0.0);
        // Read from the ring's own start, whenever that was.
        QCOMPARE(PulseClock::progress(1000, 1000 + PulseClock::kPeriodMs * 3 + 1), 0.0);
        // A time before the ring's start reads as no progress instead of a negative one.
        QCOMPARE(PulseClock::progress(1000, 999), 0.0);
    }

    // Every step of the clock is a frame of the whole window: rings started
    // together draw one frame per level, not one at a fixed pace.
    void pulsingRingsDrawAFewFramesARound()
    {
        QQuickView pulse;
        pulse.setColor(Qt::white);
        pulse.setResizeMode(QQuickView::SizeRootObjectToView);
        pulse.resize(80, 40);
        pulse.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent scene(pulse.engine());
        scene.setData("import QtQuick\nimport Zelk.Ui\nRow { spacing: 10; padding: 10\n"
                      "  OnlineStatusIndicator { isOnline: true; showPulse: true; size: 10 }\n"
                      "  OnlineStatusIndicator { isOnline: true; showPulse: true; size: 10 } }",
                      QUrl());
        // Destroyed before the component and the view, whose engine the items depend on.
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(scene.create()));
        QVERIFY2(root, qPrintable(scene.errorString()));
        root->setParentItem(pulse.contentItem());
        pulse.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pulse, 5000 * kSlowdown));
        // Each engine has its own instance of the singleton, so this clock is not affected by the
        // gallery and serves the two dots above alone.
        auto* clock = pulse.engine()->singletonInstance<PulseClock*>(qmlTypeId("Zelk.Ui", 1, 0, "PulseClock"));
        QVERIFY(clock && clock->isRunning());
        QQuickItem* ring = findItem(root.get(), u"pulseRing");
        // Waits until the ring has really moved, so the first frames of the new window are not
        // part of the count.
        QTRY_VERIFY(ring->scale() > 1.0);

        int frames = 0;
        // With a threaded render loop frameSwapped comes from the render thread. Passing this as
        // the context has the counter raised on the test's own thread.
        connect(&pulse, &QQuickWindow::frameSwapped, this, [&] { ++frames; });
        const double from = clock->now();
        const int rounds = 2;
        // The two rounds are measured on the pulse clock's own time, so the wait and the steps
        // being counted cannot drift apart.
        QVERIFY(
            QTest::qWaitFor([&] { return clock->now() - from >= rounds * PulseClock::kPeriodMs; }, 30000 * kSlowdown));
        // Two rings in step share their frames, at most kLevels a round; stepping separately they
        // could need twice that. The extra 2 allows for frames at either end of the measurement.
        QVERIFY2(frames <= rounds * PulseClock::kLevels + 2, qPrintable(QString::number(frames)));
        // A lower bound as well, since a window that drew nothing would pass the check above.
        QVERIFY(frames >= rounds);
    }

    void screenshots()
    {
        // Index 2 is the group, whose selected plate is probed below.
        QVERIFY(show(2));
        // The seeded picture arrives from the server.
        QTRY_VERIFY(!findItem(item(QStringLiteral("avatarPicture")), u"avatarPlaceholder")->isVisible());
        // Lets running transitions settle, so that the pictures come out alike from run to run.
        QTest::qWait(400);
        // One folder per backend, so a software run and an OpenGL run do not overwrite each
        // other's pictures.
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/") + backendName();
        QDir().mkpath(dir);
        const UiTheme theme;
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            // The colours need a moment to change over and the window to repaint before it is
            // grabbed.
            QTest::qWait(300);
            const QImage image = view->grabWindow();
            QVERIFY(!image.isNull());
            QVERIFY(image.save(QStringLiteral("%1/sidebar_kit_gallery_%2.png")
                                   .arg(dir, dark ? QStringLiteral("dark") : QStringLiteral("light"))));
            // The hovered rows, enlarged three times: the fill, the hairline over it.
            QQuickItem* first = item(QStringLiteral("hovered_0"));
            QQuickItem* member = item(QStringLiteral("member_0"));
            // The cut-out runs from 6 points outside the first hovered row to 6 points outside the
            // member row, so it takes in whatever lies between them. It counts on the member row
            // being below.
            const QPointF top = first->mapToScene(QPointF(-6, -6));
            const QPointF bottom = member->mapToScene(QPointF(member->width() + 6, member->height() + 6));
            const QRectF rows(top * view->effectiveDevicePixelRatio(), bottom * view->effectiveDevicePixelRatio());
            QVERIFY(image.copy(rows.toRect())
                        .scaled(rows.size().toSize() * 3)
                        .save(QStringLiteral("%1/sidebar_row_hover_%2.png")
                                  .arg(dir, dark ? QStringLiteral("dark") : QStringLiteral("light"))));

            // The unread badge's orange, beside its digits.
            QQuickItem* badge = within(item(QStringLiteral("row_dm_ben")), "unreadBadge");
            // 2 points in from the left edge at half height lands on the badge's fill and not on a
            // digit.
            QVERIFY(near(pixelAt(image, badge, QPointF(2, badge->height() / 2)), theme.accentOrange(), 8));
            // The selected row's plate differs from the backdrop beside the rows.
            QQuickItem* selected = item(QStringLiteral("row_grp_design"));
            const QColor plate = pixelAt(image, selected, QPointF(selected->width() - 20, 6));
            // The probe lies at y = 880, so the gallery window has to be at least that tall for
            // the pixel to exist.
            const QColor backdrop = pixelAt(image, item(QStringLiteral("backdrop")), QPointF(4, 880));
            // near() asks for all three channels to be close, so its negation passes as soon as
            // one of them differs by more than 6.
            QVERIFY2(!near(plate, backdrop, 6), qPrintable(plate.name() + " vs " + backdrop.name()));
            // The ocean avatar starts blue at its top-leading side.
            QQuickItem* ocean = item(QStringLiteral("avatarOcean"));
            // The gradient has already moved on a little at (10, 10), so the tolerance of 40 is
            // wider than for the plain fills.
            QVERIFY2(near(pixelAt(image, ocean, QPointF(10, 10)), Theme::colorFromHex(u"3B82F6"), 40),
                     qPrintable(pixelAt(image, ocean, QPointF(10, 10)).name()));
            // The neutral avatar's ring: the separator colour at its edge,
            // unlike the fill just inside it.
            QQuickItem* neutral = item(QStringLiteral("avatarNeutral"));
            // Both probes share x = 20, one at the very top edge and the other 4 points further
            // in, so the difference between them is the ring's and not that of another part of the
            // avatar.
            const QColor ringPixel = pixelAt(image, neutral, QPointF(20, 0));
            const QColor inside = pixelAt(image, neutral, QPointF(20, 4));
            QVERIFY2(!near(ringPixel, inside, 3), qPrintable(ringPixel.name() + " vs " + inside.name()));
        }
        // Ends the forcing, so that tests run after this one do not inherit the dark appearance.
        AppAppearance::shared().setForcedDark(std::nullopt);
    }
};

ZELK_TEST_MAIN(TestKitViews)
#include "tst_kit_views.moc"
