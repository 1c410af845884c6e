pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelk.Ui
import Zelk.GroupInfo

// The side panel of a group or channel: picture, name, description, member
// count and the members, with the controls the viewer's rights allow. The
// chat screen keeps it in the tree while hidden, so its members load
// whenever such a conversation opens.
Rectangle {
    id: panel
    property QtObject appState: null
    property QtObject conversation: null
    // The chat screen's list of the conversation's members.
    property var cachedMembers
    readonly property GroupInfoPanelModel model: vm
    signal closeRequested()
    signal membersRefreshed(var members)

    objectName: "groupInfoPanel"
    color: Theme.windowBackground
    Accessible.role: Accessible.Pane
    Accessible.name: qsTr("Group info")

    GroupInfoPanelModel {
        id: vm
        objectName: "groupInfoPanelModel"
        onCloseRequested: panel.closeRequested()
        onMembersRefreshed: (members) => panel.membersRefreshed(members)
        onNotice: text => told.say(text)
    }
    // An addition or a save told once the server has it: the sheet or the
    // edit block closes in silence.
    Announcement {
        id: told
        objectName: "groupInfoNotice"
    }
    function handOn() {
        if (panel.cachedMembers !== undefined)
            vm.cachedMembers = panel.cachedMembers
        vm.appState = panel.appState
        vm.conversation = panel.conversation
    }
    Component.onCompleted: handOn()
    onAppStateChanged: vm.appState = panel.appState
    onConversationChanged: vm.conversation = panel.conversation
    onCachedMembersChanged: if (panel.cachedMembers !== undefined) vm.cachedMembers = panel.cachedMembers

    // The line between the panel and the conversation.
    Rectangle {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 1
        color: Theme.separatorLine
        z: 1
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 4
            Item { Layout.fillWidth: true }
            CircleCloseLabel {
                objectName: "panelClose"
                size: 30
                onClicked: panel.closeRequested()
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 16
            spacing: 12

            Item {
                id: picture
                objectName: "groupPicture"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 80
                implicitHeight: 80
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("Group picture")

                GroupAvatarView {
                    imageUrl: vm.image
                    name: vm.displayName
                    size: 80
                }
                Rectangle {
                    objectName: "uploadOverlay"
                    anchors.fill: parent
                    visible: vm.isUploadingImage
                    radius: 17.6
                    color: Qt.rgba(0, 0, 0, 0.4)
                    Spinner {
                        anchors.centerIn: parent
                        size: 20
                        color: "white"
                    }
                }
                Item {
                    objectName: "cameraBadge"
                    visible: vm.showsCameraBadge
                    width: 24
                    height: 24
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    SoftShadow {
                        anchors.fill: parent
                        anchors.topMargin: 1
                        anchors.bottomMargin: -1
                        radius: 12
                        blur: 4
                        color: Qt.rgba(0, 0, 0, 0.2)
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: Theme.accentOrange
                    }
                    Icon {
                        anchors.centerIn: parent
                        name: "camera.fill"
                        size: 11
                        color: "white"
                        Accessible.ignored: true
                    }
                    Pressable {
                        label: qsTr("Choose a picture")
                        ringRadius: 12
                        onActivated: photoPicker.show()
                    }
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: {
                        if (!vm.canRemovePhoto)
                            return
                        const menu = photoMenu.createObject(picture)
                        menu.popup()
                    }
                }
            }

            // The display block; the block coming in fades in on the
            // edit spring, the one going out leaves at once.
            ColumnLayout {
                id: displayBlock
                objectName: "displayBlock"
                visible: !vm.isEditing
                opacity: vm.isEditing ? 0 : 1
                Behavior on opacity { EditSpring {} }
                Layout.fillWidth: true
                spacing: 4
                Row {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 6
                    PlainText {
                        objectName: "groupName"
                        // Its own width, so the pencil sits beside it; long names elide.
                        width: Math.min(implicitWidth, displayBlock.width - (editButton.visible ? 32 : 0))
                        anchors.verticalCenter: parent.verticalCenter
                        text: vm.displayName
                        textFormat: Text.PlainText
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        color: Theme.primaryLabel
                        elide: Text.ElideRight
                        Accessible.role: Accessible.Heading
                    }
                    Rectangle {
                        id: editButton
                        objectName: "editButton"
                        visible: vm.canManage
                        width: 26
                        height: 26
                        radius: 5
                        color: Theme.controlBackground
                        Icon {
                            anchors.centerIn: parent
                            name: "pencil"
                            size: 12
                            color: Theme.secondaryLabel
                            Accessible.ignored: true
                        }
                        Pressable {
                            id: editPress
                            label: qsTr("Edit name & description")
                            ringRadius: 5
                            onActivated: {
                                vm.beginEditing()
                                nameField.selectAll()
                                WindowKeys.place(nameField)
                            }
                            ToolTip.visible: editPress.containsMouse
                            ToolTip.delay: 600
                            ToolTip.text: qsTr("Edit name & description")
                        }
                    }
                }
                PlainText {
                    objectName: "groupDescription"
                    Layout.fillWidth: true
                    visible: vm.descriptionText !== ""
                    text: vm.descriptionText
                    textFormat: Text.PlainText
                    font: Theme.caption11
                    color: Theme.secondaryLabel
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                }
                PlainText {
                    objectName: "memberCountLine"
                    Layout.fillWidth: true
                    visible: vm.memberCountText !== ""
                    text: vm.memberCountText
                    font.pixelSize: 11
                    color: Theme.secondaryLabel
                    horizontalAlignment: Text.AlignHCenter
                }
            }

            // The edit block.
            ColumnLayout {
                id: editBlock
                objectName: "editBlock"
                // Saved or cancelled, the keys go back to the pencil.
                Component.onCompleted: WindowKeys.leavesTo(editBlock, editPress)
                visible: vm.isEditing
                opacity: vm.isEditing ? 1 : 0
                Behavior on opacity { EditSpring {} }
                Layout.fillWidth: true
                spacing: 8
                EditField {
                    id: nameField
                    objectName: "nameField"
                    placeholderText: qsTr("Group name")
                    font: Theme.body14Semibold
                    text: vm.editedName
                    onTextEdited: vm.editedName = text
                }
                EditField {
                    objectName: "descriptionField"
                    placeholderText: qsTr("Description (optional)")
                    font: Theme.caption11
                    text: vm.editedDescription
                    onTextEdited: vm.editedDescription = text
                }
                RowLayout {
                    spacing: 6
                    Rectangle {
                        id: saveButton
                        objectName: "saveButton"
                        readonly property bool enabledState: vm.canSave
                        // Off while the save runs: the keys wait in the name,
                        // which stays editable, not out of the panel.
                        Component.onCompleted: WindowKeys.leavesTo(saveButton, nameField)
                        implicitWidth: saveRow.implicitWidth + 24
                        implicitHeight: saveRow.implicitHeight + 10
                        radius: 6
                        color: Theme.accentOrange
                        opacity: enabledState ? 1 : 0.5
                        Row {
                            id: saveRow
                            anchors.centerIn: parent
                            spacing: 4
                            Spinner {
                                visible: vm.isSaving
                                size: 10
                                color: "white"
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            MonoText {
                                text: qsTr("Save")
                                font.pixelSize: 11
                                font.weight: Font.Medium
                                color: "white"
                                Accessible.ignored: true
                            }
                        }
                        Pressable {
                            label: qsTr("Save")
                            enabled: vm.canSave
                            ringRadius: 6
                            onActivated: vm.save()
                        }
                    }
                    Rectangle {
                        objectName: "cancelButton"
                        implicitWidth: cancelText.implicitWidth + 24
                        implicitHeight: cancelText.implicitHeight + 10
                        radius: 6
                        color: Theme.controlBackground
                        opacity: vm.isSaving ? 0.5 : 1
                        MonoText {
                            id: cancelText
                            anchors.centerIn: parent
                            text: qsTr("Cancel")
                            font.pixelSize: 11
                            font.weight: Font.Medium
                            color: Theme.secondaryLabel
                            Accessible.ignored: true
                        }
                        Pressable {
                            label: qsTr("Cancel")
                            enabled: !vm.isSaving
                            ringRadius: 6
                            onActivated: vm.cancelEditing()
                        }
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }

        Divider {}

        // Anchored, not a RowLayout: the add button turns visible while the
        // panel is still hidden, and a hidden layout does not place it again,
        // which drew it over the title on the first opening.
        Item {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            implicitHeight: Math.max(membersTitle.implicitHeight, addButton.implicitHeight, listedCount.implicitHeight)
            MonoText {
                id: membersTitle
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                objectName: "membersTitle"
                text: qsTr("MEMBERS")
                font.pixelSize: 9
                font.letterSpacing: 1
                color: Theme.secondaryLabel
                Accessible.role: Accessible.Heading
            }
            Rectangle {
                id: addButton
                anchors.right: listedCount.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                objectName: "addButton"
                visible: vm.showsAddButton
                implicitWidth: addRow.implicitWidth + 20
                implicitHeight: addRow.implicitHeight + 10
                radius: 5
                color: Theme.withAlpha(Theme.accentOrange, 0.1)
                Row {
                    id: addRow
                    anchors.centerIn: parent
                    spacing: 4
                    Icon {
                        name: "plus"
                        size: 10
                        color: Theme.accentOrange
                        anchors.verticalCenter: parent.verticalCenter
                        Accessible.ignored: true
                    }
                    MonoText {
                        text: qsTr("ADD")
                        font.pixelSize: 10
                        font.weight: Font.Medium
                        font.letterSpacing: 0.5
                        color: Theme.accentOrange
                        Accessible.ignored: true
                    }
                }
                Pressable {
                    label: qsTr("Add member")
                    ringRadius: 5
                    onActivated: vm.showAddMember = true
                }
            }
            PlainText {
                id: listedCount
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                objectName: "listedCount"
                text: vm.listedCountText
                font: Theme.caption11
                color: Theme.secondaryLabel
                Accessible.name: qsTr("%1 listed").arg(text)
            }
        }

        Divider {}

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Spinner {
                objectName: "membersLoading"
                anchors.centerIn: parent
                visible: vm.isLoading
                size: 16
                color: Theme.secondaryLabel
            }
            ListView {
                id: memberList
                objectName: "memberList"
                anchors.fill: parent
                visible: !vm.isLoading
                clip: true
                topMargin: 8
                bottomMargin: 8
                spacing: 2
                model: panel.model.members
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Members")
                // One stop for Tab; the arrows move between the members.
                activeFocusOnTab: true
                keyNavigationEnabled: true
                highlightFollowsCurrentItem: false
                onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
                delegate: GroupMemberRow {
                    id: memberRow
                    width: ListView.view.width - 16
                    x: 8
                    onRemoveRequested: panel.model.requestRemoval(memberRow.userId)
                }
            }
        }

        Divider { visible: vm.showsDeleteButton }

        Item {
            objectName: "deleteButton"
            visible: vm.showsDeleteButton
            Layout.fillWidth: true
            implicitHeight: deleteRow.implicitHeight + 20
            opacity: vm.isDeleting ? 0.6 : 1
            Row {
                id: deleteRow
                anchors.centerIn: parent
                spacing: 6
                Spinner {
                    visible: vm.isDeleting
                    size: 10
                    color: Theme.statusRed
                    anchors.verticalCenter: parent.verticalCenter
                }
                Icon {
                    visible: !vm.isDeleting
                    name: "trash"
                    size: 11
                    color: Theme.statusRed
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.ignored: true
                }
                MonoText {
                    objectName: "deleteButtonText"
                    text: vm.deleteButtonText
                    font.pixelSize: 10
                    font.weight: Font.Medium
                    font.letterSpacing: 0.5
                    color: Theme.statusRed
                    Accessible.ignored: true
                }
            }
            Pressable {
                label: vm.deleteButtonText
                enabled: !vm.isDeleting
                onActivated: vm.showDeleteConfirm = true
            }
        }
    }

    // The sheet and the two confirmations are made on first use: a chat
    // screen keeps this panel, hidden, for every group it opens. By file,
    // since Qt 6.4 will not make a bound file's components in a loader.
    Loader {
        id: addSheet
        readonly property var sheet: item
        active: false
        source: "qrc:/qt/qml/Zelk/GroupInfo/AddMemberSheet.qml"
        onLoaded: {
            sheet.model = Qt.binding(() => panel.model.addMemberSheet)
            sheet.closed.connect(() => panel.model.showAddMember = false)
        }
    }
    Loader {
        id: deleteConfirm
        readonly property var dialog: item
        active: false
        source: "qrc:/qt/qml/Zelk/GroupInfo/ConfirmDialog.qml"
        onLoaded: {
            dialog.objectName = "deleteConfirm"
            dialog.title = Qt.binding(() => panel.model.deleteTitle)
            dialog.message = Qt.binding(() => panel.model.deleteMessage)
            dialog.destructiveText = qsTr("Delete")
            dialog.confirmed.connect(() => panel.model.confirmDelete())
            dialog.closed.connect(() => panel.model.showDeleteConfirm = false)
        }
    }
    Loader {
        id: removeConfirm
        readonly property var dialog: item
        active: false
        source: "qrc:/qt/qml/Zelk/GroupInfo/ConfirmDialog.qml"
        onLoaded: {
            dialog.objectName = "removeConfirm"
            dialog.message = qsTr("They'll lose access to this conversation. You can add them back later.")
            dialog.destructiveText = qsTr("Remove")
            dialog.confirmed.connect(() => panel.model.confirmRemoval())
            dialog.closed.connect(() => panel.model.clearMemberToRemove())
        }
    }
    Connections {
        target: panel.model
        function onShowAddMemberChanged() {
            if (panel.model.showAddMember) {
                addSheet.active = true
                addSheet.sheet.open()
            } else if (addSheet.sheet) {
                addSheet.sheet.close()
            }
        }
        function onShowDeleteConfirmChanged() {
            if (panel.model.showDeleteConfirm) {
                deleteConfirm.active = true
                deleteConfirm.dialog.open()
            }
        }
        function onMemberToRemoveChanged() {
            if (panel.model.hasMemberToRemove && !(removeConfirm.dialog && removeConfirm.dialog.visible)) {
                removeConfirm.active = true
                // Captured: every close clears the pending member.
                removeConfirm.dialog.title = panel.model.removeTitle
                removeConfirm.dialog.open()
            }
        }
    }

    // A new dialog each time, which opens itself.
    Loader {
        id: photoPicker
        function show() {
            setSource("", {})
            setSource("qrc:/qt/qml/Zelk/Ui/PhotoPicker.qml", { "nameFilters": panel.model.photoNameFilters })
        }
        Connections {
            target: photoPicker.item
            ignoreUnknownSignals: true
            function onChosen(file) { panel.model.pickPhoto(file) }
        }
    }
    Component {
        id: photoMenu
        Menu {
            objectName: "photoContextMenu"
            onClosed: destroy()
            MenuItem {
                objectName: "removePhotoItem"
                text: qsTr("Remove Photo")
                IconSource { id: trashIcon; name: "trash"; color: Theme.statusRed }
                icon.source: trashIcon.url
                palette.windowText: Theme.statusRed
                onTriggered: panel.model.startRemoveImage()
            }
        }
    }

    // Critically damped, 0.15 s of response.
    component EditSpring: NumberAnimation {
        duration: Motion.duration(0.15)
        easing.type: Motion.easing(1.0)
    }
    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.separatorLine
    }
    // Return saves, Escape cancels.
    component EditField: TextField {
        id: field
        Layout.fillWidth: true
        onAccepted: if (vm.canSave) vm.save()
        Keys.onEscapePressed: if (!vm.isSaving) vm.cancelEditing()
        padding: 8
        color: Theme.primaryLabel
        placeholderTextColor: Theme.secondaryLabel
        Accessible.name: placeholderText
        background: Rectangle {
            radius: 8
            color: Theme.controlBackground
            // The focus ring, as the caret alone is easily lost.
            border.width: field.activeFocus ? 2 : 0
            border.color: Theme.accentOrange
        }
    }
}
