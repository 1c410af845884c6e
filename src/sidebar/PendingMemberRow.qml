import QtQuick
import QtQuick.Controls
import QtQuick.Shapes
import Zelk.Ui
import Zelk.Sidebar

// An invitation not yet accepted: a breathing dot in a dashed frame.
Item {
    id: root
    property string email
    property string displayName
    property string roleText
    property bool isHovered: hover.hovered
    property real pulseOpacity: 0.5

    implicitHeight: 48
    scale: isHovered ? 1.01 : 1.0
    Behavior on scale { NumberAnimation { duration: Motion.hover; easing.type: Easing.OutCubic } }
    Accessible.role: Accessible.StaticText
    Accessible.name: displayName
    Accessible.description: SidebarKit.pendingTooltip(email)
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600
    ToolTip.text: SidebarKit.pendingTooltip(email)

    HoverHandler { id: hover }
    Rectangle {
        objectName: "pendingTint"
        anchors.fill: parent
        radius: 4
        color: Theme.withAlpha(Theme.accentOrange, root.isHovered ? 0.08 : 0)
        Behavior on color { ColorAnimation { duration: Motion.hover; easing.type: Easing.OutCubic } }
    }
    Shape {
        anchors.fill: parent
        ShapePath {
            strokeWidth: 1
            strokeColor: Theme.withAlpha(Theme.accentOrange, root.isHovered ? 0.4 : 0.2)
            fillColor: "transparent"
            strokeStyle: ShapePath.DashLine
            dashPattern: [4, 4]
            capStyle: ShapePath.FlatCap
            PathSvg {
                readonly property real w: root.width - 1
                readonly property real h: root.height - 1
                path: "M 4.5 0.5 L " + (w - 3.5) + " 0.5 Q " + (w + 0.5) + " 0.5 " + (w + 0.5) + " 4.5"
                      + " L " + (w + 0.5) + " " + (h - 3.5) + " Q " + (w + 0.5) + " " + (h + 0.5) + " " + (w - 3.5) + " " + (h + 0.5)
                      + " L 4.5 " + (h + 0.5) + " Q 0.5 " + (h + 0.5) + " 0.5 " + (h - 3.5)
                      + " L 0.5 4.5 Q 0.5 0.5 4.5 0.5 Z"
            }
        }
    }
    Item {
        id: dot
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        width: 8
        height: 8
        Rectangle {
            objectName: "pendingDot"
            anchors.fill: parent
            radius: 4
            color: Theme.withAlpha(Theme.accentOrange, root.pulseOpacity)
        }
        Rectangle {
            anchors.fill: parent
            radius: 4
            color: "transparent"
            border.width: 1
            border.color: Theme.accentOrange
        }
    }
    Column {
        anchors.left: dot.right
        anchors.leftMargin: 12
        anchors.right: role.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            objectName: "pendingName"
            width: parent.width
            text: root.displayName
            textFormat: Text.PlainText
            font: Theme.body14Medium
            color: root.isHovered ? Theme.primaryLabel : Theme.secondaryLabel
            elide: Text.ElideRight
            Behavior on color { ColorAnimation { duration: Motion.hover; easing.type: Easing.OutCubic } }
        }
        Text {
            text: qsTr("ONBOARDING")
            font.family: Theme.mono11.family
            font.pixelSize: Theme.mono11.pixelSize
            font.letterSpacing: 1
            color: Theme.accentOrange
        }
    }
    Text {
        id: role
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: root.roleText
        textFormat: Text.PlainText
        font.family: Theme.mono11.family
        font.pixelSize: Theme.mono11.pixelSize
        font.letterSpacing: 1
        color: Theme.secondaryLabel
    }
    // Breathes between half and full while shown.
    SequentialAnimation {
        running: root.visible
        loops: Animation.Infinite
        NumberAnimation { target: root; property: "pulseOpacity"; from: 0.5; to: 1.0; duration: 1000; easing.type: Easing.InOutQuad }
        NumberAnimation { target: root; property: "pulseOpacity"; from: 1.0; to: 0.5; duration: 1000; easing.type: Easing.InOutQuad }
    }
}
