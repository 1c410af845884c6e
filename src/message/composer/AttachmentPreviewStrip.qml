pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Message

// The staged attachments in a row that scrolls sideways, above the composer.
Rectangle {
    id: root
    // StagedAttachment objects in the chat view model's order.
    property var attachments: []
    signal remove(QtObject attachment)

    implicitHeight: 64 + 16
    implicitWidth: 480
    color: Theme.withAlpha(Theme.controlBackground, 0.5)
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Attachments")

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.separatorLine
        z: 1
    }
    // A list rather than a row, so a removed tile can fade while the ones
    // after it close the gap; rows are keyed by the object, so a new list
    // keeps the tiles that stay, with their hover.
    ListView {
        id: tiles
        objectName: "attachmentTiles"
        anchors.fill: parent
        orientation: ListView.Horizontal
        spacing: 8
        leftMargin: 16
        rightMargin: 16
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        model: AttachmentStripModel { attachments: root.attachments }
        // Keys on a tile's button as it goes move to a neighbour's, else to
        // the window's home (the field), not to this unnamed list.
        function keysLeave(stop: Item) {
            for (const forward of [true, false]) {
                const next = stop.nextItemInFocusChain(forward)
                if (next && next !== stop && next.objectName === stop.objectName) {
                    WindowKeys.place(next)
                    return
                }
            }
            WindowKeys.goHome(tiles)
        }
        delegate: Item {
            id: slot
            required property QtObject attachment
            width: 64
            height: tiles.height
            AttachmentPreviewTile {
                id: tile
                y: 8
                attachment: slot.attachment
                onRemove: {
                    if (tile.removeStop.activeFocus)
                        tiles.keysLeave(tile.removeStop)
                    root.remove(slot.attachment)
                }
            }
        }
        remove: Transition {
            NumberAnimation {
                property: "opacity"
                to: 0
                duration: Motion.standardEase.duration
                easing.type: Motion.standardEase.type
            }
        }
        removeDisplaced: Transition {
            NumberAnimation {
                property: "x"
                duration: Motion.standardEase.duration
                easing.type: Motion.standardEase.type
            }
        }
    }
}
