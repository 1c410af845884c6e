import QtQuick
import QtQuick.Shapes
import Zelk.Ui
import Zelk.Message

// One chat message as a bubble: the sender's name in groups, the quote it
// replies to, its pictures, its text, its link card, its reactions and the
// footer. One to three emoji alone are drawn large without the bubble. What
// shows where is BubblePresenter's decision; this file only lays it out.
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
    // How long the highlight takes to come and go.
    property int highlightFadeMs: 200

    signal reaction(string emoji)
    signal customReaction(var emoji)
    signal reply
    signal edit
    signal deleteMessage
    signal quoteTap(string messageId)
    signal imageTap(var attachment)
    signal menuOpen(rect frame)
    signal menuClose

    readonly property var look: BubblePresenter.look(root.message, root.isFromCurrentUser, root.isGroupChat,
                                                     root.isFirstInGroup, root.showTimestamp)
    readonly property bool own: root.isFromCurrentUser
    readonly property color textColor: root.own ? "white" : Theme.primaryLabel
    readonly property string outline: BubblePresenter.bubblePath(bubble.width, bubble.height, root.own,
                                                                 root.isLastOwnMessage)
    // The widest any part would be without wrapping.
    readonly property real naturalWidth: Math.max(
        root.look.senderName.length > 0 ? senderName.implicitWidth + 24 : 0,
        root.look.showsQuote ? quote.implicitWidth + 16 : 0,
        root.look.showsAttachments ? attachments.implicitWidth + 16 : 0,
        root.look.textForm !== "none" ? textBlock.naturalWidth : 0,
        root.look.footer === "alone" ? footerAlone.implicitWidth + 16 : 0,
        root.look.showsLinkPreview ? Math.max(card.implicitWidth + 16, footerUnderCard.implicitWidth + 24) : 0,
        24)

    function toggleCustomReaction(id) {
        const emoji = BubblePresenter.customReaction(id)
        if (emoji)
            root.customReaction(emoji)
    }

    implicitWidth: bubble.width
    implicitHeight: bubble.height

    Item {
        id: bubble
        objectName: "bubble"
        x: root.own ? root.width - width : 0
        width: Math.ceil(Math.min(root.maxBubbleWidth, root.naturalWidth))
        height: column.implicitHeight
        Accessible.role: Accessible.StaticText
        Accessible.name: (root.look.senderName.length > 0 ? root.look.senderName + ": " : "")
                         + root.look.trimmedText + " " + root.look.timeText

        // The fill covers the bubble's bounds only: a tail's tip outside
        // them shows through the border and the highlight alone.
        Item {
            anchors.fill: parent
            clip: true
            visible: !root.look.jumbo
            Shape {
                objectName: "bubbleFill"
                anchors.fill: parent
                ShapePath {
                    strokeWidth: -1
                    fillColor: root.own ? Theme.accentOrange : Theme.controlBackground
                    PathSvg { path: root.outline }
                }
            }
        }

        Column {
            id: column
            width: parent.width

            // 6 above, and reaching 4 into what follows.
            Item {
                visible: root.look.senderName.length > 0
                width: parent.width
                height: visible ? senderName.implicitHeight + 6 - 4 : 0
                Text {
                    id: senderName
                    objectName: "senderName"
                    x: 12
                    y: 6
                    width: parent.width - 24
                    text: root.look.senderName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: Theme.caption12Medium
                    color: root.look.senderColor
                }
            }
            Item {
                visible: root.look.showsQuote
                width: parent.width
                height: visible ? quote.height + 16 : 0
                QuoteBlock {
                    id: quote
                    objectName: "quoteBlock"
                    x: 8
                    y: 8
                    width: parent.width - 16
                    height: implicitHeight
                    replyInfo: root.message.replyTo || ({})
                    isFromCurrentUser: root.own
                    onTap: root.quoteTap(root.message.replyTo.id)
                }
            }
            Item {
                visible: root.look.showsAttachments
                width: parent.width
                height: visible ? attachments.implicitHeight + 16 : 0
                MessageAttachmentsView {
                    id: attachments
                    objectName: "attachments"
                    x: root.own ? parent.width - width - 8 : 8
                    y: 8
                    width: implicitWidth
                    height: implicitHeight
                    attachments: root.look.showsAttachments ? root.message.attachments : []
                    maxWidth: root.maxBubbleWidth - 16
                    isFromCurrentUser: root.own
                    onImageTap: attachment => root.imageTap(attachment)
                }
            }
            Item {
                id: textBlock
                readonly property real hPad: root.look.jumbo ? 0 : 12
                readonly property real vPad: root.look.jumbo ? 4 : 10
                readonly property var textItem: root.look.textForm === "rich" ? richText : emojiText
                readonly property real naturalWidth: Math.max(textItem.implicitWidth,
                                                              root.look.footer === "text" ? footerInText.implicitWidth : 0)
                                                     + 2 * hPad
                visible: root.look.textForm !== "none"
                width: parent.width
                height: visible ? textColumn.implicitHeight + 2 * vPad : 0
                Column {
                    id: textColumn
                    x: textBlock.hPad
                    y: textBlock.vPad
                    width: parent.width - 2 * textBlock.hPad
                    spacing: 5
                    TextEdit {
                        id: richText
                        objectName: "richText"
                        visible: root.look.textForm === "rich"
                        width: parent.width
                        height: visible ? implicitHeight : 0
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.RichText
                        wrapMode: TextEdit.Wrap
                        text: visible ? root.look.markup : ""
                        font: Theme.body14
                        color: root.textColor
                        selectionColor: root.own ? Qt.rgba(1, 1, 1, 0.35) : Theme.withAlpha(Theme.accentOrange, 0.3)
                        selectedTextColor: root.textColor
                        onLinkActivated: link => BubblePresenter.openLink(link)
                        Accessible.role: Accessible.StaticText
                        Accessible.name: root.look.trimmedText
                        HoverHandler {
                            cursorShape: richText.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
                        }
                    }
                    CustomEmojiText {
                        id: emojiText
                        objectName: root.look.jumbo ? "jumboText" : "emojiText"
                        visible: root.look.textForm === "jumbo" || root.look.textForm === "custom"
                        width: Math.min(parent.width, naturalWidth)
                        height: visible ? implicitHeight : 0
                        x: root.own ? parent.width - width : 0
                        content: visible ? root.look.trimmedText : ""
                        jumbo: root.look.jumbo
                        baseFont: root.look.jumbo ? Qt.font({ pixelSize: 56, family: Theme.emojiFamily }) : Theme.body14
                        foregroundColor: root.textColor
                    }
                    FooterRow {
                        id: footerInText
                        visible: root.look.footer === "text"
                        x: root.own ? parent.width - width : 0
                        look: root.look
                        reactions: root.message.reactions || []
                        isFromCurrentUser: root.own
                        onToggle: emoji => root.reaction(emoji)
                        onToggleCustom: id => root.toggleCustomReaction(id)
                    }
                }
            }
            Item {
                visible: root.look.footer === "alone"
                width: parent.width
                height: visible ? footerAlone.implicitHeight + 8 : 0
                FooterRow {
                    id: footerAlone
                    x: root.own ? parent.width - width - 8 : 8
                    y: 2
                    look: root.look
                    reactions: root.message.reactions || []
                    isFromCurrentUser: root.own
                    onToggle: emoji => root.reaction(emoji)
                    onToggleCustom: id => root.toggleCustomReaction(id)
                }
            }
            Item {
                visible: root.look.showsLinkPreview
                width: parent.width
                height: visible ? card.height + 4 + (footerUnderCard.visible ? footerUnderCard.implicitHeight + 8 : 0) : 0
                LinkPreviewCard {
                    id: card
                    objectName: "linkPreviewCard"
                    x: 8
                    width: parent.width - 16
                    height: implicitHeight
                    preview: root.message.linkPreview || ({})
                    isFromCurrentUser: root.own
                }
                FooterRow {
                    id: footerUnderCard
                    visible: root.look.footer === "card"
                    x: parent.width - width - 12
                    y: card.height + 4
                    look: root.look
                    reactions: root.message.reactions || []
                    isFromCurrentUser: root.own
                    onToggle: emoji => root.reaction(emoji)
                    onToggleCustom: id => root.toggleCustomReaction(id)
                }
            }
        }

        Shape {
            objectName: "bubbleBorder"
            anchors.fill: parent
            visible: !root.look.jumbo && !root.own
            ShapePath {
                strokeWidth: 1
                strokeColor: Theme.withAlpha(Theme.separatorLine, 0.3)
                fillColor: "transparent"
                capStyle: ShapePath.FlatCap
                joinStyle: ShapePath.MiterJoin
                miterLimit: 10
                PathSvg { path: root.outline }
            }
        }
        Shape {
            id: highlight
            objectName: "bubbleHighlight"
            anchors.fill: parent
            visible: !root.look.jumbo && opacity > 0
            opacity: root.isHighlighted ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: root.highlightFadeMs; easing.type: Easing.OutCubic } }
            ShapePath {
                strokeWidth: -1
                fillColor: Theme.withAlpha(Theme.accentOrange, 0.25)
                PathSvg { path: root.outline }
            }
        }
        // The hit-test region for the right click is the outline itself.
        Shape {
            id: hitShape
            anchors.fill: parent
            containsMode: Shape.FillContains
            ShapePath {
                strokeWidth: -1
                fillColor: "transparent"
                PathSvg { path: root.outline }
            }
        }
        RightClickCatcher {
            objectName: "rightClickCatcher"
            anchors.fill: parent
            containmentMask: hitShape
            onRightClicked: frame => root.menuOpen(frame)
        }
    }
}
