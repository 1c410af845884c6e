pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Message

// One attachment: the picture, its local thumbnail while it uploads, a
// placeholder strip, or a video's poster under the play badge. A click
// always reports the attachment.
Item {
    id: root
    // A Tab stop inside its message while the message has the keys (see
    // MessageBubble.stepKeys).
    readonly property bool messageKeyStop: true
    Accessible.focusable: true
    Keys.onReturnPressed: root.tap()
    Keys.onEnterPressed: root.tap()
    Keys.onSpacePressed: root.tap()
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
    Accessible.name: root.tile.isVideo ? qsTr("Video %1").arg(root.attachment.filename || "")
                                                     : qsTr("Image %1").arg(root.attachment.filename || "")
    Accessible.onPressAction: root.tap()

    function tap() {
        root.imageTap(root.attachment)
    }

    // Remote picture, or a video's poster.
    CachedAsyncImage {
        id: tileImage
        objectName: "tileImage"
        anchors.fill: parent
        visible: root.tile.isRemoteImage
                 || (root.tile.isVideo && root.tile.source.length > 0)
        url: visible ? root.tile.source : ""
        targetSize: root.contentSize
        contentMode: CachedAsyncImage.Fill
        radius: root.radius
    }
    // Until the picture is there (and when it never comes).
    readonly property bool waiting: tileImage.visible && tileImage.status !== CachedAsyncImage.Ready
    PlaceholderStrip {
        objectName: "loadingStrip"
        anchors.fill: parent
        visible: root.waiting && root.tile.isRemoteImage
        symbol: "photo"
        label: "Loading..."
        colors: root.colors
        radius: root.radius
    }
    Rectangle {
        objectName: "videoPlaceholder"
        anchors.fill: parent
        visible: root.tile.isVideo && (root.tile.source.length === 0 || root.waiting)
        color: root.colors.videoFill
        radius: root.radius
        Icon {
            anchors.centerIn: parent
            name: "video.fill"
            size: 20
            color: root.colors.videoIcon
        }
    }

    // A message still being sent.
    FilledImage {
        objectName: "localThumbnail"
        anchors.fill: parent
        visible: root.tile.isLocalThumbnail
        source: visible ? root.tile.source : ""
        radius: root.radius
    }
    Item {
        objectName: "uploadBadge"
        visible: root.tile.isLocalThumbnail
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
    PlaceholderStrip {
        objectName: "uploadingStrip"
        anchors.fill: parent
        visible: root.tile.isUploading
        symbol: "arrow.up.circle"
        label: "Uploading..."
        colors: root.colors
        radius: root.radius
    }

    // The play badge.
    Rectangle {
        objectName: "playBadge"
        visible: root.tile.isVideo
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
    FocusRing {
        visible: root.activeFocus
        radius: root.radius + gap
    }
}
