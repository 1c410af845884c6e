import QtQuick
import Zelk.Ui
import Zelk.Message

// The least of the message bubble the row needs: the text on its tint, the
// attachments above it, and the actions as signals. The bubble's own issue
// fills in the quote, link card, reactions, menu and highlight.
Item {
    id: root
    required property var message
    required property bool isFromCurrentUser
    property bool isGroupChat
    property bool isFirstInGroup
    property bool isLastOwnMessage
    property bool showTimestamp: true
    property bool isNewMessage
    property bool isHighlighted
    property bool isChannelAdmin
    property string currentUserId
    required property real maxBubbleWidth

    signal reaction(string emoji)
    signal customReaction(var emoji)
    signal reply
    signal edit
    signal deleteMessage
    signal quoteTap(string messageId)
    signal imageTap(var attachment)
    signal menuOpen(rect frame)
    signal menuClose

    readonly property var attachments: root.message.attachments || []
    readonly property bool hasAttachments: root.attachments.length > 0
    readonly property string text: root.message.text || ""

    implicitHeight: bubble.height

    Rectangle {
        id: bubble
        objectName: "bubble"
        anchors.right: root.isFromCurrentUser ? parent.right : undefined
        anchors.left: root.isFromCurrentUser ? undefined : parent.left
        width: Math.min(root.maxBubbleWidth,
                        Math.max(root.hasAttachments ? attachmentsView.implicitWidth + 16 : 0,
                                 body.implicitWidth + 24, footer.implicitWidth + 24))
        height: column.implicitHeight
        radius: 14
        color: root.isFromCurrentUser ? Theme.accentOrange : Theme.controlBackground
        border.width: root.isFromCurrentUser ? 0 : 1
        border.color: Theme.withAlpha(Theme.separatorLine, 0.6)
        Accessible.role: Accessible.StaticText
        Accessible.name: root.text

        Column {
            id: column
            width: parent.width
            topPadding: root.hasAttachments ? 0 : 8
            bottomPadding: 6

            Item {
                visible: root.hasAttachments
                width: parent.width
                height: visible ? attachmentsView.implicitHeight + 16 : 0
                MessageAttachmentsView {
                    id: attachmentsView
                    x: 8
                    y: 8
                    width: implicitWidth
                    height: implicitHeight
                    attachments: root.attachments
                    maxWidth: root.maxBubbleWidth - 16
                    isFromCurrentUser: root.isFromCurrentUser
                    onImageTap: attachment => root.imageTap(attachment)
                }
            }
            Text {
                id: body
                visible: root.text.length > 0
                x: 12
                width: Math.min(implicitWidth, root.maxBubbleWidth - 24)
                text: root.text
                wrapMode: Text.Wrap
                font.pixelSize: Type.callout
                color: root.isFromCurrentUser ? "white" : Theme.primaryLabel
            }
            MonoText {
                id: footer
                visible: root.showTimestamp
                x: parent.width - width - 12
                text: root.message.timeText || ""
                font.pixelSize: Type.micro
                color: root.isFromCurrentUser ? Qt.rgba(1, 1, 1, 0.7) : Theme.secondaryLabel
            }
        }
    }
}
