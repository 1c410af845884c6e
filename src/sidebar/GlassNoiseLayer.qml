import QtQuick

// The backdrop's gradient through the grain shader, kept in a layer so the
// pass runs when the size or the colours change, not on every frame.
Item {
    id: root
    property Item sourceItem: null
    layer.enabled: true

    ShaderEffect {
        anchors.fill: parent
        property variant source: ShaderEffectSource {
            sourceItem: root.sourceItem
            hideSource: true
        }
        property real amount: 0.03
        property real seed: 42.0
        property size pixelSize: Qt.size(width, height)
        fragmentShader: "qrc:/qt/qml/Zelk/Sidebar/shaders/glassNoise.frag.qsb"
    }
}
