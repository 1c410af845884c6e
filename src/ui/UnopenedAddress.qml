import QtQuick
import Zelk.Ui

// Said in place when the browser did not open a page: what happened, and
// the page's address to select or copy. Shown while `address` is set.
Column {
    id: root
    property string address
    property color tint: Theme.systemRed

    visible: address.length > 0
    spacing: 4

    PlainText {
        objectName: "unopenedText"
        width: root.width
        wrapMode: Text.Wrap
        text: qsTr("Your browser did not open. Copy the address to open it yourself:")
        font.pixelSize: Type.footnote
        color: root.tint
    }
    Row {
        width: root.width
        spacing: 6

        Rectangle {
            width: parent.width - copy.width - parent.spacing
            height: field.implicitHeight + 8
            radius: 4
            color: Theme.controlBackground
            border.width: field.activeFocus ? 2 : 0
            border.color: Theme.accentOrange

            TextInput {
                id: field
                objectName: "unopenedAddress"
                anchors.fill: parent
                anchors.margins: 4
                verticalAlignment: TextInput.AlignVCenter
                text: root.address
                readOnly: true
                selectByMouse: true
                activeFocusOnTab: true
                clip: true
                font.family: Theme.monoFamily
                font.pixelSize: Type.footnote
                color: Theme.primaryLabel
                selectionColor: Theme.accentOrange
                selectedTextColor: "white"
                Accessible.role: Accessible.EditableText
                Accessible.name: qsTr("Page address")
                Accessible.readOnly: true
                // The address from its start: its host tells where it goes.
                onTextChanged: cursorPosition = 0
                onActiveFocusChanged: if (activeFocus) selectAll()
            }
        }
        Rectangle {
            id: copy
            objectName: "copyAddress"
            width: copyLabel.implicitWidth + 16
            height: copyLabel.implicitHeight + 8
            anchors.verticalCenter: parent.verticalCenter
            radius: 4
            color: Theme.withAlpha(root.tint, 0.15)

            PlainText {
                id: copyLabel
                anchors.centerIn: parent
                text: copied.running ? qsTr("Copied") : qsTr("Copy")
                font.pixelSize: Type.footnote
                font.weight: Font.Medium
                color: root.tint
                Accessible.ignored: true
            }
            Pressable {
                label: qsTr("Copy address")
                ringRadius: 4
                onActivated: {
                    field.selectAll()
                    field.copy()
                    copied.restart()
                }
            }
            Timer {
                id: copied
                interval: 1500
            }
        }
    }
}
