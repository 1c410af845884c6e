import QtQuick
import Zelk.Ui

// The result of the last profile action: green, or red for a failure.
Rectangle {
    id: line
    property string message
    property bool isError

    readonly property color tone: isError ? Theme.statusRed : Theme.statusGreen

    implicitHeight: row.implicitHeight + 2 * Metrics.spaceM
    radius: Metrics.radiusSM
    color: Theme.withAlpha(tone, 0.1)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message

    Row {
        id: row
        x: Metrics.spaceM
        anchors.verticalCenter: parent.verticalCenter
        spacing: Metrics.spaceS
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: line.isError ? "exclamationmark.triangle" : "checkmark.circle"
            size: 12
            color: line.tone
        }
        Text {
            objectName: "statusText"
            anchors.verticalCenter: parent.verticalCenter
            text: line.message
            font.pixelSize: Type.small
            color: line.tone
        }
    }
}
