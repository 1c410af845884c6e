import QtQuick
import Zelk.Screens

// Shown while a sign-in link is exchanged for a session.
Item {
    Column {
        anchors.centerIn: parent
        spacing: 16

        // One and a half times the usual 32; the controls' indicator drew
        // in the palette's dark shade, lost on a dark window.
        Spinner {
            objectName: "indicator"
            anchors.horizontalCenter: parent.horizontalCenter
            size: 48
            color: Theme.secondaryLabel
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
