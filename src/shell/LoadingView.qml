import QtQuick
import Zelk.Ui

// Shown while a sign-in link is exchanged for a session.
Item {
    Column {
        anchors.centerIn: parent
        spacing: Metrics.spaceL

        // One and a half times the usual 32; the controls' indicator drew
        // in the palette's dark shade, lost on a dark window.
        Spinner {
            objectName: "indicator"
            anchors.horizontalCenter: parent.horizontalCenter
            size: 48
            color: Theme.secondaryLabel
        }
        MonoText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "INITIALIZING..."
            font.pixelSize: Type.body
            font.letterSpacing: Type.trackingWide
            color: Theme.secondaryLabel
        }
    }
}
