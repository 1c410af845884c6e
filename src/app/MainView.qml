import QtQuick
import Zelk.App
import Zelk.Screens

// Stands in for the main window until the sidebar and chat screens exist:
// it shows that the session and the active workspace are in place.
Item {
    Column {
        anchors.centerIn: parent
        spacing: 8

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            objectName: "workspaceName"
            text: AppState.activeOrganizationName.length > 0 ? AppState.activeOrganizationName : qsTr("No workspace")
            font.pixelSize: 22
            font.bold: true
            color: Theme.primaryLabel
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: AppState.currentUserId
            font.family: Theme.monoFamily
            font.pixelSize: 12
            color: Theme.secondaryLabel
        }
    }
}
