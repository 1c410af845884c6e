// The settings page in an offscreen window over the in-process server: the
// header's close button, the cards in their order, the workspace card's
// states and the status line, and the screenshots of each state in light and
// dark under <build>/screenshots/<backend>/.
#include "SettingsFixture.h"

#include "app/IconProvider.h"
#include "platform/Appearance.h"
#include "settings/views/SettingsPageModel.h"
#include "ui/AppAppearance.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Zelk_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Zelk_UiPlugin)

class TestSettingsView : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsFixture> f;
    std::unique_ptr<QQuickView> view;
    QPointer<SettingsPageModel> page;

    QQuickItem* show(bool closable, const QString& organizationId = QStringLiteral("org_acme"))
    {
        f = std::make_unique<SettingsFixture>(QStringLiteral("usr_ada"), organizationId);
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view->engine()->addImageProvider(QStringLiteral("icon"), new IconProvider);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setInitialProperties(
            { { QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(f->state.get())) },
              { QStringLiteral("closable"), closable } });
        view->resize(720, 1600);
        view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelk/Settings/SettingsPageView.qml")));
        for (const auto& e : view->errors())
            qWarning() << e.toString();
        if (!view->rootObject())
            return nullptr;
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            return nullptr;
        page = view->rootObject()->property("model").value<SettingsPageModel*>();
        return view->rootObject();
    }
    QQuickItem* item(const char* name) const { return view->rootObject()->findChild<QQuickItem*>(name); }
    bool shown(const char* name) const
    {
        QQuickItem* i = item(name);
        return i && i->isVisible() && i->width() > 0;
    }
    QString textOf(const char* name) const { return item(name)->property("text").toString(); }
    void click(QQuickItem* target)
    {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
    }
    void shoot(const QString& name)
    {
        QTest::qWait(100);
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/")
            + (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI") ? QStringLiteral("software") : QStringLiteral("opengl"));
        QDir().mkpath(dir);
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            QTest::qWait(50);
            const QImage image = view->grabWindow();
            QVERIFY(!image.isNull());
            QVERIFY(image.save(QStringLiteral("%1/settings_%2_%3.png")
                                   .arg(dir, name, dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        }
        AppAppearance::shared().setForcedDark(std::nullopt);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every screen must draw without shaders.
        if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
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
        QSignalSpy closed(view->rootObject(), SIGNAL(closeRequested()));
        click(item("closeButton"));
        QCOMPARE(closed.count(), 1);
    }

    void theEightCardsInTheirOrder()
    {
        QVERIFY(show(true));
        const char* names[] = { "profileSection",    "organizationSection", "billingSection", "notificationsSection",
                                "appearanceSection", "developerSection",    "aboutSection",   "accountSection" };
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

    void theWorkspaceCardWithTheRoleBadge()
    {
        QVERIFY(show(true));
        QVERIFY(!shown("noOrganization"));
        QCOMPARE(textOf("organizationName"), QStringLiteral("Acme Demo"));
        QCOMPARE(textOf("organizationInitial"), QStringLiteral("A"));
        QVERIFY(shown("roleBadge"));
        QCOMPARE(textOf("memberCount"), QStringLiteral("4 members"));
        QVERIFY(!shown("statusLine"));
        shoot(QStringLiteral("page_workspace"));
    }

    void withoutAWorkspace()
    {
        QVERIFY(show(false, QString()));
        QVERIFY(shown("noOrganization"));
        QVERIFY(!shown("organizationName"));
        shoot(QStringLiteral("page_no_workspace"));
    }

    void theStatusLineInBothKinds()
    {
        QVERIFY(show(true));
        QQuickItem* scroller = item("scroller");
        scroller->setProperty("contentY", scroller->property("contentHeight").toReal() - scroller->height());
        QMetaObject::invokeMethod(view->rootObject(), "showStatus", Q_ARG(QString, QStringLiteral("Profile updated")),
                                  Q_ARG(bool, false));
        QVERIFY(shown("statusLine"));
        QCOMPARE(textOf("statusText"), QStringLiteral("Profile updated"));
        shoot(QStringLiteral("status_success"));
        page->showStatus(QStringLiteral("Failed to update profile"), true);
        shoot(QStringLiteral("status_error"));
        f->clock.advance(SettingsPageModel::kStatusDurationMs);
        QVERIFY(!shown("statusLine"));
    }

    void signOutStartsAtOnce()
    {
        QVERIFY(show(true));
        QQuickItem* scroller = item("scroller");
        scroller->setProperty("contentY", scroller->property("contentHeight").toReal() - scroller->height());
        QTest::qWait(50);
        click(item("signOutButton"));
        QTRY_VERIFY(!f->state->isSignedIn());
    }
};

QTEST_MAIN(TestSettingsView)
#include "tst_settings_view.moc"
