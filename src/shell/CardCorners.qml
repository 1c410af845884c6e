pragma ComponentBehavior: Bound
import QtQuick

// Rounds the card by drawing the backdrop back over its four corners, each
// a small copy of what lies behind. Masking the whole card through a layer
// looked the same but under a CPU rasteriser cost a full-card pass on every
// frame. Made only where a shader runs: the software renderer draws the
// card with square content.
Item {
    id: root
    // What lies behind the card, in the coordinates of the card's parent.
    required property Item behind
    required property Item cardItem
    property real radius: 10

    Repeater {
        model: 4
        ShaderEffect {
            id: corner
            required property int index
            readonly property bool atRight: index % 2 === 1
            readonly property bool atBottom: index >= 2
            x: atRight ? root.width - root.radius : 0
            y: atBottom ? root.height - root.radius : 0
            width: root.radius
            height: root.radius
            property real radius: root.radius
            property point centre: Qt.point(atRight ? 0 : root.radius, atBottom ? 0 : root.radius)
            property variant source: ShaderEffectSource {
                sourceItem: root.behind
                sourceRect: Qt.rect(root.cardItem.x + corner.x, root.cardItem.y + corner.y, corner.width, corner.height)
            }
            fragmentShader: "qrc:/qt/qml/Zelk/Shell/shaders/cardCorner.frag.qsb"
        }
    }
}
