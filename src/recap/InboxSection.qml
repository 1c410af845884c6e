pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Recap

// One list of the inbox: its title and count, then every row, uncapped.
Column {
    id: inboxSection
    required property string title
    required property string kind
    required property RecapRowsModel rows
    required property RecapViewModel viewModel
    signal openConversation(string conversationId)

    spacing: Metrics.spaceS
    visible: inboxSection.viewModel.showsInboxSections && inboxSection.rows.count > 0
    Accessible.role: Accessible.List
    Accessible.name: UiKit.spokenLabel(inboxSection.title)

    Row {
        spacing: Metrics.spaceXS
        Text {
            objectName: inboxSection.objectName + "Title"
            text: inboxSection.title
            font.family: Theme.monoFamily
            font.pixelSize: Type.micro
            font.bold: true
            font.letterSpacing: Type.trackingWide
            color: Theme.secondaryLabel
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.Heading
            Accessible.name: UiKit.spokenLabel(text) + ", " + inboxSection.rows.count
        }
        Text {
            objectName: inboxSection.objectName + "Count"
            text: inboxSection.viewModel.sectionCountText(inboxSection.rows.count)
            font.family: Theme.monoFamily
            font.pixelSize: Type.micro
            color: Theme.secondaryLabel
            opacity: 0.7
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
    }
    Repeater {
        model: inboxSection.rows
        InboxRow {
            id: card
            width: inboxSection.width
            kind: inboxSection.kind
            onClicked: inboxSection.openConversation(card.conversationId)
        }
    }
}
