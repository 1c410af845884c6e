pragma ComponentBehavior: Bound
import QtQuick

// An indeterminate progress indicator: eight bars fading round a circle,
// turned by the scene graph; still while the window is hidden or minimised.
Item {
    id: root
    property color color: "white"
    property real size: 16
    readonly property bool spinning: visible && Window.visibility !== Window.Hidden
                                     && Window.visibility !== Window.Minimized
    width: size
    height: size

    Item {
        id: wheel
        anchors.fill: parent
        Repeater {
            // Bars only while shown: screens keep many spinners hidden.
            model: root.visible ? 8 : 0
            Rectangle {
                id: bar
                required property int index
                x: (root.size - width) / 2
                y: 0
                width: Math.max(1.5, root.size / 8)
                height: root.size * 0.28
                radius: width / 2
                color: root.color
                opacity: 0.25 + 0.75 * (index / 7)
                transform: Rotation {
                    origin.x: bar.width / 2
                    origin.y: root.size / 2
                    angle: bar.index * 45
                }
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: root.spinning
        }
    }
}
