import QtQuick
import Zelk.Ui
import Zelk.Message

// The optional parts are loaded components, which Qt 6.4 will not make
// from a bound file; they reach this file's items by id.
// qmllint disable unqualified
// The reactions and the footer of a bubble (edit mark, time, delivery
// mark): the reactions first on the user's own messages, last on others'.
// The marks and the reactions are made only for the messages that have them.
Row {
    id: root
    required property var look
    required property var reactions
    required property bool isFromCurrentUser
    signal toggle(string emoji)
    signal toggleCustom(string customEmojiId)

    readonly property bool own: root.isFromCurrentUser

    // Ends the pops a reused row's new reactions began, and lays the row
    // out now rather than at the next polish, which would be after the list
    // placed the row by its old size.
    function settle() {
        if (reactionsLoader.item)
            (reactionsLoader.item as ReactionsDisplay).settle()
        marks.forceLayout()
        root.forceLayout()
    }

    spacing: 8
    layoutDirection: root.own ? Qt.RightToLeft : Qt.LeftToRight

    Row {
        id: marks
        objectName: "footer"
        visible: root.look.showsTime
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3
        Loader {
            active: root.look.edited
            visible: active
            width: implicitWidth
            height: implicitHeight
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: Text {
                objectName: "editedMark"
                text: qsTr("edited")
                font.pixelSize: 9
                font.weight: Font.Medium
                font.italic: true
                color: root.own ? Qt.rgba(1, 1, 1, 0.4) : Theme.withAlpha(Theme.secondaryLabel, 0.6)
                // The message's own name says it.
                Accessible.ignored: true
            }
        }
        Text {
            objectName: "timeText"
            anchors.verticalCenter: parent.verticalCenter
            text: root.look.timeText
            textFormat: Text.PlainText
            font: Theme.caption10
            color: root.own ? Qt.rgba(1, 1, 1, 0.6) : Theme.withAlpha(Theme.secondaryLabel, 0.8)
            Accessible.ignored: true
        }
        Loader {
            active: root.look.deliveryMark !== "none"
            visible: active
            width: implicitWidth
            height: implicitHeight
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: Item {
                id: mark
                objectName: "deliveryMark"
                readonly property string kind: root.look.deliveryMark
                implicitWidth: mark.kind === "read" ? 12 : 8
                implicitHeight: 8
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
    }
    Loader {
        id: reactionsLoader
        active: root.look.showsReactions
        visible: active
        width: implicitWidth
        height: implicitHeight
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: ReactionsDisplay {
            objectName: "reactions"
            reactions: root.reactions
            isFromCurrentUser: root.own
            onToggle: emoji => root.toggle(emoji)
            onToggleCustom: id => root.toggleCustom(id)
        }
    }
}
