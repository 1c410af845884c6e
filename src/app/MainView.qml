import QtQuick
import Zelk.Ui
import Zelk.Root

// Stands in for the main window until the sidebar and chat screens exist:
// it shows that the session and the active workspace are in place.
Item {
    Column {
        anchors.centerIn: parent
        spacing: Metrics.spaceS

        PlainText {
            anchors.horizontalCenter: parent.horizontalCenter
            objectName: "workspaceName"
            text: AppState.activeOrganizationName.length > 0 ? AppState.activeOrganizationName : qsTr("No workspace")
            font.pixelSize: Type.title2
            font.bold: true
            color: Theme.primaryLabel
        }
        MonoText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: AppState.currentUserId
            font.pixelSize: Type.small
            color: Theme.secondaryLabel
        }
    }
}
