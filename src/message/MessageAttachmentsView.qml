pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Message

// A message's pictures and videos: one large, keeping its shape within
// bounds, or square tiles in two columns.
Item {
    id: root
    required property var attachments
    required property real maxWidth
    required property bool isFromCurrentUser

    signal imageTap(var attachment)

    readonly property real displayWidth: MessageAttachmentsLayout.displayWidthFor(root.maxWidth)
    readonly property bool isSingle: root.attachments.length === 1
    readonly property var single: root.isSingle ? MessageAttachmentsLayout.singleTile(root.maxWidth, root.attachments[0])
                                                : null
    readonly property var gridTile: MessageAttachmentsLayout.gridTileSize(root.maxWidth)

    implicitWidth: root.displayWidth
    implicitHeight: root.isSingle ? singleTile.height : grid.implicitHeight

    AttachmentTile {
        id: singleTile
        objectName: "singleTile"
        visible: root.isSingle
        width: root.displayWidth
        // Without dimensions the height follows the picture, at most 220.
        height: !root.single ? 0 : root.single.hasFixedHeight ? root.single.height
                               : Math.min(220, contentHeight)
        attachment: root.isSingle ? root.attachments[0] : ({})
        isFromCurrentUser: root.isFromCurrentUser
        contentSize: root.single ? root.single.content : Qt.size(0, 0)
        radius: 8
        onImageTap: attachment => root.imageTap(attachment)
    }

    Grid {
        id: grid
        visible: !root.isSingle
        columns: 2
        spacing: 4
        Repeater {
            model: root.isSingle ? [] : root.attachments
            AttachmentTile {
                required property var modelData
                objectName: "gridTile"
                width: root.gridTile.width
                height: root.gridTile.height
                attachment: modelData
                isFromCurrentUser: root.isFromCurrentUser
                contentSize: root.gridTile.content
                radius: 6
                onImageTap: attachment => root.imageTap(attachment)
            }
        }
    }
}
