import QtQuick
import Zelk.Ui

// The selection's glass: a translucent plate with a lighter hairline. No
// refraction, so it draws alike under every renderer.
Rectangle {
    radius: 8
    border.width: 0.5
    border.color: Theme.isDark ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(1, 1, 1, 0.9)
    gradient: Gradient {
        GradientStop { position: 0; color: Theme.isDark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(1, 1, 1, 0.62) }
        GradientStop { position: 1; color: Theme.isDark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(1, 1, 1, 0.48) }
    }
}
