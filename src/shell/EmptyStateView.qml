import QtQuick
import Zelk.Ui

// The detail card with nothing in it.
Rectangle {
    objectName: "emptyState"
    color: Theme.windowBackground
    Accessible.role: Accessible.Pane
    Accessible.name: hint.text

    Column {
        anchors.centerIn: parent
        spacing: 16

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "message"
            size: 48
            color: Theme.secondaryLabel
            Accessible.ignored: true
        }
        MonoText {
            id: hint
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("SELECT_CONVERSATION")
            Accessible.name: qsTr("Select a conversation")
            font.pixelSize: 13
            font.letterSpacing: 2
            color: Theme.secondaryLabel
        }
    }
}
