// The feedback sheet in an offscreen window over the in-process server: the
// placeholder and Submit following the text, the pills, the screenshot
// section, the close button, and the screenshots of each state in light and
// dark under <build>/screenshots/<backend>/.
#include "support/SignedInFixture.h"

#include "feedback/FeedbackScreenshotProvider.h"
#include "feedback/FeedbackViewModel.h"
#include "platform/Appearance.h"
#include "support/Screenshots.h"
#include "support/TestMain.h"
#include "ui/AppAppearance.h"
#include "ui/IconProvider.h"

#include <QAccessible>
#include <QDir>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <functional>

// Loads the feedback sheet's QML into a real window and works it with synthetic clicks and keys,
// then compares what the items show with the model behind them. Each test starts with show(),
// which builds the fixture, the window and the model pointer that the other helpers rely on. Items
// are found by objectName through item() and find(), clicked at their centres and typed into
// through the window. Replies are scripted on the fixture's harness after show(), because every
// call makes a new fixture. shoot() saves pictures of the window as it stands.
ZELK_IMPORT_QML_PLUGIN(Zelk_FeedbackPlugin)
ZELK_IMPORT_QML_PLUGIN(Zelk_UiPlugin)

using namespace devserver;

namespace {

const QString kViewPath = QStringLiteral("/api/rpc/feedback/submit");

// Something like a chat window, at ratio 2.
QImage windowPicture()
{
    QImage image(QSize(1200, 760), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xf4, 0xf4, 0xf5));
    QPainter p(&image);
    p.fillRect(QRect(0, 0, 300, 760), QColor(0x1c, 0x1c, 0x1e));
    for (int i = 0; i < 8; ++i) {
        p.fillRect(QRect(24, 80 + i * 64, 252, 40), QColor(0x2c, 0x2c, 0x2e));
        p.fillRect(QRect(340, 60 + i * 80, 400 + (i % 3) * 120, 44), i % 2 ? QColor(0xff, 0x6b, 0x00) : Qt::white);
    }
    // The painter has to let go of the image before the image is changed and returned.
    p.end();
    image.setDevicePixelRatio(2);
    return image;
}

} // namespace

class TestFeedbackView : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInFixture> f;
    std::unique_ptr<QQuickView> view;
    // Taken from the root item's property, not owned here. The QPointer turns null if the model is
    // deleted.
    QPointer<FeedbackViewModel> model;

    // May be called again within a test to start afresh. False means that the QML did not load,
    // the window was never exposed, or the model is missing or bound to another state.
    bool show(const QImage& screenshot)
    {
        f = std::make_unique<SignedInFixture>();
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The engine takes ownership of the providers. They are registered before setSource(),
        // since the QML may ask for images as soon as it loads.
        view->engine()->addImageProvider(QStringLiteral("icon"), new IconProvider);
        view->engine()->addImageProvider(FeedbackScreenshotProvider::kName, new FeedbackScreenshotProvider);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setColor(Qt::black);
        // Initial properties count only when set before setSource() creates the root item. A null
        // image is passed as an invalid QVariant, so QML sees no value at all instead of an empty
        // picture.
        view->setInitialProperties(
            { { QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject*>(f->state.get())) },
              { QStringLiteral("screenshot"), screenshot.isNull() ? QVariant() : QVariant(screenshot) } });
        view->resize(440, 520);
        view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zelk/Feedback/FeedbackView.qml")));
        // Printed because the plain false returned below would not say what went wrong in the QML.
        for (const auto& e : view->errors())
            qWarning() << e.toString();
        if (!view->rootObject())
            return false;
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get(), 5000 * kSlowdown))
            return false;
        model = view->rootObject()->property("model").value<FeedbackViewModel*>();
        return model && model->appState() == f->state.get();
    }
    QQuickItem* item(const QString& name) const { return find(view->rootObject(), name); }
    // By the visual tree: a Repeater's items are not the QObject children of
    // where they show.
    static QQuickItem* find(QQuickItem* at, const QString& name)
    {
        if (at->objectName() == name)
            return at;
        // Depth first in the order of childItems(), so with a repeated name the first one met
        // wins.
        for (QQuickItem* child : at->childItems()) {
            if (QQuickItem* found = find(child, name))
                return found;
        }
        return nullptr;
    }
    // isVisible() already takes hidden ancestors into account; the size check adds items that are
    // visible but collapsed to nothing. A name that is not found counts as not shown.
    bool shown(const QString& name) const
    {
        QQuickItem* i = item(name);
        return i && i->isVisible() && i->width() > 0 && i->height() > 0;
    }
    // The centre is mapped to the scene, whose coordinates are the window's. A QVERIFY in a helper
    // marks the test as failed but returns from the helper alone.
    void click(QQuickItem* target)
    {
        QVERIFY(target);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
    }
    QColor submitFill() const
    {
        return item(QStringLiteral("feedbackSubmit"))
            ->property("background")
            .value<QQuickItem*>()
            ->property("color")
            .value<QColor>();
    }
    // Submit as a reader meets it: the window's tree walked as a reader
    // walks it, ignored items left out.
    QAccessibleInterface* submitReader() const
    {
        // A lambda cannot name itself while its type is being deduced, so the walk is held in a
        // std::function to recurse.
        const std::function<QAccessibleInterface*(QAccessibleInterface*)> walk = [&](QAccessibleInterface* at) {
            if (at->role() == QAccessible::Button && at->text(QAccessible::Name) == u"Submit")
                return at;
            for (int i = 0; i < at->childCount(); ++i) {
                // child is tested for null first, then overwritten with the result of its own
                // walk, so the loop goes on until a subtree really holds the button.
                if (QAccessibleInterface* child = at->child(i); child && (child = walk(child)))
                    return child;
            }
            // The cast keeps all returns of the lambda at one type; a bare nullptr would break the
            // deduction.
            return static_cast<QAccessibleInterface*>(nullptr);
        };
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(view.get());
        return window ? walk(window) : nullptr;
    }
    // The click gives the editor focus. To go on typing use keys(), since another click may move
    // the cursor.
    void type(const QString& text)
    {
        click(item(QStringLiteral("feedbackEditor")));
        keys(text);
    }
    // Qt 6.4 types into widgets only.
    void keys(const QString& text)
    {
        // toLatin1() limits the text to Latin-1 characters. A line break is sent as the Return
        // key.
        for (const QChar c : text) {
            if (c == u'\n')
                QTest::keyClick(view.get(), Qt::Key_Return);
            else
                QTest::keyClick(view.get(), c.toLatin1());
        }
    }
    void shoot(const QString& name)
    {
        // Lets the window finish drawing the latest change before it is grabbed.
        QTest::qWait(100);
        QVERIFY(saveLightAndDarkByBackend([this] { return view->grabWindow(); }, QStringLiteral(ZELK_SCREENSHOT_DIR),
                                          QStringLiteral("feedback_") + name));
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
        // The view goes first because its items use the fixture's state. The short wait lets
        // deferred deletions run before that state is destroyed.
        view.reset();
        QTest::qWait(10);
        f.reset();
    }

    void placeholderAndSubmitFollowTheText()
    {
        QVERIFY(show(QImage()));
        QVERIFY(shown(QStringLiteral("feedbackPlaceholder")));
        QVERIFY(!item(QStringLiteral("feedbackSubmit"))->isEnabled());
        // A reader reads no line of the field, so its description says what
        // it holds, or the prompt while empty.
        QAccessibleInterface* editor = QAccessible::queryAccessibleInterface(item(QStringLiteral("feedbackEditor")));
        QVERIFY(editor);
        QCOMPARE(editor->text(QAccessible::Description), item(QStringLiteral("feedbackPlaceholder"))->property("text"));
        // The fill while disabled, kept to show that whitespace does not change it.
        const QColor grey = submitFill();
        // Two spaces and a line break: text as far as the placeholder is concerned, but nothing
        // that could be sent.
        type(QStringLiteral("  "));
        QTest::keyClick(view.get(), Qt::Key_Return);
        QVERIFY(!shown(QStringLiteral("feedbackPlaceholder")));
        QVERIFY(!item(QStringLiteral("feedbackSubmit"))->isEnabled());
        QCOMPARE(submitFill(), grey);
        keys(QStringLiteral("Hi"));
        // The model keeps the text untrimmed, with the leading blanks and the break. Trimming
        // belongs to sending.
        QCOMPARE(model->message(), QStringLiteral("  \nHi"));
        QCOMPARE(editor->text(QAccessible::Description), QStringLiteral("  \nHi"));
        QVERIFY(item(QStringLiteral("feedbackSubmit"))->isEnabled());
        QCOMPARE(submitFill(), QColor(0xff, 0x6b, 0x00));
    }

    // Readers hear Submit off while it cannot be pressed, and Tab reaches it
    // once it can.
    void submitIsReadAsItIs()
    {
        QVERIFY(show(QImage()));
        // The same interface is asked again after typing, so a reader holding on to the button
        // hears its state change.
        QAccessibleInterface* submit = submitReader();
        QVERIFY(submit);
        QVERIFY(submit->state().disabled);
        type(QStringLiteral("Hi"));
        QVERIFY(!submit->state().disabled);
        QVERIFY(submit->state().focusable);
        QQuickItem* pressed = nullptr;
        // Bounded, so that a field that swallows Tab ends in the message below and not in an
        // endless loop.
        for (int i = 0; i < 8 && !pressed; ++i) {
            QTest::keyClick(view.get(), Qt::Key_Tab);
            QQuickItem* at = view->activeFocusItem();
            // Compared by interface: the item with keyboard focus must be the very button a reader
            // finds, not an inner part or a wrapper.
            if (at && QAccessible::queryAccessibleInterface(at) == submit)
                pressed = at;
        }
        QVERIFY2(pressed, "Tab never reached Submit");
        shoot(QStringLiteral("submit_focused"));
        QSignalSpy sent(model.data(), &FeedbackViewModel::isSubmittingChanged);
        QTest::keyClick(view.get(), Qt::Key_Return);
        // The signal may already have come during the key press, and wait() would then wait for
        // another one, so the spy's count is looked at first.
        QVERIFY2(!sent.isEmpty() || sent.wait(2000 * kSlowdown), "Return on Submit sent nothing");
    }

    void thePillsChooseTheType()
    {
        QVERIFY(show(QImage()));
        // The pills' object names are built from their labels, spaces included.
        QQuickItem* bug = item(QStringLiteral("feedbackType_Bug Report"));
        QQuickItem* feature = item(QStringLiteral("feedbackType_Feature Request"));
        QVERIFY(bug && feature);
        QVERIFY(bug->property("isSelected").toBool());
        // The choice is exclusive: picking one pill must also clear the other.
        click(feature);
        QCOMPARE(model->feedbackType(), FeedbackType::feature);
        QVERIFY(feature->property("isSelected").toBool());
        QVERIFY(!bug->property("isSelected").toBool());
    }

    void theScreenshotSection()
    {
        QVERIFY(show(QImage()));
        QVERIFY(!shown(QStringLiteral("feedbackScreenshotSection")));
        QVERIFY(show(windowPicture()));
        QVERIFY(shown(QStringLiteral("feedbackScreenshotSection")));
        QQuickItem* preview = item(QStringLiteral("feedbackPreview"));
        QVERIFY(shown(QStringLiteral("feedbackPreview")));
        // The picture may load after the window is shown, so its status is waited for before the
        // layout is measured.
        QVERIFY(
            QTest::qWaitFor([&] { return preview->property("status").toInt() == 1; }, 3000 * kSlowdown)); // Image.Ready
        QVERIFY(preview->parentItem()->height() <= 140);
        // Aimed at the track inside the Include row, as the centre of the whole row might miss it.
        click(find(item(QStringLiteral("feedbackInclude")), QStringLiteral("toggleTrack")));
        QVERIFY(!model->includeScreenshot());
        QVERIFY(!shown(QStringLiteral("feedbackPreview")));
        // Only the preview goes. The section stays, and with it the toggle that brings the picture
        // back.
        QVERIFY(shown(QStringLiteral("feedbackScreenshotSection")));
    }

    void theCloseButtonDismissesAtOnceAlsoWhileSending()
    {
        QVERIFY(show(QImage()));
        HttpReply slow = HttpReply::json(200, QJsonObject { { QStringLiteral("success"), true } });
        // Keeps the request open while the close button is found and clicked.
        slow.delayMs = 300;
        f->harness.script(kViewPath, slow);
        // The string form is needed because QQuickItem has no C++ signal of this name to point to.
        QSignalSpy dismissed(view->rootObject(), SIGNAL(dismiss()));
        type(QStringLiteral("Crash on start"));
        click(item(QStringLiteral("feedbackSubmit")));
        QVERIFY(model->isSubmitting());
        click(item(QStringLiteral("feedbackClose")));
        QCOMPARE(dismissed.count(), 1);
        // Closing does not cancel the request; the report still arrives and its result reaches the
        // model.
        QVERIFY(QTest::qWaitFor([&] { return !model->isSubmitting(); }, 3000 * kSlowdown));
        // The send that succeeds after the close does not close it again.
        QVERIFY(model->submitResult().has_value() && model->submitResult()->success);
        // Runs the clock past the delay that success would start, and the count must stay at the
        // one dismissal from the button.
        f->clock.advance(FeedbackViewModel::kDismissDelayMs);
        QCOMPARE(dismissed.count(), 1);
    }

    // The host the sidebar uses: a new sheet for each showing, closed by its
    // close button.
    void theModalHostMakesANewSheetEachTime()
    {
        QVERIFY(show(QImage()));
        QQmlComponent host(view->engine());
        host.setData(R"(import QtQuick
import Zelk.Feedback
Item { FeedbackSheet { objectName: "host" } })",
                     QUrl());
        auto* wrapper = qobject_cast<QQuickItem*>(host.create());
        QVERIFY2(wrapper, qPrintable(host.errorString()));
        // Two kinds of parent: the QObject parent makes the view delete the wrapper, the item
        // parent puts it into the window's scene. Neither implies the other.
        wrapper->setParent(view.get());
        wrapper->setParentItem(view->contentItem());
        QObject* popup = wrapper->findChild<QObject*>(QStringLiteral("host"));
        QVERIFY(popup);
        popup->setProperty("appState", QVariant::fromValue(static_cast<QObject*>(f->state.get())));
        // The sheet in the overlay, not the one show() loaded.
        const auto hosted = [&]() -> QQuickItem* {
            for (QQuickItem* child : view->contentItem()->childItems()) {
                if (child == view->rootObject() || child == wrapper)
                    continue;
                if (QQuickItem* sheet = find(child, QStringLiteral("feedbackView")); sheet && sheet->isVisible())
                    return sheet;
            }
            return nullptr;
        };
        // Turns null when the sheet is deleted, which is how the end of each round sees that the
        // old sheet is really gone and not merely hidden.
        QPointer<QQuickItem> first;
        for (int round = 0; round < 2; ++round) {
            // Opened twice: a host that kept its sheet would fail the wait for deletion at the end
            // of the round.
            popup->setProperty("visible", true);
            QVERIFY(QTest::qWaitFor([&] { return hosted() && hosted() != first; }, 3000 * kSlowdown));
            QQuickItem* sheet = hosted();
            QCOMPARE(sheet->width(), 440.0);
            QCOMPARE(sheet->height(), 520.0);
            QCOMPARE(sheet->property("model").value<FeedbackViewModel*>()->appState(), f->state.get());
            // Typing goes into the report at once, not to what is behind
            // (on a bare X server the window itself may never be active).
            if (view->isActive())
                QTRY_VERIFY(find(sheet, QStringLiteral("feedbackEditor"))->hasActiveFocus());
            else
                QTRY_VERIFY(find(sheet, QStringLiteral("feedbackEditor"))->hasFocus());
            first = sheet;
            click(find(sheet, QStringLiteral("feedbackClose")));
            QVERIFY(QTest::qWaitFor([&] { return !popup->property("visible").toBool() && !first; }, 3000 * kSlowdown));
        }
    }

    void screenshotsOfEachState()
    {
        QVERIFY(show(QImage()));
        shoot(QStringLiteral("empty"));

        QVERIFY(show(windowPicture()));
        type(QStringLiteral("The sidebar jumps to the top when a message arrives.\nSeen twice today."));
        shoot(QStringLiteral("typed_preview"));

        HttpReply slow = HttpReply::json(200, QJsonObject { { QStringLiteral("success"), true } });
        // Long enough for the picture of the sending state, as shoot() alone waits 100 ms before
        // it grabs.
        slow.delayMs = 1500;
        f->harness.script(kViewPath, slow);
        click(item(QStringLiteral("feedbackSubmit")));
        QVERIFY(model->isSubmitting());
        shoot(QStringLiteral("sending"));
        QVERIFY(QTest::qWaitFor([&] { return !model->isSubmitting(); }, 5000 * kSlowdown));
        QVERIFY(model->succeeded());
        // Below the preview, so the form scrolls it into view.
        QQuickItem* banner = item(QStringLiteral("feedbackBanner"));
        QQuickItem* form = item(QStringLiteral("feedbackForm"));
        // The banner's lower edge is measured in the form's coordinates: visible is not enough, it
        // must also have been scrolled above the form's bottom, or the picture would miss it.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return banner->isVisible()
                    && banner->mapToItem(form, QPointF(0, banner->height())).y() <= form->height();
            },
            3000 * kSlowdown));
        shoot(QStringLiteral("success"));

        // A new window without a picture, so the error banner is shown on a fresh sheet and not
        // after the success. The script has to follow, since show() replaced the harness.
        QVERIFY(show(QImage()));
        f->harness.script(kViewPath, HttpReply::error(500, QStringLiteral("boom")));
        type(QStringLiteral("Search finds nothing."));
        click(item(QStringLiteral("feedbackSubmit")));
        QVERIFY(QTest::qWaitFor([&] { return model->hasResult(); }, 5000 * kSlowdown));
        QCOMPARE(item(QStringLiteral("feedbackBannerText"))->property("text").toString(),
                 QStringLiteral("Failed to submit. Please try again."));
        shoot(QStringLiteral("error"));
    }
};

ZELK_TEST_MAIN(TestFeedbackView)
#include "tst_feedback_view.moc"
