import QtQuick
import QtQuick.Shapes
import Zelk.Ui
import Zelk.Message

// The optional parts are loaded components, which Qt 6.4 will not make
// from a bound file; they reach this file's items by id.
// qmllint disable unqualified
// One chat message as a bubble: the sender's name in groups, the quote it
// replies to, its pictures, its text, its link card, its reactions and the
// footer. One to three emoji alone are drawn large without the bubble. What
// shows where is BubblePresenter's decision; this file only lays it out.
//
// The parts a message may lack are made only when it has them, and always
// at once (never asynchronously): a list row takes its final height in the
// frame it is made or reused in.
// A scope: the list's keyboard focus lands on the bubble a reader knows.
FocusScope {
    id: root
    required property var message
    required property bool isFromCurrentUser
    property bool isGroupChat
    property bool isFirstInGroup
    property bool isLastOwnMessage
    property bool showTimestamp: true
    // The day divider's words above the first message of its day, heard
    // before the message: readers arrow past dividers.
    property string dayWords
    property bool isNewMessage
    property bool isHighlighted
    property bool isChannelAdmin
    property string currentUserId
    required property real maxBubbleWidth
    // How long the highlight takes to come and go.
    property int highlightFadeMs: 200
    // Set while a list keeps the row for reuse. The quote, the pictures and
    // the card lay themselves out only when made, so a reused row makes them
    // afresh rather than wait for their next polish; and every part takes
    // its width as it is made, not from its loader afterwards, for the same
    // reason. A loader's size is bound to its implicit size, which is its
    // part's: a loader left to follow its part's size can keep one the part
    // had while it was being laid out.
    property bool pooled
    // Set for rows that show in the frame they are made in (a new list's
    // first rows): an outline made off the GUI thread arrives a frame or
    // two later, and the rows showed without their bubbles until then.
    // Rows that come from the list's cache are made long before they show.
    property bool outlineAtOnce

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
    // While the bubble is made its size passes through half a dozen values
    // before it settles, and each outline would be written and read again.
    // Nothing is drawn before it is complete.
    property bool made
    Component.onCompleted: root.made = true
    readonly property string outline: root.made ? BubblePresenter.bubblePath(bubble.width, bubble.height, root.own,
                                                                             root.isLastOwnMessage) : ""
    readonly property string fillOutline: root.made && root.isLastOwnMessage
        ? BubblePresenter.bubbleFillPath(bubble.width, bubble.height, root.own, true) : root.outline
    // The widest any part would be without wrapping.
    readonly property real naturalWidth: Math.max(
        senderLine.active ? senderLine.implicitWidth + 24 : 0,
        quote.active ? quote.implicitWidth + 16 : 0,
        attachments.active ? attachments.implicitWidth + 16 : 0,
        textBlock.visible ? textBlock.naturalWidth : 0,
        footerAlone.active ? footerAlone.implicitWidth : 0,
        cardBlock.active ? cardBlock.implicitWidth : 0,
        24)
    // Follows the highlight over its fade; the highlight's outline exists
    // only while this is above zero.
    property real highlightOpacity: root.isHighlighted ? 1 : 0
    Behavior on highlightOpacity { NumberAnimation { duration: root.highlightFadeMs; easing.type: Easing.OutCubic } }

    function toggleCustomReaction(id) {
        const emoji = BubblePresenter.customReaction(id)
        if (emoji)
            root.customReaction(emoji)
    }
    // A reused list row shows another message: pops begun by the change
    // are not news, and the columns are laid out now, innermost first, so
    // the list places the row by its new height.
    // The bubble's place in the window, where its menu opens.
    // The message's own controls (quote, pictures, link card, reactions)
    // in the tree's order, which is the drawn one. While the message has
    // the keys, Tab walks them before leaving the list and Shift+Tab walks
    // back to the message; false when the step leaves the message.
    function keyStops(): list<Item> {
        const stops = []
        const visit = at => {
            for (let i = 0; i < at.children.length; ++i) {
                const child = at.children[i]
                if (!child.visible)
                    continue
                if (child.messageKeyStop === true)
                    stops.push(child)
                visit(child)
            }
        }
        visit(root)
        return stops
    }
    function stepKeys(step: int): bool {
        const stops = root.keyStops()
        const at = stops.findIndex(stop => stop.activeFocus)
        const next = at + step
        if ((at < 0 && step < 0) || next >= stops.length)
            return false
        if (next < 0)
            bubble.forceActiveFocus(Qt.BacktabFocusReason)
        else
            stops[next].forceActiveFocus(step > 0 ? Qt.TabFocusReason : Qt.BacktabFocusReason)
        return true
    }
    function takeKeys() { bubble.forceActiveFocus(Qt.OtherFocusReason) }
    readonly property bool keysOnControl: root.activeFocus && !bubble.activeFocus
    // The list's keys come back to the message itself, not to the control
    // they last left.
    onActiveFocusChanged: if (!activeFocus) bubble.focus = true

    function windowFrame(): rect {
        const origin = bubble.mapToItem(null, 0, 0)
        return Qt.rect(origin.x, origin.y, bubble.width, bubble.height)
    }
    function settle() {
        for (const place of [footerInText.item, footerAlone.item ? footerAlone.item.footer : null,
                             cardBlock.item ? cardBlock.item.footer : null]) {
            if (place)
                place.settle()
        }
        textColumn.forceLayout()
        column.forceLayout()
    }

    implicitWidth: bubble.width
    implicitHeight: bubble.height

    // One footer a bubble, in whichever of three places the look puts it.
    Component {
        id: footerComponent
        FooterRow {
            look: root.look
            reactions: root.message.reactions || []
            isFromCurrentUser: root.own
            onToggle: emoji => root.reaction(emoji)
            onToggleCustom: id => root.toggleCustomReaction(id)
        }
    }

    Item {
        id: bubble
        objectName: "bubble"
        x: root.own ? root.width - width : 0
        width: Math.ceil(Math.min(root.maxBubbleWidth, root.naturalWidth))
        height: column.implicitHeight
        focus: true
        Accessible.role: Accessible.ListItem
        Accessible.name: (root.dayWords ? root.dayWords + ", " : "") + root.look.spokenName
        Accessible.description: root.look.spokenDetails
        Accessible.focusable: true

        // Fill and border in one shape: the fill's path is cut at the
        // bubble's bounds, so a tail's tip outside them shows the border
        // alone. Nothing in the bubble reaches its edge, so the border may
        // lie under the content.
        Shape {
            objectName: "bubbleFill"
            anchors.fill: parent
            visible: !root.look.jumbo
            // Cut into triangles off the GUI thread where the renderer
            // does that, except where the row must show in its first frame.
            asynchronous: !root.outlineAtOnce
            ShapePath {
                strokeWidth: -1
                fillColor: root.own ? Theme.accentOrange : Theme.controlBackground
                PathSvg { path: root.look.jumbo ? "" : root.fillOutline }
            }
            ShapePath {
                strokeWidth: root.own ? -1 : 1
                strokeColor: root.own ? "transparent" : Theme.withAlpha(Theme.separatorLine, 0.3)
                fillColor: "transparent"
                capStyle: ShapePath.FlatCap
                joinStyle: ShapePath.MiterJoin
                miterLimit: 10
                PathSvg { path: root.look.jumbo || root.own ? "" : root.outline }
            }
        }

        Column {
            id: column
            width: parent.width

            // 6 above, and reaching 4 into what follows.
            Loader {
                id: senderLine
                active: root.look.senderName.length > 0
                visible: active
                width: parent.width
                height: active ? implicitHeight + 6 - 4 : 0
                sourceComponent: Item {
                    width: senderLine.width
                    implicitWidth: senderName.implicitWidth
                    implicitHeight: senderName.implicitHeight
                    Text {
                        id: senderName
                        objectName: "senderName"
                        x: 12
                        y: 6
                        width: parent.width - 24
                        text: root.look.senderName
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        // Read in the message's name, as is everything
                        // the bubble shows in words: no loose labels.
                        Accessible.ignored: true
                        font: Theme.caption12Medium
                        color: root.look.senderColor
                    }
                }
            }
            Loader {
                id: quote
                active: root.look.showsQuote && !root.pooled
                visible: active
                width: parent.width
                height: active ? implicitHeight + 16 : 0
                sourceComponent: Item {
                    width: quote.width
                    implicitWidth: block.implicitWidth
                    implicitHeight: block.implicitHeight
                    QuoteBlock {
                        id: block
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
            }
            Loader {
                id: attachments
                active: root.look.showsAttachments && !root.pooled
                visible: active
                width: parent.width
                height: active ? implicitHeight + 16 : 0
                sourceComponent: Item {
                    width: attachments.width
                    implicitWidth: view.implicitWidth
                    implicitHeight: view.implicitHeight
                    MessageAttachmentsView {
                        id: view
                        objectName: "attachments"
                        x: root.own ? parent.width - width - 8 : 8
                        y: 8
                        width: implicitWidth
                        height: implicitHeight
                        attachments: root.message.attachments || []
                        maxWidth: root.maxBubbleWidth - 16
                        isFromCurrentUser: root.own
                        onImageTap: attachment => root.imageTap(attachment)
                    }
                }
            }
            Item {
                id: textBlock
                readonly property real hPad: root.look.jumbo ? 0 : 12
                readonly property real vPad: root.look.jumbo ? 4 : 10
                // Not the text view's implicit width: read, it makes the view
                // lay its document out twice at every width it is given.
                readonly property real richWidth: root.look.textForm === "rich"
                    ? BubblePresenter.markupWidth(root.look.markup, root.look.plainText, Theme.body14) : 0
                readonly property real naturalWidth: Math.max(root.look.textForm === "rich" ? textBlock.richWidth
                                                              : root.look.textForm !== "none" ? emojiText.naturalWidth : 0,
                                                              footerInText.active ? footerInText.implicitWidth : 0)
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
                    // Most messages have text, so the text views are not loaded:
                    // a loader would save nothing and put its own sizing
                    // between the text's width and its height.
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
                        Accessible.ignored: true
                        DocumentWidth {
                            document: richText.textDocument
                            width: richText.width
                        }
                        HoverHandler {
                            cursorShape: richText.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
                        }
                        // Each link of the text over its first line: a stop
                        // of the message's own for the keys (Tab from the
                        // message, Return opens it) and a link for readers.
                        Repeater {
                            model: richText.visible ? root.look.textLinks : []
                            Pressable {
                                id: linkStop
                                required property var modelData
                                readonly property bool messageKeyStop: true
                                // Again as the text is set and laid out anew.
                                readonly property bool placed: richText.contentHeight > 0
                                    && richText.length >= modelData.start + modelData.length
                                readonly property rect from: placed ? richText.positionToRectangle(modelData.start)
                                                                    : Qt.rect(0, 0, 0, 0)
                                readonly property rect to: placed
                                    ? richText.positionToRectangle(modelData.start + modelData.length)
                                    : Qt.rect(0, 0, 0, 0)
                                anchors.fill: undefined
                                x: from.x
                                y: from.y
                                width: Math.max(4, to.y === from.y ? to.x - from.x : richText.width - from.x)
                                height: from.height
                                // Reached through the message, never along the window's chain.
                                activeFocusOnTab: false
                                role: Accessible.Link
                                label: modelData.label
                                ringRadius: 2
                                onActivated: BubblePresenter.openLink(linkStop.modelData.url)
                                // The accent ring is lost on the user's own orange bubble.
                                FocusRing {
                                    visible: linkStop.activeFocus && root.own
                                    radius: 2
                                    border.color: "white"
                                }
                            }
                        }
                    }
                    // Made only for emoji and custom emoji: a text view of
                    // its own in every row cost each a second document. The
                    // loader takes the text's size; the text sizes itself.
                    Loader {
                        id: emojiText
                        readonly property real naturalWidth: item ? (item as CustomEmojiText).naturalWidth : 0
                        active: root.look.textForm === "jumbo" || root.look.textForm === "custom"
                        visible: active
                        sourceComponent: CustomEmojiText {
                            objectName: root.look.jumbo ? "jumboText" : "emojiText"
                            width: Math.min(textColumn.width, naturalWidth)
                            x: root.own ? textColumn.width - width : 0
                            content: root.look.trimmedText
                            Accessible.ignored: true
                            jumbo: root.look.jumbo
                            baseFont: root.look.jumbo ? Qt.font({ pixelSize: 56, family: Theme.emojiFamily }) : Theme.body14
                            foregroundColor: root.textColor
                        }
                    }
                    Loader {
                        id: footerInText
                        active: root.look.footer === "text"
                        visible: active
                        width: implicitWidth
                        height: implicitHeight
                        x: root.own ? parent.width - width : 0
                        sourceComponent: footerComponent
                    }
                }
            }
            // The footer on a line of its own, and the link card with the
            // footer under it, are each one loaded block: a message without
            // them holds one empty loader for each, not a holder and loaders.
            Loader {
                id: footerAlone
                active: root.look.footer === "alone"
                visible: active
                width: parent.width
                height: active ? implicitHeight : 0
                sourceComponent: Item {
                    readonly property FooterRow footer: alone.item as FooterRow
                    width: footerAlone.width
                    implicitWidth: alone.implicitWidth + 16
                    implicitHeight: alone.implicitHeight + 8
                    Loader {
                        id: alone
                        width: implicitWidth
                        height: implicitHeight
                        x: root.own ? parent.width - width - 8 : 8
                        y: 2
                        sourceComponent: footerComponent
                    }
                }
            }
            Loader {
                id: cardBlock
                active: root.look.showsLinkPreview && !root.pooled
                visible: active
                width: parent.width
                height: active ? implicitHeight : 0
                sourceComponent: Item {
                    readonly property FooterRow footer: footerUnderCard.item as FooterRow
                    width: cardBlock.width
                    implicitWidth: Math.max(card.implicitWidth + 16,
                                            footerUnderCard.active ? footerUnderCard.implicitWidth + 24 : 0)
                    implicitHeight: card.height + 4 + (footerUnderCard.active ? footerUnderCard.implicitHeight + 8 : 0)
                    LinkPreviewCard {
                        id: card
                        objectName: "linkPreviewCard"
                        x: 8
                        width: parent.width - 16
                        height: implicitHeight
                        preview: root.message.linkPreview || ({})
                        isFromCurrentUser: root.own
                    }
                    Loader {
                        id: footerUnderCard
                        active: root.look.footer === "card"
                        width: implicitWidth
                        height: implicitHeight
                        x: parent.width - width - 12
                        y: card.height + 4
                        sourceComponent: footerComponent
                    }
                }
            }
        }

        Loader {
            anchors.fill: parent
            active: !root.look.jumbo && root.highlightOpacity > 0
            sourceComponent: Shape {
                objectName: "bubbleHighlight"
                opacity: root.highlightOpacity
                ShapePath {
                    strokeWidth: -1
                    fillColor: Theme.withAlpha(Theme.accentOrange, 0.25)
                    PathSvg { path: root.outline }
                }
            }
        }
        // The hit-test region for the right click is the outline itself.
        BubbleOutline {
            id: hitOutline
            width: bubble.width
            height: bubble.height
            isFromCurrentUser: root.own
            showTail: root.isLastOwnMessage
        }
        // Made while the message has the keys: most bubbles never do.
        Loader {
            anchors.fill: parent
            active: bubble.activeFocus
            sourceComponent: FocusRing {
                radius: 16 + gap
                // Orange on the user's own orange bubble would not show.
                border.color: root.own ? Theme.primaryLabel : Theme.accentOrange
            }
        }
        RightClickCatcher {
            objectName: "rightClickCatcher"
            anchors.fill: parent
            containmentMask: hitOutline
            onRightClicked: frame => root.menuOpen(frame)
        }
    }
}
