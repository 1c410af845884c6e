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
    // How far inside this shape's edges an opaque item lies over all of it,
    // its rounded corners included. The outlines then stop there: under a
    // CPU rasteriser the hidden middle cost each frame ten blended fills.
    property real coveredInset: 0

    Repeater {
        model: root.steps
        Rectangle {
            required property int index
            readonly property real spread: root.blur * ((index + 0.5) / root.steps - 0.5)
            readonly property bool hollow: root.coveredInset > 0
            anchors.fill: parent
            anchors.margins: -spread
            radius: Math.max(0, root.radius + spread)
            readonly property color tone: Qt.rgba(root.color.r, root.color.g, root.color.b,
                                                  1 - Math.pow(1 - root.color.a, 1 / root.steps))
            color: hollow ? "transparent" : tone
            border.width: hollow ? spread + root.coveredInset : 0
            border.color: tone
        }
    }
}
