import QtQuick
import Zelk.Ui

// A symbol on a disc; clicks count inside the disc inset by `hitInset`
// (negative reaches beyond it).
Item {
    id: root
    property string systemImage
    property string accessibilityLabel
    property real size: 28
    property real iconSize: 12
    property int iconWeight: Font.Normal
    property color foreground: "white"
    property color background: Theme.withAlpha(Theme.primaryLabel, 0.25)
    property real hitInset: 0
    // The focus ring's colour: white where the button sits on the accent.
    property color ringColor: Theme.accentOrange
    readonly property real reach: Math.max(0, -hitInset)
    signal action()

    width: size
    height: size
    Accessible.role: Accessible.Button
    Accessible.name: accessibilityLabel
    Accessible.onPressAction: root.action()
    activeFocusOnTab: true
    Keys.onReturnPressed: root.action()
    Keys.onEnterPressed: root.action()
    Keys.onSpacePressed: root.action()

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: root.background
        antialiasing: true
    }
    Icon {
        anchors.centerIn: parent
        name: root.systemImage
        size: root.iconSize
        weight: root.iconWeight
        color: root.foreground
    }
    MouseArea {
        objectName: "iconButtonHitArea"
        x: -root.reach
        y: -root.reach
        width: root.size + 2 * root.reach
        height: root.size + 2 * root.reach
        containmentMask: QtObject {
            function contains(point: point): bool {
                return UiKit.circleHit(point.x - root.reach, point.y - root.reach, root.size, root.hitInset)
            }
        }
        onClicked: root.action()
    }
    FocusRing {
        visible: root.activeFocus
        radius: width / 2 + gap
        border.color: root.ringColor
    }
}
