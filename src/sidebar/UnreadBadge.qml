import QtQuick
import Zelk.Ui

// The unread count on solid orange, square-cornered.
Rectangle {
    property alias text: label.text
    objectName: "unreadBadge"
    color: Theme.accentOrange
    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4
    Text {
        id: label
        anchors.centerIn: parent
        font: Theme.caption11
        color: "white"
    }
}
