import QtQuick

// Rounds the corners of the layer it is the effect of. Made only where a
// shader runs: the software renderer draws the card with square content.
ShaderEffect {
    property variant source
    property real radius: 10
    property size pixelSize: Qt.size(width, height)
    fragmentShader: "qrc:/qt/qml/Zelk/Sidebar/shaders/roundedMask.frag.qsb"
}
