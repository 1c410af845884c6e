// The media gallery and both full-window viewers in an offscreen window,
// over the in-process server: what each state shows, the clicks and keys
// they take, the seeded video played through to the screen, and the
// screenshots under <build>/screenshots.
#include "support/ApiHarness.h"
#include "support/Slowdown.h"

#include "platform/Appearance.h"
#include "support/Screenshots.h"

#include "chat/ChatViewModel.h"
#include "chat/LocalThumbnailProvider.h"
#include "message/ImageViewerModel.h"
#include "message/MediaGalleryModel.h"
#include "message/VideoPlayerImport.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"
#include "ui/IconProvider.h"
#include "ui/images/CachedAsyncImage.h"
#include "ui/images/ImageCache.h"
#include "video/VideoFrameItem.h"
#include "video/VideoPlayerController.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

ZELK_IMPORT_QML_PLUGIN(Zelk_MessagePlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_UiPlugin)

using namespace Qt::StringLiterals;

namespace {

// True once ZELK_SHOTS_RHI holds any non-empty value. The suite then leaves Qt's choice of
// graphics API alone, and the video test skips its checks on the software frame item.
bool onRhi() { return !qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"); }

// Searches depth first through the visual children, not the QObject children, so it also reaches
// the delegates a view has created. The first match wins and a miss gives null; for names that
// repeat, such as the grid's tiles, use a walk that collects them. The root must not be null.
QQuickItem* find(QQuickItem* root, const QString& name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = find(child, name))
            return found;
    }
    return nullptr;
}

// isVisible() already accounts for hidden parents, but opacity is kept per item, so the walk up
// the parents is what catches an item inside a faded-out ancestor. A half-faded item still counts
// as shown, and so does one scrolled out of sight. Null gives false, so the result of a failed
// find() can be passed straight in.
bool shows(QQuickItem* item)
{
    for (QQuickItem* i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() == 0)
            return false;
    }
    return item != nullptr;
}

QVariantMap attachment(const QString& id, const QString& url, const QString& filename)
{
    return { { u"id"_s, id }, { u"url"_s, url }, { u"filename"_s, filename } };
}

} // namespace

// The gallery's properties in a chat screen: its channel and the client.
static QVariantMap galleryProperties(const QString& channelId)
{
    // Takes the address of the shared client at the time of the call, so it belongs after init()
    // has reset that client for the test.
    return { { u"channelId"_s, channelId }, { u"client"_s, QVariant::fromValue<QObject*>(&APIClient::shared()) } };
}

// Runs each view in a real QQuickView against a server that lives for one test. init() starts the
// server and signs the shared client in, a test loads one QML file through show(), then reads
// items by object name and sends mouse, wheel and key events to the window. The state shared by
// the helpers is the current view and harness, so item(), shoot() and centreOf() make sense only
// after show() has succeeded. Checks that follow an animation, a layout or a download retry; plain
// comparisons mark what must hold at once.
class TestViewerViews : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> h;
    // Declared after the harness so that it is destroyed before it, the same order cleanup()
    // follows: the window goes while its server still runs.
    std::unique_ptr<QQuickView> view;
    QTemporaryDir cacheHome;

    // The leading slash makes resolved() replace the path of the base address and keep its host
    // and port, so "photo-3.png" becomes /seed-media/photo-3.png on this test's server. Needs the
    // harness from init().
    QString media(const QString& name) const
    {
        return h->server.baseUrl().resolved(QUrl(u"/seed-media/"_s + name)).toString();
    }
    // Loads one QML file as the window's root and returns that root once the window is active.
    // Null means the file did not load or the window never became active, so QVERIFY(show(...))
    // covers both. A new call destroys the previous window, and with it the items found there.
    QQuickItem* show(const QString& file, const QVariantMap& properties, QSize size)
    {
        view = std::make_unique<QQuickView>();
        view->setColor(AppAppearance::shared().windowBackground());
        // Import paths and image providers must be in place before setSource(), since loading
        // resolves imports and may ask for pictures at once. The engine takes ownership of the
        // providers.
        view->engine()->addImportPath(u"qrc:/qt/qml"_s);
        addVideoPlayerImportPath(*view->engine());
        view->engine()->addImageProvider(u"icon"_s, new IconProvider);
        view->engine()->addImageProvider(LocalThumbnailProvider::kName, new LocalThumbnailProvider);
        // The root follows the window's size, which is what lets the tests click at fixed points
        // such as (500, 400) for the middle of a 1000 × 800 window.
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        // Has to come before setSource(): initial properties are applied while the root is being
        // created, so its bindings see them from the start.
        view->setInitialProperties(properties);
        view->resize(size);
        // A file of the video player's module names its folder.
        view->setSource(QUrl(u"qrc:/qt/qml/Zelk/"_s + (file.contains(u'/') ? file : u"Message/"_s + file)));
        // The caller sees just a null root; these warnings put the reason in the test log.
        for (const QQmlError& e : view->errors())
            qWarning() << e.toString();
        if (!view->rootObject())
            return nullptr;
        view->show();
        // Escape is a window shortcut: it needs the window to have the keys.
        view->requestActivate();
        return QTest::qWaitForWindowActive(view.get()) ? view->rootObject() : nullptr;
    }
    QQuickItem* item(const char* name) const { return find(view->rootObject(), QString::fromLatin1(name)); }
    // The wait lets running transitions settle before the picture is taken. QVERIFY leaves this
    // helper alone on failure: the test is marked failed, but the calling function carries on.
    void shoot(const QString& stem)
    {
        QTest::qWait(150);
        QVERIFY(saveLightAndDark(*view, QStringLiteral(ZELK_SCREENSHOT_DIR), u"viewers_"_s + stem));
    }
    // Scene coordinates match the window coordinates QTest's mouse functions take, and
    // mapToScene() includes scrolling and scale. Rounded to whole pixels.
    QPoint centreOf(QQuickItem* target) const
    {
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }

    // The viewer over one seeded photo in a 1000 × 800 window; its model.
    ImageViewerModel* showPhotoViewer()
    {
        // Null when the window fails or the root's "viewer" property holds another type, so
        // callers verify the model before using it.
        if (!show(u"ImageViewerOverlay.qml"_s,
                  { { u"attachment"_s, attachment(u"att_1"_s, media("photo-3.png"), u"photo-3.png"_s) } },
                  QSize(1000, 800)))
            return nullptr;
        return qobject_cast<ImageViewerModel*>(view->rootObject()->property("viewer").value<QObject*>());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before the first test, so that what follows XDG_CACHE_HOME writes to the temporary
        // folder, which is removed along with this object.
        qputenv("XDG_CACHE_HOME", cacheHome.path().toUtf8());
        // The graphics API must be chosen before the first window is created; later calls come too
        // late. The software renderer needs no GPU.
        if (!onRhi())
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
    void init()
    {
        h = std::make_unique<ApiHarness>();
        // The gallery's pages go through the client handed to it.
        APIClient& shared = APIClient::resetShared({ h->server.baseUrl(), h->keychain, ApiHarness::kTimeout });
        // The session is created directly in the server's state and its token given to the client,
        // so the gallery's requests go out as usr_ada without a sign-in. This must happen before
        // show(), as the gallery loads its first page on its own.
        runTask(shared.setSessionToken(h->server.state().createSession(u"usr_ada"_s).token));
    }
    void cleanup()
    {
        // The window goes first, because its items still use the client and the server; the short
        // wait then lets pending events run while the server exists. Clearing both picture caches
        // keeps one test's images from satisfying the next test's loads. Qt calls this after
        // failed and skipped tests too.
        view.reset();
        QTest::qWait(10);
        ImageCache::shared().memory().clear();
        ChatViewModel::thumbnailCache().clear();
        h.reset();
    }

    void galleryLoadingAndEmpty()
    {
        devserver::HttpReply slow = devserver::HttpReply::json(
            200, QJsonObject { { u"attachments"_s, QJsonArray() }, { u"hasMore"_s, false } });
        // Holds the empty answer back long enough for the loading state to be seen and
        // photographed; the 4000 ms limit below leaves room for this delay.
        slow.delayMs = 1500;
        h->script(u"/api/rpc/conversation/media"_s, slow);
        QVERIFY(show(u"MediaGalleryView.qml"_s, galleryProperties(u"chn_acme_random"_s), QSize(280, 640)));
        QTRY_VERIFY(shows(item("mediaLoading")));
        // The empty notice must wait for the answer: shown during loading, it would claim there is
        // no media before anyone knows.
        QVERIFY(!shows(item("mediaEmpty")));
        shoot(u"gallery_loading"_s);
        QTRY_VERIFY_WITH_TIMEOUT(shows(item("mediaEmpty")), 4000 * kSlowdown);
        QVERIFY(!shows(item("mediaLoading")));
        QCOMPARE(item("mediaCount")->property("text").toString(), u"0 items"_s);
        shoot(u"gallery_empty"_s);

        // The signal is declared in QML and has no C++ member pointer, hence the string form of
        // the spy.
        QSignalSpy closed(view->rootObject(), SIGNAL(close()));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(item("mediaGalleryClose")));
        QCOMPARE(closed.count(), 1);
    }

    void galleryListPagesAndTaps()
    {
        // What a view cannot make (a footer of a bound file, say) warns.
        QTest::failOnWarning(QRegularExpression(u"Component is not ready"_s));
        QVERIFY(show(u"MediaGalleryView.qml"_s, galleryProperties(u"chn_acme_design"_s), QSize(280, 640)));
        auto* model = qobject_cast<MediaGalleryModel*>(view->rootObject()->property("model").value<QObject*>());
        QVERIFY(model);
        // The first page holds 50 items, the starting point for the paging checks further down,
        // which expect 25 rows and then a 51st item.
        QTRY_COMPARE(model->count(), 50);
        QTRY_COMPARE(item("mediaCount")->property("text").toString(), u"50 items"_s);
        QQuickItem* grid = item("mediaGrid");
        QVERIFY(shows(grid));
        // Two columns of 137 in the open panel.
        QCOMPARE(grid->property("cellWidth").toDouble(), 139.0);
        QList<QQuickItem*> badges;
        QList<QQuickItem*> tiles;
        // A std::function, because the lambda calls itself. It gathers the shown badges and tiles
        // below an item; the lists are cleared before each retry, or the same items would pile up.
        const std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
            if (i->objectName() == u"videoBadge" && shows(i))
                badges.append(i);
            if (i->objectName() == u"tileImage" && shows(i))
                tiles.append(i);
            for (QQuickItem* c : i->childItems())
                walk(c);
        };
        // The tiles come with the grid's next layout.
        QTRY_VERIFY((badges.clear(), tiles.clear(), walk(grid), !badges.isEmpty() && !tiles.isEmpty()));
        QCOMPARE(tiles.first()->width(), 137.0);
        // One loaded tile is enough: it proves that pictures travel from the server to the grid
        // without depending on which tile finishes first. The cast relies on "tileImage" naming a
        // CachedAsyncImage.
        QTRY_VERIFY(std::any_of(tiles.cbegin(), tiles.cend(), [](QQuickItem* t) {
            return static_cast<CachedAsyncImage*>(t)->status() == CachedAsyncImage::Ready;
        }));
        // A video without a poster keeps its placeholder: its own address is no picture.
        QTRY_VERIFY(std::any_of(tiles.cbegin(), tiles.cend(), [](QQuickItem* t) {
            return static_cast<CachedAsyncImage*>(t)->status() == CachedAsyncImage::Failed;
        }));
        QTest::mouseMove(view.get(), centreOf(tiles.first()));
        // The veil is looked up beside the hovered image, under the same parent. A search from the
        // grid would return whichever tile's veil comes first.
        QTRY_VERIFY(shows(find(tiles.first()->parentItem(), u"hoverVeil"_s)));
        shoot(u"gallery_list"_s);

        QSignalSpy tapped(view->rootObject(), SIGNAL(attachmentTap(QVariant)));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(tiles.first()));
        QCOMPARE(tapped.count(), 1);
        // The signal carries the attachment as a map; its id must be that of the model's first
        // item, which ties the clicked tile to the right entry.
        QCOMPARE(tapped.first().first().toMap().value(u"id"_s).toString(), model->items().first().attachment.id);

        // The 50th tile coming into view asks for the next page, with the
        // indicator below the last row while it comes.
        devserver::HttpReply next = devserver::HttpReply::json(
            200,
            QJsonObject { { u"attachments"_s,
                            QJsonArray { QJsonObject { { u"id"_s, u"att_next"_s },
                                                       { u"type"_s, u"IMAGE"_s },
                                                       { u"url"_s, media("photo-1.png") },
                                                       { u"filename"_s, u"next.png"_s },
                                                       { u"mimeType"_s, u"image/png"_s },
                                                       { u"size"_s, 10 },
                                                       { u"messageId"_s, u"msg_next"_s },
                                                       { u"createdAt"_s, u"2026-12-01T10:00:00.000Z"_s } } } },
                          { u"hasMore"_s, false } });
        next.delayMs = 1500;
        // Scripted before the scroll below, since reaching the end sends the request at once. The
        // delay keeps the indicator up during the geometry checks and the screenshot.
        h->script(u"/api/rpc/conversation/media"_s, next);
        QMetaObject::invokeMethod(grid, "positionViewAtEnd");
        QQuickItem* more = item("mediaLoadingMore");
        QTRY_VERIFY(shows(more));
        // 50 items in two columns make 25 rows, so the indicator must start no higher than 25 cell
        // heights. Rounding up would count a half-filled last row.
        const double lastRowEnd = std::ceil(50 / 2.0) * grid->property("cellHeight").toDouble();
        QVERIFY2(more->y() >= lastRowEnd, qPrintable(QString::number(more->y())));
        // Scrolled as far as it goes, the indicator is in view.
        const double end
            = grid->property("contentHeight").toDouble() + grid->property("bottomMargin").toDouble() - grid->height();
        // The farthest scroll position: the content and its bottom margin, less the visible
        // height. Without the margin counted in, the indicator could stay below the edge.
        grid->setProperty("contentY", end);
        // Mapped into the grid, the indicator's lower edge is measured in the visible area, with
        // the scroll offset already taken off.
        QVERIFY(more->mapToItem(grid, QPointF(0, more->height())).y() <= grid->height());
        shoot(u"gallery_loading_more"_s);
        QTRY_COMPARE_WITH_TIMEOUT(model->count(), 51, 4000 * kSlowdown);
        QTRY_COMPARE(item("mediaCount")->property("text").toString(), u"51 items"_s);
        QVERIFY(!shows(more));
    }

    // Escape works in two steps: while zoomed it returns the scale to 1 and emits nothing, and at
    // rest it emits dismiss(). The viewer does not close itself; the owner answers the signal by
    // turning isShown off.
    void imageViewerEscapeAndZoom()
    {
        ImageViewerModel* model = showPhotoViewer();
        QVERIFY(model);
        QSignalSpy dismissed(view->rootObject(), SIGNAL(dismiss()));
        auto* image = static_cast<CachedAsyncImage*>(item("viewerImage"));
        QTRY_COMPARE(image->status(), CachedAsyncImage::Ready);
        QCOMPARE(item("viewerFilename")->property("text").toString(), u"photo-3.png"_s);
        shoot(u"image_rest"_s);

        // A click on the dark part never closes.
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(10, 400));
        // Leaves time for a close that would arrive late; checking at once could miss it.
        QTest::qWait(400);
        QCOMPARE(dismissed.count(), 0);

        QTest::mouseDClick(view.get(), Qt::LeftButton, {}, QPoint(500, 400));
        QTRY_COMPARE(model->scale(), 2.5);
        // The model holds the target scale, while the layer on screen may reach it later, so both
        // are checked.
        QTRY_COMPARE(item("imageLayer")->scale(), 2.5);
        shoot(u"image_zoomed"_s);

        QTest::keyClick(view.get(), Qt::Key_Escape);
        QCOMPARE(model->scale(), 1.0);
        QCOMPARE(dismissed.count(), 0);
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QCOMPARE(dismissed.count(), 1);

        // Kept faded out, it no longer takes the key.
        view->rootObject()->setProperty("isShown", false);
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QCOMPARE(dismissed.count(), 1);
    }

    // Ctrl and the wheel pinch: past the limit while turning, back to it
    // once the wheel rests. The wheel alone zooms nothing.
    void imageViewerCtrlWheelPinches()
    {
        ImageViewerModel* model = showPhotoViewer();
        QVERIFY(model);
        // Sends one wheel event at the middle of the window. An angle of 120 is one notch of an
        // ordinary wheel. sendEvent() delivers before it returns, so the model can be compared on
        // the next line.
        const auto turn = [&](int angle, Qt::KeyboardModifiers modifiers) {
            const QPointF at(500, 400);
            QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, modifiers,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(view.get(), &wheel);
        };
        turn(120, Qt::NoModifier);
        QCOMPARE(model->scale(), 1.0);
        // Ten notches at once push the scale to 6, past the limit of 5. The retried check that
        // follows waits for it to fall back, and the saved scale must then be 5 as well, not the
        // overshoot.
        turn(1200, Qt::ControlModifier);
        QCOMPARE(model->scale(), 6.0);
        QTRY_COMPARE(model->scale(), 5.0);
        QCOMPARE(model->savedScale(), 5.0);
        QTRY_COMPARE(item("imageLayer")->scale(), 5.0);
    }

    // Over a window with a composer at its foot, the backdrop hides the
    // composer's field and text: only the file name shows there.
    void imageViewerHidesTheComposerBelowItsName()
    {
        ImageViewerModel* model = showPhotoViewer();
        QVERIFY(model);
        QQmlComponent below(view->engine());
        below.setData(R"(import QtQuick
Rectangle {
    width: 1000; height: 800; z: -1; color: "#f4f4f5"
    Rectangle {
        objectName: "fakeComposer"
        x: 100; y: 756; width: 800; height: 34; radius: 10
        color: "white"; border.color: "#ff6b00"
        Text { x: 24; anchors.verticalCenter: parent.verticalCenter; text: "TYPE_MESSAGE..."; color: "#222222"; font.pixelSize: 14 }
    }
})",
                      QUrl());
        auto* window = qobject_cast<QQuickItem*>(below.create());
        QVERIFY2(window, qPrintable(below.errorString()));
        // create() hands the object to the caller. The QObject parent ties its lifetime to the
        // view, and the visual parent below is what gets it drawn; z: -1 puts it under the viewer.
        window->setParent(view.get());
        window->setParentItem(view->contentItem());
        QTRY_COMPARE(static_cast<CachedAsyncImage*>(item("viewerImage"))->status(), CachedAsyncImage::Ready);
        QQuickItem* composer = find(window, u"fakeComposer"_s);
        QQuickItem* name = item("viewerFilename");
        QVERIFY(composer && name);
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            QTest::qWait(100);
            const QImage shot = view->grabWindow();
            // The reference colour comes from near the left edge, beside the photo, where nothing
            // but the backdrop is drawn.
            const QColor backdrop = shot.pixelColor(10, 400);
            // Scene coordinates are used directly as pixels of the grabbed image, which holds at a
            // device pixel ratio of 1.
            const QRect field = composer->mapRectToScene(composer->boundingRect()).toRect();
            // Widened by 2 pixels so that the soft edges of the name's letters are not counted as
            // the composer showing through.
            const QRect nameBox = name->mapRectToScene(name->boundingRect()).toRect().adjusted(-2, -2, 2, 2);
            int through = 0;
            int namePixels = 0;
            for (int y = field.top(); y <= field.bottom(); ++y) {
                for (int x = field.left(); x <= field.right(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    if (nameBox.contains(x, y)) {
                        // Adds 1 for a pixel clearly lighter than the backdrop, which is how the
                        // light lettering of the name is recognised.
                        namePixels += c.lightness() > backdrop.lightness() + 40;
                        continue;
                    }
                    // The widest gap among the three colour channels decides, and the comparison
                    // is evaluated before the addition, so a pixel adds 0 or 1. Against a backdrop
                    // of (10, 10, 10), a pixel of (13, 12, 10) differs by 3 and passes, while (14,
                    // 10, 10) counts.
                    through += std::max({ std::abs(c.red() - backdrop.red()), std::abs(c.green() - backdrop.green()),
                                          std::abs(c.blue() - backdrop.blue()) })
                        > 3;
                }
            }
            QVERIFY2(through == 0,
                     qPrintable(u"%1 pixels of the composer show through in %2"_s.arg(through).arg(dark ? u"dark"_s
                                                                                                        : u"light"_s)));
            // Guards the check above: the name really is drawn over the field, so the excluded box
            // is not just an empty area.
            QVERIFY(namePixels > 20);
        }
        // The appearance object is shared by the whole suite, so the forced setting must be lifted
        // before the next test.
        AppAppearance::shared().setForcedDark(std::nullopt);
        shoot(u"image_over_composer"_s);
    }

    // Opens the viewer three times, for a picture held locally, an address it refuses and a
    // download that stalls. Each window is dropped before the next case begins.
    void imageViewerContent()
    {
        // Still being sent: the sender's own copy, then nothing at all.
        QImage local(160, 90, QImage::Format_RGB32);
        local.fill(QColor(90, 140, 200));
        // Keyed by the attachment's id. With an empty address, this entry is what the viewer has
        // to draw.
        ChatViewModel::thumbnailCache().insert(u"pending"_s, local);
        QVERIFY(show(u"ImageViewerOverlay.qml"_s, { { u"attachment"_s, attachment(u"pending"_s, {}, u"draft.png"_s) } },
                     QSize(1000, 800)));
        QVERIFY(shows(item("viewerLocalImage")));
        // The 160 × 90 picture is enlarged to fit: 920 is the window's 1000 less 40 on either
        // side, which makes it 517.5 high.
        QCOMPARE(item("viewerLocalImage")->width(), 920.0);
        view.reset();

        QVERIFY(show(u"ImageViewerOverlay.qml"_s,
                     { { u"attachment"_s, attachment(u"gone"_s, u"file:///etc/hostname"_s, u"gone.png"_s) } },
                     QSize(1000, 800)));
        // Not retried: a file: address must show the failure as soon as the window is up, with no
        // load attempted on screen.
        QVERIFY(shows(item("viewerFailure")));
        QVERIFY(!shows(item("viewerImage")));
        shoot(u"image_failure"_s);
        view.reset();

        // A download that does not come keeps the spinner.
        devserver::HttpReply stalled = devserver::HttpReply::bytes(200, QByteArray(), "image/png");
        // Far longer than the test lasts, so the answer cannot arrive and replace the spinner.
        stalled.delayMs = 60'000;
        h->script(u"/seed-media/photo-9.png"_s, stalled);
        QVERIFY(show(u"ImageViewerOverlay.qml"_s,
                     { { u"attachment"_s, attachment(u"slow"_s, media("photo-9.png"), u"photo-9.png"_s) } },
                     QSize(1000, 800)));
        QTRY_VERIFY(shows(item("viewerSpinner")));
    }

    // The generated video over loopback: its position advances and its
    // frames reach the screen; closing pauses at once.
    void videoOverlayDrawsFrames()
    {
        QVERIFY(show(u"VideoPlayer/VideoPlayerOverlay.qml"_s,
                     { { u"attachment"_s, attachment(u"vid"_s, media("test-pattern.webm"), u"recording-3.webm"_s) } },
                     QSize(1000, 800)));
        auto* controller
            = qobject_cast<VideoPlayerController*>(view->rootObject()->property("controller").value<QObject*>());
        QVERIFY(controller);
        // A player exists as soon as the overlay is up for an http address, unlike the local file
        // in the next test.
        QVERIFY(controller->hasPlayer());
        QMediaPlayer* player = controller->player();
        (void)QTest::qWaitFor([&] { return player->position() > 300 || player->error() != QMediaPlayer::NoError; },
                              8000 * kSlowdown);
        // A machine whose media backend cannot play the file skips the test. A wait that merely
        // timed out is not skipped; the position check below then fails it if playback is stuck.
        if (player->error() != QMediaPlayer::NoError)
            QSKIP(qPrintable(u"the video cannot be played here: "_s + player->errorString()));
        // A second reading must pass the first, which shows that playback keeps running and did
        // not just jump once.
        const qint64 first = player->position();
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > first, 3000 * kSlowdown);
        if (!onRhi()) {
            // This item is checked with the software renderer alone. More than 5 frames shows a
            // running picture, and 320 × 240 is the size of the generated video.
            auto* frames = qobject_cast<VideoFrameItem*>(item("videoFrames"));
            QVERIFY(frames && shows(frames));
            QTRY_VERIFY_WITH_TIMEOUT(frames->frameCount() > 5, 5000 * kSlowdown);
            QCOMPARE(frames->frameSize(), QSize(320, 240));
        }
        QVERIFY(shows(item("videoBar")));
        QVERIFY(!shows(item("videoSpinner")));
        QTRY_VERIFY(item("videoTime")->property("text").toString().endsWith(u"/ 0:03"_s));
        shoot(u"video_playing"_s);

        QSignalSpy dismissed(view->rootObject(), SIGNAL(dismiss()));
        QTest::keyClick(view.get(), Qt::Key_Escape);
        // Escape just asks to be dismissed. Playback stops when the owner reacts by clearing
        // isPresented, and the checks after that do not retry, since sound must not run on behind
        // a closed viewer.
        QCOMPARE(dismissed.count(), 1);
        // The owner turns it off: paused on the spot, the spinner in its place.
        view->rootObject()->setProperty("isPresented", false);
        QVERIFY(player->playbackState() != QMediaPlayer::PlayingState);
        QVERIFY(!controller->hasPlayer());
        QVERIFY(shows(item("videoSpinner")));
    }

    // A file: address gets no player at all: the overlay stays on its spinner and never offers the
    // control bar.
    void videoFromALocalFileKeepsTheSpinner()
    {
        QVERIFY(show(u"VideoPlayer/VideoPlayerOverlay.qml"_s,
                     { { u"attachment"_s, attachment(u"vid"_s, u"file:///etc/hostname"_s, u"hostname.webm"_s) } },
                     QSize(1000, 800)));
        auto* controller
            = qobject_cast<VideoPlayerController*>(view->rootObject()->property("controller").value<QObject*>());
        QVERIFY(!controller->hasPlayer());
        QVERIFY(shows(item("videoSpinner")));
        QVERIFY(!shows(item("videoBar")));
    }
};

// The class with Q_OBJECT lives in this .cpp, so moc's output has to be included here, after the
// class is complete.
ZELK_TEST_MAIN(TestViewerViews)
#include "tst_viewer_views.moc"
