import QtQuick
import Zelk.Ui
import Zelk.Message

// The quoted message at the top of a reply: its author, one line of its
// text (or the photo label) and its thumbnail. A click asks for a jump.
Item {
    id: root
    // A Tab stop inside its message while the message has the keys (see
    // MessageBubble.stepKeys).
    readonly property bool messageKeyStop: true
    Accessible.focusable: true
    Keys.onReturnPressed: root.tap()
    Keys.onEnterPressed: root.tap()
    Keys.onSpacePressed: root.tap()
    Accessible.onPressAction: root.tap()
    required property var replyInfo
    required property bool isFromCurrentUser
    signal tap

    readonly property bool own: root.isFromCurrentUser
    readonly property var line: BubblePresenter.previewLine(root.replyInfo)
    readonly property url thumbnail: BubblePresenter.imageSource(root.replyInfo.thumbnailUrl)
    readonly property bool hasThumbnail: root.line.kind === "photo"
                                         || (root.replyInfo.thumbnailUrl !== undefined && root.replyInfo.thumbnailUrl !== null
                                             && String(root.replyInfo.thumbnailUrl).length > 0)
    readonly property real thumbnailWidth: root.hasThumbnail ? 4 + 30 + 6 : 0

    // The texts' own widths: the row's would follow the width it was given.
    implicitWidth: 3 + 16 + Math.max(author.implicitWidth,
                                     previewText.implicitWidth + (root.line.kind === "photo" ? 13 : 0))
                   + root.thumbnailWidth
    implicitHeight: Math.max(texts.implicitHeight + 8, root.hasThumbnail ? 38 : 0)

    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Reply to %1: %2").arg(root.replyInfo.authorName || "").arg(root.line.text)

    Rectangle {
        anchors.fill: parent
        radius: 4
        color: root.own ? Qt.rgba(1, 1, 1, hover.hovered ? 0.15 : 0.10)
                        : Theme.withAlpha(Theme.controlBackground, hover.hovered ? 0.8 : 0.6)
        Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.OutCubic } }
    }
    Rectangle {
        width: 3
        height: parent.height
        radius: 1.5
        color: root.own ? Qt.rgba(1, 1, 1, 0.5) : Theme.accentOrange
    }
    Column {
        id: texts
        x: 3 + 8
        y: 4
        width: root.width - x - 8 - root.thumbnailWidth
        spacing: 2
        Text {
            id: author
            width: parent.width
            text: root.replyInfo.authorName || ""
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: root.own ? Qt.rgba(1, 1, 1, 0.9) : Theme.accentOrange
        }
        Row {
            id: preview
            width: parent.width
            spacing: 3
            readonly property color tint: root.own ? Qt.rgba(1, 1, 1, 0.7) : Theme.secondaryLabel
            Icon {
                objectName: "quotePhotoIcon"
                visible: root.line.kind === "photo"
                anchors.verticalCenter: parent.verticalCenter
                name: "photo.fill"
                size: 10
                color: preview.tint
            }
            Text {
                id: previewText
                objectName: "quotePreviewLine"
                width: parent.width - (root.line.kind === "photo" ? 13 : 0)
                text: root.line.text
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 12
                color: preview.tint
            }
        }
    }
    // The placeholder stays under the picture until it is there.
    Rectangle {
        visible: root.hasThumbnail && thumb.status !== CachedAsyncImage.Ready
        anchors.fill: thumb
        radius: 4
        color: root.own ? Qt.rgba(1, 1, 1, 0.1) : Theme.controlBackground
    }
    CachedAsyncImage {
        id: thumb
        objectName: "quoteThumbnail"
        visible: root.hasThumbnail
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        width: 30
        height: 30
        radius: 4
        url: root.thumbnail
        targetSize: Qt.size(30, 30)
        contentMode: CachedAsyncImage.Fill
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: root.tap() }
    FocusRing {
        visible: root.activeFocus
        radius: 4 + gap
    }
}
