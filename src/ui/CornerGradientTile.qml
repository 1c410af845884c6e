import QtQuick
import QtQuick.Shapes

// A rounded square filled from its top-left corner to its bottom-right: a
// Rectangle's gradient runs only along an axis, and turning the Rectangle
// would turn its corners too. Its children sit on top of the fill.
Item {
    id: root
    property color startColor
    property color endColor
    property real radius: 0

    Shape {
        id: fill
        anchors.fill: parent
        antialiasing: true
        // The scene graph's shapes have smooth edges only when multisampled.
        layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
        layer.samples: 4
        readonly property real r: Math.min(root.radius, width / 2, height / 2)
        readonly property real w: width
        readonly property real h: height

        ShapePath {
            strokeWidth: -1
            strokeColor: "transparent"
            fillGradient: LinearGradient {
                x1: 0
                y1: 0
                x2: fill.w
                y2: fill.h
                GradientStop { position: 0; color: root.startColor }
                GradientStop { position: 1; color: root.endColor }
            }
            startX: fill.r
            startY: 0
            PathLine { x: fill.w - fill.r; y: 0 }
            PathArc { x: fill.w; y: fill.r; radiusX: fill.r; radiusY: fill.r }
            PathLine { x: fill.w; y: fill.h - fill.r }
            PathArc { x: fill.w - fill.r; y: fill.h; radiusX: fill.r; radiusY: fill.r }
            PathLine { x: fill.r; y: fill.h }
            PathArc { x: 0; y: fill.h - fill.r; radiusX: fill.r; radiusY: fill.r }
            PathLine { x: 0; y: fill.r }
            PathArc { x: fill.r; y: 0; radiusX: fill.r; radiusY: fill.r }
        }
    }
}
