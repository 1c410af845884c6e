import QtQuick
import Zelk.Ui
import Zelk.Message

// The strip above the composer while a message is being answered: who wrote
// it, its thumbnail and a line of it, and a button that drops the reply.
Item {
    id: root
    // A Message, or the chat view model's optional one.
    property var message
    signal cancel()
    readonly property ReplyBannerModel model: bannerModel
    property bool isHovered: false

    implicitHeight: Math.max(texts.implicitHeight, 46)
    implicitWidth: 480
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Replying to %1").arg(bannerModel.authorName)

    ReplyBannerModel { id: bannerModel; message: root.message }
    // Told as it opens, while the keys go to the composer.
    onVisibleChanged: if (visible) opened.say(root.Accessible.name)
    Announcement { id: opened }

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.withAlpha(Theme.accentOrange, 0.15)
    }

    Row {
        id: content
        x: 16
        height: root.height
        spacing: 0

        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "arrowshape.turn.up.left.fill"
            size: 14
            color: Theme.withAlpha(Theme.accentOrange, 0.5)
        }
        Item { width: 8; height: 1 }
        Rectangle {
            width: 3
            height: root.height
            color: Theme.accentOrange
        }
        Item { width: bannerModel.hasThumbnail ? 8 : 0; height: 1 }
        Rectangle {
            id: thumb
            objectName: "replyThumbnail"
            visible: bannerModel.hasThumbnail
            anchors.verticalCenter: parent.verticalCenter
            width: 34
            height: 34
            radius: 4
            color: Theme.controlBackground
            clip: true
            readonly property bool failed: picture.status === Image.Null || picture.status === Image.Error
            Image {
                id: picture
                objectName: "replyThumbnailImage"
                anchors.fill: parent
                asynchronous: true
                fillMode: Image.PreserveAspectCrop
                sourceSize.width: 68; sourceSize.height: 68
                source: bannerModel.thumbnailSource
                visible: status === Image.Ready
            }
            Icon {
                objectName: "replyThumbnailFailed"
                anchors.centerIn: parent
                visible: thumb.failed
                name: "photo"
                size: 10
                color: Theme.secondaryLabel
            }
        }
        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 8
            topPadding: 6
            bottomPadding: 6
            spacing: 2
            Text {
                objectName: "replyAuthor"
                text: bannerModel.authorName
                font.family: Theme.caption11.family
                font.pixelSize: Theme.caption11.pixelSize
                font.weight: Font.DemiBold
                color: Theme.accentOrange
                elide: Text.ElideRight
                width: Math.min(implicitWidth, root.width - 160)
            }
            Row {
                spacing: 4
                Icon {
                    objectName: "replySymbol"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: bannerModel.previewSymbol.length > 0
                    name: bannerModel.previewSymbol
                    size: 9
                    color: Theme.secondaryLabel
                }
                Text {
                    objectName: "replyPreview"
                    text: bannerModel.previewText
                    font: Theme.caption11
                    color: Theme.secondaryLabel
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, root.width - 180)
                }
            }
        }
    }

    Item {
        id: cancelButton
        objectName: "replyCancel"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 22
        height: 22
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Cancel reply")
        Accessible.onPressAction: root.cancel()
        scale: root.isHovered ? 1.2 : 1.0
        Behavior on scale { NumberAnimation { duration: Motion.quickEase.duration; easing.type: Easing.OutCubic } }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: root.isHovered ? Theme.statusRed : Theme.controlBackground
            Behavior on color { ColorAnimation { duration: Motion.quickEase.duration } }
        }
        Icon {
            anchors.centerIn: parent
            name: "xmark"
            size: 10
            weight: Font.Bold
            color: root.isHovered ? "white" : Theme.secondaryLabel
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor; onHoveredChanged: root.isHovered = hovered }
        TapHandler { onTapped: root.cancel() }
        activeFocusOnTab: true
        Keys.onReturnPressed: root.cancel()
        Keys.onEnterPressed: root.cancel()
        Keys.onSpacePressed: root.cancel()
        FocusRing {
            visible: cancelButton.activeFocus
            radius: width / 2 + gap
        }
    }
}
