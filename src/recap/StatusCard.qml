import QtQuick
import QtQuick.Layouts
import Zelk.Screens

// The agent screen's full-width status card: a row of whatever it is given,
// on the cards' shared fill and outline.
Rectangle {
    id: card
    default property alias content: row.data

    implicitHeight: row.implicitHeight + 32
    radius: 8
    color: Theme.controlBackground
    border.width: 1
    border.color: Theme.separatorLine

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10
    }
}
