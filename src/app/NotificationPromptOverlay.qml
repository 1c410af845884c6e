import QtQuick
import Zelk.Screens

// Asks once whether message notifications may be shown.
Item {
    id: root

    signal enable()
    signal dismiss()

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.4)
        MouseArea { anchors.fill: parent }
    }

    // Drawn without a shader, so the card shows under any renderer.
    SoftShadow {
        anchors.fill: card
        anchors.topMargin: 8
        anchors.bottomMargin: -8
        radius: card.radius
        blur: 20
        color: Qt.rgba(0, 0, 0, 0.2)
    }

    Rectangle {
        id: card
        objectName: "card"
        anchors.centerIn: parent
        width: content.width + 64
        height: content.height + 64
        radius: 16
        color: Theme.windowBackground
        border.color: Theme.separatorLine
        border.width: 1

        Column {
            id: content
            anchors.centerIn: parent
            spacing: 20

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 64
                height: 64
                radius: 32
                color: Qt.rgba(Theme.accentOrange.r, Theme.accentOrange.g, Theme.accentOrange.b, 0.1)
                Icon {
                    anchors.centerIn: parent
                    name: "bell.badge"
                    size: 26
                    color: Theme.accentOrange
                }
            }

            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 6
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Stay in the loop")
                    font.pixelSize: 18
                    font.bold: true
                    color: Theme.primaryLabel
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 280
                    text: qsTr("Get notified when teammates send you messages, even when Zelk is in the background.")
                    font.pixelSize: 13
                    color: Theme.secondaryLabel
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    maximumLineCount: 3
                }
            }

            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 220
                spacing: 10

                Rectangle {
                    width: parent.width
                    height: enableLabel.implicitHeight + 20
                    radius: 8
                    color: Theme.accentOrange
                    scale: enableArea.containsMouse ? 1.02 : 1.0
                    Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
                    Text {
                        id: enableLabel
                        anchors.centerIn: parent
                        text: qsTr("Enable Notifications")
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: "white"
                    }
                    MouseArea {
                        id: enableArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.enable()
                    }
                }

                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Not Now")
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: dismissArea.containsMouse ? Theme.primaryLabel : Theme.secondaryLabel
                    MouseArea {
                        id: dismissArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.dismiss()
                    }
                }
            }
        }
    }
}
