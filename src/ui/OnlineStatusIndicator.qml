import QtQuick
import Zelk.Ui

// A status dot ringed in the window colour so it stands off an avatar; online
// with the pulse on, a ring grows and fades over it. The pulse runs as
// scene-graph animators on the small ring alone, from the start each time the
// view comes on screen or turns online, and not at all while the window is
// hidden or minimised.
Item {
    id: root
    property bool isOnline: false
    property real size: 8
    property bool showPulse: false
    readonly property bool pulsing: isOnline && showPulse && visible
                                    && Window.visibility !== Window.Hidden && Window.visibility !== Window.Minimized
    width: size
    height: size
    Accessible.ignored: true

    Rectangle {
        objectName: "statusDot"
        anchors.fill: parent
        radius: width / 2
        color: root.isOnline ? Theme.statusGreen : Theme.secondaryLabel
        border.width: 2
        border.color: Theme.windowBackground
    }
    Rectangle {
        id: ring
        objectName: "pulseRing"
        anchors.centerIn: parent
        visible: root.pulsing
        width: root.size
        height: root.size
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: Theme.withAlpha(Theme.statusGreen, 0.4)
        ParallelAnimation {
            running: root.pulsing
            loops: Animation.Infinite
            ScaleAnimator { target: ring; from: 1; to: 2; duration: 1500; easing.type: Easing.OutQuad }
            OpacityAnimator { target: ring; from: 0.8; to: 0; duration: 1500; easing.type: Easing.OutQuad }
        }
    }
    // The outline again over the ring, so the dot stays cut out of the
    // surface while the ring grows.
    Rectangle {
        objectName: "statusOutline"
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: Theme.windowBackground
    }
}
