import QtQuick
import Zelk.Ui
import Zelk.Sidebar

// The main window's part around the sidebar, as the window places it: the
// backdrop, the 280-point column and the selection the window owns.
Item {
    id: host
    required property QtObject appState
    // The test's stand-in for the window's model.
    required property QtObject window

    function accessibleName(item) { return item.Accessible.name }

    GlassSidebarBackground {
        objectName: "backdrop"
        anchors.fill: parent
    }
    SidebarView {
        id: sidebar
        objectName: "sidebar"
        width: 280
        height: parent.height
        appState: host.appState
        selection: host.window.sidebarSelection
        selectedConversationId: host.window.selectedConversationId
        onSelectionEdited: (item) => host.window.sidebarSelection = item
        onSelectedConversationCleared: host.window.clearSelection()
        onSelectConversation: (conversationId) => host.window.selectConversation(conversationId)
        onSelectMember: (member) => host.window.openDirectMessage(member)
        onSettingsTap: host.window.settingsTaps += 1
        onRecapTap: host.window.recapTaps += 1
        onGroupCreated: (conversationId) => host.window.selectConversation(conversationId)
    }
    Rectangle {
        anchors.left: sidebar.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 6
        radius: 10
        color: Theme.windowBackground
    }
}
