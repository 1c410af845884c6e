import QtQuick
import Zelk.Ui

// An empty conversation: an invitation to write first.
Item {
    implicitHeight: column.implicitHeight + 120
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("START_CONVERSATION")

    Column {
        id: column
        y: 60
        width: parent.width
        spacing: 12
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "bubble.left.and.bubble.right"
            size: 32
            color: Theme.secondaryLabel
        }
        PlainText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("START_CONVERSATION")
            font.family: Theme.mono13.family
            font.pixelSize: Theme.mono13.pixelSize
            font.letterSpacing: 1
            color: Theme.secondaryLabel
        }
    }
}
