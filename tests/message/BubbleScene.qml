pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Message

// Rows of bubbles from plain maps, with what their hooks report and a
// catcher below everything for clicks that pass through.
Rectangle {
    id: root
    property var rows: []
    property bool isGroupChat: true
    property int width_: 560
    property var menuFrames: []
    property var quoteTaps: []
    property var reactions: []
    property var customReactions: []
    property int pressesBelow: 0
    color: Theme.windowBackground
    width: root.width_
    height: column.implicitHeight + 32

    MouseArea {
        objectName: "below"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: root.pressesBelow += 1
    }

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
                showDateSeparator: !!modelData.divider
                isHighlighted: !!modelData.highlighted
                messageIndex: index
                isGroupChat: root.isGroupChat
                maxBubbleWidth: Math.min(420, Math.max(200, 0.65 * column.width))
                onMenuOpen: frame => root.menuFrames = root.menuFrames.concat([frame])
                onQuoteTap: id => root.quoteTaps = root.quoteTaps.concat([id])
                onReaction: emoji => root.reactions = root.reactions.concat([emoji])
                onCustomReaction: emoji => root.customReactions = root.customReactions.concat([emoji.id])
            }
        }
    }
}
