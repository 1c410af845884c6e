pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelk.Ui
import Zelk.Sidebar
import Zelk.Calls
import Zelk.Feedback

// The left column of the signed-in window: header, call banner, the one
// scrolling list (conversations or members) and the fixed utility rows. Its
// model decides; the window owns the selection and hears the requests.
Item {
    id: root
    objectName: "sidebarView"
    property QtObject appState: null
    property int selection: SidebarItem.Chats
    property string selectedConversationId
    readonly property SidebarModel model: sidebarModel
    // The list's one keyboard stop, for F6.
    readonly property Item conversationList: list
    // The call's banner, which F6 reaches first while a call rings.
    readonly property VoiceCallOverlay callBanner: callOverlay
    property alias callAnswerHint: callOverlay.answerHint
    function focusSettingsButton() { header.focusSettingsButton() }

    signal selectionEdited(int item)
    signal selectedConversationCleared()
    signal selectConversation(string conversationId)
    // The member row's OrganizationMember.
    signal selectMember(var member)
    signal settingsTap()
    signal recapTap()
    signal radarTap()
    signal groupCreated(string conversationId)
    // The call's last banner went with the keys; `cameFrom` had them
    // before, if it still shows.
    signal callKeysLost(Item cameFrom)

    SidebarModel {
        id: sidebarModel
        selection: root.selection
        selectedConversationId: root.selectedConversationId
        onSelectionEdited: (item) => root.selectionEdited(item)
        onSelectedConversationCleared: root.selectedConversationCleared()
        onSelectConversation: (conversationId) => root.selectConversation(conversationId)
        onSelectMember: (member) => root.selectMember(member)
        onGroupCreated: (conversationId) => root.groupCreated(conversationId)
        onNotice: text => elsewhere.say(text)
    }
    // A message in another conversation, told while the keys stay put.
    Announcement {
        id: elsewhere
        objectName: "elsewhereNotice"
    }
    Component.onCompleted: {
        sidebarModel.appState = root.appState
        sidebarModel.appear()
    }
    onVisibleChanged: {
        if (visible)
            sidebarModel.appear()
    }

    VoiceCallOverlay {
        id: callOverlay
        x: 8
        y: callSlot.y + 4
        width: parent.width - 16
        height: implicitHeight
        appState: root.appState
        // The next banner's first button, or the chain's next stop.
        onKeysLeaving: cameFrom => root.callKeysLost(cameFrom)
        onKeysDropped: {
            const first = callOverlay.hasCall ? callOverlay.nextItemInFocusChain(true) : null
            if (first && callOverlay.holds(callOverlay, first))
                first.forceActiveFocus(Qt.TabFocusReason)
            else
                header.focusFirst()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        SidebarHeader {
            id: header
            Layout.fillWidth: true
            // The window has the desktop's own title bar above it, so no
            // room is kept for controls drawn over the content.
            Layout.topMargin: 12
            hasWorkspace: sidebarModel.hasWorkspace
            workspaceName: sidebarModel.workspaceName
            isPresenceConnected: sidebarModel.isPresenceConnected
            isTeamMembersSelected: sidebarModel.isTeamMembersSelected
            onSettingsTap: root.settingsTap()
            onCreateGroup: sidebarModel.showCreateGroup = true
            onTeamMembersTap: sidebarModel.toggleTeamMembers()
            onFeedbackTap: sidebarModel.presentFeedback(root.Window.window)
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.separatorLine
        }
        // The call banner's room; the banner itself comes first in the
        // window's Tab chain, so it lives above this layout.
        Item {
            id: callSlot
            Layout.fillWidth: true
            Layout.preferredHeight: callOverlay.hasCall ? callOverlay.implicitHeight + 8 : 0
        }
        ListView {
            id: list
            objectName: "sidebarList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: sidebarModel.rows
            spacing: 2
            leftMargin: 8
            rightMargin: 8
            topMargin: 8
            bottomMargin: 8
            boundsBehavior: Flickable.StopAtBounds
            // Scrolling hands rows that leave to the rows that come.
            reuseItems: true
            Accessible.role: Accessible.List
            Accessible.name: sidebarModel.isConversationMode ? qsTr("Conversations") : qsTr("Team Members")
            // One stop for Tab; the arrows move between rows, Return or Space
            // opens one, the menu key or Shift+F10 opens its menu.
            activeFocusOnTab: true
            keyNavigationEnabled: false
            // The list draws no highlight, but the empty one it makes would
            // still glide after the current row at its own slow speed when a
            // start reorders thousands of rows, a frame each tick for seconds.
            highlightFollowsCurrentItem: false
            // Keys coming back from a row's menu stay on that row, wherever
            // a pin moved it; from elsewhere they land on the entry stop.
            property string menuKey
            onActiveFocusChanged: {
                if (!activeFocus)
                    return
                const back = list.menuKey.length > 0 ? sidebarModel.rows.rowOfKey(list.menuKey) : -1
                list.menuKey = ""
                list.keyTo(back >= 0 ? back : sidebarModel.rows.entryStop())
            }
            // The rows above may still move or change height once the
            // selected one is in view: it is kept there while they settle.
            function showSelected() {
                const row = sidebarModel.rows.selectedRow()
                if (row < 0)
                    return
                positionViewAtIndex(row, ListView.Contain)
                settling.restart()
            }
            function keepInView(index) {
                if (settling.running)
                    positionViewAtIndex(index, ListView.Contain)
            }
            Timer {
                id: showLater
                interval: 0
                onTriggered: list.showSelected()
            }
            Timer {
                id: settling
                interval: 600
            }
            function keyTo(index) {
                if (index < 0)
                    return
                currentIndex = index
                positionViewAtIndex(index, ListView.Contain)
            }
            Keys.onUpPressed: list.keyTo(sidebarModel.rows.keyStop(list.currentIndex, -1))
            Keys.onDownPressed: list.keyTo(sidebarModel.rows.keyStop(list.currentIndex, 1))
            Keys.onPressed: event => {
                const row = list.currentItem as SidebarRow
                if (event.key === Qt.Key_Home) {
                    list.keyTo(sidebarModel.rows.keyStop(-1, 1))
                } else if (event.key === Qt.Key_End) {
                    list.keyTo(sidebarModel.rows.keyStop(list.count, -1))
                } else if (row && (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                                   || event.key === Qt.Key_Space)) {
                    row.tapped()
                } else if (row && (event.key === Qt.Key_Menu
                                   || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)))) {
                    list.menuKey = row.key
                    row.openMenu()
                } else {
                    return
                }
                event.accepted = true
            }
            // Readers walk the rows in the order they are drawn.
            ReadingOrder { id: reading; container: list.contentItem }
            onCountChanged: reading.schedule()
            onContentYChanged: reading.schedule()
            ScrollBar.vertical: ScrollBar {}
            // The mode change fades in, as the members button asks.
            opacity: 1
            Connections {
                target: sidebarModel
                function onSelectionChanged() { modeFade.restart() }
            }
            // However the selection moved (keys, a menu, a link), its row is
            // brought into view.
            Connections {
                target: sidebarModel.rows
                // Once the list has laid out the change that listed it.
                function onSelectionListed() { showLater.restart() }
            }
            NumberAnimation {
                id: modeFade
                target: list; property: "opacity"; from: 0.4; to: 1
                duration: 200; easing.type: Easing.OutCubic
            }
            move: Transition {
                NumberAnimation { properties: "y"; duration: Motion.duration(0.3); easing.type: Motion.easing(0.85); easing.overshoot: Motion.overshoot(0.85) }
            }
            moveDisplaced: Transition {
                NumberAnimation { properties: "y"; duration: Motion.duration(0.3); easing.type: Motion.easing(0.85); easing.overshoot: Motion.overshoot(0.85) }
            }
            delegate: SidebarRow {
                id: sidebarRow
                width: ListView.view.width - 16
                onYChanged: if (isSelected) list.keepInView(sidebarRow.index)
                onHeightChanged: if (isSelected) list.keepInView(sidebarRow.index)
                onTapped: {
                    if (kind === SidebarRowsModel.Entry)
                        sidebarModel.tapConversation(presenter.conversationId)
                    else if (kind === SidebarRowsModel.Member)
                        sidebarModel.tapMember(userId)
                }
                onPinRequested: sidebarModel.togglePin(presenter.conversationId)
                onCloseRequested: sidebarModel.closeConversation(presenter.conversationId)
                pinnedIds: sidebarModel.pinnedIds
                onReorderRequested: (conversationIds) => sidebarModel.reorderPins(conversationIds)
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.preferredHeight: 0.5
            color: Theme.separatorLine
        }
        Column {
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            spacing: 0
            SavedMessagesUtilityRow {
                width: parent.width
                conversation: sidebarModel.savedMessages
                isSelected: sidebarModel.isSavedMessagesSelected
                onTap: sidebarModel.openSavedMessages()
            }
            RadarUtilityRow {
                width: parent.width
                visible: sidebarModel.showsRadar
                clientCount: sidebarModel.clientCount
                onTap: root.radarTap()
            }
            ZelkAgentUtilityRow {
                width: parent.width
                onTap: root.recapTap()
            }
        }
    }

    // Made afresh at each opening, over the model the sidebar made for it.
    Popup {
        id: createGroupSheet
        objectName: "createGroupSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 420
        height: 520
        padding: 0
        modal: true
        // Covers the window for readers while open.
        onVisibleChanged: ModalOverlays.setOpen(createGroupSheet, visible)
        dim: true
        // Takes the keys while open, so the name field has them and nothing
        // behind the sheet does.
        focus: true
        closePolicy: Popup.CloseOnEscape
        visible: sidebarModel.showCreateGroup
        onClosed: sidebarModel.showCreateGroup = false
        Overlay.modal: SheetDim {}
        background: SheetFrame {}
        // The pop-up's own item is the dialog a reader enters: named with the
        // title, and the sheet inside it is no second dialog.
        Binding {
            target: createGroupSheet.contentItem.parent
            property: "Accessible.name"
            value: UiKit.spokenLabel(qsTr("NEW GROUP"))
        }
        // A Repeater, unlike a Loader, can make a bound component here.
        contentItem: Item {
            Repeater {
                model: createGroupSheet.visible && sidebarModel.createGroup !== null ? 1 : 0
                CreateGroupView {
                    width: createGroupSheet.width
                    height: createGroupSheet.height
                    model: sidebarModel.createGroup
                    radius: Metrics.radiusL
                    clip: true
                    onDismiss: createGroupSheet.close()
                }
            }
        }
    }
    FeedbackSheet {
        id: feedbackSheet
        objectName: "feedbackSheet"
        visible: sidebarModel.showFeedback
        onClosed: sidebarModel.showFeedback = false
        screenshot: sidebarModel.feedbackScreenshot
        appState: root.appState
    }
}
