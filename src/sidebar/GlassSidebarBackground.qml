import QtQuick
import Zelk.Ui

// The main window's backdrop: the HUD base and a faint vertical gradient,
// grained by a shader where there is one to run.
Item {
    id: root
    readonly property bool usesShader: GraphicsInfo.api !== GraphicsInfo.Software

    VibrancyBackground {
        anchors.fill: parent
        material: 13
        blendingMode: 0
    }
    Rectangle {
        id: gradientLayer
        objectName: "backdropGradient"
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.isDark ? Qt.rgba(0, 0, 0, 0.08) : Qt.rgba(1, 1, 1, 0.03) }
            GradientStop { position: 1; color: Theme.isDark ? Qt.rgba(0, 0, 0, 0.2) : Qt.rgba(1, 1, 1, 0.12) }
        }
    }
    // The software renderer runs no shader: there the gradient draws itself.
    Loader {
        id: noise
        anchors.fill: parent
        source: root.usesShader ? "GlassNoiseLayer.qml" : ""
    }
    Binding {
        target: noise.item
        property: "sourceItem"
        value: gradientLayer
        when: noise.item !== null
    }
}
