import QtQuick
import QtQuick.Layouts
import Zelk.Ui

// The agent screen's full-width status card: a row of whatever it is given,
// on the cards' shared fill and outline.
Rectangle {
    id: card
    default property alias content: row.data

    implicitHeight: row.implicitHeight + 32
    radius: Metrics.radiusM
    color: Theme.controlBackground
    border.width: 1
    border.color: Theme.separatorLine

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: Metrics.spaceL
        spacing: Metrics.spaceSM
    }
}
