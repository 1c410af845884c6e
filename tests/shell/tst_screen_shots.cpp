// Each launch screen drawn offscreen, light and dark, into
// <build>/screenshots/<backend>/, with a check of what it shows in the state
// it was put in. ZELK_SHOTS_BACKEND=opengl draws through Qt Quick's OpenGL
// backend; otherwise the software one, so no screen may need a shader.
#include "ApiHarness.h"
#include "QuickScreen.h"
#include "Screenshots.h"
#include "Settled.h"

#include "api/AuthService.h"
#include "api/ReleaseNotesService.h"
#include "platform/Appearance.h"
#include "platform/VirtualClock.h"
#include "shell/screens/ProfileCompletionViewModel.h"
#include "shell/screens/SignInViewModel.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"
#include "ui/DialogFolders.h"
#include "ui/FilesDialog.h"
#include "ui/IconProvider.h"

#include <QBuffer>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <cmath>

ZELK_IMPORT_QML_PLUGIN(Zelk_UiPlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_ShellPlugin)

using namespace Qt::StringLiterals;

namespace {

const QString kModule = QStringLiteral("qrc:/qt/qml/Zelk/Shell/screens/");

QString backendName()
{
    return qEnvironmentVariable("ZELK_SHOTS_BACKEND") == u"opengl" ? QStringLiteral("opengl")
                                                                   : QStringLiteral("software");
}

QString textOf(QQuickItem* root, const char* name)
{
    auto* item = root->findChild<QQuickItem*>(QLatin1StringView(name));
    return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(QLatin1StringView(name));
}

bool shown(QQuickItem* root, const char* name)
{
    auto* item = root->findChild<QQuickItem*>(QLatin1StringView(name));
    return item && item->isVisible() && item->opacity() > 0.99;
}

bool hasText(QQuickItem* root, const QString& text)
{
    for (QQuickItem* item : root->findChildren<QQuickItem*>()) {
        if (item->inherits("QQuickText") && item->property("text").toString() == text)
            return true;
    }
    return false;
}

QRectF sceneRect(QQuickItem* root, const char* name)
{
    auto* item = root->findChild<QQuickItem*>(QLatin1StringView(name));
    return item ? item->mapRectToScene(item->boundingRect()) : QRectF();
}

// The logo tile's fill runs from its top-left corner to its bottom-right:
// the two corners off that diagonal are drawn alike, the two on it are not.
bool fillsCornerToCorner(const QImage& image, QQuickItem* root)
{
    auto* tile = root->findChild<QQuickItem*>(QStringLiteral("logoTile"));
    if (!tile)
        return false;
    const auto at = [&](qreal fx, qreal fy) {
        return image.pixelColor(tile->mapToScene(QPointF(fx * tile->width(), fy * tile->height())).toPoint());
    };
    const auto apart = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    const int across = apart(at(0.8, 0.2), at(0.2, 0.8));
    const int along = apart(at(0.2, 0.2), at(0.8, 0.8));
    if (across > 6 || along < 15) {
        qWarning() << "corners off the diagonal" << across << "apart, on it" << along;
        return false;
    }
    return true;
}

QByteArray photo()
{
    QImage image(240, 160, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 240, 160);
    g.setColorAt(0, QColor(0x3B, 0x82, 0xF6));
    g.setColorAt(1, QColor(0x22, 0xC5, 0x5E));
    p.fillRect(image.rect(), g);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

} // namespace

class TestScreenShots : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> h;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<VirtualClock> clock;
    std::unique_ptr<QQuickView> view;

    QQuickItem* show(const QString& file, const QVariantMap& properties = {}, QSize size = QSize(1200, 800))
    {
        QFETCH_GLOBAL(bool, dark);
        AppAppearance::apply(dark ? AppearanceMode::dark : AppearanceMode::light);
        view = std::make_unique<QQuickView>();
        view->setColor(AppAppearance::shared().windowBackground());
        // As the application's engine does: Qt 6.4 does not look there by itself.
        view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view->engine()->addImageProvider(QStringLiteral("icon"), new IconProvider);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setInitialProperties(properties);
        view->resize(size);
        view->setSource(QUrl(kModule + file));
        if (!view->errors().isEmpty()) {
            for (const auto& e : view->errors())
                qWarning() << e.toString();
            return nullptr;
        }
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get(), 5000 * kSlowdown))
            return nullptr;
        const auto api = view->rendererInterface()->graphicsApi();
        if ((api == QSGRendererInterface::Software) != (backendName() == u"software")) {
            qWarning() << "drawn by" << api << "instead of" << backendName();
            return nullptr;
        }
        return view->rootObject();
    }
    // The same screen again at the window's minimum size.
    bool shootSmall(const QString& name)
    {
        view->resize(900, 600);
        const bool ok = shoot(name + QStringLiteral("_900x600"));
        view->resize(1200, 800);
        return ok;
    }
    // Nothing of the sign-in screen overlaps at the current size: the brand
    // and the card sit between the header and the footer.
    static bool authFits(QQuickItem* root)
    {
        const QRectF header = sceneRect(root, "header");
        const QRectF footer = sceneRect(root, "footer");
        const QRectF brand = sceneRect(root, "brand");
        const QRectF card = sceneRect(root, "card");
        if (header.isNull() || footer.isNull() || brand.isNull() || card.isNull())
            return false;
        return brand.top() >= header.bottom() + 8 && card.bottom() <= footer.top() - 8
            && card.bottom() <= root->height();
    }
    // The brand and the card stand on whole pixels, and unless the window
    // is too short the column sits where a centring anchor puts it: a
    // column of odd height at a half pixel is drawn a pixel low.
    static bool authOnWholePixels(QQuickItem* root, bool centred)
    {
        const QRectF brand = sceneRect(root, "brand");
        const QRectF card = sceneRect(root, "card");
        if (brand.isNull() || card.isNull()) {
            qWarning() << "no brand or card";
            return false;
        }
        const qreal centredTop = std::floor((root->height() - (card.bottom() - brand.top())) / 2);
        if (brand.top() != std::floor(brand.top()) || card.top() != std::floor(card.top())
            || (centred && brand.top() != centredTop)) {
            qWarning() << "brand" << brand << "card" << card << "centred at" << centredTop;
            return false;
        }
        return true;
    }
    // Once the entrance has ended, however long a loaded machine takes.
    bool shoot(const QString& name)
    {
        QFETCH_GLOBAL(bool, dark);
        if (!QTest::qWaitFor([&] { return settled(view->rootObject()); }, 20000 * kSlowdown)) {
            qWarning() << name << "never settled";
            return false;
        }
        const QImage image = view->grabWindow();
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/") + backendName();
        QDir().mkpath(dir);
        return !image.isNull()
            && image.save(dir + QLatin1Char('/') + name + (dark ? QStringLiteral("_dark") : QStringLiteral("_light"))
                          + QStringLiteral(".png"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
        // A steady caret, so a focused field looks the same in every run.
        QGuiApplication::styleHints()->setCursorFlashTime(0);
        QQuickWindow::setGraphicsApi(backendName() == u"opengl" ? QSGRendererInterface::OpenGL
                                                                : QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
    void initTestCase_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void cleanupTestCase() { AppAppearance::setShared(nullptr); }
    void init()
    {
        h = std::make_unique<ApiHarness>();
        auth = std::make_unique<AuthService>(*h->client);
        clock = std::make_unique<VirtualClock>();
    }
    void cleanup() { view.reset(); }

    void splash()
    {
        QQuickItem* root = show(QStringLiteral("SplashView.qml"));
        QVERIFY(root);
        QVERIFY(shoot(QStringLiteral("splash_signed_out")));
        QVERIFY(fillsCornerToCorner(view->grabWindow(), root));
        QVERIFY(!shown(root, "welcomeBlock"));
        // The mark stays where it is as the welcome fades in and the
        // workspace's name arrives.
        auto* mark = root->findChild<QQuickItem*>(QStringLiteral("splashMark"));
        QVERIFY(mark);
        const QPointF place = mark->mapToScene(QPointF());

        root->setProperty("isLoggedIn", true);
        QVERIFY(QTest::qWaitFor([&] { return settled(view->rootObject()); }, 20000 * kSlowdown));
        QVERIFY(shown(root, "welcomeBlock"));
        QCOMPARE(mark->mapToScene(QPointF()), place);
        root->setProperty("organizationName", QStringLiteral("Acme Labs"));
        QVERIFY(shoot(QStringLiteral("splash_signed_in")));
        QCOMPARE(mark->mapToScene(QPointF()), place);
        QVERIFY(shootSmall(QStringLiteral("splash_signed_in")));
        QVERIFY(shown(root, "welcomeBlock"));
        QCOMPARE(textOf(root, "organizationLabel"), QStringLiteral("ACME LABS"));

        // A launch that waits on a locked keyring says so, below the rest.
        QVERIFY(!shown(root, "keyringLine"));
        root->setProperty("waitsForKeyring", true);
        QVERIFY(shoot(QStringLiteral("splash_keyring")));
        QVERIFY(shown(root, "keyringLine"));
        QCOMPARE(textOf(root, "keyringLine"), QStringLiteral("Waiting for the keyring to be unlocked"));
        QCOMPARE(mark->mapToScene(QPointF()), place);
        QVERIFY(shootSmall(QStringLiteral("splash_keyring")));
        root->setProperty("waitsForKeyring", false);
        QVERIFY(!shown(root, "keyringLine"));
    }

    void signInEmptyAndInvalid()
    {
        SignInViewModel vm;
        vm.setAuthService(auth.get());
        vm.setClock(clock.get());
        QQuickItem* root = show(QStringLiteral("AuthView.qml"), { { "viewModel", QVariant::fromValue(&vm) } });
        QVERIFY(root);
        QVERIFY(shoot(QStringLiteral("sign_in_empty")));
        QVERIFY(authOnWholePixels(root, true));
        QVERIFY(!shown(root, "validityTag"));
        QVERIFY(root->findChild<QQuickItem*>("emailField")->hasActiveFocus());
        // The header names the client's own version.
        QVERIFY(hasText(root, u'v' + QCoreApplication::applicationVersion()));

        vm.setEmail(QStringLiteral("ada@zelk"));
        QVERIFY(shoot(QStringLiteral("sign_in_invalid")));
        QCOMPARE(textOf(root, "validityTag"), QStringLiteral("INVALID"));
        QCOMPARE(textOf(root, "emailField"), QStringLiteral("ada@zelk"));
        view.reset();
    }

    // After the server ended the session the sign-in screen is built with
    // its line already set.
    void signInAfterTheSessionEnded()
    {
        SignInViewModel vm;
        vm.setAuthService(auth.get());
        vm.setClock(clock.get());
        vm.showSessionEnded();
        QQuickItem* root = show(QStringLiteral("AuthView.qml"), { { "viewModel", QVariant::fromValue(&vm) } });
        QVERIFY(root);
        QVERIFY(shoot(QStringLiteral("sign_in_session_ended")));
        QVERIFY(shown(root, "errorRow"));
        QCOMPARE(textOf(root, "errorText"), QStringLiteral("Your session has ended. Please sign in again."));
        view.reset();
    }

    void signInError()
    {
        SignInViewModel vm;
        vm.setAuthService(auth.get());
        vm.setClock(clock.get());
        QQuickItem* root = show(QStringLiteral("AuthView.qml"), { { "viewModel", QVariant::fromValue(&vm) } });
        QVERIFY(root);
        vm.setEmail(QStringLiteral("nobody@zelk.test"));
        vm.send();
        QTRY_VERIFY(vm.hasError());
        QVERIFY(shoot(QStringLiteral("sign_in_error")));
        QVERIFY(shown(root, "errorRow"));
        QCOMPARE(textOf(root, "errorText"),
                 QStringLiteral("This email is not registered. Contact your admin for an invite."));
        QVERIFY(authFits(root));
        QVERIFY(authOnWholePixels(root, true));

        // The tallest form at the minimum size: the card clears the footer
        // and the brand the header.
        view->resize(900, 600);
        QVERIFY(shoot(QStringLiteral("sign_in_error_900x600")));
        QVERIFY2(authFits(root), "overlaps at 900 x 600");
        QVERIFY(authOnWholePixels(root, false));
        view.reset();
    }

    void signInWaiting()
    {
        SignInViewModel vm;
        vm.setAuthService(auth.get());
        vm.setClock(clock.get());
        QQuickItem* root = show(QStringLiteral("AuthView.qml"), { { "viewModel", QVariant::fromValue(&vm) } });
        QVERIFY(root);
        vm.setEmail(QStringLiteral("Ada@Zelk.test"));
        vm.send();
        QTRY_VERIFY(vm.showSuccess());
        QVERIFY(shoot(QStringLiteral("sign_in_waiting")));
        QVERIFY(shown(root, "successView"));
        QVERIFY(!root->findChild<QQuickItem*>("form")->isVisible());
        QVERIFY(shown(root, "awaitingRow"));
        QVERIFY(shown(root, "pollSpinner"));
        QVERIFY(!shown(root, "expiredRow"));
        QVERIFY(authOnWholePixels(root, true));
        QVERIFY(shootSmall(QStringLiteral("sign_in_waiting")));

        vm.retry();
        QVERIFY(shoot(QStringLiteral("sign_in_after_retry")));
        QVERIFY(shown(root, "form"));
        QCOMPARE(textOf(root, "emailField"), QString());
        view.reset();
    }

    // The polls ran out: the card says the link expired and offers to send
    // another, instead of keeping the look of a success.
    void signInGivenUp()
    {
        SignInViewModel vm;
        vm.setAuthService(auth.get());
        vm.setClock(clock.get());
        QQuickItem* root = show(QStringLiteral("AuthView.qml"), { { "viewModel", QVariant::fromValue(&vm) } });
        QVERIFY(root);
        vm.setEmail(QStringLiteral("ada@zelk.test"));
        vm.send();
        QTRY_VERIFY(vm.isPolling());
        QVERIFY(runOutPolls(vm, *clock));
        QVERIFY(shoot(QStringLiteral("sign_in_given_up")));
        QVERIFY(shown(root, "expiredRow"));
        QVERIFY(!shown(root, "awaitingRow"));
        QVERIFY(shown(root, "sendAgainButton"));
        QVERIFY(shown(root, "retryButton"));
        // Said, and the keys on the way on.
        QCOMPARE(root->findChild<QQuickItem*>("signInNotice")->property("text").toString(),
                 QStringLiteral("Link expired. Send again for a new one."));
        QCOMPARE(view->activeFocusItem()->property("label").toString(), QStringLiteral("Send again"));
        QVERIFY(shootSmall(QStringLiteral("sign_in_given_up")));
        view.reset();
    }

    // The send button's label is drawn in the control colour, which stands
    // out of the button in either appearance.
    void sendLabelReadable()
    {
        SignInViewModel vm;
        QQuickItem* root = show(QStringLiteral("AuthView.qml"), { { "viewModel", QVariant::fromValue(&vm) } });
        QVERIFY(root);
        vm.setEmail(QStringLiteral("ada@zelk.test"));
        QVERIFY(shoot(QStringLiteral("sign_in_valid")));
        const QImage image = view->grabWindow();
        const QRect label = sceneRect(root, "sendLabel").toAlignedRect() & image.rect();
        QVERIFY(!label.isEmpty());
        const QColor ink = AppAppearance::shared().controlBackground();
        // Sampled inside the button beside the label.
        const QRectF buttonRect = sceneRect(root, "sendButton");
        const QColor button = image.pixelColor(QPointF(buttonRect.left() + 6, buttonRect.center().y()).toPoint());
        QVERIFY2(std::abs(button.lightness() - ink.lightness()) >= 150,
                 qPrintable(button.name() + u" under "_s + ink.name()));
        QVERIFY2(pixelsNear(image, label, ink) >= 40, qPrintable(QString::number(pixelsNear(image, label, ink))));
        view.reset();
    }

    void profileCompletion()
    {
        ProfileCompletionViewModel vm;
        vm.setApi(h->client.get());
        User dee;
        dee.id = QStringLiteral("usr_dee");
        dee.email = QStringLiteral("dee@zelk.test");
        dee.name = QStringLiteral("dee doe");
        dee.avatarGradient = QStringLiteral("lavender");
        vm.setUser(dee);
        QQuickItem* root
            = show(QStringLiteral("ProfileCompletionView.qml"), { { "viewModel", QVariant::fromValue(&vm) } });
        QVERIFY(root);
        QVERIFY(shoot(QStringLiteral("profile_completion")));
        QVERIFY(fillsCornerToCorner(view->grabWindow(), root));
        QVERIFY(shootSmall(QStringLiteral("profile_completion")));
        QCOMPARE(textOf(root, "initials"), QStringLiteral("DD"));
        QCOMPARE(textOf(root, "nameField"), QStringLiteral("dee doe"));
        QCOMPARE(textOf(root, "modeButton"), QStringLiteral("UPLOAD PHOTO INSTEAD"));

        vm.setPhotoData(photo());
        QVERIFY(shoot(QStringLiteral("profile_completion_photo")));
        QCOMPARE(textOf(root, "modeButton"), QStringLiteral("USE INITIALS INSTEAD"));
        QVERIFY(!shown(root, "initials"));
        view.reset();
    }

    // The picker behind "UPLOAD PHOTO INSTEAD" is Qt's own dialog written in
    // QML; a module it needs that is not installed crashes the client there.
    void photoPickerOpensAndCancels()
    {
        ProfileCompletionViewModel vm;
        vm.setApi(h->client.get());
        User dee;
        dee.id = QStringLiteral("usr_dee");
        dee.email = QStringLiteral("dee@zelk.test");
        vm.setUser(dee);
        QQuickItem* root
            = show(QStringLiteral("ProfileCompletionView.qml"), { { "viewModel", QVariant::fromValue(&vm) } });
        QVERIFY(root);
        QTRY_VERIFY_WITH_TIMEOUT(settled(root), 20000 * kSlowdown);
        auto* button = root->findChild<QQuickItem*>(QStringLiteral("modeButton"));
        QVERIFY(button);
        // A window of its own each time, gone once closed: two cancels, then
        // a photo taken.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString photo = folder.filePath(QStringLiteral("dee.png"));
        QImage pixels(32, 32, QImage::Format_RGB32);
        pixels.fill(Qt::darkCyan);
        QVERIFY(pixels.save(photo));
        for (int round = 0; round < 3; ++round) {
            QTest::mouseClick(view.get(), Qt::LeftButton, {},
                              button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
            FilesDialog* picker = nullptr;
            QTRY_VERIFY((picker = root->findChild<FilesDialog*>()) && picker->dialog()
                        && picker->dialog()->isVisible());
            const QPointer<QFileDialog> shown = picker->dialog();
            QCOMPARE(shown->fileMode(), QFileDialog::ExistingFile);
            QCOMPARE(shown->windowTitle(), QStringLiteral("Choose a photo"));
            if (round < 2) {
                shown->reject();
                QTRY_VERIFY(!shown);
                QVERIFY(!vm.usePhoto());
            } else {
                // Typed, as the folder's list loads in the background.
                auto* name = shown->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                QVERIFY(name);
                name->setText(photo);
                static_cast<QDialog*>(shown.data())->accept();
                QTRY_VERIFY(!shown);
                QTRY_VERIFY(vm.usePhoto());
                QCOMPARE(DialogFolders::shared().startFolder(DialogFolders::Pictures),
                         QUrl::fromLocalFile(folder.path()));
            }
        }
        view.reset();
    }

    void whatsNew()
    {
        const QList<Release> releases {
            { "0.1.0",
              "2025-06-02",
              { { "Sign in with a magic link", "Avatar gradients and photos" }, { "Polling survives sleep" }, {} } },
            { "0.0.9", "2025-05-12", { {}, {}, { "Follows the desktop's dark preference" } } },
            { "0.0.5", "", { {}, { "Reconnects after wake" }, {} } },
        };
        QQuickItem* root = show(QStringLiteral("WhatsNewView.qml"), { { "releases", releasesToVariant(releases) } });
        QVERIFY(root);
        QVERIFY(shoot(QStringLiteral("whats_new")));
        // The pointer over "GOT IT" grows it to 1.02 over 0.15 s, and away
        // brings it back.
        auto* button = root->findChild<QQuickItem*>(QStringLiteral("gotItButton"));
        QVERIFY(button);
        QCOMPARE(button->scale(), 1.0);
        const QPoint centre = button->mapToScene(button->boundingRect().center()).toPoint();
        QTest::mouseMove(view.get(), centre);
        QCOMPARE(button->scale(), 1.0);
        // Under xcb the display's own pointer, at the screen's centre, may
        // report itself after the test's move: the move is said again, a
        // point aside each time, as a move to where Qt last saw the pointer
        // is dropped.
        const auto settlesAt = [&](QPoint at, qreal scale) {
            int step = 0;
            return QTest::qWaitFor(
                [&] {
                    QTest::mouseMove(view.get(), at + QPoint(step++ % 2, 0));
                    return qFuzzyCompare(button->scale(), scale);
                },
                5000 * kSlowdown);
        };
        // What held the hover when it did not come (seen only in whole runs).
        const auto why = [&] {
            QWindow* modal = QGuiApplication::modalWindow();
            QVariant hovered;
            for (const QQuickItem* child : button->childItems())
                if (QVariant v = child->property("containsMouse"); v.isValid())
                    hovered = v;
            return QStringLiteral("scale %1, hovered %2, modal %3, windows %4, cursor %5")
                .arg(button->scale())
                .arg(hovered.toString())
                .arg(modal ? modal->objectName() + u' ' + QString::fromLatin1(modal->metaObject()->className())
                           : QStringLiteral("none"))
                .arg(QGuiApplication::topLevelWindows().size())
                .arg(QStringLiteral("%1,%2").arg(QCursor::pos().x()).arg(QCursor::pos().y()))
                .toUtf8();
        };
        QVERIFY2(settlesAt(centre, 1.02), why().constData());
        QVERIFY2(settlesAt(QPoint(5, 5), 1.0), why().constData());
        QVERIFY(shootSmall(QStringLiteral("whats_new")));
        QVERIFY(shown(root, "versionBadge"));
        QCOMPARE(root->findChild<QQuickItem*>("whatsNewCard")->width(), 380.0);
    }
};

ZELK_TEST_MAIN(TestScreenShots)
#include "tst_screen_shots.moc"
