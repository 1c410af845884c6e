import QtQuick
import QtQuick.Controls
import Zelk.Ui

// The account card: one line and the red Sign Out button, which asks nothing.
Column {
    id: content
    signal signOut

    spacing: Metrics.spaceM

    Text {
        id: line
        text: qsTr("Sign out of your account on this device.")
        font.pixelSize: Type.small
        color: Theme.secondaryLabel
        // Said with the button.
        Accessible.ignored: true
    }
    KeyButton {
        id: button
        objectName: "signOutButton"
        focusPolicy: Qt.StrongFocus
        leftPadding: Metrics.spaceL
        rightPadding: Metrics.spaceL
        topPadding: Metrics.spaceSM
        bottomPadding: Metrics.spaceSM
        onClicked: content.signOut()
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Sign Out")
        Accessible.description: line.text
        Accessible.onPressAction: content.signOut()

        contentItem: Row {
            spacing: Metrics.spaceS
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "rectangle.portrait.and.arrow.right"
                size: 12
                color: "white"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Sign Out")
                font.pixelSize: Type.body
                font.weight: Font.Medium
                color: "white"
            }
        }
        background: Rectangle {
            radius: Metrics.radiusSM
            color: button.pressed ? Qt.darker(Theme.statusRed, 1.15) : Theme.statusRed
            border.width: button.visualFocus ? 2 : 0
            border.color: Theme.primaryLabel
        }
    }
}
