import QtQuick
import Zelk.Ui

// The keyboard focus, drawn just outside its parent.
Rectangle {
    property real gap: 3

    anchors.fill: parent
    anchors.margins: -gap
    color: "transparent"
    border.width: 2
    border.color: Theme.accentOrange
    Accessible.ignored: true
}
