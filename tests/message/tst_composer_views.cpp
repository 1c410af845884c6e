// The composer in a bare offscreen window: keys, paste and drop through the
// real text area, the text pushed from outside, the tiles following their
// upload, and the screenshots of each state under <build>/screenshots.
#include "support/ApiHarness.h"

#include "chat/StagedAttachment.h"
#include "message/composer/ChatInputController.h"
#include "model/Conversation.h"
#include "platform/Appearance.h"
#include "platform/VirtualClock.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"
#include "ui/IconProvider.h"

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>

ZELK_IMPORT_QML_PLUGIN(Zelk_MessagePlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_UiPlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_EmojiViewsPlugin)

namespace {

User user(const QString& id, const QString& name)
{
    User u;
    u.id = id;
    u.name = name;
    u.email = id + QStringLiteral("@acme.test");
    return u;
}

// The url doubles as the id, so two attachments made from the same url also share an id. The
// filename is the same for all of them; only type and url set them apart.
Attachment composerAttachment(AttachmentType type, const QString& url)
{
    Attachment a;
    a.id = url;
    a.type = type;
    a.url = url;
    a.filename = QStringLiteral("file");
    return a;
}

// A diagonal gradient, 160 by 120, that starts at exactly the from colour in the top left corner.
// The rounded corner test relies on that: it looks for red close to the corner.
QImage picture(QColor from, QColor to)
{
    QImage image(160, 120, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // The cast makes this a floating point division; with whole numbers it would be 0 for
            // every pixel. It runs from 0 at (0, 0) to 278 / 280, about 0.993, at (159, 119), so
            // the last pixel comes close to the second colour without quite reaching it.
            const qreal t = qreal(x + y) / (image.width() + image.height());
            image.setPixelColor(x, y,
                                QColor::fromRgbF(from.redF() * (1 - t) + to.redF() * t,
                                                 from.greenF() * (1 - t) + to.greenF() * t,
                                                 from.blueF() * (1 - t) + to.blueF() * t));
        }
    return image;
}

} // namespace

// One object serves all the tests, so whatever a test changes has to be put back by init() and
// cleanup(). A test calls show() first, acts through key and mouse events or the controller, and
// then compares what the field shows with what the controller holds. The controller's signals end
// up in dropped and sends.
class TestComposerViews : public QObject {
    Q_OBJECT

    std::unique_ptr<ApiHarness> h;
    // Handed to the controller as a plain pointer, so it has to outlive input. Being declared
    // before it, it is also destroyed after it.
    std::unique_ptr<VirtualClock> clock;
    std::unique_ptr<ChatInputController> input;
    std::unique_ptr<QQuickView> view;
    // The urls from fileDrop in the order they were emitted, whether they came by paste or by
    // drop.
    QList<QUrl> dropped;
    int sends = 0;

    QQuickItem* root() const { return view->rootObject(); }
    // Searches the visual tree depth first and returns the first item with that objectName, or
    // null. It walks childItems() and not the QObject children, because items made by a view or a
    // repeater need not be QObject children of the item they are drawn in. The item passed in must
    // not be null.
    static QQuickItem* find(QQuickItem* item, const QString& name)
    {
        if (item->objectName() == name)
            return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = find(child, name))
                return found;
        }
        return nullptr;
    }
    // Looks only below the scene's root. A popover lives in the window's overlay, so tests search
    // for it from view->contentItem() instead. Needs a show() that loaded the scene, since the
    // root is dereferenced.
    QQuickItem* item(const char* name) const { return find(root(), QString::fromLatin1(name)); }
    QQuickItem* area() const { return item("composerTextArea"); }
    // The text as the QML field has it, not the controller's copy, so a test can check that both
    // sides agree.
    QString areaText() const { return area()->property("text").toString(); }

    // Builds a new view on the current controller and returns once the text area has the active
    // focus. It reports failure by its result, so a test wraps it in QVERIFY and stops there
    // rather than going on without a scene. The properties reach the root as initial values.
    bool show(const QVariantMap& properties = {})
    {
        view = std::make_unique<QQuickView>();
        view->setColor(Qt::transparent);
        // The import path and the icon provider have to be in place before setSource(), which
        // loads the scene at once.
        view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The engine takes ownership of the provider, so it is not deleted here.
        view->engine()->addImageProvider(QStringLiteral("icon"), new IconProvider);
        QVariantMap initial = properties;
        // Inserted after the caller's properties, so the test's own controller wins over an entry
        // of the same name.
        initial.insert(QStringLiteral("controller"), QVariant::fromValue(input.get()));
        // Initial properties are applied while the root is being created, so this has to come
        // before setSource(). Setting the controller afterwards would let the first bindings run
        // without one.
        view->setInitialProperties(initial);
        view->setResizeMode(QQuickView::SizeViewToRootObject);
        view->setSource(QUrl::fromLocalFile(QStringLiteral(ZELK_TEST_SOURCE_DIR "/ComposerScene.qml")));
        for (const auto& e : view->errors())
            qWarning() << e.toString();
        // Without a root the scene failed to load, and the reasons have just been printed.
        if (!view->rootObject())
            return false;
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get(), 5000 * kSlowdown))
            return false;
        // An item has the active focus only in an active window, so exposing the window is not
        // enough for the wait below.
        view->requestActivate();
        // The field takes the focus shortly after it shows.
        return QTest::qWaitFor([&] { return area() && area()->hasActiveFocus(); }, 2000 * kSlowdown);
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(view.get(), key, modifiers); }
    // Sends one key click per character to the window, which passes it to whatever item has the
    // focus. toLatin1() gives 0 for a character outside Latin-1, so emoji go in through
    // input->setText() instead.
    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }

    // Waits for the state to settle, then takes it in light and in dark. The second wait gives the
    // scene time to redraw in the forced scheme. The item named by only sets the part of the
    // window that is kept. A state that is over within these waits needs grab() directly.
    void shoot(const QString& name, const char* only = "composerStack")
    {
        QTest::qWait(120);
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            QTest::qWait(60);
            grab(name, dark, only);
        }
        // Lifts the forced scheme, so it does not carry over into the next state or the next test.
        AppAppearance::shared().setForcedDark(std::nullopt);
    }
    // One picture at once, for a state that does not hold still.
    void grab(const QString& name, bool dark, const char* only = "composerStack")
    {
        // Each renderer has its own folder, so a run with ZELK_SHOTS_RHI set does not overwrite
        // the pictures of the software renderer.
        const QString dir = QStringLiteral(ZELK_SCREENSHOT_DIR "/")
            + (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI") ? QStringLiteral("software") : QStringLiteral("opengl"));
        QDir().mkpath(dir);
        QImage image = view->grabWindow();
        QVERIFY(!image.isNull());
        QQuickItem* i = item(only);
        QVERIFY(i);
        QRectF box = i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
        // The autocomplete strip and the popover reach above the stack.
        box = box.adjusted(-8, -400, 8, 8).intersected(QRectF(QPointF(), image.size() / image.devicePixelRatio()));
        image = image.copy(box.toRect());
        // The state typing in dark becomes composer_typing_dark.png. The three values go in with a
        // single arg() call, so a percent sign in the folder's path is not taken for a place
        // marker.
        QVERIFY(image.save(QStringLiteral("%1/composer_%2_%3.png")
                               .arg(dir, name, dark ? QStringLiteral("dark") : QStringLiteral("light"))));
    }

    // The send button's ripple runs, each with the opacity it started at,
    // while a test counts them.
    QList<qreal> ripples;
    // Turns null when the button goes away with its view, so a late start of the animation does
    // not read a deleted item.
    QPointer<QQuickItem> rippleButton;

public Q_SLOTS:
    // A slot and not a lambda, because the animation is reached only as a QObject and has to be
    // connected by signal name. It sits among the public slots since Qt Test runs the private ones
    // as tests. Without a button it records -1, which cannot pass for a real opacity.
    void rippleStarted() { ripples.append(rippleButton ? rippleButton->property("rippleOpacity").toReal() : -1); }

private Q_SLOTS:
    // Runs once before the tests. Settings left by an earlier run are cleared, so they cannot
    // change what the scene shows.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QSettings().clear();
        // The graphics API has to be chosen before the first Quick window is set up; a later call
        // would not change the renderer.
        if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // A fake colour scheme stands behind the shared appearance, so the desktop's own light or
        // dark setting does not decide how the scene looks.
        AppAppearance::setShared(new Appearance(new FakeColorScheme));
    }
    // Runs before each test, so the counters start at zero and no text is left from the one
    // before. The controller is made here because show() passes it to the scene. Its connections
    // end when cleanup() deletes it.
    void init()
    {
        clock = std::make_unique<VirtualClock>();
        input = std::make_unique<ChatInputController>();
        input->setClock(clock.get());
        dropped.clear();
        sends = 0;
        connect(input.get(), &ChatInputController::fileDrop, this, [this](const QUrl& url) { dropped.append(url); });
        connect(input.get(), &ChatInputController::send, this, [this] { ++sends; });
    }
    // The order matters: the view goes first, because its items are bound to the controller. The
    // short wait runs the event loop, so deferred deletions happen while the controller still
    // exists. After that the controller goes before the clock it was given. Qt Test calls this
    // after a failed test too.
    void cleanup()
    {
        view.reset();
        QTest::qWait(10);
        input.reset();
        clock.reset();
        h.reset();
    }

    // Submitting only emits send. The text stays because nothing connected here clears it, which
    // is why each check still finds "hi".
    void returnSubmitsAndShiftReturnBreaksTheLine()
    {
        QVERIFY(show());
        type(QStringLiteral("hi"));
        QCOMPARE(input->text(), QStringLiteral("hi"));
        press(Qt::Key_Return);
        QCOMPARE(sends, 1);
        QCOMPARE(areaText(), QStringLiteral("hi"));
        press(Qt::Key_Return, Qt::ControlModifier);
        // The Enter key of the number pad arrives as Key_Enter with the keypad modifier, not as
        // Key_Return. Together with the plain and the Ctrl press this makes three sends.
        press(Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(sends, 3);
        QCOMPARE(areaText(), QStringLiteral("hi"));

        press(Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(sends, 3);
        QCOMPARE(areaText(), QStringLiteral("hi\n"));
        QCOMPARE(input->text(), QStringLiteral("hi\n"));
        // The line break is an ordinary edit: undo takes it out of the field, and the controller's
        // text follows.
        press(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(areaText(), QStringLiteral("hi"));
        QCOMPARE(input->text(), QStringLiteral("hi"));
    }

    // With no text the key is swallowed: it neither emits send nor leaves a line break in the
    // field.
    void returnOnAnEmptyComposerDoesNothing()
    {
        QVERIFY(show());
        press(Qt::Key_Return);
        QCOMPARE(sends, 0);
        QCOMPARE(areaText(), QString());
    }

    // A reader meets an empty field as empty, with the hint in words; the
    // hint is drawn until the first letter.
    void anEmptyFieldReadsAsEmpty()
    {
        QVERIFY(show());
        // The same interface is asked again after typing, so it has to follow the field's live
        // text and not a copy taken at the start.
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(area());
        QVERIFY(field && field->textInterface());
        // Reads everything the field reports as its content; a hint passed off as text would show
        // up here.
        QCOMPARE(field->textInterface()->text(0, field->textInterface()->characterCount()), QString());
        QCOMPARE(field->text(QAccessible::Description), QStringLiteral("Type message\u2026"));
        QVERIFY(item("composerPlaceholder")->isVisible());
        type(QStringLiteral("h"));
        QVERIFY(!item("composerPlaceholder")->isVisible());
        QCOMPARE(field->textInterface()->text(0, field->textInterface()->characterCount()), QStringLiteral("h"));
    }

    void pastingTwoMediaFilesHandsThemOnInOrder()
    {
        QVERIFY(show());
        type(QStringLiteral("keep"));
        // Not deleted here, because the clipboard takes ownership in setMimeData().
        auto* data = new QMimeData;
        // The upper case extension has to be recognised as well. Nothing here creates either file.
        const QUrl png = QUrl::fromLocalFile(QStringLiteral("/tmp/Shot.PNG"));
        const QUrl mov = QUrl::fromLocalFile(QStringLiteral("/tmp/clip.mov"));
        data->setUrls({ png, mov });
        // The clipboard offers urls and text together. The files win, and this text must not reach
        // the field.
        data->setText(QStringLiteral("should not land"));
        QGuiApplication::clipboard()->setMimeData(data);
        press(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(dropped, (QList<QUrl> { png, mov }));
        QCOMPARE(areaText(), QStringLiteral("keep"));

        // Plain text still pastes as usual, here through the other paste shortcut, and adds
        // nothing to the two urls already handed on.
        QGuiApplication::clipboard()->setText(QStringLiteral(" more"));
        press(Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(areaText(), QStringLiteral("keep more"));
        QCOMPARE(dropped.size(), 2);
    }

    // A second pulse dips again at once; the first still pops and sends its
    // ripple when due, then the second does.
    void aSecondSendPulseLetsTheFirstRunOut()
    {
        QVERIFY(show({ { QStringLiteral("showSmallViews"), true } }));
        QQuickItem* button = item("standaloneSend");
        QVERIFY(button);
        auto* model = button->property("model").value<SendButtonModel*>();
        QVERIFY(model);
        // Each pop restarts the ripple at full strength. Counted as it
        // starts: when frames come late, both pops can fall within one, and
        // the opacity never drops between them.
        QList<QObject*> runs;
        // The animation's class is private to Qt Quick, so it is found by its class name. The
        // check below for exactly one match makes sure that the ripple is what gets counted.
        for (QObject* o : button->findChildren<QObject*>())
            if (o->inherits("QQuickParallelAnimation"))
                runs.append(o);
        QCOMPARE(runs.size(), 1);
        ripples.clear();
        rippleButton = button;
        QVERIFY(connect(runs[0], SIGNAL(started()), this, SLOT(rippleStarted())));
        // True is set twice with no false in between, and each call has to count as a pulse of its
        // own.
        model->setSendPulse(true);
        // Waits until the first pulse has visibly shrunk the button, so the second one lands in
        // the middle of it.
        QTRY_VERIFY(button->property("popScale").toReal() < 1.0);
        model->setSendPulse(true);
        QTRY_COMPARE(ripples.size(), 2);
        // Two entries show that neither pulse was lost, and 0.8 in both that each ripple began at
        // its full strength and not where the other had faded to.
        QCOMPARE(ripples, (QList<qreal> { 0.8, 0.8 }));
        QTRY_COMPARE(button->property("popScale").toReal(), 1.0);
        // Later starts, for instance while the view is torn down, are no longer recorded.
        QObject::disconnect(runs[0], nullptr, this, nullptr);
    }

    void droppingAMediaFileHandsItOnAndFocusesTheField()
    {
        QVERIFY(show());
        QQuickItem* other = item("standaloneSend");
        QVERIFY(other);
        // Takes the focus away from the field first; otherwise the focus check at the end would
        // pass without the drop doing anything.
        other->forceActiveFocus();
        QVERIFY(!area()->hasActiveFocus());
        // Can live on the stack: sendEvent() returns only when the event has been handled, so the
        // data outlasts both events.
        QMimeData data;
        const QUrl heic = QUrl::fromLocalFile(QStringLiteral("/tmp/photo.heic"));
        data.setUrls({ heic });
        const QPoint at = area()->mapToScene(QPointF(20, 8)).toPoint();
        // A drop has to follow an enter, since Qt Quick delivers it to the item that accepted the
        // drag on the way in.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(view.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(view.get(), &drop);
        QCOMPARE(dropped, (QList<QUrl> { heic }));
        QTRY_VERIFY(area()->hasActiveFocus());
        // The url must not be inserted as text, which is what a text field might do with it by
        // itself.
        QCOMPARE(areaText(), QString());
    }

    void textPushedFromOutsideKeepsTheSelectionInside()
    {
        QVERIFY(show());
        type(QStringLiteral("hello world"));
        // Selects "world", positions 6 to 11, so both ends lie beyond the shorter text that
        // follows.
        QMetaObject::invokeMethod(area(), "select", Q_ARG(int, 6), Q_ARG(int, 11));
        QList<bool> reports;
        // Only the user's own typing may be reported; neither a text set from outside nor the loss
        // of the selection counts.
        input->setOnTypingChange([&](bool t) { reports.append(t); });
        input->setText(QStringLiteral("hi"));
        QCOMPARE(areaText(), QStringLiteral("hi"));
        // "hi" has two characters, so both ends fall back to 2 and the selection is empty.
        // Positions left at 6 and 11 would point past the end of the text.
        QCOMPARE(area()->property("selectionStart").toInt(), 2);
        QCOMPARE(area()->property("selectionEnd").toInt(), 2);
        QVERIFY(reports.isEmpty());
        // A send clears it: the placeholder is back.
        input->setText(QString());
        QCOMPARE(areaText(), QString());
        QCOMPARE(area()->property("cursorPosition").toInt(), 0);
    }

    void theFieldGrowsToFiveLines()
    {
        QVERIFY(show());
        QQuickItem* field = item("composerField");
        // The height with a single line, the measure for the heights that follow.
        const qreal one = field->height();
        input->setText(QStringLiteral("1\n2\n3"));
        // The 6 is taken off so that only the rest of the height has to grow with the lines. If
        // one line made the field 30 high, three would have to pass 2.5 * 24 = 60.
        QTRY_VERIFY(field->height() > 2.5 * (one - 6));
        const qreal three = field->height();
        input->setText(QStringLiteral("1\n2\n3\n4\n5\n6\n7"));
        QTRY_VERIFY(field->height() > three);
        const qreal seven = field->height();
        // Two more lines than before must change nothing: equal heights for seven and nine lines
        // show that the growth has stopped.
        input->setText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9"));
        // A fixed wait, because no change is expected. A retrying compare would succeed at once,
        // before a wrong growth had time to show.
        QTest::qWait(50);
        QCOMPARE(field->height(), seven);
    }

    void theTilesFollowTheirUpload()
    {
        // The test holds the attachment while the scene gets only a plain pointer to it. The
        // changes below are made on the object itself, so the tile has to follow its signals.
        auto staged = StagedAttachment::create({}, QStringLiteral("a.png"), QStringLiteral("image/png"), false);
        QVERIFY(show({ { QStringLiteral("attachments"), QVariantList { QVariant::fromValue(staged.get()) } } }));
        QVERIFY(!item("tileUploading")->isVisible());
        staged->setIsUploading(true);
        QVERIFY(item("tileUploading")->isVisible());
        // The error is set before the upload ends, so the tile goes straight from uploading to
        // failed and does not look finished in between.
        staged->setUploadError(QStringLiteral("Too large"));
        staged->setIsUploading(false);
        QVERIFY(!item("tileUploading")->isVisible());
        QVERIFY(item("tileFailed")->isVisible());
        // Without a thumbnail the failed tile keeps its placeholder; the failure mark does not
        // replace it.
        QVERIFY(item("tilePlaceholder")->isVisible());
        staged->setThumbnail(picture(Qt::red, Qt::blue));
        QVERIFY(item("tileThumbnail")->isVisible());
        QVERIFY(!item("tilePlaceholder")->isVisible());
        // Its corners are rounded: the very corner is not the picture's red.
        QQuickItem* thumbnail = item("tileThumbnail");
        QTest::qWait(50);
        const QImage frame = view->grabWindow();
        // Maps a point of the thumbnail to the window and then to the pixels of the grabbed image.
        // At a device pixel ratio of 2, the window point (10, 10) is read at pixel (20, 20).
        const auto pixel = [&](QPointF at) {
            return frame.pixelColor((thumbnail->mapToScene(at) * frame.devicePixelRatio()).toPoint());
        };
        const auto isRed = [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };
        // Three units in, the gradient is still nearly pure red, which proves that the picture is
        // drawn there. Only then does the missing red at the corner itself mean that it was cut
        // off.
        QVERIFY(isRed(pixel({ 3, 3 })));
        QVERIFY(!isRed(pixel({ 0.5, 0.5 })));
    }

    // The reply quotes an image whose url is a local file. The url must not reach the Image item:
    // its source stays empty, and the failure look takes the place of the picture.
    void aNonWebThumbnailShowsTheFailureLook()
    {
        Message message;
        message.id = QStringLiteral("m");
        message.author = user(QStringLiteral("ada"), QStringLiteral("Ada"));
        message.attachments
            = QList<Attachment> { composerAttachment(AttachmentType::image, QStringLiteral("file:///etc/hostname")) };
        QVERIFY(show({ { QStringLiteral("replying"), true },
                       { QStringLiteral("replyMessage"), QVariant::fromValue(message) } }));
        QVERIFY(item("replyThumbnail")->isVisible());
        QVERIFY(item("replyThumbnailFailed")->isVisible());
        QCOMPARE(item("replyThumbnailImage")->property("source").toUrl(), QUrl());
    }

    void clickingAChipReplacesTheTypedShortcode()
    {
        QVERIFY(show());
        type(QStringLiteral("ok :smi"));
        // The query is what follows the colon, without the colon itself.
        QCOMPARE(input->shortcodeQuery(), QStringLiteral("smi"));
        QTRY_VERIFY(item("autocompleteStrip")->isVisible());
        QQuickItem* chip = item("chip0");
        QVERIFY(chip);
        // Gives the strip time to lay out its chips; a centre worked out earlier could miss the
        // chip.
        QTest::qWait(50);
        const QPointF centre = chip->mapToScene(QPointF(chip->width() / 2, chip->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
        // The colon and the typed letters are replaced together, the words before them stay, and
        // no space is added after the emoji.
        QCOMPARE(input->text(), QStringLiteral("ok ") + QString::fromUtf8("😀"));
        QCOMPARE(areaText(), input->text());
        QCOMPARE(input->shortcodeQuery(), QString());
        QTRY_VERIFY(!item("autocompleteStrip")->isVisible());
    }

    void aPickerCellInsertsOnceAndTheArrowPointsAtTheButton()
    {
        QVERIFY(show());
        input->setText(QStringLiteral("hi "));
        input->setShowEmojiPicker(true);
        QQuickItem* grid = nullptr;
        // The search is repeated inside the wait, because the grid may not exist until the popover
        // has opened. It starts at the window's content item, above the scene's root.
        QTRY_VERIFY((grid = find(view->contentItem(), QStringLiteral("emojiGrid"))) && grid->isVisible());
        // Lets the opening finish, since positions taken while the popover still moves would not
        // match.
        QTest::qWait(300);
        // The popover is pushed inside the window; its arrow still points
        // at the button.
        QQuickItem* button = item("emojiButton");
        QQuickItem* arrow = find(view->contentItem(), QStringLiteral("popoverArrow"));
        QVERIFY(arrow);
        const qreal buttonCentre = button->mapToScene(QPointF(button->width() / 2, 0)).x();
        const qreal arrowCentre = arrow->mapToScene(QPointF(arrow->width() / 2, arrow->height() / 2)).x();
        // Allows 1.5 units for rounding. On failure it prints the signed distance, positive when
        // the arrow is too far right.
        QVERIFY2(qAbs(buttonCentre - arrowCentre) <= 1.5, qPrintable(QString::number(arrowCentre - buttonCentre)));

        // The picker is reached as the grid's grandparent, so this depends on how its QML is
        // nested. The check for a model below catches a change in that nesting before the model is
        // used.
        QObject* picker = grid->parentItem()->parentItem();
        QVERIFY(picker->property("model").isValid());
        QVERIFY(QMetaObject::invokeMethod(picker->property("model").value<QObject*>(), "selectTab", Q_ARG(int, 1)));
        QTest::qWait(50);
        // The point (28, 28) in the grid, inside its first cell. The emoji found in the text
        // afterwards confirms which cell was hit.
        const QPointF first = grid->mapToScene(QPointF(10 + 18, 10 + 18));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, first.toPoint());
        QCOMPARE(input->text(), QStringLiteral("hi ") + QString::fromUtf8("😀"));
        // One pick closes the picker, so a single click cannot insert twice.
        QVERIFY(!input->showEmojiPicker());
    }

    void tilesStayWhenTheListChanges()
    {
        QVERIFY(show());
        const auto a = StagedAttachment::create({}, QStringLiteral("a.png"), QStringLiteral("image/png"), false);
        const auto b = StagedAttachment::create({}, QStringLiteral("b.png"), QStringLiteral("image/png"), false);
        const auto c = StagedAttachment::create({}, QStringLiteral("c.png"), QStringLiteral("image/png"), false);
        // Searches the strip breadth first for the tile of an attachment. Other items may carry
        // the attachment property too, so the match must also have isRemoveHovered, the state that
        // this test watches.
        const auto tileOf = [&](QObject* composerAttachment) -> QQuickItem* {
            QQuickItem* strip = item("attachmentStrip");
            QList<QQuickItem*> pending { strip };
            while (!pending.isEmpty()) {
                QQuickItem* i = pending.takeFirst();
                if (i->property("attachment").value<QObject*>() == composerAttachment
                    && i->property("isRemoveHovered").isValid())
                    return i;
                pending += i->childItems();
            }
            return nullptr;
        };
        root()->setProperty("attachments", QVariantList { QVariant::fromValue(a.get()), QVariant::fromValue(b.get()) });
        QQuickItem* tileA = nullptr;
        QTRY_VERIFY((tileA = tileOf(a.get())));
        // Serves as a mark on this very tile: one created anew for the same attachment would have
        // lost it.
        tileA->setProperty("isRemoveHovered", true);
        // From a, b to b, c, a: the marked tile moves from first to last while a new one comes in,
        // which a view that rebuilt its tiles would not survive unchanged.
        root()->setProperty(
            "attachments",
            QVariantList { QVariant::fromValue(b.get()), QVariant::fromValue(c.get()), QVariant::fromValue(a.get()) });
        QTRY_VERIFY(tileOf(c.get()));
        // The same pointer means the tile was moved and not replaced, and the mark below shows
        // that its state came along.
        QCOMPARE(tileOf(a.get()), tileA);
        QVERIFY(tileA->property("isRemoveHovered").toBool());
        const auto left = [](QQuickItem* tile) { return tile->mapToScene(QPointF()).x(); };
        // Compares positions on screen, since keeping the items alone says nothing about their
        // order. It retries because the tiles may still be on their way.
        QTRY_VERIFY(left(tileOf(b.get())) < left(tileOf(c.get())) && left(tileOf(c.get())) < left(tileA));
        root()->setProperty("attachments", QVariantList { QVariant::fromValue(a.get()) });
        QTRY_VERIFY(!tileOf(b.get()));
        QCOMPARE(tileOf(a.get()), tileA);
        // Takes the attachments out of the scene while they still exist; they are destroyed when
        // the test returns.
        root()->setProperty("attachments", QVariantList());
    }

    // The removed tile fades out in place while the one after it slides
    // into the gap, rather than both jumping.
    void aRemovedTileFadesAsTheNextClosesUp()
    {
        QVERIFY(show());
        const auto a = StagedAttachment::create({}, QStringLiteral("a.png"), QStringLiteral("image/png"), false);
        const auto b = StagedAttachment::create({}, QStringLiteral("b.png"), QStringLiteral("image/png"), false);
        root()->setProperty("attachments", QVariantList { QVariant::fromValue(a.get()), QVariant::fromValue(b.get()) });
        QQuickItem* tiles = item("attachmentTiles");
        QVERIFY(tiles);
        // Looks only at the direct children of the view's content item. These are the slots that
        // the view itself places and fades, not the tiles drawn inside them.
        const auto slotOf = [&](QObject* composerAttachment) -> QQuickItem* {
            const QList<QQuickItem*> children = tiles->property("contentItem").value<QQuickItem*>()->childItems();
            for (QQuickItem* slot : children) {
                if (slot->property("attachment").value<QObject*>() == composerAttachment)
                    return slot;
            }
            return nullptr;
        };
        QTRY_VERIFY(slotOf(a.get()) && slotOf(b.get()));
        // The slot of the removed tile may be deleted once it has faded, so it needs a guarded
        // pointer. The other slot stays in the list for the whole test.
        QPointer<QQuickItem> slotA = slotOf(a.get());
        QQuickItem* slotB = slotOf(b.get());
        // The place the second slot has to end up in.
        const qreal firstX = slotA->x();
        QVERIFY(slotB->x() > firstX);
        QList<qreal> fades;
        QList<qreal> slides;
        // Every change is recorded as it happens. Polling could miss the values in between, and
        // those are what tell an animation from a jump.
        connect(slotA, &QQuickItem::opacityChanged, this, [&] { fades.append(slotA->opacity()); });
        connect(slotB, &QQuickItem::xChanged, this, [&] { slides.append(slotB->x()); });

        root()->setProperty("attachments", QVariantList { QVariant::fromValue(b.get()) });
        QTRY_COMPARE(slotB->x(), firstX);
        // The view may delete the slot, hide it or leave it fully transparent; each of these
        // counts as gone.
        QTRY_VERIFY(!slotA || !slotA->isVisible() || slotA->opacity() == 0);
        QVERIFY2(std::any_of(fades.cbegin(), fades.cend(), [](qreal o) { return o > 0 && o < 1; }),
                 "the removed tile did not fade");
        // A jump would record nothing but firstX itself. With firstX at 0, a value such as 36
        // proves the slide, while 0 and 72 do not count.
        QVERIFY2(std::any_of(slides.cbegin(), slides.cend(), [&](qreal x) { return x > firstX && x < firstX + 72; }),
                 "the next tile jumped");
        root()->setProperty("attachments", QVariantList());
    }

    void emojiTypedIntoTheFieldDrawInColour()
    {
        QVERIFY(show());
        // Set through the controller, because type() can send only Latin-1 characters.
        input->setText(QString::fromUtf8("ok 😀🎉👍"));
        QTest::qWait(150);
        QQuickItem* field = area();
        const QImage whole = view->grabWindow();
        const QRectF box = field->mapRectToScene(QRectF(0, 0, field->width(), field->height()));
        // The grabbed image is in device pixels, so the field's box is scaled before cutting.
        // toAlignedRect() rounds outwards, so no edge of the field is lost.
        const QImage shot = whole.copy(
            QRectF(box.topLeft() * whole.devicePixelRatio(), box.size() * whole.devicePixelRatio()).toAlignedRect());
        int colourful = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                // Counts pixels that are both saturated and bright. Black, grey and white have no
                // saturation, so emoji drawn as plain outlines in the text colour would add next
                // to nothing.
                colourful += c.hsvSaturationF() > 0.5 && c.valueF() > 0.5;
            }
        QVERIFY2(colourful > 30, qPrintable(QString::number(colourful)));
    }

    void screenshots()
    {
        // Only this test needs the server, which supplies the pictures quoted in the replies. It
        // is kept in a member so that cleanup() can drop it after the view that loads from it.
        h = std::make_unique<ApiHarness>();
        const auto media = [&](const char* name) {
            return h->server.baseUrl().resolved(QUrl(QStringLiteral("/seed-media/") + QLatin1String(name))).toString();
        };
        QVERIFY(show({ { QStringLiteral("showSmallViews"), true } }));
        // Moves the focus out of the field, so the empty state is taken without a text cursor.
        area()->setFocus(false);
        view->contentItem()->forceActiveFocus();
        shoot(QStringLiteral("empty"));
        shoot(QStringLiteral("small_views"), "smallViews");

        area()->forceActiveFocus();
        type(QStringLiteral("Ship it :smi"));
        // Made with the first match: typing that went astray fails here.
        QTRY_VERIFY(item("autocompleteStrip") && item("autocompleteStrip")->isVisible());
        shoot(QStringLiteral("autocomplete"));
        // Without the colon there is no shortcode left, so the strip does not reach into the next
        // pictures.
        input->setText(QStringLiteral("Ship it "));

        input->setShowEmojiPicker(true);
        // In the window's overlay, not under the composer.
        const auto grid = [&] { return find(view->contentItem(), QStringLiteral("emojiGrid")); };
        QTRY_VERIFY(grid() && grid()->isVisible());
        QTest::qWait(300);
        shoot(QStringLiteral("emoji_popover"), "chatInput");
        input->setShowEmojiPicker(false);

        input->setIsUploadingAttachments(true);
        shoot(QStringLiteral("uploading"));
        input->setIsUploadingAttachments(false);

        Message reply;
        reply.id = QStringLiteral("r1");
        reply.author = user(QStringLiteral("noor"), QStringLiteral("Noor"));
        reply.content = QStringLiteral("Here is the new logo, what do you think?");
        reply.attachments = QList<Attachment> { composerAttachment(AttachmentType::image, media("photo-10.png")) };
        root()->setProperty("replyMessage", QVariant::fromValue(reply));
        root()->setProperty("replying", true);
        // Status 1 is Image.Ready. The picture comes from the server, so without this wait the
        // shot could show the thumbnail still loading.
        QTRY_COMPARE(item("replyThumbnailImage")->property("status").toInt(), 1);
        shoot(QStringLiteral("reply_thumbnail"));
        Message video;
        video.id = QStringLiteral("r2");
        video.author = user(QStringLiteral("sam"), QStringLiteral("Sam"));
        video.attachments = QList<Attachment> { composerAttachment(AttachmentType::video, media("clip.mp4")) };
        root()->setProperty("replyMessage", QVariant::fromValue(video));
        shoot(QStringLiteral("reply_video"));
        root()->setProperty("replying", false);

        root()->setProperty("editing", true);
        input->setText(QStringLiteral("A corrected message"));
        shoot(QStringLiteral("edit_banner"));
        root()->setProperty("editing", false);
        input->setText(QString());

        Conversation::Fields fields;
        fields.id = QStringLiteral("g1");
        fields.type = ChannelType::group;
        fields.members = QList<User> { user(QStringLiteral("ada"), QStringLiteral("Ada")),
                                       user(QStringLiteral("bo"), QStringLiteral("Bo")) };
        const auto group = Conversation::create(fields);
        // The test's own pointer owns the group; this keeps the QML engine from ever deleting it
        // as well.
        QQmlEngine::setObjectOwnership(group.get(), QQmlEngine::CppOwnership);
        root()->setProperty("conversation", QVariant::fromValue(static_cast<QObject*>(group.get())));
        root()->setProperty("typists", QStringList { QStringLiteral("ada"), QStringLiteral("bo") });
        // The typists are given as ids, and the scene finds their names among the group's members:
        // ada and bo become Ada and Bo. Waiting for the text makes sure that the shot shows the
        // names.
        QTRY_COMPARE(item("typingText")->property("text").toString(), QStringLiteral("Ada, Bo ARE TYPING..."));
        shoot(QStringLiteral("typing"));
        root()->setProperty("typists", QStringList());

        // One tile for each look side by side: finished, uploading, failed, and a video without a
        // thumbnail.
        const auto image = StagedAttachment::create({}, QStringLiteral("a.png"), QStringLiteral("image/png"), false);
        image->setThumbnail(picture(QColor(0xFF, 0x6B, 0x00), QColor(0x7C, 0x3A, 0xED)));
        const auto uploading
            = StagedAttachment::create({}, QStringLiteral("b.png"), QStringLiteral("image/png"), false);
        uploading->setThumbnail(picture(QColor(0x10, 0xB9, 0x81), QColor(0x3B, 0x82, 0xF6)));
        uploading->setIsUploading(true);
        const auto failed = StagedAttachment::create({}, QStringLiteral("c.png"), QStringLiteral("image/png"), false);
        failed->setThumbnail(picture(QColor(0x64, 0x74, 0x8B), QColor(0x1E, 0x29, 0x3B)));
        failed->setUploadError(QStringLiteral("File too large"));
        const auto clip
            = StagedAttachment::create({}, QStringLiteral("d.mov"), QStringLiteral("video/quicktime"), true);
        root()->setProperty("attachments",
                            QVariantList { QVariant::fromValue(image.get()), QVariant::fromValue(uploading.get()),
                                           QVariant::fromValue(failed.get()), QVariant::fromValue(clip.get()) });
        shoot(QStringLiteral("attachments"));
        // Half way through removing the uploading one.
        const QVariantList all { QVariant::fromValue(image.get()), QVariant::fromValue(uploading.get()),
                                 QVariant::fromValue(failed.get()), QVariant::fromValue(clip.get()) };
        const QVariantList rest { QVariant::fromValue(image.get()), QVariant::fromValue(failed.get()),
                                  QVariant::fromValue(clip.get()) };
        // The removal runs only once per change of the list, so each scheme gets its own: put all
        // tiles back, let them settle, remove one and grab 90 ms later. The waits in shoot() would
        // let the animation finish first.
        for (const bool dark : { false, true }) {
            AppAppearance::shared().setForcedDark(dark);
            root()->setProperty("attachments", all);
            QTest::qWait(300);
            root()->setProperty("attachments", rest);
            QTest::qWait(90);
            grab(QStringLiteral("attachments_removing"), dark);
        }
        AppAppearance::shared().setForcedDark(std::nullopt);
        root()->setProperty("attachments", QVariantList());
    }
};

ZELK_TEST_MAIN(TestComposerViews)
#include "tst_composer_views.moc"
