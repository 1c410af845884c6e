import QtQuick
import QtQuick.Controls
import Zelk.Ui
import Zelk.Sidebar

// The strip at the top of the sidebar: the wordmark with the presence
// connection, the workspace name, and the create, members, feedback and
// settings buttons. It decides nothing: each button only signals.
Item {
    id: root
    property bool hasWorkspace: false
    // Already upper case.
    property string workspaceName
    property bool isPresenceConnected: false
    property bool isTeamMembersSelected: false
    property real orgNameOffset: 0
    signal settingsTap()
    signal createGroup()
    signal teamMembersTap()
    signal feedbackTap()
    function focusSettingsButton() { WindowKeys.place(settings) }
    function focusFirst() { create.forceActiveFocus(Qt.TabFocusReason) }

    implicitHeight: Math.max(left.implicitHeight, buttons.implicitHeight) + 32

    // The name slides in only when one shown name gives way to another.
    property string shownName
    Component.onCompleted: shownName = hasWorkspace ? workspaceName : ""
    onWorkspaceNameChanged: nameChange()
    onHasWorkspaceChanged: nameChange()
    function nameChange() {
        const next = hasWorkspace ? workspaceName : ""
        if (next === shownName)
            return
        const slides = shownName.length > 0 && next.length > 0
        shownName = next
        if (slides) {
            slide.stop()
            orgNameOffset = -10
            slide.start()
        }
    }
    NumberAnimation {
        id: slide
        target: root; property: "orgNameOffset"; to: 0
        duration: 200; easing.type: Easing.OutCubic
    }

    Column {
        id: left
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Row {
            spacing: 6
            Text {
                objectName: "wordmark"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("ZELK")
                font.family: Theme.monoFamily
                font.pixelSize: 13
                font.bold: true
                font.letterSpacing: 4
                color: Theme.primaryLabel
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item {
                id: indicator
                objectName: "presenceIndicator"
                readonly property bool connected: root.isPresenceConnected
                anchors.verticalCenter: parent.verticalCenter
                width: 9
                height: 9
                Accessible.ignored: true
                Icon {
                    objectName: "presenceConnected"
                    anchors.centerIn: parent
                    name: "antenna.radiowaves.left.and.right"
                    size: 9
                    weight: Font.Medium
                    color: Theme.withAlpha(Theme.statusGreen, 0.7)
                    opacity: indicator.connected ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
                }
                Icon {
                    objectName: "presenceDisconnected"
                    anchors.centerIn: parent
                    name: "antenna.radiowaves.left.and.right.slash"
                    size: 9
                    weight: Font.Medium
                    color: Theme.statusAmber
                    opacity: indicator.connected ? 0 : 1
                    Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
                }
            }
        }
        Text {
            objectName: "workspaceName"
            visible: root.hasWorkspace
            text: root.shownName
            textFormat: Text.PlainText
            transform: Translate { x: root.orgNameOffset }
            font.family: Theme.monoFamily
            font.pixelSize: 11
            font.letterSpacing: 1
            color: Theme.accentOrange
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Row {
        id: buttons
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        HeaderButton {
            id: create
            objectName: "createButton"
            symbol: "plus"
            symbolWeight: Font.Medium
            tooltip: qsTr("New group or channel")
            // No label of its own: it is heard by its tooltip.
            hoverSymbolColor: Theme.accentOrange
            hoverFill: Theme.withAlpha(Theme.accentOrange, 0.1)
            popupOpen: createMenu.visible
            // The menu takes the keys on its first entry and gives them back.
            onClicked: {
                createMenu.popup(create, 0, create.height)
                createMenu.currentIndex = 0
                createMenu.forceActiveFocus()
            }
            Menu {
                id: createMenu
                objectName: "createMenu"
                // Unless what it opened took them (the new group's sheet).
                onClosed: {
                    const now = create.Window.activeFocusItem
                    if (create.visible && (!now || now === create.Window.contentItem))
                        create.forceActiveFocus()
                }
                MenuItem {
                    objectName: "newGroupItem"
                    text: qsTr("New Group")
                    IconSource { id: groupIcon; name: "person.3"; color: Theme.primaryLabel }
                    icon.source: groupIcon.url
                    onTriggered: root.createGroup()
                }
            }
        }
        HeaderButton {
            objectName: "membersButton"
            symbol: "person.2.fill"
            tooltip: qsTr("Team Members")
            spokenName: qsTr("Team Members")
            toggles: true
            isSelected: root.isTeamMembersSelected
            onClicked: root.teamMembersTap()
        }
        HeaderButton {
            objectName: "feedbackButton"
            symbol: "exclamationmark.bubble"
            tooltip: qsTr("Send Feedback")
            spokenName: qsTr("Send Feedback")
            onClicked: root.feedbackTap()
        }
        HeaderButton {
            id: settings
            objectName: "settingsButton"
            symbol: "gear"
            tooltip: qsTr("Settings")
            spokenName: qsTr("Settings")
            turnsOnHover: true
            hoverDuration: 200
            onClicked: root.settingsTap()
        }
    }
}
