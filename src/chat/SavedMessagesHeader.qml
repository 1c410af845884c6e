import QtQuick
import Zelk.Ui

// The self chat's header: the bookmark, its name and the lock.
Rectangle {
    id: root
    readonly property bool isHovered: hover.hovered

    implicitHeight: row.implicitHeight + 16
    color: Theme.windowBackground
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("SAVED_MESSAGES")

    HoverHandler { id: hover }

    Row {
        id: row
        x: 16
        width: parent.width - 32
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        Rectangle {
            width: 30
            height: 30
            radius: 4
            anchors.verticalCenter: parent.verticalCenter
            color: Theme.withAlpha(Theme.accentOrange, root.isHovered ? 0.15 : 0.1)
            Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.OutCubic } }
            Icon {
                anchors.centerIn: parent
                name: "bookmark.fill"
                size: 12
                color: Theme.accentOrange
                scale: root.isHovered ? 1.1 : 1.0
                Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            width: row.width - 30 - 11 - 20
            PlainText {
                objectName: "savedMessagesTitle"
                width: parent.width
                text: qsTr("SAVED_MESSAGES")
                font: Theme.mono13
                color: Theme.primaryLabel
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            PlainText {
                text: qsTr("Your private space")
                font.family: Theme.monoFamily
                font.pixelSize: 10
                font.letterSpacing: 0.8
                color: Theme.secondaryLabel
            }
        }
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "lock.fill"
            size: 11
            color: Theme.secondaryLabel
        }
    }
}
