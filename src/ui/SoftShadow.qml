pragma ComponentBehavior: Bound
import QtQuick

// A blurred rounded shape, drawn as stacked translucent outlines so that it
// needs no shader: the middle keeps `color`, the edge fades out over `blur`.
Item {
    id: root
    property color color: "black"
    property real radius: 0
    property real blur: 10
    property int steps: 10

    Repeater {
        model: root.steps
        Rectangle {
            required property int index
            readonly property real spread: root.blur * ((index + 0.5) / root.steps - 0.5)
            anchors.fill: parent
            anchors.margins: -spread
            radius: Math.max(0, root.radius + spread)
            color: Qt.rgba(root.color.r, root.color.g, root.color.b,
                           1 - Math.pow(1 - root.color.a, 1 / root.steps))
        }
    }
}
