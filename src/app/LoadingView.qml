import QtQuick
import QtQuick.Controls
import Zelk.Screens

// Shown while a sign-in link is exchanged for a session.
Item {
    Column {
        anchors.centerIn: parent
        spacing: 16

        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: true
            scale: 1.5
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "INITIALIZING..."
            font.family: Theme.monoFamily
            font.pixelSize: 13
            font.letterSpacing: 2
            color: Theme.secondaryLabel
        }
    }
}
