import QtQuick
import QtQuick.Controls
import Zelk.Ui

// One card of the inbox. The four kinds share the frame; which lines show
// follows the kind, and every text comes ready from the view model. Plain
// positioners and anchors: hundreds of these are built at once.
KeyButton {
    id: row
    // "conversation", "mention", "thread" or "decision"
    required property string kind
    required property string conversationId
    required property string glyph
    required property string title
    required property string badge
    required property string author
    required property string detail
    required property string footer

    readonly property bool isMention: kind === "mention"
    readonly property bool isDecision: kind === "decision"
    // The text at the end of the first line: a badge, an author or a count.
    readonly property string trailing: kind === "mention" ? author : badge

    implicitHeight: lines.implicitHeight + 24
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    // What the first line ends with too: the unread count, or the author.
    Accessible.name: title + (trailing !== "" ? ", " + trailing : "") + ", " + (isDecision ? footer : detail)

    background: Rectangle {
        radius: Metrics.radiusSM
        color: Theme.controlBackground
        border.width: 1
        border.color: row.visualFocus ? Theme.accentOrange : Theme.separatorLine
    }

    // The card's lines straight on the button: a content item holding ids
    // would be built at once rather than deferred.
    Icon {
        visible: !row.isMention
        x: 12 + (20 - width) / 2
        y: 14
        name: row.isMention ? "" : row.glyph
        size: 13
        color: row.isDecision ? Theme.statusAmber : Theme.accentOrange
    }
    Text {
        visible: row.isMention
        x: 12 + (20 - width) / 2
        y: 12
        text: row.isMention ? row.glyph : ""
        font.family: Theme.monoFamily
        font.pixelSize: Type.callout
        font.bold: true
        color: Theme.accentOrange
    }

    Column {
        id: lines
        x: 44
        y: 12
        width: parent.width - 56
        spacing: Metrics.spaceXXS

        Item {
            width: parent.width
            height: Math.max(titleText.height, end.height)
            Text {
                id: titleText
                objectName: "rowTitle"
                anchors.left: parent.left
                anchors.right: end.visible ? end.left : parent.right
                anchors.rightMargin: end.visible ? 6 : 0
                text: row.title
                font.pixelSize: Type.callout
                font.weight: Font.Medium
                color: Theme.primaryLabel
                elide: Text.ElideRight
                wrapMode: row.isDecision ? Text.Wrap : Text.NoWrap
                maximumLineCount: row.isDecision ? 2 : 1
            }
            // The unread badge of a conversation, the author of a
            // mention or the new replies of a thread.
            Rectangle {
                id: end
                objectName: "rowTrailing"
                visible: !row.isDecision && row.trailing.length > 0
                anchors.right: parent.right
                anchors.verticalCenter: titleText.verticalCenter
                readonly property bool isBadge: row.kind === "conversation"
                width: trailingText.implicitWidth + (isBadge ? 12 : 0)
                height: trailingText.implicitHeight + (isBadge ? 4 : 0)
                radius: 3
                color: isBadge ? Theme.accentOrange : "transparent"
                Text {
                    id: trailingText
                    anchors.centerIn: parent
                    text: row.trailing
                    font.family: Theme.monoFamily
                    font.pixelSize: row.isMention ? 8 : Type.micro
                    font.bold: end.isBadge || row.isMention
                    font.weight: row.kind === "thread" ? Font.DemiBold : (font.bold ? Font.Bold : Font.Normal)
                    font.letterSpacing: row.isMention ? 1 : 0
                    color: end.isBadge ? "white" : (row.isMention ? Theme.secondaryLabel : Theme.accentOrange)
                }
            }
        }
        Text {
            objectName: "rowDetail"
            width: parent.width
            text: row.detail
            font.pixelSize: Type.footnote
            color: Theme.secondaryLabel
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: row.isDecision ? 3 : 2
        }
        Text {
            objectName: "rowFooter"
            visible: row.footer.length > 0
            width: parent.width
            text: row.footer
            font.family: Theme.monoFamily
            font.pixelSize: row.isDecision ? Type.micro : Type.caption
            font.weight: row.isDecision ? Font.DemiBold : Font.Normal
            font.letterSpacing: row.isDecision ? 1 : 0
            color: Theme.secondaryLabel
            opacity: 0.7
            elide: Text.ElideRight
        }
    }
}
