pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Images
import Zelk.Message

// A conversation's media: the first page of its pictures and videos as a
// grid of thumbnails, loaded once it is first shown.
Rectangle {
    id: root
    property string channelId
    // Loads on first showing.
    property bool isShown: true
    signal close()
    signal attachmentTap(var attachment)

    color: Theme.windowBackground
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Media")

    MediaGalleryModel {
        id: media
        channelId: root.channelId
    }
    onIsShownChanged: if (isShown) media.load()
    Component.onCompleted: if (isShown) media.load()

    Item {
        id: bar
        width: parent.width
        height: 46
        PlainText {
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("MEDIA")
            font.family: Theme.mono13Bold.family
            font.pixelSize: Theme.mono13Bold.pixelSize
            font.bold: true
            font.letterSpacing: 1
            color: Theme.primaryLabel
        }
        Item {
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            Icon {
                anchors.centerIn: parent
                name: "xmark"
                size: 11
                color: Theme.secondaryLabel
            }
            Pressable {
                objectName: "mediaGalleryClose"
                label: qsTr("Close media")
                onActivated: root.close()
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.separatorLine
        }
    }

    GridView {
        id: grid
        objectName: "mediaGrid"
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 8
        clip: true
        cellWidth: Math.floor(width / 3)
        cellHeight: cellWidth
        model: media
        boundsBehavior: Flickable.StopAtBounds
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Media")
        delegate: Item {
            id: tile
            required property var attachment
            required property string thumbnail
            required property bool isVideo
            width: grid.cellWidth
            height: grid.cellHeight
            Accessible.role: Accessible.Button
            Accessible.name: tile.isVideo ? qsTr("Video") : qsTr("Picture")
            Accessible.onPressAction: root.attachmentTap(tile.attachment)
            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                radius: Metrics.radiusS
                color: Theme.controlBackground
                CachedAsyncImage {
                    anchors.fill: parent
                    url: tile.thumbnail
                    targetSize: Qt.size(width, height)
                    contentMode: CachedAsyncImage.Fill
                    radius: Metrics.radiusS
                }
                Icon {
                    anchors.centerIn: parent
                    visible: tile.isVideo
                    name: "play.fill"
                    size: 16
                    color: "white"
                }
            }
            TapHandler { onTapped: root.attachmentTap(tile.attachment) }
        }
    }

    PlainText {
        anchors.centerIn: grid
        visible: !media.isLoading && media.count === 0
        text: media.loadError.length > 0 ? media.loadError : qsTr("No media yet")
        font: Theme.caption11
        color: Theme.secondaryLabel
    }
    Spinner {
        anchors.centerIn: grid
        visible: media.isLoading
        size: 20
        color: Theme.secondaryLabel
        Accessible.role: Accessible.Animation
        Accessible.name: qsTr("Loading media")
    }
}
