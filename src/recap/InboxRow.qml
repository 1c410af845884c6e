import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelk.Screens

// One card of the inbox. The four kinds share the frame; which lines show
// follows the kind, and every text comes ready from the view model.
AbstractButton {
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

    implicitHeight: content.implicitHeight + 24
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: isDecision ? title + ", " + footer : title + ", " + detail

    background: Rectangle {
        radius: 6
        color: Theme.controlBackground
        border.width: 1
        border.color: row.visualFocus ? Theme.accentOrange : Theme.separatorLine
    }

    contentItem: Item {
        RowLayout {
            id: content
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            spacing: 12

            Item {
                Layout.preferredWidth: 20
                Layout.alignment: Qt.AlignTop
                implicitHeight: row.isMention ? mentionGlyph.implicitHeight : symbol.height + 2
                Icon {
                    id: symbol
                    visible: !row.isMention
                    y: 2
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: row.isMention ? "" : row.glyph
                    size: 13
                    color: row.isDecision ? Theme.statusAmber : Theme.accentOrange
                }
                Text {
                    id: mentionGlyph
                    visible: row.isMention
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: row.isMention ? row.glyph : ""
                    font.family: Theme.monoFamily
                    font.pixelSize: 14
                    font.bold: true
                    color: Theme.accentOrange
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 4

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Text {
                        objectName: "rowTitle"
                        Layout.fillWidth: true
                        text: row.title
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: Theme.primaryLabel
                        elide: Text.ElideRight
                        wrapMode: row.isDecision ? Text.Wrap : Text.NoWrap
                        maximumLineCount: row.isDecision ? 2 : 1
                    }
                    // The unread badge of a conversation.
                    Rectangle {
                        objectName: "unreadBadge"
                        visible: row.kind === "conversation" && row.badge.length > 0
                        implicitWidth: unread.implicitWidth + 12
                        implicitHeight: unread.implicitHeight + 4
                        radius: 3
                        color: Theme.accentOrange
                        Text {
                            id: unread
                            anchors.centerIn: parent
                            text: row.badge
                            font.family: Theme.monoFamily
                            font.pixelSize: 9
                            font.bold: true
                            color: "white"
                        }
                    }
                    Text {
                        objectName: "mentionAuthor"
                        visible: row.isMention
                        text: row.author
                        font.family: Theme.monoFamily
                        font.pixelSize: 8
                        font.bold: true
                        font.letterSpacing: 1
                        color: Theme.secondaryLabel
                    }
                    Text {
                        objectName: "newReplies"
                        visible: row.kind === "thread"
                        text: row.badge
                        font.family: Theme.monoFamily
                        font.pixelSize: 9
                        font.weight: Font.DemiBold
                        color: Theme.accentOrange
                    }
                }
                Text {
                    objectName: "rowDetail"
                    Layout.fillWidth: true
                    text: row.detail
                    font.pixelSize: 11
                    color: Theme.secondaryLabel
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: row.isDecision ? 3 : 2
                }
                Text {
                    objectName: "rowFooter"
                    visible: row.footer.length > 0
                    Layout.fillWidth: true
                    text: row.footer
                    font.family: Theme.monoFamily
                    font.pixelSize: row.isDecision ? 9 : 10
                    font.weight: row.isDecision ? Font.DemiBold : Font.Normal
                    font.letterSpacing: row.isDecision ? 1 : 0
                    color: Theme.secondaryLabel
                    opacity: 0.7
                    elide: Text.ElideRight
                }
            }
        }
    }
}
