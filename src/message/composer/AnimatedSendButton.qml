pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Message

// The send button: it grows and glows under the pointer, shrinks while held,
// and dips, pops and sends a ripple out when a message goes.
Item {
    id: root
    property SendButtonModel model: SendButtonModel {}
    property bool isPressed: false
    property bool isHovered: false
    property real popScale: 1.0
    property real rippleScale: 0.5
    property real rippleOpacity: 0
    readonly property bool enabledLook: model.isEnabled
    readonly property real baseScale: isPressed ? 0.85 : (enabledLook && isHovered ? 1.12 : 1.0)

    // Whether Tab can stop here now, and what takes the keys.
    readonly property bool focusable: visible && keyTarget.enabled
    readonly property Item keyItem: keyTarget
    // The keyboard's focus was here when the button went off (a send
    // emptied the field): its owner puts it somewhere.
    signal focusDropped()

    implicitWidth: 32
    implicitHeight: 32

    Rectangle {
        objectName: "sendRipple"
        anchors.centerIn: parent
        width: 32
        height: 32
        radius: 16
        color: "transparent"
        border.width: 2
        border.color: Theme.accentOrange
        opacity: root.rippleOpacity
        scale: root.rippleScale
    }
    Item {
        id: iconBox
        anchors.centerIn: parent
        width: 24
        height: 24
        property real hoverPress: root.baseScale
        Behavior on hoverPress {
            NumberAnimation {
                duration: root.isPressed ? Motion.pressSpring.duration : Motion.quickEase.duration
                easing.type: root.isPressed ? Motion.pressSpring.type : Motion.quickEase.type
                easing.overshoot: root.isPressed ? Motion.pressSpring.overshoot : 0
            }
        }
        scale: hoverPress * (root.isPressed ? 1 : root.popScale)

        // The glow: a translucent orange halo, no shader.
        SoftShadow {
            objectName: "sendGlow"
            anchors.fill: parent
            radius: width / 2
            blur: 12
            color: Theme.withAlpha(Theme.accentOrange, 0.4)
            opacity: root.enabledLook && root.isHovered ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: Motion.quickEase.duration } }
        }
        Icon {
            objectName: "sendIcon"
            anchors.centerIn: parent
            name: "arrow.up.circle.fill"
            size: 24
            color: root.enabledLook ? Theme.accentOrange : Theme.withAlpha(Theme.secondaryLabel, 0.5)
        }
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: root.enabledLook ? Qt.PointingHandCursor : Qt.ArrowCursor
        onEntered: root.isHovered = true
        onExited: root.isHovered = false
        onPressed: root.isPressed = true
        onReleased: root.isPressed = false
        onCanceled: root.isPressed = false
        onClicked: root.model.click()
    }

    // What the keyboard and screen readers reach: off while a send is not
    // possible. The pointer's hover and press above look at nothing of it.
    ControlItem {
        id: keyTarget
        objectName: "sendKeyTarget"
        anchors.fill: parent
        enabled: root.model.isEnabled
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: root.model.accessibleName
        Accessible.onPressAction: root.model.click()
        Keys.onReturnPressed: root.model.click()
        Keys.onEnterPressed: root.model.click()
        Keys.onSpacePressed: root.model.click()
        onActiveFocusChanged: if (!activeFocus && !enabled) root.focusDropped()
        FocusRing {
            visible: keyTarget.activeFocus
            radius: width / 2 + gap
        }
    }

    // Each send runs its own three steps at their own times: a new one
    // while another runs dips again at once, and the earlier one's pop and
    // settle still come when they are due. A step takes the icon's scale
    // over from wherever the step before left it.
    Connections {
        target: root.model
        function onAnimationRequested() {
            root.dip()
            sendRun.createObject(root)
        }
    }
    Component {
        id: sendRun
        Item {
            id: run
            Timer {
                interval: 100
                running: true
                onTriggered: root.pop()
            }
            Timer {
                interval: 300
                running: true
                onTriggered: {
                    root.settle()
                    run.destroy()
                }
            }
        }
    }
    function dip() {
        popUp.stop()
        popSettle.stop()
        popDip.restart()
    }
    function pop() {
        popDip.stop()
        popSettle.stop()
        root.rippleScale = 0.5
        root.rippleOpacity = 0.8
        popUp.restart()
        ripple.restart()
    }
    function settle() {
        popDip.stop()
        popUp.stop()
        popSettle.restart()
    }
    NumberAnimation {
        id: popDip
        target: root; property: "popScale"; to: 0.75
        duration: Motion.duration(0.1); easing.type: Motion.easing(0.6); easing.overshoot: Motion.overshoot(0.6)
    }
    NumberAnimation {
        id: popUp
        target: root; property: "popScale"; to: 1.15
        duration: Motion.duration(0.2); easing.type: Motion.easing(0.5); easing.overshoot: Motion.overshoot(0.5)
    }
    NumberAnimation {
        id: popSettle
        target: root; property: "popScale"; to: 1.0
        duration: Motion.duration(0.2); easing.type: Motion.easing(0.7); easing.overshoot: Motion.overshoot(0.7)
    }
    ParallelAnimation {
        id: ripple
        NumberAnimation { target: root; property: "rippleScale"; to: 2.5; duration: 450; easing.type: Easing.OutCubic }
        NumberAnimation { target: root; property: "rippleOpacity"; to: 0; duration: 450; easing.type: Easing.OutCubic }
    }
}
