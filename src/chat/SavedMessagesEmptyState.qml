import QtQuick
import Zelk.Ui

// The empty self chat: what it is for.
Item {
    id: root
    implicitHeight: column.implicitHeight + 120
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("SAVED_MESSAGES")

    Column {
        id: column
        y: 60
        width: parent.width
        spacing: 16
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 64
            height: 64
            radius: 8
            color: Theme.withAlpha(Theme.accentOrange, 0.1)
            Icon {
                anchors.centerIn: parent
                name: "bookmark.fill"
                size: 28
                color: Theme.accentOrange
            }
        }
        Column {
            width: parent.width
            spacing: 8
            PlainText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("SAVED_MESSAGES")
                font.family: Theme.mono13Bold.family
                font.pixelSize: Theme.mono13Bold.pixelSize
                font.bold: true
                font.letterSpacing: 2
                color: Theme.primaryLabel
            }
            PlainText {
                objectName: "savedMessagesPurpose"
                x: 16
                width: parent.width - 32
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: qsTr("Save messages, links, and reminders to yourself.")
                font: Theme.body14
                color: Theme.secondaryLabel
            }
            PlainText {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Only you can see this.")
                font: Theme.caption11
                color: Theme.withAlpha(Theme.secondaryLabel, 0.7)
            }
        }
    }
}
