pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Recap

// A shown recap: the summary card, the highlights, the key threads and the
// chat transcript (today's only), the open items and the generated line.
Column {
    id: content
    required property RecapBriefing briefing
    required property RecapViewModel viewModel
    // Today's briefing has them; the weekly debrief has neither.
    required property bool withThreadsAndChat
    signal openConversation(string conversationId)
    readonly property Item transcript: chat

    spacing: Metrics.spaceL

    Rectangle {
        id: summaryCard
        objectName: content.objectName + "Summary"
        width: content.width
        height: summary.implicitHeight + 40
        radius: Metrics.radiusM
        color: Theme.controlBackground
        border.width: 1
        border.color: Theme.separatorLine
        // A stop of its own, so that the keys read it before the sections.
        activeFocusOnTab: true
        Accessible.role: Accessible.StaticText
        Accessible.name: summary.text
        Accessible.focusable: true
        FocusRing {
            visible: summaryCard.activeFocus
            radius: Metrics.radiusM
        }
        Text {
            id: summary
            x: 20
            y: 20
            width: parent.width - 40
            text: content.briefing.summary
            textFormat: Text.PlainText
            font.pixelSize: Type.callout
            lineHeight: 1.28
            color: Theme.primaryLabel
            wrapMode: Text.Wrap
        }
    }

    BulletSection {
        objectName: content.objectName + "Highlights"
        width: content.width
        title: qsTr("HIGHLIGHTS")
        rows: content.briefing.highlights
        titleColor: Theme.secondaryLabel
        dashColor: Theme.accentOrange
    }

    Column {
        id: threads
        objectName: content.objectName + "KeyThreads"
        visible: content.withThreadsAndChat && content.briefing.keyThreads.count > 0
        width: content.width
        spacing: Metrics.spaceSM
        Accessible.role: Accessible.List
        Accessible.name: UiKit.spokenLabel(threadsTitle.text)

        Text {
            id: threadsTitle
            objectName: "keyThreadsTitle"
            text: qsTr("KEY_THREADS")
            font.family: Theme.monoFamily
            font.pixelSize: Type.micro
            font.bold: true
            font.letterSpacing: Type.trackingWide
            color: Theme.secondaryLabel
            Accessible.role: Accessible.Heading
            Accessible.name: UiKit.spokenLabel(text)
        }
        Repeater {
            model: content.withThreadsAndChat ? content.briefing.keyThreads : null
            KeyThreadCard {
                id: card
                objectName: "keyThreadCard"
                width: threads.width
                onClicked: content.openConversation(card.channelId)
            }
        }
    }

    BulletSection {
        objectName: content.objectName + "OpenItems"
        width: content.width
        title: qsTr("OPEN_ITEMS")
        rows: content.briefing.openItems
        titleColor: Theme.statusAmber
        dashColor: Theme.statusAmber
    }

    ChatTranscript {
        id: chat
        objectName: content.objectName + "Transcript"
        visible: content.withThreadsAndChat && content.viewModel.showsTranscript
        width: content.width
        viewModel: content.viewModel
    }

    Text {
        objectName: content.objectName + "Generated"
        width: content.width
        text: content.briefing.generatedLine
        font.family: Theme.monoFamily
        font.pixelSize: Type.caption
        color: Theme.secondaryLabel
        opacity: 0.7
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
