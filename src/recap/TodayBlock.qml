import QtQuick
import QtQuick.Layouts
import Zelk.Ui
import Zelk.Recap

// Today's briefing: the header with its badge or period, then the card the
// view model picks (preparing, quiet day, failure) or the briefing itself.
Column {
    id: block
    required property RecapViewModel viewModel
    signal openConversation(string conversationId)
    // The chat transcript inside the briefing, for the frame to scroll to.
    readonly property Item transcript: content.transcript

    spacing: 14

    Row {
        objectName: "todayHeader"
        spacing: Metrics.spaceS
        Text {
            objectName: "todayLabel"
            text: "TODAY"
            font.family: Theme.monoFamily
            font.pixelSize: Type.footnote
            font.letterSpacing: 4
            color: Theme.secondaryLabel
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: "todayBadge"
            visible: text.length > 0
            text: block.viewModel.todayBadge
            font.family: Theme.monoFamily
            font.pixelSize: block.viewModel.todayBadgeIsPreparing ? Type.micro : Type.caption
            font.weight: block.viewModel.todayBadgeIsPreparing ? Font.Medium : Font.Normal
            font.letterSpacing: block.viewModel.todayBadgeIsPreparing ? Type.trackingLabel : 0
            color: Theme.secondaryLabel
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    StatusCard {
        objectName: "todayCard"
        visible: block.viewModel.showsTodayCard
        width: block.width
        Accessible.role: Accessible.StaticText
        Accessible.name: cardText.text

        Spinner {
            objectName: "todaySpinner"
            visible: block.viewModel.showsTodaySpinner
            size: 12
            color: Theme.secondaryLabel
        }
        Icon {
            objectName: "todayCardSymbol"
            visible: name.length > 0
            name: block.viewModel.todayCardSymbol
            size: 13
            color: block.viewModel.todayCardIsWarning ? Theme.statusAmber : Theme.secondaryLabel
        }
        Text {
            id: cardText
            objectName: "todayCardText"
            Layout.fillWidth: true
            text: block.viewModel.todayCardText
            font.pixelSize: Type.callout
            color: Theme.secondaryLabel
            wrapMode: Text.Wrap
        }
    }

    BriefingContent {
        id: content
        objectName: "briefingContent"
        visible: block.viewModel.showsBriefing
        width: block.width
        briefing: block.viewModel.todayBriefing
        viewModel: block.viewModel
        withThreadsAndChat: true
        onOpenConversation: conversationId => block.openConversation(conversationId)
    }
}
