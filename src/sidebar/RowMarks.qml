import QtQuick
import Zelk.Sidebar

// The loaded marks reach this file's items by id.
// qmllint disable unqualified
// The pin and the unread count at a row's right edge, each made only for a
// row that has it.
Row {
    id: root
    property bool isPinned: false
    property string badgeText
    spacing: 6

    Loader {
        anchors.verticalCenter: parent.verticalCenter
        active: root.isPinned
        visible: active
        sourceComponent: PinMark {}
    }
    Loader {
        anchors.verticalCenter: parent.verticalCenter
        active: root.badgeText.length > 0
        visible: active
        sourceComponent: UnreadBadge { text: root.badgeText }
    }
}
