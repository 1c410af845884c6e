import QtQuick
import Zelk.Ui

// The strip above the detail card while the workspace is read-only for an
// overdue payment.
Rectangle {
    id: root
    objectName: "billingBanner"

    signal manageBilling
    // Set when the browser did not open the billing page.
    property string unopenedAddress

    implicitHeight: row.implicitHeight + 2 * 10 + (note.visible ? note.implicitHeight + 8 : 0)
    color: Theme.withAlpha(Theme.systemOrange, 0.1)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message.text

    Row {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 10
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
    UnopenedAddress {
        id: note
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: row.bottom
        anchors.leftMargin: 16 + 12 + row.spacing
        anchors.rightMargin: 16
        anchors.topMargin: 8
        address: root.unopenedAddress
        tint: Theme.systemOrange
    }
}
