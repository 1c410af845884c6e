// The window's picture under the offscreen platform: its device pixels and
// ratio (run once more at QT_SCALE_FACTOR=2), which window it takes, none
// without a visible one, and its JPEG at the full pixel size.
#include "feedback/FeedbackView.h"
#include "feedback/FeedbackViewModel.h"
#include "support/Slowdown.h"
#include "support/TestMain.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <memory>

namespace {

// A plain scene with a mark in its far corner.
std::unique_ptr<QQuickView> window(QSize size, QColor fill)
{
    auto view = std::make_unique<QQuickView>();
    view->setColor(fill);
    QQmlComponent scene(view->engine());
    scene.setData(R"(import QtQuick
Item { anchors.fill: parent
       Rectangle { anchors.right: parent.right; anchors.bottom: parent.bottom; width: 20; height: 20; color: "blue" } })",
                  QUrl());
    auto* item = qobject_cast<QQuickItem*>(scene.create());
    if (!item)
        return nullptr;
    item->setParent(view.get());
    item->setParentItem(view->contentItem());
    view->resize(size);
    view->show();
    return QTest::qWaitForWindowExposed(view.get(), 5000 * kSlowdown) ? std::move(view) : nullptr;
}

} // namespace

class TestFeedbackCapture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // What a machine without a GPU draws with.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }

    void theWindowAtItsDevicePixels()
    {
        auto main = window(QSize(320, 200), Qt::white);
        QVERIFY(main);
        const qreal ratio = main->devicePixelRatio();
        if (qEnvironmentVariableIntValue("QT_SCALE_FACTOR") == 2)
            QCOMPARE(ratio, 2.0);
        const std::optional<QImage> shot = FeedbackView::captureWindowScreenshot(main.get());
        QVERIFY(shot);
        QCOMPARE(shot->size(), QSize(qRound(320 * ratio), qRound(200 * ratio)));
        QCOMPARE(shot->devicePixelRatio(), ratio);

        // The JPEG keeps every pixel: the mark stays in the far corner.
        const QString text = FeedbackViewModel::screenshotText(*shot);
        const QImage decoded = QImage::fromData(QByteArray::fromBase64(text.toLatin1()), "JPEG");
        QCOMPARE(decoded.size(), shot->size());
        const QColor corner = decoded.pixelColor(decoded.width() - 3, decoded.height() - 3);
        QVERIFY2(corner.blue() > 200 && corner.red() < 60, qPrintable(corner.name()));
    }

    void whichWindowIsTaken()
    {
        auto first = window(QSize(120, 80), Qt::red);
        auto second = window(QSize(100, 60), Qt::green);
        QVERIFY(first && second);
        const qreal ratio = second->devicePixelRatio();
        // The one passed in.
        QCOMPARE(FeedbackView::captureWindowScreenshot(second.get())->size(), (QSizeF(100, 60) * ratio).toSize());
        // A hidden one passed in, or none: the first visible window instead.
        second->hide();
        QCOMPARE(FeedbackView::captureWindowScreenshot(second.get())->size(), (QSizeF(120, 80) * ratio).toSize());
        QCOMPARE(FeedbackView::captureWindowScreenshot()->size(), (QSizeF(120, 80) * ratio).toSize());
        first->hide();
        QVERIFY(!FeedbackView::captureWindowScreenshot());
        QVERIFY(!FeedbackView::captureWindowScreenshot(first.get()));
    }
};

ZELK_TEST_MAIN(TestFeedbackCapture)
#include "tst_feedback_capture.moc"
