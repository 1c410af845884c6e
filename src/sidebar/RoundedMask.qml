import QtQuick
import Qt5Compat.GraphicalEffects

// Rounds the corners of the layer it is the effect of. Made only where a
// shader runs: the software renderer draws the card with square content.
OpacityMask {
    id: mask
    property real radius: 10

    maskSource: Rectangle {
        width: mask.width
        height: mask.height
        radius: mask.radius
        visible: false
    }
}
