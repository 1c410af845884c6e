import QtQuick
import Zelk.Ui

// A status dot ringed in the window colour so it stands off an avatar; online
// with the pulse on, a ring grows and fades over it.
Item {
    id: root
    property bool isOnline: false
    property real size: 8
    property bool showPulse: false
    property real pulseScale: 1.0
    property real pulseOpacity: 0.8
    readonly property bool pulsing: pulse.running
    width: size
    height: size

    Rectangle {
        objectName: "statusDot"
        anchors.fill: parent
        radius: width / 2
        color: root.isOnline ? Theme.statusGreen : Theme.secondaryLabel
        border.width: 2
        border.color: Theme.windowBackground
    }
    Rectangle {
        objectName: "pulseRing"
        anchors.centerIn: parent
        visible: pulse.running
        width: root.size
        height: root.size
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: Theme.withAlpha(Theme.statusGreen, 0.4)
        scale: root.pulseScale
        opacity: root.pulseOpacity
    }
    ParallelAnimation {
        id: pulse
        loops: Animation.Infinite
        NumberAnimation { target: root; property: "pulseScale"; from: 1; to: 2; duration: 1500; easing.type: Easing.OutQuad }
        NumberAnimation { target: root; property: "pulseOpacity"; from: 0.8; to: 0; duration: 1500; easing.type: Easing.OutQuad }
    }

    // From the start each time the view comes on screen or turns online.
    function restartPulse() {
        if (root.isOnline && root.showPulse && root.visible)
            pulse.restart()
        else
            pulse.stop()
    }
    onIsOnlineChanged: restartPulse()
    onShowPulseChanged: restartPulse()
    onVisibleChanged: restartPulse()
    Component.onCompleted: restartPulse()
}
