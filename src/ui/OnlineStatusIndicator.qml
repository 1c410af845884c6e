import QtQuick
import Zelk.Ui

// A status dot ringed in the window colour so it stands off an avatar; online
// with the pulse on, a ring grows and fades over it, from the start each time
// the view comes on screen or turns online, and not at all while the window is
// hidden or minimised. The ring steps on the shared pulse clock, so a whole
// list's rings cost a few frames a round, not the display's rate.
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
        // Out-quad over each 1.5 s round, in the clock's levels.
        readonly property real progress: root.pulsing ? PulseClock.progress(root.startedAt, PulseClock.now) : 0
        scale: 1 + progress
        opacity: 0.8 * (1 - progress)
    }
    property real startedAt: 0
    // Whether this dot holds the clock, so that it acquires and releases it
    // once each however the changes arrive.
    property bool holdsClock: false
    function followPulse() {
        if (pulsing && !holdsClock) {
            holdsClock = true
            startedAt = PulseClock.acquire()
        } else if (!pulsing && holdsClock) {
            holdsClock = false
            PulseClock.release(startedAt)
        }
    }
    onPulsingChanged: followPulse()
    Component.onCompleted: followPulse()
    Component.onDestruction: if (holdsClock) PulseClock.release(startedAt)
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
