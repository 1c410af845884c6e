import QtQuick
import Zelk.Screens
import Zelk.Recap

// One list of the inbox: its title and count, then every row, uncapped.
Column {
    id: section
    required property string title
    required property string kind
    required property InboxRowsModel rows
    required property RecapViewModel viewModel
    signal openConversation(string conversationId)

    spacing: 8
    visible: viewModel.showsInboxSections && rows.count > 0
    Accessible.role: Accessible.List
    Accessible.name: title

    Row {
        spacing: 6
        Text {
            objectName: section.objectName + "Title"
            text: section.title
            font.family: Theme.monoFamily
            font.pixelSize: 9
            font.bold: true
            font.letterSpacing: 2
            color: Theme.secondaryLabel
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            objectName: section.objectName + "Count"
            text: section.viewModel.sectionCountText(section.rows.count)
            font.family: Theme.monoFamily
            font.pixelSize: 9
            color: Theme.secondaryLabel
            opacity: 0.7
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
    }
    Repeater {
        model: section.rows
        InboxRow {
            id: card
            width: section.width
            kind: section.kind
            onClicked: section.openConversation(card.conversationId)
        }
    }
}
