import QtQuick
import QtQuick.Layouts
import Zelk.Ui
import Zelk.Recap

// The action inbox: the status label with the total, then the all-clear
// (or failure) card or the four sections. A pure view of the view model.
Column {
    id: block
    required property RecapViewModel viewModel
    signal openConversation(string conversationId)

    spacing: 14

    Row {
        objectName: "inboxHeader"
        spacing: Metrics.spaceS
        Text {
            objectName: "statusLabel"
            text: "CURRENT_STATUS"
            font.family: Theme.monoFamily
            font.pixelSize: Type.footnote
            font.letterSpacing: 4
            color: Theme.secondaryLabel
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.Heading
            Accessible.name: block.viewModel.inboxTotal > 0 ? UiKit.spokenLabel(text) + ", " + block.viewModel.inboxTotal
                                                            : UiKit.spokenLabel(text)
        }
        Rectangle {
            objectName: "totalBadge"
            visible: block.viewModel.inboxTotal > 0
            implicitWidth: total.implicitWidth + 12
            implicitHeight: total.implicitHeight + 4
            radius: 3
            color: Theme.accentOrange
            anchors.verticalCenter: parent.verticalCenter
            // Said with the heading.
            Accessible.ignored: true
            Text {
                id: total
                objectName: "totalText"
                anchors.centerIn: parent
                text: block.viewModel.inboxTotalText
                font.family: Theme.monoFamily
                font.pixelSize: Type.micro
                font.bold: true
                font.letterSpacing: Type.trackingLabel
                color: "white"
            }
        }
    }

    StatusCard {
        objectName: "inboxCard"
        visible: block.viewModel.showsInboxCard
        width: block.width
        Accessible.role: Accessible.StaticText
        Accessible.name: cardText.text

        Icon {
            objectName: "inboxCardSymbol"
            name: block.viewModel.inboxCardSymbol
            size: 15
            color: block.viewModel.inboxCardIsWarning ? Theme.statusAmber : Theme.accentOrange
            opacity: block.viewModel.inboxCardIsWarning ? 1 : 0.75
        }
        Text {
            id: cardText
            objectName: "inboxCardText"
            Layout.fillWidth: true
            text: block.viewModel.inboxCardText
            font.pixelSize: Type.callout
            color: Theme.secondaryLabel
            wrapMode: Text.Wrap
        }
    }

    InboxSection {
        objectName: "awaitingSection"
        width: block.width
        title: "AWAITING_YOUR_REPLY"
        kind: "conversation"
        rows: block.viewModel.awaitingReply
        viewModel: block.viewModel
        onOpenConversation: conversationId => block.openConversation(conversationId)
    }
    InboxSection {
        objectName: "mentionsSection"
        width: block.width
        title: "MENTIONS"
        kind: "mention"
        rows: block.viewModel.mentions
        viewModel: block.viewModel
        onOpenConversation: conversationId => block.openConversation(conversationId)
    }
    InboxSection {
        objectName: "threadsSection"
        width: block.width
        title: "THREADS_THAT_MOVED"
        kind: "thread"
        rows: block.viewModel.threadsMoved
        viewModel: block.viewModel
        onOpenConversation: conversationId => block.openConversation(conversationId)
    }
    InboxSection {
        objectName: "decisionsSection"
        width: block.width
        title: "DECISIONS_PENDING"
        kind: "decision"
        rows: block.viewModel.pendingDecisions
        viewModel: block.viewModel
        onOpenConversation: conversationId => block.openConversation(conversationId)
    }
}
