import QtQuick
import QtQuick.Controls.Basic
import Zelk.Ui

// One emoji to click in a 36-point square: a built-in emoji's text at 22
// points, or a workspace emoji's medium picture at 28 with its shortcode as
// the tooltip. Tinted while hovered, scaled up while pressed.
Item {
    id: root
    required property string emoji
    required property string shortcode
    required property url imageUrl
    required property bool isCustom
    required property string toolTip
    signal clicked()

    width: 36
    height: 36
    Accessible.role: Accessible.Button
    Accessible.name: isCustom ? toolTip : emoji
    Accessible.onPressAction: root.clicked()
    ToolTip.visible: root.isCustom && hover.hovered
    ToolTip.delay: 600
    ToolTip.text: root.toolTip

    Rectangle {
        anchors.fill: parent
        radius: Metrics.radiusSM
        color: hover.hovered ? Theme.withAlpha(Theme.accentOrange, 0.12) : "transparent"
    }
    Item {
        id: label
        anchors.fill: parent
        scale: tap.pressed ? 1.15 : 1.0
        // The spring of 0.18 s with damping 0.6, approximated.
        Behavior on scale { NumberAnimation { duration: 180; easing.type: Easing.OutBack; easing.overshoot: 2.2 } }
        Text {
            visible: !root.isCustom
            anchors.centerIn: parent
            text: root.emoji
            textFormat: Text.PlainText
            font.family: Theme.emojiFamily
            font.pixelSize: 22
        }
        // Drawn only once loaded: nothing while loading or after a failure.
        Image {
            visible: root.isCustom && status === Image.Ready
            anchors.centerIn: parent
            width: 28
            height: 28
            sourceSize.width: 56
            sourceSize.height: 56
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            source: root.isCustom ? root.imageUrl : ""
        }
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { id: tap; onTapped: root.clicked() }
    FocusRing {
        visible: root.activeFocus
        radius: Metrics.radiusSM + gap
    }
}
