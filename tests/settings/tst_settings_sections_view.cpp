// The profile, notifications, appearance and developer cards on the real
// page in an offscreen window over the in-process server: the profile's three
// looks, the notifications layout for each permission as it changes, the
// switch's track and label, the appearance pills reaching every window, and
// the screenshots of each state in light and dark under
// <build>/screenshots/<backend>/.
#include "SettingsFixture.h"
#include "support/CameraPhoto.h"

#include "platform/Appearance.h"
#include "settings/ProfileController.h"
#include "settings/SettingsPageModel.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"
#include "ui/FilesDialog.h"
#include "ui/IconProvider.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>

// The QML modules are named in QML text that is loaded at run time, so no C++ symbol here refers
// to them. The plugins are therefore imported by name.
ZELK_IMPORT_QML_PLUGIN(Zelk_SettingsPlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_UiPlugin)

using namespace devserver;

// A test calls show() to get a signed-in page in a window, finds items by object name, drives them
// with mouse and keys, and often ends in shoot(). The appearance, the stored mode and the fake
// desktop scheme belong to the process and not to a test, which is why cleanup() resets them.
class TestSettingsSectionsView : public QObject {
    Q_OBJECT

    FakeColorScheme* scheme = nullptr;
    // Shared with the fixture, so a test can call activate() on it to play the application coming
    // to the front.
    std::shared_ptr<FakeAppActivation> activation;
    std::unique_ptr<SettingsFixture> f;
    // Declared after `f` so that the window goes first: its page holds a pointer to the fixture's
    // state.
    std::unique_ptr<QQuickView> view;

    // Gives null when the QML does not load or the window is not exposed in time. show() passes
    // the null on, so QVERIFY(show()) stops the test before any item is looked up.
    std::unique_ptr<QQuickView> makeView(const QUrl& source, QVariantMap properties, QSize size)
    {
        auto v = std::make_unique<QQuickView>();
        v->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The engine takes ownership of the provider. It is added before setSource() so that the
        // first icons the page asks for can be found.
        v->engine()->addImageProvider(QStringLiteral("icon"), new IconProvider);
        v->setResizeMode(QQuickView::SizeRootObjectToView);
        // Initial properties take effect when the root object is created, so they must be set
        // before setSource().
        v->setInitialProperties(properties);
        v->resize(size);
        v->setSource(source);
        // Printed because a null root alone would not say which QML line failed.
        for (const auto& e : v->errors())
            qWarning() << e.toString();
        if (!v->rootObject())
            return nullptr;
        v->show();
        // Grabs and input need a window that is really on show. The limit grows with kSlowdown for
        // slow builds.
        if (!QTest::qWaitForWindowExposed(v.get(), 5000 * kSlowdown))
            return nullptr;
        return v;
    }
    // The page, after `before` has arranged the session.
    QQuickItem* show(std::function<void()> before = {})
    {
        // The old window goes before the fixture its page points into.
        view.reset();
        f.reset();
        activation = std::make_shared<FakeAppActivation>();
        f = std::make_unique<SettingsFixture>(QStringLiteral("usr_ada"), QStringLiteral("org_acme"), activation);
        // The permission is read before the page exists, so its first drawing already has one.
        // `before` runs after this, so a test that changes the permission there has to check again
        // itself.
        runTask(f->notifications.checkAuthorizationStatus());
        if (before)
            before();
        // The window is 1900 high because no test here scrolls: clicks and grabs reach just what
        // lies inside it.
        view = makeView(QUrl(QStringLiteral("qrc:/qt/qml/Zelk/Settings/SettingsPageView.qml")),
                        { { QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(f->state.get())) },
                          { QStringLiteral("closable"), true } },
                        QSize(720, 1900));
        return view ? view->rootObject() : nullptr;
    }
    // Gives the first match by object name, or null. Callers such as textOf() use the result
    // unchecked, so they must name an item that is loaded.
    QQuickItem* item(const char* name) const { return view->rootObject()->findChild<QQuickItem*>(name); }
    // An item that was not created, has no width or sits under a hidden parent counts as not
    // shown. Opacity and a place outside the window are not looked at.
    bool shown(const char* name) const
    {
        QQuickItem* i = item(name);
        if (!i || i->width() <= 0)
            return false;
        for (QQuickItem* p = i; p; p = p->parentItem()) {
            if (!p->isVisible())
                return false;
        }
        return true;
    }
    QString textOf(const char* name) const { return item(name)->property("text").toString(); }
    QPoint centreOf(QQuickItem* target) const
    {
        // The view's scene starts at the window's top left corner, so scene coordinates serve
        // directly as mouse positions.
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }
    void click(QQuickItem* target) { QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(target)); }
    // The repeater's pill of that label.
    QQuickItem* pill(const QString& label) const
    {
        // A Repeater puts its delegates into the row as visual children, so they are reached
        // through childItems(). Children without a `text` property, such as the Repeater itself,
        // read as an empty string and match no label.
        QQuickItem* row = item("appearancePills");
        for (QQuickItem* child : row->childItems()) {
            if (child->property("text").toString() == label)
                return child;
        }
        return nullptr;
    }
    // Grabs the window once in light and once in dark and saves the part around the item named
    // `only`. The name "developer" gives settings_developer_light.png and
    // settings_developer_dark.png.
    void shoot(const QString& name, const char* only)
    {
        QTest::qWait(100);
        // One folder per renderer, so runs with different renderers do not overwrite each other's
        // pictures.
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/")
            + (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI") ? QStringLiteral("software") : QStringLiteral("opengl"));
        QDir().mkpath(dir);
        // May hold no value, meaning that nothing was forced. It is put back after the loop so the
        // test goes on in the appearance it had.
        const std::optional<bool> forced = AppAppearance::shared().forcedDark();
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            // Gives the page time to redraw in the forced appearance before it is grabbed.
            QTest::qWait(200);
            QImage image = view->grabWindow();
            QVERIFY(!image.isNull());
            QQuickItem* i = item(only);
            const QPointF at = i->mapToScene(QPointF());
            const qreal ratio = image.devicePixelRatio();
            // Items are measured in logical units, the grab in device pixels. With a ratio of 2,
            // an item at (20, 100) sized 680 by 200 is cut out from (24, 184) at 1392 by 432,
            // which includes the margin of 8 on each side.
            image = image.copy(QRectF((at.x() - 8) * ratio, (at.y() - 8) * ratio, (i->width() + 16) * ratio,
                                      (i->height() + 16) * ratio)
                                   .toRect());
            QVERIFY(image.save(QStringLiteral("%1/settings_%2_%3.png")
                                   .arg(dir, name, dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        }
        AppAppearance::shared().setForcedDark(forced);
    }
    // Changes a copy and hands it back whole through setCurrentUser(), so the state learns of the
    // change. A user must be signed in, as the optional is read unchecked.
    void setUser(const std::function<void(User&)>& change)
    {
        User user = *f->state->currentUser();
        change(user);
        f->state->setCurrentUser(user);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A settings file of its own per renderer: the two runs go side by
        // side and both write the appearance mode.
        QStandardPaths::setTestModeEnabled(true);
        // The organization and application names decide which file a plain QSettings() opens, so
        // they are set before the first use.
        QCoreApplication::setOrganizationName(QStringLiteral("zelk-tests"));
        QCoreApplication::setApplicationName(
            QStringLiteral("tst_settings_sections_view_")
            + (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI") ? QStringLiteral("software") : QStringLiteral("opengl")));
        // Qt takes the graphics API into account just until the first window sets up its scene
        // graph, so this cannot wait for makeView().
        if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // The desktop's light or dark setting is played by this object. It is installed before any
        // page is built, so pages never see the real desktop's scheme.
        scheme = new FakeColorScheme;
        AppAppearance::setShared(new Appearance(scheme));
    }
    void cleanup()
    {
        view.reset();
        // Lets events that the closed window left behind run while the fixture is still alive.
        QTest::qWait(10);
        f.reset();
        // The stored mode, the mode in force and the desktop's scheme each outlive a test. All
        // three are put back, so a test that chose Dark does not colour the next one.
        QSettings().remove(AppAppearance::appearanceModeKey);
        AppAppearance::apply(AppearanceMode::system);
        scheme->set(FakeColorScheme::Scheme::noPreference);
    }

    void theProfileWithGradientInitials()
    {
        QVERIFY(show());
        QCOMPARE(textOf("profileName"), QStringLiteral("Ada Demo"));
        QCOMPARE(textOf("profileEmail"), QStringLiteral("ada@zelk.test"));
        // One letter for "Ada Demo", not one for each word.
        QCOMPARE(textOf("avatarInitials"), QStringLiteral("A"));
        QVERIFY(!shown("avatarOutline"));
        QCOMPARE(item("displayNameField")->property("text").toString(), QStringLiteral("Ada Demo"));
        shoot(QStringLiteral("profile_gradient"), "profileSection");
    }

    // Return presses a settings button as Space does: on Change Photo it
    // brings up the photo panel (Qt's own button took Space alone).
    void returnPressesAButton()
    {
        QVERIFY(show());
        QQuickItem* button = item("changePhotoButton");
        QVERIFY(button);
        // A key goes to the item with active focus, so the button must hold it before Return is
        // sent.
        button->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(button->hasActiveFocus());
        QTest::keyClick(view.get(), Qt::Key_Return);
        // The panel itself needs a QApplication, which this test has not.
        QTRY_VERIFY(view->rootObject()->findChild<FilesDialog*>());
    }

    // A rounded square of radius 12: inside its corner where a circle would
    // leave the card showing, the card itself at the very corner; the
    // initials at 0.35 of the side.
    void theAvatarIsARoundedSquare()
    {
        QVERIFY(show());
        QQuickItem* avatar = item("profileAvatar");
        QVERIFY(avatar);
        QCOMPARE(avatar->width(), 80.0);
        // 0.35 of the 80 wide side is 28.
        QCOMPARE(item("avatarInitials")->property("font").value<QFont>().pixelSize(), 28);
        QTest::qWait(100);
        const QImage image = view->grabWindow();
        const qreal ratio = image.devicePixelRatio();
        // Turns a point in the avatar's own coordinates into a pixel of the grab, counting in the
        // device pixel ratio.
        const auto at = [&](QPointF local) { return image.pixelColor((avatar->mapToScene(local) * ratio).toPoint()); };
        // Six to the left of the avatar's edge, so this is the card's own colour to compare with.
        const QColor card = at(QPointF(-6, 6));
        // Sums the differences of the three channels: 0 for equal colours, up to 765 for black
        // against white.
        const auto apart = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        // The corner's arc has its centre at (12, 12), and (6, 6) lies about 8.5 from it, inside
        // the radius of 12. In a circle of radius 40 the same point would be about 48 from the
        // centre and show the card.
        QVERIFY2(apart(at(QPointF(6, 6)), card) > 60, qPrintable(at(QPointF(6, 6)).name() + " vs " + card.name()));
        // The point (1, 1) is about 15.6 from the arc's centre, beyond the radius, so the card
        // shows there. The small tolerance leaves room for blending at the edge.
        QVERIFY2(apart(at(QPointF(1, 1)), card) < 12, qPrintable(at(QPointF(1, 1)).name() + " vs " + card.name()));
    }

    void theProfileWithoutAName()
    {
        // The user is changed before the page is built, so this checks the first drawing and not
        // an update.
        QVERIFY(show([this] {
            setUser([](User& u) {
                u.name.reset();
                u.avatarGradient.reset();
            });
        }));
        QCOMPARE(textOf("profileName"), QStringLiteral("No name set"));
        // avatarInitials() turns a missing name into a question mark, so this letter shows that
        // the page falls back on something else when there is no name.
        QCOMPARE(textOf("avatarInitials"), QStringLiteral("A"));
        QVERIFY(shown("avatarOutline"));
        // The "No name set" text belongs to the heading. It must not land in the field, where it
        // could be saved as a name.
        QCOMPARE(item("displayNameField")->property("text").toString(), QString());
        shoot(QStringLiteral("profile_no_name"), "profileSection");
    }

    // Return in the field saves; the field is filled once, not by the reply.
    void theProfileWithAPictureAfterAnEdit()
    {
        QVERIFY(show());
        // An orange square with a dark blue one in its middle, easy to tell from a gradient or an
        // outline in the screenshot.
        QImage picture(160, 160, QImage::Format_RGB32);
        picture.fill(QColor(240, 140, 40));
        for (int y = 40; y < 120; ++y)
            for (int x = 40; x < 120; ++x)
                picture.setPixelColor(x, y, QColor(30, 60, 120));
        const QString path = QDir::temp().filePath(QStringLiteral("zelk_settings_avatar.png"));
        QVERIFY(picture.save(path));
        // Climbs from the loader to the item that carries the `model` property. The two steps
        // follow the nesting in the QML, and the check below stops the test if that nesting
        // changes.
        QObject* profile = item("avatarLoader")->parentItem()->parentItem()->property("model").value<QObject*>();
        QVERIFY(profile);
        // Calls the upload by name with a file, which skips the file panel that this test cannot
        // open.
        QMetaObject::invokeMethod(profile, "uploadAvatar", Q_ARG(QUrl, QUrl::fromLocalFile(path)));
        // The upload finishes later, through the event loop, so its end is polled.
        QTRY_VERIFY(!ProfileController::of(*f->state).isUploadingAvatar());
        QTRY_VERIFY(shown("avatarImage") && item("avatarImage")->property("status").toInt() == 2);
        QVERIFY(!shown("avatarInitials"));

        QQuickItem* field = item("settingsField");
        field->forceActiveFocus();
        // The spaces tell the two values apart: the saved name comes back without them, while the
        // field keeps what was typed. Had the reply refilled the field, the spaces would be gone.
        field->setProperty("text", QStringLiteral(" Ada Byron "));
        QTest::keyClick(view.get(), Qt::Key_Return);
        QTRY_COMPARE(textOf("profileName"), QStringLiteral("Ada Byron"));
        QCOMPARE(field->property("text").toString(), QStringLiteral(" Ada Byron "));
        QCOMPARE(textOf("statusText"), QStringLiteral("Profile updated"));
        shoot(QStringLiteral("profile_picture"), "profileSection");
    }

    // A camera's photo as the avatar, drawn from the server's copy.
    void theProfileWithACameraPhoto()
    {
        QVERIFY(show());
        const QString path = QDir::temp().filePath(QStringLiteral("zelk_settings_camera.jpg"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(cameraPhoto()) > 0);
        // Closed before the upload so that buffered bytes are on disk when the file is read.
        out.close();
        QObject* profile = item("avatarLoader")->parentItem()->parentItem()->property("model").value<QObject*>();
        QVERIFY(profile);
        QMetaObject::invokeMethod(profile, "uploadAvatar", Q_ARG(QUrl, QUrl::fromLocalFile(path)));
        // A minute in place of the usual five seconds, as a camera's photo takes longer to process
        // than the small drawn picture.
        QTRY_VERIFY_WITH_TIMEOUT(!ProfileController::of(*f->state).isUploadingAvatar(), 60000);
        QCOMPARE(textOf("statusText"), QStringLiteral("Avatar updated"));
        // The end of the upload does not mean the picture is drawn yet, so that is waited for
        // separately.
        QTRY_VERIFY(shown("avatarImage") && item("avatarImage")->property("status").toInt() == 2);
        shoot(QStringLiteral("profile_camera_photo"), "profileSection");
    }

    void theNotificationsLayoutForEachPermission_data()
    {
        // The permission travels through the table as an int and is cast back to the enum in the
        // test.
        QTest::addColumn<int>("permission");
        QTest::addColumn<QString>("shows");
        QTest::newRow("not determined") << int(NotificationPermission::notDetermined)
                                        << QStringLiteral("notificationsNotDetermined");
        QTest::newRow("denied") << int(NotificationPermission::denied) << QStringLiteral("notificationsDenied");
        QTest::newRow("authorized") << int(NotificationPermission::authorized)
                                    << QStringLiteral("notificationsAuthorized");
    }
    void theNotificationsLayoutForEachPermission()
    {
        QFETCH(int, permission);
        QFETCH(QString, shows);
        QVERIFY(show([&] {
            // Setting the fake desktop's value changes nothing by itself. The check after it
            // carries the value into the notifications object that the page reads.
            f->desktop->currentPermission = NotificationPermission(permission);
            runTask(f->notifications.checkAuthorizationStatus());
        }));
        // All three layouts are asked about in each row, so a layout that stays visible beside the
        // right one fails too.
        for (const char* name : { "notificationsNotDetermined", "notificationsDenied", "notificationsAuthorized" })
            QCOMPARE(shown(name), shows == QLatin1String(name));
        QCOMPARE(shown("emailToggle"), shows == QLatin1String("notificationsAuthorized"));
        if (shows == QLatin1String("notificationsDenied")) { }
        // The row's tag becomes the file name: "not determined" gives
        // settings_notifications_not_determined with the appearance added.
        shoot(QStringLiteral("notifications_") + QString(QTest::currentDataTag()).replace(' ', '_'),
              "notificationsSection");
    }

    // A grant, and a change found when the application comes to the front,
    // redraw the card while it shows.
    void theNotificationsCardFollowsThePermission()
    {
        QVERIFY(show([this] {
            f->desktop->currentPermission = NotificationPermission::notDetermined;
            runTask(f->notifications.checkAuthorizationStatus());
        }));
        QVERIFY(shown("notificationsNotDetermined"));
        click(item("enableNotificationsButton"));
        QTRY_VERIFY(shown("notificationsAuthorized"));
        // Changed behind the application's back, as a user would do in the system's settings. It
        // is the activation on the next line that makes the page look again.
        f->desktop->currentPermission = NotificationPermission::denied;
        activation->activate();
        QTRY_VERIFY(shown("notificationsDenied"));
        click(item("openSettingsButton"));
        QCOMPARE(f->desktop->settingsOpened, 1);
    }

    // The label does nothing; the track flips the switch and sends it.
    void onlyTheTrackFlipsTheSwitch()
    {
        QVERIFY(show());
        const QString update = QStringLiteral("/api/rpc/notification/update-preferences");
        QQuickItem* email = item("emailToggle");
        // Waits until the page has asked for the stored preferences, and checks that it asked just
        // once.
        QTRY_COMPARE(f->requests(QStringLiteral("/api/rpc/notification/preferences")).size(), 1);
        // Thirty from the left edge lies on the label. The centre that click() uses would be a
        // less certain place for it.
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
                          email->mapToScene(QPointF(30, email->height() / 2)).toPoint());
        // That nothing happens cannot be polled for, so a wrong flip or request gets a fixed time
        // to appear.
        QTest::qWait(100);
        QVERIFY(email->property("checked").toBool());
        QCOMPARE(f->requests(update).size(), 0);

        // Looked up under the e-mail toggle and not the page, so that a track of another switch
        // cannot be found instead.
        QQuickItem* track = email->findChild<QQuickItem*>("toggleTrack");
        click(track);
        QTRY_COMPARE(f->requests(update).size(), 1);
        QVERIFY(!email->property("checked").toBool());
        // The body holds the one changed preference and no others.
        QCOMPARE(SignedInFixture::bodyOf(f->requests(update).first()),
                 QJsonObject({ { "emailRemindersEnabled", false } }));
        // The knob slides, so its resting place on the off side is polled.
        QTRY_COMPARE(track->findChild<QQuickItem*>("toggleKnob")->x(), 3.0);
        shoot(QStringLiteral("notifications_email_off"), "notificationsSection");
    }

    void anUnknownStoredModeSelectsSystemAndStays()
    {
        // Written before show() because the page takes up the stored mode while it is being built.
        QSettings().setValue(AppAppearance::appearanceModeKey, QStringLiteral("bogus"));
        QVERIFY(show());
        QVERIFY(pill(QStringLiteral("System"))->property("isSelected").toBool());
        QVERIFY(!pill(QStringLiteral("Dark"))->property("isSelected").toBool());
        // Selecting System for display does not write it back. The unknown value stays in the file
        // until a pill is clicked.
        QCOMPARE(QSettings().value(AppAppearance::appearanceModeKey).toString(), QStringLiteral("bogus"));
        click(pill(QStringLiteral("Light")));
        QCOMPARE(QSettings().value(AppAppearance::appearanceModeKey).toString(), QStringLiteral("light"));
        QVERIFY(pill(QStringLiteral("Light"))->property("isSelected").toBool());
    }

    // Dark reaches every window at once; System then follows the desktop.
    void aPillReachesEveryWindow()
    {
        QVERIFY(show());
        // A second window with a QML engine of its own. It shares no QML objects with the page, so
        // a change can reach it just through the process-wide appearance.
        auto other = std::make_unique<QQuickView>();
        other->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        other->setResizeMode(QQuickView::SizeRootObjectToView);
        other->resize(100, 100);
        QQmlComponent rect(other->engine());
        // The smallest content that follows the theme: a rectangle bound to the window background.
        rect.setData("import QtQuick\nimport Zelk.Ui\nRectangle { color: Theme.windowBackground }",
                     QUrl(QStringLiteral("qrc:/otherWindow.qml")));
        other->setContent(QUrl(), &rect, rect.create());
        other->show();
        QVERIFY(QTest::qWaitForWindowExposed(other.get(), 5000 * kSlowdown));
        // One pixel near the corner, where both windows show plain background.
        const auto background = [](QQuickWindow* w) { return w->grabWindow().pixelColor(4, 4); };
        // Taken while both windows are still light, as the measure for the darker and the restored
        // colour below.
        const QColor lightOther = background(other.get());
        const QColor lightPage = background(view.get());

        click(pill(QStringLiteral("Dark")));
        QCOMPARE(QSettings().value(AppAppearance::appearanceModeKey).toString(), QStringLiteral("dark"));
        QVERIFY(AppAppearance::shared().isDark());
        // Each attempt grabs the window anew, since the two windows redraw in their own time.
        QTRY_VERIFY(background(other.get()).lightness() < lightOther.lightness());
        QTRY_VERIFY(background(view.get()).lightness() < lightPage.lightness());
        QVERIFY(pill(QStringLiteral("Dark"))->property("isSelected").toBool());

        // The hovered pill is shot in a real window: the offscreen one loses
        // the hover as it redraws.
        shoot(QStringLiteral("appearance_dark_selected"), "appearanceSection");

        click(pill(QStringLiteral("System")));
        QCOMPARE(QSettings().value(AppAppearance::appearanceModeKey).toString(), QStringLiteral("system"));
        // With System selected the desktop decides, so the appearance must follow it both to dark
        // and back to light.
        scheme->set(FakeColorScheme::Scheme::dark);
        QTRY_VERIFY(AppAppearance::shared().isDark());
        scheme->set(FakeColorScheme::Scheme::light);
        QTRY_VERIFY(!AppAppearance::shared().isDark());
        // Back to exactly the first colour, not merely a lighter one.
        QTRY_COMPARE(background(other.get()), lightOther);
    }

    // The pill with the keys shows its ring, the selected one too, light
    // and dark: just outside it the accent, not the card.
    void theSelectedPillShowsItsFocus()
    {
        QVERIFY(show());
        click(pill(QStringLiteral("Dark")));
        QQuickItem* dark = pill(QStringLiteral("Dark"));
        QVERIFY(dark->property("isSelected").toBool());
        const std::optional<bool> forced = AppAppearance::shared().forcedDark();
        // Forcing the appearance changes the colours but not the chosen mode, so the Dark pill
        // stays selected in both rounds.
        for (const bool inDark : { false, true }) {
            AppAppearance::shared().setForcedDark(inDark);
            // The reddest of a few pixels out: a ring's edge is blended.
            const auto outside = [&] {
                QTest::qWait(250);
                const QImage shot = view->grabWindow();
                QColor best;
                // Looks one to four units left of the pill at half its height and keeps the colour
                // with the largest lead of red over blue.
                for (const qreal dx : { -1.0, -2.0, -3.0, -4.0 }) {
                    const QColor c = shot.pixelColor(dark->mapToScene(QPointF(dx, dark->height() / 2)).toPoint());
                    if (!best.isValid() || c.red() - c.blue() > best.red() - best.blue())
                        best = c;
                }
                return best;
            };
            // Moves the focus off the pill first, so the same pixels are read without the ring.
            item("appearanceSection")->forceActiveFocus(Qt::OtherFocusReason);
            const QColor card = outside();
            // The tab reason stands for focus reached by keyboard, the case in which the ring is
            // shown.
            dark->forceActiveFocus(Qt::TabFocusReason);
            const QColor ring = outside();
            // Asks for a clearly red tone and not just a difference. A white card at 255 each
            // fails on blue, a dark one at 30 each fails on red, and (230, 90, 60) would pass.
            QVERIFY2(ring != card && ring.red() > 200 && ring.blue() < 120,
                     qPrintable(QStringLiteral("%1 over %2 (%3)").arg(ring.name(), card.name()).arg(inDark)));
        }
        AppAppearance::shared().setForcedDark(forced);
        shoot(QStringLiteral("appearance_dark_focused"), "appearanceSection");
    }

    void theDeveloperCard()
    {
        QVERIFY(show());
        // The card has no switches to drive, so its one line of text and the screenshots cover it.
        QCOMPARE(textOf("noExperimentalFeatures"), QStringLiteral("No experimental features available."));
        shoot(QStringLiteral("developer"), "developerSection");
    }
};

// The class is declared in this source file, so the moc output for its Q_OBJECT is included below,
// after the full definition.
ZELK_TEST_MAIN(TestSettingsSectionsView)
#include "tst_settings_sections_view.moc"
