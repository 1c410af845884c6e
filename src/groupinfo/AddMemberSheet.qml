pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelk.Ui
import Zelk.GroupInfo

// The modal sheet that adds one workspace member to the group. Each opening
// gets a new model, so the search starts empty.
Popup {
    id: root
    property AddMemberModel model

    objectName: "addMemberSheet"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 320
    height: 400
    modal: true
    // Covers the window for readers while open.
    onVisibleChanged: ModalOverlays.setOpen(root, visible)
    dim: true
    closePolicy: Popup.CloseOnEscape
    focus: true
    padding: 0
    Overlay.modal: SheetDim {}
    background: SheetFrame {
        radius: 12
    }
    // The keys to the search as it opens; back to the add button as it closes.
    onOpened: WindowKeys.open(contentItem, search)
    onClosed: WindowKeys.close(contentItem)

    // The pop-up's own item is the dialog a reader enters: it is named with
    // the title, and the content is no second dialog.
    Binding {
        target: root.contentItem.parent
        property: "Accessible.name"
        value: UiKit.spokenLabel(qsTr("ADD MEMBER"))
    }
    ColumnLayout {
            anchors.fill: parent
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                MonoText {
                    text: qsTr("ADD MEMBER")
                    font.pixelSize: 11
                    font.bold: true
                    font.letterSpacing: 1
                    color: Theme.primaryLabel
                    Accessible.role: Accessible.Heading
                }
                Item { Layout.fillWidth: true }
                CircleCloseLabel {
                    objectName: "addMemberClose"
                    size: 28
                    onClicked: root.close()
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 12
                implicitHeight: searchRow.implicitHeight + 16
                radius: 6
                color: Theme.controlBackground
                // The focus ring, while the search has the keys.
                border.width: search.activeFocus ? 2 : 0
                border.color: Theme.accentOrange
                RowLayout {
                    id: searchRow
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 8
                    Icon {
                        name: "magnifyingglass"
                        size: 12
                        color: Theme.secondaryLabel
                        Accessible.ignored: true
                    }
                    TextField {
                        id: search
                        objectName: "memberSearch"
                        Layout.fillWidth: true
                        placeholderText: qsTr("Search members...")
                        font: Theme.body14
                        color: Theme.primaryLabel
                        placeholderTextColor: Theme.secondaryLabel
                        background: null
                        padding: 0
                        focus: true
                        text: root.model ? root.model.searchText : ""
                        onTextEdited: if (root.model) root.model.searchText = text
                        Accessible.name: qsTr("Search members...")
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.separatorLine
            }

            ListView {
                objectName: "candidateList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                topMargin: 8
                bottomMargin: 8
                spacing: 2
                model: root.model
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: Item {
                    id: candidate
                    required property string userId
                    required property string name
                    required property string email
                    required property string avatarName
                    required property var image
                    required property var avatarGradient
                    required property bool isAdding
                    width: ListView.view.width
                    implicitHeight: 44
                    objectName: "candidateRow"
                    Accessible.role: Accessible.ListItem
                    Accessible.name: name + (email ? ", " + email : "")

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 20
                        anchors.rightMargin: 20
                        spacing: 10
                        UserAvatarView {
                            imageUrl: candidate.image
                            name: candidate.avatarName
                            size: 32
                            avatarGradient: candidate.avatarGradient
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            PlainText {
                                Layout.fillWidth: true
                                text: candidate.name
                                textFormat: Text.PlainText
                                font: Theme.body14Medium
                                color: Theme.primaryLabel
                                elide: Text.ElideRight
                                Accessible.ignored: true
                            }
                            PlainText {
                                Layout.fillWidth: true
                                text: candidate.email
                                textFormat: Text.PlainText
                                font: Theme.caption11
                                color: Theme.secondaryLabel
                                elide: Text.ElideRight
                                Accessible.ignored: true
                            }
                        }
                        Item {
                            Layout.preferredWidth: addButton.implicitWidth
                            Layout.preferredHeight: addButton.implicitHeight
                            Spinner {
                                objectName: "addingSpinner"
                                anchors.centerIn: parent
                                visible: candidate.isAdding
                                size: 14
                                color: Theme.secondaryLabel
                            }
                            Rectangle {
                                id: addButton
                                objectName: "candidateAdd"
                                visible: !candidate.isAdding
                                implicitWidth: addText.implicitWidth + 24
                                implicitHeight: addText.implicitHeight + 12
                                radius: 5
                                color: Theme.accentOrange
                                MonoText {
                                    id: addText
                                    anchors.centerIn: parent
                                    text: qsTr("ADD")
                                    font.pixelSize: 10
                                    font.bold: true
                                    font.letterSpacing: 0.5
                                    color: "white"
                                    Accessible.ignored: true
                                }
                                Pressable {
                                    label: qsTr("Add %1").arg(candidate.name)
                                    ringRadius: 5
                                    onActivated: root.model.addMember(candidate.userId)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
