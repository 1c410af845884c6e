import QtQuick
import QtQuick.Controls
import Zelk.Shell

ApplicationWindow {
    id: window

    width: 1200
    height: 800
    minimumWidth: 900
    minimumHeight: 600
    visible: true
    title: "Zelk"

    // By keyboard: Alt and the underlined letter, or F10 for the first menu.
    menuBar: MenuBar {
        id: bar
        Menu {
            title: qsTr("&File")
            delegate: MenuItemWithShortcut {}
            Action {
                text: qsTr("Quit")
                shortcut: "Ctrl+Q"
                onTriggered: ZelkApp.quit()
            }
        }
        Menu {
            title: qsTr("&Go")
            delegate: MenuItemWithShortcut {}
            Action {
                text: qsTr("Previous Chat")
                shortcut: "Alt+Up"
                enabled: ContentViewModel.canSwitchChat
                onTriggered: ZelkApp.postSwitchChat("up")
            }
            Action {
                text: qsTr("Next Chat")
                shortcut: "Alt+Down"
                enabled: ContentViewModel.canSwitchChat
                onTriggered: ZelkApp.postSwitchChat("down")
            }
        }
        Menu {
            title: qsTr("&Help")
            delegate: MenuItemWithShortcut {}
            Action {
                text: qsTr("Check for Updates...")
                enabled: SoftwareUpdater.canCheckForUpdates
                onTriggered: SoftwareUpdater.checkForUpdates()
            }
        }
    }

    Shortcut {
        sequence: "F10"
        onActivated: {
            const first = bar.menuAt(0)
            const item = bar.itemAt(0)
            if (!first || !item)
                return
            first.popup(item, 0, item.height)
            first.currentIndex = 0
            first.forceActiveFocus()
        }
    }

    ContentView {
        anchors.fill: parent
    }
}
