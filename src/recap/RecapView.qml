import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelk.Ui
import Zelk.Recap

// The agent screen: a fixed header, the scrolling column with the inbox,
// today's briefing and the weekly debrief, and, while today's briefing is
// ready, the chat input bar. Each showing has a view model of its own: the
// builder hands one in, or the screen makes its own.
Rectangle {
    id: root
    objectName: "recapView"

    property RecapViewModel viewModel: RecapViewModel {}
    // Handed to the view model when the screen comes on screen.
    property QtObject appState: null

    // An inbox row's or a key thread's click: opens its conversation.
    function openInboxConversation(conversationId: string) {
        viewModel.openInboxConversation(conversationId)
    }

    // Scrolls the column just enough that `target` (an item inside it) shows.
    function reveal(target: Item) {
        const top = target.mapToItem(column, 0, 0).y + column.y - Metrics.spaceM
        const bottom = top + target.height + 2 * Metrics.spaceM
        const most = Math.max(0, scroller.contentHeight - scroller.height)
        if (top < scroller.contentY)
            scroller.contentY = Math.max(0, top)
        else if (bottom > scroller.contentY + scroller.height)
            scroller.contentY = Math.min(most, bottom - scroller.height)
    }
    function isInColumn(target: Item): bool {
        for (let p = target; p; p = p.parent) {
            if (p === column)
                return true
        }
        return false
    }

    // The drawn title is a code name; a reader hears the screen's name as
    // the sidebar's entry gives it.
    readonly property string spokenTitle: qsTr("Zelk Agent")

    color: Theme.windowBackground
    Accessible.role: Accessible.Pane
    Accessible.name: spokenTitle

    // Once per showing: a later change of workspace starts nothing.
    // Opened by the person from the sidebar, whose entry keeps the keys:
    // they hear which screen came.
    Component.onCompleted: {
        viewModel.appState = appState
        viewModel.startLoadAll()
        told.say(qsTr("%1 opened").arg(root.spokenTitle))
    }

    // Tabbing to an item below the fold brings it in.
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            const focused = root.Window.activeFocusItem
            if (focused && root.isInColumn(focused))
                root.reveal(focused)
        }
    }
    // While the user chats, each new line (and the pending one) comes into
    // view as the column grows; scrolling by hand stops that.
    property bool followsChat: false
    function revealChat() {
        if (followsChat && today.transcript.visible)
            reveal(today.transcript)
    }
    Connections {
        target: root.viewModel
        function onTranscriptChanged() {
            root.followsChat = chatRow.fieldHasFocus
            root.revealChat()
        }
        // Told once as it arrives, the keys staying in the question field.
        function onAnswerArrived(spoken) { told.say(spoken) }
    }
    Announcement {
        id: told
        objectName: "recapAnnouncement"
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "header"
            Layout.fillWidth: true
            Layout.leftMargin: Metrics.spaceXXL
            Layout.rightMargin: Metrics.spaceXXL
            Layout.topMargin: Metrics.spaceL
            Layout.bottomMargin: Metrics.spaceL
            spacing: Metrics.spaceS

            Rectangle {
                width: 8
                height: 8
                radius: Metrics.radiusS
                color: Theme.accentOrange
            }
            Text {
                id: title
                objectName: "title"
                text: qsTr("ZELK_AGENT")
                font.family: Theme.monoFamily
                font.pixelSize: Type.body
                font.bold: true
                font.letterSpacing: Type.trackingWide
                color: Theme.primaryLabel
                Accessible.role: Accessible.Heading
                Accessible.name: root.spokenTitle
            }
            Item {
                Layout.fillWidth: true
            }
            KeyButton {
                id: refreshButton
                objectName: "refreshButton"
                enabled: root.viewModel.canRefresh
                implicitWidth: 24
                implicitHeight: 24
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                onClicked: root.viewModel.startRefreshInbox()
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Refresh inbox")
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Refresh inbox")

                contentItem: Item {
                    Icon {
                        objectName: "refreshIcon"
                        anchors.centerIn: parent
                        name: root.viewModel.refreshSymbol
                        size: 13
                        color: Theme.secondaryLabel
                    }
                }
                background: Rectangle {
                    radius: Metrics.radiusS
                    color: refreshButton.hovered && refreshButton.enabled ? Theme.controlBackground : "transparent"
                    border.width: refreshButton.visualFocus ? 1 : 0
                    border.color: Theme.accentOrange
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.separatorLine
        }

        Flickable {
            id: scroller
            objectName: "scroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: column.implicitHeight + 56
            boundsBehavior: Flickable.StopAtBounds
            onContentHeightChanged: root.revealChat()
            onMovementStarted: root.followsChat = false
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AlwaysOn
                visible: scroller.contentHeight > scroller.height
            }

            Column {
                id: column
                x: 28
                y: 28
                width: scroller.width - 56
                spacing: Metrics.space3XL

                InboxBlock {
                    objectName: "inboxBlock"
                    width: parent.width
                    viewModel: root.viewModel
                    onOpenConversation: conversationId => root.openInboxConversation(conversationId)
                }
                TodayBlock {
                    id: today
                    objectName: "todayBlock"
                    width: parent.width
                    viewModel: root.viewModel
                    onOpenConversation: conversationId => root.openInboxConversation(conversationId)
                }
                WeekBlock {
                    objectName: "weekBlock"
                    width: parent.width
                    viewModel: root.viewModel
                }
            }
        }

        Rectangle {
            objectName: "chatDivider"
            visible: root.viewModel.showsChatBar
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.separatorLine
        }
        Rectangle {
            objectName: "chatInputBar"
            visible: root.viewModel.showsChatBar
            Layout.fillWidth: true
            Layout.preferredHeight: chatRow.implicitHeight + 24
            color: Theme.withAlpha(Theme.controlBackground, 0.5)

            ChatInputBar {
                id: chatRow
                objectName: "chatInputRow"
                anchors.fill: parent
                anchors.leftMargin: Metrics.spaceXL
                anchors.rightMargin: Metrics.spaceXL
                anchors.topMargin: Metrics.spaceM
                anchors.bottomMargin: Metrics.spaceM
                viewModel: root.viewModel
            }
        }
    }
}
