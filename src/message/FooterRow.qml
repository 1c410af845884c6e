import QtQuick
import Zelk.Ui
import Zelk.Message

// The reactions and the footer of a bubble (edit mark, time, delivery
// mark): the reactions first on the user's own messages, last on others'.
Row {
    id: root
    required property var look
    required property var reactions
    required property bool isFromCurrentUser
    signal toggle(string emoji)
    signal toggleCustom(string customEmojiId)

    readonly property bool own: root.isFromCurrentUser

    spacing: 8
    layoutDirection: root.own ? Qt.RightToLeft : Qt.LeftToRight

    Row {
        objectName: "footer"
        visible: root.look.showsTime
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3
        Text {
            objectName: "editedMark"
            visible: root.look.edited
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("edited")
            font.pixelSize: 9
            font.weight: Font.Medium
            font.italic: true
            color: root.own ? Qt.rgba(1, 1, 1, 0.4) : Theme.withAlpha(Theme.secondaryLabel, 0.6)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            objectName: "timeText"
            anchors.verticalCenter: parent.verticalCenter
            text: root.look.timeText
            textFormat: Text.PlainText
            font: Theme.caption10
            color: root.own ? Qt.rgba(1, 1, 1, 0.6) : Theme.withAlpha(Theme.secondaryLabel, 0.8)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item {
            id: mark
            objectName: "deliveryMark"
            readonly property string kind: root.look.deliveryMark
            visible: mark.kind !== "none"
            anchors.verticalCenter: parent.verticalCenter
            width: mark.kind === "read" ? 12 : 8
            height: 8
            Accessible.role: Accessible.Graphic
            Accessible.name: mark.kind === "pending" ? qsTr("Sending") : mark.kind === "read" ? qsTr("Read")
                                                                                           : qsTr("Delivered")
            Icon {
                name: mark.kind === "pending" ? "clock" : "checkmark"
                size: 8
                color: "white"
                opacity: mark.kind === "read" ? 0.7 : 0.5
            }
            Icon {
                visible: mark.kind === "read"
                x: 4
                name: "checkmark"
                size: 8
                color: "white"
                opacity: 0.7
            }
        }
    }
    ReactionsDisplay {
        objectName: "reactions"
        visible: root.look.showsReactions
        anchors.verticalCenter: parent.verticalCenter
        reactions: root.look.showsReactions ? root.reactions : []
        isFromCurrentUser: root.own
        onToggle: emoji => root.toggle(emoji)
        onToggleCustom: id => root.toggleCustom(id)
    }
}
