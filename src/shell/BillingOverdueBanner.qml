import QtQuick
import Zelk.Ui

// The strip above the detail card while the workspace is read-only for an
// overdue payment.
Rectangle {
    id: root
    objectName: "billingBanner"

    signal manageBilling

    implicitHeight: row.implicitHeight + 2 * 10
    color: Theme.withAlpha(Theme.systemOrange, 0.1)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message.text

    Row {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 10

        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "exclamationmark.triangle.fill"
            size: 12
            color: Theme.systemOrange
            Accessible.ignored: true
        }
        PlainText {
            id: message
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - x - button.width - row.spacing
            elide: Text.ElideRight
            text: qsTr("Payment overdue — workspace is read-only")
            font.pixelSize: 12
            font.weight: Font.Medium
            color: Theme.systemOrange
        }
        Rectangle {
            id: button
            objectName: "manageBilling"
            anchors.verticalCenter: parent.verticalCenter
            width: label.implicitWidth + 2 * 10
            height: label.implicitHeight + 2 * 4
            radius: 4
            color: Theme.systemOrange

            PlainText {
                id: label
                anchors.centerIn: parent
                text: qsTr("Manage Billing")
                font.pixelSize: 11
                font.weight: Font.Medium
                color: "white"
                Accessible.ignored: true
            }
            Pressable {
                label: label.text
                ringRadius: 4
                onActivated: root.manageBilling()
            }
        }
    }
}
