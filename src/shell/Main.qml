import QtQuick
import QtQuick.Controls
import Zelk.Shell
import Zelk.Ui

ApplicationWindow {
    id: window

    width: 1200
    height: 800
    minimumWidth: 900
    minimumHeight: 600
    visible: true
    title: "Zelk"

    // The window's own palette, bound to the chosen appearance: the menu
    // bar and its menus do not always follow a change of the application's
    // palette once they are drawn.
    palette.window: Theme.windowBackground
    palette.windowText: Theme.primaryLabel
    palette.base: Theme.controlBackground
    palette.alternateBase: Theme.windowBackground
    palette.button: Theme.windowBackground
    palette.buttonText: Theme.primaryLabel
    palette.text: Theme.primaryLabel
    palette.placeholderText: Theme.secondaryLabel
    palette.highlight: Theme.accentOrange
    palette.highlightedText: "white"
    palette.toolTipBase: Theme.controlBackground
    palette.toolTipText: Theme.primaryLabel
    palette.mid: Theme.separatorLine
    palette.light: Theme.controlBackground
    palette.dark: Theme.separatorLine

    // By keyboard: Alt and the underlined letter, or F10 for the first menu.
    menuBar: MenuBar {
        id: bar
        // Read without the ampersand that marks the Alt letter.
        delegate: MenuBarItem {
            id: barItem
            Accessible.role: Accessible.MenuItem
            Accessible.name: text.replace(/&(.)/g, "$1")
            // Opened by Alt and its letter, a menu had no item with the
            // keys, and a reader heard only the bar. F10 opens it too.
            Connections {
                target: barItem.menu
                function onOpened() {
                    const menu = barItem.menu
                    if (barItem.hovered)
                        return
                    for (let i = 0; i < menu.count; ++i) {
                        const entry = menu.itemAt(i)
                        if (entry && entry.enabled) {
                            menu.currentIndex = i
                            break
                        }
                    }
                    menu.forceActiveFocus()
                }
            }
        }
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
        }
    }

    ContentView {
        anchors.fill: parent
    }
}
