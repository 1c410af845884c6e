import QtQuick
import QtQuick.Controls
import Zelk.Ui

// One key thread: subject and status chip, the summary and its channel. The
// whole card, gaps included, is one button.
KeyButton {
    id: card
    required property string channelId
    required property string subject
    required property string summary
    required property string chipText
    required property color chipColor
    required property string channel

    implicitHeight: lines.implicitHeight + 32
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: subject + ", " + chipText + ", " + channel

    background: Rectangle {
        radius: Metrics.radiusM
        color: Theme.controlBackground
        border.width: 1
        border.color: card.visualFocus ? Theme.accentOrange : Theme.separatorLine
    }

    Column {
        id: lines
        x: 16
        y: 16
        width: card.width - 32
        spacing: Metrics.spaceS

        Item {
            width: parent.width
            height: Math.max(subjectText.height, chip.height)
            Text {
                id: subjectText
                objectName: "threadSubject"
                anchors.left: parent.left
                anchors.right: chip.left
                anchors.rightMargin: Metrics.spaceS
                anchors.verticalCenter: parent.verticalCenter
                text: card.subject
                textFormat: Text.PlainText
                font.pixelSize: Type.callout
                font.weight: Font.Medium
                color: Theme.primaryLabel
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Rectangle {
                id: chip
                objectName: "threadChip"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: chipLabel.implicitWidth + 16
                height: chipLabel.implicitHeight + 6
                radius: 3
                color: card.chipColor
                Text {
                    id: chipLabel
                    anchors.centerIn: parent
                    text: card.chipText
                    font.family: Theme.monoFamily
                    font.pixelSize: Type.micro
                    font.weight: Font.Medium
                    font.letterSpacing: Type.trackingLabel
                    color: "white"
                }
            }
        }
        Text {
            objectName: "threadSummary"
            width: parent.width
            text: card.summary
            textFormat: Text.PlainText
            font.pixelSize: Type.callout
            lineHeight: 1.14
            color: Theme.secondaryLabel
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "threadChannel"
            width: parent.width
            text: card.channel
            textFormat: Text.PlainText
            font.family: Theme.monoFamily
            font.pixelSize: Type.micro
            font.weight: Font.DemiBold
            font.letterSpacing: Type.trackingLabel
            color: Theme.secondaryLabel
            opacity: 0.7
            elide: Text.ElideRight
        }
    }
}
