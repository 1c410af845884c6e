import QtQuick
import QtQuick.Shapes
import Zelk.Ui

// What the chat screen shows while files are dragged over it: a translucent
// veil, a card inviting the drop and a dashed frame. Drawn only: it takes no
// input, so the drag keeps reaching the drop target under it.
Item {
    id: root
    enabled: false

    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("DROP_TO_ATTACH")

    // A flat veil in place of a blurred material: it draws the same under
    // every renderer.
    Rectangle {
        anchors.fill: parent
        color: Theme.withAlpha(Theme.windowBackground, 0.6)
    }

    Rectangle {
        objectName: "dropCard"
        anchors.centerIn: parent
        width: card.implicitWidth + 48
        height: card.implicitHeight + 48
        radius: 10
        color: Theme.withAlpha(Theme.windowBackground, 0.9)
        border.width: 1.5
        border.color: Theme.withAlpha(Theme.accentOrange, 0.5)

        Column {
            id: card
            anchors.centerIn: parent
            spacing: 8
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "arrow.down.doc.fill"
                size: 28
                color: Theme.accentOrange
            }
            MonoText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("DROP_TO_ATTACH")
                color: Theme.primaryLabel
                font.pixelSize: Type.small
                font.bold: true
                font.letterSpacing: 1.5
                Accessible.ignored: true
            }
        }
    }

    // The frame: 2 wide, inside a rounded rectangle inset 4 with corners of
    // 4, so the path runs 1 further in with corners of 3.
    Shape {
        id: frame
        anchors.fill: parent
        readonly property real inset: 5
        readonly property real r: 3
        readonly property real rightEdge: width - inset
        readonly property real bottomEdge: height - inset
        ShapePath {
            strokeColor: Theme.accentOrange
            strokeWidth: 2
            fillColor: "transparent"
            strokeStyle: ShapePath.DashLine
            // In stroke widths: 8 on, 4 off.
            dashPattern: [4, 2]
            dashOffset: 0
            capStyle: ShapePath.FlatCap
            joinStyle: ShapePath.MiterJoin
            miterLimit: 10
            startX: frame.inset + frame.r
            startY: frame.inset
            PathLine { x: frame.rightEdge - frame.r; y: frame.inset }
            PathArc { x: frame.rightEdge; y: frame.inset + frame.r; radiusX: frame.r; radiusY: frame.r }
            PathLine { x: frame.rightEdge; y: frame.bottomEdge - frame.r }
            PathArc { x: frame.rightEdge - frame.r; y: frame.bottomEdge; radiusX: frame.r; radiusY: frame.r }
            PathLine { x: frame.inset + frame.r; y: frame.bottomEdge }
            PathArc { x: frame.inset; y: frame.bottomEdge - frame.r; radiusX: frame.r; radiusY: frame.r }
            PathLine { x: frame.inset; y: frame.inset + frame.r }
            PathArc { x: frame.inset + frame.r; y: frame.inset; radiusX: frame.r; radiusY: frame.r }
        }
    }
}
