pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Message

// Rows of a conversation from plain maps, as the chat list's roles give them.
Rectangle {
    id: root
    property var rows: []
    property bool isGroupChat: true
    property var lastTap: null
    color: Theme.windowBackground
    width: 560
    height: column.implicitHeight + 32

    Column {
        id: column
        x: 16
        y: 16
        width: root.width - 32
        spacing: 2
        Repeater {
            model: root.rows
            MessageRow {
                required property var modelData
                required property int index
                width: column.width
                message: modelData.message
                isFromCurrentUser: modelData.own
                isFirstInGroup: modelData.first
                isLastInGroup: modelData.last
                showDateSeparator: modelData.divider
                messageIndex: index
                isGroupChat: root.isGroupChat
                maxBubbleWidth: Math.min(420, Math.max(200, 0.65 * column.width))
                onImageTap: attachment => root.lastTap = attachment
            }
        }
    }
}
