pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Zelk.Ui
import Zelk.Recap

// One list of the inbox: its title and count, then every row, uncapped. The
// rows are built as they come into sight: a long list scrolls in a frame of
// its own rather than building thousands of cards at once.
Column {
    id: inboxSection
    required property string title
    required property string kind
    required property RecapRowsModel rows
    required property RecapViewModel viewModel
    // About eight cards; a shorter list is as tall as its rows.
    property real maxListHeight: 560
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
    ListView {
        id: list
        objectName: inboxSection.objectName + "List"
        width: inboxSection.width
        // One pixel to build the first card by, which then tells the height.
        height: count > 0 ? Math.min(Math.max(contentHeight, 1), inboxSection.maxListHeight) : 0
        spacing: inboxSection.spacing
        interactive: contentHeight > height
        clip: interactive
        boundsBehavior: Flickable.StopAtBounds
        model: inboxSection.rows
        // A list that scrolls says so, beside the cards rather than on them.
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AlwaysOn
            visible: list.interactive
        }
        delegate: InboxRow {
            id: card
            required property int index
            width: list.width - (list.interactive ? 14 : 0)
            kind: inboxSection.kind
            onClicked: inboxSection.openConversation(card.conversationId)
            // Tab walks on through the rows, the list following.
            onActiveFocusChanged: if (activeFocus) list.positionViewAtIndex(card.index, ListView.Contain)
        }
    }
}
