import QtQuick
import Zelk.Ui

// The loaded symbol reaches this file's items by id.
// qmllint disable unqualified
// The 36-point square of a channel: its icon, else "#" or a symbol.
Rectangle {
    id: root
    property string icon
    property string fallbackSymbol
    property real fillOpacity: 0.08
    width: 36
    height: 36
    radius: 4
    color: Theme.withAlpha(Theme.accentOrange, fillOpacity)
    Accessible.ignored: true

    Text {
        anchors.centerIn: parent
        visible: root.icon.length > 0 || root.fallbackSymbol.length === 0
        text: root.icon.length > 0 ? root.icon : qsTr("#")
        font.pixelSize: 16
        font.bold: root.icon.length === 0
        font.family: root.icon.length > 0 ? Theme.emojiFamily : Theme.monoFamily
        color: Theme.accentOrange
    }
    // Made only for a mark that falls back to a symbol.
    Loader {
        anchors.centerIn: parent
        active: root.icon.length === 0 && root.fallbackSymbol.length > 0
        sourceComponent: Icon {
            name: root.fallbackSymbol
            size: 14
            weight: Font.Medium
            color: Theme.accentOrange
        }
    }
}
