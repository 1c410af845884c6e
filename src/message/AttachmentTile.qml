pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Images
import Zelk.Message

// One attachment: the picture, its local thumbnail while it uploads, a
// placeholder strip, or a video's poster under the play badge. A click
// always reports the attachment.
Item {
    id: root
    required property var attachment
    required property bool isFromCurrentUser
    // The size the picture is built for.
    required property size contentSize
    property real radius: 8
    readonly property real contentHeight: tileImage.imageSize.width > 0
                                          ? root.width * tileImage.imageSize.height / tileImage.imageSize.width : 40

    signal imageTap(var attachment)

    readonly property var tile: MessageAttachmentsLayout.tileFor(root.attachment)
    readonly property var colors: MessageAttachmentsLayout.colorsFor(root.isFromCurrentUser, Theme.controlBackground,
                                                                     Theme.secondaryLabel)

    Accessible.role: Accessible.Button
    Accessible.name: root.attachment.type === "VIDEO" ? qsTr("Video %1").arg(root.attachment.filename || "")
                                                     : qsTr("Image %1").arg(root.attachment.filename || "")
    Accessible.onPressAction: root.tap()

    function tap() {
        root.imageTap(root.attachment)
    }

    Component {
        id: loadingStrip
        PlaceholderStrip {
            objectName: "loadingStrip"
            symbol: "photo"
            label: "Loading..."
            colors: root.colors
            radius: root.radius
        }
    }
    Component {
        id: videoPlaceholder
        Rectangle {
            objectName: "videoPlaceholder"
            color: root.colors.videoFill
            radius: root.radius
            Icon {
                anchors.centerIn: parent
                name: "video.fill"
                size: 20
                color: root.colors.videoIcon
            }
        }
    }

    // Remote picture, or a video's poster.
    CachedAsyncImage {
        id: tileImage
        objectName: "tileImage"
        anchors.fill: parent
        visible: root.tile.kind === AttachmentTile.RemoteImage
                 || (root.tile.kind === AttachmentTile.Video && root.tile.source.length > 0)
        url: visible ? root.tile.source : ""
        targetSize: root.contentSize
        contentMode: CachedAsyncImage.Fill
        radius: root.radius
        placeholder: root.tile.kind === AttachmentTile.Video ? videoPlaceholder : loadingStrip
    }
    Loader {
        anchors.fill: parent
        active: root.tile.kind === AttachmentTile.Video && root.tile.source.length === 0
        sourceComponent: videoPlaceholder
    }

    // A message still being sent.
    Image {
        objectName: "localThumbnail"
        anchors.fill: parent
        visible: root.tile.kind === AttachmentTile.LocalThumbnail
        source: visible ? root.tile.source : ""
        fillMode: Image.PreserveAspectCrop
        asynchronous: false
        clip: true
    }
    Item {
        objectName: "uploadBadge"
        visible: root.tile.kind === AttachmentTile.LocalThumbnail
        width: 14
        height: 14
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 6
        SoftShadow {
            anchors.fill: parent
            radius: 7
            blur: 4
            color: Qt.rgba(0, 0, 0, 0.33)
        }
        Icon {
            anchors.fill: parent
            name: "arrow.up.circle.fill"
            size: 14
            color: "white"
        }
    }
    Loader {
        anchors.fill: parent
        active: root.tile.kind === AttachmentTile.Uploading
        sourceComponent: PlaceholderStrip {
            objectName: "uploadingStrip"
            symbol: "arrow.up.circle"
            label: "Uploading..."
            colors: root.colors
            radius: root.radius
        }
    }

    // The play badge.
    Rectangle {
        objectName: "playBadge"
        visible: root.tile.kind === AttachmentTile.Video
        anchors.centerIn: parent
        width: 40
        height: 40
        radius: 20
        color: Qt.rgba(0, 0, 0, 0.5)
        Icon {
            anchors.centerIn: parent
            anchors.horizontalCenterOffset: 2
            name: "play.fill"
            size: 16
            color: "white"
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        hoverEnabled: true
        onClicked: root.tap()
    }
}
