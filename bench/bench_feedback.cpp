// The feedback button's picture of a 2560 x 1600 window, taken on the GUI
// thread, and its JPEG at 0.6 with the Base64 text, made off it. Medians of
// several runs, with the software renderer a machine without a GPU uses
// (ZELK_SHOTS_RHI=1 keeps the default backend). Run offscreen.
#include "feedback/FeedbackView.h"
#include "feedback/FeedbackViewModel.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Rows of text and blocks, about as busy as a chat window.
constexpr auto kScene = R"(import QtQuick
Rectangle {
    anchors.fill: parent
    color: "#f4f4f5"
    Rectangle { width: 560; height: parent.height; color: "#1c1c1e" }
    Column {
        x: 24; y: 24; spacing: 14
        Repeater {
            model: 40
            Text { required property int index; color: "#d0d0d0"; font.pixelSize: 22
                   text: "Conversation " + index + " - the last message, cut to the row's width" }
        }
    }
    Column {
        x: 620; y: 40; spacing: 24
        Repeater {
            model: 24
            Rectangle {
                required property int index
                width: 900 + (index % 4) * 200; height: 40; radius: 12
                color: index % 2 ? "#ff6b00" : "white"
                Text { anchors.centerIn: parent; font.pixelSize: 20; text: "A message bubble with some words in it " + parent.index }
            }
        }
    }
})";

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("ZELK_SHOTS_RHI"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QQuickView view;
    QQmlComponent scene(view.engine());
    scene.setData(kScene, QUrl());
    auto* root = qobject_cast<QQuickItem*>(scene.create());
    if (!root)
        return 1;
    root->setParent(&view);
    root->setParentItem(view.contentItem());
    view.resize(2560, 1600);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return 1;
    QTest::qWait(200);

    std::vector<double> capture;
    QImage shot;
    for (int i = 0; i < 11; ++i) {
        QElapsedTimer t;
        t.start();
        shot = FeedbackView::captureWindowScreenshot(&view).value_or(QImage());
        capture.push_back(t.nsecsElapsed() / 1e6);
    }
    if (shot.isNull())
        return 1;
    std::vector<double> encode;
    qsizetype textSize = 0;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer t;
        t.start();
        textSize = FeedbackViewModel::screenshotText(shot).size();
        encode.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("picture %dx%d at ratio %.1f\n", shot.width(), shot.height(), shot.devicePixelRatio());
    std::printf("capture on the GUI thread: median %.1f ms (goal < 100 ms)\n", median(capture));
    std::printf("JPEG 0.6 + Base64: median %.1f ms, %lld characters (goal < 300 ms)\n", median(encode),
                qlonglong(textSize));
    return 0;
}
