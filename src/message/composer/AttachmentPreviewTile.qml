import QtQuick
import QtQuick.Controls.Basic
import Zelk.Ui
import Zelk.Message

// One staged picture or video: its thumbnail, a spinner while it uploads, a
// red mark when the upload failed, and a button that removes it.
Item {
    id: root
    // A StagedAttachment, observed: the tile follows its upload.
    required property QtObject attachment
    signal remove()
    // Its remove button, the tile's one stop.
    readonly property Item removeStop: removePress
    property bool isRemoveHovered: false
    readonly property bool isVideo: attachment?.isVideo ?? false
    readonly property bool isUploading: attachment?.isUploading ?? false
    readonly property string uploadError: attachment?.uploadError ?? ""
    readonly property bool hasThumbnail: attachment?.hasThumbnail ?? false

    width: 64
    height: 64
    Accessible.role: Accessible.Graphic
    Accessible.name: attachment?.filename ?? ""

    Rectangle {
        id: picture
        anchors.fill: parent
        radius: 6
        color: Theme.controlBackground
        FilledImage {
            id: thumbnail
            objectName: "tileThumbnail"
            anchors.fill: parent
            radius: picture.radius
            visible: root.hasThumbnail
        }
        Binding {
            target: thumbnail
            property: "image"
            value: root.attachment?.thumbnail ?? thumbnail.image
        }
        Icon {
            objectName: "tilePlaceholder"
            anchors.centerIn: parent
            visible: !root.hasThumbnail
            name: root.isVideo ? "video.fill" : "photo.fill"
            size: 20
            color: Theme.secondaryLabel
        }
    }
    // Drawn over the picture so the rounded corners stay clean.
    Rectangle {
        anchors.fill: parent
        radius: 6
        color: "transparent"
        border.width: 1
        border.color: Theme.withAlpha(Theme.separatorLine, 0.3)
    }

    Rectangle {
        objectName: "tileUploading"
        anchors.fill: parent
        radius: 6
        visible: root.isUploading
        color: Qt.rgba(0, 0, 0, 0.4)
        Spinner {
            anchors.centerIn: parent
            size: 20
            scale: 0.7
            color: "white"
        }
    }

    Rectangle {
        objectName: "tileFailed"
        anchors.fill: parent
        radius: 6
        visible: root.uploadError.length > 0
        color: Theme.withAlpha(Theme.statusRed, 0.3)
        ToolTip.visible: failedHover.hovered
        ToolTip.text: ComposerStrings.uploadFailed(root.uploadError)
        Column {
            anchors.centerIn: parent
            spacing: 2
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "exclamationmark.triangle.fill"
                size: 14
                color: Theme.statusRed
            }
            Text {
                objectName: "tileFailedLabel"
                anchors.horizontalCenter: parent.horizontalCenter
                text: ComposerStrings.failed
                font.family: Theme.mono11.family
                font.pixelSize: 8
                font.weight: Font.Medium
                color: Theme.statusRed
            }
        }
        HoverHandler { id: failedHover }
    }

    Item {
        objectName: "tilePlay"
        visible: root.isVideo
        x: 4
        y: parent.height - height - 4
        width: 14
        height: 14
        Rectangle {
            anchors.centerIn: parent
            width: 16
            height: 16
            radius: 8
            color: Qt.rgba(0, 0, 0, 0.33)
        }
        Icon {
            anchors.centerIn: parent
            name: "play.circle.fill"
            size: 14
            color: "white"
        }
    }

    Item {
        id: removeButton
        objectName: "tileRemove"
        width: 20
        height: 20
        x: parent.width - width + 6
        y: -6
        scale: root.isRemoveHovered ? 1.15 : 1.0
        Behavior on scale { NumberAnimation { duration: Motion.quickEase.duration; easing.type: Easing.OutCubic } }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: root.isRemoveHovered ? Theme.statusRed : Qt.rgba(0, 0, 0, 0.6)
            Behavior on color { ColorAnimation { duration: Motion.quickEase.duration } }
        }
        Icon {
            anchors.centerIn: parent
            name: "xmark"
            size: 9
            weight: Font.Bold
            color: "white"
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor; onHoveredChanged: root.isRemoveHovered = hovered }
        // A stop of its own, so a staged file can be taken back by keyboard.
        Pressable {
            id: removePress
            objectName: "tileRemovePress"
            label: qsTr("Remove attachment")
            ringRadius: 13
            onActivated: root.remove()
        }
    }
}
