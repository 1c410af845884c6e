import QtQuick
import Zelk.Ui

// A status dot; online with the pulse on, a ring grows and fades round it.
Item {
    id: root
    property bool isOnline: false
    property real size: 8
    property bool showPulse: false
    property real pulseScale: 1.0
    property real pulseOpacity: 0.8
    width: size
    height: size

    Rectangle {
        anchors.centerIn: parent
        visible: root.isOnline && root.showPulse
        width: root.size
        height: root.size
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: Theme.withAlpha(Theme.statusGreen, 0.4)
        scale: root.pulseScale
        opacity: root.pulseOpacity
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: root.isOnline ? Theme.statusGreen : Theme.secondaryLabel
    }
    ParallelAnimation {
        running: root.isOnline && root.showPulse && root.visible
        loops: Animation.Infinite
        NumberAnimation { target: root; property: "pulseScale"; from: 1; to: 2; duration: 1500; easing.type: Easing.OutQuad }
        NumberAnimation { target: root; property: "pulseOpacity"; from: 0.8; to: 0; duration: 1500; easing.type: Easing.OutQuad }
    }
}
