pragma ComponentBehavior: Bound
import QtQuick
import Zelk.Ui
import Zelk.Recap

// The chat about today's briefing: a divider, one row per line under its
// label column, and a pending agent row while an answer is awaited. The
// texts can be selected and copied.
Column {
    id: transcript
    required property RecapViewModel viewModel

    // The label column, so that every message starts at the same place.
    readonly property int labelWidth: 42
    readonly property int textX: labelWidth + Metrics.spaceSM

    spacing: Metrics.spaceM
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Chat about today's briefing")

    // One stop for Tab, entered at the newest line: the answer just heard.
    readonly property LineStops stops: LineStops {
        lines: rows
        fromEnd: true
        keysAt: "body"
    }

    Rectangle {
        width: transcript.width
        height: 1
        color: Theme.separatorLine
    }

    Repeater {
        id: rows
        model: transcript.viewModel.transcript
        Item {
            id: message
            objectName: "chatRow"
            required property int index
            required property string label
            required property bool isUser
            required property string content
            readonly property Item body: body
            width: transcript.width
            height: Math.max(roleText.implicitHeight, body.implicitHeight)

            Text {
                id: roleText
                objectName: "chatRole"
                width: transcript.labelWidth
                y: 2
                horizontalAlignment: Text.AlignRight
                text: message.label
                font.family: Theme.monoFamily
                font.pixelSize: Type.micro
                font.bold: true
                font.letterSpacing: Type.trackingLabel
                color: message.isUser ? Theme.primaryLabel : Theme.accentOrange
                Accessible.ignored: true
            }
            TextEdit {
                id: body
                objectName: "chatText"
                x: transcript.textX
                width: parent.width - x
                text: message.content
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: Type.callout
                color: Theme.primaryLabel
                selectionColor: Theme.accentOrange
                selectedTextColor: "white"
                LineSpacing {
                    document: body.textDocument
                    spacing: 3
                }
                activeFocusOnPress: true
                activeFocusOnTab: transcript.stops.isStop(message.index)
                onActiveFocusChanged: {
                    if (activeFocus)
                        transcript.stops.reading(message.index)
                }
                Keys.onPressed: event => {
                    if (event.modifiers === Qt.NoModifier)
                        event.accepted = transcript.stops.step(message.index, event.key)
                }
                Accessible.role: Accessible.ListItem
                Accessible.name: message.label + ": " + message.content
                Accessible.focusable: true
                FocusRing {
                    visible: body.activeFocus
                    radius: 4
                }
            }
        }
    }

    Item {
        objectName: "chatPendingRow"
        visible: transcript.viewModel.isChatLoading
        width: transcript.width
        height: pendingLabel.implicitHeight + 4
        Accessible.role: Accessible.StaticText
        Accessible.name: pendingLabel.text + ": " + qsTr("Waiting for an answer")

        Text {
            id: pendingLabel
            width: transcript.labelWidth
            y: 2
            horizontalAlignment: Text.AlignRight
            text: transcript.viewModel.agentLabel
            font.family: Theme.monoFamily
            font.pixelSize: Type.micro
            font.bold: true
            font.letterSpacing: Type.trackingLabel
            color: Theme.accentOrange
        }
        Spinner {
            objectName: "chatPendingSpinner"
            x: transcript.textX
            anchors.verticalCenter: pendingLabel.verticalCenter
            size: 12
            color: Theme.secondaryLabel
        }
    }
}
