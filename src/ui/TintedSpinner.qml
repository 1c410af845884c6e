import QtQuick
import QtQuick.Shapes

// An open ring, faint at its tail and solid at its head, turning clockwise
// once a second. The ring is a filled outline with a conical gradient, which
// both renderers draw without a shader.
Item {
    id: root
    property color color: "white"
    property real size: 32
    property real lineWidth: 2.5
    readonly property bool spinning: visible && Window.visibility !== Window.Hidden
                                     && Window.visibility !== Window.Minimized
    width: size
    height: size
    Accessible.role: Accessible.Animation
    Accessible.name: qsTr("Loading")

    Shape {
        id: ring
        anchors.fill: parent
        antialiasing: true

        readonly property real mid: (root.size - root.lineWidth) / 2
        readonly property real outer: mid + root.lineWidth / 2
        readonly property real inner: Math.max(0, mid - root.lineWidth / 2)
        readonly property real cap: root.lineWidth / 2
        readonly property real from: 0.05 * 2 * Math.PI
        readonly property real to: 0.95 * 2 * Math.PI
        readonly property real c: root.size / 2

        function px(r, a) { return c + r * Math.cos(a) }
        function py(r, a) { return c + r * Math.sin(a) }

        ShapePath {
            strokeColor: "transparent"
            strokeWidth: -1
            fillGradient: ConicalGradient {
                centerX: ring.c
                centerY: ring.c
                angle: 0
                // Qt's gradient turns counter-clockwise, the ring clockwise.
                GradientStop { position: 0.0; color: root.color }
                GradientStop { position: 1.0; color: Qt.rgba(root.color.r, root.color.g, root.color.b, 0.05) }
            }
            startX: ring.px(ring.outer, ring.from)
            startY: ring.py(ring.outer, ring.from)
            PathArc {
                x: ring.px(ring.outer, ring.to); y: ring.py(ring.outer, ring.to)
                radiusX: ring.outer; radiusY: ring.outer
                useLargeArc: true
                direction: PathArc.Clockwise
            }
            PathArc {
                x: ring.px(ring.inner, ring.to); y: ring.py(ring.inner, ring.to)
                radiusX: ring.cap; radiusY: ring.cap
                direction: PathArc.Clockwise
            }
            PathArc {
                x: ring.px(ring.inner, ring.from); y: ring.py(ring.inner, ring.from)
                radiusX: ring.inner; radiusY: ring.inner
                useLargeArc: true
                direction: PathArc.Counterclockwise
            }
            PathArc {
                x: ring.px(ring.outer, ring.from); y: ring.py(ring.outer, ring.from)
                radiusX: ring.cap; radiusY: ring.cap
                direction: PathArc.Clockwise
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
