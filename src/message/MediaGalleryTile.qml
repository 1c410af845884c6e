import QtQuick
import Zelk.Ui

// One square of the media grid: the picture filled, a play badge on videos,
// a faint white veil under the pointer.
Item {
    id: root
    required property var attachment
    required property string attachmentId
    required property string imageUrl
    required property bool isVideo
    readonly property bool isHovered: press.containsMouse
    signal tapped(var attachment)

    readonly property real radius: 2

    Rectangle {
        objectName: "tilePlaceholder"
        anchors.fill: parent
        radius: root.radius
        color: Theme.controlBackground
        visible: picture.status !== CachedAsyncImage.Ready
        Icon {
            anchors.centerIn: parent
            name: root.isVideo ? "video.fill" : "photo.fill"
            size: 16
            color: Theme.withAlpha(Theme.secondaryLabel, 0.4)
        }
    }
    CachedAsyncImage {
        id: picture
        objectName: "tileImage"
        anchors.fill: parent
        url: root.imageUrl
        targetSize: Qt.size(140, 140)
        contentMode: CachedAsyncImage.Fill
        radius: root.radius
    }
    Item {
        objectName: "videoBadge"
        visible: root.isVideo
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 4
        width: 18
        height: 18
        // Its shadow, a dark halo a point lower: no shader needed.
        SoftShadow {
            anchors.fill: parent
            anchors.topMargin: 1
            anchors.bottomMargin: -1
            radius: width / 2
            blur: 4
            steps: 4
            color: Qt.rgba(0, 0, 0, 0.5)
        }
        Icon {
            name: "play.circle.fill"
            size: 18
            color: "white"
        }
    }
    Rectangle {
        objectName: "hoverVeil"
        anchors.fill: parent
        radius: root.radius
        color: Qt.rgba(1, 1, 1, 0.05)
        visible: root.isHovered
    }
    Pressable {
        id: press
        label: root.isVideo ? qsTr("Video %1").arg(root.attachment.filename || "")
                            : qsTr("Image %1").arg(root.attachment.filename || "")
        ringRadius: root.radius
        onActivated: root.tapped(root.attachment)
    }
}
