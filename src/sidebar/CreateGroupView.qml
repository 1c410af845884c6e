pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelk.Ui
import Zelk.Sidebar

// The sheet that starts a group chat: a name, the members to add, and
// Create. Its model decides; the close button and Cancel only ask to close.
Rectangle {
    id: root
    required property CreateGroupModel model
    signal dismiss()

    objectName: "createGroupView"
    implicitWidth: 420
    implicitHeight: 520
    color: Theme.windowBackground

    component FieldFrame: Rectangle {
        radius: 6
        color: Theme.controlBackground
        border.width: 1
        border.color: Theme.separatorLine
    }
    component Label12: Text {
        font.pixelSize: Type.small
        font.weight: Font.Medium
        color: Theme.secondaryLabel
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 20
            Column {
                spacing: 2
                Text {
                    text: qsTr("NEW GROUP")
                    font.family: Theme.monoFamily
                    font.pixelSize: Type.footnote
                    font.weight: Font.Medium
                    font.letterSpacing: 2
                    color: Theme.secondaryLabel
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    text: qsTr("Create a group chat")
                    font.pixelSize: Type.subhead
                    font.bold: true
                    color: Theme.primaryLabel
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Item { Layout.fillWidth: true }
            Item {
                objectName: "closeButton"
                implicitWidth: 24
                implicitHeight: 24
                Icon {
                    anchors.centerIn: parent
                    name: "xmark"
                    size: 12
                    color: Theme.secondaryLabel
                }
                Pressable {
                    label: qsTr("Close")
                    ringRadius: 4
                    onActivated: root.dismiss()
                }
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.separatorLine }

        // Form
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 20
            spacing: 16

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Label12 { text: qsTr("Group Name") }
                TextField {
                    id: nameField
                    objectName: "groupNameField"
                    Layout.fillWidth: true
                    padding: 10
                    font.pixelSize: Type.callout
                    color: Theme.primaryLabel
                    placeholderText: qsTr("e.g. Design Team, Project Alpha")
                    placeholderTextColor: Theme.secondaryLabel
                    text: root.model.groupName
                    onTextEdited: root.model.groupName = text
                    focus: true
                    Accessible.name: qsTr("Group Name")
                    background: FieldFrame {}
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    Label12 { text: qsTr("Members") }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "selectionCounter"
                        text: root.model.counterText
                        font.family: Theme.monoFamily
                        font.pixelSize: Type.footnote
                        color: Theme.accentOrange
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                TextField {
                    objectName: "memberSearchField"
                    Layout.fillWidth: true
                    padding: 8
                    font.pixelSize: Type.body
                    color: Theme.primaryLabel
                    placeholderText: qsTr("Search members...")
                    placeholderTextColor: Theme.secondaryLabel
                    text: root.model.searchText
                    onTextEdited: root.model.searchText = text
                    Accessible.name: qsTr("Search members...")
                    background: FieldFrame {}
                }
            }

            ListView {
                id: memberList
                objectName: "memberList"
                Layout.fillWidth: true
                // At most 200, less when the sheet has no more room.
                Layout.fillHeight: true
                Layout.maximumHeight: 200
                clip: true
                spacing: 2
                boundsBehavior: Flickable.StopAtBounds
                model: root.model.members
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Members")
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: MemberCheckRow {
                    width: ListView.view.width
                    objectName: "memberCheckRow"
                    onToggle: root.model.toggleMember(userId)
                }
            }

            Text {
                objectName: "errorText"
                visible: root.model.error.length > 0
                text: root.model.error
                font.pixelSize: Type.footnote
                color: Theme.statusRed
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.separatorLine }

        // Footer
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 12
            Item { Layout.fillWidth: true }
            Item {
                objectName: "cancelButton"
                implicitWidth: cancelText.implicitWidth + 12
                implicitHeight: 30
                Text {
                    id: cancelText
                    anchors.centerIn: parent
                    text: qsTr("Cancel")
                    font.pixelSize: Type.body
                    color: Theme.secondaryLabel
                    Accessible.ignored: true
                }
                Pressable {
                    label: cancelText.text
                    ringRadius: 6
                    onActivated: root.dismiss()
                }
            }
            Rectangle {
                objectName: "createGroupButton"
                readonly property bool canCreate: root.model.canCreate
                implicitWidth: createRow.implicitWidth + 32
                implicitHeight: createRow.implicitHeight + 16
                radius: 6
                color: canCreate ? Theme.accentOrange : Theme.secondaryLabel
                Row {
                    id: createRow
                    anchors.centerIn: parent
                    spacing: 6
                    Spinner {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: root.model.isCreating
                        size: 12
                        color: "white"
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Create Group")
                        font.pixelSize: Type.body
                        font.weight: Font.DemiBold
                        color: "white"
                        Accessible.ignored: true
                    }
                }
                Pressable {
                    label: qsTr("Create Group")
                    enabled: parent.canCreate
                    ringRadius: 6
                    onActivated: root.model.createGroup()
                }
            }
        }
    }
}
