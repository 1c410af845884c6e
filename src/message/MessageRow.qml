import QtQuick
import Zelk.Ui
import Zelk.Message

// The optional parts are loaded components, which Qt 6.4 will not make
// from a bound file; they reach this file's items by id.
// qmllint disable unqualified
// One row of the chat list: the day divider when the layout asks, the space
// before a new run, the avatar column of group chats, and the bubble. Every
// action of the bubble is passed on; a row nobody listens to does nothing.
// A scope, so that the list's keyboard focus lands on the bubble.
FocusScope {
    id: root
    // The chat list's roles of this row.
    required property var message
    required property bool isFromCurrentUser
    required property bool isFirstInGroup
    required property bool isLastInGroup
    required property bool showDateSeparator
    required property int messageIndex
    required property bool isGroupChat
    required property real maxBubbleWidth
    property bool isNewMessage
    property bool isHighlighted
    property bool isChannelAdmin
    property string currentUserId
    // How long the bubble's highlight takes to come and go.
    property int highlightFadeMs: 200
    // Set while a list keeps the row for reuse.
    property bool pooled
    // Whether the bubble's outline is made on the GUI thread (see the bubble).
    property bool outlineAtOnce
    // How far above its place the row's content is drawn while it enters,
    // cut at the row's own edges.
    property real entryShift: 0

    signal reaction(string emoji)
    signal customReaction(var emoji)
    signal reply
    signal edit
    signal deleteMessage
    signal quoteTap(string messageId)
    signal imageTap(var attachment)
    signal menuOpen(rect frame)
    signal menuClose

    readonly property var decision: MessageRowRules.decide(root.isFromCurrentUser, root.isFirstInGroup,
                                                           root.isLastInGroup, root.showDateSeparator,
                                                           root.messageIndex, root.isGroupChat,
                                                           root.message.author)

    // For a list row taken from the pool to show another message.
    function settle() {
        root.pooled = false
        bubble.settle()
        line.forceLayout()
        column.forceLayout()
    }

    // The bubble's place in the window, where its menu opens.
    function bubbleFrame(): rect { return bubble.windowFrame() }
    // Tab and Shift+Tab through the message's own controls (see the bubble).
    function stepKeys(step: int): bool { return bubble.stepKeys(step) }
    function takeKeys() { bubble.takeKeys() }
    readonly property bool keysOnControl: bubble.keysOnControl
    readonly property Item bubbleScope: bubble

    implicitHeight: column.implicitHeight
    clip: root.entryShift !== 0
    // Where the bubble begins; it ends with the row.
    readonly property real bubbleTop: line.y

    Column {
        id: column
        // Moved by its place rather than a transform: one object less a row.
        y: root.entryShift
        width: parent.width

        // Made only above the rows that have one.
        Loader {
            id: divider
            active: root.decision.showDateSeparator
            visible: active
            width: parent.width
            height: implicitHeight
            sourceComponent: DateSeparator {
                objectName: "dateSeparator"
                width: divider.width
                date: root.message.createdAt
                // Its day is heard with the message below: no stop of its own.
                Accessible.ignored: true
            }
        }
        Item {
            objectName: "runSpacer"
            width: 1
            height: root.decision.topSpacing
        }
        Row {
            id: line
            width: parent.width
            spacing: 6

            // As tall as the bubble, not the row: a column bound to the row
            // it sits in kept the tallest height the row ever had, so a row
            // reused for a shorter message (or first laid out taller while
            // its text wrapped) stayed tall with its avatar below the bubble.
            Item {
                objectName: "avatarColumn"
                visible: root.decision.hasAvatarColumn
                width: 24
                height: bubble.height
                Loader {
                    anchors.bottom: parent.bottom
                    active: root.decision.showsAvatar
                    width: 24
                    height: 24
                    sourceComponent: UserAvatarView {
                        objectName: "avatar"
                        size: 24
                        imageUrl: root.decision.avatarImageUrl
                        name: root.decision.avatarName
                        avatarGradient: root.decision.avatarGradient
                    }
                }
            }
            MessageBubble {
                id: bubble
                objectName: "messageBubble"
                focus: true
                width: line.width - (root.decision.hasAvatarColumn ? 30 : 0)
                message: root.message
                isFromCurrentUser: root.isFromCurrentUser
                isGroupChat: root.isGroupChat
                isFirstInGroup: root.isFirstInGroup
                isLastOwnMessage: root.decision.isLastOwnMessage
                showTimestamp: root.decision.showTimestamp
                dayWords: root.decision.showDateSeparator
                          ? UiKit.spokenLabel(DateSeparatorText.text(root.message.createdAt)) : ""
                isNewMessage: root.isNewMessage
                isHighlighted: root.isHighlighted
                highlightFadeMs: root.highlightFadeMs
                isChannelAdmin: root.isChannelAdmin
                currentUserId: root.currentUserId
                pooled: root.pooled
                outlineAtOnce: root.outlineAtOnce
                maxBubbleWidth: root.maxBubbleWidth
                onReaction: emoji => root.reaction(emoji)
                onCustomReaction: emoji => root.customReaction(emoji)
                onReply: root.reply()
                onEdit: root.edit()
                onDeleteMessage: root.deleteMessage()
                onQuoteTap: messageId => root.quoteTap(messageId)
                onImageTap: attachment => root.imageTap(attachment)
                onMenuOpen: frame => root.menuOpen(frame)
                onMenuClose: root.menuClose()
            }
        }
    }
}
