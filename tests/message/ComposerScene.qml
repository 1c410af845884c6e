import QtQuick
import Zelk.Ui
import Zelk.Message

// The composer in a bare window, with what the chat screen stacks above it
// and the small animated views beside it.
Rectangle {
    id: root
    required property ChatInputController controller
    property var replyMessage
    property bool replying: false
    property bool editing: false
    property var attachments: []
    property var typists: []
    property QtObject conversation: null
    property bool showSmallViews: false

    width: 640
    height: 520
    color: Theme.windowBackground

    Row {
        objectName: "smallViews"
        visible: root.showSmallViews
        x: 24
        y: 24
        spacing: 24
        OnlineStatusIndicator { objectName: "presenceOnline"; isOnline: true; size: 10; showPulse: true }
        OnlineStatusIndicator { objectName: "presenceOffline"; isOnline: false; size: 10; showPulse: true }
        TintedSpinner { objectName: "tintedSpinner"; color: Theme.accentOrange; size: 32; lineWidth: 2.5 }
        TypingDotsView { dotColor: Theme.accentOrange; dotSize: 6 }
        AnimatedSendButton { objectName: "standaloneSend"; model: SendButtonModel { isEnabled: true } }
        AnimatedSendButton { model: SendButtonModel { isEnabled: false } }
    }

    Column {
        objectName: "composerStack"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        TypingIndicator {
            objectName: "typingLine"
            width: parent.width
            visible: root.typists.length > 0
            userIds: root.typists
            conversation: root.conversation
        }
        EditBanner {
            objectName: "editBanner"
            width: parent.width
            visible: root.editing
        }
        ReplyBanner {
            objectName: "replyBanner"
            width: parent.width
            visible: root.replying && !root.editing
            message: root.replyMessage
        }
        AttachmentPreviewStrip {
            objectName: "attachmentStrip"
            width: parent.width
            visible: root.attachments.length > 0
            attachments: root.attachments
        }
        ChatInput {
            objectName: "chatInput"
            width: parent.width
            controller: root.controller
        }
    }
}
