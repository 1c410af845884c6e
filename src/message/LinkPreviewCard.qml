import QtQuick
import Zelk.Ui
import Zelk.Message

// A link's preview as the server sent it: the page's picture, site name,
// title and description beside an accent bar. A click opens the link.
Item {
    id: root
    // A Tab stop inside its message while the message has the keys (see
    // MessageBubble.stepKeys).
    readonly property bool messageKeyStop: true
    Accessible.focusable: true
    Keys.onReturnPressed: BubblePresenter.openLink(root.preview.url || "")
    Keys.onEnterPressed: BubblePresenter.openLink(root.preview.url || "")
    Keys.onSpacePressed: BubblePresenter.openLink(root.preview.url || "")
    Accessible.onPressAction: BubblePresenter.openLink(root.preview.url || "")
    required property var preview
    required property bool isFromCurrentUser

    readonly property bool own: root.isFromCurrentUser
    // A picture without a usable address gets no area at all; one that
    // fails to load keeps its placeholder.
    readonly property bool hasImage: BubblePresenter.hasPreviewImage(root.preview.image)
    readonly property real textWidth: Math.max(siteName.implicitWidth, title.implicitWidth, description.implicitWidth)

    implicitWidth: 3 + Math.min(270, Math.max(root.hasImage ? 270 : 0, root.textWidth + 16))
    implicitHeight: column.implicitHeight

    Accessible.role: Accessible.Link
    Accessible.name: root.preview.title || root.preview.url || ""

    Rectangle {
        anchors.fill: parent
        radius: 4
        color: root.own ? Qt.rgba(1, 1, 1, hover.hovered ? 0.12 : 0.06)
                        : Theme.withAlpha(Theme.primaryLabel, hover.hovered ? 0.06 : 0.03)
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.InOutQuad } }
    }
    Rectangle {
        width: 3
        height: parent.height
        radius: 1.5
        color: root.own ? Qt.rgba(1, 1, 1, 0.6) : Theme.accentOrange
    }
    Column {
        id: column
        x: 3
        width: root.width - 3
        CachedAsyncImage {
            id: picture
            objectName: "linkImage"
            visible: root.hasImage
            width: Math.min(270, parent.width)
            // The same height loading or loaded: a picture arriving must not
            // move the rows of a list.
            height: visible ? 140 : 0
            url: BubblePresenter.imageSource(root.preview.image)
            targetSize: Qt.size(270, 140)
            contentMode: CachedAsyncImage.Fill
            // The placeholder stays until the picture is there.
            Rectangle {
                visible: picture.status !== CachedAsyncImage.Ready
                anchors.fill: parent
                color: root.own ? Qt.rgba(1, 1, 1, 0.08) : Theme.controlBackground
                Spinner {
                    anchors.centerIn: parent
                    visible: picture.status === CachedAsyncImage.Loading
                    size: 12
                    color: root.own ? "white" : Theme.secondaryLabel
                }
            }
        }
        Column {
            x: 8
            width: parent.width - 16
            topPadding: 6
            bottomPadding: 6
            spacing: 2
            Text {
                id: siteName
                visible: text.length > 0
                width: parent.width
                text: root.preview.siteName || ""
                textFormat: Text.PlainText
                Accessible.ignored: true
                wrapMode: Text.Wrap
                font.pixelSize: 11
                font.weight: Font.Medium
                color: root.own ? Qt.rgba(1, 1, 1, 0.5) : Theme.secondaryLabel
            }
            Text {
                id: title
                objectName: "linkTitle"
                visible: text.length > 0
                width: parent.width
                text: root.preview.title || ""
                textFormat: Text.PlainText
                Accessible.ignored: true
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: root.own ? Qt.rgba(1, 1, 1, 0.95) : Theme.primaryLabel
            }
            Text {
                id: description
                objectName: "linkDescription"
                visible: text.length > 0
                width: parent.width
                text: root.preview.description || ""
                textFormat: Text.PlainText
                Accessible.ignored: true
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font.pixelSize: 12
                color: root.own ? Qt.rgba(1, 1, 1, 0.6) : Theme.secondaryLabel
            }
        }
    }
    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler { onTapped: BubblePresenter.openLink(root.preview.url || "") }
    FocusRing {
        visible: root.activeFocus
        radius: 4 + gap
    }
}
