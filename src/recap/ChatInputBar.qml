import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelk.Ui
import Zelk.Recap

// The chat's input: a plain one-line field (Return asks) and the send
// button, or a spinner while an answer is awaited.
RowLayout {
    id: bar
    required property RecapViewModel viewModel
    readonly property bool fieldHasFocus: field.activeFocus

    spacing: Metrics.spaceSM

    Item {
        Layout.fillWidth: true
        implicitHeight: 28

        TextInput {
            id: field
            objectName: "chatField"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            clip: true
            activeFocusOnTab: true
            selectByMouse: true
            color: Theme.primaryLabel
            selectionColor: Theme.accentOrange
            selectedTextColor: "white"
            font.pixelSize: Type.callout
            text: bar.viewModel.chatInput
            onTextEdited: bar.viewModel.chatInput = text
            onAccepted: bar.viewModel.startSendChat()
            Accessible.role: Accessible.EditableText
            Accessible.name: bar.viewModel.chatPlaceholder

            Text {
                anchors.fill: parent
                visible: field.text.length === 0
                text: bar.viewModel.chatPlaceholder
                color: Theme.secondaryLabel
                font: field.font
                elide: Text.ElideRight
                Accessible.ignored: true
            }
        }
        FocusRing {
            objectName: "chatFieldRing"
            visible: field.activeFocus
            radius: 4
        }
        // A click anywhere on the bar's free space puts the caret in the field.
        TapHandler {
            onTapped: field.forceActiveFocus()
        }
    }

    KeyButton {
        id: send
        objectName: "chatSend"
        visible: !bar.viewModel.isChatLoading
        enabled: bar.viewModel.canSendChat
        implicitWidth: 24
        implicitHeight: 24
        focusPolicy: Qt.StrongFocus
        onClicked: bar.viewModel.startSendChat()
        Accessible.role: Accessible.Button
        Accessible.name: qsTr("Send")

        contentItem: Item {
            Icon {
                objectName: "chatSendIcon"
                anchors.centerIn: parent
                name: "arrow.up.circle.fill"
                size: 20
                color: send.enabled ? Theme.accentOrange : Theme.secondaryLabel
            }
        }
        background: Rectangle {
            radius: width / 2
            color: "transparent"
            border.width: send.visualFocus ? 1 : 0
            border.color: Theme.accentOrange
        }
    }
    Spinner {
        objectName: "chatSpinner"
        visible: bar.viewModel.isChatLoading
        Layout.leftMargin: 4
        Layout.rightMargin: 4
        Layout.alignment: Qt.AlignVCenter
        size: 16
        color: Theme.secondaryLabel
    }
}
