pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zelk.Ui
import Zelk.Message

// A conversation's pictures and videos as a grid of square tiles, a page at
// a time: the next one when the last tile comes into view.
Rectangle {
    id: root
    property string channelId
    signal close()
    signal attachmentTap(var attachment)

    // The client the pages go through.
    property QtObject client: null
    // The chat screen's model, whose first page came with the screen;
    // alone, the view makes and loads its own. Tests reach it here.
    property MediaGalleryModel source: null
    readonly property MediaGalleryModel model: root.source ? root.source : own

    color: Theme.windowBackground
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Media")

    MediaGalleryModel {
        id: own
        objectName: "mediaGalleryModel"
        client: root.source ? null : root.client
        channelId: root.source ? "" : root.channelId
    }
    Component.onCompleted: if (!root.source) own.loadInitial()

    Rectangle {
        id: header
        width: parent.width
        height: closeRow.height + titleBlock.height
        color: Theme.windowBackground

        Item {
            id: closeRow
            width: parent.width
            height: 12 + 30 + 4
            Rectangle {
                x: parent.width - 16 - width
                y: 12
                width: 30
                height: 30
                radius: 15
                color: Theme.controlBackground
                Icon {
                    anchors.centerIn: parent
                    name: "xmark"
                    size: 12
                    color: Theme.secondaryLabel
                }
                Pressable {
                    objectName: "mediaGalleryClose"
                    label: qsTr("Close media")
                    ringRadius: 15
                    onActivated: root.close()
                }
            }
        }
        Column {
            id: titleBlock
            anchors.top: closeRow.bottom
            x: 16
            width: parent.width - 32
            spacing: 4
            bottomPadding: 12
            PlainText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Media")
                font.pixelSize: Type.subhead
                font.weight: Font.DemiBold
                color: Theme.primaryLabel
            }
            PlainText {
                objectName: "mediaCount"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("%1 items").arg(root.model.count)
                font.pixelSize: Type.footnote
                color: Theme.secondaryLabel
            }
        }
    }
    Rectangle {
        id: divider
        anchors.top: header.bottom
        width: parent.width
        height: 1
        color: Theme.separatorLine
    }

    Item {
        id: content
        anchors.top: divider.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        Spinner {
            objectName: "mediaLoading"
            anchors.centerIn: parent
            visible: root.model.content === MediaGalleryModel.Loading
            size: 20
            color: Theme.secondaryLabel
            Accessible.role: Accessible.Animation
            Accessible.name: qsTr("Loading media")
        }

        Column {
            objectName: "mediaEmpty"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            spacing: 8
            visible: root.model.content === MediaGalleryModel.Empty
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "photo.on.rectangle.angled"
                size: 28
                color: Theme.withAlpha(Theme.secondaryLabel, 0.5)
                Accessible.ignored: true
            }
            PlainText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("No media yet")
                font.family: Theme.monoFamily
                font.pixelSize: Type.small
                color: Theme.secondaryLabel
            }
        }

        GridView {
            id: grid
            objectName: "mediaGrid"
            readonly property var layout: root.model.gridFor(content.width)
            visible: root.model.content === MediaGalleryModel.List
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.topMargin: layout.padding
            // The grid sits centred; a cell holds a tile and the gap after it.
            x: (content.width - layout.contentWidth) / 2
            width: layout.columns * cellWidth
            cellWidth: layout.tileSide + layout.spacing
            cellHeight: layout.tileSide + layout.spacing
            // Tiles are made only as they come into view, so the last one's
            // arrival is the signal for the next page.
            cacheBuffer: 0
            clip: true
            model: root.model
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { x: content.width - grid.x - width }
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Media")
            // Room below the last row for the next page's indicator. Not a
            // footer: the view cannot make one from this bound file.
            bottomMargin: root.model.isLoading ? 12 + 16 + 12 : layout.padding
            delegate: MediaGalleryTile {
                width: grid.layout.tileSide
                height: grid.layout.tileSide
                onTapped: attachment => root.attachmentTap(attachment)
                Component.onCompleted: root.model.loadMoreIfNeeded(attachmentId)
            }

            Spinner {
                objectName: "mediaLoadingMore"
                parent: grid.contentItem
                x: (grid.width - grid.layout.spacing - width) / 2
                y: grid.originY + grid.contentHeight + 12
                visible: root.model.isLoading && grid.count > 0
                size: 16
                color: Theme.secondaryLabel
                Accessible.role: Accessible.Animation
                Accessible.name: qsTr("Loading more media")
            }
        }
    }

}
