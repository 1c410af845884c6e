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
    // Tests reach the model through it.
    readonly property alias model: media

    color: Theme.windowBackground
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Media")

    MediaGalleryModel {
        id: media
        objectName: "mediaGalleryModel"
        client: root.client
        channelId: root.channelId
    }
    // Each time the chat screen builds the panel: the first page anew.
    Component.onCompleted: media.loadInitial()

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
                text: qsTr("%1 items").arg(media.count)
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
            visible: media.content === MediaGalleryModel.Loading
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
            visible: media.content === MediaGalleryModel.Empty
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
            readonly property var layout: media.gridFor(content.width)
            visible: media.content === MediaGalleryModel.List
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
            model: media
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { x: content.width - grid.x - width }
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Media")
            // Room below the last row for the next page's indicator. Not a
            // footer: the view cannot make one from this bound file.
            bottomMargin: media.isLoading ? 12 + 16 + 12 : layout.padding
            delegate: MediaGalleryTile {
                width: grid.layout.tileSide
                height: grid.layout.tileSide
                onTapped: attachment => root.attachmentTap(attachment)
                Component.onCompleted: media.loadMoreIfNeeded(attachmentId)
            }

            Spinner {
                objectName: "mediaLoadingMore"
                parent: grid.contentItem
                x: (grid.width - grid.layout.spacing - width) / 2
                y: grid.originY + grid.contentHeight + 12
                visible: media.isLoading && grid.count > 0
                size: 16
                color: Theme.secondaryLabel
                Accessible.role: Accessible.Animation
                Accessible.name: qsTr("Loading more media")
            }
        }
    }

}
