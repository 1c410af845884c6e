import QtQuick
import Zelk.Ui

// The translucent backing, on a desktop without behind-window blur: an
// opaque base in the appearance's HUD tone. The two fields stay so callers
// say what they want drawn.
Rectangle {
    property int material: 13
    property int blendingMode: 0
    color: Theme.isDark ? "#1F1F21" : "#ECECEE"
}
