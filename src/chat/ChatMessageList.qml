pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Message
import Zelk.Chat

// The chat list: newest at the bottom, older pages going in at the far end,
// the bubbles' hooks passed on, the scroll controller's commands carried out
// and its thin indicator in place of the list's own scroll bars.
Item {
    id: root
    required property ChatViewModel viewModel
    property bool isGroupChat
    property bool isChannelAdmin
    readonly property alias controller: scroll
    readonly property alias listView: list
    // The screen hands in its own rule; alone, the list keeps this one.
    property real maxBubbleWidth: Math.min(520, Math.max(220, 0.7 * (root.width - 32)))

    signal reaction(string messageId, string emoji)
    signal customReaction(string messageId, var emoji)
    signal menuOpen(string messageId, rect frame)
    // The same, asked from the keyboard: the menu then takes the keys.
    signal keyboardMenuOpen(string messageId, rect frame)
    signal menuClose
    signal reply(string messageId)
    signal edit(string messageId)
    signal deleteMessage(string messageId)
    signal imageTap(var attachment)

    ChatScrollController {
        id: scroll
        viewModel: root.viewModel
        indicatorHeight: root.height
        onScrollRequested: (rowId, alignment, animated) => root.carryOut(rowId, alignment, animated)
    }

    // Scrolls to a row (or the bottom), at once or over 0.2 s. Rows far
    // from the view have estimated places, so an animated scroll lands on
    // the exact place once it ends.
    property var landing: null
    function carryOut(rowId, alignment, animated) {
        const bottom = rowId === "chat-bottom-anchor"
        const row = bottom ? 0 : root.viewModel.messagesModel.rowOf(rowId)
        if (row < 0 || list.count === 0)
            return
        const command = { bottom: bottom, rowId: rowId, alignment: alignment }
        glide.stop()
        hold.stop()
        if (!animated) {
            root.place(command)
            root.holdPlace(command)
            return
        }
        const from = list.contentY
        root.place(command)
        glide.to = list.contentY
        list.contentY = from
        root.landing = command
        glide.start()
    }
    // A row placed at a centre or an edge stays there for a few frames
    // while rows below it, made or updated by the same change (an older
    // page, a picture's area), still settle. A quoted row stays centred
    // as long as it is highlighted: rows laid out late would otherwise
    // carry it off centre while the eye is on it. A move of the user's
    // ends it.
    function holdPlace(command) {
        if (command.bottom)
            return
        hold.command = command
        hold.left = 10
        hold.mark()
        hold.restart()
    }
    // The row's distance from the view's top edge; NaN while it is not made.
    function offsetOf(command) {
        const row = root.viewModel.messagesModel.rowOf(command.rowId)
        const item = row < 0 ? null : list.itemAtIndex(row)
        return item ? item.y - list.contentY : NaN
    }
    Timer {
        id: hold
        property var command: null
        property int left: 0
        property real offset: NaN
        property real origin: NaN
        property real extent: NaN
        function mark() {
            hold.offset = root.offsetOf(hold.command)
            hold.origin = list.originY
            hold.extent = list.contentHeight
        }
        // The row moved, or the content's estimated extent, which may have
        // clamped the last placement, changed.
        function stale() {
            return !(Math.abs(root.offsetOf(hold.command) - hold.offset) < 0.5) || list.originY !== hold.origin
                || list.contentHeight !== hold.extent
        }
        readonly property bool flashing: hold.command !== null && hold.command.alignment === ChatScrollController.Center
                                         && scroll.highlightedMessageId === hold.command.rowId
        interval: 16
        repeat: true
        onTriggered: {
            if ((--hold.left <= 0 && !hold.flashing) || list.moving || list.dragging || glide.running) {
                hold.stop()
                return
            }
            // Placed again only once something changed: a new placement can
            // differ by half a point from the last and would never rest.
            if (!hold.stale())
                return
            if (!root.place(hold.command))
                hold.stop()
            else
                hold.mark()
        }
    }
    // False when the row has gone.
    function place(command) {
        if (command.bottom) {
            list.positionViewAtBeginning()
            // Qt's beginning of a bottom-to-top list leaves the bottom margin
            // out, which cut the newest row at the composer's edge.
            list.contentY += list.bottomMargin
            return true
        }
        // By id: rows arriving below move the others' indices.
        const row = root.viewModel.messagesModel.rowOf(command.rowId)
        if (row < 0)
            return false
        // The list runs bottom to top: its beginning is the bottom edge.
        const mode = command.alignment === ChatScrollController.Top ? ListView.End
                   : command.alignment === ChatScrollController.Bottom ? ListView.Beginning
                   : ListView.Center
        // A first try is clamped to the estimated extent of rows not yet
        // made; once they exist the next one lands.
        for (let i = 0; i < 3; ++i) {
            const before = list.contentY
            list.positionViewAtIndex(row, mode)
            if (Math.abs(list.contentY - before) < 0.5)
                break
        }
        return true
    }

    // The content's top is an estimate until its oldest row exists, so a
    // jump to the top stops short at the estimate. A view at the top stays
    // there when the estimate is corrected; an older page (more rows) goes
    // in above it without moving it.
    property real lastOriginY: 0
    property int lastCount: -1
    function followTop() {
        const wasAtTop = list.contentY - root.lastOriginY + list.topMargin <= 0.5
        if (wasAtTop && list.count === root.lastCount && !list.dragging && !glide.running) {
            // Not inside the list's layout, which is what moved the origin.
            topPin.count = list.count
            topPin.restart()
        }
        root.lastOriginY = list.originY
        root.lastCount = list.count
    }
    Timer {
        id: topPin
        property int count: -1
        interval: 0
        onTriggered: {
            if (list.count === topPin.count && !list.dragging && !glide.running)
                list.contentY = list.originY - list.topMargin
        }
    }
    // False until the first frame with rows was shown: those rows draw
    // their bubbles in it.
    property bool firstRowsShown: false
    Connections {
        target: root.Window.window
        enabled: !root.firstRowsShown && list.count > 0
        function onFrameSwapped() { root.firstRowsShown = true }
    }
    function report() {
        scroll.updateGeometry(list.contentHeight, list.height, list.contentY - list.originY + list.topMargin)
    }

    ListView {
        id: list
        objectName: "chatList"
        anchors.fill: parent
        verticalLayoutDirection: ListView.BottomToTop
        // Rows kept for reuse can outlive the view model by a turn.
        model: root.viewModel ? root.viewModel.messagesModel : null
        reuseItems: true
        // Enough made ahead for a row's picture to come from disk before it
        // shows; 600 held some 3 MiB more of rows and scrolled no smoother.
        cacheBuffer: 300
        boundsBehavior: Flickable.StopAtBounds
        // Clear space at both ends. Margins, not a header and footer: the
        // list cannot make those from a bound file.
        topMargin: 12
        bottomMargin: 12
        onContentYChanged: {
            root.report()
            reading.schedule()
        }
        onContentHeightChanged: root.report()
        onHeightChanged: root.report()
        onOriginYChanged: {
            root.followTop()
            root.report()
        }
        Component.onCompleted: scroll.start()

        // One stop for Tab: the arrows move between messages, Return on a
        // reply jumps to its quote, the menu key or Shift+F10 opens the
        // focused message's menu. Up is older: the list grows upwards.
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Messages")
        activeFocusOnTab: true
        keyNavigationEnabled: false
        // No highlight is drawn: the empty one the list makes must not glide
        // after the current row while pages arrive above it.
        highlightFollowsCurrentItem: false
        // Left on the newest message, the keys come back to the newest,
        // whatever arrived since.
        property bool keepsNewest: true
        onActiveFocusChanged: {
            if (activeFocus && (keepsNewest || currentIndex < 0 || currentIndex >= count))
                list.keyTo(0)
        }
        function keyTo(index) {
            if (index < 0 || index >= count)
                return
            hold.stop()
            keepsNewest = index === 0
            currentIndex = index
            positionViewAtIndex(index, ListView.Contain)
        }
        Timer {
            id: newest
            interval: 0
            onTriggered: {
                if (!list.activeFocus || !list.keepsNewest)
                    return
                list.forceLayout()
                list.keyTo(0)
            }
        }
        Keys.onUpPressed: list.keyTo(list.currentIndex + 1)
        Keys.onDownPressed: list.keyTo(list.currentIndex - 1)
        // Tab goes through the focused message's quote, pictures, link card
        // and reactions before the chain's next stop; Escape is back on it.
        Keys.onTabPressed: event => {
            const row = list.currentItem as MessageRow
            event.accepted = row !== null && row.stepKeys(1)
        }
        Keys.onBacktabPressed: event => {
            const row = list.currentItem as MessageRow
            event.accepted = row !== null && row.stepKeys(-1)
        }
        Keys.onPressed: event => {
            const row = list.currentItem as MessageRow
            if (row && event.key === Qt.Key_Escape && row.keysOnControl) {
                row.takeKeys()
            } else if (event.key === Qt.Key_Home) {
                list.keyTo(list.count - 1)
            } else if (event.key === Qt.Key_End) {
                list.keyTo(0)
            } else if (row && (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)) {
                if (row.message.replyTo)
                    scroll.jumpToQuotedMessage(row.message.replyTo.id)
            } else if (row && (event.key === Qt.Key_Menu
                               || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)))) {
                root.keyboardMenuOpen(row.message.id, row.bubbleFrame())
            } else {
                return
            }
            event.accepted = true
        }
        // A control that goes while it has the keys (a reaction taken back)
        // leaves them on its message.
        Connections {
            target: list.Window.window
            function onActiveFocusItemChanged() {
                const row = list.currentItem as MessageRow
                if (row && list.Window.activeFocusItem === row.bubbleScope)
                    row.takeKeys()
            }
        }
        // A message arriving while the keyboard is on the newest one takes
        // it, and a reader hears it as the focus; anywhere else the keys
        // stay and a reader is told of what others sent. The list shifts
        // its current index for the new rows when it lays them out: that
        // comes first.
        Connections {
            target: list.model
            function onRowsInserted(parent, first, last) {
                if (first !== 0)
                    return
                if (list.activeFocus && list.keepsNewest) {
                    newest.restart()
                    return
                }
                root.tellArrivals(last)
            }
        }
        // Readers walk the rows in the order they are drawn, oldest first.
        ReadingOrder { id: reading; container: list.contentItem }
        onCountChanged: reading.schedule()
        // A message that has just arrived comes down from above its place
        // while fading in; rows of a page, or of the list's first showing,
        // simply stand there. A row that goes fades out and the rows above
        // close the gap.
        add: Transition {
            id: entering
            objectName: "rowEntering"
            readonly property MessageRow row: entering.ViewTransition.item as MessageRow
            readonly property bool arrived: entering.row !== null && entering.row.isNewMessage
            NumberAnimation {
                property: "entryShift"
                from: entering.arrived ? -entering.row.height : 0
                to: 0
                duration: entering.arrived ? Motion.settleSpring.duration : 0
                easing.type: Motion.settleSpring.type
                easing.overshoot: Motion.settleSpring.overshoot
            }
            NumberAnimation {
                property: "entryOpacity"
                from: entering.arrived ? 0 : 1
                to: 1
                duration: entering.arrived ? Motion.settleSpring.duration : 0
                easing.type: Easing.OutCubic
            }
        }
        remove: Transition {
            id: leaving
            objectName: "rowLeaving"
            NumberAnimation {
                property: "entryOpacity"
                to: 0
                duration: Motion.standardEase.duration
                easing.type: Easing.OutCubic
            }
        }
        removeDisplaced: Transition {
            NumberAnimation {
                property: "y"
                duration: Motion.standardEase.duration
                easing.type: Easing.OutCubic
            }
        }

        NumberAnimation {
            id: glide
            target: list
            property: "contentY"
            duration: 200
            easing.type: Easing.OutCubic
            onFinished: {
                if (root.landing) {
                    root.place(root.landing)
                    root.holdPlace(root.landing)
                }
                root.landing = null
            }
        }

        delegate: MessageRow {
            id: row
            required property string rowId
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
            required property bool isNew
            required property int index

            // Driven by the list's add and remove transitions, with the
            // row's entryShift.
            property real entryOpacity: 1

            width: list.width - 32
            x: 16
            // The software renderer draws a bubble's outline unclipped once
            // it lies wholly outside the list: a cached row beyond either
            // end would paint over the header or the composer, shown at the
            // next full repaint. A row whose bubble is out draws nothing.
            opacity: row.entryOpacity * (row.GraphicsInfo.api !== GraphicsInfo.Software
                     || (row.y + row.height > list.contentY && row.y + row.bubbleTop < list.contentY + list.height)
                     ? 1 : 0)
            message: ({
                id: row.messageId, content: row.content, text: row.text, links: row.links,
                authorId: row.authorId, author: row.author, createdAt: row.createdAt, timeText: row.timeText,
                isOptimistic: row.isOptimistic, reactions: row.reactions, replyTo: row.replyTo,
                linkPreview: row.linkPreview, attachments: row.attachments, isRead: row.isRead,
                editedAt: row.editedAt
            })
            messageIndex: row.index
            isGroupChat: root.isGroupChat
            isChannelAdmin: root.isChannelAdmin
            currentUserId: root.viewModel ? root.viewModel.currentUserId : ""
            maxBubbleWidth: root.maxBubbleWidth
            isNewMessage: row.isNew
            isHighlighted: scroll.highlightedMessageId.length > 0 && scroll.highlightedMessageId === row.messageId
            highlightFadeMs: scroll.highlightFadeMs
            onQuoteTap: id => scroll.jumpToQuotedMessage(id)
            onReaction: emoji => root.reaction(row.messageId, emoji)
            onCustomReaction: emoji => root.customReaction(row.messageId, emoji)
            onMenuOpen: frame => root.menuOpen(row.messageId, frame)
            onMenuClose: root.menuClose()
            onReply: root.reply(row.messageId)
            onEdit: root.edit(row.messageId)
            onDeleteMessage: root.deleteMessage(row.messageId)
            onImageTap: attachment => root.imageTap(attachment)
            // A row waiting in the pool is only culled: hidden, it leaves
            // what readers find too (a deleted message's row stayed there).
            ListView.onPooled: {
                row.pooled = true
                row.visible = false
            }
            ListView.onReused: {
                row.visible = true
                row.entryShift = 0
                row.entryOpacity = 1
                row.outlineAtOnce = false
                row.settle()
            }
            // Taken once: a shape that changes it cuts its outline again.
            Component.onCompleted: row.outlineAtOnce = !root.firstRowsShown
        }
    }

    // The newest of the messages others sent that have just arrived, at
    // rows 0 to `last`; a page of older ones or a chat opening are not new.
    function tellArrivals(last: int) {
        const rows = list.model
        for (let i = 0; i <= last; ++i) {
            const at = rows.index(i, 0)
            if (!rows.data(at, ChatMessagesModel.IsNewRole) || rows.data(at, ChatMessagesModel.IsFromCurrentUserRole))
                continue
            arrival.say(BubblePresenter.arrivalText({
                text: rows.data(at, ChatMessagesModel.TextRole),
                content: rows.data(at, ChatMessagesModel.ContentRole),
                author: rows.data(at, ChatMessagesModel.AuthorRole),
                attachments: rows.data(at, ChatMessagesModel.AttachmentsRole)
            }))
            return
        }
    }
    Announcement {
        id: arrival
        objectName: "arrivalNotice"
    }

    // The thin indicator: it takes no clicks, so they reach the list.
    Item {
        objectName: "scrollIndicator"
        anchors.right: parent.right
        anchors.rightMargin: 2
        width: 8
        height: parent.height
        opacity: scroll.thumbShown ? scroll.scrollIndicatorOpacity : 0
        Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.OutCubic } }
        Rectangle {
            objectName: "scrollThumb"
            y: scroll.thumbY
            width: 3
            height: scroll.thumbLength
            radius: 1.5
            color: Theme.withAlpha(Theme.secondaryLabel, 0.4)
        }
    }
}
