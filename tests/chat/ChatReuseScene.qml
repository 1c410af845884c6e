import QtQuick
import Zelk.Ui
import Zelk.Message
import Zelk.Chat

// The chat list beside a fresh row of each of its messages: made once by a
// repeater, never reused, and so the measure of what a list row should be.
Rectangle {
    id: root
    required property ChatViewModel viewModel
    color: Theme.windowBackground

    ChatMessageList {
        id: messages
        objectName: "messageList"
        anchors.fill: parent
        viewModel: root.viewModel
        isGroupChat: true
    }

    // Beyond the window's right edge: laid out, never seen.
    Column {
        x: root.width + 100
        width: messages.listView.width
        Repeater {
            objectName: "freshRows"
            model: root.viewModel.messagesModel
            delegate: MessageRow {
                id: fresh
                required property string messageId
                required property string content
                required property string text
                required property var links
                required property string authorId
                required property var author
                required property var createdAt
                required property string timeText
                required property bool isOptimistic
                required property var reactions
                required property var replyTo
                required property var linkPreview
                required property var attachments
                required property bool isRead
                required property var editedAt
                required property int index

                x: 16
                width: messages.listView.width - 32
                message: ({
                    id: fresh.messageId, content: fresh.content, text: fresh.text, links: fresh.links,
                    authorId: fresh.authorId, author: fresh.author, createdAt: fresh.createdAt,
                    timeText: fresh.timeText, isOptimistic: fresh.isOptimistic, reactions: fresh.reactions,
                    replyTo: fresh.replyTo, linkPreview: fresh.linkPreview, attachments: fresh.attachments,
                    isRead: fresh.isRead, editedAt: fresh.editedAt
                })
                messageIndex: fresh.index
                isGroupChat: true
                currentUserId: root.viewModel.currentUserId
                maxBubbleWidth: messages.maxBubbleWidth
            }
        }
    }
}
