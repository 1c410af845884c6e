import QtQuick
import Zelk.Ui

// One emoji to click: a built-in emoji's text or a workspace emoji's picture.
Item {
    id: root
    required property string emoji
    required property string shortcode
    required property url imageUrl
    required property bool isCustom
    signal clicked()

    Accessible.role: Accessible.Button
    Accessible.name: isCustom ? ":" + shortcode + ":" : emoji
    Accessible.onPressAction: root.clicked()

    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        radius: Metrics.radiusS
        color: hover.hovered ? Theme.withAlpha(Theme.accentOrange, 0.12) : "transparent"
    }
    Text {
        visible: !root.isCustom
        anchors.centerIn: parent
        text: root.emoji
        font.family: Theme.emojiFamily
        font.pixelSize: 22
    }
    Image {
        visible: root.isCustom
        anchors.centerIn: parent
        width: 24
        height: 24
        sourceSize.width: 48; sourceSize.height: 48
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        source: root.imageUrl
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: root.clicked() }
}
